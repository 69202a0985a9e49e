// The printers the send dialogs offer for the transmission statement. The
// list is asked of the printing system off the user-interface thread with a
// time-out (a printing server that accepts a connection and never answers
// would otherwise block the dialog for minutes); the suite's own queue
// (device "kst:/") is never offered, whatever its name.
#pragma once

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::pelodesk {

struct PrinterEntry {
    std::string name;
    std::string deviceUri;
};

// Lists the printers. Called on a worker thread; may block.
class PrinterSource {
public:
    virtual ~PrinterSource() = default;
    virtual std::vector<PrinterEntry> printers() = 0;
};

// The statement printers of the configured CUPS server, asked with a time-out.
class CupsPrinterSource final : public PrinterSource {
public:
    explicit CupsPrinterSource(std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : m_timeout(timeout) { }
    std::vector<PrinterEntry> printers() override;

private:
    std::chrono::milliseconds m_timeout;
};

// The names to offer: the printers a statement may go to (never the suite's
// own queue, device "kst:/", whatever its name).
QStringList offeredPrinters(const std::vector<PrinterEntry>& printers);

// Asks source for the printers on a thread of its own and delivers the
// offered names once, with ready(), on the thread of this object; after
// timeout it delivers nothing more and timedOut() fires. A source that is
// still blocked when this object goes is left to finish on its own.
class PrinterListRequest final : public QObject {
    Q_OBJECT
public:
    PrinterListRequest(std::shared_ptr<PrinterSource> source, std::chrono::milliseconds timeout,
                       QObject* parent = nullptr);
    ~PrinterListRequest() override;
    void start();

signals:
    void ready(const QStringList& names);
    void timedOut();

private:
    struct Shared;
    std::shared_ptr<PrinterSource> m_source;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Shared> m_shared;
};

} // namespace orvalis::pelodesk

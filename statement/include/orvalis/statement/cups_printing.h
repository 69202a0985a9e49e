// Printing the statement through CUPS with a time limit, and the list of
// printers a statement may go to. Every call here may wait on the CUPS
// server; each is bounded by its time-out, and StatementPrintJob runs the
// printing off the calling thread.
#pragma once

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <string>
#include <vector>

namespace orvalis::statement {

// The CUPS server to talk to: host (or a domain socket path) and port. An
// empty host means the one libcups is configured with (CUPS_SERVER,
// client.conf, the local default).
struct CupsServer {
    std::string host;
    int port = 631;
};

struct PrintOutcome {
    bool ok = false;
    int jobId = 0;
    std::string error; // why it failed, for the log and the message
};

// Submits pdf as one job named title on queue; waits at most timeout for
// the server, then gives up with an error. Blocks the calling thread.
PrintOutcome printPdf(const CupsServer& server, const std::string& queue, const QByteArray& pdf,
                      const std::string& title, std::chrono::milliseconds timeout);

// Whether a CUPS destination may receive statements: never the suite's own
// fax queue (device "kst:/", whatever its name), never a name holding "Fax".
[[nodiscard]] bool offeredForStatements(const std::string& name, const std::string& deviceUri);

// The printers a statement may go to, in the server's order; empty with
// *error set when the server did not answer within timeout.
std::vector<std::string> statementPrinters(const CupsServer& server, std::chrono::milliseconds timeout,
                                           std::string* error = nullptr);

// One statement printed on a thread of its own. finished() arrives on the
// thread the job was made on, at the latest timeout (and a little) after
// start(), whatever the server does.
class StatementPrintJob final : public QObject {
    Q_OBJECT
public:
    StatementPrintJob(CupsServer server, std::string queue, QByteArray pdf, std::string title,
                      std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~StatementPrintJob() override;
    void start();

signals:
    void finished(bool ok, const QString& error);

private:
    struct Shared;
    void deliver(bool ok, const QString& error);

    CupsServer m_server;
    std::string m_queue;
    QByteArray m_pdf;
    std::string m_title;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Shared> m_shared;
    bool m_delivered = false;
};

} // namespace orvalis::statement

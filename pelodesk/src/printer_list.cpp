// The printer list of the send dialogs.
#include "orvalis/pelodesk/printer_list.h"

#include <QTimer>

#include "orvalis/statement/cups_printing.h"

#include <mutex>
#include <thread>

namespace orvalis::pelodesk {

std::vector<PrinterEntry> CupsPrinterSource::printers()
{
    // The statement's own list: already without the queues a statement never goes to.
    std::vector<PrinterEntry> out;
    for (const std::string& name : statement::statementPrinters(statement::CupsServer{}, m_timeout))
        out.push_back({name, ""});
    return out;
}

QStringList offeredPrinters(const std::vector<PrinterEntry>& printers)
{
    QStringList names;
    for (const PrinterEntry& p : printers)
        if (statement::offeredForStatements(p.name, p.deviceUri))
            names << QString::fromStdString(p.name);
    return names;
}

// The answer, handed from the asking thread to the request's timer.
struct PrinterListRequest::Shared {
    std::mutex mutex;
    bool done = false;
    QStringList names;
};

namespace {
// How often the request looks for the answer.
constexpr int kPollMilliseconds = 20;
} // namespace

PrinterListRequest::PrinterListRequest(std::shared_ptr<PrinterSource> source, std::chrono::milliseconds timeout,
                                       QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_timeout(timeout), m_shared(std::make_shared<Shared>())
{
}

PrinterListRequest::~PrinterListRequest() = default;

// Asks for the printers on a thread of its own, so a slow print server does not block the window.
// The answer is picked up by a timer, and one signal ends the request: ready or timedOut.
void PrinterListRequest::start()
{
    // The thread holds these copies and not this, so it can finish even when the request is
    // destroyed first.
    auto shared = m_shared;
    auto source = m_source;
    try {
        std::thread([shared, source] {
            std::vector<PrinterEntry> found;
            try {
                found = source->printers();
            } catch (...) {
                // An exception leaving the thread would end the program; a failing source counts
                // as an empty list.
                found.clear();
            }
            const QStringList names = offeredPrinters(found);
            std::lock_guard lock(shared->mutex);
            shared->names = names;
            shared->done = true;
        }).detach();
    } catch (const std::system_error&) {
        // Sent from within start, so receivers have to be connected before the call.
        emit timedOut();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    auto* poll = new QTimer(this);
    poll->setInterval(kPollMilliseconds);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline] {
        bool done = false;
        QStringList names;
        {
            // The answer is copied under the lock and the signal sent after it is released.
            std::lock_guard lock(m_shared->mutex);
            done = m_shared->done;
            names = m_shared->names;
        }
        // Looked at before the deadline, so an answer found at the last poll still counts.
        if (done) {
            poll->stop();
            emit ready(names);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            poll->stop();
            emit timedOut();
        }
    });
    poll->start();
}

} // namespace orvalis::pelodesk

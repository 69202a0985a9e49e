/*
 * Talks to a CUPS server over IPP under a deadline, either to submit one PDF as a print job or to
 * list the queues that may receive statements. Both calls turn their time-out into a Deadline,
 * open the connection through connectTo and close it before they return. StatementPrintJob copies
 * its data into a detached thread that runs printPdf and posts the outcome back to the job's
 * thread as a queued call. A timer on the job's thread competes with that answer; both end in
 * deliver, where the first one wins, so finished is emitted at most once per job.
 */
#include "orvalis/statement/cups_printing.h"

#include <cups/cups.h>

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace orvalis::statement {

namespace {

using Clock = std::chrono::steady_clock;

// Ends every wait of libcups on the connection once the deadline has passed.
struct Deadline {
    // A steady clock is not moved by changes to the system time, so the limit keeps its length.
    Clock::time_point at;
};

// A return of 1 tells libcups to go on waiting, 0 to give up. data is the address of the Deadline
// given to httpSetTimeout, so that object must outlive the connection; both callers hold it as a
// local and close the connection before returning.
int keepWaiting(http_t*, void* data)
{
    return Clock::now() < static_cast<Deadline*>(data)->at ? 1 : 0;
}

// A connection to the server whose waits end at the deadline; nullptr with
// *error set when none could be made in time.
http_t* connectTo(const CupsServer& server, Deadline& deadline, std::string* error)
{
    const std::string host = server.host.empty() ? std::string(cupsServer()) : server.host;
    // Host and port come as a pair: with an empty host, a port set in server is ignored.
    const int port = server.host.empty() ? ippPort() : server.port;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
    // Connecting spends from the same budget as the exchange after it. The remainder is raised to
    // at least 1 ms, so a time-out that is already used up does not pass zero or a negative wait.
    http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                static_cast<int>(std::max<long long>(1, left.count())), nullptr);
    if (!http) {
        if (error)
            *error = "the print server " + host + " cannot be reached";
        return nullptr;
    }
    // The callback is asked after each second of silence.
    httpSetTimeout(http, 0.2, keepWaiting, &deadline);
    return http;
}

// With a null or empty text from libcups, the step "list the printers" gives "list the printers:
// no answer from the print server".
std::string lastCupsError(const char* step)
{
    const char* text = cupsLastErrorString();
    return std::string(step) + ": " + (text && *text ? text : "no answer from the print server");
}

} // namespace

PrintOutcome printPdf(const CupsServer& server, const std::string& queue, const QByteArray& pdf,
                      const std::string& title, std::chrono::milliseconds timeout)
{
    PrintOutcome out;
    Deadline deadline{Clock::now() + timeout};
    http_t* http = connectTo(server, deadline, &out.error);
    if (!http)
        return out;
    auto late = [&] { return Clock::now() >= deadline.at; };
    // One Print-Job request with the PDF after it (the length counts both).
    const std::string resource = "/printers/" + queue;
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    // ippNewRequest has already added the charset and language; IPP wants the target URI right
    // after them, so this attribute stays ahead of the others.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_PDF);
    http_status_t status = cupsSendRequest(http, request, resource.c_str(), ippLength(request) + static_cast<size_t>(pdf.size()));
    // CONTINUE means the server is ready for more data. With another status the PDF is not sent,
    // no response is read, and the null response below leads to the error path.
    if (status == HTTP_STATUS_CONTINUE)
        status = cupsWriteRequestData(http, pdf.constData(), static_cast<size_t>(pdf.size()));
    ipp_t* response = status == HTTP_STATUS_CONTINUE ? cupsGetResponse(http, resource.c_str()) : nullptr;
    // The request still belongs to this function here, whereas cupsDoRequest in statementPrinters
    // frees the one it is given.
    ippDelete(request);
    // The successful IPP codes run from 0 to OK_CONFLICTING (2). An answer such as not-found
    // (0x0406) is above that and counts as a failure although the server replied.
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        out.error = late() ? "the printer " + queue + " did not answer in time" : lastCupsError("print the statement");
        ippDelete(response);
        httpClose(http);
        return out;
    }
    // A successful answer without a job-id still counts as printed; jobId then stays 0.
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
        out.jobId = ippGetInteger(id, 0);
    ippDelete(response);
    httpClose(http);
    out.ok = true;
    return out;
}

bool offeredForStatements(const std::string& name, const std::string& deviceUri)
{
    // rfind with position 0 can match only at the start, so "kst:/" is refused while a "kst:"
    // further inside a URI is not.
    if (deviceUri.rfind("kst:", 0) == 0)
        return false;
    return name.find("Fax") == std::string::npos;
}

std::vector<std::string> statementPrinters(const CupsServer& server, std::chrono::milliseconds timeout,
                                           std::string* error)
{
    std::vector<std::string> names;
    Deadline deadline{Clock::now() + timeout};
    http_t* http = connectTo(server, deadline, error);
    if (!http)
        return names;
    // CUPS-Get-Printers with the two attributes the choice needs.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "device-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        if (error)
            *error = Clock::now() >= deadline.at ? "the print server did not answer in time" : lastCupsError("list the printers");
        ippDelete(response);
        httpClose(http);
        return names;
    }
    std::string name, uri;
    // Closes the printer collected so far. Clearing both strings keeps the device URI of one
    // printer from being judged with the name of the next, should that one report no URI.
    auto flush = [&] {
        if (!name.empty() && offeredForStatements(name, uri))
            names.push_back(name);
        name.clear();
        uri.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        // An attribute without a name separates two printers in the response.
        if (!ippGetName(a)) {
            flush();
            continue;
        }
        const char* value = ippGetString(a, 0, nullptr);
        if (std::strcmp(ippGetName(a), "printer-name") == 0 && value)
            name = value;
        else if (std::strcmp(ippGetName(a), "device-uri") == 0 && value)
            uri = value;
    }
    // The last printer has no separator after it, so it would be lost without this call.
    flush();
    ippDelete(response);
    httpClose(http);
    return names;
}

// What the printing thread and the job share: the thread may outlive the job.
struct StatementPrintJob::Shared {
    std::atomic<bool> done{false};
};

StatementPrintJob::StatementPrintJob(CupsServer server, std::string queue, QByteArray pdf, std::string title,
                                     std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_server(std::move(server)), m_queue(std::move(queue)), m_pdf(std::move(pdf)),
      m_title(std::move(title)), m_timeout(timeout), m_shared(std::make_shared<Shared>())
{
}

// Does not wait for a printing in progress: the thread is detached and works on its own copies.
StatementPrintJob::~StatementPrintJob() = default;

// The queued answer and the timer both call this on the job's thread, so a plain flag is enough.
// It is set before the signal goes out, so a slot that runs the event loop again cannot cause a
// second finished().
void StatementPrintJob::deliver(bool ok, const QString& error)
{
    if (m_delivered)
        return;
    m_delivered = true;
    emit finished(ok, error);
}

void StatementPrintJob::start()
{
    QPointer<StatementPrintJob> self(this);
    std::shared_ptr<Shared> shared = m_shared;
    try {
        // The data is captured by value, so printPdf reads none of the job's members from the
        // other thread.
        std::thread([self, shared, server = m_server, queue = m_queue, pdf = m_pdf, title = m_title,
                     timeout = m_timeout] {
            PrintOutcome outcome;
            try {
                outcome = printPdf(server, queue, pdf, title, timeout);
            } catch (...) {
                // An exception leaving a thread's function would end the whole program, so it
                // becomes an ordinary failure.
                outcome.error = "the statement could not be printed";
            }
            shared->done.store(true);
            // The job may be gone: then the answer is dropped.
            QObject* receiver = self.data();
            if (receiver)
                QMetaObject::invokeMethod(
                    receiver, [self, outcome] {
                        if (self)
                            self->deliver(outcome.ok, QString::fromStdString(outcome.error));
                    },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // Here finished() is emitted before start() returns, so receivers must be connected before
        // start() is called.
        deliver(false, tr("the statement could not be printed: no thread"));
        return;
    }
    // Whatever libcups does, the answer comes by the time-out.
    QTimer::singleShot(m_timeout + std::chrono::milliseconds(500), this, [this] {
        // The extra 500 ms let printPdf report its own, more exact error first. With a time-out of
        // 1500 ms this runs after 2000 ms and the message says 1.5 s.
        deliver(false, tr("the printer %1 did not answer within %2 s").arg(QString::fromStdString(m_queue)).arg(static_cast<double>(m_timeout.count()) / 1000.0));
    });
}

} // namespace orvalis::statement

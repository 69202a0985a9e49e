/*
 * Sends a fax through a progress window and keeps the journal of sent faxes in step with it. run()
 * opens an entry for each try, lets the window do the sending, and gets a call to tryEnded() as
 * each try closes; that call completes the entry and, when due, makes, stores and prints the
 * statement. sendAgainFromJournal() rebuilds a document and a job from an old entry and puts them
 * through the same run(). Journal failures do not stop a send.
 */
#include "orvalis/pelodesk/progress_send_runner.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/journal/send_record.h"
#include "orvalis/net/document_pages.h"

#include <QDateTime>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace orvalis::pelodesk {

ProgressSendRunner::ProgressSendRunner(ProgressRunnerServices services)
    : m_services(std::move(services))
{
}

ProgressSendRunner::~ProgressSendRunner() = default;

// Opens the journal on first use. A failed open is reported once and not tried again; callers then
// get null and go on without a journal.
Journal* ProgressSendRunner::journal()
{
    if (!m_journalTried && !m_services.journalPath.empty()) {
        m_journalTried = true;
        std::string error;
        m_journal = Journal::open(m_services.journalPath, &error);
        if (!m_journal)
            m_services.send.messages.statusText(2, "Sent faxes: " + error);
    }
    // Applied on every call, so a changed setting takes effect without reopening. The widening
    // comes before the multiplication: 2048 MB is 2147483648 bytes, one more than a 32-bit int
    // holds.
    if (m_journal)
        m_journal->setMaxPageBytes(static_cast<int64_t>(m_services.settings.journalMaxMB) * 1024 * 1024);
    return m_journal.get();
}

QByteArray ProgressSendRunner::makeStatement(const SendJob& job, const SessionResults& results)
{
    statement::StatementValues v;
    v.recipient = job.lastFax;
    // May be null for a document without pages; the statement is then made without a thumbnail.
    const FaxPage* first = m_services.document.pageAt(0);
    // What was sent: normal when the first page is normal or normal mode was forced.
    v.fine = first && first->header.resolution == kFine && !job.normalForced;
    v.comment = job.lastComment;
    v.faxLabelId = job.faxLabelId;
    v.userId = job.userId;
    v.group = job.group;
    v.server = job.server;
    v.when = QDateTime::currentDateTime();
    v.duration = results.duration;
    v.speed = results.speed;
    v.price = results.price;
    v.pages = m_services.document.pageCount();
    if (first) {
        int32_t stride = 0;
        std::vector<uint8_t> bits;
        if (m_services.tools)
            bits = m_services.tools->renderPageForOutput(*first, job.normalForced, &stride);
        // Without tools, or when they render nothing, the page's own raster is used with its own
        // stride.
        if (bits.empty()) {
            stride = first->stride;
            bits = first->raster;
        }
        // Counted from the bytes received, since the rendered page may have another number of rows
        // than the header says: 246888 bytes at a stride of 216 make 1143 rows. A stride of zero
        // gives no rows instead of a division by zero.
        const int rows = stride > 0 ? static_cast<int>(bits.size() / static_cast<size_t>(stride)) : 0;
        v.thumbnail = statement::monoPageImage(bits.data(), first->header.width, rows, stride);
    }
    return statement::renderStatementPdf(statement::mainProgramTexts(), v);
}

// Called from run() as each try ends. It closes the journal entry first, then handles the
// statement if the session asked for one.
void ProgressSendRunner::tryEnded(SendProgressWindow& window, const Transmission& transmission,
                                  const SessionResults& results, const ProgressOutcome& outcome, bool statementDue)
{
    const TransmissionEnd end = !outcome.stopped ? TransmissionEnd::Finished
        : outcome.stoppedDuringFollowUp          ? TransmissionEnd::StoppedDuringFollowUp
                                                 : TransmissionEnd::StoppedDuringUpload;
    Journal* j = journal();
    // Zero means that there is no entry to complete.
    const int64_t entry = m_entries.empty() ? 0 : m_entries.back();
    if (j && entry)
        (void)j->finish(entry, journalResultFor(results, end)); // the journal is a record: a failed write loses only it
    if (!statementDue)
        return;

    const QByteArray pdf = makeStatement(transmission.job, results);
    // Stored before printing starts, so a printer failure does not cost the journal its copy.
    if (j && entry && !pdf.isEmpty())
        (void)j->attachStatement(entry, std::vector<uint8_t>(pdf.begin(), pdf.end())); // as for finish()
    const std::string& printer = transmission.job.ackPrinter;
    if (printer.empty() || pdf.isEmpty())
        return;
    // Printed off this thread; the answer comes by the time-out at the latest.
    auto* job = new statement::StatementPrintJob(m_services.cups, printer, pdf,
                                                 statement::mainProgramTexts().documentName.toStdString(),
                                                 m_services.printTimeout, this);
    // The window is local to run() and may be gone when the printer answers; the guarded pointer
    // then turns null and the log line is skipped.
    QPointer<SendProgressWindow> shown(&window);
    Messages& messages = m_services.send.messages;
    connect(job, &statement::StatementPrintJob::finished, this, [this, job, shown, &messages, printer](bool ok, const QString& error) {
        // Deletion is put off because this code runs inside the job's own signal.
        job->deleteLater();
        (void)trapFaults("ProgressSendRunner::statementPrinted", [&] { // logged; the send goes on
            if (!ok) {
                const QString text = tr("The statement was not printed on %1: %2").arg(QString::fromStdString(printer), error);
                if (shown)
                    shown->addLog(text);
                messages.statusText(2, text.toStdString());
                // Shown once; an unattended run shows nothing and goes on.
                messages.showText(text.toStdString(), kMbOk | kMbIconExclamation);
            }
        });
        // Outside the trap, so listeners hear the outcome even if showing the message failed.
        emit statementPrinted(ok, error);
    });
    // Started only after the connection is made, so that the answer cannot be missed.
    job->start();
}

// Handles one whole send including its resends, and returns when the window is done. Without pages
// it returns at once with emptied results and no journal entry.
int ProgressSendRunner::run(QWidget* parent, const Transmission& transmission, SessionResults& results)
{
    results = SessionResults{};
    m_entries.clear();
    if (!transmission.pages)
        return kTransmissionUploadEnded;
    const SendJob& job = transmission.job;

    // The journal entry of each try, the document copied once.
    m_plr.clear();
    // This call also opens the journal for beginEntry below, which reads m_journal directly. The
    // copy is made only if there is a journal to put it in.
    if (journal())
        m_plr = plrCopy(m_services.document, m_services.tools, nullptr, m_services.scratchFolder);
    const std::string documentName = m_services.document.path().empty() ? std::string("(untitled)") : m_services.document.path();
    auto beginEntry = [&] {
        if (!m_journal)
            return;
        JournalEntry e = journalEntryFor(job, m_services.document, m_services.programName, documentName);
        // A port other than the usual one is kept as "host:port", the form sendAgainFromJournal()
        // takes apart again.
        if (transmission.port != kServerPort)
            e.server += ":" + std::to_string(transmission.port);
        // Links the tries: if this run creates entries 41, 42 and 43, the last two point to 41,
        // while 41 points to the fax being sent again, if there is one.
        e.resentFrom = m_entries.empty() ? m_services.resentFrom : m_entries.front();
        const int64_t id = m_journal->begin(e, m_plr);
        if (id)
            m_entries.push_back(id);
    };

    ProgressSettings settings;
    // A configured delay of zero is raised to one second.
    settings.resendDelaySeconds = static_cast<int>(std::max<uint32_t>(1, m_services.settings.busyResendDelay));
    settings.maxResends = static_cast<int>(m_services.settings.busyResendMax);
    settings.appTitle = m_services.appTitle;
    settings.documentPath = m_services.document.path();
    settings.withoutWindow = transmission.withoutWindow;
    SendProgressWindow window(parent, m_services.mainWindow, m_services.send.messages, settings);

    // The session says on the worker that the statement is due; it is made
    // on this thread once the worker has ended.
    auto statementDue = std::make_shared<std::atomic<bool>>(false);
    SendProgressWindow::Session session;
    session.port = transmission.port;
    session.loginKey = m_services.send.loginKey;
    session.timeouts = m_services.send.timeouts;
    session.accepted = m_services.send.accepted;
    // The flag is atomic because the worker sets it and this thread reads it; shared ownership
    // keeps it alive as long as the session holds the callback.
    session.printStatement = [statementDue](const SendJob&, const SessionResults&) { statementDue->store(true); };

    beginEntry();
    // The first try got its entry just above, so only resends add one here. Capturing locals by
    // reference works because the window ends with this function.
    connect(&window, &SendProgressWindow::tryStarted, this, [&](int resend) {
        if (resend > 0)
            (void)trapFaults("ProgressSendRunner::tryStarted", beginEntry); // logged; the try goes on without its entry
    });
    const ProgressOutcome outcome = window.run(session, job, *transmission.pages, results,
                                               [&](const SessionResults& r, const ProgressOutcome& o) {
                                                   // Reads and clears the flag in one step, so a
                                                   // statement due for this try is not made again for
                                                   // the next.
                                                   tryEnded(window, transmission, r, o, statementDue->exchange(false));
                                               });
    m_plr.clear();
    notifySendEnd(m_services.notifier, results, job.lastFax, outcome.stopped);
    if (outcome.stopped)
        return outcome.stoppedDuringFollowUp ? kTransmissionFollowUpStopped : kTransmissionUploadEnded;
    // A result of 3 is translated to the caller's constant; other results pass through unchanged.
    return outcome.result == 3 ? kTransmissionEnded : outcome.result;
}

} // namespace orvalis::pelodesk

namespace orvalis::pelodesk {

// Returns -1, with its reason shown, when the send could not be prepared; otherwise the result of
// run(). With failedOnly set, resendLines() may leave no recipients, which ends the work here.
int sendAgainFromJournal(QWidget* parent, const JournalEntry& entry, bool failedOnly, ProgressRunnerServices base,
                         SessionResults& results, std::vector<int64_t>* entries)
{
    Messages& messages = base.send.messages;
    const std::vector<std::string> lines = resendLines(entry, failedOnly);
    if (lines.empty()) {
        messages.showText("Every recipient of this fax received it: there is nobody to send it to again.", kMbOk | kMbIconInformation);
        return -1;
    }
    std::string error;
    auto journal = Journal::open(base.journalPath, &error);
    // Empty both when the journal did not open and when the entry has no page copy; the message
    // below tells the two apart.
    const auto plr = journal ? journal->pages(entry.id) : std::nullopt;
    if (!plr) {
        messages.showText(journal ? "The page copy of this fax is no longer kept: it cannot be sent again."
                                  : "The journal of sent faxes cannot be opened: " + error,
                          kMbOk | kMbIconExclamation);
        return -1;
    }
    // The password is taken from the settings, so this is checked before a file is written.
    if (base.settings.passwd.empty()) {
        messages.showText("Set the account's password in Setup before sending again.", kMbOk | kMbIconExclamation);
        return -1;
    }

    // The copy, loaded as a document of its own.
    const std::string path = base.scratchFolder + "/orvalis-resend-" + std::to_string(entry.id) + ".plr";
    {
        // The entry's id keeps the names apart, and a leftover file is overwritten. The inner
        // block closes the stream, so the data is written out before loadDocument() reads it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(plr->data()), static_cast<std::streamsize>(plr->size()));
    }
    FaxDocument document;
    document.setToolHost(base.tools);
    const LoadStatus loaded = loadDocument(path, document, base.tools, messages);
    std::error_code ignored;
    // Removed before the status is looked at, so the scratch file goes whether or not loading
    // worked.
    std::filesystem::remove(path, ignored);
    if (loaded != LoadStatus::Ok) {
        messages.showText("The page copy of this fax cannot be read.", kMbOk | kMbIconExclamation);
        return -1;
    }
    // Gives the original path back, so the new journal entry names that document and not the
    // scratch file.
    document.setPath(entry.document);

    RecipientList list;
    list.reset();
    for (const std::string& line : lines)
        (void)list.append(line); // without memory the list stays short
    const Settings& s = base.settings;
    Transmission transmission;
    SendJob& job = transmission.job;
    job.userId = s.pseudo;
    job.group = s.gfa;
    job.password = s.passwd;
    job.server = entry.server;
    // "host:port" as the journal keeps a server on another port.
    const size_t colon = entry.server.rfind(':');
    // Splits only when everything after the last colon is digits: "host:8443" becomes server
    // "host" and port 8443. "host:" stays whole, and so does "host:70000", whose number is not a
    // valid port.
    if (colon != std::string::npos && colon + 1 < entry.server.size() && entry.server.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        const unsigned long port = std::stoul(entry.server.substr(colon + 1));
        if (port > 0 && port < 65536) {
            job.server = entry.server.substr(0, colon);
            transmission.port = static_cast<uint16_t>(port);
        }
    }
    job.faxLabelId = s.flid;
    job.priority = entry.priority;
    job.normalForced = entry.normalForced;
    job.followUp = entry.followUp;
    job.resendBusy = s.busyAgain != 0;
    job.streamMode = s.speederFlag != 0;
    // Without follow-up the printer name stays empty, which makes tryEnded() skip printing.
    job.ackPrinter = entry.followUp ? s.ackPrinterName : std::string();
    job.lastFax = JournalRecipient{lines.front(), -1}.number();
    job.lastComment = s.lastCommentaire;
    // The job only points to the list, as the transmission does to the pages below, so both must
    // live until run() returns.
    job.recipients = &list;
    transmission.mailing = entry.priority != 2;
    DocumentPages pages(document, base.tools);
    transmission.pages = &pages;

    // Built anew instead of passing base on, because the runner must work on the document just
    // loaded. The other services are carried over, and resentFrom links the new entries to the old
    // one.
    ProgressRunnerServices services(base.send, base.settings, document);
    services.tools = base.tools;
    services.mainWindow = base.mainWindow;
    services.appTitle = base.appTitle;
    services.journalPath = base.journalPath;
    services.scratchFolder = base.scratchFolder;
    services.cups = base.cups;
    services.printTimeout = base.printTimeout;
    services.programName = base.programName;
    services.resentFrom = entry.id;
    ProgressSendRunner runner(std::move(services));
    const int result = runner.run(parent, transmission, results);
    if (entries)
        *entries = runner.lastEntries();
    // The objects are released through the tools, so this has to happen while the document still
    // holds its pages.
    if (base.tools)
        for (auto& page : document.heldPages())
            page->releaseCadres(base.tools);
    return result;
}

} // namespace orvalis::pelodesk

/*
 * Sends one fax on a worker thread and shows its course in a dialog. The constructor calls
 * start(), which opens a journal entry, builds the job and launches the thread; the session's
 * reports reach the widgets as queued calls. A timer polls atomic flags in tick(), which joins the
 * worker once `m_done` is set, then finishes the statement, the journal entry and the
 * notification. `m_results` belongs to the worker until it is joined, so the dialog's thread must
 * not read it earlier.
 */
#include "orvalis/dovsend/dovsend.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/dovsend/quick_document.h"
#include "orvalis/journal/journal.h"
#include "orvalis/journal/send_record.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/pelodesk/send_notice.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/statement/cups_printing.h"
#include "orvalis/statement/statement.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <ctime>

namespace orvalis::dovsend {

namespace {

// Runs a slot's work: an exception escaping it is logged under `where` and
// ends there, never in Qt's event loop.
template <typename Work>
void trapped(const char* where, Work&& work)
{
    (void)trapFaults(where, std::forward<Work>(work)); // logged; the dialog goes on
}

} // namespace

// The session's reports, carried to the dialog's thread. A report queued
// after the dialog went is dropped with it (the dialog is the context).
class ProgressDialog::Progress final : public QuickProgress {
public:
    explicit Progress(ProgressDialog& dialog)
        : m_dialog(&dialog) { }

    void setTitle(std::string_view text) override
    {
        post([t = qs(text)](ProgressDialog& d) { d.setWindowTitle(t); });
    }
    void setPicture(std::string_view file) override
    {
        post([f = qs(file)](ProgressDialog& d) {
            d.m_picture->setPixmap(QPixmap(QString::fromStdString(d.m_services.programFolder) + QStringLiteral("/res/") + f));
            // A pixmap does not remember its file, so the name is kept as a property.
            d.m_picture->setProperty("picture", f);
        });
    }
    void status(std::string_view text) override
    {
        post([t = qs(text)](ProgressDialog& d) { d.m_status->setText(t); });
    }
    void log(std::string_view text) override
    {
        // Inserted at the top, so the newest line comes first.
        post([t = qs(text)](ProgressDialog& d) { d.m_log->insertItem(0, t); });
    }
    void setBar(int position) override
    {
        post([position](ProgressDialog& d) { d.m_bar->setValue(position); });
    }
    void followUpStarted() override
    {
        // Stored at once on the calling thread, so tick() can see it before the queued call has
        // run. The widgets wait for that call, since Qt allows them to be touched only on their
        // own thread.
        m_dialog->m_followUp.store(true);
        post([](ProgressDialog& d) {
            d.m_bar->hide();
            d.m_log->show();
        });
    }

private:
    // Makes a copy: the caller's view may be gone by the time the queued call runs.
    static QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
    template <typename Fn>
    void post(Fn fn)
    {
        // The lambda takes the dialog pointer, not `this`, so a queued report does not depend on
        // the Progress object still existing.
        ProgressDialog* dialog = m_dialog;
        QMetaObject::invokeMethod(
            dialog, [dialog, fn] { trapped("Dovsend report", [&] { fn(*dialog); }); }, Qt::QueuedConnection);
    }
    ProgressDialog* m_dialog;
};

// Building the dialog already starts the transmission, as the last step, when the widgets and
// connections that reports and timer rely on exist.
ProgressDialog::ProgressDialog(DovsendServices& services, const QuickSettings& settings, FaxDocument& document,
                               pelodesk::ToolHost* tools, std::string personalization, QWidget* parent)
    : QDialog(parent), m_services(services), m_settings(settings), m_document(document), m_tools(tools),
      m_personalization(std::move(personalization))
{
    setObjectName(QStringLiteral("142"));
    setWindowTitle(QString::fromUtf8(dovsendText(142)));
    setStyleSheet(QStringLiteral("QDialog { background: rgb(212, 208, 200); color: black; }"));
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("1029"));
    m_picture->setFixedSize(64, 64);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("1028"));
    m_status->setMinimumWidth(360);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("1026"));
    m_bar->setRange(0, 100);
    m_log = new QListWidget(this);
    m_log->setObjectName(QStringLiteral("1030"));
    m_log->hide();
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_second = new QPushButton(this);
    m_second->setObjectName(QStringLiteral("2"));
    m_timer = new QTimer(this);
    m_timer->setInterval(services.tick);

    auto* head = new QHBoxLayout;
    head->addWidget(m_picture);
    head->addWidget(m_status, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_second);
    auto* top = new QVBoxLayout(this);
    top->addLayout(head);
    top->addWidget(m_bar);
    top->addWidget(m_log, 1);
    top->addLayout(buttons);
    resize(460, 320);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_second, &QPushButton::clicked, this, [this] { trapped("Dovsend second button", [this] { secondButton(); }); });
    connect(m_timer, &QTimer::timeout, this, [this] { trapped("Dovsend progress", [this] { tick(); }); });
    start();
}

// The worker uses the slot, the progress object and the results, so it must have ended before
// these members go. The stop comes first; otherwise the join could last as long as the
// transmission.
ProgressDialog::~ProgressDialog()
{
    m_slot.stop();
    if (m_worker.joinable())
        m_worker.join();
    // The id is still set only if tick() did not get to close the entry; it is then recorded as
    // stopped.
    if (m_journal && m_journalId)
        finishJournal(true);
}

// Resets buttons and flags, then prepares everything the worker reads before launching it. The
// progress object in particular must exist first, because the thread refers to it.
void ProgressDialog::start()
{
    m_second->setText(QString::fromUtf8(dovsendText(kQuickStopSending)));
    m_second->setEnabled(true);
    m_ok->setEnabled(false);
    m_followUp.store(false);
    m_received.store(false);
    m_done.store(false);
    m_stopped = false;
    m_progress = std::make_unique<Progress>(*this);

    // Every transmission goes into the journal of sent faxes, with the pages as sent.
    if (!m_services.journalPath.empty()) {
        std::string error;
        m_journal = Journal::open(m_services.journalPath, &error);
        // If the journal cannot be opened, the fax is sent without an entry; `m_journalId` is then
        // not set here, and later journal steps are skipped.
        if (m_journal) {
            JournalEntry entry;
            entry.program = "dovsend";
            entry.pid = ::getpid();
            entry.started = static_cast<int64_t>(std::time(nullptr));
            entry.document = m_document.path();
            entry.pages = m_document.pageCount();
            entry.fine = documentFine(m_document);
            entry.followUp = true;
            entry.server = m_settings.server;
            entry.recipients.push_back({recipientLine({m_settings.lastFax, m_personalization}), -1});
            // An empty TMPDIR counts as unset and gives "/tmp".
            const char* tmp = std::getenv("TMPDIR");
            m_journalId = m_journal->begin(entry, plrCopy(m_document, m_tools, nullptr, tmp && *tmp ? tmp : "/tmp"));
        }
    }

    QuickJob job;
    job.userId = m_settings.pseudo;
    job.group = m_settings.gfa;
    job.password = m_settings.passwd;
    job.server = m_settings.server;
    // A server on another port is written "host:port".
    uint16_t port = m_services.port;
    // The suffix is taken as a port only if it has one to five digits and lies between 1 and
    // 65535. "host:8080" gives server "host" and port 8080. "host:70000" passes the digit test but
    // not the range, so the server text stays whole and the configured port is used. The length
    // limit also keeps stoul() from overflowing.
    const size_t colon = job.server.rfind(':');
    if (colon != std::string::npos && colon + 1 < job.server.size() && colon + 6 >= job.server.size() &&
        job.server.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        const unsigned long value = std::stoul(job.server.substr(colon + 1));
        if (value > 0 && value < 65536) {
            port = static_cast<uint16_t>(value);
            job.server.resize(colon);
        }
    }
    job.faxLabelId = m_settings.flid;
    job.emailAck = m_settings.emailAckFlag;
    job.emailAddress = m_settings.emailAck;
    job.number = m_settings.lastFax;
    // The fields' texts and font go before each page, the values with the recipient.
    job.personalization = m_personalization;
    // Without personalization values the job does not ask for the object data to be sent.
    job.sendObjectData = !m_personalization.empty();
    job.fine = documentFine(m_document);
    job.resendBusy = m_settings.busyAgain;
    // Done before the thread starts, so that it cannot undo a stop requested during the
    // transmission.
    m_slot.reset();
    // The job and port are copied into the thread. The other members are reached through `this`,
    // which the join in the destructor keeps valid.
    m_worker = std::thread([this, job, port] {
        (void)trapFaults<int>("dovsend transmission", 0, [&] {
            QuickServices services(*m_progress, m_slot);
            services.port = port;
            services.resendSeconds = m_settings.busyCountdown;
            services.resendStep = m_services.resendStep;
            services.maxResends = m_settings.busyResendMax;
            // Runs as part of the session, so it just raises a flag; tick() makes the statement
            // later on the dialog's thread.
            services.printStatement = [this](const QuickJob&, const QuickResults&) { m_received.store(true); };
            // Objects are drawn in through the tool host; landscape pages turned for the wire.
            DocumentPages pages(m_document, m_tools);
            return RunQuickSession(services, job, pages, m_results);
        });
        // Outside the trap, so it is also set when the session threw; otherwise tick() would poll
        // without end. It comes last, since it tells the dialog that the results are complete.
        m_done.store(true);
    });
    m_timer->start();
}

// While the worker runs, this only relabels the second button once the follow-up has begun. After
// the end it does the closing work once and stops the timer.
void ProgressDialog::tick()
{
    if (!m_done.load()) {
        if (m_followUp.load())
            m_second->setText(QString::fromUtf8(dovsendText(kQuickStopFollowUp)));
        return;
    }
    // Returns quickly, as the worker sets the flag as its last step. From here on `m_results` may
    // be read.
    m_worker.join();
    // The worker's last reports are queued already: show them before the end texts.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // An exit code of 0 means the session failed, and it gets the same closing texts as a stop by
    // the user. The log line depends on how far it came: after the follow-up began, the follow-up
    // is reported as canceled, before that the sending.
    if (m_results.exitCode == 0 || m_stopped) {
        m_status->setText(QString::fromUtf8(dovsendText(kQuickActionStopped)));
        m_log->insertItem(0, QString::fromUtf8(dovsendText(m_followUp.load() ? kQuickFollowUpCanceled : kQuickSendingCanceled)));
    }
    // The log says how it ended, also when it ended before the follow-up.
    m_bar->hide();
    m_log->show();
    // Must come before finishJournal(), which clears the id that the statement is attached under.
    if (m_received.load())
        writeStatement();
    finishJournal(m_stopped);
    SessionResults ended;
    ended.success = m_results.exitCode;
    ended.faxOutcome = m_results.faxOutcome;
    ended.lastErrorText = m_results.lastErrorText;
    ended.followUpActive = m_results.followUpStarted;
    pelodesk::notifySendEnd(m_services.notifier, ended, m_settings.lastFax, m_stopped);
    // The second button now leads back: secondButton() rejects the dialog, and the main window
    // shows itself again.
    m_second->setText(QString::fromUtf8(dovsendText(kQuickPrevious)));
    m_second->setEnabled(true);
    m_ok->setEnabled(true);
    m_timer->stop();
}

// While sending, this only requests a stop and leaves the dialog open; tick() notices the worker's
// end and reports it. `m_stopped` is set first, so that the end is recorded as the user's choice.
void ProgressDialog::secondButton()
{
    if (running()) {
        m_stopped = true;
        m_slot.stop();
        return;
    }
    reject();
}

// Makes the PDF statement, attaches it to the journal entry and prints it if a printer is set. A
// failure in one of these steps is put in the log and does not change the outcome of the fax.
void ProgressDialog::writeStatement()
{
    const FaxPage* first = m_document.page(1);
    statement::StatementValues v;
    v.recipient = m_settings.lastFax;
    v.fine = documentFine(m_document);
    v.faxLabelId = m_settings.flid;
    v.userId = m_settings.pseudo;
    v.group = m_settings.gfa;
    v.server = m_settings.server;
    v.when = QDateTime::currentDateTime();
    v.duration = m_results.duration;
    v.speed = m_results.speed;
    v.price = m_results.price;
    v.pages = m_document.pageCount();
    if (first) {
        // The rendering has its own row stride, which the call writes here; the stored raster
        // keeps using the page's.
        int32_t stride = first->stride;
        std::vector<uint8_t> rendered;
        if (m_tools)
            rendered = m_tools->renderPageForOutput(*first, false, &stride);
        // An empty rendering, or no tool host, falls back to the stored raster.
        v.thumbnail = rendered.empty()
            ? statement::monoPageImage(first->raster.data(), first->header.width, first->header.rows, first->stride)
            : statement::monoPageImage(rendered.data(), first->header.width, first->header.rows, stride);
    }
    m_statement = statement::renderStatementPdf(statement::quickSenderTexts(), v);
    // Without a PDF there is nothing to attach or print; tick() still closes the journal entry.
    if (m_statement.isEmpty()) {
        m_log->insertItem(0, tr("The transmission statement could not be made."));
        return;
    }
    if (m_journal && m_journalId &&
        !m_journal->attachStatement(m_journalId, std::vector<uint8_t>(m_statement.begin(), m_statement.end())))
        m_log->insertItem(0, tr("The transmission statement could not be kept with the sent fax."));
    if (!m_settings.printer.empty() && m_settings.printer != kNoPrintedAcknowledgement) {
        // Printed on a thread of its own: a silent CUPS server never holds the dialog.
        auto* job = new statement::StatementPrintJob(statement::CupsServer{}, m_settings.printer, m_statement,
                                                     "Orvalis statement", std::chrono::milliseconds(30000), this);
        const QString printer = QString::fromStdString(m_settings.printer);
        // The job is a child of the dialog, which deletes it if it is still there at the end.
        // Otherwise it removes itself here, through deleteLater() because it is still emitting
        // this signal.
        connect(job, &statement::StatementPrintJob::finished, this, [this, job, printer](bool ok, const QString& error) {
            trapped("Dovsend statement printed", [&] {
                if (!ok)
                    m_log->insertItem(0, tr("The transmission statement could not be printed on %1: %2").arg(printer, error));
            });
            job->deleteLater();
        });
        job->start();
    }
}

// Closes the journal entry at most once; without a journal or an open entry it does nothing. The
// worker must have been joined, since the results are read here.
void ProgressDialog::finishJournal(bool stopped)
{
    if (!m_journal || !m_journalId)
        return;
    JournalResult r;
    // A stop takes precedence over the results. Otherwise exit code 0 gives Failed, and a nonzero
    // code is split by the fax outcome: 0 is Received, another value NotDelivered.
    if (stopped)
        r.state = m_followUp.load() ? JournalState::FollowUpStopped : JournalState::Stopped;
    else if (m_results.exitCode == 0)
        r.state = JournalState::Failed;
    else
        r.state = m_results.faxOutcome == 0 ? JournalState::Received : JournalState::NotDelivered;
    r.duration = m_results.duration;
    r.speed = m_results.speed;
    r.price = m_results.price;
    r.errorText = m_results.lastErrorText;
    r.outcomes = {m_results.faxOutcome};
    (void)m_journal->finish(m_journalId, r);
    // Marks the entry as closed, so the destructor does not finish it a second time as stopped.
    m_journalId = 0;
}

} // namespace orvalis::dovsend

// The progress window of a transmission.
#include "orvalis/pelodesk/send_progress.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/base/string_ids.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace orvalis::pelodesk {

namespace {

// An id without a text gives an empty string, so its label stays blank.
QString tableString(int id)
{
    const char* text = stringTableText(id);
    return text ? QString::fromUtf8(text) : QString();
}

// How often the window looks whether the worker has ended.
constexpr int kPollMilliseconds = 5;

// Runs a slot's work: an exception escaping it is logged under `where` and
// ends there, never in Qt's event loop.
template <typename Work>
void trapped(const char* where, Work&& work)
{
    (void)trapFaults(where, std::forward<Work>(work)); // logged; the window goes on
}

} // namespace

// The worker's side: every report becomes a queued call on the window. Once
// the window has stopped the try, later reports are dropped there.
class SendProgressWindow::Reports final : public SessionProgress {
public:
    explicit Reports(SendProgressWindow* window)
        : m_window(window) { }

    void detach() { m_active.store(false); }
    bool active() const { return m_active.load(); }

    void statusText(int part, std::string_view text) override
    {
        // The text is copied into a QString because the view's characters may be gone when the
        // queued call runs.
        post([part, t = QString::fromStdString(std::string(text))](SendProgressWindow& w) { w.onStatus(part, t); });
    }
    void setTitle(std::string_view text) override
    {
        post([t = QString::fromStdString(std::string(text))](SendProgressWindow& w) { w.onTitle(t); });
    }
    void setBarRange(ProgressBar bar, int low, int high) override
    {
        post([bar, low, high](SendProgressWindow& w) { w.bar(bar)->setRange(low, high); });
    }
    void setBarPosition(ProgressBar bar, int position) override
    {
        post([bar, position](SendProgressWindow& w) { w.bar(bar)->setValue(position); });
    }
    void stepBar(ProgressBar bar) override
    {
        post([bar](SendProgressWindow& w) {
            QProgressBar* b = w.bar(bar);
            // A reset QProgressBar holds a value below its minimum. Raising it to the minimum
            // first makes the first step land on minimum + 1, and the outer min() stops further
            // steps at the maximum.
            b->setValue(std::min(b->maximum(), std::max(b->minimum(), b->value()) + 1));
            if (bar == ProgressBar::Objects)
                w.m_pagesStarted = (b->value() + 1) / 2;
            // The first step of this bar is enough for showWhatWasSent() to speak of the recipient
            // list and no longer of a page.
            if (bar == ProgressBar::Recipients)
                w.m_listSent = true;
        });
    }
    void setMainIcon(int icon) override
    {
        post([icon](SendProgressWindow& w) {
            if (w.m_main)
                w.m_main->setWindowIcon(transmissionIcon(icon));
        });
    }
    void followUpStarted() override
    {
        // onDone() and the stop texts depend on this flag: with it the job counts as accepted, and
        // the window stays open after the end for "OK" or a resend.
        post([](SendProgressWindow& w) { w.m_followUpActive = true; });
    }
    void setFollowUpState(FollowUpState state) override
    {
        post([state](SendProgressWindow& w) { w.onFollowUpState(state); });
    }
    void addLogLine(std::string_view text) override
    {
        post([t = QString::fromStdString(std::string(text))](SendProgressWindow& w) { w.addLog(t); });
    }
    void setView(int view) override
    {
        post([view](SendProgressWindow& w) { w.setView(view); });
    }
    void transmissionFailed() override
    {
        post([](SendProgressWindow& w) { w.onFailed(); });
    }
    void transmissionDone(int flag) override
    {
        post([flag](SendProgressWindow& w) { w.onDone(flag); });
    }

private:
    template <typename F>
    void post(F call)
    {
        // Reports made after detach() end here, on the caller's thread, without being queued.
        if (!m_active.load())
            return;
        // The window outlives every try's worker; the reports object is kept
        // alive by the call so a late call finds it detached.
        QMetaObject::invokeMethod(
            m_window, [self = this, w = m_window, call = std::move(call)] {
                if (self->active() && w->m_reports.get() == self)
                    trapped("SendProgressWindow::report", [&] { call(*w); });
            },
            Qt::QueuedConnection);
    }

    SendProgressWindow* m_window;
    // Atomic because the worker's thread reads it in post() while the window's thread clears it.
    std::atomic<bool> m_active{true};
};

SendProgressWindow::SendProgressWindow(QWidget* parent, QWidget* mainWindow, Messages& messages,
                                       ProgressSettings settings)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_main(mainWindow), m_messages(messages),
      m_settings(std::move(settings))
{
    setObjectName("SEND_PROGRESS");
    setModal(true);
    setWindowTitle(QString::fromStdString(m_messages.caption()));
    // 263 x 99 dialog units, about 400 x 160 pixels.
    setMinimumSize(420, 180);

    // Without a caption bar, a raised panel sets the window apart.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(2);
    outer->addWidget(panel);
    auto* frame = new QVBoxLayout(panel);
    frame->setContentsMargins(10, 8, 10, 8);
    m_title = new QLabel(this);
    m_title->setObjectName("title");
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    frame->addWidget(m_title);

    // One index is one row in all three arrays. bar() later uses the ProgressBar value as the
    // index into m_bars, so the rows must keep the order of that enum.
    const int labelIds[4] = {1072, 1046, 1073, 1074};
    const int barIds[4] = {1042, 1043, 1045, 1047};
    const int textIds[4] = {kStrConnectionToServer, kStrSendingGlyphs, kStrSendingPageDataDot, kStrSendingRecipientList};
    auto* upload = new QWidget(this);
    upload->setObjectName("upload");
    auto* uploadLayout = new QGridLayout(upload);
    uploadLayout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        m_labels[i] = new QLabel(tableString(textIds[i]), upload);
        m_labels[i]->setObjectName(QString::number(labelIds[i]));
        m_bars[i] = new QProgressBar(upload);
        m_bars[i]->setObjectName(QString::number(barIds[i]));
        m_bars[i]->setRange(0, 100);
        m_bars[i]->setValue(0);
        m_bars[i]->setTextVisible(false);
        m_bars[i]->setMaximumHeight(14);
        uploadLayout->addWidget(m_labels[i], i, 0);
        uploadLayout->addWidget(m_bars[i], i, 1);
    }
    uploadLayout->setColumnStretch(1, 1);

    auto* followUp = new QWidget(this);
    followUp->setObjectName("followup");
    auto* followLayout = new QHBoxLayout(followUp);
    followLayout->setContentsMargins(0, 0, 0, 0);
    m_picture = new QLabel(followUp);
    m_picture->setObjectName("1144");
    m_picture->setFixedSize(64, 64);
    auto* right = new QVBoxLayout;
    m_status = new QLabel(followUp);
    m_status->setObjectName("1149");
    m_status->setWordWrap(true);
    m_log = new QListWidget(followUp);
    m_log->setObjectName("1148");
    m_log->setMinimumHeight(70);
    right->addWidget(m_status);
    right->addWidget(m_log, 1);
    followLayout->addWidget(m_picture, 0, Qt::AlignTop);
    followLayout->addLayout(right, 1);

    auto* views = new QStackedWidget(this);
    // setView() finds the stack by this name, and expects the upload page at index 0 and the
    // follow-up page at index 1.
    views->setObjectName("views");
    views->addWidget(upload);
    views->addWidget(followUp);
    frame->addWidget(views, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_hide = new QPushButton(tr("Hide"), this);
    m_hide->setObjectName("1048");
    m_stop = new QPushButton(tr("Stop"), this);
    m_stop->setObjectName("1044");
    // Enter presses "Stop". "Hide" gives up auto-default, since a focused auto-default button
    // would take over the role of default.
    m_stop->setDefault(true);
    m_hide->setAutoDefault(false);
    setFocusProxy(m_stop);
    buttons->addWidget(m_hide);
    buttons->addWidget(m_stop);
    frame->addLayout(buttons);
    connect(m_stop, &QPushButton::clicked, this, [this] { trapped("SendProgressWindow::onStop", [this] { onStop(); }); });
    connect(m_hide, &QPushButton::clicked, this, [this] { trapped("SendProgressWindow::onHide", [this] { onHide(); }); });

    // Runs during the wait before a resend. Each timeout takes one off m_countdown, so a delay of
    // 3 ends at the third tick.
    m_timer = new QTimer(this);
    m_timer->setInterval(m_settings.tickMilliseconds);
    connect(m_timer, &QTimer::timeout, this, [this] { trapped("SendProgressWindow::onTick", [this] { onTick(); }); });
    // Watches for the worker's end from the window's own thread, so that no slot has to block on
    // it.
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMilliseconds);
    connect(m_poll, &QTimer::timeout, this, [this] { trapped("SendProgressWindow::poll", [this] { poll(); }); });

    if (m_main) {
        m_mainTitle = m_main->windowTitle();
        m_mainIcon = m_main->windowIcon();
        // Lets eventFilter() see the main window being restored after "Hide".
        m_main->installEventFilter(this);
    }
    // Comes after the stack is built, because setView() uses it at once.
    setView(1);
}

SendProgressWindow::~SendProgressWindow()
{
    if (m_reports)
        m_reports->detach();
    if (m_main)
        m_main->removeEventFilter(this);
    // run() returns only after its worker has ended, so this joins nothing
    // that still runs; a window destroyed without run() has no worker.
    if (m_worker && m_worker->running() && m_slot)
        m_slot->stop();
}

QProgressBar* SendProgressWindow::bar(ProgressBar which) const
{
    return m_bars[static_cast<int>(which)];
}

// Runs tries until one ends with something other than 3, the value onTick() closes with when the
// wait before a resend is over. Tries ending 3, 3, 0 give two resends and the result 0. The call
// returns after the last try, but the event loop inside runTry() keeps the program responsive
// meanwhile.
ProgressOutcome SendProgressWindow::run(const Session& session, const SendJob& job, SessionPages& pages,
                                        SessionResults& results, TryEnded onEnded)
{
    // Cleared once per run and not per try, so that the count of resends adds up over the tries.
    m_outcome = ProgressOutcome{};
    m_onEnded = std::move(onEnded);
    for (;;) {
        const int result = runTry(session, job, pages, results);
        if (result != 3) {
            m_outcome.result = result;
            break;
        }
        // Counted before the next try starts: tryStarted() then carries 1 for the first resend,
        // and onDone() compares the new count with the limit.
        ++m_outcome.resends;
    }
    if (m_main) {
        // Follow-up states and setMainIcon() replaced the icon during the tries.
        m_main->setWindowIcon(m_mainIcon);
        if (m_main->isMinimized())
            m_main->showNormal();
    }
    return m_outcome;
}

int SendProgressWindow::runTry(const Session& session, const SendJob& job, SessionPages& pages,
                               SessionResults& results)
{
    // A new try starts at the upload view with empty bars.
    m_job = &job;
    m_results = &results;
    m_followUpActive = false;
    m_finishedFollowUp = false;
    m_stopSummary = false;
    m_listSent = false;
    m_pagesStarted = 0;
    m_pageCount = pages.pageCount();
    m_tryEnded = false;
    // -1 means that no result is chosen yet. closeWith() takes the first one and ignores those
    // after it.
    m_closeResult = -1;
    // Without this a Busy left from the last try could make onDone() plan another resend although
    // this try reported no such state.
    m_lastState = FollowUpState::Waiting;
    m_outcome.stopped = false;
    m_outcome.stoppedDuringFollowUp = false;
    for (QProgressBar* b : m_bars) {
        b->setRange(0, 100);
        b->setValue(0);
    }
    m_hide->setEnabled(true);
    m_stop->setEnabled(true);
    m_stop->setText(tr("Stop"));
    m_title->clear();
    setView(1);

    if (m_reports)
        m_reports->detach();
    m_reports = std::make_shared<Reports>(this);
    // A resend gets here after the previous try's worker was destroyed at the end of runTry(), so
    // its slot and services can be replaced.
    m_slot = std::make_unique<ConnectionSlot>();
    m_services = std::make_unique<SessionServices>(m_messages, *m_reports, *m_slot);
    m_services->port = session.port;
    m_services->loginKey = session.loginKey;
    m_services->timeouts = session.timeouts;
    m_services->accepted = session.accepted;
    m_services->printStatement = session.printStatement;
    m_worker = std::make_unique<TransmissionWorker>();
    m_outcome.workerStarted = m_worker->start(*m_services, job, pages, results);
    // If the worker did not start and a user is present, the window still opens. "Stop" or Escape
    // then closes it through the branch of closeWith() that waits for no worker, and m_onEnded is
    // not called.
    if (m_outcome.workerStarted) {
        emit tryStarted(m_outcome.resends);
        m_poll->start();
    } else if (m_messages.unattended()) {
        // Nobody would press "Stop".
        m_tryEnded = true;
        return 1;
    }
    if (QScreen* screen = (m_main ? m_main->screen() : QGuiApplication::primaryScreen())) {
        // The size must be settled before the centre is worked out. With the screen's centre at
        // (960, 540) a window of 420 x 180 has its own centre at (209, 89) and moves to (751,
        // 451).
        adjustSize();
        move(screen->availableGeometry().center() - rect().center());
    }
    // A loop of its own rather than exec(): "Hide" hides the window, which
    // would end exec() while the worker runs. The loop ends where the window
    // closes (done()); without window nothing is shown at all.
    QEventLoop loop;
    const QMetaObject::Connection closed = connect(this, &QDialog::finished, &loop, [&loop](int r) { loop.exit(r); });
    if (!m_settings.withoutWindow) {
        setWindowModality(Qt::ApplicationModal);
        show();
    }
    // The value is the one given to done(), which is the result closeWith() stored.
    const int result = loop.exec();
    disconnect(closed);
    m_poll->stop();
    // A countdown still ticking would run into the next try, where onTick() would close the window
    // with 3.
    m_timer->stop();
    // The loop ends only once the worker has ended (see poll()).
    m_worker.reset();
    return result;
}

// Does two separate things once the worker no longer runs: it reports the end of the try, once,
// and closes the window if a result is set. The worker may well end first, for instance while a
// finished follow-up waits for "OK"; the timer then goes on polling until closeWith() has stored a
// result.
void SendProgressWindow::poll()
{
    if (m_worker && m_worker->running())
        return;
    if (!m_tryEnded) {
        // Set before the callback: should that run an event loop, a nested poll() does not report
        // the end a second time.
        m_tryEnded = true;
        // An accepted job whose last step went wrong: the user learns that the
        // fax went and what did not, so it is not sent a second time.
        if (m_results && !m_results->warning.empty())
            addLog(tr("Warning: %1").arg(QString::fromStdString(m_results->warning)));
        // The worker was handed the results as well, so they are read here after running() has
        // turned false and not earlier.
        if (m_onEnded)
            m_onEnded(*m_results, m_outcome);
    }
    if (m_closeResult >= 0) {
        m_poll->stop();
        done(m_closeResult);
    }
}

// Asks for the window to close with this result. It may close inside this call, if the worker has
// already ended, or at a later poll, so callers do nothing more with the try afterwards. The first
// result wins: an Escape pressed while the window waits for the worker changes nothing.
void SendProgressWindow::closeWith(int result)
{
    if (m_closeResult >= 0)
        return;
    m_closeResult = result;
    // There is no worker to wait for, and m_tryEnded is set without a call of m_onEnded.
    if (!m_worker || !m_outcome.workerStarted) {
        m_tryEnded = true;
        done(result);
        return;
    }
    if (m_worker->running())
        m_slot->stop();
    // The window closes as soon as the worker has ended; the event loop runs meanwhile.
    m_poll->start();
    // Polled at once, so that a worker that has already ended costs no wait for the timer.
    poll();
}

void SendProgressWindow::setView(int view)
{
    // The view is also the result: onFailed(), onDone() and onStop() close with m_view. A failure
    // in view 1 thus returns 1, one in view 2 returns 2. View 0 has no page of its own; it changes
    // the result and leaves the shown page as it is.
    m_view = view;
    auto* views = findChild<QStackedWidget*>("views");
    if (view == 1)
        views->setCurrentIndex(0);
    else if (view == 2) {
        views->setCurrentIndex(1);
        if (m_job && !m_job->lastFax.empty())
            m_title->setText(tr("Real-time follow-up of the fax to %1").arg(QString::fromStdString(m_job->lastFax)));
    }
}

void SendProgressWindow::onStatus(int part, const QString& text)
{
    // Status texts go to the Messages object; the window has no label for them.
    m_messages.statusText(part, text.toStdString());
}

void SendProgressWindow::onTitle(const QString& text)
{
    m_title->setText(text);
    // The frameless window has no caption bar to show this title, hence the label with the same
    // text.
    setWindowTitle(text);
}

void SendProgressWindow::onFollowUpState(FollowUpState state)
{
    // Remembered for onDone(), which offers a resend only if the last state was Busy.
    m_lastState = state;
    const FollowUpStateInfo& info = followUpStateInfo(state);
    m_picture->setPixmap(transmissionPicture(info.picture));
    m_status->setText(tableString(info.textId));
    // kSystemErrorIcon is no transmission icon; the style's standard error icon stands in for it.
    if (m_main)
        m_main->setWindowIcon(info.icon == kSystemErrorIcon ? style()->standardIcon(QStyle::SP_MessageBoxCritical)
                                                            : transmissionIcon(info.icon));
}

void SendProgressWindow::addLog(const QString& text)
{
    m_log->addItem(text);
    m_log->scrollToBottom();
}

void SendProgressWindow::onFailed()
{
    // Detached first, so that nothing the worker still reports changes the window while it closes.
    m_reports->detach();
    m_messages.status(1, kStrWaiting);
    m_messages.status(2, kStrHelpF1);
    closeWith(m_view);
}

// The end of a try takes one of three ways. Without a follow-up the window closes at once with the
// current view. After a busy number, with resending asked for and the limit not reached, the
// countdown starts and onTick() closes the window with 3. Otherwise the window stays open with its
// log until "OK".
void SendProgressWindow::onDone(int /*flag*/)
{
    if (!m_followUpActive) {
        // SetView 0 came first: the window returns 0.
        m_reports->detach();
        m_messages.status(1, kStrWaiting);
        m_messages.status(2, kStrHelpF1);
        closeWith(m_view);
        return;
    }
    const bool busy = m_lastState == FollowUpState::Busy;
    const bool resend = m_job->followUp && m_job->resendBusy && busy;
    // With a limit of 2 the counts 0 and 1 allow another try; at 2 the log says that two were
    // made.
    const bool allowed = m_outcome.resends < m_settings.maxResends;
    if (resend && allowed) {
        // m_view is set directly, not through setView(), so the follow-up page with its log stays
        // visible during the countdown. Together with m_followUpActive, the 1 also tells
        // showWhatWasSent() that a resend was pending.
        m_view = 1;
        m_messages.status(1, kStrWaitingBeforeNextTry);
        m_countdown = m_settings.resendDelaySeconds;
        const QDateTime next = QDateTime::currentDateTime().addSecs(m_countdown - 1);
        addLog(tr("Busy: resend %1 of %2 at %3; the document is uploaded and billed again.")
                   .arg(m_outcome.resends + 1)
                   .arg(m_settings.maxResends)
                   .arg(next.toString("HH:mm:ss")));
        m_timer->setInterval(m_settings.tickMilliseconds);
        m_timer->start();
        return;
    }
    // Reached with resend true only when the limit refused it.
    if (resend)
        addLog(tr("Busy again: no more resends (%1 made, the most this setting allows).").arg(m_outcome.resends));
    // The result becomes 0 while the follow-up page stays on screen. m_finishedFollowUp turns the
    // next press of the stop button, now "OK", into a plain close.
    m_view = 0;
    m_finishedFollowUp = true;
    m_hide->setEnabled(false);
    m_stop->setText(tr("OK"));
    m_messages.status(1, kStrWaiting);
    m_messages.status(2, kStrHelpF1);
    if (m_messages.unattended()) {
        // Nobody would press "OK": the window closes by itself.
        closeWith(0);
        return;
    }
    emit waitingForOk();
}

void SendProgressWindow::onTick()
{
    // Counted down before it is shown: from 125 the first tick gives 124, which is 2 minutes and 4
    // seconds.
    --m_countdown;
    if (m_countdown < 1) {
        m_timer->stop();
        // The ticks below write the remaining time into the main window's title, so it has to be
        // put back before the next try.
        resetMainTitle();
        if (m_main && m_main->isMinimized())
            m_main->showNormal();
        // 3 is the value for which run() starts another try.
        closeWith(3);
        return;
    }
    const int minutes = m_countdown / 60;
    const int seconds = m_countdown % 60;
    const QString text = QString::fromStdString(formatText(stringTableText(kStrResendingIn), minutes, seconds));
    m_messages.statusText(2, text.toStdString());
    m_status->setText(text);
    if (m_main)
        m_main->setWindowTitle(QString::fromStdString(formatText(stringTableText(kStrMinutesSeconds), minutes, seconds)));
}

void SendProgressWindow::resetMainTitle()
{
    // Built anew from the settings, so it also replaces a countdown text left in the title.
    if (m_main)
        m_main->setWindowTitle(QString::fromStdString(m_settings.appTitle + " - " + m_settings.documentPath));
}

// One button serves several stages, and the order of the tests tells them apart: already closing,
// "OK" under the stop summary, "OK" after a finished follow-up, and last a real stop of an upload,
// a follow-up or a countdown.
void SendProgressWindow::onStop()
{
    if (m_closeResult >= 0)
        return;
    if (m_stopSummary) {
        closeWith(m_stopResult);
        return;
    }
    resetMainTitle();
    if (m_finishedFollowUp) {
        closeWith(0);
        return;
    }
    // Read before stop(), after which isActive() is false.
    const bool countdown = m_timer->isActive();
    m_timer->stop();
    // Saved now because showWhatWasSent() switches to view 2, which overwrites m_view; the result
    // must be the view at the moment of the stop.
    m_stopResult = m_view;
    m_outcome.stopped = true;
    // A stop during the countdown is no stopped follow-up: that follow-up had already ended with
    // Busy.
    m_outcome.stoppedDuringFollowUp = m_followUpActive && !countdown;
    // Without this, late reports could overwrite the summary text and picture.
    if (m_reports)
        m_reports->detach();
    // The worker is told to stop now and ends while the summary is on screen; poll() reports the
    // end of the try meanwhile.
    if (m_worker && m_worker->running())
        m_slot->stop();
    m_messages.status(1, kStrWaiting);
    m_messages.status(2, kStrHelpF1);
    if (m_messages.unattended() || !m_outcome.workerStarted) {
        closeWith(m_stopResult);
        return;
    }
    showWhatWasSent();
}

void SendProgressWindow::showWhatWasSent()
{
    // The text is chosen before setView(2) changes m_view. onStop() has already stopped the timer,
    // so a cancelled countdown is recognised by an active follow-up in view 1. If no page step has
    // come yet, max() names page 1 and not page 0.
    QString text;
    if (m_timer->isActive() || (m_followUpActive && m_view == 1))
        text = tr("Resend cancelled: the last try found the number busy; nothing more is sent.");
    else if (m_followUpActive)
        text = tr("Follow-up stopped: the document and the list were accepted, so the fax is still delivered. "
                  "Its state is on your account pages.");
    else if (m_listSent)
        text = tr("Stopped while the recipient list was sent: the server got no end of the list, so nothing is sent to any recipient.");
    else
        text = tr("Stopped during the upload (page %1 of %2): the server got no end of the document, so nothing is sent to any recipient.")
                   .arg(std::max(1, m_pagesStarted))
                   .arg(m_pageCount);
    // The next press of the button, or Escape, closes with m_stopResult.
    m_stopSummary = true;
    setView(2);
    m_picture->setPixmap(transmissionPicture(228));
    m_status->setText(text);
    addLog(text);
    m_hide->setEnabled(false);
    m_stop->setText(tr("OK"));
    emit waitingForOk();
}

void SendProgressWindow::onHide()
{
    // eventFilter() shows this window again when the main window is restored; with no main window
    // to watch, the button does nothing.
    if (m_main) {
        m_hiddenWithMain = true;
        m_main->showMinimized();
        hide();
    }
}

bool SendProgressWindow::eventFilter(QObject* watched, QEvent* event)
{
    trapped("SendProgressWindow::eventFilter", [&] {
        if (watched == m_main && event->type() == QEvent::WindowStateChange && m_hiddenWithMain &&
            !m_main->isMinimized()) {
            // Cleared so that later restores of the main window, not preceded by "Hide", leave
            // this window alone.
            m_hiddenWithMain = false;
            // Once a result is set the window is closing, and restoring the main window must not
            // bring it back.
            if (m_closeResult < 0)
                show();
        }
    });
    // The event is only watched: the base class decides whether it goes on to the main window.
    return QDialog::eventFilter(watched, event);
}

// QDialog::reject() is not called, since it would close the window while the worker may still run;
// closeWith() waits for the worker's end. Unlike "Stop", this way shows no summary.
void SendProgressWindow::reject()
{
    trapped("SendProgressWindow::reject", [this] {
        // Escape: stop as "Stop" does and close with 0.
        if (m_stopSummary || m_finishedFollowUp) {
            onStop();
            return;
        }
        m_timer->stop();
        // Without a started worker there was nothing to stop, so the outcome does not count as
        // stopped.
        m_outcome.stopped = m_outcome.workerStarted;
        m_outcome.stoppedDuringFollowUp = m_followUpActive;
        if (m_reports)
            m_reports->detach();
        closeWith(0);
    });
}

} // namespace orvalis::pelodesk

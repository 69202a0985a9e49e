// The modal progress window "SEND_PROGRESS": runs one transmission on a
// TransmissionWorker and shows it, first as four upload bars, then (with
// real-time follow-up) as a picture, a status text and the server's log.
// Every report of the worker reaches the window as a queued call, so the
// worker never waits for the window and the window never waits for the
// worker: when the window closes it keeps the event loop running until the
// worker has ended, so everything the worker reads stays alive until then.
// A busy number is sent again after a countdown, a limited number of times.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/net/session.h"
#include "orvalis/net/transmission_worker.h"

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orvalis::pelodesk {

// The pictures of the follow-up states (resources 218 to 229) and the main
// window's icons of a transmission (201 to 221), drawn at run time.
QPixmap transmissionPicture(int id);
QIcon transmissionIcon(int id);

// What the window needs besides the transmission itself.
struct ProgressSettings {
    int resendDelaySeconds = 181; // "BusyResendDelay": the countdown starts here
    int maxResends = 5; // "BusyResendMax": resends of a busy number per job
    int tickMilliseconds = 1000; // the countdown's timer (tests shorten it)
    bool withoutWindow = false; // an unattended mailing: the same run, nothing shown
    std::string appTitle; // the main window's title after a stop: "%s - %s"
    std::string documentPath;
};

// How the transmission ended, for the send dialog and the journal.
struct ProgressOutcome {
    int result = 1; // 0 ended normally, 1 upload ended, 2 follow-up stopped, 3 not returned (resends run inside)
    bool stopped = false; // the user pressed Stop (or closed the window)
    bool stoppedDuringFollowUp = false;
    int resends = 0; // busy resends made
    bool workerStarted = false;
};

class SendProgressWindow final : public QDialog {
    Q_OBJECT
public:
    // mainWindow gets the icon, title and minimise of the transmission (may
    // be null); messages takes the status-bar texts.
    SendProgressWindow(QWidget* parent, QWidget* mainWindow, Messages& messages, ProgressSettings settings);
    ~SendProgressWindow() override;

    // The session's values besides the job (the worker reports to the window).
    struct Session {
        uint16_t port = kServerPort;
        std::string loginKey = kDefaultLoginKey;
        TransportTimeouts timeouts{};
        std::function<void()> accepted; // on the worker thread
        std::function<void(const SendJob&, const SessionResults&)> printStatement; // on the worker thread
    };
    // Called on the interface thread once a try's worker has ended (journal,
    // statement), while the window is still open, before a resend starts.
    using TryEnded = std::function<void(const SessionResults&, const ProgressOutcome&)>;

    // Runs the transmission and its busy resends modally; returns when the
    // window has closed and the worker has ended. job, pages and results
    // stay in use until then.
    [[nodiscard]] ProgressOutcome run(const Session& session, const SendJob& job, SessionPages& pages, SessionResults& results,
                                      TryEnded onEnded = {});

    // Adds a line to the log list (the statement's failure, for one).
    void addLog(const QString& text);
    int view() const { return m_view; }
    int countdown() const { return m_countdown; }
    // The worker of the running try (tests).
    TransmissionWorker* worker() { return m_worker.get(); }

signals:
    // A try has started its worker (tests and screenshots).
    void tryStarted(int resendNumber);
    // The window shows a try's final state and waits for "OK".
    void waitingForOk();

public:
    // Escape or closing the window: stops the transmission and closes with 0.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Reports;
    friend class Reports;

    [[nodiscard]] int runTry(const Session& session, const SendJob& job, SessionPages& pages, SessionResults& results);
    void poll();
    void setView(int view);
    void onStatus(int part, const QString& text);
    void onTitle(const QString& text);
    QProgressBar* bar(ProgressBar which) const;
    void onFollowUpState(FollowUpState state);
    void onFailed();
    void onDone(int flag);
    void onStop();
    void onHide();
    void onTick();
    void showWhatWasSent();
    void closeWith(int result);
    void resetMainTitle();

    QWidget* m_main;
    Messages& m_messages;
    ProgressSettings m_settings;
    QLabel* m_title = nullptr;
    QLabel* m_labels[4] = {};
    QProgressBar* m_bars[4] = {};
    QLabel* m_picture = nullptr;
    QListWidget* m_log = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_hide = nullptr;
    QPushButton* m_stop = nullptr;
    QTimer* m_timer = nullptr; // the countdown
    QTimer* m_poll = nullptr; // looks whether the worker has ended

    std::unique_ptr<TransmissionWorker> m_worker;
    std::shared_ptr<Reports> m_reports;
    std::unique_ptr<ConnectionSlot> m_slot;
    std::unique_ptr<SessionServices> m_services;
    const SendJob* m_job = nullptr;
    SessionResults* m_results = nullptr;
    TryEnded m_onEnded;
    ProgressOutcome m_outcome;
    bool m_tryEnded = false; // onEnded called for this try
    int m_closeResult = -1; // closing once the worker has ended
    int m_stopResult = 0;
    FollowUpState m_lastState = FollowUpState::Waiting;
    int m_view = 1;
    int m_countdown = 0;
    int m_pagesStarted = 0;
    int m_pageCount = 0;
    bool m_followUpActive = false;
    bool m_finishedFollowUp = false; // "OK" shown
    bool m_listSent = false;
    bool m_stopSummary = false; // the window says what was sent and waits for "OK"
    bool m_hiddenWithMain = false; // "Hide" minimised the main window
    QString m_mainTitle;
    QIcon m_mainIcon;
};

} // namespace orvalis::pelodesk

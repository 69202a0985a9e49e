// The plain modal wait for a transmission.
#include "orvalis/pelodesk/send_runner.h"

#include "orvalis/net/transmission_worker.h"

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

namespace orvalis::pelodesk {

namespace {

// Keeps the latest phase and step texts and whether the follow-up started;
// written on the worker thread, read by the window's timer.
class StatusProgress final : public SessionProgress {
public:
    // Part 1 replaces the phase text and every other part number replaces the step text. A newer
    // text overwrites one not yet taken, so the window shows the latest state and can skip
    // intermediate ones.
    void statusText(int part, std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        (part == 1 ? m_phase : m_step) = std::string(text);
        m_changed = true;
    }
    void setTitle(std::string_view) override { }
    void setBarRange(ProgressBar, int, int) override { }
    void setBarPosition(ProgressBar, int) override { }
    void stepBar(ProgressBar) override { }
    void setMainIcon(int) override { }
    void followUpStarted() override { m_followUp = true; }
    void setFollowUpState(FollowUpState) override { }
    // Log lines share the step text, so a log line and a step replace each other.
    void addLogLine(std::string_view text) override { statusText(2, text); }
    void setView(int) override { }
    void transmissionFailed() override { }
    void transmissionDone(int) override { }

    // The texts when they changed since the last call.
    bool take(std::string& phase, std::string& step)
    {
        // Both texts are copied and the flag is cleared under one lock, so a text arriving
        // meanwhile sets the flag again and is picked up by the next poll.
        std::lock_guard lock(m_mutex);
        if (!m_changed)
            return false;
        m_changed = false;
        phase = m_phase;
        step = m_step;
        return true;
    }
    bool followUp() const { return m_followUp.load(); }

private:
    std::mutex m_mutex;
    std::string m_phase;
    std::string m_step;
    bool m_changed = false;
    // Atomic because it is set and read without taking the mutex.
    std::atomic<bool> m_followUp{false};
};

// How often the window looks at the worker.
constexpr int kPollMilliseconds = 50;

} // namespace

int WaitingSendRunner::run(QWidget* parent, const Transmission& transmission, SessionResults& results)
{
    results = SessionResults{};
    // Without pages the worker is never started, but the caller's results have already been reset.
    if (!transmission.pages)
        return kTransmissionUploadEnded;
    // These objects are declared before the worker, so on return they are destroyed after it; the
    // services refer to both progress and slot.
    StatusProgress progress;
    ConnectionSlot slot;
    SessionServices services(m_services.messages, progress, slot);
    services.port = transmission.port;
    services.loginKey = m_services.loginKey;
    services.timeouts = m_services.timeouts;
    services.accepted = m_services.accepted;
    services.printStatement = m_services.printStatement;
    TransmissionWorker worker;
    if (!worker.start(services, transmission.job, *transmission.pages, results))
        return kTransmissionUploadEnded;

    bool stopped = false;
    QDialog window(parent);
    window.setObjectName("SEND_WAIT");
    window.setWindowTitle(QString::fromStdString(m_services.messages.caption()));
    auto* layout = new QVBoxLayout(&window);
    auto* phase = new QLabel(&window);
    phase->setObjectName("phase");
    auto* step = new QLabel(&window);
    step->setObjectName("step");
    step->setMinimumWidth(320);
    auto* stop = new QPushButton(QObject::tr("Stop"), &window);
    stop->setObjectName("1044");
    layout->addWidget(phase);
    layout->addWidget(step);
    layout->addWidget(stop, 0, Qt::AlignRight);
    QObject::connect(stop, &QPushButton::clicked, &window, [&] {
        stopped = true;
        worker.stop();
        window.reject();
    });

    QTimer poll;
    poll.setInterval(kPollMilliseconds);
    QEventLoop loop;
    // Runs in the thread of the event loop, so labels and main messages are touched here and not
    // from the worker's callbacks.
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        std::string phaseText, stepText;
        if (progress.take(phaseText, stepText)) {
            phase->setText(QString::fromStdString(phaseText));
            step->setText(QString::fromStdString(stepText));
            m_services.messages.statusText(1, phaseText);
            m_services.messages.statusText(2, stepText);
        }
        // Just one of the two waits below is running; ending both spares the timer from knowing
        // which.
        if (!worker.running()) {
            window.accept();
            loop.quit();
        }
    });
    poll.start();
    // Without a window, a bare event loop still lets the timer fire and notice the end of the
    // worker.
    if (transmission.withoutWindow)
        loop.exec();
    else
        window.exec();
    poll.stop();
    if (!stopped)
        (void)worker.waitFinished(std::chrono::hours(1));

    // A stop by the user is judged before the results: once the follow-up has begun the code says
    // so, otherwise the upload counts as ended.
    if (stopped)
        return progress.followUp() ? kTransmissionFollowUpStopped : kTransmissionUploadEnded;
    if (results.success == 1)
        return kTransmissionEnded;
    if (!results.followUpActive)
        return kTransmissionUploadEnded;
    const SendJob& job = transmission.job;
    // A busy resend is asked for only when the job wanted both follow-up and resending and the
    // outcome is 2; any other outcome is a normal end.
    if (job.followUp && job.resendBusy && results.faxOutcome == 2)
        return kTransmissionResendBusy;
    return kTransmissionEnded;
}

} // namespace orvalis::pelodesk

// The transmission worker: one thread that runs a session while the progress
// window stays responsive, and the stop that ends it at once.
#pragma once

#include "orvalis/net/quick_session.h"
#include "orvalis/net/session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvalis {

// At most one session runs per worker. Everything handed to start() must
// outlive the thread (the destructor stops and joins it).
class TransmissionWorker {
public:
    TransmissionWorker() = default;
    TransmissionWorker(const TransmissionWorker&) = delete;
    TransmissionWorker& operator=(const TransmissionWorker&) = delete;
    // Stops a session still running and waits for its thread.
    ~TransmissionWorker();

    // StartTransmission: status bar part 1 shows 29 "Fax", the slot is made
    // ready, and RunSession starts on a new thread. false when a session runs
    // already or the thread cannot be started (nothing is reported then).
    [[nodiscard]] bool start(SessionServices& services, const SendJob& job, SessionPages& pages, SessionResults& results);
    // The quick sender's session on a new thread; false as for start().
    [[nodiscard]] bool startQuick(QuickServices& services, const QuickJob& job, SessionPages& pages, QuickResults& results);

    // Any thread: stops the session at once and returns without waiting. The
    // thread then ends without prompting or reporting again.
    void stop();
    bool running() const { return m_running.load(); }
    // Waits until the session's thread has ended; true when it has.
    [[nodiscard]] bool waitFinished(std::chrono::milliseconds timeout);
    // The session's result (RunSession's, or the quick worker's exit code);
    // -1 while it runs or before the first start.
    int result() const { return m_result.load(); }

private:
    [[nodiscard]] bool launch(ConnectionSlot& slot, std::function<int()> body);

    std::thread m_thread;
    ConnectionSlot* m_slot = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_result{-1};
    std::mutex m_mutex;
    std::condition_variable m_finished;
};

} // namespace orvalis

/*
 * Runs one session at a time on its own thread, which others can stop or wait for. Both start
 * methods wrap their session function in a closure for launch, which resets the slot and starts
 * the thread. The thread stores the result before it clears m_running and wakes waitFinished.
 */
#include "orvalis/net/transmission_worker.h"

#include "session_common.h"

#include <system_error>

namespace orvalis {

TransmissionWorker::~TransmissionWorker()
{
    stop();
    // Destroying a joinable std::thread would terminate the program.
    if (m_thread.joinable())
        m_thread.join();
}

bool TransmissionWorker::launch(ConnectionSlot& slot, std::function<int()> body)
{
    if (m_running.load())
        return false;
    // A finished thread stays joinable until joined, and assigning over it would terminate.
    if (m_thread.joinable())
        m_thread.join();
    slot.reset();
    m_slot = &slot;
    m_result.store(-1);
    // Set before the thread exists, so a short body cannot clear it first.
    m_running.store(true);
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            int result = 0;
            try {
                result = body();
            } catch (...) {
                result = 0;
            }
            // Without the lock, the wake-up could fall between a waiter's check and its sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_result.store(result);
            m_running.store(false);
            m_finished.notify_all();
        });
    } catch (const std::system_error&) {
        m_running.store(false);
        return false;
    }
    return true;
}

bool TransmissionWorker::start(SessionServices& services, const SendJob& job, SessionPages& pages,
                               SessionResults& results)
{
    if (m_running.load())
        return false;
    services.progress.statusText(1, tableText(kStrFax));
    // Captured by reference: all four objects must outlive the run.
    return launch(services.slot, [&services, &job, &pages, &results] {
        return RunSession(services, job, pages, results);
    });
}

bool TransmissionWorker::startQuick(QuickServices& services, const QuickJob& job, SessionPages& pages,
                                    QuickResults& results)
{
    return launch(services.slot, [&services, &job, &pages, &results] {
        return RunQuickSession(services, job, pages, results);
    });
}

void TransmissionWorker::stop()
{
    if (m_slot && m_running.load())
        m_slot->stop();
}

bool TransmissionWorker::waitFinished(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_finished.wait_for(lock, timeout, [this] { return !m_running.load(); });
}

} // namespace orvalis

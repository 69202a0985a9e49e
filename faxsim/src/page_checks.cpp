/*
 * Checks coded pages on a small pool of threads fed from one queue. submit() wraps a check in a
 * packaged task, whose future carries the result back, and run() is the loop in which the pool
 * takes tasks in the order they came. m_mutex guards the queue and the ending flag but not the
 * thread list, so submit() and the destructor belong to one calling thread.
 */
#include "page_checks.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace faxsim {

PageChecks::PageChecks(std::size_t threads)
    : m_wanted(std::max<std::size_t>(threads, 1))
{
}

PageChecks::~PageChecks()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

std::future<DecodeResult> PageChecks::submit(const uint8_t* data, std::size_t size, int maxRows)
{
    std::packaged_task<DecodeResult()> task([data, size, maxRows] { return checkPage(data, size, maxRows); });
    std::future<DecodeResult> result = task.get_future();
    // The threads start with the first check; those that cannot be started
    // are done without.
    while (m_threads.size() < m_wanted) {
        try {
            m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (m_threads.empty()) {
        task();
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_work.notify_one();
    return result;
}

void PageChecks::run()
{
    for (;;) {
        std::packaged_task<DecodeResult()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [&] { return m_ending || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Run outside the lock, so other threads can take checks meanwhile.
        task();
    }
}

} // namespace faxsim

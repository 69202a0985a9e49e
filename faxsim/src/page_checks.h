// The checks of a session's received pages, run on a few threads of the
// session's own: started with the first page, so no page waits for a thread
// to be made, and kept until the session ends. Each check comes back
// through its future.
#pragma once

#include "orvalis/faxsim/t4_decoder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace faxsim {

class PageChecks {
public:
    // Checks on up to threads threads (at least one).
    explicit PageChecks(std::size_t threads);
    // Runs the checks still queued, then ends the threads.
    ~PageChecks();
    PageChecks(const PageChecks&) = delete;
    PageChecks& operator=(const PageChecks&) = delete;

    // Checks the coded rows at data (size bytes, kept alive and unchanged
    // until the future is ready) as checkPage does, up to maxRows rows. When
    // no thread can be started the check runs here.
    std::future<DecodeResult> submit(const uint8_t* data, std::size_t size, int maxRows);

private:
    void run();

    const std::size_t m_wanted;
    std::mutex m_mutex;
    std::condition_variable m_work; // a check came, or the checks end
    std::deque<std::packaged_task<DecodeResult()>> m_queue;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

} // namespace faxsim

// Waiting in tests: on a condition with a generous time-out, never on a
// fixed delay. A loaded machine only makes the wait longer, never the result
// different.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace orvalis::testkit {

// Long enough for any loaded machine; a test that needs it is failing anyway.
inline constexpr std::chrono::milliseconds kWaitLimit{20000};

// Checks done() until it holds or `limit` has passed; whether it held.
template <typename Done>
bool waitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The kernel ids of this process's threads.
inline std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        ::closedir(dir);
    }
    return ids;
}

// The one thread started since `before` (waits for it); 0 when none came
// or more than one did.
inline pid_t newThread(const std::set<pid_t>& before, std::chrono::milliseconds limit = kWaitLimit)
{
    std::set<pid_t> added;
    waitUntil(
        [&] {
            added.clear();
            const std::set<pid_t> now = threadIds();
            std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                                std::inserter(added, added.end()));
            return !added.empty();
        },
        limit);
    return added.size() == 1 ? *added.begin() : 0;
}

// True while thread `tid` of this process (or of the child `process`) sleeps
// in a call on descriptors: a wait (poll, select, epoll) or a blocking read,
// write, send, receive, connect or accept.
inline bool waitsOnDescriptors(pid_t tid, pid_t process = 0)
{
    const std::string owner = process > 0 ? std::to_string(process) : std::string("self");
    std::ifstream file("/proc/" + owner + "/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return false; // "running", or the thread has ended
    switch (number) {
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
    case SYS_ppoll:
    case SYS_pselect6:
    case SYS_epoll_pwait:
    case SYS_read:
    case SYS_write:
    case SYS_sendto:
    case SYS_sendmsg:
    case SYS_recvfrom:
    case SYS_recvmsg:
    case SYS_connect:
    case SYS_accept:
    case SYS_accept4:
        return true;
    default:
        return false;
    }
}

} // namespace orvalis::testkit

/*
 * Tests the polling helpers, the second test by following one real thread from spinning, through
 * blocking in poll, to its end.
 */
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace orvalis::testkit {
namespace {

TEST(WaitUntil, returns_once_the_condition_holds_and_false_at_the_limit)
{
    int calls = 0;
    EXPECT_TRUE(waitUntil([&] { return ++calls == 3; }));
    // Exactly 3: checking stops at the first success.
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(waitUntil([] { return false; }, 5ms));
}

TEST(WaitUntil, finds_a_new_thread_and_sees_it_wait_on_a_descriptor)
{
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::atomic<bool> working{true};
    // Must be taken before the thread starts, since newThread looks for an id missing from this
    // set.
    const std::set<pid_t> before = threadIds();
    std::thread waiter([&] {
        while (working.load()) { } // busy first: not a wait on descriptors
        pollfd p{pipe[0], POLLIN, 0};
        ::poll(&p, 1, 60000);
    });
    const pid_t tid = newThread(before);
    ASSERT_NE(tid, 0);
    EXPECT_FALSE(waitsOnDescriptors(tid));
    working.store(false);
    EXPECT_TRUE(waitUntil([&] { return waitsOnDescriptors(tid); }));
    // One byte makes the pipe readable, so poll returns and join need not wait out its 60 seconds.
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    waiter.join();
    EXPECT_FALSE(waitsOnDescriptors(tid)) << "an ended thread waits on nothing";
    ::close(pipe[0]);
    ::close(pipe[1]);
}

} // namespace
} // namespace orvalis::testkit

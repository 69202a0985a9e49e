// Stopping a transmission from another thread: the worker leaves its blocked
// call at once, shows no prompt, reports nothing more and closes its
// descriptor once.
#include "session_fixture.h"

#include "orvalis/net/transmission_worker.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace orvalis {
namespace {

using test::FakePages;
using test::LoopbackPeer;
using testkit::waitUntil;

// A session run by the transmission worker, as the progress window runs it.
class Worker {
public:
    Worker(MessageSink& sink, uint16_t port, SendJob job, FakePages& pages)
        : m_messages(sink, "Orvalis"), m_job(std::move(job)), m_pages(pages), m_services(m_messages, progress, slot)
    {
        m_services.port = port;
    }
    void start()
    {
        const auto before = testkit::threadIds();
        ASSERT_TRUE(m_worker.start(m_services, m_job, m_pages, results));
        // The session's thread is the first one started; its coder of pages
        // may follow once it is connected.
        ASSERT_TRUE(waitUntil([&] {
            for (const pid_t tid : testkit::threadIds())
                if (!before.count(tid)) {
                    m_thread = tid;
                    return true;
                }
            return false;
        }));
    }
    // True while the worker's thread is blocked in a wait on its socket.
    bool blocked() const { return testkit::waitsOnDescriptors(m_thread); }
    // True while the worker's thread sleeps on a lock or a condition.
    bool waitsOnLock() const
    {
        std::ifstream file("/proc/self/task/" + std::to_string(m_thread) + "/syscall");
        long number = -1;
        return (file >> number) && number == SYS_futex;
    }
    // Stops the session from this thread; the time the worker took to end.
    std::chrono::milliseconds stopAndJoin()
    {
        eventsAtStop = progress.size();
        const auto before = std::chrono::steady_clock::now();
        m_worker.stop();
        EXPECT_TRUE(m_worker.waitFinished(5s));
        result = m_worker.result();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    }
    bool done() const { return !m_worker.running(); }
    void setCoderThreads(int coders) { m_services.coderThreads = coders; }

    ConnectionSlot slot;
    RecordingProgress progress;
    SessionResults results;
    int result = -1;
    size_t eventsAtStop = 0;

private:
    Messages m_messages;
    SendJob m_job;
    FakePages& m_pages;
    SessionServices m_services;
    TransmissionWorker m_worker;
    pid_t m_thread = 0;
};

SendJob job()
{
    static RecipientList list;
    list.reset();
    EXPECT_EQ(list.append("+33140000001"), 1);
    SendJob j;
    j.userId = "u";
    j.group = "g";
    j.password = "p";
    j.server = "127.0.0.1";
    j.priority = 1;
    j.recipients = &list;
    return j;
}

// A peer that reads the client's first line, sets connected and never answers.
LoopbackPeer::Script silentAfterFirstLine(std::atomic<bool>& connected)
{
    return [&connected](LoopbackPeer::Link& link) {
        std::string line;
        link.readLine(line);
        connected.store(true);
        link.waitQuit();
    };
}

void expectCleanStop(Worker& worker, std::chrono::milliseconds took)
{
    EXPECT_LT(took, 100ms);
    ASSERT_TRUE(worker.done());
    EXPECT_EQ(worker.result, 0);
    EXPECT_EQ(worker.results.success, 0);
    EXPECT_FALSE(worker.results.lastErrorText.empty());
    EXPECT_EQ(worker.progress.size(), worker.eventsAtStop) << "the worker reported after the stop";
    EXPECT_EQ(worker.slot.descriptor(), -1);
}

TEST(SessionStop, silent_server_blocked_receive_ends_at_once)
{
    std::atomic<bool> connected{false};
    LoopbackPeer peer(silentAfterFirstLine(connected));
    ScriptedMessageSink sink(test::failOnViolation());
    FakePages pages({{true, 32, 3}});
    Worker worker(sink, peer.port(), job(), pages);
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return connected.load(); }));
    ASSERT_TRUE(waitUntil([&] { return worker.blocked(); })); // waiting for the reply
    expectCleanStop(worker, worker.stopAndJoin());
    EXPECT_TRUE(sink.shown().empty());
}

TEST(SessionStop, slow_upload_blocked_send_ends_at_once)
{
    std::atomic<bool> paging{false};
    LoopbackPeer peer([&](LoopbackPeer::Link& link) {
        std::string line;
        while (link.readLine(line)) {
            if (line == "PAGE") {
                paging.store(true);
                link.waitQuit(); // stops reading: the client's send blocks
                return;
            }
            link.send(line.rfind("CONNECT", 0) == 0 ? "204 1\r\n" : "200 OK\r\n");
        }
    });
    ScriptedMessageSink sink(test::failOnViolation());
    // 2256 rows of 900 bytes: far more than the socket buffers hold.
    FakePages pages({{true, 2256, 900}});
    Worker worker(sink, peer.port(), job(), pages);
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return paging.load(); }));
    // Buffers full: bytes wait in the socket and the worker waits to send more.
    ASSERT_TRUE(waitUntil([&] {
        int queued = 0;
        return ::ioctl(worker.slot.descriptor(), SIOCOUTQ, &queued) == 0 && queued > 0 && worker.blocked();
    }));
    ASSERT_FALSE(worker.done());
    expectCleanStop(worker, worker.stopAndJoin());
    EXPECT_TRUE(sink.shown().empty());
}

TEST(SessionStop, stop_while_a_page_is_being_coded_ends_at_once)
{
    // Page 2's coding lasts until the stop; the session waits on it (for a
    // call into the pages, or for the page itself).
    test::PeerRecord record;
    LoopbackPeer peer(test::protocolPeer(test::PeerScript{}, record));
    ScriptedMessageSink sink(test::failOnViolation());
    FakePages pages({{true, 32, 3}, {true, 32, 3}});
    Worker worker(sink, peer.port(), job(), pages);
    std::mutex mutex;
    std::condition_variable changed;
    bool coding = false;
    pages.rowHook = [&](int page, int row) {
        if (page != 1 || row != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            coding = true;
        }
        changed.notify_all();
        (void)worker.slot.waitStopped(5s);
    };
    worker.start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return coding; }));
    }
    // The session comes to need the pages (or page 2) and waits for them.
    ASSERT_TRUE(waitUntil([&] { return worker.waitsOnLock(); }));
    expectCleanStop(worker, worker.stopAndJoin());
    EXPECT_TRUE(sink.shown().empty());
    EXPECT_EQ(pages.released, pages.composed);
}

TEST(SessionStop, stop_while_several_coders_are_busy_ends_them_all_at_once)
{
    // Three coders each hold a page until the stop; the session waits for page 1.
    test::PeerRecord record;
    LoopbackPeer peer(test::protocolPeer(test::PeerScript{}, record));
    ScriptedMessageSink sink(test::failOnViolation());
    FakePages pages(std::vector<FakePages::Page>(6, {true, 32, 3}));
    pages.readers = true;
    Worker worker(sink, peer.port(), job(), pages);
    worker.setCoderThreads(3);
    std::mutex mutex;
    std::condition_variable changed;
    int coding = 0;
    pages.rowHook = [&](int, int row) {
        if (row != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++coding;
        }
        changed.notify_all();
        (void)worker.slot.waitStopped(5s);
    };
    worker.start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return coding == 3; }));
    }
    ASSERT_TRUE(waitUntil([&] { return worker.waitsOnLock(); }));
    expectCleanStop(worker, worker.stopAndJoin());
    EXPECT_TRUE(sink.shown().empty());
    EXPECT_EQ(pages.opened, 3);
    EXPECT_EQ(pages.released, pages.composed);
    EXPECT_TRUE(record.pages.empty());
}

TEST(SessionStop, connection_attempt_that_never_completes_ends_at_once)
{
    // A listener with a full queue leaves the handshake pending.
    LoopbackPeer peer(nullptr, 0);
    const int filler = test::fillListenQueue(peer);
    ASSERT_GE(filler, 0);
    ScriptedMessageSink sink(test::failOnViolation());
    FakePages pages({{true, 32, 3}});
    Worker worker(sink, peer.port(), job(), pages);
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.slot.descriptor() >= 0; }));
    ASSERT_TRUE(waitUntil([&] { return worker.blocked(); })); // the handshake pending
    ASSERT_FALSE(worker.done());
    expectCleanStop(worker, worker.stopAndJoin());
    ::close(filler);
}

// A message routine that keeps its question open until the transmission is
// stopped (the window closes it then) and answers Retry.
class BlockingSink final : public MessageSink {
public:
    explicit BlockingSink(ConnectionSlot*& slot)
        : m_slot(slot) { }
    int messageBox(int id, std::string_view, std::string_view, unsigned) override
    {
        ids.push_back(id);
        asked.store(true);
        EXPECT_TRUE(m_slot && m_slot->waitStopped(testkit::kWaitLimit));
        return kIdRetry;
    }
    void statusText(int, std::string_view) override { }
    std::vector<int> ids;
    std::atomic<bool> asked{false};

private:
    ConnectionSlot*& m_slot;
};

TEST(SessionStop, stop_while_a_prompt_is_open_ignores_its_answer)
{
    LoopbackPeer peer([](LoopbackPeer::Link& link) {
        std::string line;
        link.readLine(line); // CONNECT, then the connection is dropped
    });
    ConnectionSlot* slot = nullptr;
    BlockingSink sink(slot);
    FakePages pages({{true, 32, 3}});
    Worker worker(sink, peer.port(), job(), pages);
    slot = &worker.slot;
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return sink.asked.load(); }));
    expectCleanStop(worker, worker.stopAndJoin());
    EXPECT_EQ(sink.ids, std::vector<int>{46}); // Retry after the stop asked nothing more
}

TEST(TransmissionWorker, start_shows_fax_in_part_1_and_refuses_a_second_session)
{
    std::atomic<bool> connected{false};
    LoopbackPeer peer(silentAfterFirstLine(connected));
    ScriptedMessageSink sink(test::failOnViolation());
    Messages messages(sink, "Orvalis");
    RecordingProgress progress;
    ConnectionSlot slot;
    SessionServices services(messages, progress, slot);
    services.port = peer.port();
    FakePages pages({{true, 32, 3}});
    SendJob j = job();
    SessionResults results;
    TransmissionWorker worker;
    ASSERT_TRUE(worker.start(services, j, pages, results));
    EXPECT_EQ(progress.statusTexts(1).front(), "Fax");
    EXPECT_FALSE(worker.start(services, j, pages, results));
    ASSERT_TRUE(waitUntil([&] { return connected.load(); }));
    EXPECT_TRUE(worker.running());
    EXPECT_EQ(worker.result(), -1);
    worker.stop();
    EXPECT_TRUE(worker.waitFinished(1s));
    EXPECT_EQ(worker.result(), 0);
}

} // namespace
} // namespace orvalis

// What one client can make the service hold or wait for: pages and fields
// of a document, deadlines per command line and per step that bytes
// trickling in do not stretch, connections per address, and slow clients
// closed to make room when the service is near its cap.
#include "session_fixture.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace faxsim {
namespace {

using test::blockGlyphs;
using test::coded;
using test::codeOf;
using test::openMainSession;
using test::RawClient;
using test::SessionTest;
using test::vtext;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST_F(SessionTest, PagesBeyondTheDocumentsLimitAreRefusedAndTheRestIsKept)
{
    m_config.maxPages = 2;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    const std::vector<uint8_t> page = coded(test::whitePage(2256));
    EXPECT_EQ(codeOf(c.sendPage(page)), 200);
    EXPECT_EQ(codeOf(c.sendPage(page)), 200);
    EXPECT_EQ(c.sendPage(page), "501 Too many pages");
    // The stream stayed in step: the session goes on with the pages it kept.
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456789")), 200);
    EXPECT_EQ(codeOf(c.command("END")), 200);
    c.close();
    EXPECT_NE(lastLog()["violations"].dump().find("beyond 2 pages"), std::string::npos);
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages.size(), 2u);
    EXPECT_EQ(jobs[0].pages[1].raster.rows, 2256); // kept coded, given decoded
    EXPECT_EQ(jobs[0].pages[1].raster.bits, test::whitePage(2256));
}

TEST_F(SessionTest, FieldsBeyondTheirNumberOrSizeAreRefusedBeforeTheirPayload)
{
    const test::Glyphs glyphs = blockGlyphs();
    const std::size_t fieldBytes = glyphs.cache.size() + glyphs.bitmaps.size() + 5;
    m_config.maxFields = 2;
    m_config.maxFieldBytes = fieldBytes;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    EXPECT_EQ(codeOf(vtext(c, 0, 0, 100, 100, "$NAME", glyphs)), 200);
    EXPECT_EQ(codeOf(vtext(c, 0, 0, 100, 100, "$CITY", glyphs)), 200);
    // A third field before the page: refused at the announcement, no payload read.
    EXPECT_EQ(vtext(c, 0, 0, 100, 100, "$ZIP", glyphs), "501 Too many fields");
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    // After the page the fields are no longer pending, but one byte too many is too large.
    EXPECT_EQ(vtext(c, 0, 0, 100, 100, "$NAME1", glyphs), "501 Field too large");
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    c.close();
    lastLog();
}

// A client that sends one byte at a time and never ends its line.
void trickle(RawClient& c, const std::atomic<bool>& quit, std::chrono::milliseconds every)
{
    const std::string text = "CONNECT alice team and on and on";
    for (std::size_t i = 0; !quit.load(); ++i) {
        if (!c.sendBytes(&text[i % text.size()], 1)) {
            return;
        }
        std::this_thread::sleep_for(every);
    }
}

struct DeadlineRow {
    const char* name;
    bool inPageData; // trickle a page's data instead of a command line
    const char* endReason;
};

class SessionDeadline : public SessionTest, public ::testing::WithParamInterface<DeadlineRow> { };

TEST_P(SessionDeadline, BytesTricklingInDoNotStretchIt)
{
    m_config.idleTimeoutMs = 300;
    m_config.stepTimeoutMs = 300;
    Server& server = start();
    RawClient c(server.port());
    if (GetParam().inPageData) {
        openMainSession(c);
        ASSERT_TRUE(c.sendLine("PAGE"));
    }
    std::atomic<bool> quit{false};
    const auto started = Clock::now();
    std::thread slow([&] {
        // Data bytes of a page's blocks, or characters of a line, every 30 ms.
        const uint8_t block[2] = {200, 0x35};
        for (std::size_t i = 0; !quit.load(); ++i) {
            const bool sent = GetParam().inPageData ? c.sendBytes(&block[i == 0 ? 0 : 1], 1) : c.sendBytes("C", 1);
            if (!sent) {
                return;
            }
            std::this_thread::sleep_for(30ms);
        }
    });
    EXPECT_EQ(c.readLine(5000), "505 Time out");
    const auto took = Clock::now() - started;
    quit.store(true);
    slow.join();
    EXPECT_LT(took, 3s) << "the deadline restarted with each byte";
    EXPECT_EQ(lastLog()["end"], GetParam().endReason);
}

INSTANTIATE_TEST_SUITE_P(Limits, SessionDeadline,
                         ::testing::Values(DeadlineRow{"command_line", false, "idle timeout"},
                                           DeadlineRow{"page_data", true, "step timeout"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Runs a whole session of the main program from a new connection; the
// first reply when the service did not take the connection.
std::string wholeSession(uint16_t port)
{
    RawClient c(port);
    const std::string connect = c.command("CONNECT alice team");
    if (codeOf(connect) != 204) {
        return connect;
    }
    if (codeOf(c.command(computeLoginResponse("s3cret", std::atoi(connect.c_str() + 4), "KWTZ"))) != 200 ||
        codeOf(c.command("OPTION VR 1")) != 200 || codeOf(c.command("OPTION PRIORITY 1")) != 200 ||
        codeOf(c.command("STARTDOC")) != 200 || codeOf(c.sendPage(coded(test::whitePage(2256)))) != 200 ||
        codeOf(c.command("ENDPAGES")) != 200 || codeOf(c.command("SENDTO +33123456789")) != 200) {
        return "session failed";
    }
    const std::string end = c.command("END");
    return codeOf(end) == 200 && codeOf(c.command("END")) == 200 ? "served" : end;
}

TEST_F(SessionTest, SlowClientsCannotHoldTheServiceShut)
{
    m_config.maxSessions = 16;
    m_config.maxSessionsPerAddress = 4;
    m_config.idleTimeoutMs = 60000; // the slow clients stay far inside their deadlines
    Server& server = start();

    // Sixteen slow clients from four other machines, each at its address's limit.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 4; ++i) {
            slow.push_back(std::make_unique<RawClient>(server.port(), from));
            ASSERT_TRUE(slow.back()->connected()) << from;
        }
    }
    std::atomic<bool> quit{false};
    std::vector<std::thread> trickling;
    for (auto& c : slow) {
        trickling.emplace_back([&c, &quit] { trickle(*c, quit, 100ms); });
    }
    // A fifth one from the same address is refused at once.
    RawClient fifth(server.port(), "127.0.0.2");
    EXPECT_EQ(fifth.readLine(), "430 Too many sessions from your address");

    // A legitimate client is served while they go on: the slowest ones make room.
    std::string outcome;
    orvalis::testkit::waitUntil([&] { return (outcome = wholeSession(server.port())) == "served"; });
    EXPECT_EQ(outcome, "served");
    ASSERT_EQ(server.jobs().size(), 1u);
    quit.store(true);
    for (std::thread& t : trickling) {
        t.join();
    }
    bool madeRoom = false;
    for (const std::string& line : server.sessionLog()) {
        madeRoom = madeRoom || line.find("closed to make room") != std::string::npos;
    }
    EXPECT_TRUE(madeRoom);
}

} // namespace
} // namespace faxsim

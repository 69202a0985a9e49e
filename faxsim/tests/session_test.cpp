// The simulator over loopback: a scripted client speaks raw lines for whole
// sessions, the quick sender's variant, every fault option, the stored copies
// and the account pages.
#include "test_support.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

extern char** environ;

namespace faxsim {
namespace {

using test::codeOf;
using test::RawClient;
using Clock = std::chrono::steady_clock;

const Account kAlice{"alice", "team", "s3cret", 10000};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.dataDir = m_dir.path();
        m_config.accounts = {kAlice};
        m_config.statusIntervalMs = 1;
    }
    void TearDown() override
    {
        if (m_server) {
            m_server->stop();
        }
    }
    Server& start()
    {
        m_server = std::make_unique<Server>(m_config);
        std::string error;
        EXPECT_TRUE(m_server->start(&error)) << error;
        return *m_server;
    }
    nlohmann::json lastLog(std::size_t count = 1)
    {
        EXPECT_TRUE(m_server->waitForSessions(count, std::chrono::seconds(5)));
        const auto log = m_server->sessionLog();
        return log.empty() ? nlohmann::json() : nlohmann::json::parse(log.back());
    }
    // Scripts a single fault at step (replacing any others); set its action,
    // code or text on the returned fault before start().
    Fault& faultAt(Step step)
    {
        m_config.faults = {Fault{}};
        m_config.faults.back().step = step;
        return m_config.faults.back();
    }
    // Ends the list with "END", closes and waits for the session; the pages of
    // the first recipient's copy (none when no job was stored).
    std::vector<test::TiffPage> endListAndReadFirstCopy(RawClient& c)
    {
        EXPECT_EQ(codeOf(c.command("END")), 200);
        c.close();
        lastLog();
        const auto jobs = m_server->jobs();
        if (jobs.empty() || jobs[0].recipients.empty()) {
            return {};
        }
        return test::readTiff(jobs[0].recipients[0].tiffPath);
    }

    test::ScratchDir m_dir;
    Config m_config;
    std::unique_ptr<Server> m_server;
};

// The coded form of a page as the clients send it (every row fine).
std::vector<uint8_t> coded(const std::vector<uint8_t>& page, int rows = 2256)
{
    return test::referenceCode(page, rows);
}

// Logs in and sends the options the main program sends for a mailing.
void openMainSession(RawClient& c, bool fine = true)
{
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command(std::string("OPTION VR ") + (fine ? "1" : "0"))), 200);
    ASSERT_EQ(codeOf(c.command("OPTION PRIORITY 1")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION FLID Orvalis test")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION COMMENT quarterly <report>")), 200);
    for (const char* list : {"OPTION BURN 0", "OPTION SAFRAN 0", "OPTION BLACK 0", "OPTION GOOD 0"}) {
        ASSERT_EQ(codeOf(c.command(list)), 200);
    }
    ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
}

// One white page, then one recipient line: every reply must be 200.
void sendWhitePageTo(RawClient& c, const std::string& recipient = "+33123456789")
{
    ASSERT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    ASSERT_EQ(codeOf(c.command("ENDPAGES")), 200);
    ASSERT_EQ(codeOf(c.command("SENDTO " + recipient)), 200);
}

// Reads the follow-up's status lines (202 and 203) into *status when given;
// returns the first other line: the final code, "<eof>" or "<timeout>".
std::string readFollowUpEnd(RawClient& c, std::vector<std::string>* status = nullptr)
{
    for (;;) {
        std::string line = c.readLine();
        if (codeOf(line) != 202 && codeOf(line) != 203) {
            return line;
        }
        if (status) {
            status->push_back(line);
        }
    }
}

// A server stop closes every session and returns at once.
void expectStopsAtOnce(Server& server)
{
    const auto before = Clock::now();
    server.stop();
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
}

TEST_F(SessionTest, WholeSessionWithoutFollowUpStoresJobAndCopies)
{
    Server& server = start();
    const auto page1 = test::patternPage(2256, 1);
    const auto page2 = test::patternPage(2256, 2);
    std::string uniqueId;
    {
        RawClient c(server.port());
        ASSERT_TRUE(c.connected());
        openMainSession(c);
        EXPECT_EQ(codeOf(c.sendPage(coded(page1))), 200);
        EXPECT_EQ(codeOf(c.sendPage(coded(page2))), 200);
        EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
        EXPECT_EQ(codeOf(c.command("SENDTO +33123456789 NAME=\"Dupont\"")), 200);
        EXPECT_EQ(codeOf(c.command("SENDTO +4930123456 NAME=\"Schmidt\"")), 200);
        const std::string listEnd = c.command("END");
        ASSERT_EQ(codeOf(listEnd), 200);
        uniqueId = listEnd.substr(4);
        EXPECT_FALSE(uniqueId.empty());
        EXPECT_EQ(codeOf(c.command("END")), 200);
        EXPECT_EQ(c.readLine(), "<eof>");
    }
    const nlohmann::json log = lastLog();
    EXPECT_EQ(log["end"], "completed");
    EXPECT_EQ(log["variant"], "main");
    EXPECT_EQ(log["unique_id"], uniqueId);
    EXPECT_TRUE(log["violations"].empty()) << log.dump();

    // The database holds passwords: its owner alone may read it.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path file = server.databasePath().string() + suffix;
        if (std::filesystem::exists(file)) {
            const auto perms = std::filesystem::status(file).permissions();
            EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                      std::filesystem::perms::none)
                << file;
        }
    }

    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const ReceivedJob& job = jobs[0];
    EXPECT_EQ(job.uniqueId, uniqueId);
    EXPECT_FALSE(job.quickVariant);
    EXPECT_FALSE(job.streamMode);
    EXPECT_FALSE(job.followUp);
    EXPECT_EQ(job.options.at("VR"), "1");
    EXPECT_EQ(job.options.at("FLID"), "Orvalis test");
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_TRUE(job.pages[0].raster.bits == page1);
    EXPECT_TRUE(job.pages[1].raster.bits == page2);
    ASSERT_EQ(job.recipients.size(), 2u);
    EXPECT_EQ(job.recipients[1].fields.at(0).second, "Schmidt");
    EXPECT_EQ(job.priceCents, 2 * 2 * m_config.pricePerPageCents);
    EXPECT_EQ(server.balanceCents("alice", "team"), kAlice.balanceCents - job.priceCents);

    // Each recipient's copy: a fine two-page G3 TIFF holding exactly the pages sent.
    for (const auto& r : job.recipients) {
        ASSERT_TRUE(std::filesystem::exists(r.tiffPath)) << r.tiffPath;
        const auto pages = test::readTiff(r.tiffPath);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].width, 1728u);
        EXPECT_EQ(pages[0].rows, 2256u);
        EXPECT_FLOAT_EQ(pages[0].xres, 204.0f);
        EXPECT_FLOAT_EQ(pages[0].yres, 196.0f);
        EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX3);
        EXPECT_TRUE(pages[0].bits == page1);
        EXPECT_TRUE(pages[1].bits == page2);
    }
}

TEST_F(SessionTest, NormalPageSentWithDoubledRowsIsStoredFine)
{
    Server& server = start();
    // A normal page of 1128 rows goes on the wire with every row twice.
    const auto normal = test::patternPage(1128, 5);
    std::vector<uint8_t> doubled;
    for (int y = 0; y < 1128; ++y) {
        const auto row = normal.begin() + static_cast<std::ptrdiff_t>(y) * kFaxRowBytes;
        doubled.insert(doubled.end(), row, row + kFaxRowBytes);
        doubled.insert(doubled.end(), row, row + kFaxRowBytes);
    }
    RawClient c(server.port());
    openMainSession(c, false);
    EXPECT_EQ(codeOf(c.sendPage(coded(doubled))), 200);
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456789")), 200);
    EXPECT_EQ(codeOf(c.command("END")), 200);
    EXPECT_EQ(codeOf(c.command("END")), 200);
    c.close();
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const auto pages = test::readTiff(jobs[0].recipients[0].tiffPath);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rows, 2256u);
    EXPECT_TRUE(pages[0].bits == doubled);
}

TEST_F(SessionTest, StreamModeTakesBareLinesWithoutReplies)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    EXPECT_EQ(codeOf(c.command("SENDMAILING")), 200);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(c.sendLine("+3312345" + std::to_string(1000 + i) + " NAME=\"n" + std::to_string(i) + "\""));
    }
    // Nothing is answered until the list ends.
    EXPECT_EQ(c.readLine(100), "<timeout>");
    EXPECT_EQ(codeOf(c.command("END")), 200);
    EXPECT_EQ(codeOf(c.command("END")), 200);
    c.close();
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].streamMode);
    ASSERT_EQ(jobs[0].recipients.size(), 40u);
    EXPECT_EQ(jobs[0].recipients[39].fields.at(0).second, "n39");
}

struct OutcomeRow {
    const char* name;
    const char* number;
    int finalCode;
    int outcome;
};

class FollowUpTest : public SessionTest, public ::testing::WithParamInterface<OutcomeRow> { };

TEST_P(FollowUpTest, StatusLinesThenTheRulesFinalCode)
{
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION VR 1")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION PRIORITY 2")), 200);
    ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c, GetParam().number));
    ASSERT_EQ(codeOf(c.command("LOG")), 200);
    std::vector<std::string> status;
    const std::string line = readFollowUpEnd(c, &status);
    EXPECT_EQ(codeOf(line), GetParam().finalCode) << line;
    EXPECT_EQ(c.readLine(), "<eof>");
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[0], "202 SPOOL");
    EXPECT_EQ(status[1], "202 NUMEROT");
    if (GetParam().outcome == 0) {
        const auto has = [&](const std::string& s) { return std::find(status.begin(), status.end(), s) != status.end(); };
        EXPECT_TRUE(has("202 PAGE"));
        EXPECT_TRUE(has("203 PROTO"));
        EXPECT_TRUE(has("202 LOAD PAGE"));
        EXPECT_TRUE(has("202 SPEED 14400"));
        EXPECT_TRUE(has("202 PRIX 0.15 EUR"));
        EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const std::string& s) { return s.rfind("202 DUREE ", 0) == 0; }));
    }
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].followUp);
    EXPECT_EQ(jobs[0].recipients[0].finalCode, GetParam().finalCode);
    EXPECT_EQ(jobs[0].recipients[0].outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Rules, FollowUpTest,
                         ::testing::Values(OutcomeRow{"received", "+33123456789", 210, 0},
                                           OutcomeRow{"wrong_number_ends_in_12", "+33123456712", 212, 1},
                                           OutcomeRow{"busy_ends_in_13", "+33123456713", 213, 2},
                                           OutcomeRow{"partial_ends_in_14", "+33123456714", 214, 3},
                                           OutcomeRow{"server_error_ends_in_15", "+33123456715", 215, 4}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SessionTest, FinalCodeOptionOverridesTheRules)
{
    m_config.finalCode = 216;
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION PRIORITY 2")), 200);
    ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    ASSERT_EQ(codeOf(c.command("LOG")), 200);
    EXPECT_EQ(codeOf(c.readReply()), 202);
    EXPECT_EQ(codeOf(readFollowUpEnd(c)), 216);
}

TEST_F(SessionTest, QuickSenderVariantGetsOneLinePerReceive)
{
    m_config.statusIntervalMs = 40; // room for a loaded test machine to read each line alone
    Server& server = start();
    RawClient c(server.port());
    // The quick sender reads one receive per command and per status line.
    const auto receive = [&]() {
        pollfd p{c.fd(), POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) {
            return std::string("<timeout>");
        }
        char buffer[255];
        const ssize_t n = ::recv(c.fd(), buffer, sizeof buffer, 0);
        return n <= 0 ? std::string("<eof>") : std::string(buffer, static_cast<std::size_t>(n));
    };
    const auto command = [&](const std::string& line) {
        c.sendLine(line);
        return receive();
    };
    const std::string connect = command("CONNECT alice team");
    ASSERT_EQ(connect.substr(0, 4), "204 ");
    const int challenge = std::atoi(connect.c_str() + 4);
    EXPECT_EQ(command(computeLoginResponse("s3cret", challenge, "KWTZ"))[0], '2');
    for (const char* line : {"OPTION PRIORITY 2", "OPTION VR 0", "OPTION FLID quick", "OPTION BLACK 0", "OPTION GOOD 0",
                             "OPTION SAFRAN 0", "STARTDOC"}) {
        EXPECT_EQ(command(line)[0], '2') << line;
    }
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    // A page of an odd size goes without data: only the closing zero byte.
    EXPECT_EQ(codeOf(c.sendPage({})), 200);
    EXPECT_EQ(command("END")[0], '2');
    EXPECT_EQ(command("SENDTO +33123456789")[0], '2');
    EXPECT_EQ(command("LOG")[0], '2');
    std::vector<std::string> receives;
    for (;;) {
        const std::string r = receive();
        if (r == "<eof>" || r == "<timeout>") {
            break;
        }
        receives.push_back(r);
    }
    ASSERT_GE(receives.size(), 5u);
    for (const auto& r : receives) {
        EXPECT_EQ(r.find("\r\n"), r.size() - 2) << "one line per receive: " << r;
    }
    EXPECT_EQ(receives.back().substr(0, 3), "210");
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].quickVariant);
    EXPECT_TRUE(jobs[0].followUp);
    ASSERT_EQ(jobs[0].pages.size(), 2u);
    EXPECT_EQ(jobs[0].pages[1].raster.rows, 0);
    EXPECT_EQ(test::readTiff(jobs[0].recipients[0].tiffPath).size(), 1u);
    EXPECT_EQ(lastLog()["variant"], "quick");
}

TEST_F(SessionTest, LoginIsCheckedWithTheKeyLetters)
{
    m_config.keyLetters = "ABCD";
    m_config.accounts.push_back({"bob", "other", "", 500});
    Server& server = start();
    {
        RawClient c(server.port());
        EXPECT_EQ(codeOf(c.login("alice", "team", "s3cret", "KWTZ")), 451);
        // Everything after a refused login is refused.
        EXPECT_EQ(codeOf(c.command("OPTION VR 1")), 451);
    }
    {
        RawClient c(server.port());
        EXPECT_EQ(codeOf(c.login("alice", "team", "s3cret", "ABCD")), 200);
    }
    {
        RawClient c(server.port());
        EXPECT_EQ(codeOf(c.login("alice", "wronggroup", "s3cret", "ABCD")), 451);
    }
    {
        // An empty password answers with an empty line.
        RawClient c(server.port());
        EXPECT_EQ(codeOf(c.login("bob", "other", "", "ABCD")), 200);
    }
    EXPECT_TRUE(server.waitForSessions(4, std::chrono::seconds(5)));
    const auto log = server.sessionLog();
    EXPECT_EQ(nlohmann::json::parse(log[0])["login"], "refused");
}

TEST_F(SessionTest, FixedChallengeAndLowBalanceWarning)
{
    m_config.challenge = 6;
    m_config.warnBelowCents = 20000;
    Server& server = start();
    RawClient c(server.port());
    EXPECT_EQ(c.command("CONNECT alice team"), "204 6");
    EXPECT_EQ(codeOf(c.command(computeLoginResponse("s3cret", 6, "KWTZ"))), 201);
}

struct ConnectTextRow {
    const char* name;
    const char* text;
    int challenge;
};

class ConnectAnsweredWith200 : public SessionTest, public ::testing::WithParamInterface<ConnectTextRow> { };

TEST_P(ConnectAnsweredWith200, TakesTheChallengeFromItsText)
{
    Fault& fault = faultAt(Step::Connect);
    fault.code = 200;
    fault.text = GetParam().text;
    Server& server = start();
    RawClient c(server.port());
    EXPECT_EQ(c.command("CONNECT alice team"), std::string("200 ") + GetParam().text);
    EXPECT_EQ(codeOf(c.command(computeLoginResponse("s3cret", GetParam().challenge, "KWTZ"))), 200);
}

INSTANTIATE_TEST_SUITE_P(Login, ConnectAnsweredWith200,
                         ::testing::Values(ConnectTextRow{"leading_number", "77 ready", 77},
                                           ConnectTextRow{"no_number_is_challenge_0", "welcome", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SessionTest, EmptyAccountIsRefusedAtStartDoc)
{
    m_config.accounts = {{"alice", "team", "s3cret", 0}};
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    EXPECT_EQ(codeOf(c.command("STARTDOC")), 506);
}

TEST_F(SessionTest, ProtocolViolationsAreAnsweredAndLogged)
{
    m_config.decodeBeforeReply = true;
    Server& server = start();
    RawClient c(server.port());
    EXPECT_EQ(codeOf(c.command("STARTDOC")), 500); // before CONNECT
    EXPECT_EQ(codeOf(c.command("HELLO")), 500);
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    EXPECT_EQ(codeOf(c.command("OPTION VR 7")), 501);
    EXPECT_EQ(codeOf(c.command("OPTION")), 504);
    EXPECT_EQ(codeOf(c.command("STARTDOC")), 200);
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 455); // no page yet
    // Bytes that are no coded row.
    EXPECT_EQ(codeOf(c.sendPage({0x00, 0x00, 0x01, 0x55})), 501);
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(100), 100))), 200); // short page: taken, noted
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    EXPECT_EQ(codeOf(c.command("SENDTO not-a-number")), 501);
    EXPECT_EQ(codeOf(c.command("END")), 501); // no recipient
    c.close();
    const nlohmann::json log = lastLog();
    const std::string violations = log["violations"].dump();
    EXPECT_NE(violations.find("out of order"), std::string::npos) << violations;
    EXPECT_NE(violations.find("invalid white code"), std::string::npos) << violations;
    EXPECT_NE(violations.find("has 100 rows"), std::string::npos) << violations;
    EXPECT_NE(violations.find("bad recipient line"), std::string::npos) << violations;
    EXPECT_NE(violations.find("without a recipient"), std::string::npos) << violations;
    EXPECT_EQ(log["end"], "client closed");
    EXPECT_TRUE(server.jobs().empty());
    // The log file holds the same line.
    std::ifstream file(m_dir.path() / "sessions.jsonl");
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(nlohmann::json::parse(first)["session"], log["session"]);
}

TEST_F(SessionTest, PageThatDoesNotDecodeRefusesEndPages)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    // Acknowledged on arrival; the decoder finds the fault meanwhile.
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    EXPECT_EQ(codeOf(c.sendPage({0x4D, 0x9A, 0x80, 0x00, 0x00, 0x01})), 200);
    EXPECT_EQ(codeOf(c.sendPage(coded(test::patternPage(2256, 9)))), 200);
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 501);
    c.close();
    const nlohmann::json log = lastLog();
    EXPECT_NE(log["violations"].dump().find("page 2 row 1: invalid white code (byte 3)"), std::string::npos) << log.dump();
    EXPECT_TRUE(server.jobs().empty());
}

TEST_F(SessionTest, LineWithoutEndIsGivenUp)
{
    Server& server = start();
    RawClient c(server.port());
    const std::string chunk(64 * 1024, 'x');
    bool sent = true;
    for (int i = 0; i < 40 && sent; ++i) { // 2.5 MB without a line feed
        sent = c.sendBytes(chunk.data(), chunk.size());
    }
    EXPECT_EQ(c.readLine(), "<eof>");
    const nlohmann::json log = lastLog();
    EXPECT_EQ(log["end"], "protocol violation");
    EXPECT_NE(log["violations"].dump().find("line without end"), std::string::npos);
}

TEST_F(SessionTest, RunawayPageDataEndsTheSession)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    c.sendLine("PAGE");
    std::vector<uint8_t> block(256, 0x4D);
    block[0] = 255;
    bool sent = true;
    for (int i = 0; i < 6000 && sent; ++i) { // about 1.5 MB, beyond any page
        sent = c.sendBytes(block.data(), block.size());
    }
    EXPECT_EQ(codeOf(c.readReply()), 501);
    EXPECT_EQ(c.readLine(), "<eof>");
    EXPECT_EQ(lastLog()["end"], "protocol violation");
}

// ---------------------------------------------------------------------------
// Faults

// The replies of a whole scripted session, one per step, stopping at the first
// reply that is not the usual one (or the end of the connection).
struct StepReply {
    Step step;
    std::string reply;
};
std::vector<StepReply> scriptedSession(RawClient& c, bool followUp, bool stream,
                                       const std::function<void(Step)>& before = {})
{
    std::vector<StepReply> out;
    const auto at = [&](Step step) {
        if (before) {
            before(step);
        }
        return true;
    };
    const auto expect = [&](Step step, const std::string& reply, int usual) {
        out.push_back({step, reply});
        return codeOf(reply) == usual;
    };
    at(Step::Connect);
    const std::string connect = c.command("CONNECT alice team");
    if (!expect(Step::Connect, connect, 204))
        return out;
    const std::string response = computeLoginResponse("s3cret", std::atoi(connect.c_str() + 4), "KWTZ");
    if (!at(Step::Login) || !expect(Step::Login, c.command(response), 200))
        return out;
    const std::pair<Step, const char*> options[] = {
        {Step::OptionVr, "OPTION VR 1"},
        {Step::OptionPriority, followUp ? "OPTION PRIORITY 2" : "OPTION PRIORITY 1"},
        {Step::OptionFlid, "OPTION FLID x"},
        {Step::OptionComment, "OPTION COMMENT c"},
        {Step::OptionEmailAck, "OPTION EMAILACK a@b.c"},
        {Step::OptionBurn, "OPTION BURN 0"},
        {Step::OptionSafran, "OPTION SAFRAN 0"},
        {Step::OptionBlack, "OPTION BLACK 0"},
        {Step::OptionGood, "OPTION GOOD 0"},
        {Step::StartDoc, "STARTDOC"},
    };
    for (const auto& [step, line] : options) {
        if (!at(step) || !expect(step, c.command(line), 200))
            return out;
    }
    static const std::vector<uint8_t> page = coded(test::whitePage(2256));
    for (int p = 0; p < 2; ++p) {
        if (!at(Step::PageData) || !expect(Step::PageData, c.sendPage(page), 200))
            return out;
    }
    if (!at(Step::EndPages) || !expect(Step::EndPages, c.command("ENDPAGES"), 200))
        return out;
    if (stream) {
        if (!at(Step::SendMailing) || !expect(Step::SendMailing, c.command("SENDMAILING"), 200))
            return out;
        c.sendLine("+33123456789");
    } else if (!at(Step::SendTo) || !expect(Step::SendTo, c.command("SENDTO +33123456789"), 200)) {
        return out;
    }
    if (!at(Step::ListEnd) || !expect(Step::ListEnd, c.command(followUp ? "LOG" : "END"), 200))
        return out;
    if (followUp) {
        at(Step::FollowUp);
        expect(Step::FollowUp, readFollowUpEnd(c), 210);
        return out;
    }
    at(Step::End);
    expect(Step::End, c.command("END"), 200);
    return out;
}

struct FaultStep {
    Step step;
    bool followUp;
    bool stream;
};

std::string faultStepName(const ::testing::TestParamInfo<FaultStep>& row)
{
    return stepName(row.param.step);
}

const FaultStep kFaultSteps[] = {
    {Step::Connect, false, false},
    {Step::Login, false, false},
    {Step::OptionVr, false, false},
    {Step::OptionPriority, false, false},
    {Step::OptionFlid, false, false},
    {Step::OptionComment, false, false},
    {Step::OptionEmailAck, false, false},
    {Step::OptionBurn, false, false},
    {Step::OptionSafran, false, false},
    {Step::OptionBlack, false, false},
    {Step::OptionGood, false, false},
    {Step::StartDoc, false, false},
    {Step::PageData, false, false},
    {Step::EndPages, false, false},
    {Step::SendMailing, false, true},
    {Step::SendTo, false, false},
    {Step::ListEnd, false, false},
    {Step::End, false, false},
    {Step::FollowUp, true, false},
};

class FaultAtStepTest : public SessionTest, public ::testing::WithParamInterface<FaultStep> {
protected:
    // Runs the whole scripted session against the faults scripted so far.
    std::vector<StepReply> runScripted()
    {
        Server& server = start();
        RawClient c(server.port());
        return scriptedSession(c, GetParam().followUp, GetParam().stream);
    }
};

TEST_P(FaultAtStepTest, ReplyCodeIsAnsweredAtThatStep)
{
    faultAt(GetParam().step).code = 507;
    const auto replies = runScripted();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().step, GetParam().step);
    EXPECT_EQ(replies.back().reply, "507 Group threshold exceeded");
}

TEST_P(FaultAtStepTest, CloseBeforeReplyEndsTheConnectionThere)
{
    faultAt(GetParam().step).action = FaultAction::CloseBeforeReply;
    const auto replies = runScripted();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().step, GetParam().step);
    EXPECT_EQ(replies.back().reply, "<eof>");
    EXPECT_NE(lastLog()["end"].get<std::string>().find("closed by fault"), std::string::npos);
}

TEST_P(FaultAtStepTest, CloseAfterReplyAnswersThenCloses)
{
    faultAt(GetParam().step).action = FaultAction::CloseAfterReply;
    const auto replies = runScripted();
    ASSERT_FALSE(replies.empty());
    const bool last = GetParam().step == Step::End || GetParam().step == Step::FollowUp;
    if (last) {
        EXPECT_EQ(replies.back().step, GetParam().step);
        EXPECT_NE(codeOf(replies.back().reply), -1);
    } else {
        // The step itself was answered as usual; the next one finds the connection closed.
        ASSERT_GE(replies.size(), 2u);
        EXPECT_EQ(replies[replies.size() - 2].step, GetParam().step);
        EXPECT_EQ(replies.back().reply.substr(0, 1) == "<", true) << replies.back().reply;
    }
}

TEST_P(FaultAtStepTest, SilentHoldsTheConnectionUntilStop)
{
    faultAt(GetParam().step).action = FaultAction::Silent;
    Server& server = start();
    RawClient c(server.port());
    std::vector<StepReply> replies;
    std::atomic<bool> reached{false};
    std::thread client([&] {
        replies = scriptedSession(c, GetParam().followUp, GetParam().stream, [&](Step step) {
            if (step == GetParam().step) {
                reached = true;
            }
        });
    });
    // Stop once the client waits at the silent step.
    for (int i = 0; i < 1000 && !reached; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectStopsAtOnce(server);
    client.join();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().step, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultAtStepTest, ::testing::ValuesIn(kFaultSteps), faultStepName);

class ReplyCodeTest : public SessionTest, public ::testing::WithParamInterface<int> { };

TEST_P(ReplyCodeTest, EveryCheckedCodeCanBeScripted)
{
    faultAt(Step::OptionPriority).code = GetParam();
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION VR 1")), 200);
    EXPECT_EQ(codeOf(c.command("OPTION PRIORITY 1")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(CheckReplyTable, ReplyCodeTest,
                         ::testing::Values(200, 201, 216, 430, 451, 455, 500, 501, 504, 505, 506, 507, 299, 999));

TEST_F(SessionTest, JunkAndOverLongLinesComeBeforeTheCodeLine)
{
    Fault& fault = faultAt(Step::Login);
    fault.action = FaultAction::NormalReply;
    fault.junkLines = 6;
    fault.longLineLength = 600;
    Server& server = start();
    RawClient c(server.port());
    const std::string connect = c.command("CONNECT alice team");
    c.sendLine(computeLoginResponse("s3cret", std::atoi(connect.c_str() + 4), "KWTZ"));
    std::vector<std::string> skipped;
    EXPECT_EQ(codeOf(c.readReply(3000, &skipped)), 200);
    ASSERT_EQ(skipped.size(), 7u);
    EXPECT_EQ(skipped[1], "200"); // three digits alone are no code line
    EXPECT_EQ(skipped[2], "");
    EXPECT_EQ(skipped[3], "250-continued");
    EXPECT_EQ(skipped[6], std::string(600, 'Z'));
    // The session goes on as usual.
    EXPECT_EQ(codeOf(c.command("OPTION VR 1")), 200);
}

TEST_F(SessionTest, DelayedReplyAndNthOccurrence)
{
    Fault delay;
    delay.step = Step::StartDoc;
    delay.action = FaultAction::NormalReply;
    delay.delayMs = 200;
    Fault second;
    second.step = Step::PageData;
    second.occurrence = 2;
    second.code = 501;
    m_config.faults = {delay, second};
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    const auto before = Clock::now();
    EXPECT_EQ(codeOf(c.command("STARTDOC")), 200);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(190));
    const auto page = coded(test::whitePage(2256));
    EXPECT_EQ(codeOf(c.sendPage(page)), 200);
    EXPECT_EQ(codeOf(c.sendPage(page)), 501);
    EXPECT_EQ(codeOf(c.sendPage(page)), 200);
}

TEST_F(SessionTest, RefusedListEndStoresNoJob)
{
    faultAt(Step::ListEnd).code = 506;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    EXPECT_EQ(codeOf(c.command("END")), 506);
    c.close();
    lastLog();
    EXPECT_TRUE(server.jobs().empty());
    EXPECT_EQ(server.balanceCents("alice", "team"), kAlice.balanceCents);
}

TEST_F(SessionTest, ReplyDelaySlowsEveryReply)
{
    m_config.replyDelayMs = 60;
    Server& server = start();
    RawClient c(server.port());
    const auto before = Clock::now();
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    EXPECT_EQ(codeOf(c.command("OPTION VR 1")), 200);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(170));
}

TEST_F(SessionTest, SendToCodeFromTheRules)
{
    m_config.outcomeRules = {{"666", 210, 216}, {"", 210, 200}};
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    ASSERT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    ASSERT_EQ(codeOf(c.command("ENDPAGES")), 200);
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456666")), 216);
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456789")), 200);
}

TEST_F(SessionTest, QuickSenderLearnsOfARefusedNumberAtLog)
{
    m_config.outcomeRules = {{"666", 210, 216}, {"", 210, 200}};
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION PRIORITY 2")), 200);
    ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
    ASSERT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    ASSERT_EQ(codeOf(c.command("END")), 200);
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456666")), 200);
    EXPECT_EQ(c.command("LOG"), "216 Number black-listed");
    EXPECT_EQ(c.readLine(), "<eof>");
    EXPECT_TRUE(server.jobs().empty());
}

TEST_F(SessionTest, IdleSessionIsClosedWithTimeOut)
{
    m_config.idleTimeoutMs = 100;
    Server& server = start();
    RawClient c(server.port());
    EXPECT_EQ(c.readLine(2000), "505 Time out");
    EXPECT_EQ(c.readLine(2000), "<eof>");
    EXPECT_EQ(lastLog()["end"], "idle timeout");
}

TEST_F(SessionTest, SilentPageStallsTheUploadUntilStop)
{
    faultAt(Step::PageData).action = FaultAction::Silent;
    m_config.receiveBufferBytes = 4096;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    int sendBuffer = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    std::atomic<bool> blocked{true};
    std::atomic<bool> sendFailed{false};
    std::thread upload([&] {
        c.sendLine("PAGE");
        const std::vector<uint8_t> block(256, 0x80);
        for (int i = 0; i < 100000; ++i) { // far more than the buffers hold
            if (!c.sendBytes(block.data(), block.size())) {
                sendFailed = true;
                break;
            }
        }
        blocked = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(blocked);
    expectStopsAtOnce(server);
    upload.join();
    EXPECT_TRUE(sendFailed);
}

TEST_F(SessionTest, StopClosesIdleConnectionsAndJoinsAtOnce)
{
    Server& server = start();
    RawClient a(server.port()), b(server.port()), d(server.port());
    ASSERT_EQ(codeOf(a.command("CONNECT alice team")), 204);
    expectStopsAtOnce(server);
    EXPECT_EQ(a.readLine(1000), "<eof>");
    EXPECT_EQ(b.readLine(1000), "<eof>");
    server.stop(); // idempotent
}

TEST_F(SessionTest, MemoryKeepsTheLatestJobsOnly)
{
    m_config.jobsKept = 2;
    Server& server = start();
    for (int i = 0; i < 3; ++i) {
        RawClient c(server.port());
        openMainSession(c);
        ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
        ASSERT_EQ(codeOf(c.command("END")), 200);
    }
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].uniqueId, "FX00000002");
    EXPECT_EQ(jobs[1].uniqueId, "FX00000003");
    EXPECT_EQ(jobs[1].pages.size(), 1u);
    // The first job's copy is still on disk.
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "received" / "FX00000001"));
}

TEST_F(SessionTest, StoreSurvivesARestart)
{
    {
        Server& server = start();
        RawClient c(server.port());
        openMainSession(c);
        ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
        ASSERT_EQ(c.command("END"), "200 FX00000001");
        server.stop();
    }
    Server& again = start();
    EXPECT_EQ(again.balanceCents("alice", "team"), kAlice.balanceCents - m_config.pricePerPageCents);
    RawClient c(again.port());
    openMainSession(c);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    EXPECT_EQ(c.command("END"), "200 FX00000002");
}

// ---------------------------------------------------------------------------
// Personalization fields

// A glyph cache where every character from '!' to '~' is a solid 8 x 8 block,
// 10 pixels apart, origin at the block's top left 8 pixels above the baseline.
struct Glyphs {
    std::vector<uint8_t> cache = std::vector<uint8_t>(kGlyphCacheBytes, 0);
    std::vector<uint8_t> bitmaps;
};
Glyphs blockGlyphs()
{
    Glyphs g;
    const auto put32 = [&](std::size_t at, int32_t v) { std::memcpy(&g.cache[at], &v, 4); };
    std::memcpy(g.cache.data(), "Block", 5);
    put32(32, 12); // line height
    put32(36, 2); // descent
    for (int c = 32; c < 127; ++c) {
        const std::size_t e = 52 + static_cast<std::size_t>(c) * 32;
        const int16_t advance = 10;
        std::memcpy(&g.cache[e + 28], &advance, 2);
        if (c == ' ') {
            continue;
        }
        put32(e, 32); // 8 rows of 4 bytes
        put32(e + 8, 1);
        put32(e + 12, 8);
        put32(e + 16, 8);
        put32(e + 20, 0);
        put32(e + 24, 8);
        for (int row = 0; row < 8; ++row) {
            g.bitmaps.insert(g.bitmaps.end(), {0xFF, 0x00, 0x00, 0x00});
        }
    }
    return g;
}

std::string vtext(RawClient& c, int left, int top, int right, int bottom, const std::string& text, const Glyphs& g)
{
    const std::string announce = "VTEXT " + std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right) +
        " " + std::to_string(bottom) + " " + std::to_string(g.bitmaps.size() + kGlyphCacheBytes) +
        " " + std::to_string(text.size());
    const std::string first = c.command(announce);
    if (codeOf(first) != 200) {
        return first;
    }
    c.sendBytes(text.data(), text.size());
    c.sendBytes(g.cache.data(), g.cache.size());
    c.sendBytes(g.bitmaps.data(), g.bitmaps.size());
    return c.readReply();
}

int blackPixels(const std::vector<uint8_t>& page, int left, int top, int right, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            count += test::isBlack(page, x, y) ? 1 : 0;
        }
    }
    return count;
}

TEST_F(SessionTest, PersonalizationIsDrawnIntoEachRecipientsCopy)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    const Glyphs g = blockGlyphs();
    EXPECT_EQ(codeOf(vtext(c, 100, 200, 900, 260, "Dear $NAME,", g)), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c, "+33123456789 NAME=\"Dupont\""));
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456788 NAME=\"Al\"")), 200);
    EXPECT_EQ(codeOf(c.command("END")), 200);
    c.close();
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages[0].fields.size(), 1u);
    EXPECT_EQ(jobs[0].pages[0].fields[0].text, "Dear $NAME,");
    EXPECT_EQ(jobs[0].pages[0].fields[0].top, 200);

    // "Dear Dupont," has 11 inked characters, "Dear Al," 7: 64 pixels each,
    // all inside the field, starting at its left edge one line height down.
    const auto first = test::readTiff(jobs[0].recipients[0].tiffPath);
    const auto second = test::readTiff(jobs[0].recipients[1].tiffPath);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(blackPixels(first[0].bits, 100, 200, 900, 260), 11 * 64);
    EXPECT_EQ(blackPixels(first[0].bits, 0, 0, 1728, 2256), 11 * 64);
    EXPECT_EQ(blackPixels(second[0].bits, 100, 200, 900, 260), 7 * 64);
    EXPECT_TRUE(test::isBlack(first[0].bits, 100, 204)); // baseline 212, glyph top 204
    EXPECT_FALSE(test::isBlack(first[0].bits, 100, 203));
    // The received page itself stays as sent.
    EXPECT_TRUE(jobs[0].pages[0].raster.bits == test::whitePage(2256));
}

TEST_F(SessionTest, PersonalizationFollowsTheFieldsAlignment)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    Glyphs right = blockGlyphs();
    const int32_t alignRight = 1;
    std::memcpy(&right.cache[40], &alignRight, 4);
    Glyphs centred = blockGlyphs();
    const int32_t alignCentre = 2;
    std::memcpy(&centred.cache[40], &alignCentre, 4);
    // "AB" is 20 pixels of advance: right-aligned in 100..300 it starts at 280,
    // centred at 190; the second line "A" at 290 and 195.
    EXPECT_EQ(codeOf(vtext(c, 100, 100, 300, 140, "AB\r\nA", right)), 200);
    EXPECT_EQ(codeOf(vtext(c, 100, 300, 300, 340, "AB\r\nA", centred)), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    const auto pages = endListAndReadFirstCopy(c);
    ASSERT_EQ(pages.size(), 1u);
    const auto& bits = pages[0].bits;
    EXPECT_TRUE(test::isBlack(bits, 280, 104));
    EXPECT_FALSE(test::isBlack(bits, 279, 104));
    EXPECT_TRUE(test::isBlack(bits, 290, 116));
    EXPECT_FALSE(test::isBlack(bits, 289, 116));
    EXPECT_TRUE(test::isBlack(bits, 190, 304));
    EXPECT_FALSE(test::isBlack(bits, 189, 304));
    EXPECT_TRUE(test::isBlack(bits, 195, 316));
    EXPECT_FALSE(test::isBlack(bits, 194, 316));
    EXPECT_EQ(blackPixels(bits, 0, 0, 1728, 2256), 6 * 64);
}

TEST_F(SessionTest, PersonalizationIsClippedToItsField)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    EXPECT_EQ(codeOf(vtext(c, 1700, 2250, 1728, 2256, "WWWWWW", blockGlyphs())), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    const auto pages = endListAndReadFirstCopy(c);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(blackPixels(pages[0].bits, 0, 0, 1728, 2250), 0);
    EXPECT_EQ(blackPixels(pages[0].bits, 0, 0, 1700, 2256), 0);
}

TEST_F(SessionTest, RefusedVTextAnnouncementReadsNoPayload)
{
    faultAt(Step::VText).code = 501;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    EXPECT_EQ(c.command("VTEXT 0 0 100 100 8244 2"), "501 Bad argument");
    // No payload follows a refusal: the next line is a command again.
    EXPECT_EQ(codeOf(vtext(c, 0, 0, 100, 100, "$X", blockGlyphs())), 200);
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    c.close();
    lastLog();
}

TEST_F(SessionTest, InconsistentGlyphPayloadIsReadWholeAndRefused)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    Glyphs g = blockGlyphs();
    g.bitmaps.resize(g.bitmaps.size() + 5); // announced and sent, but not what the entries add up to
    EXPECT_EQ(codeOf(vtext(c, 0, 0, 100, 100, "$X", g)), 501);
    // The stream stays in step: the page after it is read as usual.
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    c.close();
    EXPECT_NE(lastLog()["violations"].dump().find("VTEXT payload"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Account pages

TEST_F(SessionTest, AccountPagesShowBalanceAndJobsEscaped)
{
    m_config.httpPort = 0;
    m_config.accounts.push_back({"a<b>", "g&h", "pw", 1234});
    Server& server = start();
    ASSERT_NE(server.httpPort(), 0);
    {
        RawClient c(server.port());
        ASSERT_EQ(codeOf(c.login("a<b>", "g&h", "pw")), 200);
        ASSERT_EQ(codeOf(c.command("OPTION VR 1")), 200);
        ASSERT_EQ(codeOf(c.command("OPTION COMMENT <script>alert(1)</script>")), 200);
        ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
        ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c, "+33123456713"));
        ASSERT_EQ(codeOf(c.command("END")), 200);
    }
    lastLog();
    httplib::Client http("127.0.0.1", server.httpPort());
    const auto balance = http.Get("/cgi-bin/solde.cgi?PSEUDO=a%3Cb%3E&GFA=g%26h");
    ASSERT_TRUE(balance);
    EXPECT_EQ(balance->status, 200);
    EXPECT_NE(balance->body.find("a&lt;b&gt;"), std::string::npos);
    EXPECT_NE(balance->body.find("g&amp;h"), std::string::npos);
    EXPECT_EQ(balance->body.find("a<b>"), std::string::npos);
    EXPECT_NE(balance->body.find("12.19 EUR"), std::string::npos) << balance->body;

    const auto stat = http.Get("/cgi-bin/stat.cgi?PSEUDO=a%3Cb%3E&GFA=g%26h&UNIQUE=2");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->status, 200);
    EXPECT_NE(stat->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << stat->body;
    EXPECT_EQ(stat->body.find("<script>"), std::string::npos);
    EXPECT_NE(stat->body.find("+33123456713"), std::string::npos);
    EXPECT_NE(stat->body.find("busy"), std::string::npos);
    EXPECT_NE(stat->body.find("FX00000001"), std::string::npos);

    const auto unknown = http.Get("/cgi-bin/solde.cgi?PSEUDO=nobody&GFA=none");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

// ---------------------------------------------------------------------------
// Starting

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

// A loopback port held by a plain listening socket (no SO_REUSEPORT, so no
// other socket can take it while it is open).
class HeldPort {
public:
    HeldPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 1) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
            m_port = ntohs(a.sin_port);
        }
    }
    ~HeldPort() { ::close(m_fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

struct TakenPortRow {
    const char* name;
    bool httpPort; // the account pages' port is taken, else the session port
    const char* message;
};

class TakenPortTest : public ::testing::TestWithParam<TakenPortRow> { };

TEST_P(TakenPortTest, StartFailsAndLeavesNoDescriptorOpen)
{
    HeldPort held;
    ASSERT_NE(held.port(), 0);
    Config config;
    config.accounts = {kAlice};
    if (GetParam().httpPort) {
        config.httpPort = held.port();
    } else {
        config.port = held.port();
    }
    const std::size_t before = openDescriptors();
    {
        Server server(config);
        std::string error;
        EXPECT_FALSE(server.start(&error));
        EXPECT_EQ(error.rfind(GetParam().message + std::to_string(held.port()), 0), 0u) << error;
        server.stop(); // harmless after a failed start
    }
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Start, TakenPortTest,
                         ::testing::Values(TakenPortRow{"session_port", false, "cannot listen on 127.0.0.1:"},
                                           TakenPortRow{"account_pages_port", true, "cannot listen for HTTP on 127.0.0.1:"}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// The program

TEST(Program, PortZeroPrintsThePortFirstAndStopsOnSigterm)
{
    test::ScratchDir dir;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data = dir.path().string();
    std::vector<std::string> args = {FAXSIM_PROGRAM, "--port", "0", "--data", data, "--accounts", "alice:team:s3cret"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, FAXSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string first;
    char ch = 0;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') {
        first.push_back(ch);
    }
    const int port = std::atoi(first.c_str());
    ASSERT_GT(port, 0) << first;
    {
        RawClient c(static_cast<uint16_t>(port));
        EXPECT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    }
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "faxsim.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "sessions.jsonl"));
}

} // namespace
} // namespace faxsim

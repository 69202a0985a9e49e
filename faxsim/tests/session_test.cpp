// The session's state machine over loopback: a scripted client speaks raw
// lines for whole sessions (main program and quick sender), the follow-up,
// the login, protocol violations and the reading of page and field data.
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace faxsim {
namespace {

using test::blockGlyphs;
using test::coded;
using test::codeOf;
using test::Glyphs;
using test::kAlice;
using test::openMainSession;
using test::RawClient;
using test::readFollowUpEnd;
using test::sendWhitePageTo;
using test::SessionTest;
using test::vtext;
using Clock = std::chrono::steady_clock;

// Drives a server through whole conversations, from the login through options, pages and
// recipients to the end of the list or the follow-up. A test sets m_config first and then calls
// start(), since the server is built from the configuration at that point. The client sends raw
// lines and checks the reply codes. After the session has ended, the test compares the session
// log, the stored jobs and the TIFF copies with what was sent. lastLog() does the waiting, so it
// comes before jobs() where a session has just finished.
TEST_F(SessionTest, WholeSessionWithoutFollowUpStoresJobAndCopies)
{
    Server& server = start();
    // Two different patterns, so that pages stored or copied in the wrong order would show.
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
        // The first END closes the recipient list and its reply carries the job's id. The second
        // ends the session, after which the server closes the connection.
        const std::string listEnd = c.command("END");
        ASSERT_EQ(codeOf(listEnd), 200);
        // Skips the "200 " before the id, which must then turn up unchanged in the log and in the
        // stored job.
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
    // Two pages to two recipients are charged as four pages, and the sum comes off alice's
    // starting balance of 10000 cents.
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
    // Passing false sends OPTION VR 0 instead of 1, but the page data still holds 2 * 1128 = 2256
    // rows.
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
    // Compared with the doubled rows, not with the normal page: the copy keeps each row twice.
    EXPECT_TRUE(pages[0].bits == doubled);
}

TEST_F(SessionTest, StreamModeTakesBareLinesWithoutReplies)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    // After this line recipients come without the SENDTO keyword, and the server stays silent on
    // each of them.
    EXPECT_EQ(codeOf(c.command("SENDMAILING")), 200);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(c.sendLine("+3312345" + std::to_string(1000 + i) + " NAME=\"n" + std::to_string(i) + "\""));
    }
    // Nothing is answered until the list ends.
    EXPECT_EQ(c.readLine(100), "<timeout>");
    // This must be the first reply since SENDMAILING. The read above would have caught an earlier
    // one.
    EXPECT_EQ(codeOf(c.command("END")), 200);
    EXPECT_EQ(codeOf(c.command("END")), 200);
    c.close();
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].streamMode);
    ASSERT_EQ(jobs[0].recipients.size(), 40u);
    // The last line sent is the last recipient stored, so the order is kept.
    EXPECT_EQ(jobs[0].recipients[39].fields.at(0).second, "n39");
}

// Ties a number's ending to the final code sent to the client and to the outcome stored with the
// recipient: 210 goes with 0, 212 with 1, 213 with 2, 214 with 3 and 215 with 4.
struct OutcomeRow {
    const char* name;
    const char* number;
    int finalCode;
    int outcome;
};

// SessionTest already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class FollowUpTest : public SessionTest, public ::testing::WithParamInterface<OutcomeRow> { };

TEST_P(FollowUpTest, StatusLinesThenTheRulesFinalCode)
{
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION VR 1")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION PRIORITY 2")), 200);
    ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
    // A failed ASSERT inside the helper returns from the helper only. This wrapper ends the test
    // as well, instead of letting it go on out of step.
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c, GetParam().number));
    // LOG takes the place of END here: it closes the list and starts the status lines, and the
    // server hangs up after the final code.
    ASSERT_EQ(codeOf(c.command("LOG")), 200);
    std::vector<std::string> status;
    const std::string line = readFollowUpEnd(c, &status);
    EXPECT_EQ(codeOf(line), GetParam().finalCode) << line;
    EXPECT_EQ(c.readLine(), "<eof>");
    // The next two checks index the vector, so a shorter one must stop the test here.
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[0], "202 SPOOL");
    EXPECT_EQ(status[1], "202 NUMEROT");
    // The lines about pages, speed and price are asked for only where the fax was received; for
    // the other outcomes the first two status lines are enough.
    if (GetParam().outcome == 0) {
        const auto has = [&](const std::string& s) { return std::find(status.begin(), status.end(), s) != status.end(); };
        EXPECT_TRUE(has("202 PAGE"));
        EXPECT_TRUE(has("203 PROTO"));
        EXPECT_TRUE(has("202 LOAD PAGE"));
        EXPECT_TRUE(has("202 SPEED 14400"));
        EXPECT_TRUE(has("202 PRIX 0.15 EUR"));
        // The duration is not fixed, so only the start of the line is compared.
        EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const std::string& s) { return s.rfind("202 DUREE ", 0) == 0; }));
    }
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].followUp);
    EXPECT_EQ(jobs[0].recipients[0].finalCode, GetParam().finalCode);
    EXPECT_EQ(jobs[0].recipients[0].outcome, GetParam().outcome);
}

// The fixture sets no rules, so these endings come from the configuration's defaults.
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
    // The helper's default number ends in 89, which gives 210 under the default rules, so a 216
    // can only come from the option.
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
        // Reads the socket directly, past the client's line reader, so that the boundaries between
        // the server's sends stay visible. That works as long as earlier replies have been read
        // completely.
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
    // Only the first digit is compared, as a client that looks no further than success would do.
    EXPECT_EQ(command(computeLoginResponse("s3cret", challenge, "KWTZ"))[0], '2');
    for (const char* line : {"OPTION PRIORITY 2", "OPTION VR 0", "OPTION FLID quick", "OPTION BLACK 0", "OPTION GOOD 0",
                             "OPTION SAFRAN 0", "STARTDOC"}) {
        EXPECT_EQ(command(line)[0], '2') << line;
    }
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    // A page of an odd size goes without data: only the closing zero byte.
    EXPECT_EQ(codeOf(c.sendPage({})), 200);
    // The order differs from the main program's: END follows the pages where the other sends
    // ENDPAGES, and the recipient comes after it.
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
        // The first line end must also be the last two bytes: "202 PAGE\r\n" has 10 bytes and its
        // line end at 8. Two lines joined in one receive would put the first line end earlier.
        EXPECT_EQ(r.find("\r\n"), r.size() - 2) << "one line per receive: " << r;
    }
    EXPECT_EQ(receives.back().substr(0, 3), "210");
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].quickVariant);
    EXPECT_TRUE(jobs[0].followUp);
    ASSERT_EQ(jobs[0].pages.size(), 2u);
    // The page without data still counts in the job, with 0 rows, but is left out of the TIFF,
    // which has one page.
    EXPECT_EQ(jobs[0].pages[1].raster.rows, 0);
    EXPECT_EQ(test::readTiff(jobs[0].recipients[0].tiffPath).size(), 1u);
    EXPECT_EQ(lastLog()["variant"], "quick");
}

TEST_F(SessionTest, LoginIsCheckedWithTheKeyLetters)
{
    // The low nibbles of ABCD are 1, 2, 3 and 4, those of KWTZ are 0xB, 7, 4 and 0xA. No position
    // agrees, so a right password answered with the other letters is refused.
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
    // Each client above was closed by its own scope, which makes four finished sessions to wait
    // for.
    EXPECT_TRUE(server.waitForSessions(4, std::chrono::seconds(5)));
    // Sessions end in any order: count the outcomes instead of reading the first line.
    int refused = 0;
    int accepted = 0;
    for (const std::string& line : server.sessionLog()) {
        const auto login = nlohmann::json::parse(line)["login"];
        // Each comparison adds 1 or 0. The two refusals are the wrong letters and the wrong group.
        refused += login == "refused";
        accepted += login == "accepted";
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(accepted, 2);
}

TEST_F(SessionTest, FixedChallengeAndLowBalanceWarning)
{
    m_config.challenge = 6;
    // alice has 10000 cents, which is below this limit, so the accepted login is answered with 201
    // instead of 200.
    m_config.warnBelowCents = 20000;
    Server& server = start();
    RawClient c(server.port());
    EXPECT_EQ(c.command("CONNECT alice team"), "204 6");
    EXPECT_EQ(codeOf(c.command(computeLoginResponse("s3cret", 6, "KWTZ"))), 201);
}

// The text of the CONNECT reply and the challenge that both sides must take from it.
struct ConnectTextRow {
    const char* name;
    const char* text;
    int challenge;
};

class ConnectAnsweredWith200 : public SessionTest, public ::testing::WithParamInterface<ConnectTextRow> { };

TEST_P(ConnectAnsweredWith200, TakesTheChallengeFromItsText)
{
    // The reference points into m_config.faults, so the fault must be filled in before start()
    // hands the configuration to the server.
    Fault& fault = faultAt(Step::Connect);
    fault.code = 200;
    fault.text = GetParam().text;
    Server& server = start();
    RawClient c(server.port());
    EXPECT_EQ(c.command("CONNECT alice team"), std::string("200 ") + GetParam().text);
    // The login is accepted only if the server checks it against the number in the scripted text,
    // 77 for "77 ready", and not against a challenge of its own.
    EXPECT_EQ(codeOf(c.command(computeLoginResponse("s3cret", GetParam().challenge, "KWTZ"))), 200);
}

INSTANTIATE_TEST_SUITE_P(Login, ConnectAnsweredWith200,
                         ::testing::Values(ConnectTextRow{"leading_number", "77 ready", 77},
                                           ConnectTextRow{"no_number_is_challenge_0", "welcome", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SessionTest, EmptyAccountIsRefusedAtStartDoc)
{
    // A balance of 0 does not stop the login; the refusal comes when a document is begun.
    m_config.accounts = {{"alice", "team", "s3cret", 0}};
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    EXPECT_EQ(codeOf(c.command("STARTDOC")), 506);
}

TEST_F(SessionTest, ProtocolViolationsAreAnsweredAndLogged)
{
    // Each page is decoded before its reply, so a bad page gets its 501 at once. In the default
    // mode, tested below, it is acknowledged first.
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
    // The refused page does not end the session, and this one counts as the page that ENDPAGES
    // needs.
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(100), 100))), 200); // short page: taken, noted
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 200);
    EXPECT_EQ(codeOf(c.command("SENDTO not-a-number")), 501);
    EXPECT_EQ(codeOf(c.command("END")), 501); // no recipient
    // Closed without a completed list, which is why the log says "client closed" and no job
    // exists.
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
    // One session ran in a fresh folder, so the first line of the file is the one that lastLog()
    // returned.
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
    // Taken although the page before it is bad: a page's reply says only that its data arrived.
    // ENDPAGES is where the result of decoding reaches the client.
    EXPECT_EQ(codeOf(c.sendPage(coded(test::patternPage(2256, 9)))), 200);
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 501);
    c.close();
    const nlohmann::json log = lastLog();
    // The bad page was the second one sent, so the message counts pages from 1.
    EXPECT_NE(log["violations"].dump().find("page 2 row 1: invalid white code (byte 3)"), std::string::npos) << log.dump();
    EXPECT_TRUE(server.jobs().empty());
}

TEST_F(SessionTest, PagesBeyondThoseCheckedAtOnceAreCheckedInOrderAndEachFaultReported)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    const auto white = coded(test::whitePage(2256));
    const auto text = coded(test::patternPage(2256, 3));
    for (int page = 1; page <= 24; ++page) {
        if (page == 2 || page == 21) {
            EXPECT_EQ(codeOf(c.sendPage({0x4D, 0x9A, 0x80, 0x00, 0x00, 0x01})), 200);
        } else {
            EXPECT_EQ(codeOf(c.sendPage(page % 3 ? white : text)), 200) << "page " << page;
        }
    }
    EXPECT_EQ(codeOf(c.command("ENDPAGES")), 501);
    c.close();
    const nlohmann::json log = lastLog();
    const std::string violations = log["violations"].dump();
    const size_t second = violations.find("page 2 row 1: invalid white code (byte 3)");
    const size_t later = violations.find("page 21 row 1: invalid white code (byte 3)");
    ASSERT_NE(second, std::string::npos) << violations;
    ASSERT_NE(later, std::string::npos) << violations;
    EXPECT_LT(second, later);
    EXPECT_EQ(log["violations"].size(), 2u) << violations;
    EXPECT_TRUE(server.jobs().empty());
}

TEST_F(SessionTest, LineWithoutEndIsGivenUp)
{
    Server& server = start();
    RawClient c(server.port());
    const std::string chunk(64 * 1024, 'x');
    bool sent = true;
    for (int i = 0; i < 40 && sent; ++i) { // 2.5 MB without a line feed
        // Once the server has closed the connection a send fails, and the loop stops early.
        sent = c.sendBytes(chunk.data(), chunk.size());
    }
    // An endless line gets no reply code, only the close. Page data that never ends, in the next
    // test, is answered with 501 first.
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
    // sendLine instead of command, since no reply is due before the page data has followed.
    c.sendLine("PAGE");
    std::vector<uint8_t> block(256, 0x4D);
    // A count byte of 255 and then 255 data bytes. No zero byte is ever sent, so the page stays
    // open: 6000 blocks of 256 make 1,536,000 bytes.
    block[0] = 255;
    bool sent = true;
    for (int i = 0; i < 6000 && sent; ++i) { // about 1.5 MB, beyond any page
        sent = c.sendBytes(block.data(), block.size());
    }
    EXPECT_EQ(codeOf(c.readReply()), 501);
    EXPECT_EQ(c.readLine(), "<eof>");
    EXPECT_EQ(lastLog()["end"], "protocol violation");
}

TEST_F(SessionTest, SendToCodeFromTheRules)
{
    // The fields are the number's ending, the final code and the code for the SENDTO reply, so a
    // number ending in 666 is refused on the spot with 216.
    m_config.outcomeRules = {{"666", 210, 216}, {"", 210, 200}};
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    ASSERT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    ASSERT_EQ(codeOf(c.command("ENDPAGES")), 200);
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456666")), 216);
    // A refused number does not end the list: the next one is taken as usual.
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
    // In the quick sender's order, with END before SENDTO, the line is answered with 200 in spite
    // of the rule. The refusal comes in place of the reply to LOG, then the connection closes and
    // no job is stored.
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456666")), 200);
    EXPECT_EQ(c.command("LOG"), "216 Number black-listed");
    EXPECT_EQ(c.readLine(), "<eof>");
    EXPECT_TRUE(server.jobs().empty());
}

TEST_F(SessionTest, RefusedVTextAnnouncementReadsNoPayload)
{
    // The fault hits the first VTEXT only; the second one below is answered normally. With no text
    // set, the reply carries the standard words for 501.
    faultAt(Step::VText).code = 501;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    // Announces 8244 + 2 = 8246 bytes that are never sent. A server still waiting for them would
    // swallow the commands that follow.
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
    // The 94 visible characters at 32 bytes each give 3008 bytes, and here 3013 are sent. vtext()
    // announces the size it finds in g, so the announcement itself is true and the mismatch shows
    // only against the entries.
    g.bitmaps.resize(g.bitmaps.size() + 5); // announced and sent, but not what the entries add up to
    EXPECT_EQ(codeOf(vtext(c, 0, 0, 100, 100, "$X", g)), 501);
    // The stream stays in step: the page after it is read as usual.
    EXPECT_EQ(codeOf(c.sendPage(coded(test::whitePage(2256)))), 200);
    c.close();
    // The client saw only a 501; the log names the payload as the cause.
    EXPECT_NE(lastLog()["violations"].dump().find("VTEXT payload"), std::string::npos);
}

} // namespace
} // namespace faxsim

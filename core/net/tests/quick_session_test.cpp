/*
 * Runs RunQuickSession against a scripted peer on the loopback interface and compares the commands
 * it sent, the progress it reported and the results it left. A QuickScript says what the peer
 * answers, quickPeer turns it into the function that serves a connection, and QuickRig joins that
 * peer to the slot, progress recorder and results of a run. Peer and session work on different
 * threads, so the recorded lines and text reports are kept under mutexes. How the follow-up text
 * is cut into receives matters to the session, so the peer paces its chunks by what the client has
 * read. A separate table checks the line splitter alone, without a peer.
 */
#include "session_fixture.h"

#include "orvalis/net/quick_session.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace orvalis {
namespace {

using test::FakePages;
using test::LoopbackPeer;

// Keeps text reports as pairs of kind and text in arrival order, and bar positions in a list of
// their own. Both raise the same counter, so an unchanged count() proves that no report of either
// sort came in between.
class RecordingQuickProgress final : public QuickProgress {
public:
    void setTitle(std::string_view t) override { add("title", t); }
    void setPicture(std::string_view f) override { add("picture", f); }
    void status(std::string_view t) override { add("status", t); }
    void log(std::string_view t) override { add("log", t); }
    // Positions go to bars and not to entries, so of() cannot return them, but they still count as
    // reports.
    void setBar(int p) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bars.push_back(p);
        ++reports;
    }
    // Stored with an empty text: what matters is that of("followup") stops being empty, which the
    // stop test polls from another thread.
    void followUpStarted() override { add("followup", ""); }
    // Returns copies made under the lock, so a caller can go through them while the session still
    // reports from its own thread.
    std::vector<std::string> of(const std::string& kind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [k, v] : entries)
            if (k == kind)
                out.push_back(v);
        return out;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return reports;
    }
    // Read directly, without the mutex, so look at it after run() has returned; while a session is
    // running use of() or count().
    std::vector<int> bars;

private:
    void add(const char* kind, std::string_view text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The text is copied into a string of its own, because a string_view is not sure to be
        // valid after the call.
        entries.emplace_back(kind, std::string(text));
        ++reports;
    }
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> entries;
    size_t reports = 0;
};

// The quick sender's peer: one reply per command; after LOG, the follow-up
// chunks each in a send of its own.
struct QuickScript {
    // The reply to CONNECT: a code, then the number from which the expected login response is
    // computed (6 here).
    std::string challenge = "204 6";
    // Replies that replace the defaults, by command word. Two keys are not commands: LOGIN stands
    // for the line after CONNECT, and PAGEDATA for the answer given once a page's data was read.
    std::map<std::string, std::string> replies;
    // The outer list has one entry per connection and the inner one that connection's chunks.
    // Connections past the end of the outer list get its last entry again.
    std::vector<std::vector<std::string>> followUps = {{"202 SPOOL\r\n202 NUMEROT\r\n", "210 OK\r\n"}};
    // After accepting LOG the peer sends nothing more and waits to be told to quit, which leaves
    // the client waiting in its follow-up.
    bool silentAfterLog = false;
};

// True once the client has taken everything sent to it (the bytes reached its
// socket, all acknowledged, and none wait there unread) or has closed.
bool clientTookAll(int peerFd, const ConnectionSlot& client)
{
    // No descriptor in the slot means that the client has closed, so nothing is left to wait for.
    if (client.descriptor() < 0)
        return true;
    // The sending side is asked first: bytes still on their way would show as zero unread at the
    // client and pass for taken. While some are unacknowledged, or the query fails, only a client
    // that has closed counts as done.
    int unacknowledged = 0;
    if (::ioctl(peerFd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged != 0)
        return client.descriptor() < 0;
    int unread = 0;
    // The descriptor may be closed between the check above and this call; a failing query
    // therefore counts as taken, not as a reason to wait on.
    return ::ioctl(client.descriptor(), FIONREAD, &unread) != 0 || unread == 0;
}

// Each chunk is sent once the client has read what came before, so that each
// arrives in a receive of its own however slow the client is.
LoopbackPeer::Script quickPeer(const QuickScript& script, test::PeerRecord& record, const ConnectionSlot& client)
{
    // Counts the connections served. Copies of the lambda share the one counter through the
    // pointer, and a lambda that is not mutable could not change an int captured by value.
    auto session = std::make_shared<int>(0);
    return [script, &record, &client, session](LoopbackPeer::Link& link) {
        // 0 for the first connection and 1 for the second; it selects the list of follow-up chunks
        // below.
        const size_t index = static_cast<size_t>((*session)++);
        std::string line;
        bool loginNext = false;
        while (link.readLine(line)) {
            record.addLine(line);
            // The line after CONNECT is the login response, which can hold any characters, so it
            // is named by its position and not by its first word.
            const std::string word = loginNext ? "LOGIN" : line.substr(0, line.find(' '));
            loginNext = word == "CONNECT";
            if (word == "PAGE") {
                std::vector<uint8_t> frames, payload;
                // The data follows the PAGE line directly and is read before any reply goes out.
                // If it breaks off, the connection ends unanswered and the page is not recorded.
                if (!link.readPageData(frames, payload))
                    return;
                record.addPage(frames, payload);
            }
            auto it = script.replies.find(word == "PAGE" ? "PAGEDATA" : word);
            // A scripted reply wins over everything, even the challenge; then come the challenge,
            // the identifier line for LOG, and "200 OK" for the rest.
            std::string reply = it != script.replies.end() ? it->second
                : word == "CONNECT"                        ? script.challenge
                : word == "LOG"                            ? "200 U1"
                                                           : "200 OK";
            link.send(reply + "\r\n");
            // Any LOG reply beginning with 2 leads on to the follow-up, and that includes the "216
            // black" of the black-list test.
            if (word == "LOG" && reply[0] == '2') {
                if (script.silentAfterLog) {
                    link.waitQuit();
                    return;
                }
                // With two lists, a third connection has index 2, which is clamped to 1 and so
                // repeats the second list.
                const auto& chunks = script.followUps[std::min(index, script.followUps.size() - 1)];
                for (const std::string& chunk : chunks) {
                    // Without this wait two chunks could arrive in one receive. The tests about
                    // dropped text depend on where a receive ends, so their results would vary
                    // with timing.
                    EXPECT_TRUE(testkit::waitUntil([&] { return clientTookAll(link.fd(), client); }));
                    link.send(chunk);
                }
                std::string rest;
                link.readLine(rest); // until the client closes
                return;
            }
        }
    };
}

// One peer with everything a session needs. run() fills in new services for each call, while
// record, progress and results carry over from one call to the next.
struct QuickRig {
    // connections is 1 unless the session has to connect again: the busy test, which sends twice,
    // passes 2.
    explicit QuickRig(const QuickScript& script, int connections = 1)
        : peer(quickPeer(script, record, slot), 4, connections)
    {
    }
    int run(const QuickJob& job, SessionPages& pages)
    {
        QuickServices services(progress, slot);
        services.port = peer.port();
        services.timeouts = TransportTimeouts{5000ms, 5000ms};
        // From 2 the countdown shows "2s" and then "1s", both of which the busy test looks for;
        // the step of 1ms keeps that test short.
        services.resendSeconds = 2;
        services.resendStep = 1ms;
        services.printStatement = [this](const QuickJob&, const QuickResults&) { ++statements; };
        services.coderThreads = coders;
        return RunQuickSession(services, job, pages, results);
    }
    std::vector<std::string> lines() { return record.snapshot(); }
    test::PeerRecord record;
    LoopbackPeer peer;
    ConnectionSlot slot;
    RecordingQuickProgress progress;
    QuickResults results;
    int statements = 0;
    int coders = 0; // coder threads (0: the default)
};

// Members not set here keep their defaults. One that matters is resendBusy, which is on unless a
// test clears it.
QuickJob quickJob()
{
    QuickJob job;
    job.userId = "jdupont";
    job.group = "acme";
    job.password = "secret";
    job.server = "127.0.0.1";
    job.faxLabelId = "ACME";
    job.number = "+33140000001";
    job.fine = true;
    return job;
}

// received is the text of one receive and lines what quickFollowUpLines must make of it. name ends
// up in the test's name, so it may hold only letters, digits and underscores.
struct SplitCase {
    const char* name;
    std::string received;
    std::vector<std::string> lines;
};

class QuickFollowUpSplit : public ::testing::TestWithParam<SplitCase> { };

TEST_P(QuickFollowUpSplit, splits_at_carriage_returns)
{
    EXPECT_EQ(quickFollowUpLines(GetParam().received), GetParam().lines);
}

// A line ends at a carriage return, and the next one starts at the first digit after it: "202
// A\r\n\n  xy203 B\r" skips the line feeds, the spaces and "xy" and gives "202 A" and "203 B".
// Text without its own carriage return is lost, and so is "end\r", since no digit follows the
// first line. A carriage return at the very start gives an empty line.
INSTANTIATE_TEST_SUITE_P(
    QuickSession, QuickFollowUpSplit,
    ::testing::Values(SplitCase{"two_lines", "202 SPOOL\r\n210 OK\r\n", {"202 SPOOL", "210 OK"}},
                      SplitCase{"tail_without_cr_dropped", "202 SPOOL\r\n210 cut", {"202 SPOOL"}},
                      SplitCase{"next_line_starts_at_a_digit", "202 A\r\n\n  xy203 B\r", {"202 A", "203 B"}},
                      SplitCase{"no_carriage_return", "210 OK\n", {}},
                      SplitCase{"leading_carriage_return", "\r202 A\r", {"", "202 A"}},
                      SplitCase{"no_digit_after", "202 A\r\nend\r", {"202 A"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(QuickSession, sends_the_variant_commands_and_follows_to_the_end)
{
    QuickScript script;
    // Four chunks, so four receives: the duration and speed arrive apart from the page status, and
    // the final 210 comes alone.
    script.followUps = {{"202 SPOOL\r\n202 NUMEROT\r\n202 PAGE\r\n", "202 DUREE 30\r\n202 SPEED 14400\r\n",
                         "202 PRIX 1.20 EUR\r\n202 FAX END\r\n", "210 OK\r\n"}};
    QuickRig rig(script);
    // One fine and one normal page. The normal one has half the rows, each coded twice, so both
    // carry 2256 * 3 = 6768 bytes.
    FakePages pages({{true, 2256, 3}, {false, 1128, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    const std::vector<std::string> expected = {
        "CONNECT jdupont acme",
        ComputeLoginResponse("secret", 6, "KWTZ"),
        "OPTION PRIORITY 2",
        "OPTION VR 1",
        "OPTION FLID ACME",
        "OPTION BLACK 0",
        "OPTION GOOD 0",
        "OPTION SAFRAN 0",
        "STARTDOC",
        "PAGE",
        "PAGE",
        "END",
        "SENDTO +33140000001",
        "LOG",
    };
    EXPECT_EQ(rig.lines(), expected);
    EXPECT_EQ(rig.results.exitCode, 1);
    EXPECT_EQ(rig.results.faxOutcome, 0);
    EXPECT_EQ(rig.results.finalCode, 210);
    EXPECT_EQ(rig.results.duration, 30);
    EXPECT_EQ(rig.results.speed, 14400);
    EXPECT_EQ(rig.results.price, "1.20 EUR");
    EXPECT_EQ(rig.statements, 1);
    // An ASSERT, because the next check indexes the second page.
    ASSERT_EQ(rig.record.pages.size(), 2u);
    EXPECT_EQ(rig.record.pages[1].size(), 2256u * 3);
    EXPECT_EQ(rig.progress.bars.back(), 100);
    // The bar may stand still but must not go back.
    EXPECT_TRUE(std::is_sorted(rig.progress.bars.begin(), rig.progress.bars.end()));
    // The whole list is compared, so each picture must appear once and in this order; the
    // duration, speed and price lines add none.
    const auto pictures = rig.progress.of("picture");
    EXPECT_EQ(pictures, (std::vector<std::string>{"transmission.bmp", "waiting.bmp", "spools.bmp", "numerot.bmp", "sendpage.bmp", "fax_ok.bmp"}));
    const auto log = rig.progress.of("log");
    EXPECT_NE(std::find(log.begin(), log.end(), "Reception of the cost of the sending"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Operation over"), log.end());
    EXPECT_EQ(rig.progress.of("status").back(), "Operation over");
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

TEST(QuickSession, personalization_fields_talk_before_each_page_and_go_with_the_recipient)
{
    QuickRig rig(QuickScript{});
    FakePages pages({{true, 2256, 3}, {true, 2256, 3}});
    std::vector<int> codes;
    // The hook speaks on the session's own connection through the NetInterface it is given. The
    // peer has no entry for VTEXT, so each call gets the code of the default reply, 200.
    pages.objectData = [&](int index, const NetInterface& net, void* owner) {
        codes.push_back(net.SendCommand(owner, net.connection, formatText("VTEXT 100 %i 600 160 8244 5", index).c_str()));
    };
    QuickJob job = quickJob();
    // The text brings its own leading space, which separates it from the number in the SENDTO line
    // expected below.
    job.personalization = " NOM=\"Dupont\" VILLE=\"Le Mans\"";
    job.sendObjectData = true;
    EXPECT_EQ(rig.run(job, pages), 1);
    EXPECT_EQ(codes, (std::vector<int>{200, 200}));
    const auto lines = rig.lines();
    // Nine lines come before the pages: CONNECT, the login response, six OPTION lines and
    // STARTDOC. Entries 9 to 12 are therefore the two pairs of VTEXT and PAGE.
    const std::vector<std::string> pagesPart(lines.begin() + 9, lines.begin() + 13);
    EXPECT_EQ(pagesPart, (std::vector<std::string>{"VTEXT 100 0 600 160 8244 5", "PAGE", "VTEXT 100 1 600 160 8244 5", "PAGE"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SENDTO +33140000001 NOM=\"Dupont\" VILLE=\"Le Mans\""), lines.end());
    EXPECT_EQ(rig.results.faxOutcome, 0);
}

TEST(QuickSession, objects_talk_only_when_asked_and_a_field_not_taken_fails_before_the_page)
{
    {
        QuickRig rig(QuickScript{});
        FakePages pages({{true, 2256, 3}});
        int talks = 0;
        // sendObjectData is not set in this first job, so the hook must stay unused although the
        // pages offer it.
        pages.objectData = [&](int, const NetInterface&, void*) { ++talks; };
        EXPECT_EQ(rig.run(quickJob(), pages), 1);
        EXPECT_EQ(talks, 0);
    }
    QuickRig rig(QuickScript{});
    FakePages pages({{true, 2256, 3}});
    // The pages now report a refused field. Its text must reach lastErrorText, and the session
    // must stop before the PAGE line goes out.
    pages.refuseObjectData = true;
    QuickJob job = quickJob();
    job.personalization = " NOM=\"Dupont\"";
    job.sendObjectData = true;
    EXPECT_EQ(rig.run(job, pages), 0);
    EXPECT_EQ(rig.results.exitCode, 0);
    EXPECT_EQ(rig.results.lastErrorText, "refused by the test");
    const auto lines = rig.lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "PAGE"), lines.end());
    EXPECT_EQ(rig.progress.of("picture").back(), "fax_error.bmp");
}

TEST(QuickSession, challenge_with_a_leading_zero_reads_as_octal)
{
    QuickScript script;
    // Read as octal, 010 is 8; a decimal reading would give 10 and another login response.
    script.challenge = "204 010";
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    EXPECT_EQ(rig.lines()[1], ComputeLoginResponse("secret", 8, "KWTZ"));
}

TEST(QuickSession, connect_must_answer_204)
{
    QuickScript script;
    script.challenge = "200 5";
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 0);
    // CONNECT is the one line recorded: after a reply other than 204 the password-based response
    // must not be sent, even though "200 5" also carries a number.
    EXPECT_EQ(rig.lines().size(), 1u);
    EXPECT_EQ(rig.progress.of("picture").back(), "fax_error.bmp");
    EXPECT_FALSE(rig.results.lastErrorText.empty());
}

TEST(QuickSession, refused_option_ends_as_error)
{
    QuickScript script;
    // Each OPTION is refused, so the first one ends the session. The result keeps the text for
    // code 501 while the log shows just the general message.
    script.replies["OPTION"] = "501 bad";
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 0);
    EXPECT_EQ(rig.results.lastErrorText, "Bad argument in protocol command");
    const auto log = rig.progress.of("log");
    EXPECT_EQ(log, std::vector<std::string>{"Internal server error"});
}

TEST(QuickSession, log_answered_216_means_black_listed)
{
    QuickScript script;
    script.replies["LOG"] = "216 black";
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    // The return value is 1 although the number was refused: it tells that the session came to its
    // end in order, and the refusal itself is found in blacklisted.
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    EXPECT_TRUE(rig.results.blacklisted);
    EXPECT_EQ(rig.progress.of("picture").back(), "fax_black.bmp");
    EXPECT_EQ(rig.progress.of("log").back(), "This number is blacklisted by server.");
}

TEST(QuickSession, follow_up_line_not_beginning_with_2_is_an_error)
{
    QuickScript script;
    script.followUps = {{"202 SPOOL\r\n", "500 broken\r\n"}};
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 0);
    // LOG was accepted before the bad line came, so the follow-up counts as started even though
    // the run fails.
    EXPECT_TRUE(rig.results.followUpStarted);
    EXPECT_EQ(rig.progress.of("log").back(), "Internal server error");
}

TEST(QuickSession, unknown_second_digit_is_logged_and_the_rest_of_the_receive_dropped)
{
    QuickScript script;
    // The 210 shares a receive with the unknown 230 and must be ignored; taken, it would end the
    // session with outcome 0. The 214 comes in the next receive and is used, which gives outcome
    // 3.
    script.followUps = {{"230 odd\r\n210 dropped\r\n", "214 partial\r\n"}};
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    EXPECT_EQ(rig.results.finalCode, 214);
    EXPECT_EQ(rig.results.faxOutcome, 3);
    const auto log = rig.progress.of("log");
    EXPECT_NE(std::find(log.begin(), log.end(), "230 odd"), log.end());
}

TEST(QuickSession, text_after_the_last_carriage_return_is_dropped)
{
    QuickScript script;
    // "210 cut" has no carriage return and must not be kept to be joined with the next receive. If
    // it were, the final code would be 210 and not 212.
    script.followUps = {{"202 SPOOL\r\n210 cut", "212 wrong\r\n"}};
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    EXPECT_EQ(rig.results.finalCode, 212);
    EXPECT_EQ(rig.results.faxOutcome, 1);
}

TEST(QuickSession, busy_number_is_sent_again_after_the_countdown)
{
    QuickScript script;
    // One list per connection: the first attempt is told busy, the second that the fax was
    // received.
    script.followUps = {{"213 busy\r\n"}, {"211 OK\r\n"}};
    QuickRig rig(script, 2);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    EXPECT_EQ(rig.results.sessions, 2);
    EXPECT_EQ(rig.results.faxOutcome, 0);
    const auto status = rig.progress.of("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "2s"), status.end());
    EXPECT_NE(std::find(status.begin(), status.end(), "1s"), status.end());
    const auto log = rig.progress.of("log");
    EXPECT_NE(std::find(log.begin(), log.end(), "Wait for retry sending"), log.end());
    const auto lines = rig.lines();
    // STARTDOC appears twice because a new attempt sends the whole document again over a new
    // connection.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "STARTDOC"), 2);
}

TEST(QuickSession, busy_without_resend_ends_with_the_busy_outcome)
{
    QuickScript script;
    script.followUps = {{"213 busy\r\n"}};
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    QuickJob job = quickJob();
    // With resending off, the same 213 ends the run after one session and leaves the busy outcome,
    // 2.
    job.resendBusy = false;
    EXPECT_EQ(rig.run(job, pages), 1);
    EXPECT_EQ(rig.results.sessions, 1);
    EXPECT_EQ(rig.results.faxOutcome, 2);
}

TEST(QuickSession, page_of_another_shape_goes_without_data)
{
    QuickRig rig(QuickScript{});
    // 1728 rows is neither the 2256 of a fine page nor the 1128 of a normal one. PAGE is still
    // sent, but its data is just the closing zero.
    FakePages pages({{false, 1728, 3}});
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    ASSERT_EQ(rig.record.frames.size(), 1u);
    EXPECT_EQ(rig.record.frames[0], std::vector<uint8_t>{0});
}

TEST(QuickSession, pages_coded_ahead_on_several_coders_go_in_order_in_their_blocks)
{
    // Rows of 255 bytes fill whole blocks; the page of another shape goes
    // without data.
    const std::vector<FakePages::Page> shapes = {
        {true, 2256, 3}, {false, 1128, 255}, {false, 1728, 3}, {true, 2256, 7}, {true, 2256, 1}};
    QuickRig rig(QuickScript{});
    rig.coders = 3;
    FakePages pages(shapes);
    pages.readers = true;
    EXPECT_EQ(rig.run(quickJob(), pages), 1);
    // One reader per coder thread, as there are more pages than coders.
    EXPECT_EQ(pages.opened, 3);
    ASSERT_EQ(rig.record.pages.size(), shapes.size());
    for (size_t p = 0; p < shapes.size(); ++p) {
        std::vector<uint8_t> payload;
        // Builds the bytes FakePages codes: none for the 1728-row page, each row twice for 1128
        // rows, once otherwise. Row 300, for example, is filled with 300 & 0xFF = 44.
        if (shapes[p].rows != 1728)
            for (int row = 0; row < shapes[p].rows; ++row)
                for (int copy = 0; copy < (shapes[p].rows == 1128 ? 2 : 1); ++copy)
                    payload.insert(payload.end(), shapes[p].rowBytes, static_cast<uint8_t>(row & 0xFF));
        EXPECT_EQ(rig.record.pages[p], payload) << "page " << p + 1;
        // Blocks of 255 bytes after their length, the last one shorter, then 0.
        std::vector<uint8_t> lengths;
        // For the fourth page, 2256 * 7 = 15792 bytes make 61 full blocks and one of 237. The
        // second page's 255-byte rows fill their blocks exactly, so no short block comes before
        // its zero.
        for (size_t at = 0; at < payload.size(); at += 255)
            lengths.push_back(static_cast<uint8_t>(std::min<size_t>(payload.size() - at, 255)));
        lengths.push_back(0);
        EXPECT_EQ(rig.record.frames[p], lengths) << "page " << p + 1;
    }
    EXPECT_EQ(pages.released, pages.composed);
    EXPECT_TRUE(std::is_sorted(rig.progress.bars.begin(), rig.progress.bars.end()));
    EXPECT_EQ(rig.progress.bars.back(), 100);
}

TEST(QuickSession, a_page_whose_coding_throws_fails_with_its_text_before_its_data)
{
    QuickRig rig(QuickScript{});
    FakePages pages({{true, 2256, 3}, {true, 2256, 3}, {true, 2256, 3}});
    // Index 1 is the second page. The exception arises while that page is coded, and must come out
    // as an ordinary failure carrying its text.
    pages.rowHook = [](int page, int row) {
        if (page == 1 && row == 100)
            throw std::runtime_error("out of coding paper");
    };
    EXPECT_EQ(rig.run(quickJob(), pages), 0);
    EXPECT_EQ(rig.results.lastErrorText, "out of coding paper");
    EXPECT_EQ(rig.record.pages.size(), 1u);
    // The page that threw must be released like the others.
    EXPECT_EQ(pages.released, pages.composed);
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

TEST(QuickSession, stop_during_the_follow_up_ends_at_once_without_reports)
{
    QuickScript script;
    script.silentAfterLog = true;
    QuickRig rig(script);
    FakePages pages({{true, 32, 3}});
    // -1 means that the session has not returned yet; its own results are 0 and 1.
    std::atomic<int> result{-1};
    // Taken before the worker starts, since newThread picks out the worker by comparing against
    // this list.
    const auto threads = testkit::threadIds();
    std::thread worker([&] { result.store(rig.run(quickJob(), pages)); });
    const pid_t workerThread = testkit::newThread(threads);
    EXPECT_NE(workerThread, 0);
    EXPECT_TRUE(testkit::waitUntil([&] { return !rig.progress.of("followup").empty(); }));
    // The worker waits for the follow-up that never comes (checks that fail
    // here still stop and join it).
    EXPECT_TRUE(testkit::waitUntil([&] { return testkit::waitsOnDescriptors(workerThread); }));
    // Counted once the worker is seen waiting, so a report that raises the count afterwards must
    // come from the stop.
    const size_t before = rig.progress.count();
    const auto stopAt = std::chrono::steady_clock::now();
    rig.slot.stop();
    EXPECT_TRUE(testkit::waitUntil([&] { return result.load() >= 0; }));
    // Far below the 5000ms timeouts of the rig: a session that merely ran into its timeout would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 100ms);
    // The worker uses rig, pages and result by reference, so it is joined before they go out of
    // scope.
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(rig.progress.count(), before);
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

} // namespace
} // namespace orvalis

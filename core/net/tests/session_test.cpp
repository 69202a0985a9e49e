/*
 * Checks the sending session from its rules up to whole runs. The first tests call the login,
 * host, reply-text, page-coding and framing functions directly. The others run RunSession through
 * SessionRig against the scripted protocol peer and compare the lines the peer recorded, the
 * progress events, the results and the state of the connection slot. Pages are coded on other
 * threads than the one that sends, so several tests use hooks, a mutex and a condition variable to
 * hold one side until the other has got far enough. The last groups go through the final codes of
 * the follow-up and a fault at the steps of a mailing.
 */
#include "session_fixture.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

using namespace std::chrono_literals;

namespace orvalis {
namespace {

using test::FakePages;
using test::LoopbackPeer;
using test::PeerRecord;
using test::PeerScript;

// ------------------------------------------------------------ pure rules

struct LoginCase {
    const char* name;
    std::string password;
    // Signed, because the start position in the key must also wrap correctly for negative numbers.
    int32_t challenge;
    std::string response;
};

class LoginResponse : public ::testing::TestWithParam<LoginCase> { };

TEST_P(LoginResponse, matches_vector)
{
    const LoginCase& c = GetParam();
    // Character i is XORed with the low four bits of key letter (challenge + i) mod 4, counted
    // from 0. For "abcde" and 6 the letters are T, Z, K, W, T: a (0x61) with 4 gives e, b with 10
    // gives h, c with 11 gives h, d with 7 gives c, e with 4 gives a. A challenge of -1 starts at
    // Z, letter 3, and goes on at K. The response stops after 16 characters.
    EXPECT_EQ(ComputeLoginResponse(c.password, c.challenge, "KWTZ"), c.response);
}

// Low four bits of the key letters: K 11, W 7, T 4, Z 10.
INSTANTIATE_TEST_SUITE_P(
    Session, LoginResponse,
    ::testing::Values(LoginCase{"empty_password_gives_empty_response", "", 1234, ""},
                      LoginCase{"challenge_6_selects_letters_2_3_0_1_2", "abcde", 6, "ehhca"},
                      LoginCase{"challenge_0_selects_letters_in_order", "AAAA", 0, "JFEK"},
                      LoginCase{"minus_1_wraps_to_letter_3_then_0", "ab", -1, "ki"},
                      LoginCase{"only_16_characters_count", std::string(20, 'p'), 0, "{wtz{wtz{wtz{wtz"},
                      LoginCase{"printable_password_stays_printable", "0000", 1, "74:;"}),
    [](const auto& row) { return std::string(row.param.name); });

// A name with a leading dot is a domain that still needs its service: 2 selects "dovfax", while
// both 1 and 0 give "mailingfax". A name without the dot is left as it is, whatever the number.
TEST(Session, host_gets_service_prefix_only_for_a_leading_dot)
{
    EXPECT_EQ(sessionHost(".example.net", 2), "dovfax.example.net");
    EXPECT_EQ(sessionHost(".example.net", 1), "mailingfax.example.net");
    EXPECT_EQ(sessionHost(".example.net", 0), "mailingfax.example.net");
    EXPECT_EQ(sessionHost("fax.example.net", 1), "fax.example.net");
    // The prefix has 10 characters and the dotted name 101; the 111 together are cut to 80.
    EXPECT_EQ(sessionHost("." + std::string(100, 'a'), 1).size(), 80u);
}

// code is a server reply, or a negative number for a failed send or receive. accepted tells
// whether the session may go on, which does not follow from text being empty.
struct ReplyTextCase {
    int code;
    bool accepted;
    std::string text;
};

class CheckReplyTable : public ::testing::TestWithParam<ReplyTextCase> { };

TEST_P(CheckReplyTable, maps_code)
{
    // Starts as the opposite of the expected value, so the check also fails if checkReplyText
    // leaves the flag untouched.
    bool accepted = !GetParam().accepted;
    EXPECT_EQ(checkReplyText(GetParam().code, &accepted), GetParam().text);
    EXPECT_EQ(accepted, GetParam().accepted);
}

// 201 is accepted and still has a text, since it is a warning. 204 is unknown to this table,
// although it is the peer's usual answer to CONNECT. The text for -2 ends in a space, which
// belongs to the comparison.
INSTANTIATE_TEST_SUITE_P(
    Session, CheckReplyTable,
    ::testing::Values(ReplyTextCase{200, true, ""}, ReplyTextCase{201, true, "Threshold of prepayment reached"},
                      ReplyTextCase{216, false, "The recipient's number has been refused by the server"},
                      ReplyTextCase{430, false, "Bad setup"}, ReplyTextCase{451, false, "Unavailable account"},
                      ReplyTextCase{455, false, "No page to transmit"},
                      ReplyTextCase{500, false, "Error while sending a protocol command"},
                      ReplyTextCase{501, false, "Bad argument in protocol command"},
                      ReplyTextCase{504, false, "Incorrect number of parameters in protocol command"},
                      ReplyTextCase{505, false, "Time out"},
                      ReplyTextCase{506, false, "Your threshold of prepayment has been exceeded"},
                      ReplyTextCase{507, false, "The threshold of your group has been exceeded"},
                      ReplyTextCase{-1, false, "Error while sending data"},
                      ReplyTextCase{-2, false, "Error while receiving data "},
                      ReplyTextCase{204, false, "Unknown Error N° 204"},
                      ReplyTextCase{999, false, "Unknown Error N° 999"}),
    [](const auto& row) {
        // A test name cannot hold a minus sign, so -1 becomes "minus_1".
        return (row.param.code < 0 ? "minus_" + std::to_string(-row.param.code) : std::to_string(row.param.code));
    });

// The second argument of RecordingProgress turns keeping off: the listener hears the same reports
// either way, but size() stays 0.
TEST(Session, progress_without_keeping_only_hands_reports_to_its_listener)
{
    std::vector<std::string> heard;
    RecordingProgress kept([&](const ProgressEvent& e) { heard.push_back(e.text); });
    RecordingProgress passed([&](const ProgressEvent& e) { heard.push_back(e.text); }, false);
    for (SessionProgress* p : {static_cast<SessionProgress*>(&kept), static_cast<SessionProgress*>(&passed)}) {
        p->statusText(1, "page 1");
        p->addLogLine("sent");
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"page 1", "sent", "page 1", "sent"}));
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(passed.size(), 0u);
}

// A normal page has half the lines of a fine one, so each coded row goes into the buffer twice and
// the page reaches 2256 rows on the wire.
TEST(Session, normal_page_rows_are_coded_twice_and_reported_every_16th)
{
    FakePages pages({{false, 1128, 3}});
    // Selects the page that the row count and the row coding then refer to.
    pages.composePage(0, false);
    std::vector<uint8_t> buffer;
    std::vector<int> reported;
    const size_t n = EncodePageForWire(pages, buffer, [&](int row, int rows) {
        EXPECT_EQ(rows, 1128);
        reported.push_back(row);
    });
    ASSERT_EQ(n, 2256u * 3);
    // Each row takes 2 * 3 bytes: the first copy starts at r * 6 and the second 3 bytes later. Row
    // 500 is filled with 500 & 0xFF = 244.
    for (int r : {0, 1, 500, 1127}) {
        EXPECT_EQ(buffer[static_cast<size_t>(r) * 6], r & 0xFF);
        EXPECT_EQ(buffer[static_cast<size_t>(r) * 6 + 3], r & 0xFF);
    }
    // Rows 0, 16 and so on up to 1120 are reported, which makes 1120 / 16 + 1 = 71 reports.
    EXPECT_EQ(reported.size(), 71u);
    EXPECT_EQ(reported[1], 16);
}

TEST(Session, fine_page_rows_are_coded_once_and_reported_every_32nd)
{
    FakePages pages({{true, 2256, 2}});
    pages.composePage(0, false);
    std::vector<uint8_t> buffer;
    int reports = 0;
    EXPECT_EQ(EncodePageForWire(pages, buffer, [&](int, int) { ++reports; }), 2256u * 2);
    // Twice the rows at half the rate gives the same number as for a normal page: rows 0, 32 and
    // so on up to 2240, so 71.
    EXPECT_EQ(reports, 71);
}

TEST(Session, busy_rows_beyond_the_fixed_buffer_grow_it_instead_of_overflowing)
{
    // 2256 rows of 972 bytes (alternating pixels) need more than 1,461,888 bytes.
    FakePages pages({{true, 2256, 972}});
    pages.composePage(0, false);
    std::vector<uint8_t> buffer;
    // 2256 * 972 = 2,192,832 bytes. The vector starts empty, so the encoder has to make room
    // itself, and must still return the full length.
    EXPECT_EQ(EncodePageForWire(pages, buffer), 2256u * 972);
    EXPECT_GE(buffer.size(), 2256u * 972);
}

// ------------------------------------------------------------ page framing

struct FramingCase {
    // frames lists the length bytes the peer must read, the closing zero included.
    const char* name;
    size_t length;
    std::vector<uint8_t> frames;
};

class PageFraming : public ::testing::TestWithParam<FramingCase> { };

// Sends a page over a real loopback connection and lets the peer take the blocks apart, so both
// the block lengths and the joined payload are checked.
TEST_P(PageFraming, blocks_of_255_then_zero)
{
    const FramingCase& c = GetParam();
    std::vector<uint8_t> page(c.length);
    // The pattern repeats after 256 bytes but the blocks hold 255, so neighbouring blocks differ,
    // and a block sent twice or out of order would show in the payload.
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 7);
    // Carries what was read from the peer's thread to the test's thread.
    std::promise<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> seen;
    LoopbackPeer peer([&](LoopbackPeer::Link& link) {
        std::vector<uint8_t> frames, payload;
        link.readPageData(frames, payload);
        seen.set_value({frames, payload});
    });
    ScriptedMessageSink sink(test::failOnViolation());
    Messages messages(sink, "Orvalis");
    ConnectionSlot slot;
    Transport transport(messages, slot);
    // Without a connection the rest has no meaning, and waiting for the peer's result would block;
    // hence the ASSERT that follows.
    int fd = transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SendPageData(transport, fd, page.data(), page.size()), 1);
    // Blocks until the peer has read up to the closing zero, so the comparison cannot run on half
    // a page.
    auto [frames, payload] = seen.get_future().get();
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(payload, page);
    transport.CloseConnection(fd);
}

// 600 bytes split into 255 + 255 + 90. A length that divides evenly, such as 510, gets no short
// block and goes straight to the zero, and an empty page is the zero alone.
INSTANTIATE_TEST_SUITE_P(Session, PageFraming,
                         ::testing::Values(FramingCase{"bytes_600", 600, {255, 255, 90, 0}},
                                           FramingCase{"bytes_510", 510, {255, 255, 0}},
                                           FramingCase{"bytes_255", 255, {255, 0}},
                                           FramingCase{"empty_page", 0, {0}},
                                           FramingCase{"bytes_100000", 100000,
                                                       [] {
                                                           // 392 * 255 = 99960, which leaves 40 bytes for the
                                                           // last block.
                                                           std::vector<uint8_t> f(392, 255);
                                                           f.push_back(40);
                                                           f.push_back(0);
                                                           return f;
                                                       }()}),
                         [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------ wire form

// The bytes SendPageData puts on the wire for length coded bytes.
std::vector<uint8_t> framed(const uint8_t* data, size_t length)
{
    std::vector<uint8_t> out;
    for (size_t at = 0; at < length; at += 255) {
        const size_t n = std::min<size_t>(length - at, 255);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data + at, data + at + n);
    }
    out.push_back(0);
    return out;
}

// The page's row count and row size decide where the block borders fall; that is all these cases
// vary.
struct FramedCase {
    const char* name;
    FakePages::Page page;
};

class FramedCoding : public ::testing::TestWithParam<FramedCase> { };

// Codes the page plainly and frames the result afterwards, then has EncodePageFramed do both in
// one pass. The bytes and the reported rows must be the same.
TEST_P(FramedCoding, is_the_framing_of_the_plain_coding)
{
    FakePages pages({GetParam().page});
    ASSERT_TRUE(pages.composePage(0, false));
    std::vector<uint8_t> plain;
    std::vector<int> plainReports;
    const size_t n = EncodePageForWire(pages, plain, [&](int row, int) { plainReports.push_back(row); });
    // A buffer used before (nothing of its old bytes may show), and one that
    // grows from nothing as the rows come.
    for (std::vector<uint8_t> wire : {std::vector<uint8_t>(kCodedPageBufferSize, 0xAA), std::vector<uint8_t>{}}) {
        std::vector<int> wireReports;
        const size_t m = EncodePageFramed(pages, wire, [&](int row, int) { wireReports.push_back(row); });
        // An ASSERT, because the next line takes m bytes from wire and would run past its end if
        // the encoder returned too much.
        ASSERT_LE(m, wire.size());
        EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + static_cast<long>(m)), framed(plain.data(), n));
        EXPECT_EQ(wireReports, plainReports);
    }
}

// 17 rows of 15 bytes make exactly one block of 255. Rows of 700 bytes reach across blocks: 9 *
// 700 = 6300 is 24 full blocks and 180 bytes. Doubled rows of 85 bytes end a block after every
// third copy, so the two copies of a row can fall into different blocks. Rows of 254 and 256 bytes
// move the border by one byte each time.
INSTANTIATE_TEST_SUITE_P(Session, FramedCoding,
                         ::testing::Values(FramedCase{"fine_rows_of_3", {true, 2256, 3}},
                                           FramedCase{"rows_of_255", {true, 40, 255}},
                                           FramedCase{"rows_of_254", {true, 40, 254}},
                                           FramedCase{"rows_of_256", {true, 40, 256}},
                                           FramedCase{"rows_over_two_blocks", {true, 9, 700}},
                                           FramedCase{"last_block_exactly_full", {true, 17, 15}},
                                           FramedCase{"normal_rows_doubled", {false, 1128, 85}},
                                           FramedCase{"busy_rows_grow_the_buffer", {true, 2256, 972}},
                                           FramedCase{"no_rows", {true, 0, 3}}),
                         [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------ whole sessions

SendJob mailingJob(RecipientList& list)
{
    SendJob job;
    job.userId = "jdupont";
    job.group = "acme";
    job.password = "secret";
    job.server = "127.0.0.1";
    job.priority = 1;
    job.faxLabelId = "ACME";
    job.comment = "Q4_prices";
    job.streamMode = false;
    job.recipients = &list;
    return job;
}

// Each append must return 1; otherwise the tests that count SENDTO lines would fail for a reason
// hard to see.
RecipientList twoRecipients()
{
    RecipientList list;
    list.reset();
    EXPECT_EQ(list.append("+33140000001 NAME=\"Ada\""), 1);
    EXPECT_EQ(list.append("+33140000002 NAME=\"Bob\""), 1);
    return list;
}

// One session against the protocol peer, run on the test thread. Its own job
// is the mailing to two recipients; a test may change it or run another.
struct SessionRig {
    // A run that reaches the peer uses up one of its connections, so a test with two such runs
    // passes 2.
    explicit SessionRig(PeerScript script, int connections = 1)
        : peer(test::protocolPeer(std::move(script), record), 4, connections) { }

    int run(SessionPages& pages) { return run(job, pages); }
    // Builds new services for each call and lets adjust change them last, so it can override
    // anything set here, such as the transport or the number of coders. The progress, results and
    // counters are the rig's own and carry over between calls.
    int run(SendJob& sessionJob, SessionPages& pages, const std::function<void(SessionServices&)>& adjust = {})
    {
        SessionServices services(messages, progress, slot);
        services.port = peer.port();
        services.timeouts = TransportTimeouts{5000ms, 5000ms};
        // The two callbacks only count. Tests use the counts to see that an accepted mailing is
        // announced once and that a statement is printed for a received fax alone.
        services.accepted = [this] { ++accepted; };
        services.printStatement = [this](const SendJob&, const SessionResults&) { ++statements; };
        if (adjust)
            adjust(services);
        return RunSession(services, sessionJob, pages, results);
    }
    std::vector<std::string> lines() { return record.snapshot(); }

    // Declared before the peer, whose script holds a reference to it, so it exists first and is
    // destroyed last.
    PeerRecord record;
    LoopbackPeer peer;
    // Must stay ahead of job, which is initialised with this list's address.
    RecipientList list = twoRecipients();
    SendJob job = mailingJob(list);
    // Has to come before messages, which is built on it. A message the script does not allow fails
    // the test.
    ScriptedMessageSink sink{test::failOnViolation()};
    Messages messages{sink, "Orvalis"};
    ConnectionSlot slot;
    RecordingProgress progress;
    SessionResults results;
    int accepted = 0;
    int statements = 0;
};

TEST(SessionRun, mailing_without_follow_up_sends_every_step_in_order)
{
    SessionRig rig(PeerScript{});
    FakePages pages({{true, 2256, 3}, {false, 1128, 3}});
    EXPECT_EQ(rig.run(pages), 1);
    // The complete dialogue is compared, so an extra command fails as surely as a missing one. END
    // goes out twice after the recipients, and the peer answers both with its end reply, from
    // which uniqueId is taken.
    const std::vector<std::string> expected = {
        "CONNECT jdupont acme",
        ComputeLoginResponse("secret", 6, "KWTZ"),
        "OPTION VR 1",
        "OPTION PRIORITY 1",
        "OPTION FLID ACME",
        "OPTION COMMENT Q4_prices",
        "OPTION BURN 0",
        "OPTION SAFRAN 0",
        "OPTION BLACK 0",
        "OPTION GOOD 0",
        "STARTDOC",
        "PAGE",
        "PAGE",
        "ENDPAGES",
        "SENDTO +33140000001 NAME=\"Ada\"",
        "SENDTO +33140000002 NAME=\"Bob\"",
        "END",
        "END",
    };
    EXPECT_EQ(rig.lines(), expected);
    EXPECT_EQ(rig.results.success, 1);
    EXPECT_EQ(rig.results.uniqueId, "UID-4711");
    EXPECT_EQ(rig.results.lastErrorText, "");
    EXPECT_EQ(rig.accepted, 1);
    ASSERT_EQ(rig.record.pages.size(), 2u);
    EXPECT_EQ(rig.record.pages[0].size(), 2256u * 3);
    EXPECT_EQ(rig.record.pages[1].size(), 2256u * 3); // normal rows doubled
    // -1 shows that the session closed its connection and emptied the slot.
    EXPECT_EQ(rig.slot.descriptor(), -1);

    // Reports: bars, the closing notifications, no failure.
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 0);
    const std::vector<ProgressEvent> events = rig.progress.events();
    // Guards the access to the last two events below.
    ASSERT_GE(events.size(), 2u);
    // The order of the closing reports counts: first the view is set back to 0, then Done comes
    // with 1 for success.
    EXPECT_EQ(events[events.size() - 2].kind, ProgressEvent::View);
    EXPECT_EQ(events[events.size() - 2].subject, 0);
    EXPECT_EQ(events.back().kind, ProgressEvent::Done);
    EXPECT_EQ(events.back().subject, 1);
    EXPECT_EQ(rig.progress.steps(ProgressBar::Objects), 4);
    EXPECT_EQ(rig.progress.steps(ProgressBar::PageData), 2 * 72 + 1);
    EXPECT_EQ(rig.progress.steps(ProgressBar::Recipients), 2);
    EXPECT_EQ(pages.released, 2);
    const auto part2 = rig.progress.statusTexts(2);
    // 1120 is the last reported row of a normal page, the highest multiple of 16 below 1128.
    // Images are numbered from 0 here, so image 1 is the second page.
    EXPECT_NE(std::find(part2.begin(), part2.end(), "Sending image 1 line 1120 sur 1128"), part2.end());
    EXPECT_NE(std::find(part2.begin(), part2.end(), "Sending page font 0"), part2.end());
    EXPECT_EQ(rig.progress.statusTexts(1).back(), "Waiting");
}

// A name only the test's resolver knows: the session must reach the peer
// through the resolver or the transport its services hand it.
int resolveFaxTest(const std::string& name, in_addr& address)
{
    if (name != "fax.test")
        return EAI_NONAME;
    address.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}

TEST(SessionRun, speaks_over_the_transport_or_the_resolver_its_services_give)
{
    // Two connections are enough for three runs, because the last run fails before it reaches the
    // peer.
    SessionRig rig(PeerScript{}, 2);
    rig.job.server = "fax.test";
    FakePages pages({{true, 32, 3}});

    // The session's own transport with the services' resolver.
    EXPECT_EQ(rig.run(rig.job, pages, [](SessionServices& s) { s.resolver = resolveFaxTest; }), 1);

    // A transport handed in: the session speaks over it and leaves its last reply there.
    ConnectionSlot handedSlot;
    Transport handed(rig.messages, handedSlot, TransportTimeouts{5000ms, 5000ms});
    handed.setResolver(resolveFaxTest);
    EXPECT_EQ(rig.run(rig.job, pages, [&](SessionServices& s) { s.transport = &handed; }), 1);
    // The reply is kept without its line ending, and being the one to the final END it shows that
    // the whole session went over this transport.
    EXPECT_STREQ(handed.replyLine(), "200 UID-4711");
    const std::vector<std::string> lines = rig.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "STARTDOC"), 2);

    // Without either, the name does not resolve and the session fails to connect.
    EXPECT_EQ(rig.run(pages), 0);
    // The events of all three runs are in one recorder, so a count of 1 also proves that the first
    // two reported no failure.
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
}

TEST(SessionRun, stream_mode_sends_bare_lines_without_replies)
{
    SessionRig rig(PeerScript{});
    rig.job.streamMode = true;
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(pages), 1);
    std::vector<std::string> lines = rig.lines();
    // The last five lines are SENDMAILING, the two recipients and both END lines. The peer gives
    // no answer to lines beginning with +, so a session that waited for one would run into its
    // timeout.
    std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"SENDMAILING", "+33140000001 NAME=\"Ada\"", "+33140000002 NAME=\"Bob\"", "END", "END"}));
}

TEST(SessionRun, stream_mode_refusal_of_sendmailing_is_retried)
{
    PeerScript script;
    // The peer answers every SENDMAILING the same; a first 451 then 200 needs a counter.
    script.replies["SENDMAILING"] = "451 later";
    SessionRig rig(script);
    rig.job.streamMode = true;
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(pages), 0);
    const auto lines = rig.lines();
    // The peer refuses each attempt alike, so this is the full number of tries: eight SENDMAILING
    // lines before the session gives up with the text for 451 and one failure report.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SENDMAILING"), 8);
    EXPECT_EQ(rig.results.lastErrorText, "Unavailable account");
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
}

TEST(SessionRun, empty_options_are_left_out_but_status_36_is_shown)
{
    SessionRig rig(PeerScript{});
    rig.job.faxLabelId.clear();
    rig.job.comment.clear();
    rig.job.emailAck = true; // without an address nothing is sent
    // These four produce an OPTION line with 0 when they are off, as in the full mailing; switched
    // on, they send nothing.
    rig.job.burnFlag = rig.job.safranFlag = rig.job.blackFlag = rig.job.goodFlag = true;
    rig.job.normalForced = true;
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(pages), 1);
    const std::vector<std::string> lines = rig.lines();
    // After CONNECT and the login response, just these two options may come before STARTDOC.
    // normalForced is what turns VR from 1 to 0.
    const std::vector<std::string> head(lines.begin() + 2, lines.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"OPTION VR 0", "OPTION PRIORITY 1", "STARTDOC"}));
    // The status text for the burnt numbers list appears although no BURN option was sent, so a
    // status report here does not prove that a command went out.
    const auto part2 = rig.progress.statusTexts(2);
    EXPECT_NE(std::find(part2.begin(), part2.end(),
                        "Protocole : Setting the management mode for the burnt numbers list"),
              part2.end());
}

TEST(SessionRun, connect_answered_with_200_is_accepted_and_its_number_is_the_challenge)
{
    PeerScript script;
    // Unlike the quick session, which insists on 204, this one accepts 200 and takes 17 as the
    // number for the login response.
    script.challenge = "200 17";
    SessionRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(pages), 1);
    EXPECT_EQ(rig.lines()[1], ComputeLoginResponse("secret", 17, "KWTZ"));
}

TEST(SessionRun, argument_line_breaks_cannot_start_another_command)
{
    SessionRig rig(PeerScript{});
    RecipientList list;
    list.reset();
    // Put on the wire unchanged, this would end the SENDTO line early and make the rest of the
    // text an END command.
    EXPECT_EQ(list.append("+33140000001 NAME=\"x\r\nEND\""), 1);
    SendJob job = mailingJob(list);
    job.comment = "hello\r\nSENDTO +33999";
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(job, pages), 1);
    const auto lines = rig.lines();
    // The carriage return and the line feed each become a space, which is why two spaces stand
    // where the break was.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OPTION COMMENT hello  SENDTO +33999"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SENDTO +33140000001 NAME=\"x  END\""), lines.end());
    // The same two END lines as in any mailing: none came from the recipient's text.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "END"), 2);
}

TEST(SessionRun, refused_sendto_ends_the_whole_mailing_once)
{
    PeerScript script;
    script.replies["SENDTO"] = "216 refused";
    SessionRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(pages), 0);
    const auto lines = rig.lines();
    // There are two recipients, but the first refusal ends the run, so the second SENDTO is not
    // sent, and no END either.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SENDTO", 0) == 0; }),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "END"), 0);
    EXPECT_EQ(rig.results.lastErrorText, "The recipient's number has been refused by the server");
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
    EXPECT_EQ(rig.progress.count(ProgressEvent::Done), 0);
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

TEST(SessionRun, page_not_acknowledged_fails_with_a_text)
{
    PeerScript script;
    // The peer reads and records the page before it sends this refusal, which is why one page is
    // found in the record although the step failed.
    script.pageAck = "455 nothing";
    SessionRig rig(script);
    FakePages pages({{true, 32, 3}, {true, 32, 3}});
    EXPECT_EQ(rig.run(pages), 0);
    EXPECT_EQ(rig.results.lastErrorText, "No page to transmit");
    EXPECT_EQ(pages.released, pages.composed); // the second page was coded ahead and released too
    EXPECT_EQ(rig.record.pages.size(), 1u);
}

TEST(SessionRun, the_page_after_next_is_coded_while_the_current_one_is_on_the_wire)
{
    // The peer holds page 1's data unread until three pages were coded:
    // only a coder working beside the upload gets there.
    std::mutex mutex;
    std::condition_variable coded;
    int released = 0;
    bool codedAhead = false;
    PeerScript script;
    // Runs on the peer's thread, between the PAGE line and the reading of its data. Returning at
    // once for later pages keeps the rest of the session unhindered.
    script.beforePageData = [&](size_t page) {
        if (page != 0)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        // The wait is bounded, so if the pages were coded one by one between uploads the test
        // would fail after 5 seconds and not hang.
        codedAhead = coded.wait_for(lock, 5s, [&] { return released >= 3; });
    };
    SessionRig rig(script);
    FakePages pages({{true, 32, 3}, {true, 32, 4}, {true, 32, 5}});
    // Called from the coding thread after a page is released, that is, when its rows are all in a
    // buffer.
    pages.onReleased = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++released;
        }
        coded.notify_all();
    };
    EXPECT_EQ(rig.run(pages), 1);
    EXPECT_TRUE(codedAhead);
    ASSERT_EQ(rig.record.pages.size(), 3u);
    // The rows are 3, 4 and 5 bytes long, so the sizes of 96, 128 and 160 also show that the pages
    // went out in order.
    for (size_t p = 0; p < 3; ++p)
        EXPECT_EQ(rig.record.pages[p].size(), 32u * (3 + p));
    EXPECT_EQ(pages.composed, 3);
    EXPECT_EQ(pages.released, 3);
}

TEST(SessionRun, a_page_that_cannot_be_made_fails_its_own_step_after_the_pages_before_it)
{
    SessionRig rig(PeerScript{});
    FakePages pages({{true, 32, 3}, {true, 32, 3}, {true, 32, 3}});
    // Pages are counted from 0 here and from 1 in the texts, so the failure is reported for page
    // 2.
    pages.refuseCompose = 1;
    EXPECT_EQ(rig.run(pages), 0);
    EXPECT_EQ(rig.results.failedStep, "page 2");
    EXPECT_EQ(rig.results.lastErrorText, "Page 2 could not be prepared for sending");
    EXPECT_EQ(rig.record.pages.size(), 1u);
    // The refused page is included, since composePage counts before it refuses; page 3 is not
    // touched.
    EXPECT_EQ(pages.composed, 2) << "nothing is coded after a page that failed";
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

TEST(SessionRun, an_error_thrown_while_coding_fails_the_session_at_that_page)
{
    SessionRig rig(PeerScript{});
    FakePages pages({{true, 32, 3}, {true, 32, 3}});
    // The exception is thrown on the thread that codes and has to reach the session as a plain
    // text. Row 10 lies inside the page, so the page is already composed and must be released.
    pages.rowHook = [](int page, int row) {
        if (page == 1 && row == 10)
            throw std::runtime_error("out of coding paper");
    };
    EXPECT_EQ(rig.run(pages), 0);
    EXPECT_EQ(rig.results.failedStep, "page 2");
    EXPECT_EQ(rig.results.lastErrorText, "out of coding paper");
    EXPECT_EQ(rig.record.pages.size(), 1u);
    EXPECT_EQ(pages.released, pages.composed);
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

// ------------------------------------------------------------ several coders

// Runs the rig's session over pages that give readers, coded on coders threads.
int runWithCoders(SessionRig& rig, FakePages& pages, int coders = 3)
{
    pages.readers = true;
    return rig.run(rig.job, pages, [coders](SessionServices& services) { services.coderThreads = coders; });
}

// The payload FakePages codes for a page: each row's index, rowBytes times
// (twice over on a 1128-row page).
std::vector<uint8_t> fakePayload(const FakePages::Page& page)
{
    // The row index is cut to a byte as in FakePages: row 256 is filled with 0 again. The doubling
    // goes by the row count, not by the fine flag.
    std::vector<uint8_t> out;
    for (int row = 0; row < page.rows; ++row)
        for (int copy = 0; copy < (page.rows == 1128 ? 2 : 1); ++copy)
            out.insert(out.end(), page.rowBytes, static_cast<uint8_t>(row & 0xFF));
    return out;
}

TEST(SessionCoders, pages_coded_side_by_side_leave_in_order)
{
    // Page 1's coding waits until two later pages are done: they overtake it
    // on other coders and still go on the wire after it.
    const std::vector<FakePages::Page> shapes = {{true, 32, 3}, {true, 32, 4}, {true, 40, 5}, {true, 32, 300}, {false, 1128, 2}, {true, 33, 7}};
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;
    bool overtaken = false;
    FakePages pages(shapes);
    // Holds the coder that got the first page at its first row. That page cannot be released
    // meanwhile, so both releases it waits for belong to later pages.
    pages.rowHook = [&](int page, int row) {
        if (page != 0 || row != 0)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        // If the pages were coded strictly one after another, the count would stay at 0; the limit
        // of 5 seconds then ends the wait and overtaken stays false.
        overtaken = changed.wait_for(lock, 5s, [&] { return released >= 2; });
    };
    pages.onReleased = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++released;
        }
        changed.notify_all();
    };
    SessionRig rig(PeerScript{});
    EXPECT_EQ(runWithCoders(rig, pages), 1);
    EXPECT_TRUE(overtaken);
    EXPECT_EQ(pages.opened, 3);
    ASSERT_EQ(rig.record.pages.size(), shapes.size());
    // Each shape differs in rows or row size, so a swapped pair of pages would be caught. Rows of
    // 300 bytes are longer than a block.
    for (size_t p = 0; p < shapes.size(); ++p)
        EXPECT_EQ(rig.record.pages[p], fakePayload(shapes[p])) << "page " << p + 1;
    EXPECT_EQ(pages.composed, 6);
    EXPECT_EQ(pages.released, 6);
    EXPECT_EQ(rig.results.uniqueId, "UID-4711");
}

TEST(SessionCoders, without_readers_or_with_one_page_one_coder_shares_the_pages)
{
    for (const size_t count : {size_t{1}, size_t{3}}) {
        for (const bool readers : {false, true}) {
            FakePages pages(std::vector<FakePages::Page>(count, {true, 32, 3}));
            SessionRig rig(PeerScript{});
            pages.readers = readers;
            EXPECT_EQ(rig.run(rig.job, pages, [](SessionServices& services) { services.coderThreads = 4; }), 1);
            // Four coders are asked for, but three pages need no more than three, so three readers
            // are opened. For a single page, or without readers, the pages object itself is used
            // and none is opened.
            EXPECT_EQ(pages.opened, readers && count > 1 ? 3 : 0) << count << " pages";
            EXPECT_EQ(rig.record.pages.size(), count);
            EXPECT_EQ(pages.released, pages.composed);
        }
    }
}

TEST(SessionCoders, a_page_that_fails_on_its_coder_fails_the_session_at_its_own_step)
{
    // Two ways for page 3 to fail: being refused before a row is coded, or breaking off in the
    // middle. Both must end at the same step and differ in the text alone.
    struct Case {
        bool refuse; // composePage refuses page 3, or its coding throws
        const char* text;
    };
    for (const Case c : {Case{true, "Page 3 could not be prepared for sending"}, Case{false, "out of coding paper"}}) {
        SCOPED_TRACE(c.text);
        FakePages pages(std::vector<FakePages::Page>(7, {true, 32, 3}));
        if (c.refuse)
            pages.refuseCompose = 2;
        else
            pages.rowHook = [](int page, int row) {
                if (page == 2 && row == 10)
                    throw std::runtime_error("out of coding paper");
            };
        SessionRig rig(PeerScript{});
        EXPECT_EQ(runWithCoders(rig, pages), 0);
        EXPECT_EQ(rig.results.failedStep, "page 3");
        EXPECT_EQ(rig.results.lastErrorText, c.text);
        // Pages 1 and 2 are still sent, even if page 3 failed on its coder before they were taken:
        // the failure waits for its turn.
        EXPECT_EQ(rig.record.pages.size(), 2u);
        // Pages after the failed one may have been coded on the other
        // coders (at most one each), never more.
        EXPECT_LE(pages.composed, 6);
        // A page that composePage refused was counted as composed but has nothing to release,
        // hence the difference of one. A page whose coding threw is released like the others.
        EXPECT_EQ(pages.released, pages.composed - (c.refuse ? 1 : 0));
        EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
        EXPECT_EQ(rig.slot.descriptor(), -1);
    }
}

TEST(SessionCoders, coders_stay_at_most_one_page_each_ahead_of_the_wire)
{
    // The peer holds page 1's data unread and sends no reply: page 1 is in
    // the socket and its buffer went back, so the three coders make pages 2
    // to 5 and then wait for the session to take page 2.
    std::mutex mutex;
    std::condition_variable coded;
    int released = 0;
    int releasedWhileHeld = 0;
    PeerScript script;
    script.beforePageData = [&](size_t page) {
        if (page != 0)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(coded.wait_for(lock, 5s, [&] { return released >= 5; }));
        // Read under the same lock as soon as the wait ends, while page 1's data is still unread.
        // A coder that had run further ahead by then would show as more than 5.
        releasedWhileHeld = released;
    };
    FakePages pages(std::vector<FakePages::Page>(9, {true, 32, 3}));
    pages.onReleased = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++released;
        }
        // Notified outside the inner block, so the woken peer thread finds the mutex free.
        coded.notify_all();
    };
    SessionRig rig(script);
    EXPECT_EQ(runWithCoders(rig, pages), 1);
    // Nothing more can be made until page 2 is taken.
    EXPECT_EQ(releasedWhileHeld, 5);
    EXPECT_EQ(rig.record.pages.size(), 9u);
    EXPECT_EQ(pages.released, 9);
}

TEST(SessionRun, warning_201_is_accepted_and_cleared_by_the_next_command)
{
    PeerScript script;
    // The warning lets the session go on. Its text is in place after STARTDOC, but the replies to
    // later commands replace it, so a successful run ends with an empty text.
    script.replies["STARTDOC"] = "201 threshold";
    SessionRig rig(script);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(pages), 1);
    EXPECT_EQ(rig.results.lastErrorText, "");
}

TEST(SessionRun, object_data_talks_to_the_server_through_the_net_interface)
{
    SessionRig rig(PeerScript{});
    FakePages pages({{false, 32, 3}});
    int code = 0;
    pages.objectData = [&](int index, const NetInterface& net, void* owner) {
        EXPECT_EQ(index, 0);
        // The call waits for the server's answer and returns its code. VTEXT has no scripted
        // reply, so the peer's default gives 200.
        code = net.SendCommand(owner, net.connection, "VTEXT 100 100 600 160 8244 5");
    };
    EXPECT_EQ(rig.run(pages), 1);
    EXPECT_EQ(code, 200);
    const auto lines = rig.lines();
    auto vtext = std::find(lines.begin(), lines.end(), "VTEXT 100 100 600 160 8244 5");
    // Stops the test before the iterator is used. The next check then needs the entry after it:
    // the object data must come directly before its page.
    ASSERT_NE(vtext, lines.end());
    EXPECT_EQ(*(vtext + 1), "PAGE");
}

TEST(SessionRun, object_data_not_taken_fails_the_transmission_before_the_page)
{
    SessionRig rig(PeerScript{});
    FakePages pages({{false, 32, 3}});
    // The hook's refusal is a failure of the whole session, and it has to show before the PAGE
    // line is sent.
    pages.refuseObjectData = true;
    EXPECT_EQ(rig.run(pages), 0);
    EXPECT_EQ(rig.results.lastErrorText, "refused by the test");
    const auto lines = rig.lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "PAGE"), lines.end());
}

// ------------------------------------------------------------ follow-up

SendJob sendToOneJob(RecipientList& list)
{
    SendJob job;
    job.userId = "jdupont";
    job.group = "acme";
    job.password = "secret";
    job.server = "127.0.0.1";
    job.priority = 2;
    job.followUp = true;
    job.streamMode = false;
    job.burnFlag = job.safranFlag = job.blackFlag = job.goodFlag = false;
    job.recipients = &list;
    list.reset();
    EXPECT_EQ(list.append("+33140000001"), 1);
    return job;
}

TEST(SessionFollowUp, status_lines_move_the_view_and_fill_the_results)
{
    PeerScript script;
    script.endReply = "200 U-99";
    script.followUp = {"202 NUMEROT +33140000001", "202 SPOOL", "202 PAGE 1", "202 PAGE", "203 NOP",
                       "202 PROTO", "202 DUREE 42", "202 SPEED 9600", "202 PRIX 0.35 EUR",
                       "210 received"};
    SessionRig rig(script);
    RecipientList list;
    SendJob job = sendToOneJob(list);
    FakePages pages({{true, 32, 3}});
    // A session with a follow-up returns 0 and leaves success at 0 even when the fax arrived;
    // faxOutcome is the value that tells how it went.
    EXPECT_EQ(rig.run(job, pages), 0);
    EXPECT_EQ(rig.lines().back(), "LOG");
    EXPECT_EQ(rig.results.success, 0);
    EXPECT_TRUE(rig.results.followUpActive);
    EXPECT_EQ(rig.results.faxOutcome, 0);
    EXPECT_EQ(rig.results.duration, 42);
    EXPECT_EQ(rig.results.speed, 9600);
    EXPECT_EQ(rig.results.price, "0.35 EUR");
    EXPECT_EQ(rig.results.uniqueId, "U-99");
    EXPECT_EQ(rig.statements, 1);
    EXPECT_EQ(rig.accepted, 0);
    // The log takes the texts of the 202 lines without their code. NOP, sent with 203, goes to the
    // status line and not to the log, and the final 210 is not logged either.
    EXPECT_EQ(rig.progress.logLines(),
              (std::vector<std::string>{"NUMEROT +33140000001", "SPOOL", "PAGE 1", "PAGE", "PROTO", "DUREE 42",
                                        "SPEED 9600", "PRIX 0.35 EUR"}));
    std::vector<int> states;
    for (const ProgressEvent& e : rig.progress.events())
        if (e.kind == ProgressEvent::FollowUp)
            states.push_back(e.subject);
    // Waiting is reported before the first line has come. The two PAGE lines give a single Sending
    // state, and the duration, speed and price lines change no state.
    EXPECT_EQ(states, (std::vector<int>{static_cast<int>(FollowUpState::Waiting), static_cast<int>(FollowUpState::Dialling), static_cast<int>(FollowUpState::Spooled), static_cast<int>(FollowUpState::Sending), static_cast<int>(FollowUpState::Synchronising), static_cast<int>(FollowUpState::Received)}));
    const auto part2 = rig.progress.statusTexts(2);
    EXPECT_NE(std::find(part2.begin(), part2.end(), "NOP"), part2.end());
    EXPECT_EQ(part2.back(), "Help... [F1]");
    ProgressEvent done{};
    ASSERT_TRUE(rig.progress.last(ProgressEvent::Done, done));
    EXPECT_EQ(done.subject, 0);
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

// outcome is the coarse result, state what the view shows. They are listed apart because several
// states share outcome 4.
struct FinalCase {
    const char* name;
    std::vector<std::string> lines;
    int outcome;
    FollowUpState state;
};

class FollowUpFinalCodes : public ::testing::TestWithParam<FinalCase> { };

// Each run returns 0, as the follow-up session does for a received fax too, so the outcome and the
// last reported state carry the result.
TEST_P(FollowUpFinalCodes, sets_outcome_and_state)
{
    PeerScript script;
    script.followUp = GetParam().lines;
    SessionRig rig(script);
    rig.messages.setUnattended(true);
    RecipientList list;
    SendJob job = sendToOneJob(list);
    FakePages pages({{true, 32, 3}});
    EXPECT_EQ(rig.run(job, pages), 0);
    EXPECT_EQ(rig.results.faxOutcome, GetParam().outcome);
    ProgressEvent last{};
    ASSERT_TRUE(rig.progress.last(ProgressEvent::FollowUp, last));
    EXPECT_EQ(last.subject, static_cast<int>(GetParam().state));
    // A statement is printed for a received fax alone.
    EXPECT_EQ(rig.statements, GetParam().outcome == 0 ? 1 : 0);
    if (GetParam().outcome != 0) {
        // The error text is looked up through the state and not written out, so rewording the
        // string table does not break the test.
        EXPECT_EQ(rig.results.lastErrorText, stringTableText(followUpStateInfo(GetParam().state).textId));
    }
}

// 215, 216 and 500 all give outcome 4 but different states. In the last case the peer sends the
// incomplete code "21" and its script ends, so no final code arrives; this counts as OtherEnd,
// like 215.
INSTANTIATE_TEST_SUITE_P(
    SessionFollowUp, FollowUpFinalCodes,
    ::testing::Values(FinalCase{"code_211_received", {"211 ok"}, 0, FollowUpState::Received},
                      FinalCase{"code_212_not_arrived", {"212 no"}, 1, FollowUpState::NotArrived},
                      FinalCase{"code_213_busy", {"202 NUMEROT", "213 busy"}, 2, FollowUpState::Busy},
                      FinalCase{"code_214_partial", {"214 part"}, 3, FollowUpState::Partial},
                      FinalCase{"code_215_other_end", {"215 err"}, 4, FollowUpState::OtherEnd},
                      FinalCase{"code_216_refused", {"216 no"}, 4, FollowUpState::Refused},
                      FinalCase{"code_500_network", {"500 net"}, 4, FollowUpState::NetworkError},
                      FinalCase{"lost_connection", {"202 SPOOL", "21"}, 4, FollowUpState::OtherEnd}),
    [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------ faults at every step

struct FaultCase {
    const char* name;
    std::string step; // command word (LOGIN for the response, PAGEDATA for the page data)
    bool close; // drop the connection instead of refusing
    std::string reply; // refusal line
    std::string text; // expected LastErrorText
};

class SessionFaults : public ::testing::TestWithParam<FaultCase> { };

// Puts one fault into an otherwise normal mailing and checks that it ends in the same way at
// whichever step it occurs: one failure report, a text, no Done and no connection left.
TEST_P(SessionFaults, end_cleanly_with_a_text)
{
    const FaultCase& c = GetParam();
    PeerScript script;
    // closeAfter is checked before a reply is sent, so the client has sent its command and finds
    // the connection gone. The other branches set the peer's own member for the three steps that
    // have one and use the reply table for the rest.
    if (c.close)
        script.closeAfter = c.step;
    else if (c.step == "PAGEDATA")
        script.pageAck = c.reply;
    else if (c.step == "CONNECT")
        script.challenge = c.reply;
    else if (c.step == "END")
        script.endReply = c.reply;
    else
        script.replies[c.step] = c.reply;
    SessionRig rig(script);
    FakePages pages({{true, 64, 3}});
    rig.messages.setUnattended(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.run(pages), 0);
    // The limit is below the 5000ms timeouts, so the session has to react to the refusal or the
    // closed connection itself and not wait for a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(rig.results.success, 0);
    EXPECT_EQ(rig.results.lastErrorText, c.text);
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
    EXPECT_EQ(rig.progress.count(ProgressEvent::Done), 0);
    EXPECT_EQ(rig.accepted, 0);
    EXPECT_EQ(rig.slot.descriptor(), -1);
    const auto part1 = rig.progress.statusTexts(1);
    ASSERT_FALSE(part1.empty());
    // The first status part must be set back after a failure too, as it is after a success.
    EXPECT_EQ(part1.back(), "Waiting");
}

// The trailing space is part of the text that checkReplyText gives for -2, and the comparison is
// exact.
const char* const kLost = "Error while receiving data ";

// Steps from CONNECT to END are tried with a refusal and with a lost connection. 299 begins with 2
// and is still refused as unknown, so a first digit of 2 is not enough for this session to accept
// a reply.
INSTANTIATE_TEST_SUITE_P(
    SessionRun, SessionFaults,
    ::testing::Values(FaultCase{"connect_refused_451", "CONNECT", false, "451 no", "Unavailable account"},
                      FaultCase{"connect_lost", "CONNECT", true, "", kLost},
                      FaultCase{"login_refused_430", "LOGIN", false, "430 bad", "Bad setup"},
                      FaultCase{"login_lost", "LOGIN", true, "", kLost},
                      FaultCase{"option_refused_501", "OPTION", false, "501 arg", "Bad argument in protocol command"},
                      FaultCase{"option_lost", "OPTION", true, "", kLost},
                      FaultCase{"startdoc_refused_506", "STARTDOC", false, "506 x",
                                "Your threshold of prepayment has been exceeded"},
                      FaultCase{"startdoc_lost", "STARTDOC", true, "", kLost},
                      FaultCase{"page_ack_refused_455", "PAGEDATA", false, "455 x", "No page to transmit"},
                      FaultCase{"page_ack_unknown_code", "PAGEDATA", false, "299 x", "Unknown Error N° 299"},
                      FaultCase{"page_lost", "PAGEDATA", true, "", kLost},
                      FaultCase{"endpages_refused_455", "ENDPAGES", false, "455 x", "No page to transmit"},
                      FaultCase{"endpages_lost", "ENDPAGES", true, "", kLost},
                      FaultCase{"sendto_refused_216", "SENDTO", false, "216 x",
                                "The recipient's number has been refused by the server"},
                      FaultCase{"sendto_lost", "SENDTO", true, "", kLost},
                      FaultCase{"end_refused_507", "END", false, "507 x",
                                "The threshold of your group has been exceeded"},
                      FaultCase{"end_lost", "END", true, "", kLost},
                      FaultCase{"end_unknown_code", "END", false, "650 x", "Unknown Error N° 650"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvalis

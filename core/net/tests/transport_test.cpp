#include "loopback_peer.h"

#include "orvalis/base/scripted_messages.h"
#include "orvalis/base/string_ids.h"
#include "orvalis/net/transport.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>
#include <fcntl.h>

using namespace std::chrono_literals;

namespace orvalis {
namespace {

// A prompt that departs from the script is reported through ADD_FAILURE, which marks the test
// failed but lets it run on to its cleanup.
ScriptedMessageSink scriptedSink()
{
    return ScriptedMessageSink([](const std::string& m) { ADD_FAILURE() << m; });
}

// The client side of one test: the scripted message routine (expected prompts
// are added before the call that shows them) and a transport on its own slot.
struct Client {
    explicit Client(TransportTimeouts timeouts = {})
        : transport(messages, slot, timeouts) { }

    // Members are built in this order and the later ones are handed the earlier: messages needs
    // sink, transport needs messages and slot. Moving transport up would pass it objects that are
    // not constructed yet.
    ScriptedMessageSink sink = scriptedSink();
    Messages messages{sink, "Orvalis"};
    ConnectionSlot slot;
    Transport transport;
};

struct ReplyCase {
    const char* name;
    std::string served; // what the server writes
    int code; // first ReadReply result
    std::string line; // ReplyLine after it
};

class ReplyLineRules : public ::testing::TestWithParam<ReplyCase> { };

// A code line is three digits followed by a space; anything else is read past. For
// "220-hello\r\n204 77\r\n" the hyphen disqualifies the first line, so ReadReply gives 204 and
// replyLine holds "204 77" without its line end.
TEST_P(ReplyLineRules, first_code_line_decides)
{
    const ReplyCase& c = GetParam();
    test::LoopbackPeer peer([&](test::LoopbackPeer::Link& link) {
        link.send(c.served);
        // With the connection still open, ReadReply has to return on the code line itself and not
        // on an end of stream.
        link.waitQuit();
    });
    Client client;
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0) << client.transport.lastErrorText();
    EXPECT_EQ(client.transport.ReadReply(fd), c.code);
    EXPECT_EQ(std::string(client.transport.replyLine()), c.line);
    client.transport.CloseConnection(fd);
}

// The long rows turn on the 511-character line limit. "300 " plus 507 letters is exactly 511, so
// "455 tail" becomes a line of its own and is not part of the reply. With 511 x's in front, the
// first piece has no code and the remainder "216 refused" decides. Carriage returns are dropped
// wherever they stand, which turns "2\r0\r0 fine" into "200 fine".
INSTANTIATE_TEST_SUITE_P(
    Transport, ReplyLineRules,
    ::testing::Values(
        ReplyCase{"plain_code_line", "200 OK\r\n", 200, "200 OK"},
        ReplyCase{"bare_digits_skipped", "200\r\n451 no\r\n", 451, "451 no"},
        ReplyCase{"hyphen_line_skipped", "220-hello\r\n204 77\r\n", 204, "204 77"},
        ReplyCase{"empty_line_skipped", "\r\n\n201 warn\r\n", 201, "201 warn"},
        ReplyCase{"carriage_return_between_digits", "2\r0\r0 fine\r\n", 200, "200 fine"},
        ReplyCase{"lf_only_line_end", "505 late\n", 505, "505 late"},
        ReplyCase{"letters_in_code_skipped", "2O0 x\r\n500 y\r\n", 500, "500 y"},
        ReplyCase{"long_line_second_half_is_own_line",
                  std::string("300 ") + std::string(507, 'a') + "455 tail\r\n", 300,
                  std::string("300 ") + std::string(507, 'a')},
        ReplyCase{"long_line_without_code_then_code_in_remainder",
                  std::string(511, 'x') + "216 refused\r\n", 216, "216 refused"}),
    [](const auto& row) { return std::string(row.param.name); });

// The line is 4 + 596 = 600 characters. The first read stops at the limit of 511 and the second
// returns the remaining 89, with the line end not counted. The buffer has 512 bytes to leave room
// for the terminating null.
TEST(Transport, a_600_character_line_is_read_as_two_lines)
{
    std::string longLine = "210 " + std::string(596, 'b');
    test::LoopbackPeer peer([&](test::LoopbackPeer::Link& link) {
        link.send(longLine + "\r\n");
        link.waitQuit();
    });
    Client client;
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    char buffer[512];
    EXPECT_EQ(client.transport.ReadLine(fd, buffer, 511), 511);
    EXPECT_EQ(std::string(buffer), longLine.substr(0, 511));
    EXPECT_EQ(client.transport.ReadLine(fd, buffer, 511), 89);
    EXPECT_EQ(std::string(buffer), longLine.substr(511));
    client.transport.CloseConnection(fd);
}

TEST(Transport, replies_split_across_and_joined_in_packets_read_as_lines)
{
    // The peer answers each client line with its next piece.
    std::string manyLines;
    for (int i = 0; i < 300; ++i)
        manyLines += "202 NOP " + std::to_string(i) + "\r\n";
    const std::vector<std::string> pieces = {
        "200 first\r\n201 sec", // a reply and the start of the next
        "ond\r\n", // its end in a packet of its own
        manyLines + "210 end\r\nrest of it", // more lines than one receive takes, and bytes after them
    };
    test::LoopbackPeer peer([&](test::LoopbackPeer::Link& link) {
        std::string line;
        for (const std::string& piece : pieces) {
            if (!link.readLine(line))
                return;
            link.send(piece);
        }
        link.waitQuit();
    });
    Client client;
    const int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0) << client.transport.lastErrorText();
    EXPECT_EQ(client.transport.SendCommand(fd, "one"), 200);
    EXPECT_STREQ(client.transport.replyLine(), "200 first");
    EXPECT_EQ(client.transport.SendCommand(fd, "two"), 201);
    EXPECT_STREQ(client.transport.replyLine(), "201 second");
    ASSERT_EQ(client.transport.SendLine(fd, "three"), 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(client.transport.ReadReply(fd), 202) << i;
        ASSERT_EQ(client.transport.replyText(), "NOP " + std::to_string(i));
    }
    EXPECT_EQ(client.transport.ReadReply(fd), 210);
    // What came after the last line is the quick sender's next receive.
    char rest[64] = {};
    EXPECT_EQ(client.transport.ReceiveSome(fd, rest, sizeof rest), 10);
    EXPECT_EQ(std::string(rest, 10), "rest of it");
    client.transport.CloseConnection(fd);
}

// The script sends 5000 lines of 19 bytes, 95,000 bytes in all, before a valid code line.
// ReadReply must give up on its line budget before reaching that line, and EPROTO tells this
// ending from a time-out or a lost connection.
TEST(Transport, endless_lines_without_a_code_end_the_reply)
{
    test::LoopbackPeer peer([](test::LoopbackPeer::Link& link) {
        std::string junk;
        for (int i = 0; i < 5000; ++i)
            junk += "250-still talking\r\n";
        link.send(junk + "200 too late\r\n");
        link.waitQuit();
    });
    Client client;
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(client.transport.ReadReply(fd), -2);
    EXPECT_EQ(client.transport.lastSocketError(), static_cast<uint32_t>(EPROTO));
    client.transport.CloseConnection(fd);
}

TEST(Transport, server_closing_during_reply_prompts_46_and_cancel_gives_minus_2)
{
    // The script returns after two digits, which ends the connection in the middle of a line. The
    // partial text "20" must still be available from replyLine afterwards.
    test::LoopbackPeer peer([](test::LoopbackPeer::Link& link) { link.send("20"); });
    Client client;
    client.sink.expect(46, kIdCancel);
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(client.transport.ReadReply(fd), -2);
    EXPECT_EQ(std::string(client.transport.replyLine()), "20");
    EXPECT_FALSE(client.transport.lastErrorText().empty());
    client.transport.CloseConnection(fd);
}

TEST(Transport, unattended_receive_failure_gives_minus_2_without_prompt)
{
    // The script returns without sending anything, so the client meets a closed connection as soon
    // as it waits for a reply.
    test::LoopbackPeer peer([](test::LoopbackPeer::Link&) {});
    Client client;
    client.messages.setUnattended(true);
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(client.transport.ReadReply(fd), -2);
    EXPECT_TRUE(client.sink.shown().empty());
    client.transport.CloseConnection(fd);
}

TEST(Transport, retry_after_receive_failure_reads_again)
{
    // The first wait times out; the line arrives once the user was asked,
    // and Retry reads it.
    struct RetrySink final : MessageSink {
        int messageBox(int id, std::string_view, std::string_view, unsigned) override
        {
            asked.store(id);
            return kIdRetry;
        }
        void statusText(int, std::string_view) override { }
        std::atomic<int> asked{0};
    } sink;
    test::LoopbackPeer peer([&](test::LoopbackPeer::Link& link) {
        testkit::waitUntil([&] { return sink.asked.load() != 0 || link.quitting(); });
        link.send("200 late\r\n");
        link.waitQuit();
    });
    Messages messages(sink, "Orvalis");
    ConnectionSlot slot;
    Transport transport(messages, slot, TransportTimeouts{5000ms, 300ms});
    int fd = transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(transport.ReadReply(fd), 200);
    EXPECT_EQ(sink.asked.load(), kStrErrorReceivingData);
    transport.CloseConnection(fd);
}

// A server that answers with one junk byte at a time and never a code line,
// or not at all: the reply has one deadline whatever trickles in.
struct SlowServerRow {
    const char* name;
    std::chrono::milliseconds byteEvery; // 0: silent
};

class SlowServer : public ::testing::TestWithParam<SlowServerRow> { };

TEST_P(SlowServer, reply_fails_as_a_time_out_at_its_one_deadline)
{
    const auto every = GetParam().byteEvery;
    test::LoopbackPeer peer([every](test::LoopbackPeer::Link& link) {
        if (every.count() == 0) {
            link.waitQuit();
            return;
        }
        // Lines without a code, one byte per period, until the test ends.
        const char junk[] = "junk\r\n";
        for (size_t i = 0; !link.quitting(); ++i) {
            link.send(std::string(1, junk[i % (sizeof junk - 1)]));
            std::this_thread::sleep_for(every);
        }
    });
    // Single receives time out after 20 s, far more than a byte's period; the
    // reply as a whole after 300 ms.
    Client client(TransportTimeouts{5000ms, 20000ms, 300ms});
    client.messages.setUnattended(true);
    std::vector<std::chrono::seconds> reports;
    client.transport.setWaitReport([&](std::chrono::seconds waited) { reports.push_back(waited); }, 100ms);
    const int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.transport.ReadReply(fd), -2);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    // Ended by the reply's deadline, not by a receive time-out (20 s) or the
    // line budget; the margin leaves room for a loaded machine.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(client.transport.lastSocketError(), static_cast<uint32_t>(ETIMEDOUT));
    EXPECT_TRUE(client.sink.shown().empty());
    if (every.count() == 0) {
        // The silent wait was reported as it went: the first report comes
        // before the deadline however late the machine wakes the client.
        EXPECT_GE(reports.size(), 1u);
    }
    client.transport.CloseConnection(fd);
}

INSTANTIATE_TEST_SUITE_P(Transport, SlowServer,
                         ::testing::Values(SlowServerRow{"trickling_junk", 20ms}, SlowServerRow{"silent", 0ms}),
                         [](const auto& row) { return std::string(row.param.name); });

// Runs on one thread without a LoopbackPeer. The kernel completes the handshake from the listen
// queue, so ConnectToServer can return before accept is called.
TEST(Transport, ipv6_literal_connects_over_ipv6)
{
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) {
        if (listener >= 0)
            ::close(listener);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // The address was bound with port 0, which lets the system choose a free port; getsockname
    // reads back the number the client needs.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    Client client(TransportTimeouts{5000ms, 5000ms});
    const int fd = client.transport.ConnectToServer("::1", ntohs(a.sin6_port));
    ASSERT_GE(fd, 0) << client.transport.lastErrorText();
    const int served = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    ASSERT_EQ(::send(served, "200 v6\r\n", 8, MSG_NOSIGNAL), 8);
    EXPECT_EQ(client.transport.ReadReply(fd), 200);
    client.transport.CloseConnection(fd);
    ::close(served);
    ::close(listener);
}

// A failed connect must also leave the slot empty, shown by descriptor() being -1, so that a later
// stop has no stale number to act on.
TEST(Transport, refused_connection_fails_with_socket_error_text)
{
    // A port nobody listens on: take a free one and close it again.
    uint16_t port = 0;
    {
        test::LoopbackPeer probe(nullptr);
        port = probe.port();
    }
    Client client;
    EXPECT_EQ(client.transport.ConnectToServer("127.0.0.1", port), -1);
    EXPECT_EQ(client.transport.lastSocketError(), static_cast<uint32_t>(ECONNREFUSED));
    EXPECT_EQ(client.transport.lastErrorText(), "ERROR : 111\n\nConnection refused");
    EXPECT_EQ(client.slot.descriptor(), -1);
}

TEST(Transport, unknown_host_fails_with_error_text)
{
    Client client;
    EXPECT_EQ(client.transport.ConnectToServer("no-such-host.invalid", 9001), -1);
    // Searching from position 0 for a match at 0 is a test for the prefix. The rest of the text
    // depends on how the system's resolver fails, so it is not compared.
    EXPECT_EQ(client.transport.lastErrorText().rfind("ERROR : ", 0), 0u);
}

TEST(Transport, report_socket_error_formats_number_and_text)
{
    Client client;
    client.transport.ReportSocketError(ECONNRESET);
    EXPECT_EQ(client.transport.lastErrorText(), "ERROR : 104\n\nConnection reset by peer");
    // A number the system does not know still appears in the first line, while the text below it
    // is the plain "Unknown error".
    client.transport.ReportSocketError(99999);
    EXPECT_EQ(client.transport.lastErrorText(), "ERROR : 99999\n\nUnknown error");
    EXPECT_EQ(client.transport.lastSocketError(), 99999u);
}

TEST(Transport, send_line_appends_crlf_and_send_command_reads_reply)
{
    std::string received;
    test::LoopbackPeer peer([&](test::LoopbackPeer::Link& link) {
        // The peer's thread writes this string before it sends the reply. SendCommand returns
        // after that reply has arrived, so the test reads the string once it is complete.
        link.readLine(received);
        link.send("204 12345\r\n");
        link.waitQuit();
    });
    Client client;
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(client.transport.SendCommand(fd, "CONNECT user group"), 204);
    EXPECT_STREQ(client.transport.replyText(), "12345");
    client.transport.CloseConnection(fd);
    client.transport.CloseConnection(fd); // closed once: the second call does nothing
    EXPECT_EQ(client.slot.descriptor(), -1);
    EXPECT_EQ(received, "CONNECT user group");
}

TEST(Transport, connect_wait_timeout_asks_57_and_no_ends_it)
{
    // A listener whose queue is full never completes the handshake.
    test::LoopbackPeer peer(nullptr, 0);
    const int filler = test::fillListenQueue(peer);
    ASSERT_GE(filler, 0);
    // The first value limits the wait for the handshake. When its 200 ms run out, prompt 57 asks
    // whether to go on, and No turns the wait into an ETIMEDOUT failure.
    Client client(TransportTimeouts{200ms, 200ms});
    client.sink.expect(57, kIdNo);
    EXPECT_EQ(client.transport.ConnectToServer("127.0.0.1", peer.port()), -1);
    EXPECT_EQ(client.transport.lastSocketError(), static_cast<uint32_t>(ETIMEDOUT));
    ::close(filler);
}

struct ResolvedCase {
    const char* name;
    const char* address;
    // A string table id, used both for the expected prompt and for the error text. The values 110
    // and 111 are unrelated to the errno numbers in the "ERROR : " texts of other tests.
    int message;
};

class ResolvedAddressCheck : public ::testing::TestWithParam<ResolvedCase> { };

TEST_P(ResolvedAddressCheck, refuses_names_that_resolve_to_0_or_255)
{
    Client client;
    client.sink.expect(GetParam().message, kIdOk);
    // A resolver returns 0 for success and an error number otherwise, whereas inet_aton returns
    // nonzero for success, so the result is turned round.
    client.transport.setResolver([&](const std::string& name, in_addr& out) {
        EXPECT_EQ(name, "fax.example.test");
        return inet_aton(GetParam().address, &out) ? 0 : EINVAL;
    });
    EXPECT_EQ(client.transport.ConnectToServer("fax.example.test", 9001), -1);
    EXPECT_EQ(client.transport.lastErrorText(), stringTableText(GetParam().message));
    EXPECT_EQ(client.slot.descriptor(), -1);
}

INSTANTIATE_TEST_SUITE_P(Transport, ResolvedAddressCheck,
                         ::testing::Values(ResolvedCase{"first_byte_255", "255.1.2.3", 111},
                                           ResolvedCase{"first_byte_0", "0.1.2.3", 110}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Transport, unattended_resolved_255_fails_without_message)
{
    Client client;
    client.messages.setUnattended(true);
    client.transport.setResolver([](const std::string&, in_addr& out) { return inet_aton("255.9.9.9", &out) ? 0 : EINVAL; });
    EXPECT_EQ(client.transport.ConnectToServer("fax.example.test", 9001), -1);
    EXPECT_TRUE(client.sink.shown().empty());
}

TEST(Transport, dotted_address_is_used_as_it_is_and_a_name_is_resolved)
{
    test::LoopbackPeer peer([](test::LoopbackPeer::Link& link) { link.waitQuit(); });
    Client client;
    int resolved = 0;
    client.transport.setResolver([&](const std::string&, in_addr& out) {
        ++resolved;
        return inet_aton("127.0.0.1", &out) ? 0 : EINVAL;
    });
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(resolved, 0);
    client.transport.CloseConnection(fd);
    // The count of resolver calls is what matters here; the earlier dotted address must have left
    // it at 0.
    fd = client.transport.ConnectToServer("faxserver", peer.port());
    EXPECT_EQ(resolved, 1);
    client.transport.CloseConnection(fd);
}

// A peer that resets the connection once it got the client's first byte (so
// the reset cannot come before the connection is set up).
void resetAtOnce(test::LoopbackPeer::Link& link)
{
    uint8_t first = 0;
    link.readExact(&first, 1);
    // Lingering switched on with a time of zero makes closing the socket send a reset in place of
    // the normal shutdown. The reset goes out when the link is closed after this function returns.
    linger hard{1, 0};
    ::setsockopt(link.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Sends the byte that makes resetAtOnce reset the connection and waits until
// the reset has arrived (the socket stays writable); false when that byte
// could not be sent.
bool sendAndAwaitReset(Transport& transport, int fd)
{
    if (transport.SendBytes(fd, "x", 1) != 1)
        return false;
    // This receive also takes the pending ECONNRESET off the socket, which is why the next send
    // fails with EPIPE, as failed_send_asks_44_until_cancel expects.
    char probe = 0;
    ::recv(fd, &probe, 1, 0);
    return true;
}

TEST(Transport, failed_send_asks_44_until_cancel)
{
    test::LoopbackPeer peer(resetAtOnce);
    Client client;
    // Retry sends again on the same dead connection, which fails and asks a second time; Cancel
    // then makes SendBytes return -1.
    client.sink.expect(44, kIdRetry);
    client.sink.expect(44, kIdCancel);
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAndAwaitReset(client.transport, fd));
    EXPECT_EQ(client.transport.SendBytes(fd, "PAGE", 4), -1);
    EXPECT_EQ(client.transport.lastSocketError(), static_cast<uint32_t>(EPIPE));
    client.transport.CloseConnection(fd);
}

TEST(Transport, reset_connection_unattended_fails_without_prompt)
{
    test::LoopbackPeer peer(resetAtOnce);
    Client client;
    client.messages.setUnattended(true);
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAndAwaitReset(client.transport, fd));
    // The command fails while being sent, so the result is -1; a failure while reading the reply
    // would give -2.
    EXPECT_EQ(client.transport.SendCommand(fd, "END"), -1);
    EXPECT_TRUE(client.sink.shown().empty());
    client.transport.CloseConnection(fd);
}

TEST(Transport, unattended_connect_wait_timeout_fails_without_prompt)
{
    test::LoopbackPeer peer(nullptr, 0);
    const int filler = test::fillListenQueue(peer);
    ASSERT_GE(filler, 0);
    Client client(TransportTimeouts{150ms, 150ms});
    client.messages.setUnattended(true);
    EXPECT_EQ(client.transport.ConnectToServer("127.0.0.1", peer.port()), -1);
    EXPECT_EQ(client.transport.lastErrorText(), "ERROR : 110\n\nConnection timed out");
    EXPECT_TRUE(client.sink.shown().empty());
    ::close(filler);
}

TEST(Transport, peer_not_reading_asks_57_then_220)
{
    test::LoopbackPeer peer([](test::LoopbackPeer::Link& link) { link.waitQuit(); });
    Client client(TransportTimeouts{100ms, 100ms});
    client.sink.expect(57, kIdNo);
    client.sink.expect(220, kIdCancel);
    int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    // 16 MiB is more than the socket buffers take while the peer reads nothing, so the send has to
    // wait. The 100 ms wait runs out and asks 57; No makes the send fail, which asks 220, and
    // Cancel ends it.
    const std::vector<uint8_t> lots(16 * 1024 * 1024, 0x55);
    EXPECT_EQ(client.transport.SendBytes(fd, lots.data(), lots.size()), -1);
    EXPECT_EQ(client.transport.lastSocketError(), static_cast<uint32_t>(ETIMEDOUT));
    client.transport.CloseConnection(fd);
}

TEST(Transport, a_second_close_never_closes_a_descriptor_reused_since)
{
    std::atomic<bool> accepted{false};
    test::LoopbackPeer peer([&](test::LoopbackPeer::Link& link) {
        accepted.store(true);
        link.waitQuit();
    });
    Client client;
    const int fd = client.transport.ConnectToServer("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    // The peer's descriptor exists before ours is freed.
    ASSERT_TRUE(testkit::waitUntil([&] { return accepted.load(); }));
    client.transport.CloseConnection(fd);
    const int reused = ::socket(AF_INET, SOCK_STREAM, 0); // the lowest free number: fd again
    ASSERT_EQ(reused, fd);
    client.transport.CloseConnection(fd);
    client.slot.stop();
    EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "the reused descriptor was closed";
    ::close(reused);
}

// A stop made before any socket exists must stay in force for the next connect. ECANCELED shows
// that the stop decided the outcome and not the state of the port.
TEST(Transport, stop_before_connect_refuses_the_socket)
{
    Client client;
    client.slot.stop();
    EXPECT_EQ(client.transport.ConnectToServer("127.0.0.1", 9), -1);
    EXPECT_EQ(client.transport.lastSocketError(), static_cast<uint32_t>(ECANCELED));
}

} // namespace
} // namespace orvalis

// The session's line connection over a socket pair: lines, cut and unended
// lines, exact reads, time-outs, the peer leaving, and the descriptor it owns.
#include "../src/line_connection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace faxsim {
namespace {

// A connected pair: the connection under test owns one end, the test writes the other.
class LineConnectionTest : public ::testing::Test {
protected:
    // One test calls this again to get a second pair. Replacing m_connection closes the old
    // descriptor, but m_peer is simply overwritten, so hangUp() has to come first.
    void SetUp() override
    {
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The callback reads m_stopping when it is called, so a test can change the flag after the
        // connection is made.
        m_connection = std::make_unique<LineConnection>(fds[0], [this] { return m_stopping; });
        m_peer = fds[1];
    }
    void TearDown() override
    {
        // hangUp() sets the descriptor to -1, which keeps it from being closed twice; by then its
        // number could belong to another file.
        if (m_peer >= 0) {
            ::close(m_peer);
        }
    }
    void send(const std::string& bytes) { ASSERT_EQ(::write(m_peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void hangUp()
    {
        ::close(m_peer);
        m_peer = -1;
    }

    // Declared before m_connection and so destroyed after it, which keeps the flag valid for as
    // long as the connection may ask for it.
    bool m_stopping = false;
    std::unique_ptr<LineConnection> m_connection;
    int m_peer = -1;
};

struct LineRow {
    const char* name;
    const char* sent;
    std::size_t maxLength;
    std::vector<std::string> lines; // what readLine gives, in order
    // Runs parallel to lines: entry i tells whether line i was shortened to maxLength. Both lists
    // need the same length.
    std::vector<bool> cut;
};

class LineReading : public LineConnectionTest, public ::testing::WithParamInterface<LineRow> { };

TEST_P(LineReading, GivesTheLinesAsTheSessionReadsThem)
{
    // All the bytes are written at once, so whatever arrives behind the first line has to be kept
    // for the next call. With a limit of 4, "abcdefgh" gives "abcd" marked as cut, "efgh" is
    // dropped, and the next call gives "xy".
    send(GetParam().sent);
    for (std::size_t i = 0; i < GetParam().lines.size(); ++i) {
        std::string line;
        bool cut = false;
        ASSERT_TRUE(m_connection->readLine(line, GetParam().maxLength, &cut)) << i;
        EXPECT_EQ(line, GetParam().lines[i]);
        EXPECT_EQ(cut, GetParam().cut[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineReading,
    ::testing::Values(LineRow{"crlf_and_lf_end_lines", "CONNECT a b\r\nSTARTDOC\n", 100, {"CONNECT a b", "STARTDOC"}, {false, false}},
                      LineRow{"carriage_return_dropped_anywhere", "EN\rD\r\n", 100, {"END"}, {false}},
                      LineRow{"empty_line", "\r\nLOG\n", 100, {"", "LOG"}, {false, false}},
                      LineRow{"longer_line_cut_rest_skipped", "abcdefgh\nxy\n", 4, {"abcd", "xy"}, {true, false}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LineConnectionTest, ExactReadTakesBufferedLineRestAndLaterBytes)
{
    // The literal is split because a hex escape takes in every hex digit that follows: "\x03ab"
    // would be read as one character.
    send(std::string("PAGE\n\x03") + "ab");
    std::string line;
    ASSERT_TRUE(m_connection->readLine(line, 100));
    EXPECT_EQ(line, "PAGE");
    // The length is given explicitly, as the string would otherwise end at the zero byte.
    std::thread later([this] { send(std::string("c\0", 2)); });
    uint8_t bytes[5] = {};
    // Four bytes are wanted: 3, "a" and "b" already came with the line, and "c" comes from the
    // other thread. The zero byte behind them is left unread.
    ASSERT_TRUE(m_connection->readExact(bytes, 4));
    later.join();
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 1), 3), "abc");
}

TEST_F(LineConnectionTest, LineWithoutEndIsGivenUpBeyondItsLimit)
{
    // Writes from its own thread because so much data does not fit in the socket's buffer: a
    // single thread would block in the write before it came to read.
    std::thread writer([this] {
        const std::string chunk(65536, 'x');
        for (std::size_t sent = 0; sent <= LineConnection::kMaxDroppedLineBytes + 2 * chunk.size(); sent += chunk.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test program.
            if (::send(m_peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) {
                return;
            }
        }
    });
    std::string line;
    EXPECT_FALSE(m_connection->readLine(line, 100));
    EXPECT_EQ(m_connection->end(), LineConnection::End::Unended);
    ::shutdown(m_peer, SHUT_RDWR);
    // The shutdown above has to come first, since it releases a writer still blocked on a full
    // buffer that is no longer being read.
    writer.join();
}

TEST_F(LineConnectionTest, NothingWithinTheIdleTimeOutEndsReading)
{
    m_connection->setIdleTimeout(30);
    std::string line;
    EXPECT_FALSE(m_connection->readLine(line, 100));
    EXPECT_EQ(m_connection->end(), LineConnection::End::TimedOut);
    // Once ended, reading stays ended even when bytes come.
    send("LOG\n");
    EXPECT_FALSE(m_connection->readLine(line, 100));
}

TEST_F(LineConnectionTest, PeerLeavingOrServerStoppingAreToldApart)
{
    // The line is unfinished when the peer leaves, and its four characters are not handed out as a
    // line.
    send("CONN");
    hangUp();
    std::string line;
    EXPECT_FALSE(m_connection->readLine(line, 100));
    EXPECT_EQ(m_connection->end(), LineConnection::End::Closed);

    SetUp();
    // Set before the shutdown. To the reader a shutdown looks like the end of the stream, and the
    // flag is what turns Closed into Stopped.
    m_stopping = true;
    ::shutdown(m_connection->descriptor(), SHUT_RDWR);
    uint8_t byte = 0;
    EXPECT_FALSE(m_connection->readExact(&byte, 1));
    EXPECT_EQ(m_connection->end(), LineConnection::End::Stopped);
}

TEST_F(LineConnectionTest, WaitSilentReturnsWhenThePeerHangsUpAndSendAllFailsAfter)
{
    std::thread peer([this] { hangUp(); });
    m_connection->waitSilent();
    peer.join();
    // Sending to a peer that has gone has to return false and not raise a signal that ends the
    // process.
    EXPECT_FALSE(m_connection->sendAll(std::string(1 << 20, 'y')));
}

TEST_F(LineConnectionTest, DestructorClosesItsDescriptor)
{
    // Noted beforehand, since the connection can no longer be asked once it is destroyed. fcntl()
    // then fails because the number refers to no open file.
    const int fd = m_connection->descriptor();
    m_connection.reset();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

} // namespace
} // namespace faxsim

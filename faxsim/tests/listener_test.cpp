// The listener: idle sessions closed, stop joining every session at once,
// failed starts leaving nothing open, and the program's output and signals.
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

// Checks how the server begins and ends, first inside the test process and then as a spawned
// program. The session tests build their server with the fixture's start() and read its log once a
// session has ended. The tests of taken ports fill their own Config, hold a port open while
// start() runs, and compare descriptor counts from before and after. The last test talks to a
// child process through a pipe, a loopback login and a signal, in that order, because the port to
// log in to is known only from the pipe.
extern char** environ;

namespace faxsim {
namespace {

using test::codeOf;
using test::expectStopsAtOnce;
using test::kAlice;
using test::openMainSession;
using test::RawClient;
using test::readFollowUpEnd;
using test::sendWhitePageTo;
using test::SessionTest;
using Clock = std::chrono::steady_clock;

TEST_F(SessionTest, IdleSessionIsClosedWithTimeOut)
{
    m_config.idleTimeoutMs = 100;
    Server& server = start();
    RawClient c(server.port());
    EXPECT_EQ(c.readLine(2000), "505 Time out");
    EXPECT_EQ(c.readLine(2000), "<eof>");
    EXPECT_EQ(lastLog()["end"], "idle timeout");
}

TEST_F(SessionTest, StopClosesIdleConnectionsAndJoinsAtOnce)
{
    Server& server = start();
    // Three sessions at different points: a has its challenge and owes the answer, while b and d
    // have sent nothing.
    RawClient a(server.port()), b(server.port()), d(server.port());
    ASSERT_EQ(codeOf(a.command("CONNECT alice team")), 204);
    expectStopsAtOnce(server);
    EXPECT_EQ(a.readLine(1000), "<eof>");
    EXPECT_EQ(b.readLine(1000), "<eof>");
    server.stop(); // idempotent
}

// ---------------------------------------------------------------------------
// Starting

std::size_t openDescriptors()
{
    // The iterator's own descriptor is listed too, once in each count, so it cancels out when two
    // counts are compared.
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
        // sin_port is still 0, so bind picks a free port and getsockname tells which. If a step
        // fails, m_port stays 0 and the test stops at its first assertion.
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
    // Counted after held has opened its socket, so that descriptor is in both counts. The inner
    // scope destroys the server before the second count.
    const std::size_t before = openDescriptors();
    {
        Server server(config);
        std::string error;
        EXPECT_FALSE(server.start(&error));
        // rfind at position 0 is a prefix test: the message must start with the text and the port
        // number, and may go on with anything.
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
    // argv points into the strings of args, so args must stay unchanged until posix_spawn has
    // returned.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, FAXSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that exits without printing ends the read loop
    // below; otherwise read would block for good.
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
    // A process killed by the signal itself would fail WIFEXITED, so these checks show that
    // SIGTERM leads to an ordinary exit with status 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "faxsim.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "sessions.jsonl"));
}

} // namespace
} // namespace faxsim

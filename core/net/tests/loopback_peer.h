// A scripted server on 127.0.0.1 for the transport and session tests: it
// accepts one connection and runs the test's script on its own thread. The
// test's destructor stops and joins it.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvalis::test {

class LoopbackPeer {
public:
    class Link {
    public:
        explicit Link(int fd, const std::atomic<bool>& quit)
            : m_fd(fd), m_quit(quit) { }
        // One line without its CR LF; false when the connection ended.
        bool readLine(std::string& line)
        {
            line.clear();
            for (;;) {
                uint8_t c = 0;
                if (!readExact(&c, 1))
                    return false;
                if (c == '\n') {
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    return true;
                }
                line += static_cast<char>(c);
            }
        }
        bool readExact(uint8_t* out, size_t n)
        {
            size_t got = 0;
            while (got < n) {
                pollfd p{m_fd, POLLIN, 0};
                int rc = ::poll(&p, 1, 50);
                if (m_quit.load())
                    return false;
                if (rc <= 0)
                    continue;
                ssize_t r = ::recv(m_fd, out + got, n - got, 0);
                if (r <= 0)
                    return false;
                got += static_cast<size_t>(r);
            }
            return true;
        }
        // Page data as framed on the wire: blocks until the zero length byte.
        bool readPageData(std::vector<uint8_t>& frames, std::vector<uint8_t>& payload)
        {
            for (;;) {
                uint8_t n = 0;
                if (!readExact(&n, 1))
                    return false;
                frames.push_back(n);
                if (n == 0)
                    return true;
                std::vector<uint8_t> block(n);
                if (!readExact(block.data(), n))
                    return false;
                payload.insert(payload.end(), block.begin(), block.end());
            }
        }
        void send(const std::string& text) { ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }
        // Waits until the client closes or the test ends, reading nothing.
        void waitQuit()
        {
            while (!m_quit.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        int fd() const { return m_fd; }
        bool quitting() const { return m_quit.load(); }

    private:
        int m_fd;
        const std::atomic<bool>& m_quit;
    };

    using Script = std::function<void(Link&)>;

    // Serves up to connections connections one after the other with script.
    explicit LoopbackPeer(const Script& script, int backlog = 4, int connections = 1)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(m_listen, backlog);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        if (script)
            m_thread = std::thread([this, script, connections] {
                for (int served = 0; served < connections && !m_quit.load(); ++served) {
                    int fd = -1;
                    while (!m_quit.load()) {
                        pollfd p{m_listen, POLLIN, 0};
                        if (::poll(&p, 1, 20) > 0) {
                            fd = ::accept(m_listen, nullptr, nullptr);
                            break;
                        }
                    }
                    if (fd < 0)
                        return;
                    Link link(fd, m_quit);
                    script(link);
                    ::close(fd);
                }
            });
    }
    ~LoopbackPeer()
    {
        m_quit.store(true);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    uint16_t port() const { return m_port; }
    int listenFd() const { return m_listen; }

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// Fills the queue of a peer made with backlog 0 with one connection, so that
// the next connection attempt to it stays pending. Returns that connection's
// socket for the caller to close, or -1 when it could not connect.
inline int fillListenQueue(const LoopbackPeer& peer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(peer.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace orvalis::test

// Fuzz target: a whole client stream against a real session over loopback.
// The input is what a client sends (lines, VTEXT payloads, framed page data);
// the session must answer or close, never crash or hang.
#include "orvalis/faxsim/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

faxsim::Server* g_server = nullptr;

void stopServer()
{
    if (g_server) {
        g_server->stop();
    }
}

faxsim::Server& server()
{
    if (!g_server) {
        faxsim::Config config;
        // Challenge 0 and password "p": the login response is "{".
        config.accounts = {{"u", "g", "p", 1000000000LL}};
        config.challenge = 0;
        config.statusIntervalMs = 0;
        config.idleTimeoutMs = 2000;
        config.stepTimeoutMs = 2000;
        config.jobsKept = 1;
        // Small limits, so inputs reach the refusals beyond them quickly;
        // inputs come one after another from one address.
        config.maxPages = 8;
        config.maxFields = 4;
        config.maxFieldBytes = 64 * 1024;
        config.maxSessionsPerAddress = config.maxSessions;
        g_server = new faxsim::Server(config);
        if (!g_server->start()) {
            std::abort();
        }
        std::atexit(stopServer);
    }
    return *g_server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint16_t port = server().port();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    // Send everything, reading replies meanwhile so neither side blocks.
    std::size_t sent = 0;
    bool writing = true;
    for (;;) {
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 5000) <= 0) {
            break;
        }
        if (p.revents & POLLIN) {
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                break;
            }
        }
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = sent < size ? ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
            if (n < 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
            if (sent >= size) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if (p.revents & (POLLERR | POLLHUP)) {
            break;
        }
    }
    ::close(fd);
    return 0;
}

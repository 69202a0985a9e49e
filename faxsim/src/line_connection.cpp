/*
 * Reads lines and exact byte counts from one client socket through a shared buffer and sends
 * replies whole. readLine and readExact take what m_in still holds and call fill only once it is
 * used up, so bytes that arrived together with a line are there for the next read. The first
 * reason for ending stays in m_end, and from then on fill refuses; sendAll and waitSilent leave it
 * alone.
 */
#include "line_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace faxsim {

LineConnection::LineConnection(int fd, std::function<bool()> stopping)
    : m_fd(fd), m_stopping(std::move(stopping))
{
}

LineConnection::~LineConnection()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

long long LineConnection::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

bool LineConnection::fill()
{
    if (m_end != End::None) {
        return false;
    }
    if (m_inPos == m_in.size()) {
        m_in.clear();
        m_inPos = 0;
    }
    for (;;) {
        // Wait for the idle time-out, but never past the deadline.
        long long wait = m_idleTimeoutMs > 0 ? m_idleTimeoutMs : -1;
        if (m_deadline != Clock::time_point::max()) {
            // Rounded up, so that 0.3 ms left waits 1 ms instead of polling with 0 and timing out
            // early.
            const long long left =
                std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            wait = wait < 0 ? std::max(left, 0LL) : std::clamp(left, 0LL, wait);
        }
        pollfd pfd{m_fd, POLLIN, 0};
        // Without idle time-out or deadline, wait is -1, which min keeps and poll takes as no
        // limit.
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(wait, 86400000LL)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            m_end = End::TimedOut;
            return false;
        }
        uint8_t chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A shut-down descriptor and a departed client both end recv here; only m_stopping
            // tells them apart.
            m_end = m_stopping && m_stopping() ? End::Stopped : End::Closed;
            return false;
        }
        m_in.insert(m_in.end(), chunk, chunk + n);
        return true;
    }
}

bool LineConnection::readLine(std::string& line, std::size_t maxLength, bool* cut)
{
    line.clear();
    if (cut) {
        *cut = false;
    }
    std::size_t dropped = 0;
    for (;;) {
        if (m_inPos == m_in.size() && !fill()) {
            return false;
        }
        const uint8_t c = m_in[m_inPos++];
        if (c == '\n') {
            if (m_progress) {
                m_progress->store(nowMs());
            }
            return true;
        }
        if (c == '\r') {
            continue;
        }
        if (line.size() < maxLength) {
            // Bytes past maxLength are counted but not stored; dropped byte 1048577 ends the
            // reading. CRs count towards neither limit.
            line.push_back(static_cast<char>(c));
        } else if (++dropped > kMaxDroppedLineBytes) {
            m_end = End::Unended;
            return false;
        } else if (cut) {
            *cut = true;
        }
    }
}

bool LineConnection::readExact(uint8_t* out, std::size_t count)
{
    while (count > 0) {
        if (m_inPos == m_in.size() && !fill()) {
            return false;
        }
        const std::size_t take = std::min(count, m_in.size() - m_inPos);
        std::memcpy(out, m_in.data() + m_inPos, take);
        m_inPos += take;
        out += take;
        count -= take;
    }
    if (m_progress) {
        m_progress->store(nowMs());
    }
    return true;
}

bool LineConnection::sendAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would by default end the process.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LineConnection::waitSilent()
{
    while (!(m_stopping && m_stopping())) {
        // POLLIN is left out, as unread data would wake each poll at once; the 50 ms limit sets
        // how soon a stop is noticed.
        pollfd pfd{m_fd, POLLRDHUP, 0};
        const int ready = ::poll(&pfd, 1, 50);
        if (ready > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            break;
        }
    }
}

} // namespace faxsim

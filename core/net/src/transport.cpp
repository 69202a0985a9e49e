/*
 * Opens a TCP connection, sends lines and bytes over it, and reads numbered replies and raw data,
 * with time limits, retry questions and a stop from another thread. ConnectToServer hands its
 * socket to the ConnectionSlot, whose mutex covers shutdown and close, and later calls pass that
 * descriptor back in. Reads share one buffer of bytes received ahead, so line reads and
 * ReceiveSome can alternate on a connection without losing data. Waits for a reply go through
 * waitFor with a fixed deadline, and failures leave their number and text in the last-error
 * fields.
 */
#include "orvalis/net/transport.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvalis {

namespace {

// Reads the flags first and changes O_NONBLOCK alone, so the descriptor's other status flags
// survive. On failure errno still holds the cause, which ConnectToServer reports.
bool setBlocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 ms gives tv_sec 1 and
// tv_usec 500000. Zero gives an all-zero timeval, which the socket timeout options take as no
// limit.
timeval toTimeval(std::chrono::milliseconds ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

using Clock = std::chrono::steady_clock;

// The longest single poll: waits without a deadline still wake now and then.
constexpr std::chrono::milliseconds kLongestPoll{3600000};

} // namespace

// ---------------------------------------------------------------- ConnectionSlot

void ConnectionSlot::stop()
{
    // The lock keeps closeAttached from closing the descriptor between the test and the shutdown,
    // when its number could already belong to another socket. The waker also runs under this lock,
    // so it must not call a slot method that takes the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped.store(true);
    // Shutdown wakes a thread blocked on the socket but leaves the descriptor open; closing it
    // stays with closeAttached.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    m_stopSignal.notify_all();
    if (m_stopWaker)
        m_stopWaker();
}

void ConnectionSlot::setStopWaker(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopWaker = std::move(wake);
}

// Sleeps for up to timeout and returns true as soon as a stop is set, or at once if it already
// was. The predicate keeps a spurious wake-up from counting as a stop.
bool ConnectionSlot::waitStopped(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_stopSignal.wait_for(lock, timeout, [this] { return m_stopped.load(); });
}

// Clears the stop flag only; an attached descriptor and the waker stay as they are. Until this
// runs, attach refuses new sockets after a stop.
void ConnectionSlot::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped.store(false);
}

// Testing the flag and storing the descriptor under one lock leaves no gap: a stop either comes
// first and is seen here, or comes later and finds the descriptor to shut down. On false the
// caller still owns fd and has to close it.
bool ConnectionSlot::attach(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped.load())
        return false;
    m_fd = fd;
    return true;
}

// Closes only the descriptor the slot holds. A second call with the same number finds -1 and does
// nothing, so it cannot close an unrelated socket that was given that number since.
void ConnectionSlot::closeAttached(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fd < 0 || fd != m_fd)
        return;
    ::close(m_fd);
    m_fd = -1;
}

int ConnectionSlot::descriptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd;
}

// ---------------------------------------------------------------- Transport

Transport::Transport(Messages& messages, ConnectionSlot& slot, TransportTimeouts timeouts)
    : m_messages(messages), m_slot(slot), m_timeouts(timeouts)
{
}

// Once stopped, or in quiet mode, answers without asking: No for a Yes/No question, Cancel for
// others. The retry loops here go on only for Yes or Retry, so these answers end them.
int Transport::prompt(unsigned style, int id)
{
    if (m_slot.stopped() || m_quiet)
        return (style & kMbButtonMask) == kMbYesNo ? kIdNo : kIdCancel;
    int answer = m_messages.show(style, id);
    // The stop may have come while the question was open: its answer no longer counts.
    if (m_slot.stopped())
        return (style & kMbButtonMask) == kMbYesNo ? kIdNo : kIdCancel;
    return answer;
}

void Transport::reportText(int errorNumber, const char* text)
{
    m_lastSocketError = static_cast<uint32_t>(errorNumber);
    m_lastErrorText = formatText("ERROR : %i\n\n%s", errorNumber, text);
}

void Transport::ReportSocketError(int errorNumber)
{
    const char* text = strerrordesc_np(errorNumber);
    reportText(errorNumber, text ? text : "Unknown error");
}

// Returns a connected, blocking descriptor held by the slot, or -1 with the last error text set.
// After attach succeeds, each failure path closes through CloseConnection so that the slot forgets
// the descriptor too.
int Transport::ConnectToServer(std::string_view host, uint16_t port)
{
    // A dotted address or an IPv6 literal is used as it is; a name is
    // resolved (its first IPv4 address, else its first IPv6 one).
    std::string hostText(host);
    in_addr address{};
    in6_addr address6{};
    bool v6 = inet_pton(AF_INET6, hostText.c_str(), &address6) == 1;
    const bool named = !v6 && inet_aton(hostText.c_str(), &address) == 0;
    if (named) {
        // A resolver that is set replaces getaddrinfo entirely. It fills an IPv4 address only, and
        // its non-zero result is reported as an errno value.
        if (m_resolver) {
            const int rc = m_resolver(hostText, address);
            if (rc != 0) {
                ReportSocketError(rc);
                return -1;
            }
        } else {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            // Without a socket type, getaddrinfo would list each address once per type.
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            int rc = getaddrinfo(hostText.c_str(), nullptr, &hints, &found);
            if (rc != 0 || !found) {
                // EAI_SYSTEM means the real cause is in errno; other codes have their own text
                // from gai_strerror.
                if (rc == EAI_SYSTEM)
                    ReportSocketError(errno);
                else
                    reportText(rc, gai_strerror(rc));
                if (found)
                    freeaddrinfo(found);
                return -1;
            }
            const addrinfo* chosen = found;
            for (const addrinfo* a = found; a; a = a->ai_next)
                if (a->ai_family == AF_INET) {
                    chosen = a;
                    break;
                }
            if (chosen->ai_family == AF_INET6) {
                v6 = true;
                address6 = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr;
            } else {
                address = reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr;
            }
            // The chosen address has been copied out by now; chosen points into this list and is
            // invalid afterwards.
            freeaddrinfo(found);
        }
    }
    // Only a resolved IPv4 name is checked; a dotted address is used as it stands.
    if (named && !v6) {
        const auto firstByte = static_cast<uint8_t>(ntohl(address.s_addr) >> 24);
        if (firstByte == 0 || firstByte == 255) {
            const int id = firstByte == 0 ? kStrBadAddressZero : kStrBadAddressBroadcast;
            if (!m_quiet)
                m_messages.show(kMbOk, id);
            m_lastErrorText = stringTableText(id);
            return -1;
        }
    }

    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        ReportSocketError(errno);
        return -1;
    }
    // Attached before connecting, so a stop can interrupt the connection attempt as well. If the
    // stop came first, the slot never took the descriptor and it is closed directly.
    if (!m_slot.attach(fd)) {
        ::close(fd);
        ReportSocketError(ECANCELED);
        return -1;
    }

    // Start the connection without blocking, then wait until it is writable.
    sockaddr_storage peer{};
    socklen_t peerSize = 0;
    if (v6) {
        auto* p6 = reinterpret_cast<sockaddr_in6*>(&peer);
        p6->sin6_family = AF_INET6;
        p6->sin6_port = htons(port);
        p6->sin6_addr = address6;
        peerSize = sizeof *p6;
    } else {
        auto* p4 = reinterpret_cast<sockaddr_in*>(&peer);
        p4->sin_family = AF_INET;
        p4->sin_port = htons(port);
        p4->sin_addr = address;
        peerSize = sizeof *p4;
    }
    if (!setBlocking(fd, false)) {
        ReportSocketError(errno);
        CloseConnection(fd);
        return -1;
    }
    // EINPROGRESS is the normal result of a non-blocking connect. An immediate success takes the
    // same path, since the socket is then writable at once.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), peerSize) != 0 && errno != EINPROGRESS) {
        ReportSocketError(errno);
        CloseConnection(fd);
        return -1;
    }
    // No report here: WaitWritable has already recorded the reason, and a second report would
    // overwrite it.
    if (!WaitWritable(fd)) {
        CloseConnection(fd);
        return -1;
    }
    // A refused connection is writable too; its error decides.
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorSize) != 0)
        error = errno;
    if (error != 0) {
        ReportSocketError(error);
        CloseConnection(fd);
        return -1;
    }
    if (!setSocketOptions(fd)) {
        ReportSocketError(errno);
        CloseConnection(fd);
        return -1;
    }
    // The kernel reuses descriptor numbers, so bytes held for an earlier connection could
    // otherwise pass for this one's.
    dropHeldBytes();
    return fd;
}

// Returns the socket to blocking mode and sets its limits; on false errno tells the caller why.
// The send limit bounds a blocking send in SendBytes, while the reads pass MSG_DONTWAIT and take
// their limit from waitFor.
bool Transport::setSocketOptions(int fd)
{
    if (!setBlocking(fd, true))
        return false;
    timeval io = toTimeval(m_timeouts.io);
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        return false;
    // Commands wait for their replies: small segments go at once. Best effort.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void Transport::CloseConnection(int connection)
{
    dropHeldBytes();
    m_slot.closeAttached(connection);
}

// Held bytes belong to one descriptor. Asking for another discards them and makes that one the
// owner, so callers must go through here before touching m_held.
size_t Transport::heldBytes(int connection)
{
    if (connection != m_heldFd) {
        dropHeldBytes();
        m_heldFd = connection;
    }
    return m_heldEnd - m_heldFrom;
}

std::chrono::milliseconds Transport::replyBudget() const
{
    return m_timeouts.reply.count() > 0 ? m_timeouts.reply : m_timeouts.io;
}

// A budget of zero or less means no deadline, stored as the largest time point. The start time is
// kept as well, because waitFor counts its report periods from it.
Transport::Wait Transport::startWait(std::chrono::milliseconds budget) const
{
    const auto now = Clock::now();
    return {budget.count() > 0 ? now + budget : Clock::time_point::max(), now};
}

// Returns 1 when the descriptor is ready or holds an error, 0 at the deadline, and -1 with errno
// set, ECANCELED for a stop. Interrupted polls start over against the same deadline, so signals
// don't lengthen the wait.
int Transport::waitFor(int fd, short events, const Wait& wait)
{
    for (;;) {
        if (m_slot.stopped()) {
            errno = ECANCELED;
            return -1;
        }
        const auto now = Clock::now();
        if (now >= wait.deadline)
            return 0;
        // Poll until the deadline, or the next report of the wait, whichever comes first.
        auto until = wait.deadline - now > kLongestPoll ? now + kLongestPoll : wait.deadline;
        auto nextReport = Clock::time_point::max();
        if (m_waitReport && m_waitReportEvery.count() > 0) {
            // Finds the next whole period after now: with reports every 10 s and 25 s gone, 25 /
            // 10 + 1 is 3, so the next is due at 30 s. Counting from the start keeps late wake-ups
            // from shifting later reports.
            const auto periods = (now - wait.since) / m_waitReportEvery + 1;
            nextReport = wait.since + periods * m_waitReportEvery;
            until = std::min(until, nextReport);
        }
        // Rounded up, because 0.4 ms cut to 0 would make poll return at once and the loop spin
        // until the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(ms));
        if (rc < 0 && errno == EINTR)
            continue;
        // A stop shuts the socket down, which poll shows as ready; checking again keeps that from
        // being returned as success.
        if (m_slot.stopped()) {
            errno = ECANCELED;
            return -1;
        }
        if (rc < 0)
            return -1;
        if (rc > 0)
            return 1;
        if (Clock::now() >= nextReport)
            m_waitReport(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - wait.since));
    }
}

// Each pass gets the full wait time, so a Yes after a time-out starts a new period. On false the
// error is already reported.
bool Transport::WaitWritable(int connection)
{
    for (;;) {
        if (m_slot.stopped()) {
            ReportSocketError(ECANCELED);
            return false;
        }
        pollfd p{connection, POLLOUT, 0};
        const int rc = waitFor(connection, POLLOUT, startWait(m_timeouts.wait));
        if (m_slot.stopped()) {
            ReportSocketError(ECANCELED);
            return false;
        }
        if (rc < 0) {
            ReportSocketError(errno);
            return false;
        }
        // waitFor tells only that something happened, so a poll with no waiting time fetches the
        // event bits.
        if (rc > 0) {
            // Ready, or an error the socket holds.
            p.revents = 0;
            ::poll(&p, 1, 0);
        }
        if (rc == 0) {
            // Time-out: only Yes waits again.
            if (prompt(kMbYesNo | kMbIconQuestion, kStrOperationTooLong) == kIdYes)
                continue;
            ReportSocketError(ETIMEDOUT);
            return false;
        }
        if (p.revents & (POLLERR | POLLNVAL)) {
            int error = 0;
            socklen_t errorSize = sizeof error;
            // Reading SO_ERROR also clears it, so it is reported here. If the socket gives no
            // error, one is chosen from the event bits.
            if (::getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &errorSize) != 0 || error == 0)
                error = (p.revents & POLLNVAL) ? EBADF : EPIPE;
            ReportSocketError(error);
            return false;
        }
        return true;
    }
}

// Returns length once everything is sent, else -1. A retry goes on from the first unsent byte: if
// 600 of 1000 bytes went out, the next send starts at offset 600 with 400 left.
long Transport::SendBytes(int connection, const void* bytes, size_t length)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    while (sent < length) {
        if (m_slot.stopped()) {
            ReportSocketError(ECANCELED);
            return -1;
        }
        if (!WaitWritable(connection)) {
            if (prompt(kMbRetryCancel | kMbIconExclamation, kStrSendTimeout) == kIdRetry)
                continue;
            return -1;
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        ssize_t n = ::send(connection, data + sent, length - sent, MSG_NOSIGNAL);
        if (n >= 1) {
            sent += static_cast<size_t>(n);
            continue;
        }
        ReportSocketError(n < 0 ? errno : EPIPE);
        if (prompt(kMbRetryCancel | kMbIconExclamation, kStrErrorSendingData) != kIdRetry)
            return -1;
    }
    return static_cast<long>(length);
}

long Transport::SendText(int connection, std::string_view text)
{
    return SendBytes(connection, text.data(), text.size());
}

int Transport::SendLine(int connection, std::string_view text)
{
    // The text and its CR LF leave in one piece: two small writes would wait
    // on the peer's delayed acknowledgement before the second one goes.
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    return SendText(connection, line) < 0 ? 1 : 0;
}

int Transport::ReadLine(int connection, char* buffer, int maximum)
{
    Wait wait = startWait(replyBudget());
    return readLineWithin(connection, buffer, maximum, wait);
}

// Stores up to maximum characters and a terminating zero, so buffer needs maximum + 1 bytes. CR is
// dropped wherever it stands, and LF ends the line unstored. When a line is longer, its rest stays
// for the next call. The wait is passed by reference so that a Retry renews the deadline for the
// caller's later lines too.
int Transport::readLineWithin(int connection, char* buffer, int maximum, Wait& wait)
{
    // The bytes received ahead first, then what the connection holds; only
    // when nothing is there does the wait begin, so bytes trickling in
    // cannot stretch the wait beyond its deadline.
    int count = 0;
    while (count < maximum) {
        if (heldBytes(connection) > 0) {
            const char c = m_held[m_heldFrom++];
            if (c == '\n')
                break;
            if (c != '\r')
                buffer[count++] = c;
            continue;
        }
        // Reached only when no held bytes are left, so overwriting the buffer loses nothing.
        const ssize_t n = ::recv(connection, m_held, sizeof m_held, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = waitFor(connection, POLLIN, wait);
            if (ready == 1)
                continue;
            ReportSocketError(ready == 0 ? ETIMEDOUT : (m_slot.stopped() ? ECANCELED : errno));
        } else if (n == 0) {
            reportText(ECONNRESET, "Connection closed by the server");
        } else if (n < 0) {
            ReportSocketError(m_slot.stopped() ? ECANCELED : errno);
        } else {
            m_heldFrom = 0;
            m_heldEnd = static_cast<size_t>(n);
            continue;
        }
        // Retry keeps the characters already stored and continues the same line with a fresh
        // deadline.
        if (prompt(kMbRetryCancel | kMbIconExclamation, kStrErrorReceivingData) == kIdRetry) {
            wait = startWait(replyBudget());
            continue;
        }
        buffer[count] = '\0';
        return -1;
    }
    buffer[count] = '\0';
    return count;
}

int Transport::ReadReply(int connection)
{
    // One deadline for the whole reply, whatever comes before its code line.
    Wait wait = startWait(replyBudget());
    for (int skipped = 0;; ++skipped) {
        // A peer that sends lines without a code and never a code line would
        // hold the session for ever; past this many the reply counts as lost.
        if (skipped > kMaxSkippedLines) {
            reportText(EPROTO, "Too many lines without a reply code");
            return kReplyNotRead;
        }
        if (readLineWithin(connection, m_replyLine, static_cast<int>(kReplyLineSize) - 1, wait) < 0)
            return kReplyNotRead;
        const char* l = m_replyLine;
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        // "220 Ready" gives 2 * 100 + 2 * 10 + 0 = 220, while "220-Ready" is skipped for its dash.
        // On a shorter line the terminating zero fails a test first, so nothing after it is read.
        if (digit(l[0]) && digit(l[1]) && digit(l[2]) && l[3] == ' ')
            return (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    }
}

// The two failure codes let the caller tell a command that was not fully sent from one whose reply
// did not arrive.
int Transport::SendCommand(int connection, std::string_view text)
{
    if (SendLine(connection, text) != 0)
        return kReplyNotSent;
    return ReadReply(connection);
}

// Returns as soon as some bytes are there, up to maximum, or -1 after reporting the error. Unlike
// the line reads it asks no question, so retrying is up to the caller.
long Transport::ReceiveSome(int connection, char* buffer, size_t maximum)
{
    // Bytes a line read received ahead come first, with what else is there
    // already: as one receive would have given them.
    if (const size_t held = std::min(heldBytes(connection), maximum); held > 0) {
        std::memcpy(buffer, m_held + m_heldFrom, held);
        m_heldFrom += held;
        if (held == maximum || m_heldFrom < m_heldEnd)
            return static_cast<long>(held);
        // With 100 bytes held and room for 4096, this asks for up to 3996 more without waiting. An
        // error or a close here is not reported, as the held bytes are still a valid result.
        const ssize_t more = ::recv(connection, buffer + held, maximum - held, MSG_DONTWAIT);
        return static_cast<long>(held) + (more > 0 ? more : 0);
    }
    const Wait wait = startWait(replyBudget());
    for (;;) {
        const ssize_t n = ::recv(connection, buffer, maximum, MSG_DONTWAIT);
        if (n > 0)
            return static_cast<long>(n);
        if (n < 0 && errno == EINTR && !m_slot.stopped())
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = waitFor(connection, POLLIN, wait);
            if (ready == 1)
                continue;
            ReportSocketError(ready == 0 ? ETIMEDOUT : (m_slot.stopped() ? ECANCELED : errno));
            return -1;
        }
        if (n == 0)
            reportText(ECONNRESET, "Connection closed by the server");
        else
            ReportSocketError(m_slot.stopped() ? ECANCELED : errno);
        return -1;
    }
}

// Skips the three digits and the space, so "220 Ready" gives "Ready". The pointer leads into the
// reply buffer, which the next ReadReply overwrites.
const char* Transport::replyText() const
{
    return std::strlen(m_replyLine) >= 4 ? m_replyLine + 4 : "";
}

} // namespace orvalis

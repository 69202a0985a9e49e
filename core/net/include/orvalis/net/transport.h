// The socket transport under the fax server session: one IPv4 TCP connection
// per transmission, text lines out, reply lines and three-digit codes in, and
// socket failures turned into prompts and a recorded error text.
//
// Every operation blocks the calling thread (the transmission worker). One
// other thread may stop the transmission at any moment through the
// ConnectionSlot: the blocked call then fails at once and no further prompt
// is shown.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/net/reply_codes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <mutex>
#include <string>
#include <string_view>

namespace orvalis {

// The connection of the transmission in progress, shared between the worker
// that owns it and the thread that may stop it. Only the worker creates and
// closes the descriptor (exactly once); stop() only wakes the worker.
class ConnectionSlot {
public:
    // Any thread: marks the transmission stopped and shuts the socket down,
    // which makes a blocked connect, send or receive return at once. Later
    // attach() calls fail, so a stop before the socket exists is kept too.
    void stop();
    bool stopped() const { return m_stopped.load(); }
    // Waits up to timeout for a stop; true when the transmission was stopped.
    [[nodiscard]] bool waitStopped(std::chrono::milliseconds timeout);
    // Worker, before a new transmission: clears the stop mark.
    void reset();
    // Worker: wake is called by stop() (on the stopping thread, under the
    // slot's lock, so it must only wake a waiter: lock its own mutex briefly
    // and notify), so a wait of the worker's own ends at once too. An empty
    // function removes it; once that returned, wake is not called any more.
    void setStopWaker(std::function<void()> wake);

    // Worker: records the new descriptor; false (descriptor left to the caller)
    // when the transmission was stopped already.
    [[nodiscard]] bool attach(int fd);
    // Worker: forgets the descriptor and closes it; a second call does nothing.
    void closeAttached(int fd);
    int descriptor() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_stopSignal;
    int m_fd = -1;
    std::atomic<bool> m_stopped{false};
    std::function<void()> m_stopWaker;
};

// Time-outs of the transport. The defaults are those of the session protocol;
// tests shorten them.
struct TransportTimeouts {
    // How long WaitWritable waits before asking whether to go on.
    std::chrono::milliseconds wait{360000};
    // Send and receive time-out of one blocking call.
    std::chrono::milliseconds io{360000};
    // The whole wait for one reply (all its lines, however slowly their
    // bytes come); 0 gives io. A reply not complete by then fails as a
    // time-out (prompt 46 Retry/Cancel, Retry waits as long again).
    std::chrono::milliseconds reply{0};
};

// The transport of one transmission. Prompts go through messages (Retry/Cancel
// and Yes/No; in unattended mode they count as Cancel and No). Not thread-safe
// except through the slot.
class Transport {
public:
    static constexpr size_t kReplyLineSize = 512;
    // Lines without a code that ReadReply skips before it gives up (-2).
    static constexpr int kMaxSkippedLines = 4096;

    Transport(Messages& messages, ConnectionSlot& slot, TransportTimeouts timeouts = {});
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Resolves host (a dotted IPv4 address or an IPv6 literal is used as it
    // is; a name through the resolver, else getaddrinfo: its first IPv4
    // address, else its first IPv6 one) and connects. Returns the connection,
    // or -1 with LastErrorText set.
    [[nodiscard]] int ConnectToServer(std::string_view host, uint16_t port);
    // Closes the connection once; later calls for the same connection do nothing.
    void CloseConnection(int connection);
    // true when the socket accepts data; a time-out asks prompt 57 whether to
    // wait again.
    [[nodiscard]] bool WaitWritable(int connection);
    // Sends all bytes (Retry/Cancel prompts 220 and 44 on failure). Returns the
    // length, or -1.
    [[nodiscard]] long SendBytes(int connection, const void* bytes, size_t length);
    [[nodiscard]] long SendText(int connection, std::string_view text);
    // 0 when the text and CR LF were sent, 1 when either failed.
    [[nodiscard]] int SendLine(int connection, std::string_view text);
    // Reads one line (LF ends it, CR dropped anywhere) of at most maximum
    // characters into buffer (maximum + 1 bytes, zero-terminated). Returns the
    // number of characters stored, or -1 (prompt 46 Retry/Cancel first).
    // Bytes are received as many as there are and kept for the next read, so
    // a reply costs a receive, not one per byte.
    [[nodiscard]] int ReadLine(int connection, char* buffer, int maximum);
    // Reads lines until one starts with three digits and a space. Returns the
    // code 0..999, or -2 when no line could be read (or kMaxSkippedLines lines
    // came without a code). The line stays in replyLine() until the next read.
    [[nodiscard]] int ReadReply(int connection);
    // SendLine of text, then ReadReply; -1 when the line could not be sent.
    [[nodiscard]] int SendCommand(int connection, std::string_view text);
    // Records errorNumber (an errno value) in LastSocketError and points
    // LastErrorText at "ERROR : %i\n\n%s" with its text.
    void ReportSocketError(int errorNumber);

    // One receive of at most maximum bytes (the quick sender's reading): the
    // bytes received (those a line read kept first), or -1 when the call
    // failed or the server closed.
    [[nodiscard]] long ReceiveSome(int connection, char* buffer, size_t maximum);

    // Resolves a host name to an IPv4 address; 0 on success, else an
    // errno value or a getaddrinfo code. The default uses getaddrinfo; tests
    // give names addresses of their own.
    using Resolver = std::function<int(const std::string& name, in_addr& address)>;
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }

    // Called about every `every` while a reply or a writable socket is
    // awaited, with the time waited so far in this wait (the command-line
    // sender prints "waiting for the server..."). Worker thread.
    using WaitReport = std::function<void(std::chrono::seconds waited)>;
    void setWaitReport(WaitReport report, std::chrono::milliseconds every = std::chrono::seconds(10))
    {
        m_waitReport = std::move(report);
        m_waitReportEvery = every;
    }
    // The deadline of one reply (TransportTimeouts::reply, else io); 0: none.
    std::chrono::milliseconds replyBudget() const;

    // Quiet: no prompt or message at all; questions count as Cancel and No
    // (the quick sender has none).
    void setQuiet(bool quiet) { m_quiet = quiet; }

    const char* replyLine() const { return m_replyLine; }
    // The reply text after the code and its space ("" for a shorter line).
    const char* replyText() const;

    const std::string& lastErrorText() const { return m_lastErrorText; }
    void setLastErrorText(std::string text) { m_lastErrorText = std::move(text); }
    uint32_t lastSocketError() const { return m_lastSocketError; }
    void clearLastSocketError() { m_lastSocketError = 0; }

    bool stopped() const { return m_slot.stopped(); }
    Messages& messages() { return m_messages; }

private:
    // Shows a prompt unless the transmission was stopped; a stopped
    // transmission answers Cancel (or No) without showing anything.
    [[nodiscard]] int prompt(unsigned style, int id);
    void reportText(int errorNumber, const char* text);
    [[nodiscard]] bool setSocketOptions(int fd);
    // One wait on the server: its deadline and when it began.
    struct Wait {
        std::chrono::steady_clock::time_point deadline;
        std::chrono::steady_clock::time_point since;
    };
    Wait startWait(std::chrono::milliseconds budget) const;
    // Waits until fd is ready for events or the wait's deadline passes,
    // reporting the wait as it goes; 1 ready, 0 deadline passed, -1 error
    // (errno set) or stop.
    [[nodiscard]] int waitFor(int fd, short events, const Wait& wait);
    [[nodiscard]] int readLineWithin(int connection, char* buffer, int maximum, Wait& wait);
    // The bytes received ahead on connection (dropped when another
    // connection is read, or the connection is opened or closed).
    size_t heldBytes(int connection);
    void dropHeldBytes()
    {
        m_heldFrom = m_heldEnd = 0;
        m_heldFd = -1;
    }

    Messages& m_messages;
    ConnectionSlot& m_slot;
    TransportTimeouts m_timeouts;
    char m_replyLine[kReplyLineSize] = {};
    static constexpr size_t kReceiveBufferSize = 4096;
    char m_held[kReceiveBufferSize] = {}; // received, not yet read: [m_heldFrom, m_heldEnd)
    size_t m_heldFrom = 0;
    size_t m_heldEnd = 0;
    int m_heldFd = -1;
    std::string m_lastErrorText;
    uint32_t m_lastSocketError = 0;
    bool m_quiet = false;
    Resolver m_resolver;
    WaitReport m_waitReport;
    std::chrono::milliseconds m_waitReportEvery{10000};
};

} // namespace orvalis

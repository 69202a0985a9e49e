// One client connection as the session reads and writes it: buffered lines
// and exact byte counts in, whole replies out. It owns its descriptor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace faxsim {

class LineConnection {
public:
    // Why reading ended.
    enum class End {
        None, // still open
        Closed, // the client closed (or the connection failed)
        TimedOut, // the deadline passed (or nothing came within the idle time-out)
        Stopped, // the server stops (the descriptor was shut down)
        Unended, // a line without end went on beyond kMaxDroppedLineBytes
    };

    // Bytes of one over-long line skipped before the connection is given up:
    // a client that never ends its line must not keep a session busy for ever.
    static constexpr std::size_t kMaxDroppedLineBytes = 1024 * 1024;

    // Takes fd (closed by the destructor). stopping tells whether the server
    // stops, so a failed receive is told apart from a client that left.
    LineConnection(int fd, std::function<bool()> stopping);
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    int descriptor() const { return m_fd; }
    using Clock = std::chrono::steady_clock;
    // How long a wait for the client's next bytes may take (0: no limit).
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    // When reading must be done, however the bytes trickle in; max: never.
    void setDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    void clearDeadline() { m_deadline = Clock::time_point::max(); }
    // Where the connection notes the time (steady clock, milliseconds) each
    // time a line or an exact read is complete, so its owner can tell how
    // long it has been waiting for the client.
    void setProgressStamp(std::atomic<long long>* stamp) { m_progress = stamp; }
    static long long nowMs();

    // Reads one line (LF ends it, CR dropped anywhere) of at most maxLength
    // characters; the rest of a longer line is skipped and *cut set. false
    // when the connection ended first (end() says why).
    bool readLine(std::string& line, std::size_t maxLength, bool* cut = nullptr);
    // Reads exactly count bytes; false when the connection ended first.
    bool readExact(uint8_t* out, std::size_t count);
    // Sends all bytes; false when the client is gone.
    bool sendAll(std::string_view bytes);
    // Holds the connection without reading until the client hangs up or the
    // server stops.
    void waitSilent();

    End end() const { return m_end; }

private:
    bool fill();

    int m_fd;
    std::function<bool()> m_stopping;
    int m_idleTimeoutMs = 0;
    Clock::time_point m_deadline = Clock::time_point::max();
    std::atomic<long long>* m_progress = nullptr;
    std::vector<uint8_t> m_in;
    std::size_t m_inPos = 0;
    End m_end = End::None;
};

} // namespace faxsim

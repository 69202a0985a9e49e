// One client session, server side: the protocol's state machine over a line
// connection, from CONNECT to the closing END or the follow-up's final code.
#pragma once

#include "faults.h"
#include "internal.h"
#include "line_connection.h"
#include "page_checks.h"

#include "orvalis/faxsim/protocol.h"
#include "orvalis/faxsim/t4_decoder.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faxsim {

// What a session needs of the server around it. Called on the session's
// thread; the server's implementation is safe from many sessions at once.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    // Sleeps up to ms; false when the server stops meanwhile.
    virtual bool pause(int ms) = 0;
    virtual bool stopping() const = 0;
    // The login challenge for a new session.
    virtual int nextChallenge() = 0;
    virtual Store& store() = 0;
    // Takes a job the store recorded for filing: its copies are written on
    // the filing thread, off the session's path (this waits only while the
    // filing queue is full). Once they are, the job is kept for inspection
    // and filed runs there with the problems met.
    virtual void fileJob(ReceivedJob job, std::function<void(std::vector<std::string> problems)> filed) = 0;
    // Records the session's log line once it ended.
    virtual void finishSession(std::string logLine) = 0;
};

// Pages of one session received and not yet checked; the upload waits beyond that.
inline constexpr std::size_t kMaxPagesDecoding = 16;
// Threads that check one session's pages.
std::size_t pageCheckThreads();

class Session {
public:
    // number and peer name the session in its log.
    Session(SessionHost& host, const Config& config, LineConnection& connection, std::size_t number, std::string peer);

    // Serves the connection until the session ends, then logs it.
    void run();

private:
    enum class State {
        Connect,
        Login,
        Refused,
        Options,
        Pages,
        Recipients,
        AwaitEnd,
        Done
    };

    // Checks that size bytes of coded rows decode; the rows are not kept.
    static DecodeResult checkCoded(const uint8_t* data, std::size_t size);

    // Starts the deadline of the next command line, or of a step's data.
    void startStep(bool inStep);
    bool readLine(std::string& line);
    bool readExact(uint8_t* out, std::size_t count);
    // Sets the end reason of a connection that ended while reading.
    void connectionEnded();

    // Answers one step: applies the step's fault, if any, then sends
    // "code text" (unless quiet). Returns the code the client got (0 when
    // nothing was sent); sets m_closing when the session must end.
    int reply(Step step, int code, const std::string& text, bool quiet = false, std::string* sentText = nullptr);
    // Answers a line that is no step of the session (no fault applies).
    void plainReply(int code, const char* text);

    void handleLine(const std::string& line);
    void handleConnect(const Command& cmd);
    void handleStartDoc(const Command& cmd);
    void handleEndPages(const Command& cmd);
    void handleLogin(const std::string& line);
    void handleOption(const Command& cmd);
    void handleVText(const Command& cmd);
    void handlePage();
    // Waits for the pages being decoded and files their rasters (or faults).
    void finishDecoding();
    void fileDecodedPage();
    void pageViolation(int pageNumber, const DecodeResult& result);
    void handleRecipient(const std::string& recipientLine, bool stream);
    void handleListEnd(bool followUp);
    void followUp();
    // Records the job in the store (its UniqueId) and hands it over for filing.
    void acceptJob(bool followUp);
    // Records the session's log line (after its job was filed, if any).
    static void recordLog(SessionHost& host, nlohmann::json& log, const std::vector<std::string>& problems);

    void violation(const std::string& text);
    void logStep(Step step, int code);
    const char* stateName() const;

    SessionHost& m_host;
    const Config& m_config;
    LineConnection& m_connection;
    FaultScript m_faults;
    bool m_closing = false;
    bool m_inStep = false; // reading a step's data, not a command line
    std::string m_endReason;
    State m_state = State::Connect;

    std::string m_user;
    std::string m_group;
    std::optional<Account> m_account;
    int m_challenge = 0;
    bool m_firstOption = true;
    ReceivedJob m_job;
    std::vector<TextField> m_pendingFields;
    bool m_stream = false;
    std::deque<std::pair<std::size_t, std::future<DecodeResult>>> m_decoding; // page index, its check
    // Checks m_job's pages; after m_job, so the checks still queued when a
    // session ends early run before the pages go.
    PageChecks m_checks{pageCheckThreads()};
    std::size_t m_fieldBytes = 0; // payload bytes of the document's fields so far
    bool m_badPages = false; // a page's data did not decode
    std::size_t m_pageCount = 0; // pages of the accepted job (handed over for filing)
    std::size_t m_recipientCount = 0; // recipients of the accepted job
    std::optional<ReceivedRecipient> m_followed; // the accepted job's first recipient
    int m_refusedAtListEnd = 0; // quick variant: the code a refused number earns at "LOG"
    std::size_t m_loggedSteps = 0;
    std::size_t m_droppedSteps = 0;
    nlohmann::json m_log = nlohmann::json::object();
    nlohmann::json m_steps = nlohmann::json::array();
    nlohmann::json m_violations = nlohmann::json::array();

    // The session's log line waits for its job's filing, so a finished
    // session's copies are on disk and its log holds the filing's problems:
    // whichever of the session's end and the filing comes last records it.
    struct PendingLog {
        std::mutex mutex;
        bool filing = false; // the job is with the filer
        bool ended = false; // the session ended; log holds its line
        std::optional<nlohmann::json> log;
        std::vector<std::string> problems; // the filing's, while the session is on
    };
    std::shared_ptr<PendingLog> m_pendingLog = std::make_shared<PendingLog>();
};

} // namespace faxsim

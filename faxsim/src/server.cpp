// The simulator's listener and sessions: one thread per connection speaking
// the session protocol, server side, with scripted faults and outcomes.
#include "orvalis/faxsim/server.h"

#include "orvalis/faxsim/protocol.h"
#include "orvalis/faxsim/t4_decoder.h"
#include "internal.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <random>
#include <thread>

namespace faxsim {

namespace {

// Page data the service takes for one page: the client's coded-page buffer
// (2256 rows x 216 bytes x 3). More is a runaway upload, not a page.
constexpr std::size_t kMaxPageDataBytes = 1461888;
// Rows of a page on the wire: every page arrives in fine resolution.
constexpr int kPageRows = 2256;
// Bytes of one over-long line skipped before the session is given up: a
// client that never ends its line must not keep a session busy for ever.
constexpr std::size_t kMaxDroppedLineBytes = 1024 * 1024;
// Sessions served at once; further connections are answered 430 and closed
// so a flood of connections cannot exhaust the server's threads.
constexpr std::size_t kMaxSessions = 256;
// Session log lines kept in memory for sessionLog(); the log file keeps all.
constexpr std::size_t kSessionLogKept = 1000;
// Pages decoded at the same time in one session; the upload waits beyond that.
constexpr std::size_t kMaxPagesDecoding = 4;
// Recipients per job; a mailing beyond this is refused so one session cannot
// grow the store without bound.
constexpr std::size_t kMaxRecipients = 100000;
// Steps recorded per session in the log; the rest is only counted.
constexpr std::size_t kMaxLoggedSteps = 300;
// Violations recorded per session in the log.
constexpr std::size_t kMaxLoggedViolations = 50;

struct StepNameEntry {
    Step step;
    const char* name;
};

constexpr StepNameEntry kStepNames[] = {
    {Step::Connect, "connect"},
    {Step::Login, "login"},
    {Step::OptionVr, "vr"},
    {Step::OptionPriority, "priority"},
    {Step::OptionFlid, "flid"},
    {Step::OptionComment, "comment"},
    {Step::OptionEmailAck, "emailack"},
    {Step::OptionBurn, "burn"},
    {Step::OptionSafran, "safran"},
    {Step::OptionBlack, "black"},
    {Step::OptionGood, "good"},
    {Step::StartDoc, "startdoc"},
    {Step::PageData, "pagedata"},
    {Step::EndPages, "endpages"},
    {Step::SendMailing, "sendmailing"},
    {Step::SendTo, "sendto"},
    {Step::ListEnd, "listend"},
    {Step::End, "end"},
    {Step::FollowUp, "followup"},
    {Step::VText, "vtext"},
};

const char* usualText(int code)
{
    switch (code) {
    case 200: return "OK";
    case 201: return "Threshold of prepayment reached";
    case 210: return "Fax received";
    case 211: return "Fax received";
    case 212: return "Fax not arrived";
    case 213: return "Line busy";
    case 214: return "Fax partially received";
    case 215: return "Internal server error";
    case 216: return "Number refused";
    case 430: return "Bad setup";
    case 451: return "Account unavailable";
    case 455: return "No page to transmit";
    case 500: return "Protocol error";
    case 501: return "Bad argument";
    case 504: return "Wrong number of parameters";
    case 505: return "Time out";
    case 506: return "Prepayment threshold exceeded";
    case 507: return "Group threshold exceeded";
    default: return "Error";
    }
}

struct DecodedPage {
    DecodeResult result;
    std::vector<uint8_t> bits;
};

DecodedPage decodeReceived(const std::vector<uint8_t>& coded)
{
    DecodedPage page;
    page.result = decodePage(coded.data(), coded.size(), page.bits, kPageRows);
    return page;
}

// The decimal number at the start of a reply text, 0 when there is none.
int leadingNumber(const std::string& text)
{
    long long value = 0;
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 0x100000000LL; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(negative ? -value : value)));
}

// Whether the main program's reply check takes the code as accepted.
bool accepted(int code)
{
    return code == 200 || code == 201;
}

std::string nowUtc()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

Step optionStep(const std::string& name)
{
    if (name == "VR")
        return Step::OptionVr;
    if (name == "PRIORITY")
        return Step::OptionPriority;
    if (name == "FLID")
        return Step::OptionFlid;
    if (name == "COMMENT")
        return Step::OptionComment;
    if (name == "EMAILACK")
        return Step::OptionEmailAck;
    if (name == "BURN")
        return Step::OptionBurn;
    if (name == "SAFRAN")
        return Step::OptionSafran;
    if (name == "BLACK")
        return Step::OptionBlack;
    return Step::OptionGood;
}

// A number-safe file name part for a recipient's TIFF.
std::string fileSafe(const std::string& number)
{
    std::string out;
    for (const char c : number) {
        if ((c >= '0' && c <= '9') || c == '+') {
            out.push_back(c);
        }
    }
    return out.empty() ? std::string("number") : out;
}

} // namespace

const char* stepName(Step step)
{
    for (const auto& entry : kStepNames) {
        if (entry.step == step) {
            return entry.name;
        }
    }
    return "unknown";
}

std::optional<Step> stepFromName(std::string_view name)
{
    for (const auto& entry : kStepNames) {
        if (name == entry.name || name == std::to_string(static_cast<int>(entry.step))) {
            return entry.step;
        }
    }
    return std::nullopt;
}

std::vector<OutcomeRule> defaultOutcomeRules()
{
    return {{"12", 212, 200}, {"13", 213, 200}, {"14", 214, 200}, {"15", 215, 200}, {"16", 216, 200}, {"", 210, 200}};
}

// ---------------------------------------------------------------------------

class ServerImpl {
public:
    explicit ServerImpl(Config config)
        : m_config(std::move(config)) { }
    ~ServerImpl() { stop(); }

    bool start(std::string* error);
    void stop();

    // Sleeps up to ms; false when the server stops meanwhile.
    bool pause(int ms)
    {
        std::unique_lock lock(m_mutex);
        return !m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
    }
    bool stopping()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }
    int nextChallenge()
    {
        if (m_config.challenge) {
            return *m_config.challenge;
        }
        std::lock_guard lock(m_mutex);
        return std::uniform_int_distribution<int>(1, 99999)(m_random);
    }
    void finishSession(std::string logLine);
    void addJob(ReceivedJob job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Older jobs stay in the store and their TIFFs; memory keeps the latest.
        while (m_jobs.size() > std::max<std::size_t>(m_config.jobsKept, 1)) {
            m_jobs.erase(m_jobs.begin());
        }
    }

    Config m_config;
    Store m_store;
    std::filesystem::path m_databasePath;
    uint16_t m_port = 0;
    uint16_t m_httpPort = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopCv;
    mutable std::condition_variable m_sessionCv;
    bool m_started = false;
    bool m_stopping = false;
    std::vector<ReceivedJob> m_jobs;
    std::vector<std::string> m_log;
    std::size_t m_sessionCounter = 0;
    std::size_t m_sessionsFinished = 0;
    std::mt19937 m_random{std::random_device{}()};

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };
    void acceptLoop();
    void reapFinished();
    // Closes the listening socket and the wake pipe, whichever are open.
    void closeListening();

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptThread;
    std::list<Connection> m_connections;
    httplib::Server m_http;
    std::thread m_httpThread;
    bool m_httpRunning = false;

    friend class Session;
};

// ---------------------------------------------------------------------------

// One client connection, server side.
class Session {
public:
    Session(ServerImpl& server, int fd, std::size_t number, std::string peer)
        : m_server(server), m_config(server.m_config), m_fd(fd)
    {
        m_log["session"] = number;
        m_log["peer"] = std::move(peer);
        m_log["started"] = nowUtc();
        m_log["variant"] = "unknown";
    }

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

    // Result of reading: a line, or the end of the session.
    bool readLine(std::string& line);
    bool readExact(uint8_t* out, std::size_t count);
    bool fillBuffer();
    bool sendAll(std::string_view bytes);

    // Answers one step: applies the step's fault, if any, then sends
    // "code text" (unless quiet). Returns the code the client got (0 when
    // nothing was sent); sets m_closing when the session must end.
    int reply(Step step, int code, const std::string& text, bool quiet = false, std::string* sentText = nullptr);
    const Fault* faultFor(Step step);
    // The fault the next reply of the step will meet, without counting the step.
    const Fault* peekFault(Step step);
    // Answers a line that is no step of the session (no fault applies).
    void plainReply(int code, const char* text);

    void handleLine(const std::string& line);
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
    void acceptJob(bool followUp);

    void violation(const std::string& text);
    void logStep(Step step, int code);
    void waitSilent();

    ServerImpl& m_server;
    const Config& m_config;
    int m_fd;
    std::vector<uint8_t> m_in;
    std::size_t m_inPos = 0;
    bool m_closing = false;
    std::string m_endReason;
    State m_state = State::Connect;
    std::map<Step, int> m_stepCounts;

    std::string m_user;
    std::string m_group;
    std::optional<Account> m_account;
    int m_challenge = 0;
    bool m_firstOption = true;
    ReceivedJob m_job;
    std::vector<TextField> m_pendingFields;
    bool m_stream = false;
    std::deque<std::pair<std::size_t, std::future<DecodedPage>>> m_decoding; // page index, its decoding
    bool m_badPages = false; // a page's data did not decode
    std::size_t m_pageCount = 0; // pages of the accepted job (its rasters moved to the server)
    int m_refusedAtListEnd = 0; // quick variant: the code a refused number earns at "LOG"
    std::size_t m_loggedSteps = 0;
    std::size_t m_droppedSteps = 0;
    nlohmann::json m_log = nlohmann::json::object();
    nlohmann::json m_steps = nlohmann::json::array();
    nlohmann::json m_violations = nlohmann::json::array();
};

bool Session::fillBuffer()
{
    if (m_inPos == m_in.size()) {
        m_in.clear();
        m_inPos = 0;
    }
    for (;;) {
        pollfd pfd{m_fd, POLLIN, 0};
        const int timeout = m_config.idleTimeoutMs > 0 ? m_config.idleTimeoutMs : -1;
        const int ready = ::poll(&pfd, 1, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            sendAll("505 Time out\r\n");
            m_endReason = "idle timeout";
            return false;
        }
        uint8_t chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (m_endReason.empty()) {
                m_endReason = m_server.stopping() ? "server stopped" : "client closed";
            }
            return false;
        }
        m_in.insert(m_in.end(), chunk, chunk + n);
        return true;
    }
}

bool Session::readLine(std::string& line)
{
    line.clear();
    bool overLong = false;
    std::size_t dropped = 0;
    for (;;) {
        if (m_inPos == m_in.size() && !fillBuffer()) {
            return false;
        }
        const uint8_t c = m_in[m_inPos++];
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            continue;
        }
        if (line.size() < kMaxLineLength) {
            line.push_back(static_cast<char>(c));
        } else if (++dropped > kMaxDroppedLineBytes) {
            violation("line without end beyond " + std::to_string(kMaxDroppedLineBytes) + " bytes");
            m_endReason = "protocol violation";
            return false;
        } else {
            overLong = true;
        }
    }
    if (overLong) {
        violation("line longer than " + std::to_string(kMaxLineLength) + " characters, cut");
    }
    return true;
}

bool Session::readExact(uint8_t* out, std::size_t count)
{
    while (count > 0) {
        if (m_inPos == m_in.size() && !fillBuffer()) {
            return false;
        }
        const std::size_t take = std::min(count, m_in.size() - m_inPos);
        std::memcpy(out, m_in.data() + m_inPos, take);
        m_inPos += take;
        out += take;
        count -= take;
    }
    return true;
}

bool Session::sendAll(std::string_view bytes)
{
    while (!bytes.empty()) {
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

void Session::violation(const std::string& text)
{
    if (m_violations.size() < kMaxLoggedViolations) {
        m_violations.push_back(text);
    }
}

void Session::logStep(Step step, int code)
{
    if (m_loggedSteps < kMaxLoggedSteps) {
        m_steps.push_back({{"step", stepName(step)}, {"code", code}});
        ++m_loggedSteps;
    } else {
        ++m_droppedSteps;
    }
}

const Fault* Session::peekFault(Step step)
{
    const int next = m_stepCounts[step] + 1;
    for (const Fault& fault : m_config.faults) {
        if (fault.step == step && fault.occurrence == next) {
            return &fault;
        }
    }
    return nullptr;
}

const Fault* Session::faultFor(Step step)
{
    const int count = ++m_stepCounts[step];
    for (const Fault& fault : m_config.faults) {
        if (fault.step == step && fault.occurrence == count) {
            return &fault;
        }
    }
    return nullptr;
}

void Session::plainReply(int code, const char* text)
{
    if (!sendAll(std::to_string(code) + " " + text + "\r\n")) {
        m_closing = true;
    }
}

void Session::waitSilent()
{
    // Hold the connection without reading until the client hangs up or the server stops.
    while (!m_server.stopping()) {
        pollfd pfd{m_fd, POLLRDHUP, 0};
        const int ready = ::poll(&pfd, 1, 50);
        if (ready > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            break;
        }
    }
}

int Session::reply(Step step, int code, const std::string& text, bool quiet, std::string* sentText)
{
    if (sentText) {
        *sentText = text;
    }
    const Fault* fault = faultFor(step);
    std::string out;
    if (m_config.replyDelayMs > 0 && !quiet && !m_server.pause(m_config.replyDelayMs)) {
        m_closing = true;
        m_endReason = "server stopped";
        return 0;
    }
    if (fault) {
        m_log["fault"] = {{"step", stepName(step)}, {"occurrence", fault->occurrence}};
        if (fault->delayMs > 0 && !m_server.pause(fault->delayMs)) {
            m_closing = true;
            m_endReason = "server stopped";
            return 0;
        }
        static const char* const kJunk[] = {"Welcome to the fax service", "200", "", "250-continued", "12 34", "abc def"};
        for (int i = 0; i < fault->junkLines; ++i) {
            out += kJunk[static_cast<std::size_t>(i) % (sizeof kJunk / sizeof kJunk[0])];
            out += "\r\n";
        }
        if (fault->longLineLength > 0) {
            out += std::string(static_cast<std::size_t>(fault->longLineLength), 'Z');
            out += "\r\n";
        }
        switch (fault->action) {
        case FaultAction::ReplyCode: {
            code = fault->code;
            quiet = false;
            const std::string faultText = fault->text.empty() ? std::string(usualText(code)) : fault->text;
            if (sentText) {
                *sentText = faultText;
            }
            out += std::to_string(code) + " " + faultText + "\r\n";
            break;
        }
        case FaultAction::CloseBeforeReply:
            sendAll(out);
            logStep(step, 0);
            m_closing = true;
            m_endReason = std::string("closed by fault at ") + stepName(step);
            return 0;
        case FaultAction::Silent:
            sendAll(out);
            logStep(step, 0);
            m_endReason = std::string("silent by fault at ") + stepName(step);
            waitSilent();
            m_closing = true;
            return 0;
        case FaultAction::NormalReply:
            if (!quiet) {
                out += std::to_string(code) + " " + text + "\r\n";
            }
            break;
        case FaultAction::CloseAfterReply:
            m_closing = true;
            m_endReason = std::string("closed by fault after ") + stepName(step);
            if (!quiet) {
                out += std::to_string(code) + " " + text + "\r\n";
            }
            break;
        }
    } else if (!quiet) {
        out += std::to_string(code) + " " + text + "\r\n";
    }
    logStep(step, quiet && !fault ? 0 : code);
    if (!out.empty() && !sendAll(out)) {
        m_closing = true;
        if (m_endReason.empty()) {
            m_endReason = "client closed";
        }
    }
    return quiet && !fault ? 0 : code;
}

void Session::run()
{
    std::string line;
    while (!m_closing && m_state != State::Done && readLine(line)) {
        handleLine(line);
    }
    finishDecoding();
    if (m_endReason.empty()) {
        m_endReason = m_state == State::Done ? "completed" : "client closed";
    }
    m_log["ended"] = nowUtc();
    m_log["end"] = m_endReason;
    m_log["state"] = [&] {
        switch (m_state) {
        case State::Connect: return "connect";
        case State::Login: return "login";
        case State::Refused: return "refused";
        case State::Options: return "options";
        case State::Pages: return "pages";
        case State::Recipients: return "recipients";
        case State::AwaitEnd: return "await-end";
        case State::Done: return "done";
        }
        return "unknown";
    }();
    m_log["user"] = m_user;
    m_log["group"] = m_group;
    m_log["pages"] = std::max(m_job.pages.size(), m_pageCount);
    m_log["recipients"] = m_job.recipients.size();
    m_log["options"] = m_job.options;
    if (!m_job.uniqueId.empty()) {
        m_log["unique_id"] = m_job.uniqueId;
    }
    m_log["steps"] = m_steps;
    if (m_droppedSteps > 0) {
        m_log["steps_not_logged"] = m_droppedSteps;
    }
    m_log["violations"] = m_violations;
    m_server.finishSession(m_log.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Session::handleLine(const std::string& line)
{
    if (m_state == State::Login) {
        handleLogin(line);
        return;
    }
    if (m_state == State::Recipients && m_stream && line != "LOG" && line != "END") {
        handleRecipient(line, true);
        return;
    }
    const Command cmd = parseCommand(line);
    if (m_state == State::Refused) {
        violation("command after a refused login");
        plainReply(451, usualText(451));
        return;
    }
    const auto outOfOrder = [&](Step) {
        violation("\"" + line.substr(0, 80) + "\" out of order");
        plainReply(500, usualText(500));
    };
    if (cmd.errorCode != 0) {
        violation("\"" + line.substr(0, 80) + "\" refused with " + std::to_string(cmd.errorCode));
    }
    switch (cmd.kind) {
    case CommandKind::Connect: {
        if (m_state != State::Connect) {
            outOfOrder(Step::Connect);
            return;
        }
        if (cmd.errorCode != 0) {
            reply(Step::Connect, cmd.errorCode, usualText(cmd.errorCode));
            return;
        }
        m_user = cmd.name;
        m_group = cmd.value;
        m_job.user = m_user;
        m_job.group = m_group;
        m_challenge = m_server.nextChallenge();
        std::string sent;
        if (const int code = reply(Step::Connect, 204, std::to_string(m_challenge), false, &sent); code == 204 || accepted(code)) {
            // The client takes the challenge from the number that starts the
            // reply text (0 without one), also when a fault changed the reply.
            m_challenge = leadingNumber(sent);
            m_state = State::Login;
        }
        return;
    }
    case CommandKind::Option:
        if (m_state != State::Options) {
            outOfOrder(Step::OptionVr);
            return;
        }
        handleOption(cmd);
        return;
    case CommandKind::StartDoc:
        if (m_state != State::Options) {
            outOfOrder(Step::StartDoc);
            return;
        }
        if (cmd.errorCode != 0) {
            reply(Step::StartDoc, cmd.errorCode, usualText(cmd.errorCode));
            return;
        }
        if (m_account && m_account->balanceCents <= 0) {
            reply(Step::StartDoc, 506, usualText(506));
            return;
        }
        if (accepted(reply(Step::StartDoc, 200, "Ready for the document"))) {
            m_state = State::Pages;
        }
        return;
    case CommandKind::VText:
        if (m_state != State::Pages) {
            outOfOrder(Step::VText);
            return;
        }
        handleVText(cmd);
        return;
    case CommandKind::Page:
        if (m_state != State::Pages || cmd.errorCode != 0) {
            // Page data may follow; the stream cannot be read in step any more.
            violation("\"PAGE\" out of order");
            m_endReason = "protocol violation";
            m_closing = true;
            return;
        }
        handlePage();
        return;
    case CommandKind::EndPages:
    case CommandKind::End:
        if (m_state == State::Pages) {
            if (cmd.kind == CommandKind::End) {
                m_job.quickVariant = true;
                m_log["variant"] = "quick";
            }
            if (cmd.errorCode != 0) {
                reply(Step::EndPages, cmd.errorCode, usualText(cmd.errorCode));
                return;
            }
            finishDecoding();
            if (m_job.pages.empty()) {
                reply(Step::EndPages, 455, usualText(455));
                return;
            }
            if (m_badPages) {
                reply(Step::EndPages, 501, "Bad page data");
                return;
            }
            if (accepted(reply(Step::EndPages, 200, "Document received"))) {
                m_state = State::Recipients;
            }
            return;
        }
        if (cmd.kind == CommandKind::End && m_state == State::Recipients) {
            handleListEnd(false);
            return;
        }
        if (cmd.kind == CommandKind::End && m_state == State::AwaitEnd) {
            reply(Step::End, 200, "Goodbye");
            m_state = State::Done;
            return;
        }
        outOfOrder(cmd.kind == CommandKind::End ? Step::End : Step::EndPages);
        return;
    case CommandKind::SendMailing:
        if (m_state != State::Recipients || m_stream || !m_job.recipients.empty()) {
            outOfOrder(Step::SendMailing);
            return;
        }
        if (reply(Step::SendMailing, 200, "Send the recipient lines") / 100 == 2) {
            m_stream = true;
            m_job.streamMode = true;
        }
        return;
    case CommandKind::SendTo:
        if (m_state != State::Recipients) {
            outOfOrder(Step::SendTo);
            return;
        }
        if (cmd.errorCode != 0) {
            reply(Step::SendTo, cmd.errorCode, usualText(cmd.errorCode));
            return;
        }
        handleRecipient(cmd.value, false);
        return;
    case CommandKind::Log:
        if (m_state != State::Recipients) {
            outOfOrder(Step::ListEnd);
            return;
        }
        handleListEnd(true);
        return;
    case CommandKind::Unknown:
        plainReply(500, usualText(500));
        return;
    }
}

void Session::handleLogin(const std::string& line)
{
    m_account = m_server.m_store.account(m_user, m_group);
    bool ok = false;
    if (m_account) {
        ok = line == computeLoginResponse(m_account->password, m_challenge, m_config.keyLetters);
    }
    if (!ok) {
        violation(m_account ? "wrong login response" : "unknown account");
        m_log["login"] = "refused";
        reply(Step::Login, 451, usualText(451));
        m_state = State::Refused;
        return;
    }
    m_log["login"] = "accepted";
    const bool warn = m_account->balanceCents < m_config.warnBelowCents;
    if (accepted(reply(Step::Login, warn ? 201 : 200, warn ? usualText(201) : "Welcome"))) {
        m_state = State::Options;
    }
}

void Session::handleOption(const Command& cmd)
{
    if (cmd.errorCode != 0) {
        const Step step = cmd.name.empty() ? Step::OptionVr : optionStep(cmd.name);
        reply(step, cmd.errorCode, usualText(cmd.errorCode));
        return;
    }
    if (m_firstOption) {
        m_firstOption = false;
        m_job.quickVariant = cmd.name == "PRIORITY";
        m_log["variant"] = m_job.quickVariant ? "quick" : "main";
    }
    if (m_job.options.count(cmd.name)) {
        violation("option " + cmd.name + " sent twice");
    }
    if (accepted(reply(optionStep(cmd.name), 200, "OK"))) {
        m_job.options[cmd.name] = cmd.value;
    }
}

void Session::handleVText(const Command& cmd)
{
    if (cmd.errorCode != 0) {
        reply(Step::VText, cmd.errorCode, usualText(cmd.errorCode));
        return;
    }
    if (reply(Step::VText, 200, "Send the field") != 200 || m_closing) {
        return;
    }
    // The payload: the text, the glyph cache, then the glyph bitmaps, exactly as announced.
    const auto glyphBytes = static_cast<std::size_t>(cmd.numbers[4]);
    const auto textLength = static_cast<std::size_t>(cmd.numbers[5]);
    std::vector<uint8_t> payload(textLength + glyphBytes);
    if (!readExact(payload.data(), payload.size())) {
        violation("connection ended inside a VTEXT payload");
        m_closing = true;
        return;
    }
    TextField field;
    field.left = static_cast<int>(cmd.numbers[0]);
    field.top = static_cast<int>(cmd.numbers[1]);
    field.right = static_cast<int>(cmd.numbers[2]);
    field.bottom = static_cast<int>(cmd.numbers[3]);
    field.text.assign(reinterpret_cast<const char*>(payload.data()), textLength);
    field.glyphCache.assign(payload.begin() + static_cast<std::ptrdiff_t>(textLength),
                            payload.begin() + static_cast<std::ptrdiff_t>(textLength + kGlyphCacheBytes));
    field.glyphBitmaps.assign(payload.begin() + static_cast<std::ptrdiff_t>(textLength + kGlyphCacheBytes), payload.end());
    GlyphCache cache;
    std::string error;
    if (!parseGlyphCache(field.glyphCache.data(), field.glyphBitmaps.size(), cache, &error)) {
        violation("VTEXT payload: " + error);
        plainReply(501, usualText(501));
        return;
    }
    if (field.text.find('\0') != std::string::npos) {
        violation("VTEXT text holds a zero byte");
    }
    m_pendingFields.push_back(std::move(field));
    // Faults of the VText step apply to the announcement's reply only.
    plainReply(200, "Field received");
}

void Session::handlePage()
{
    const int pageNumber = static_cast<int>(m_job.pages.size()) + 1;
    // A silent page goes silent at "PAGE", before its data: the upload stalls
    // once the socket buffers are full.
    if (const Fault* pending = peekFault(Step::PageData); pending && pending->action == FaultAction::Silent) {
        reply(Step::PageData, 0, std::string());
        return;
    }
    std::vector<uint8_t> coded;
    bool runaway = false;
    for (;;) {
        uint8_t length = 0;
        if (!readExact(&length, 1)) {
            violation("connection ended inside the data of page " + std::to_string(pageNumber));
            m_closing = true;
            return;
        }
        if (length == 0) {
            break;
        }
        const std::size_t at = coded.size();
        if (at + length > kMaxPageDataBytes) {
            runaway = true;
            break;
        }
        coded.resize(at + length);
        if (!readExact(coded.data() + at, length)) {
            violation("connection ended inside the data of page " + std::to_string(pageNumber));
            m_closing = true;
            return;
        }
    }
    if (runaway) {
        violation("page " + std::to_string(pageNumber) + " data longer than " + std::to_string(kMaxPageDataBytes) + " bytes");
        reply(Step::PageData, 501, "Page data too long");
        m_endReason = "protocol violation";
        m_closing = true;
        return;
    }
    ReceivedPage page;
    page.codedBytes = coded.size();
    page.fields = std::move(m_pendingFields);
    m_pendingFields.clear();
    if (m_config.decodeBeforeReply) {
        DecodedPage decoded = decodeReceived(coded);
        if (!decoded.result.ok) {
            pageViolation(pageNumber, decoded.result);
            reply(Step::PageData, 501, "Bad page data");
            return;
        }
        page.raster.rows = decoded.result.rows;
        page.raster.bits = std::move(decoded.bits);
        if (decoded.result.rows != 0 && decoded.result.rows != kPageRows) {
            violation("page " + std::to_string(pageNumber) + " has " + std::to_string(decoded.result.rows) + " rows");
        }
        if (reply(Step::PageData, 200, "Page received") == 200) {
            m_job.pages.push_back(std::move(page));
        }
        return;
    }
    // The page is acknowledged once its data is in; it is decoded while the
    // client prepares the next ones, and a fault found there refuses ENDPAGES.
    while (m_decoding.size() >= kMaxPagesDecoding) {
        fileDecodedPage();
    }
    m_job.pages.push_back(std::move(page));
    m_decoding.emplace_back(m_job.pages.size() - 1,
                            std::async(std::launch::async, [data = std::move(coded)] { return decodeReceived(data); }));
    if (reply(Step::PageData, 200, "Page received") != 200) {
        finishDecoding();
        m_job.pages.pop_back();
    }
}

void Session::pageViolation(int pageNumber, const DecodeResult& result)
{
    violation("page " + std::to_string(pageNumber) + " row " + std::to_string(result.rows) + ": " + result.error +
              " (byte " + std::to_string(result.errorOffset) + ")");
}

void Session::finishDecoding()
{
    while (!m_decoding.empty()) {
        fileDecodedPage();
    }
}

void Session::fileDecodedPage()
{
    const std::size_t index = m_decoding.front().first;
    DecodedPage decoded = m_decoding.front().second.get();
    m_decoding.pop_front();
    const int pageNumber = static_cast<int>(index) + 1;
    if (!decoded.result.ok) {
        pageViolation(pageNumber, decoded.result);
        m_badPages = true;
        return;
    }
    if (decoded.result.rows != 0 && decoded.result.rows != kPageRows) {
        violation("page " + std::to_string(pageNumber) + " has " + std::to_string(decoded.result.rows) + " rows");
    }
    Raster& raster = m_job.pages[index].raster;
    raster.rows = decoded.result.rows;
    raster.bits = std::move(decoded.bits);
}

void Session::handleRecipient(const std::string& recipientLine, bool stream)
{
    const RecipientLine parsed = parseRecipientLine(recipientLine);
    if (!parsed.ok) {
        violation("bad recipient line \"" + recipientLine.substr(0, 80) + "\"");
        reply(Step::SendTo, 501, usualText(501), stream);
        return;
    }
    if (m_job.recipients.size() >= kMaxRecipients) {
        violation("more than " + std::to_string(kMaxRecipients) + " recipients");
        reply(Step::SendTo, 501, "Too many recipients", stream);
        return;
    }
    int sendToCode = 200;
    int finalCode = 210;
    for (const OutcomeRule& rule : m_config.outcomeRules) {
        const std::string& n = parsed.number;
        if (n.size() >= rule.suffix.size() && n.compare(n.size() - rule.suffix.size(), rule.suffix.size(), rule.suffix) == 0) {
            sendToCode = rule.sendToCode;
            finalCode = rule.finalCode;
            break;
        }
    }
    if (m_config.finalCode) {
        finalCode = *m_config.finalCode;
    }
    // The quick sender takes any reply beginning with "2" as accepted, so a
    // refused number is answered at "LOG" instead (216: black-listed).
    if (m_job.quickVariant && !accepted(sendToCode)) {
        m_refusedAtListEnd = sendToCode;
        sendToCode = 200;
    }
    const int code = reply(Step::SendTo, sendToCode, sendToCode == 200 ? "OK" : usualText(sendToCode), stream);
    if (accepted(stream ? sendToCode : code)) {
        ReceivedRecipient r;
        r.line = recipientLine;
        r.number = parsed.number;
        r.fields = parsed.fields;
        r.finalCode = finalCode;
        r.outcome = outcomeOfFinalCode(finalCode);
        m_job.recipients.push_back(std::move(r));
    }
}

void Session::acceptJob(bool withFollowUp)
{
    m_job.followUp = withFollowUp;
    m_job.priceCents = m_config.pricePerPageCents * static_cast<long long>(m_job.pages.size()) *
        static_cast<long long>(m_job.recipients.size());
    // A fault on the follow-up's final line changes the recorded outcome too.
    if (withFollowUp) {
        for (const Fault& fault : m_config.faults) {
            if (fault.step == Step::FollowUp && fault.occurrence == 1 && fault.action == FaultAction::ReplyCode &&
                !m_job.recipients.empty()) {
                m_job.recipients.front().finalCode = fault.code;
                m_job.recipients.front().outcome = outcomeOfFinalCode(fault.code);
            }
        }
    }
    std::string document = m_job.options.count("COMMENT") ? m_job.options["COMMENT"] : std::string();
    if (document.empty() && m_job.options.count("FLID")) {
        document = m_job.options["FLID"];
    }
    m_job.uniqueId = m_server.m_store.addJob(m_user, m_group, m_job, document);
    if (m_job.uniqueId.empty()) {
        return;
    }
    // Each recipient's copy: the pages with its personalization drawn in.
    if (!m_config.dataDir.empty()) {
        const std::filesystem::path folder = m_config.dataDir / "received" / m_job.uniqueId;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        for (std::size_t i = 0; i < m_job.recipients.size(); ++i) {
            ReceivedRecipient& r = m_job.recipients[i];
            std::vector<Raster> pages;
            pages.reserve(m_job.pages.size());
            for (const ReceivedPage& page : m_job.pages) {
                pages.push_back(page.raster);
                drawFields(pages.back(), page.fields, r.fields);
            }
            char name[32];
            std::snprintf(name, sizeof name, "%04zu_", i + 1);
            const std::filesystem::path file = folder / (name + fileSafe(r.number) + ".tif");
            std::string error;
            if (writeFaxTiff(file, pages, &error)) {
                r.tiffPath = file;
                m_server.m_store.setTiffPath(m_job.uniqueId, i, file.string());
            } else {
                violation("storing the TIFF failed: " + error);
            }
        }
    }
    // The pages move to the server's list; the session keeps their count.
    m_pageCount = m_job.pages.size();
    std::vector<ReceivedPage> pages = std::move(m_job.pages);
    m_job.pages.clear();
    ReceivedJob kept = m_job;
    kept.pages = std::move(pages);
    if (m_config.onJobAccepted) {
        m_config.onJobAccepted(kept);
    }
    m_server.addJob(std::move(kept));
}

void Session::handleListEnd(bool withFollowUp)
{
    const Step step = Step::ListEnd;
    if (m_job.recipients.empty()) {
        violation("recipient list closed without a recipient");
        reply(step, 501, "No recipient");
        return;
    }
    if (m_refusedAtListEnd != 0) {
        reply(step, m_refusedAtListEnd, m_refusedAtListEnd == 216 ? "Number black-listed" : usualText(m_refusedAtListEnd));
        m_state = State::Done;
        m_endReason = "number refused";
        return;
    }
    // A fault that refuses the list's end (or closes before it) leaves the job unstored.
    if (const Fault* pending = peekFault(step);
        pending && ((pending->action == FaultAction::ReplyCode && !accepted(pending->code)) || pending->action == FaultAction::CloseBeforeReply || pending->action == FaultAction::Silent)) {
        reply(step, 200, "OK");
        return;
    }
    if (withFollowUp && m_job.recipients.size() > 1) {
        violation("follow-up asked for " + std::to_string(m_job.recipients.size()) + " recipients; the first one is followed");
    }
    acceptJob(withFollowUp);
    if (m_job.uniqueId.empty()) {
        reply(step, 430, "The job could not be stored");
        return;
    }
    const int code = reply(step, 200, m_job.uniqueId);
    if (!accepted(code) || m_closing) {
        return;
    }
    if (withFollowUp) {
        followUp();
        m_state = State::Done;
        m_endReason = m_closing ? m_endReason : "completed";
        m_closing = true;
    } else {
        m_state = State::AwaitEnd;
    }
}

void Session::followUp()
{
    const ReceivedRecipient& r = m_job.recipients.front();
    std::vector<std::string> lines = m_config.statusLines;
    if (lines.empty()) {
        const long long cents = m_config.pricePerPageCents * static_cast<long long>(m_pageCount);
        char price[48];
        std::snprintf(price, sizeof price, "202 PRIX %lld.%02lld EUR", cents / 100, cents % 100);
        lines = {"202 SPOOL", "202 NUMEROT"};
        if (r.outcome == 0 || r.outcome == 3) {
            lines.insert(lines.end(), {"203 PROTO", "202 LOAD PAGE", "202 PAGE"});
            for (std::size_t p = 1; p <= m_pageCount; ++p) {
                lines.push_back("202 PAGE " + std::to_string(p));
            }
            lines.insert(lines.end(), {"202 PAGE END", "202 NOP", "202 DUREE " + std::to_string(20 + 15 * m_pageCount), "202 SPEED 14400", price, "202 FAX END"});
        } else {
            lines.push_back("202 NOP");
        }
    }
    // One send per line, paced, so a client reading one receive per line sees each alone.
    for (const std::string& line : lines) {
        if (!m_server.pause(m_config.statusIntervalMs) || !sendAll(line + "\r\n")) {
            m_endReason = m_server.stopping() ? "server stopped" : "client closed";
            m_closing = true;
            return;
        }
    }
    if (!m_server.pause(m_config.statusIntervalMs)) {
        m_endReason = "server stopped";
        m_closing = true;
        return;
    }
    reply(Step::FollowUp, r.finalCode, usualText(r.finalCode));
    m_log["final_code"] = r.finalCode;
}

// ---------------------------------------------------------------------------

bool ServerImpl::start(std::string* error)
{
    std::string ignored;
    if (!error) {
        error = &ignored;
    }
    if (m_started) {
        *error = "already started";
        return false;
    }
    std::error_code ec;
    if (!m_config.dataDir.empty()) {
        std::filesystem::create_directories(m_config.dataDir, ec);
        m_databasePath = m_config.dataDir / "faxsim.sqlite";
    }
    if (!m_store.open(m_databasePath, error)) {
        return false;
    }
    for (const Account& account : m_config.accounts) {
        m_store.upsertAccount(account);
    }

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_config.receiveBufferBytes > 0) {
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &m_config.receiveBufferBytes, sizeof m_config.receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_config.port);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listenFd, 64) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(m_config.port) + ": " + std::strerror(errno);
        closeListening();
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        closeListening();
        return false;
    }

    if (m_config.httpPort >= 0) {
        m_http.Get("/cgi-bin/solde.cgi", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string user = req.get_param_value("PSEUDO");
            const std::string group = req.get_param_value("GFA");
            const auto account = m_store.account(user, group);
            res.status = account ? 200 : 404;
            res.set_content(balancePage(user, group, account), "text/html; charset=utf-8");
        });
        m_http.Get("/cgi-bin/stat.cgi", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string user = req.get_param_value("PSEUDO");
            const std::string group = req.get_param_value("GFA");
            const std::string unique = req.get_param_value("UNIQUE");
            const auto account = m_store.account(user, group);
            if (!account) {
                res.status = 404;
                res.set_content(balancePage(user, group, account), "text/html; charset=utf-8");
                return;
            }
            // UNIQUE=2 lists every job; another value shows that job alone.
            const auto jobs = m_store.jobsOf(user, group, unique == "2" ? std::string() : unique);
            res.set_content(historyPage(user, group, jobs), "text/html; charset=utf-8");
        });
        const int bound = m_config.httpPort == 0 ? m_http.bind_to_any_port("127.0.0.1")
                                                 : (m_http.bind_to_port("127.0.0.1", m_config.httpPort) ? m_config.httpPort : -1);
        if (bound <= 0) {
            *error = "cannot listen for HTTP on 127.0.0.1:" + std::to_string(m_config.httpPort);
            closeListening();
            return false;
        }
        m_httpPort = static_cast<uint16_t>(bound);
        m_httpThread = std::thread([this] { m_http.listen_after_bind(); });
        // stop() of the HTTP server only works once it runs.
        for (int i = 0; i < 2000 && !m_http.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_httpRunning = true;
    }

    m_started = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void ServerImpl::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
        }
        reapFinished();
        if (ready <= 0 || !(fds[0].revents & POLLIN)) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char host[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        const std::string peerText = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));

        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        if (m_connections.size() >= kMaxSessions) {
            static const char kBusy[] = "430 Too many sessions\r\n";
            [[maybe_unused]] const ssize_t sent = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        const std::size_t number = ++m_sessionCounter;
        m_connections.emplace_back();
        Connection& conn = m_connections.back();
        conn.fd = fd;
        conn.thread = std::thread([this, &conn, fd, number, peerText] {
            Session session(*this, fd, number, peerText);
            session.run();
            std::lock_guard inner(m_mutex);
            ::close(conn.fd);
            conn.fd = -1;
            conn.done = true;
        });
    }
}

void ServerImpl::reapFinished()
{
    std::list<Connection> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->done) {
                auto next = std::next(it);
                finished.splice(finished.end(), m_connections, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Connection& conn : finished) {
        conn.thread.join();
    }
}

void ServerImpl::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_stopping) {
            return;
        }
        m_stopping = true;
        // Wake every blocked session: its next or current receive ends at once.
        for (Connection& conn : m_connections) {
            if (conn.fd >= 0) {
                ::shutdown(conn.fd, SHUT_RDWR);
            }
        }
    }
    m_stopCv.notify_all();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakePipe[1], &byte, 1);
    m_acceptThread.join();
    std::list<Connection> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.splice(connections.end(), m_connections);
    }
    for (Connection& conn : connections) {
        conn.thread.join();
    }
    if (m_httpRunning) {
        m_http.stop();
        m_httpThread.join();
        m_httpRunning = false;
    }
    closeListening();
}

void ServerImpl::closeListening()
{
    for (int* fd : {&m_listenFd, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void ServerImpl::finishSession(std::string logLine)
{
    if (!m_config.dataDir.empty()) {
        std::lock_guard lock(m_mutex);
        std::ofstream out(m_config.dataDir / "sessions.jsonl", std::ios::app);
        out << logLine << '\n';
    }
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(logLine));
        // The file keeps every line; memory keeps the latest.
        if (m_log.size() > kSessionLogKept) {
            m_log.erase(m_log.begin(), m_log.begin() + static_cast<std::ptrdiff_t>(m_log.size() - kSessionLogKept));
        }
        ++m_sessionsFinished;
    }
    m_sessionCv.notify_all();
}

// ---------------------------------------------------------------------------

Server::Server(Config config)
    : m_impl(std::make_unique<ServerImpl>(std::move(config))) { }
Server::~Server() = default;

bool Server::start(std::string* error)
{
    return m_impl->start(error);
}
void Server::stop()
{
    m_impl->stop();
}
uint16_t Server::port() const
{
    return m_impl->m_port;
}
uint16_t Server::httpPort() const
{
    return m_impl->m_httpPort;
}

std::vector<ReceivedJob> Server::jobs() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_jobs;
}

std::vector<std::string> Server::sessionLog() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_log;
}

bool Server::waitForSessions(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_sessionCv.wait_for(lock, timeout, [&] { return m_impl->m_sessionsFinished >= count; });
}

std::optional<long long> Server::balanceCents(const std::string& user, const std::string& group) const
{
    const auto account = m_impl->m_store.account(user, group);
    if (!account) {
        return std::nullopt;
    }
    return account->balanceCents;
}

std::filesystem::path Server::databasePath() const
{
    return m_impl->m_databasePath;
}

} // namespace faxsim

/*
 * Carries one client connection from its first command to the log line that records it. run()
 * reads lines and handleLine() passes them to a handler chosen by m_state, which moves from login
 * through options, pages and recipients to the end. Handlers move on according to the reply really
 * given, faults included. Page checks run on other threads and are collected in page order. An
 * accepted job is moved to the host for filing, and m_pendingLog settles whether the session or
 * the filing writes the log line. m_closing stops the loop and m_endReason says why.
 */
#include "session.h"

#include "job_filing.h"
#include "steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace faxsim {

namespace {

// Page data the service takes for one page: the client's coded-page buffer
// (2256 rows x 216 bytes x 3). More is a runaway upload, not a page.
constexpr std::size_t kMaxPageDataBytes = 1461888;
// Rows of a page on the wire: every page arrives in fine resolution.
constexpr int kPageRows = 2256;
// Recipients per job; a mailing beyond this is refused so one session cannot
// grow the store without bound.
constexpr std::size_t kMaxRecipients = 100000;
// Steps recorded per session in the log; the rest is only counted.
constexpr std::size_t kMaxLoggedSteps = 300;
// Violations recorded per session in the log.
constexpr std::size_t kMaxLoggedViolations = 50;

// The decimal number at the start of a reply text, 0 when there is none.
int leadingNumber(const std::string& text)
{
    // Digits are taken until the value reaches 2^32, which keeps it far inside 64 bits; the result
    // is then cut to its low 32 bits. "12345 ok" gives 12345, "-5" gives -5 and "4294967297" gives
    // 1.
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

std::string nowUtc()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

} // namespace

Session::Session(SessionHost& host, const Config& config, LineConnection& connection, std::size_t number, std::string peer)
    : m_host(host), m_config(config), m_connection(connection), m_faults(config.faults)
{
    m_log["session"] = number;
    m_log["peer"] = std::move(peer);
    m_log["started"] = nowUtc();
    m_log["variant"] = "unknown";
}

std::size_t pageCheckThreads()
{
    // hardware_concurrency() may return 0 when the count is unknown, and the lower bound then
    // still gives one thread. 6 processors give 3 threads, 16 give 4.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

DecodeResult Session::checkCoded(const uint8_t* data, std::size_t size)
{
    return checkPage(data, size, kPageRows);
}

// Turns the way the connection ended into m_endReason. A time-out or a line without end sets the
// reason outright, while the other ends keep one already set. m_inStep, left by the last
// startStep(), tells a stalled payload from a client that sent no command.
void Session::connectionEnded()
{
    switch (m_connection.end()) {
    case LineConnection::End::TimedOut:
        m_connection.sendAll("505 Time out\r\n");
        m_endReason = m_inStep ? "step timeout" : "idle timeout";
        break;
    case LineConnection::End::Unended:
        violation("line without end beyond " + std::to_string(LineConnection::kMaxDroppedLineBytes) + " bytes");
        m_endReason = "protocol violation";
        break;
    case LineConnection::End::Stopped:
        if (m_endReason.empty()) {
            // Not the server stopping: the listener closed the connection to make room.
            m_endReason = m_host.stopping() ? "server stopped" : "closed to make room";
        }
        break;
    case LineConnection::End::Closed:
    case LineConnection::End::None:
        if (m_endReason.empty()) {
            m_endReason = m_host.stopping() ? "server stopped" : "client closed";
        }
        break;
    }
}

void Session::startStep(bool inStep)
{
    // One deadline for the whole line or the whole step, however slowly
    // its bytes come.
    m_inStep = inStep;
    const int ms = inStep ? m_config.stepTimeoutMs : m_config.idleTimeoutMs;
    if (ms > 0) {
        m_connection.setDeadline(LineConnection::Clock::now() + std::chrono::milliseconds(ms));
    } else {
        // Without this the deadline of an earlier step would stay in force for a wait that has no
        // limit.
        m_connection.clearDeadline();
    }
}

bool Session::readLine(std::string& line)
{
    startStep(false);
    bool cut = false;
    if (!m_connection.readLine(line, kMaxLineLength, &cut)) {
        connectionEnded();
        return false;
    }
    if (cut) {
        violation("line longer than " + std::to_string(kMaxLineLength) + " characters, cut");
    }
    return true;
}

// Sets no deadline itself: callers run startStep(true) first, so the many small reads of one page
// share a single step deadline.
bool Session::readExact(uint8_t* out, std::size_t count)
{
    if (!m_connection.readExact(out, count)) {
        connectionEnded();
        return false;
    }
    return true;
}

const char* Session::stateName() const
{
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
}

// Prices the job, stores it and moves it to the host for filing. handleListEnd() reads success
// from a non-empty m_job.uniqueId; when recordJob() fails, nothing is filed. The recipient list
// must not be empty, as its first entry is kept for followUp().
void Session::acceptJob(bool withFollowUp)
{
    m_job.followUp = withFollowUp;
    m_job.priceCents = m_config.pricePerPageCents * static_cast<long long>(m_job.pages.size()) *
        static_cast<long long>(m_job.recipients.size());
    // A fault on the follow-up's final line changes the recorded outcome too.
    if (withFollowUp && !m_job.recipients.empty()) {
        // The fault is only looked at here; the reply at the end of followUp() carries it out.
        // Changing the first recipient before recordJob() makes the stored outcome agree with the
        // line the client will get.
        if (const Fault* fault = m_faults.peek(Step::FollowUp); fault && fault->action == FaultAction::ReplyCode) {
            m_job.recipients.front().finalCode = fault->code;
            m_job.recipients.front().outcome = outcomeOfFinalCode(fault->code);
        }
    }
    if (!recordJob(m_host.store(), m_job)) {
        return;
    }
    // The job moves to the filer with its pages and recipients; the session
    // keeps what its follow-up and its log need.
    m_pageCount = m_job.pages.size();
    m_recipientCount = m_job.recipients.size();
    m_followed = m_job.recipients.front();
    ReceivedJob job = std::move(m_job);
    m_job = ReceivedJob{};
    m_job.uniqueId = job.uniqueId;
    m_job.user = job.user;
    m_job.group = job.group;
    m_job.quickVariant = job.quickVariant;
    m_job.streamMode = job.streamMode;
    m_job.followUp = job.followUp;
    m_job.options = job.options;
    {
        // Set before the job is handed over, because the filing may finish on another thread
        // before fileJob() returns. Set afterwards, it could overwrite the callback's false, and
        // run() would leave its log to a filing that is already over.
        std::lock_guard lock(m_pendingLog->mutex);
        m_pendingLog->filing = true;
    }
    // The callback may run after the session is gone, so it holds its own handle on the pending
    // log and a pointer to the host, and nothing of this object. The host has to outlive the
    // filing; ServerImpl::stop() sees to that by finishing the filer.
    m_host.fileJob(std::move(job), [pending = m_pendingLog, host = &m_host](std::vector<std::string> problems) {
        std::unique_lock lock(pending->mutex);
        pending->filing = false;
        if (!pending->ended) {
            // The session is still on: its end records the line with these.
            pending->problems = std::move(problems);
            return;
        }
        nlohmann::json log = std::move(pending->log).value_or(nlohmann::json::object());
        lock.unlock();
        recordLog(*host, log, problems);
    });
}

// Adds the filing's problems to the violations, up to the same limit, and hands over the finished
// line. dump() throws on invalid UTF-8 by default; replacing such bytes lets a line that quotes
// raw client input, perhaps cut inside a character, still be recorded.
void Session::recordLog(SessionHost& host, nlohmann::json& log, const std::vector<std::string>& problems)
{
    nlohmann::json& violations = log["violations"];
    for (const std::string& problem : problems) {
        if (violations.size() < kMaxLoggedViolations) {
            violations.push_back(problem);
        }
    }
    host.finishSession(log.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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

void Session::plainReply(int code, const char* text)
{
    if (!m_connection.sendAll(std::to_string(code) + " " + text + "\r\n")) {
        m_closing = true;
    }
}

// Answers a step, or does what a configured fault puts in its place, and returns the resulting
// code. It returns 0 when a stop, a close or silence took the reply's place, and for a quiet step
// without a fault. Callers choose the next state from this value. A failed send or a close after
// the reply still returns the code, with m_closing set, so callers that go on to read or send test
// both.
int Session::reply(Step step, int code, const std::string& text, bool quiet, std::string* sentText)
{
    if (sentText) {
        *sentText = text;
    }
    const Fault* fault = m_faults.reach(step);
    std::string out;
    // Quiet steps skip the delay: a mailing of 100000 lines at 10 ms each would otherwise take
    // over 16 minutes.
    if (m_config.replyDelayMs > 0 && !quiet && !m_host.pause(m_config.replyDelayMs)) {
        m_closing = true;
        m_endReason = "server stopped";
        return 0;
    }
    if (fault) {
        m_log["fault"] = {{"step", stepName(step)}, {"occurrence", fault->occurrence}};
        if (fault->delayMs > 0 && !m_host.pause(fault->delayMs)) {
            m_closing = true;
            m_endReason = "server stopped";
            return 0;
        }
        out = faultPreamble(*fault);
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
            m_connection.sendAll(out);
            logStep(step, 0);
            m_closing = true;
            m_endReason = std::string("closed by fault at ") + stepName(step);
            return 0;
        case FaultAction::Silent:
            m_connection.sendAll(out);
            logStep(step, 0);
            m_endReason = std::string("silent by fault at ") + stepName(step);
            m_connection.waitSilent();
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
    if (!out.empty() && !m_connection.sendAll(out)) {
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
    // Checks still running read bytes owned by the pages in m_job, so they are collected before
    // the session can go. This also brings their violations into the log below.
    finishDecoding();
    if (m_endReason.empty()) {
        m_endReason = m_state == State::Done ? "completed" : "client closed";
    }
    m_log["ended"] = nowUtc();
    m_log["end"] = m_endReason;
    m_log["state"] = stateName();
    m_log["user"] = m_user;
    m_log["group"] = m_group;
    // acceptJob() leaves m_job without pages and recipients but keeps their counts, so the larger
    // number is right both before and after the job was handed over.
    m_log["pages"] = std::max(m_job.pages.size(), m_pageCount);
    m_log["recipients"] = std::max(m_job.recipients.size(), m_recipientCount);
    m_log["options"] = m_job.options;
    if (!m_job.uniqueId.empty()) {
        m_log["unique_id"] = m_job.uniqueId;
    }
    m_log["steps"] = m_steps;
    if (m_droppedSteps > 0) {
        m_log["steps_not_logged"] = m_droppedSteps;
    }
    m_log["violations"] = m_violations;
    std::vector<std::string> problems;
    {
        // This lock puts the session's end and the filing's end in order. The later of the two
        // writes the line, so it holds both the session's data and the filing's problems, and is
        // written once. Without a job, filing is false and the line is written below.
        std::lock_guard lock(m_pendingLog->mutex);
        m_pendingLog->ended = true;
        if (m_pendingLog->filing) {
            // The filing records the line once the copies are written.
            m_pendingLog->log = std::move(m_log);
            return;
        }
        problems = std::move(m_pendingLog->problems);
    }
    recordLog(m_host, m_log, problems);
}

// Chooses the handler by state first and by command second. A login answer and a recipient of a
// mailing are raw lines, so they are taken before parseCommand() could read them as commands.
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
    case CommandKind::Connect:
        if (m_state != State::Connect) {
            outOfOrder(Step::Connect);
            return;
        }
        handleConnect(cmd);
        return;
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
        handleStartDoc(cmd);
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
    // END has three meanings by state: after the pages it closes the document as ENDPAGES does,
    // after the recipients it closes the list without a follow-up, and once the job is accepted it
    // ends the session.
    case CommandKind::EndPages:
    case CommandKind::End:
        if (m_state == State::Pages) {
            handleEndPages(cmd);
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

void Session::handleConnect(const Command& cmd)
{
    if (cmd.errorCode != 0) {
        reply(Step::Connect, cmd.errorCode, usualText(cmd.errorCode));
        return;
    }
    m_user = cmd.name;
    m_group = cmd.value;
    m_job.user = m_user;
    m_job.group = m_group;
    m_challenge = m_host.nextChallenge();
    std::string sent;
    if (const int code = reply(Step::Connect, 204, std::to_string(m_challenge), false, &sent); code == 204 || accepted(code)) {
        // The client takes the challenge from the number that starts the
        // reply text (0 without one), also when a fault changed the reply.
        m_challenge = leadingNumber(sent);
        m_state = State::Login;
    }
}

void Session::handleStartDoc(const Command& cmd)
{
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
}

void Session::handleEndPages(const Command& cmd)
{
    if (cmd.kind == CommandKind::End) {
        // END in place of ENDPAGES marks the sender as quick, whatever its first option suggested.
        // The mark matters later, when handleRecipient() holds back refusals for such a sender.
        m_job.quickVariant = true;
        m_log["variant"] = "quick";
    }
    if (cmd.errorCode != 0) {
        reply(Step::EndPages, cmd.errorCode, usualText(cmd.errorCode));
        return;
    }
    // The checks must be in before the decision, since m_badPages is set only as their results are
    // collected. A page that failed stays in the list and the flag stays set, so sending ENDPAGES
    // again is refused too.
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
}

// Takes the whole line as the answer to the challenge and compares it with the one computed from
// the account's password. An unknown account and a wrong answer get the same 451; the log tells
// them apart. A refused client stays in the Refused state, where further lines are answered with
// 451.
void Session::handleLogin(const std::string& line)
{
    m_account = m_host.store().account(m_user, m_group);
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
    // The first well-formed option decides the variant: PRIORITY in that place means quick. A
    // refused option has returned above and does not count.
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

// Receives one text field in two rounds: the announcement with its sizes is answered, then the
// payload is read and answered. m_pendingFields collects the fields until handlePage() gives them
// to the next page.
void Session::handleVText(const Command& cmd)
{
    if (cmd.errorCode != 0) {
        reply(Step::VText, cmd.errorCode, usualText(cmd.errorCode));
        return;
    }
    // The payload: the text, the glyph cache, then the glyph bitmaps, exactly as announced.
    const auto glyphBytes = static_cast<std::size_t>(cmd.numbers[4]);
    const auto textLength = static_cast<std::size_t>(cmd.numbers[5]);
    // Fields wait in memory for their page and then for the job's filing:
    // their number and size are bounded, and the refused announcement's
    // payload is never sent.
    if (m_pendingFields.size() >= m_config.maxFields) {
        violation("more than " + std::to_string(m_config.maxFields) + " fields before a page");
        reply(Step::VText, 501, "Too many fields");
        return;
    }
    // One limit holds for this field, the other for the session's total. With 10 fields of 1000
    // bytes allowed, a field of 1001 bytes is refused, and so is one that would lift the total
    // above 10000. The total is not lowered when a page takes its fields, since they stay in
    // memory with it.
    if (textLength + glyphBytes > m_config.maxFieldBytes ||
        m_fieldBytes + textLength + glyphBytes > m_config.maxFields * m_config.maxFieldBytes) {
        violation("field of " + std::to_string(textLength + glyphBytes) + " bytes refused");
        reply(Step::VText, 501, "Field too large");
        return;
    }
    // The payload is read after exactly 200; on another code the next input is taken as a command
    // line. m_closing is tested too, because a fault can send the 200 and then close.
    if (reply(Step::VText, 200, "Send the field") != 200 || m_closing) {
        return;
    }
    m_fieldBytes += textLength + glyphBytes;
    startStep(true);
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

// Reads one page, sent as blocks of a length byte and that many data bytes, ended by a length of
// 0: 3 a b c 2 d e 0 gives five coded bytes. Depending on decodeBeforeReply, the page is checked
// before its reply or queued for a check while the client goes on.
void Session::handlePage()
{
    const int pageNumber = static_cast<int>(m_job.pages.size()) + 1;
    // A silent page goes silent at "PAGE", before its data: the upload stalls
    // once the socket buffers are full.
    if (const Fault* pending = m_faults.peek(Step::PageData); pending && pending->action == FaultAction::Silent) {
        reply(Step::PageData, 0, std::string());
        return;
    }
    std::vector<uint8_t> coded;
    bool runaway = false;
    startStep(true);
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
        // Tested before the buffer grows; a page of exactly the limit is still taken. On a longer
        // one the rest of the upload stays unread, so the next bytes are page data rather than a
        // command line and the session has to close.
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
    // A document has at most maxPages pages: the data of one more is read
    // (the stream stays in step) and refused.
    if (m_job.pages.size() >= m_config.maxPages) {
        violation("page " + std::to_string(pageNumber) + " beyond " + std::to_string(m_config.maxPages) + " pages");
        reply(Step::PageData, 501, "Too many pages");
        return;
    }
    // Pages stay coded as they came (a tenth of their decoded size, or less)
    // until the job is filed.
    ReceivedPage page;
    page.codedBytes = coded.size();
    page.coded = std::move(coded);
    page.fields = std::move(m_pendingFields);
    m_pendingFields.clear();
    // In this mode a bad page is refused by itself and dropped with its fields. m_badPages stays
    // untouched, so the client can send the page again and ENDPAGES can still succeed.
    if (m_config.decodeBeforeReply) {
        const DecodeResult checked = checkCoded(page.coded.data(), page.coded.size());
        if (!checked.ok) {
            pageViolation(pageNumber, checked);
            reply(Step::PageData, 501, "Bad page data");
            return;
        }
        page.raster.rows = checked.rows;
        if (checked.rows != 0 && checked.rows != kPageRows) {
            violation("page " + std::to_string(pageNumber) + " has " + std::to_string(checked.rows) + " rows");
        }
        if (reply(Step::PageData, 200, "Page received") == 200) {
            m_job.pages.push_back(std::move(page));
        }
        return;
    }
    // The page is acknowledged once its data is in; it is checked while the
    // client prepares the next ones, and a fault found there refuses ENDPAGES.
    while (m_decoding.size() >= kMaxPagesDecoding) {
        fileDecodedPage();
    }
    m_job.pages.push_back(std::move(page));
    // The page's bytes keep their place when the page list grows (a vector's
    // move keeps its buffer), and the page is only dropped after its check.
    const std::vector<uint8_t>& data = m_job.pages.back().coded;
    // The index is kept rather than a reference to the page, because the list may move its
    // elements as it grows.
    m_decoding.emplace_back(m_job.pages.size() - 1, m_checks.submit(data.data(), data.size(), kPageRows));
    if (reply(Step::PageData, 200, "Page received") != 200) {
        // The new page's check may still be reading its bytes, so the checks are collected before
        // the page is dropped.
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

// Collects the oldest check, waiting for it if needed, and files the result under its page. Taking
// them in sending order keeps the violations in page order even when a later page is checked
// first. A failed page gets no row count, and m_badPages makes handleEndPages() refuse the
// document.
void Session::fileDecodedPage()
{
    const std::size_t index = m_decoding.front().first;
    const DecodeResult checked = m_decoding.front().second.get();
    m_decoding.pop_front();
    const int pageNumber = static_cast<int>(index) + 1;
    if (!checked.ok) {
        pageViolation(pageNumber, checked);
        m_badPages = true;
        return;
    }
    if (checked.rows != 0 && checked.rows != kPageRows) {
        violation("page " + std::to_string(pageNumber) + " has " + std::to_string(checked.rows) + " rows");
    }
    m_job.pages[index].raster.rows = checked.rows;
}

// Parses one recipient, chooses its codes and adds it to the job when its number is accepted. With
// stream set the replies are quiet, so the client of a mailing hears nothing per line unless a
// fault answers.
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
        // The first rule whose suffix ends the number wins: "99" matches "0123499", and an empty
        // suffix matches any number. The size test comes first, since the subtraction would wrap
        // for a number shorter than the suffix.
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
        // The number still joins the list below, but handleListEnd() then refuses the whole job
        // with this code. With several refused numbers the last one's code is kept.
        m_refusedAtListEnd = sendToCode;
        sendToCode = 200;
    }
    const int code = reply(Step::SendTo, sendToCode, sendToCode == 200 ? "OK" : usualText(sendToCode), stream);
    // A quiet reply returns 0, so in a mailing the rule's own code decides, and a number it
    // refuses is left out of the job.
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

// Closes the recipient list: stores the job, answers with its unique id, then plays the follow-up
// or waits for END. Storing comes before the reply because the id is the reply's text. An empty
// list is refused with the state unchanged, so recipients can still be sent.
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
    if (m_faults.nextRefuses(step)) {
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
        // followUp() leaves m_closing set when it broke off or a fault closed the session, and the
        // reason given there is then kept.
        m_endReason = m_closing ? m_endReason : "completed";
        m_closing = true;
    } else {
        m_state = State::AwaitEnd;
    }
}

// Plays the progress lines and then the final line for the first recipient. It works from
// m_followed and m_pageCount, since acceptJob() has moved the pages and recipients away.
void Session::followUp()
{
    const ReceivedRecipient& r = *m_followed;
    std::vector<std::string> lines = m_config.statusLines;
    if (lines.empty()) {
        // The price of the pages for one recipient: 7 pages at 15 cents make 105, printed as
        // "1.05". The same 7 pages give a DUREE of 20 + 15 * 7 = 125.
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
        // pause() fails when the server stops and sendAll() when the client is gone; asking
        // stopping() tells the two apart.
        if (!m_host.pause(m_config.statusIntervalMs) || !m_connection.sendAll(line + "\r\n")) {
            m_endReason = m_host.stopping() ? "server stopped" : "client closed";
            m_closing = true;
            return;
        }
    }
    if (!m_host.pause(m_config.statusIntervalMs)) {
        m_endReason = "server stopped";
        m_closing = true;
        return;
    }
    // acceptJob() has already put a fault's reply code into this recipient, so the line sent, the
    // stored outcome and the log agree.
    reply(Step::FollowUp, r.finalCode, usualText(r.finalCode));
    m_log["final_code"] = r.finalCode;
}

} // namespace faxsim

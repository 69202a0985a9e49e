#include "orvalis/net/session.h"

#include "orvalis/net/icon_ids.h"
#include "orvalis/net/reply_codes.h"

#include "page_prefetch.h"
#include "session_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvalis {

namespace {

// Page-data bar steps per page: one per 32 rows of a fine page plus the acknowledgement.
constexpr int kPageBarStepsPerPage = 72;
// A server that refuses "SENDMAILING" this many times in a row ends the session.
constexpr int kMaxSendMailingAttempts = 8;

// Forwards the reports of a session until the transmission is stopped; after
// the stop nothing reaches the window any more.
class StopAwareProgress final : public SessionProgress {
public:
    StopAwareProgress(SessionProgress& target, ConnectionSlot& slot)
        : m_target(target), m_slot(slot) { }

    void statusText(int part, std::string_view text) override
    {
        if (live())
            m_target.statusText(part, text);
    }
    void setTitle(std::string_view text) override
    {
        if (live())
            m_target.setTitle(text);
    }
    void setBarRange(ProgressBar bar, int low, int high) override
    {
        if (live())
            m_target.setBarRange(bar, low, high);
    }
    void setBarPosition(ProgressBar bar, int position) override
    {
        if (live())
            m_target.setBarPosition(bar, position);
    }
    void stepBar(ProgressBar bar) override
    {
        if (live())
            m_target.stepBar(bar);
    }
    void setMainIcon(int icon) override
    {
        if (live())
            m_target.setMainIcon(icon);
    }
    void followUpStarted() override
    {
        if (live())
            m_target.followUpStarted();
    }
    void setFollowUpState(FollowUpState state) override
    {
        if (live())
            m_target.setFollowUpState(state);
    }
    void addLogLine(std::string_view text) override
    {
        if (live())
            m_target.addLogLine(text);
    }
    void setView(int view) override
    {
        if (live())
            m_target.setView(view);
    }
    void transmissionFailed() override
    {
        if (live())
            m_target.transmissionFailed();
    }
    void transmissionDone(int flag) override
    {
        if (live())
            m_target.transmissionDone(flag);
    }

private:
    // The slot is asked anew for each report, so a stop takes effect between two steps and the
    // session code needs no test of its own before reporting.
    bool live() const { return !m_slot.stopped(); }

    SessionProgress& m_target;
    ConnectionSlot& m_slot;
};

class SessionRun {
public:
    SessionRun(SessionServices& services, const SendJob& job, SessionPages& pages, SessionResults& results)
        : m_services(services), m_job(job), m_pages(pages), m_results(results),
          m_progress(services.progress, services.slot),
          m_transport(services.transport ? *services.transport : ownTransport(services))
    {
    }

    int run();

private:
    int fail();
    // Gives 1 for an accepted code and 0 otherwise; a refusal has then already closed the
    // connection.
    int checkReply(int code);
    // One protocol step: status text, connection bar position, the icon turning over.
    void step(int textId, int position);
    // SendCommand and CheckReply of a command; false ends the session.
    bool command(const std::string& line);
    bool sendPages();
    int sendRecipients();
    int followUp();
    // Decides two things that must agree: whether sendRecipients ends the list with LOG instead of
    // END, and whether run() then goes on to followUp().
    bool followUpRequested() const { return m_job.priority == 2 && m_job.followUp; }
    void status(int part, const std::string& text) { m_progress.statusText(part, text); }
    // A copy, not a link: it has to be called after the last change to the transport's error text,
    // or the results keep the older one.
    void finishResults()
    {
        m_results.lastErrorText = m_transport.lastErrorText();
        m_results.lastSocketError = m_transport.lastSocketError();
    }
    // Resets the number to -1, so fail() may close again after checkReply has already done so.
    void close()
    {
        if (m_connection >= 0)
            m_transport.CloseConnection(m_connection);
        m_connection = -1;
    }

    SessionServices& m_services;
    const SendJob& m_job;
    SessionPages& m_pages;
    SessionResults& m_results;
    // The session's own transport when the services hand none.
    Transport& ownTransport(SessionServices& services)
    {
        m_ownTransport = std::make_unique<Transport>(services.messages, services.slot, services.timeouts);
        if (services.resolver)
            m_ownTransport->setResolver(services.resolver);
        return *m_ownTransport;
    }

    StopAwareProgress m_progress;
    std::unique_ptr<Transport> m_ownTransport;
    Transport& m_transport;
    // Codes the pages ahead from the connection on, so the first page is
    // ready by the time the server takes it and each next one while the
    // current one is on the wire. Every call into m_pages goes through it.
    std::unique_ptr<PagePrefetcher> m_prefetch;
    int m_connection = -1;
    int m_icon = kIconUploadAlternate;
    std::string m_step = "connect"; // where the session is, for a failure's report
};

int SessionRun::fail()
{
    status(1, tableText(kStrWaiting));
    status(2, tableText(kStrHelpF1));
    close();
    m_progress.transmissionFailed();
    m_results.success = 0;
    m_results.failedStep = m_step;
    finishResults();
    return 0;
}

// Sets the transport's error text for accepted codes too: plain acceptance clears it, and
// acceptance with a reached threshold leaves that warning as the text.
int SessionRun::checkReply(int code)
{
    bool accepted = false;
    m_transport.setLastErrorText(checkReplyText(code, &accepted));
    if (!accepted) {
        m_results.success = 0;
        close();
    }
    return accepted ? 1 : 0;
}

// m_icon starts as the alternate icon and is switched before it is shown, so the first step shows
// kIconUpload and later ones take turns.
void SessionRun::step(int textId, int position)
{
    status(2, tableText(textId));
    m_progress.setBarPosition(ProgressBar::Connection, position);
    m_icon = m_icon == kIconUpload ? kIconUploadAlternate : kIconUpload;
    m_progress.setMainIcon(m_icon);
}

bool SessionRun::command(const std::string& line)
{
    return checkReply(m_transport.SendCommand(m_connection, commandArgument(line))) == 1;
}

int SessionRun::run()
{
    m_results = SessionResults{};
    m_transport.clearLastSocketError();

    // Connect.
    status(2, tableText(kStrConnecting));
    m_progress.setTitle(tableText(kStrConnecting));
    m_progress.setBarPosition(ProgressBar::Connection, 10);
    m_connection = m_transport.ConnectToServer(sessionHost(m_job.server, m_job.priority), m_services.port);
    if (m_connection < 0) {
        status(1, tableText(kStrWaiting));
        status(2, tableText(kStrConnectionFailed));
        m_progress.transmissionFailed();
        m_results.failedStep = m_step;
        finishResults();
        return 0;
    }

    m_prefetch = std::make_unique<PagePrefetcher>(m_pages, m_job.normalForced, m_services.slot, m_services.coderThreads);

    // Log in: CONNECT gives the challenge (kReplyChallenge, or an accepted code).
    step(kStrProtocolConnect, 50);
    int code = m_transport.SendCommand(m_connection, commandArgument("CONNECT " + m_job.userId + " " + m_job.group));
    if (code != kReplyChallenge && !checkReply(code))
        return fail();
    const int32_t challenge = static_cast<int32_t>(std::strtol(m_transport.replyText(), nullptr, 10));
    m_step = "login";
    if (!command(ComputeLoginResponse(m_job.password, challenge, m_services.loginKey)))
        return fail();

    // Options.
    const bool fine = m_prefetch->pageCount() > 0 && m_prefetch->pageFine(0) && !m_job.normalForced;
    m_step = "options";
    step(kStrProtocolVerticalResolution, 60);
    if (!command(formatText("OPTION VR %i", fine ? 1 : 0)))
        return fail();
    step(kStrProtocolSendingMode, 70);
    if (!command(formatText("OPTION PRIORITY %i", m_job.priority)))
        return fail();
    if (!m_job.faxLabelId.empty()) {
        step(kStrProtocolFaxLabelId, 75);
        if (!command("OPTION FLID " + m_job.faxLabelId))
            return fail();
    }
    if (!m_job.comment.empty()) {
        step(kStrSendingComment, 80);
        if (!command("OPTION COMMENT " + m_job.comment))
            return fail();
    }
    if (m_job.emailAck && !m_job.emailAddress.empty()) {
        step(kStrProtocolAcknowledgementEmail, 90);
        if (!command("OPTION EMAILACK " + m_job.emailAddress))
            return fail();
    }
    step(kStrProtocolBurntNumbersMode, 95);
    const std::pair<bool, const char*> lists[] = {{m_job.burnFlag, "OPTION BURN 0"},
                                                  {m_job.safranFlag, "OPTION SAFRAN 0"},
                                                  {m_job.blackFlag, "OPTION BLACK 0"},
                                                  {m_job.goodFlag, "OPTION GOOD 0"}};
    for (const auto& [flag, line] : lists)
        if (!flag && !command(line))
            return fail();
    step(kStrProtocolStartDocument, 98);
    m_step = "start of the document";
    if (!command("STARTDOC"))
        return fail();

    // Pages.
    if (!sendPages())
        return fail();

    status(2, tableText(kStrProtocolEndOfPage));
    m_step = "end of pages";
    if (!command("ENDPAGES"))
        return fail();

    // Recipients.
    m_progress.stepBar(ProgressBar::PageData);
    status(2, tableText(kStrProtocolSendingReceipts));
    m_step = "recipients";
    if (!sendRecipients())
        return fail();

    if (followUpRequested())
        return followUp();

    // Close without follow-up. The job has its id once the list end was
    // accepted: a failed END no longer undoes that (sending again would
    // make a second, billed fax), it is only a warning.
    status(2, tableText(kStrProtocolEndOfSession));
    m_step = "closing END";
    if (!command("END")) {
        m_results.warning = "the server accepted the job, but the closing END failed: " +
            (m_transport.lastErrorText().empty() ? std::string("no reply") : m_transport.lastErrorText());
        m_transport.setLastErrorText({});
    }
    close();
    m_results.success = 1;
    status(1, tableText(kStrWaiting));
    status(2, tableText(kStrHelpF1));
    m_progress.setView(0);
    m_progress.transmissionDone(1);
    if (m_services.accepted && !m_transport.stopped())
        m_services.accepted();
    finishResults();
    return 1;
}

bool SessionRun::sendPages()
{
    const int pageCount = m_prefetch->pageCount();
    m_progress.setBarPosition(ProgressBar::Connection, 100);
    m_progress.setBarRange(ProgressBar::Objects, 0, 2 * pageCount);
    m_progress.setBarRange(ProgressBar::PageData, 0, kPageBarStepsPerPage * pageCount + 1);

    const NetInterface net = transportNetInterface(m_connection);
    for (int i = 0; i < pageCount; ++i) {
        m_step = formatText("page %i", i + 1);
        const PreparedPage* page = m_prefetch->take(i);
        if (!page) {
            // Stopped while the page was being coded.
            m_transport.ReportSocketError(ECANCELED);
            return false;
        }
        if (!page->ok) {
            m_transport.setLastErrorText(page->errorText.empty()
                                             ? formatText("Page %i could not be prepared for sending", i + 1)
                                             : page->errorText);
            return false;
        }
        m_progress.stepBar(ProgressBar::Objects);
        status(2, tableFormat(kStrSendingFontPage, i));
        m_progress.setTitle(formatText("page %i", i + 1));

        // Objects whose tool sends its own data talk to the server first.
        std::string refused;
        const bool taken = m_prefetch->sendObjectData(i, net, &m_transport, &refused);
        if (m_transport.stopped()) {
            // Stopped while the objects talked to the server, or before.
            if (m_transport.lastErrorText().empty())
                m_transport.ReportSocketError(ECANCELED);
            return false;
        }
        if (!taken) {
            m_transport.setLastErrorText(
                refused.empty() ? formatText("The server did not take the personalization fields of page %i", i + 1)
                                : refused);
            return false;
        }
        m_progress.stepBar(ProgressBar::Objects);
        status(2, tableFormat(kStrSendingImagePage, i));
        // A failed send shows in the page data that follows on the same connection.
        (void)m_transport.SendLine(m_connection, "PAGE");

        m_progress.setMainIcon(kIconCodingRows);
        for (const auto& [row, rows] : page->rowReports) {
            m_progress.stepBar(ProgressBar::PageData);
            status(2, tableFormat(kStrSendingImageLine, i, row, rows));
        }
        // The coder wrote the page in its wire form: its buffer goes to the
        // socket as it stands, then back to the coder for the page after next.
        if (m_transport.SendBytes(m_connection, page->wire.data(), page->length) != static_cast<long>(page->length))
            return false;
        m_prefetch->giveBack();
        status(2, tableText(kStrWaitingCommandAcknowledgement));
        const int code = m_transport.ReadReply(m_connection);
        if (code != kReplyAccepted) {
            // The page was not acknowledged: say why, so the failure has a text.
            bool accepted = false;
            std::string text = checkReplyText(code, &accepted);
            m_transport.setLastErrorText(accepted ? tableFormat(kStrUnknownErrorNumber, code) : text);
            return false;
        }
        m_progress.stepBar(ProgressBar::PageData);
    }
    return true;
}

// In stream mode the recipients follow SENDMAILING as bare lines, without a reply to each;
// otherwise each is a SENDTO command that must be accepted. Both ways end with one closing
// command, whose reply accepts or refuses the job.
int SessionRun::sendRecipients()
{
    if (m_job.streamMode) {
        for (int attempt = 1;; ++attempt) {
            if (m_transport.SendLine(m_connection, "SENDMAILING") != 0) {
                m_transport.setLastErrorText(tableText(kStrErrorSendingCommand));
                return 0;
            }
            const int code = m_transport.ReadReply(m_connection);
            if (code >= 200 && code <= 299)
                break;
            // A negative code ends the attempts at once; a refusal is tried again until the
            // eighth, whose code then gives the error text.
            if (code < 0 || attempt >= kMaxSendMailingAttempts) {
                checkReply(code);
                return 0;
            }
        }
    }

    RecipientList empty;
    // A job without a list is treated as one with no recipients: the loop is skipped and the end
    // of the list is still sent.
    RecipientList& list = m_job.recipients ? *m_job.recipients : empty;
    const int count = list.count();
    // One step per started group of 32 and one for the accepted end of the list. With 70
    // recipients the range is 70 / 32 + 2 = 4, and the steps come at 0, 32, 64 and at the end.
    m_progress.setBarRange(ProgressBar::Recipients, 0, count / 32 + 2);
    // The list keeps its own reading position, so without this a list read before would yield no
    // lines.
    list.rewind();
    int i = 0;
    for (const char* line = list.nextLine(); line; line = list.nextLine(), ++i) {
        // Only every sixteenth recipient is reported; the icon changes with each report, the bar
        // with every second one.
        if (i % 16 == 0) {
            const std::string text = formatText("SENDTO %i", i);
            status(2, text);
            m_progress.setTitle(text);
            m_progress.setMainIcon(i % 32 == 0 ? kIconRecipientsBlock : kIconRecipientsHalfBlock);
            if (i % 32 == 0)
                m_progress.stepBar(ProgressBar::Recipients);
        }
        if (m_job.streamMode) {
            if (m_transport.SendLine(m_connection, commandArgument(line)) != 0) {
                m_transport.setLastErrorText(tableText(kStrErrorSendingCommand));
                return 0;
            }
        } else if (!command(std::string("SENDTO ") + line)) {
            return 0;
        }
    }

    m_step = "end of the recipient list";
    // Without a follow-up this END closes only the recipient list; run() sends a second one to end
    // the session.
    if (m_transport.SendLine(m_connection, followUpRequested() ? "LOG" : "END") != 0) {
        m_transport.setLastErrorText(tableText(kStrErrorSendingCommand));
        return 0;
    }
    const int code = m_transport.ReadReply(m_connection);
    if (!checkReply(code))
        return 0;
    // 200 carries the job's id; 201 accepts the job with a warning instead of one.
    if (code == kReplyAccepted)
        m_results.uniqueId = m_transport.replyText();
    else
        m_results.warning = m_transport.lastErrorText() + " (" + m_transport.replyText() + ")";
    m_progress.stepBar(ProgressBar::Recipients);
    return 1;
}

// Shows the status lines of the delivery until a different code arrives, which is the outcome. It
// returns 0 even when the fax arrived, so callers must read followUpActive and faxOutcome instead
// of the return value.
int SessionRun::followUp()
{
    m_step = "follow-up";
    m_results.followUpActive = true;
    // -1 means that no value was reported, while 0 can come from a line that names the value but
    // gives no number.
    m_results.duration = -1;
    m_results.speed = -1;
    m_results.price.clear();
    m_progress.followUpStarted();
    status(1, "LOGS");
    status(2, tableText(kStrWaitingLower));
    m_progress.setView(2);
    m_progress.setFollowUpState(FollowUpState::Waiting);

    int code = m_transport.ReadReply(m_connection);
    while (code == kReplyStatusLine || code == kReplyStatusLineOther) {
        const std::string text = m_transport.replyText();
        // NUMEROT and SPOOL are matched by their beginning, PAGE and PROTO as a whole, so "PAGE
        // END" leaves the state as it is. In "DUREE 35" the number starts at index 6, in "PRIX 2"
        // at index 5.
        if (text.compare(0, 7, "NUMEROT") == 0)
            m_progress.setFollowUpState(FollowUpState::Dialling);
        else if (text.compare(0, 5, "SPOOL") == 0)
            m_progress.setFollowUpState(FollowUpState::Spooled);
        else if (text == "PAGE")
            m_progress.setFollowUpState(FollowUpState::Sending);
        else if (text == "PROTO")
            m_progress.setFollowUpState(FollowUpState::Synchronising);
        else if (text.compare(0, 5, "DUREE") == 0)
            m_results.duration = text.size() > 6 ? std::atoi(text.c_str() + 6) : 0;
        else if (text.compare(0, 5, "SPEED") == 0)
            m_results.speed = text.size() > 6 ? std::atoi(text.c_str() + 6) : 0;
        else if (text.compare(0, 4, "PRIX") == 0)
            m_results.price = text.size() > 5 ? text.substr(5, 64) : std::string();
        status(2, text);
        // NOP lines appear in the status text but are kept out of the log.
        if (text.compare(0, 3, "NOP") != 0)
            m_progress.addLogLine(text);
        code = m_transport.ReadReply(m_connection);
    }

    // The first other code is the outcome.
    FollowUpState final = FollowUpState::OtherEnd;
    switch (code) {
    case kReplyReceived:
    case kReplyReceivedAlso:
        m_results.faxOutcome = 0;
        final = FollowUpState::Received;
        break;
    case kReplyWrongNumber:
        m_results.faxOutcome = 1;
        final = FollowUpState::NotArrived;
        break;
    case kReplyBusy:
        m_results.faxOutcome = 2;
        final = FollowUpState::Busy;
        break;
    case kReplyPartial:
        m_results.faxOutcome = 3;
        final = FollowUpState::Partial;
        break;
    case kReplyNumberRefused:
        m_results.faxOutcome = 4;
        final = FollowUpState::Refused;
        break;
    case kReplyCommandError:
        m_results.faxOutcome = 4;
        final = FollowUpState::NetworkError;
        break;
    // A failed read ends the loop just as an unknown code does; both keep OtherEnd as the final
    // state.
    default:
        m_results.faxOutcome = 4;
        break;
    }
    m_progress.setFollowUpState(final);
    if (m_results.faxOutcome != 0)
        m_transport.setLastErrorText(tableText(followUpStateInfo(final).textId));
    else
        m_transport.setLastErrorText({});
    if (m_results.faxOutcome == 0 && !m_transport.stopped()) {
        status(1, tableText(kStrPrint));
        status(2, tableText(kStrStatementTitle));
        // The statement is printed from the results, so the cleared error text has to be copied
        // before that. The second call at the end picks up what changed since.
        finishResults();
        if (m_services.printStatement)
            m_services.printStatement(m_job, m_results);
    }
    close();
    m_progress.setView(0);
    m_progress.transmissionDone(0);
    status(1, "");
    status(2, tableText(kStrHelpF1Brackets));
    finishResults();
    return 0;
}

} // namespace

// Combines each of the first 16 password characters with the low four bits of a key letter, the
// challenge choosing the first letter. Challenge 6 starts at letter 6 % 4 = 2 and goes on with 3,
// 0 and 1. The upper half of each character stays as it is, so printable ASCII cannot become a
// line break or a zero byte.
std::string ComputeLoginResponse(std::string_view password, int32_t challenge, std::string_view keyLetters)
{
    std::string response;
    const size_t n = std::min<size_t>(password.size(), 16);
    for (size_t k = 0; k < n; ++k) {
        // Unsigned arithmetic keeps the index between 0 and 3 for negative challenges too: -1
        // gives 3, and the next character wraps to 0. A letter missing from a short key leaves the
        // password character unchanged.
        const uint32_t index = (static_cast<uint32_t>(challenge) + static_cast<uint32_t>(k)) % 4;
        const char key = index < keyLetters.size() ? keyLetters[index] : '\0';
        response += static_cast<char>(password[k] ^ (key & 15));
    }
    return response;
}

// Completes only names that begin with a dot: ".example" becomes "dovfax.example" for priority 2
// and "mailingfax.example" for other priorities, cut to 80 characters. Other names are returned
// whole, whatever their length.
std::string sessionHost(std::string_view server, int priority)
{
    if (server.empty() || server[0] != '.')
        return std::string(server);
    std::string host = (priority == 2 ? "dovfax" : "mailingfax") + std::string(server);
    if (host.size() > 80)
        host.resize(80);
    return host;
}

// Looks a code up in the table and reports through accepted, which may be null, whether the
// session can go on. Text id 0 gives an empty text; a code without a row counts as refused and is
// named by its number.
std::string checkReplyText(int code, bool* accepted)
{
    struct Row {
        int code;
        bool accepted;
        int textId;
    };
    static const Row table[] = {
        {kReplyAccepted, true, 0},
        {kReplyAcceptedThresholdReached, true, kStrPrepaymentThresholdReached},
        {kReplyNumberRefused, false, kStrNumberRefused},
        {kReplyBadSetup, false, kStrBadSetup},
        {kReplyAccountUnavailable, false, kStrUnavailableAccount},
        {kReplyNoPageToTransmit, false, kStrNoPageToTransmit},
        {kReplyCommandError, false, kStrErrorSendingProtocolCommand},
        {kReplyBadArgument, false, kStrBadArgumentProtocolCommand},
        {kReplyWrongParameterCount, false, kStrWrongParameterCount},
        {kReplyServerTimeOut, false, kStrTimeOut},
        {kReplyPrepaymentExceeded, false, kStrPrepaymentThresholdExceeded},
        {kReplyGroupThresholdExceeded, false, kStrGroupThresholdExceeded},
        {kReplyNotSent, false, kStrErrorSendingData},
        {kReplyNotRead, false, kStrErrorReceivingData},
    };
    for (const Row& row : table)
        if (row.code == code) {
            if (accepted)
                *accepted = row.accepted;
            return row.textId ? tableText(row.textId) : std::string();
        }
    if (accepted)
        *accepted = false;
    return tableFormat(kStrUnknownErrorNumber, code);
}

// Codes the page row by row into buffer and returns the number of bytes used, which is smaller
// than buffer.size() as a rule, so callers must send only that many. A page of 1128 rows is
// brought to 2256 by writing each coded row twice.
size_t EncodePageForWire(SessionPages& pages, std::vector<uint8_t>& buffer,
                         const std::function<void(int row, int rows)>& rowReport)
{
    const int rows = pages.faxRowCount();
    const bool doubled = rows == 1128;
    const int every = doubled ? 16 : 32;
    // The row coder writes every byte it counts (padding bits included), so
    // the buffer needs no clearing between pages.
    if (buffer.size() < kCodedPageBufferSize)
        buffer.resize(kCodedPageBufferSize);
    size_t used = 0;
    for (int r = 0; r < rows; ++r) {
        if (rowReport && r % every == 0)
            rowReport(r, rows);
        // The fixed buffer holds typical pages; rows of alternating pixels need more.
        if (used + 2 * SessionPages::kMaxCodedRowBytes > buffer.size())
            buffer.resize(buffer.size() * 2, 0);
        // The limit keeps the count within the space reserved above, which covers one row and its
        // copy.
        const size_t n = std::min(pages.codeFaxRow(r, buffer.data() + used), SessionPages::kMaxCodedRowBytes);
        // The copy goes directly behind the row just written, so source and target touch but never
        // overlap, as memcpy requires.
        if (doubled)
            std::memcpy(buffer.data() + used + n, buffer.data() + used, n);
        used += doubled ? 2 * n : n;
    }
    return used;
}

size_t EncodePageFramed(SessionPages& pages, std::vector<uint8_t>& buffer,
                        const std::function<void(int row, int rows)>& rowReport)
{
    const int rows = pages.faxRowCount();
    const bool doubled = rows == 1128;
    const int every = doubled ? 16 : 32;
    FramedPageWriter writer(buffer);
    for (int r = 0; r < rows; ++r) {
        if (rowReport && r % every == 0)
            rowReport(r, rows);
        writer.codeRow(pages, r, doubled);
    }
    return writer.finish();
}

// Each block is a length byte and up to 255 data bytes, and a zero length ends the page: 600 bytes
// go out as 256 + 256 + 91 + 1 = 604. An empty page is the zero byte alone. Returns 1 only if
// every piece was sent whole.
int SendPageData(Transport& transport, int connection, const uint8_t* page, size_t length)
{
    // The blocks are framed into one buffer and sent in large pieces: the
    // bytes on the wire are those of block-by-block sending, at a fraction of
    // the system calls.
    constexpr size_t kPiece = 1024 * 256;
    std::vector<uint8_t> framed;
    framed.reserve(std::min(length, kPiece * 255 / 256) + length / 255 + 2);
    size_t offset = 0;
    for (;;) {
        const bool last = offset >= length;
        if (!last) {
            const auto block = static_cast<uint8_t>(std::min<size_t>(length - offset, 255));
            framed.push_back(block);
            framed.insert(framed.end(), page + offset, page + offset + block);
            offset += block;
        } else {
            framed.push_back(0);
        }
        // A full block takes 256 bytes, so a piece goes out after 1024 of them, exactly kPiece
        // bytes, before another could exceed that size. The closing zero byte forces out what is
        // left.
        if (last || framed.size() + 256 > kPiece) {
            if (transport.SendBytes(connection, framed.data(), framed.size()) != static_cast<long>(framed.size()))
                return 0;
            framed.clear();
        }
        if (last)
            return 1;
    }
}

// The run is constructed inside the try block, so a failure while setting up the transport is
// reported in the results as well. Standard exceptions stop here and do not reach the caller.
int RunSession(SessionServices& services, const SendJob& job, SessionPages& pages, SessionResults& results)
{
    try {
        SessionRun run(services, job, pages, results);
        return run.run();
    } catch (const std::exception& e) {
        results.success = 0;
        results.lastErrorText = e.what();
        return 0;
    }
}

} // namespace orvalis

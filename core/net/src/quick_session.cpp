/*
 * Sends a document to a fax server over a dialogue of text commands, then follows its treatment
 * there until a final code arrives. RunQuickSession builds a new QuickRun for each attempt. Its
 * run() connects, starts the page coders, logs in, sends the options, the pages and the recipient,
 * and hands over to followUp and finalCode. Commands leave the server's answer in m_reply, on
 * which the next step depends, and failures on the way end in fail(). Outcomes gather in the
 * caller's QuickResults, which the attempts of one call share. A busy number can lead to a
 * countdown and a whole new session.
 */
#include "orvalis/net/quick_session.h"

#include "orvalis/net/reply_codes.h"
#include "orvalis/numbers/fax_numbers.h"

#include "page_prefetch.h"
#include "session_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace orvalis {

// Returns string literals, so the pointer stays valid for the whole program. An unknown id gives
// an empty string, not null, so callers can make a std::string or string_view from the result
// without a check.
const char* quickSenderText(int id)
{
    switch (id) {
    case kQuickStopSending: return "stop sending";
    case kQuickStopFollowUp: return "Stop follow up";
    case kQuickSendingDocument: return "Sending document to fax server";
    case kQuickServerTreatment: return "Treatment of the document by the server";
    case kQuickConnecting: return "Establishing connection to server";
    case kQuickCheckingUserId: return "Checking user ID";
    case kQuickSendingOptions: return "Sending optional commands";
    case kQuickTransmittingPage: return "Transmitting a page from the document";
    case kQuickWaitingPageReception: return "waiting for page reception signal";
    case kQuickClosingConnection: return "closing connection to server";
    case kQuickStandByTreatment: return "Document on stand-by of treatment";
    case kQuickStandByTreatmentAlso: return "Document on stand-by of treatment";
    case kQuickStandByFreeLine: return "Document on stand-by of free line";
    case kQuickDialing: return "Dialing";
    case kQuickSendingPageData: return "Sending page data";
    case kQuickWaitingPageAcknowledgement: return "Waiting for page acknowledgement";
    case kQuickArrived: return "The document arrived well to the recipient";
    case kQuickWrongNumber: return "Wrong number";
    case kQuickBusy: return "The indicated number is busy";
    case kQuickArrivedPartially: return "The document arrived partially";
    case kQuickInternalServerError: return "Internal server error";
    case kQuickEndOfTransmission: return "End of transmission ( document )";
    case kQuickTransmittingNumber: return "Transmitting recipient's number";
    case kQuickNumberRefused: return "The recipient's number has been refused";
    case kQuickOperationOver: return "Operation over";
    case kQuickCostReceived: return "Reception of the cost of the sending";
    case kQuickSpeedReceived: return "Reception of the negotiated speed";
    case kQuickDurationReceived: return "Reception of the duration of sending";
    case kQuickUnknownMessage: return "Unknown message received";
    case kQuickPrevious: return "Previous";
    case kQuickActionStopped: return "Action stopped while running";
    case kQuickFollowUpCanceled: return "Real time follow-up canceled ( the fax will be sent though )";
    case kQuickSendingCanceled: return "Sending canceled ( the fax will not be sent )";
    case kQuickBlacklisted: return "This number is blacklisted by server.";
    case kQuickWaitRetry: return "Wait for retry sending";
    default: return "";
    }
}

// A line counts only once its carriage return is there: "200 SPOOL\r\n200 PA" gives the single
// line "200 SPOOL", and the piece after the last return is not returned. The lines are copies, so
// the caller may reuse its receive buffer.
std::vector<std::string> quickFollowUpLines(std::string_view received)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t cr = received.find('\r'); cr != std::string_view::npos; cr = received.find('\r', start)) {
        lines.emplace_back(received.substr(start, cr - start));
        // The next line starts at the next digit, which skips a line feed or anything else between
        // the return and the following code. The first line has no such skip: it starts at the
        // first byte received.
        start = received.find_first_of("0123456789", cr + 1);
        if (start == std::string_view::npos)
            break;
    }
    return lines;
}

namespace {

// The longest reply the quick sender reads in one receive.
constexpr size_t kReceiveSize = 255;

// Forwards reports until the transmission is stopped.
class StopAwareQuickProgress final : public QuickProgress {
public:
    // Keeps references only, so the target and the slot must outlive this object. The slot is
    // asked again at each report, so a stop takes effect from the next report on.
    StopAwareQuickProgress(QuickProgress& target, ConnectionSlot& slot)
        : m_target(target), m_slot(slot) { }
    void setTitle(std::string_view t) override
    {
        if (!m_slot.stopped())
            m_target.setTitle(t);
    }
    void setPicture(std::string_view f) override
    {
        if (!m_slot.stopped())
            m_target.setPicture(f);
    }
    void status(std::string_view t) override
    {
        if (!m_slot.stopped())
            m_target.status(t);
    }
    void log(std::string_view t) override
    {
        if (!m_slot.stopped())
            m_target.log(t);
    }
    void setBar(int p) override
    {
        if (!m_slot.stopped())
            m_target.setBar(p);
    }
    void followUpStarted() override
    {
        if (!m_slot.stopped())
            m_target.followUpStarted();
    }

private:
    QuickProgress& m_target;
    ConnectionSlot& m_slot;
};

// How a run ended, as RunQuickSession reads it: Final gives exit code 1, Failed gives 0, and Busy
// leads to another session. A stopped slot overrides all three and gives 0.
enum class QuickEnd {
    Final, // a final code ended the follow-up
    Busy, // final code kReplyBusy with resend on
    Failed, // socket failure, refused reply, a line not beginning with "2", or a stop
};

// One connection from login to final code. An object serves for a single run(): a resend builds a
// new one, so no reply, failure text or coded page carries over.
class QuickRun {
public:
    QuickRun(QuickServices& services, const QuickJob& job, SessionPages& pages, QuickResults& results)
        : m_services(services), m_job(job), m_pages(pages), m_results(results),
          m_progress(services.progress, services.slot), m_messages(m_sink, {}),
          m_transport(m_messages, services.slot, services.timeouts)
    {
        m_messages.setUnattended(true);
        m_transport.setQuiet(true);
    }

    QuickEnd run();
    // May be called more than once: the connection number goes back to -1, so the call
    // RunQuickSession makes after run() does nothing when fail() or finalCode() has already
    // closed.
    void close()
    {
        if (m_connection >= 0)
            m_transport.CloseConnection(m_connection);
        m_connection = -1;
    }
    const Transport& transport() const { return m_transport; }

private:
    // Sends a whole command and reads one reply receive; the reply in m_reply.
    bool command(const std::string& line);
    // Looks at the first character only: any reply in the 2xx range passes, an empty one does not.
    // Replies that need a closer look must be compared before this test.
    bool accepted() const { return !m_reply.empty() && m_reply[0] == '2'; }
    QuickEnd fail(const std::string& why);
    bool sendPage(int index, int pageCount);
    QuickEnd followUp();
    QuickEnd finalCode(int code, const std::string& line);
    void text(int id) { m_progress.status(quickSenderText(id)); }
    void textAndLog(int id)
    {
        m_progress.status(quickSenderText(id));
        m_progress.log(quickSenderText(id));
    }

    QuickServices& m_services;
    const QuickJob& m_job;
    SessionPages& m_pages;
    QuickResults& m_results;
    StopAwareQuickProgress m_progress;
    SilentMessageSink m_sink;
    Messages m_messages;
    // Built from m_messages, which is itself built from m_sink. Members are constructed in the
    // order they are declared, so these three must keep theirs.
    Transport m_transport;
    // Codes the pages ahead from the connection on, as the main program's
    // session does; every call into m_pages goes through it.
    std::unique_ptr<PagePrefetcher> m_prefetch;
    // Negative while nothing is connected.
    int m_connection = -1;
    // The last reply, replaced by command() and by the answer to a page. Empty when a command got
    // nothing back, which callers take as a sign to keep the transport's own error text.
    std::string m_reply;
    std::string m_failure; // why a page could not be sent, when not the reply's code
};

// False means that sending or receiving failed, not that the server refused: a refusal returns
// true and is left for accepted() to find. The old reply is cleared first, so a failed send cannot
// leave the previous answer to be read as this one's.
bool QuickRun::command(const std::string& line)
{
    m_reply.clear();
    if (m_transport.SendLine(m_connection, commandArgument(line)) != 0)
        return false;
    char buffer[kReceiveSize + 1];
    const long n = m_transport.ReceiveSome(m_connection, buffer, kReceiveSize);
    if (n < 0)
        return false;
    m_reply.assign(buffer, static_cast<size_t>(n));
    return true;
}

// A given reason replaces the transport's error text. With an empty one the transport's text
// stays, and only if that is empty too does the general server error take its place. Returns
// Failed, so callers can end with it directly.
QuickEnd QuickRun::fail(const std::string& why)
{
    if (!why.empty() || m_transport.lastErrorText().empty())
        m_transport.setLastErrorText(why.empty() ? quickSenderText(kQuickInternalServerError) : why);
    m_progress.setPicture("fax_error.bmp");
    textAndLog(kQuickInternalServerError);
    text(kQuickClosingConnection);
    close();
    text(kQuickOperationOver);
    return QuickEnd::Failed;
}

QuickEnd QuickRun::run()
{
    m_progress.setTitle(quickSenderText(kQuickSendingDocument));
    m_progress.setPicture("transmission.bmp");
    text(kQuickConnecting);
    std::string host = m_job.server;
    // A server name that starts with a dot is only a suffix: ".x" becomes "dovfax.x". The empty
    // test comes first because host[0] is read next.
    if (!host.empty() && host[0] == '.')
        host = "dovfax" + host;
    m_connection = m_transport.ConnectToServer(host, m_services.port);
    if (m_connection < 0)
        return fail({});
    // Started only once the connection stands, so a failed connect costs no coding. The coders
    // then work while login and options are still going back and forth.
    m_prefetch = std::make_unique<PagePrefetcher>(m_pages, false, m_services.slot, m_services.coderThreads);
    m_progress.setBar(1);
    m_progress.setBar(5);

    // CONNECT: "%03i %i", code kReplyChallenge and the challenge.
    text(kQuickCheckingUserId);
    if (!command("CONNECT " + m_job.userId + " " + m_job.group))
        return fail({});
    int code = 0;
    int challenge = 0;
    // Only the code must be there: a reply without a second number leaves the challenge at 0 and
    // the login goes on. The %i conversion also takes the number's base from its prefix, so "0x10"
    // reads as 16 and "010" as 8.
    if (std::sscanf(m_reply.c_str(), "%03i %i", &code, &challenge) < 1 || code != kReplyChallenge)
        return fail(checkReplyText(code));
    // The reply code is turned into a reason only when there is a reply. With an empty one, fail()
    // gets no reason and keeps what the transport noted. The later steps choose their error text
    // in the same way.
    if (!command(ComputeLoginResponse(m_job.password, challenge, m_services.loginKey)) || !accepted())
        return fail(m_reply.empty() ? std::string() : checkReplyText(std::atoi(m_reply.c_str())));
    m_progress.setBar(6);

    // Options: one bar step each, sent or not, then STARTDOC.
    text(kQuickSendingOptions);
    // The order here is the order on the wire, and STARTDOC must stay last because the pages
    // follow it. The eight entries move the bar from 7 to 14, just below the 15 at which sendPage
    // starts; another entry would overlap the pages' range.
    const std::pair<bool, std::string> options[] = {
        {true, "OPTION PRIORITY 2"},
        {true, formatText("OPTION VR %i", m_job.fine ? 1 : 0)},
        {!m_job.faxLabelId.empty(), "OPTION FLID " + m_job.faxLabelId},
        {m_job.emailAck && !m_job.emailAddress.empty(), "OPTION EMAILACK " + m_job.emailAddress},
        {true, "OPTION BLACK 0"},
        {true, "OPTION GOOD 0"},
        {true, "OPTION SAFRAN 0"},
        {true, "STARTDOC"},
    };
    int position = 7;
    // An entry that is not to be sent skips both the command and the reply test, but still moves
    // the bar, so the steps are the same for every job.
    for (const auto& [send, line] : options) {
        if (send && (!command(line) || !accepted()))
            return fail(m_reply.empty() ? std::string() : checkReplyText(std::atoi(m_reply.c_str())));
        m_progress.setBar(position++);
    }

    // Pages: their object data when asked for, then the image rows.
    const int pageCount = m_prefetch->pageCount();
    // Pages go strictly in order, each once, as take() requires. With no pages the body is not
    // entered, which also keeps sendPage from dividing by a page count of zero.
    for (int i = 0; i < pageCount; ++i) {
        if (sendPage(i, pageCount))
            continue;
        // A reason noted by sendPage comes before the reply's code, since it describes a failure
        // that the last reply does not.
        if (!m_failure.empty())
            return fail(m_failure);
        return fail(m_reply.empty() ? std::string() : checkReplyText(std::atoi(m_reply.c_str())));
    }

    text(kQuickEndOfTransmission);
    m_progress.setBar(98);
    if (!command("END") || !accepted())
        return fail(m_reply.empty() ? std::string() : checkReplyText(std::atoi(m_reply.c_str())));
    m_progress.setBar(99);
    text(kQuickTransmittingNumber);
    if (!command("SENDTO " + recipientLine({m_job.number, m_job.personalization})) || !accepted())
        return fail(m_reply.empty() ? std::string() : checkReplyText(std::atoi(m_reply.c_str())));
    m_progress.setBar(100);
    text(kQuickStandByTreatment);
    if (!command("LOG"))
        return fail({});
    // Tested before accepted(), which would let 216 through because it begins with 2, and the run
    // would go on to wait for a follow-up.
    if (m_reply.compare(0, 3, "216") == 0) {
        // The number is on the server's black list.
        m_results.blacklisted = true;
        // The run returns Final here, so the exit code is 1 although no fax goes out; blacklisted
        // and faxOutcome tell the caller what happened.
        m_results.finalCode = kReplyNumberRefused;
        m_results.faxOutcome = 4;
        m_transport.setLastErrorText(quickSenderText(kQuickBlacklisted));
        m_progress.setPicture("fax_black.bmp");
        text(kQuickClosingConnection);
        m_progress.log(quickSenderText(kQuickBlacklisted));
        close();
        text(kQuickOperationOver);
        return QuickEnd::Final;
    }
    if (!accepted())
        return fail(checkReplyText(std::atoi(m_reply.c_str())));
    return followUp();
}

// Sends one page and reads its answer; true only when the server accepted it. The prefetcher's
// slot goes back only after the whole page has been sent. Earlier returns keep it, which is
// harmless to the order of pages because run() ends at the first page that fails.
bool QuickRun::sendPage(int index, int pageCount)
{
    text(kQuickTransmittingPage);
    if (m_job.sendObjectData) {
        std::string refused;
        // Goes through the prefetcher, not straight to m_pages, because a coder may be using the
        // same pages at this moment and the two must take turns.
        const bool taken = m_prefetch->sendObjectData(index, transportNetInterface(m_connection), &m_transport, &refused);
        // A stop also makes the call return false, and it must not be recorded as a refusal by the
        // server. The message counts pages from 1, so index 0 reads as page 1.
        if (!taken && !m_transport.stopped()) {
            m_reply.clear();
            m_failure = refused.empty()
                ? formatText("The server did not take the personalization fields of page %i", index + 1)
                : refused;
        }
        if (!taken)
            return false;
    }
    // Blocks until the coders have finished this page. Null comes back only when the slot was
    // stopped.
    const PreparedPage* page = m_prefetch->take(index);
    if (!page) {
        // Stopped while the page was being coded.
        m_transport.ReportSocketError(ECANCELED);
        return false;
    }
    // errorText is empty when composing the page was refused without an exception; m_failure then
    // stays as it was.
    if (!page->ok) {
        if (!page->errorText.empty()) {
            m_reply.clear();
            m_failure = page->errorText;
        }
        return false;
    }
    // A failed send shows in the page data that follows on the same connection.
    (void)m_transport.SendLine(m_connection, "PAGE");
    // A page of another shape goes without data (only the closing zero byte).
    const bool shaped = page->faxRows == 1128 || page->faxRows == 2256;
    const uint8_t* const wire = page->wire.data();
    // The length of a page that is ok includes the end mark, so it is at least 1 and the
    // subtraction cannot wrap.
    const size_t end = shaped ? page->length - 1 : 0; // where the closing zero byte is

    // The page's share of the bar moves on with the blocks (each its length
    // byte and up to 255 bytes), sent as the bar moves.
    const int share = 80 / pageCount;
    // The pages share the bar from 15 to at most 95. With 3 pages the share is 26, the bases are
    // 15, 41 and 67, and the last page ends at 93. With more than 80 pages the share is 0 and the
    // bar rests at 15.
    const int base = 15 + index * share;
    // Every block but the last is full and takes 256 bytes with its length byte, so rounding up
    // gives the count: an end of 600 makes 3 blocks of 256, 256 and 88 bytes.
    const size_t blocks = (end + 255) / 256;
    int shown = -1;
    size_t from = 0; // the first byte not sent yet
    size_t offset = 0;
    for (size_t b = 0; b < blocks; ++b) {
        offset += 1 + wire[offset];
        // With base 41, share 26 and 100 blocks, the first block gives 41 and is sent alone. The
        // second and third also give 41 and are held back. The fourth gives 41 + 104 / 100 = 42,
        // so blocks two to four go out in one send.
        const int at = base + static_cast<int>(static_cast<size_t>(share) * (b + 1) / blocks);
        // The second condition sends what is still held back at the last block, even when the bar
        // does not move there.
        if (at != shown || b + 1 == blocks) {
            if (m_transport.SendBytes(m_connection, wire + from, offset - from) < 0)
                return false;
            from = offset;
            if (at != shown)
                m_progress.setBar(at);
            shown = at;
        }
    }
    // Sent on its own because it closes the page in both cases, also when no block went before it.
    const uint8_t zero = 0;
    if (m_transport.SendBytes(m_connection, &zero, 1) != 1)
        return false;
    // The page left: its buffer goes back to the coders.
    m_prefetch->giveBack();
    // From here on page and wire must not be read: a coder may already be writing a later page
    // into the same buffer.
    text(kQuickWaitingPageReception);
    char buffer[kReceiveSize + 1];
    const long n = m_transport.ReceiveSome(m_connection, buffer, kReceiveSize);
    if (n < 0)
        return false;
    // The page's answer is read here and not through command(), because the data just sent takes
    // the place of a command line.
    m_reply.assign(buffer, static_cast<size_t>(n));
    return accepted();
}

// Reads status lines until a final code, a failed receive or a line that does not begin with 2
// ends the run; there is no other way out of the loop. The second digit sorts the lines: 0 is
// progress, 1 is final.
QuickEnd QuickRun::followUp()
{
    m_results.followUpStarted = true;
    m_progress.followUpStarted();
    m_progress.setPicture("waiting.bmp");
    m_progress.setTitle(quickSenderText(kQuickServerTreatment));
    text(kQuickStandByTreatmentAlso);

    char buffer[kReceiveSize + 1];
    for (;;) {
        const long n = m_transport.ReceiveSome(m_connection, buffer, kReceiveSize);
        if (n < 0)
            return fail({});
        for (const std::string& line : quickFollowUpLines(std::string_view(buffer, static_cast<size_t>(n)))) {
            if (line.empty() || line[0] != '2')
                return fail({});
            // Another second digit: logged, and reading goes on with a new receive.
            if (line.size() < 2 || (line[1] != '0' && line[1] != '1')) {
                m_progress.log(line);
                break;
            }
            const int code = std::atoi(line.substr(0, 3).c_str());
            if (line[1] == '0') {
                // Other codes of the 20x range are passed over without a log entry.
                if (code != kReplyStatusLine)
                    continue;
                // The text begins after the three digits and one separator, at index 4; a bare
                // code gives an empty text.
                const std::string t = line.size() > 4 ? line.substr(4) : std::string();
                if (t == "SPOOL") {
                    m_progress.setPicture("spools.bmp");
                    textAndLog(kQuickStandByFreeLine);
                } else if (t == "NUMEROT") {
                    m_progress.setPicture("numerot.bmp");
                    textAndLog(kQuickDialing);
                } else if (t == "PAGE") {
                    m_progress.setPicture("sendpage.bmp");
                    textAndLog(kQuickSendingPageData);
                } else if (t == "PAGE END") {
                    m_progress.setPicture("ackpage.bmp");
                    textAndLog(kQuickWaitingPageAcknowledgement);
                } else if (t.compare(0, 5, "DUREE") == 0) {
                    // The number follows the five letters and one separator: "DUREE 42" gives 42,
                    // and "DUREE" alone gives 0. SPEED is read in the same way.
                    m_results.duration = t.size() > 6 ? std::atoi(t.c_str() + 6) : 0;
                    m_progress.log(quickSenderText(kQuickDurationReceived));
                } else if (t.compare(0, 5, "SPEED") == 0) {
                    m_results.speed = t.size() > 6 ? std::atoi(t.c_str() + 6) : 0;
                    m_progress.log(quickSenderText(kQuickSpeedReceived));
                } else if (t.compare(0, 4, "PRIX") == 0) {
                    // Kept as text, not converted, and cut to 63 characters: "PRIX 1.20" gives
                    // "1.20".
                    m_results.price = t.size() > 5 ? t.substr(5, 63) : std::string();
                    m_progress.log(quickSenderText(kQuickCostReceived));
                } else if (t == "FAX END") {
                    // Logged only. The loop goes on, since the outcome comes with the final code
                    // and not with this text.
                    m_progress.log(quickSenderText(kQuickOperationOver));
                } else if (t == "LOAD PAGE") {
                } else {
                    // Texts without a case of their own are logged as they came; LOAD PAGE has an
                    // empty branch so that it stays out of the log.
                    m_progress.log(t);
                }
                continue;
            }
            return finalCode(code, line);
        }
    }
}

// Turns the final code into an outcome, a picture and a log entry, then closes the connection.
// Each path but a resend returns Final, whether or not the fax arrived.
QuickEnd QuickRun::finalCode(int code, const std::string& line)
{
    m_results.finalCode = code;
    // The last digit is tested before the named codes, so 210 and 211 both count as delivered.
    const int last = code % 10;
    QuickEnd end = QuickEnd::Final;
    if (last == 0 || last == 1) {
        m_results.faxOutcome = 0;
        m_progress.setPicture("fax_ok.bmp");
        textAndLog(kQuickArrived);
        if (m_services.printStatement && !m_services.slot.stopped()) {
            // After a resend this still holds the busy line of the session before, which the
            // statement must not be given as this session's error.
            m_results.lastErrorText.clear();
            m_services.printStatement(m_job, m_results);
        }
    } else if (code == kReplyWrongNumber) {
        m_results.faxOutcome = 1;
        m_progress.setPicture("fax_bad.bmp");
        textAndLog(kQuickWrongNumber);
    } else if (code == kReplyBusy) {
        // sessions already counts the current one. With maxResends at 2, sessions 1 and 2 end as
        // Busy and the third is final, so the number is tried three times. 0 allows no resend, and
        // a negative value sets no limit.
        m_results.faxOutcome = 2;
        m_progress.setPicture("fax_busy.bmp");
        textAndLog(kQuickBusy);
        // Sent again unless the job's resends are used up (then the busy outcome is final).
        if (m_job.resendBusy && (m_services.maxResends < 0 || m_results.sessions <= m_services.maxResends))
            end = QuickEnd::Busy;
    } else if (code == kReplyPartial) {
        m_results.faxOutcome = 3;
        m_progress.setPicture("fax_part.bmp");
        textAndLog(kQuickArrivedPartially);
    } else if (code == kReplyServerError) {
        m_results.faxOutcome = 4;
        m_progress.setPicture("fax_error.bmp");
        textAndLog(kQuickInternalServerError);
    } else if (code == kReplyNumberRefused) {
        m_results.faxOutcome = 4;
        m_progress.setPicture("fax_black.bmp");
        textAndLog(kQuickNumberRefused);
    } else {
        // An unknown code ends the follow-up as well, as a server error would; the whole line goes
        // to the log so that the code can be seen there.
        m_results.faxOutcome = 4;
        m_progress.setPicture("fax_unknow.bmp");
        m_progress.log(line);
        m_progress.log(quickSenderText(kQuickUnknownMessage));
    }
    // RunQuickSession copies this text into the results after the run, so a fax that arrived ends
    // with an empty error and any other outcome with the server's own line.
    m_transport.setLastErrorText(m_results.faxOutcome == 0 ? std::string() : line);
    // The connection is closed before the wait, and the closing texts are left out because another
    // session follows.
    if (end == QuickEnd::Busy) {
        close();
        m_progress.log(quickSenderText(kQuickWaitRetry));
        return end;
    }
    text(kQuickClosingConnection);
    close();
    text(kQuickOperationOver);
    return end;
}

} // namespace

// Returns 1 when the server gave a final code, even for a wrong or busy number, and 0 for a
// failure, a stop or an exception. Whether the fax arrived is told by faxOutcome.
int RunQuickSession(QuickServices& services, const QuickJob& job, SessionPages& pages, QuickResults& results)
{
    // Reset once per call, not per session: the sessions count must last across resends, because
    // finalCode compares it with the limit.
    results = QuickResults{};
    try {
        for (;;) {
            ++results.sessions;
            QuickRun run(services, job, pages, results);
            const QuickEnd end = run.run();
            run.close();
            // Copied now because the run, with its transport, is gone at the end of this turn of
            // the loop.
            results.lastErrorText = run.transport().lastErrorText();
            // Asked before the end is looked at, so a stop gives 0 even when a final code had come
            // in, and a busy number is not tried again.
            if (services.slot.stopped()) {
                results.exitCode = 0;
                return 0;
            }
            if (end != QuickEnd::Busy) {
                results.exitCode = end == QuickEnd::Final ? 1 : 0;
                return results.exitCode;
            }
            // Busy: count down, one second per step, then the whole session again.
            StopAwareQuickProgress progress(services.progress, services.slot);
            // With resendSeconds at 3 this shows "3s", "2s" and "1s", waiting one resendStep after
            // each. At 0 or below the next session starts at once. A stop ends the wait and the
            // call.
            for (int left = services.resendSeconds; left >= 1; --left) {
                progress.status(formatText("%is", left));
                if (services.slot.waitStopped(services.resendStep))
                    return 0;
            }
        }
    } catch (const std::exception& e) {
        results.exitCode = 0;
        results.lastErrorText = e.what();
        return 0;
    }
}

} // namespace orvalis

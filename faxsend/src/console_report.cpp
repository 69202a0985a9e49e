/*
 * Turns what the fax session reports into plain lines for a terminal. ConsoleReport receives the
 * progress events: it recognises status texts by the fixed start of their string-table formats and
 * rewrites them with pages counted from 1, until the follow-up starts and log tokens, translated
 * by followUpMeaning, take over. When a session has failed, failureLine makes one sentence from
 * the failed step and the last socket error. readRecipientsReporting wraps the building of the
 * recipient list and finds out which lines were left out, and why, by comparing the counts around
 * each record.
 */
#include "console_report.h"

#include "orvalis/base/string_ids.h"
#include "orvalis/recipients/recipients_file.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <netdb.h>
#include <ostream>

namespace faxsend {

using namespace orvalis;

namespace {

// The text of a string-table format before its first conversion.
std::string formatPrefix(int id)
{
    // An unknown id gives an empty prefix, which startsWith() refuses, so a text absent from the
    // table matches nothing.
    const char* text = stringTableText(id);
    if (!text)
        return {};
    const std::string all(text);
    // A format such as "Row %i of %i" gives "Row "; without a "%" find returns npos and the whole
    // text is kept.
    return all.substr(0, all.find('%'));
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // An empty prefix would otherwise match every text and send each status line into the first
    // branch.
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// The numbers of a "... %i ... %i" text, in order.
std::vector<int> numbersIn(std::string_view text)
{
    std::vector<int> numbers;
    for (size_t i = 0; i < text.size();) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            numbers.push_back(std::atoi(std::string(text.substr(i, 10)).c_str()));
            // Skips the rest of the digit run, so one number gives one entry: "3 of 12" gives 3
            // and 12. A minus sign is not read.
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
        } else {
            ++i;
        }
    }
    return numbers;
}

// The text of an errno value (or, below 0, of a name lookup's code) with a
// lower-case first letter, as it continues a sentence.
std::string causeText(int errorNumber)
{
    // Name lookup codes are negative in glibc and errno values positive, so the sign picks the
    // table. strerrordesc_np gives null for a number it does not know.
    const char* text = errorNumber < 0 ? gai_strerror(errorNumber) : strerrordesc_np(errorNumber);
    std::string cause = text ? text : "unknown error " + std::to_string(errorNumber);
    // Two capitals at the start suggest an abbreviation, which keeps its case; "Connection
    // refused" becomes "connection refused".
    if (!cause.empty() && std::isupper(static_cast<unsigned char>(cause[0])) &&
        !(cause.size() > 1 && std::isupper(static_cast<unsigned char>(cause[1]))))
        cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return cause;
}

// "at the login step", "at page 2".
std::string atStep(const std::string& step)
{
    // The other results begin with a space, so callers can append this one without testing for a
    // missing step.
    if (step.empty())
        return "";
    if (step.rfind("page ", 0) == 0 || step == "follow-up")
        return " at " + step;
    return " at the " + step + " step";
}

} // namespace

void ConsoleReport::operator()(const ProgressEvent& e)
{
    // Looked up at the first event and kept for the rest of the run, as events can be frequent.
    static const std::string fontPage = formatPrefix(kStrSendingFontPage);
    static const std::string imagePage = formatPrefix(kStrSendingImagePage);
    static const std::string imageLine = formatPrefix(kStrSendingImageLine);
    static const std::string help = formatPrefix(kStrHelpF1);
    static const std::string helpBrackets = formatPrefix(kStrHelpF1Brackets);

    switch (e.kind) {
    case ProgressEvent::BarRange:
        // This bar's range counts two per page: a high of 6 means 3 pages. Until it arrives, page
        // lines omit the total.
        if (e.subject == static_cast<int>(ProgressBar::Objects))
            m_pages = e.high / 2;
        break;
    case ProgressEvent::Status: {
        // During the follow-up the status lines are printed from the log.
        if (e.subject != 2 || e.text.empty() || m_followUp)
            return;
        // Window hints mean nothing on a terminal.
        if (e.text == help || e.text == helpBrackets)
            return;
        // A text that no branch below recognises is printed as it came.
        std::string line = e.text;
        if (startsWith(e.text, fontPage)) {
            // The session counts pages from 0 here; a reader counts from 1.
            const std::vector<int> n = numbersIn(e.text.substr(fontPage.size()));
            // Without a number in the text, the page is taken to be the one after the last
            // announced.
            m_page = n.empty() ? m_page + 1 : n[0] + 1;
            line = "sending page " + std::to_string(m_page) + (m_pages > 0 ? " of " + std::to_string(m_pages) : "");
        } else if (startsWith(e.text, "SENDTO ")) {
            // 7 is the length of "SENDTO ". The position counts from 0, so "SENDTO 50" reads as
            // from 51.
            const std::vector<int> n = numbersIn(e.text.substr(7));
            line = "sending the recipients from " + std::to_string(n.empty() ? 1 : n[0] + 1);
        } else if (startsWith(e.text, imagePage)) {
            return; // the page's line above says it
        } else if (startsWith(e.text, imageLine)) {
            if (!m_verbose)
                return;
            const std::vector<int> n = numbersIn(e.text.substr(imageLine.size()));
            // Page and row count from 0 but the third number is a total and stays: 0, 11, 1128
            // gives "page 1: row 12 of 1128". With fewer numbers the raw text is printed.
            if (n.size() >= 3)
                line = "page " + std::to_string(n[0] + 1) + ": row " + std::to_string(n[1] + 1) + " of " +
                    std::to_string(n[2]);
        }
        // Compared after rewriting, so different texts that read the same are printed once in a
        // row.
        if (line == m_last)
            return;
        m_last = line;
        // Flushed at each step so that progress shows at once even when the output is a pipe or a
        // file.
        m_out << "step: " << line << '\n'
              << std::flush;
        break;
    }
    case ProgressEvent::FollowUpStart:
        // From here on Status events are dropped, or the same progress would appear twice.
        m_followUp = true;
        m_out << "follow-up: started\n"
              << std::flush;
        break;
    case ProgressEvent::Log:
        m_out << "follow-up: " << followUpMeaning(e.text) << '\n'
              << std::flush;
        break;
    case ProgressEvent::FollowUp: {
        const char* text = stringTableText(followUpStateInfo(static_cast<FollowUpState>(e.subject)).textId);
        m_out << "state: " << (text ? text : "") << '\n'
              << std::flush;
        break;
    }
    default:
        break;
    }
}

std::string followUpMeaning(std::string_view token)
{
    struct Meaning {
        const char* token;
        bool prefix; // the token starts the text, a value follows
        const char* meaning;
    };
    // The first match wins, so "PAGE END" must stand before the prefix "PAGE ", which would turn
    // it into "sending page END". The bare "PAGE" is compared whole and does not catch "PAGE 3".
    static const Meaning kMeanings[] = {
        {"SPOOL", false, "in the server's spool"},
        {"NUMEROT", false, "dialling the recipient"},
        {"PROTO", false, "fax synchronisation"},
        {"LOAD PAGE", false, "loading the pages"},
        {"PAGE END", false, "all pages sent"},
        {"PAGE", false, "sending the pages"},
        {"FAX END", false, "fax finished"},
        {"PAGE ", true, "sending page "},
        {"DUREE ", true, "duration: "},
        {"SPEED ", true, "speed: "},
        {"PRIX ", true, "price: "},
    };
    for (const Meaning& m : kMeanings) {
        if (!m.prefix && token == m.token)
            return m.meaning;
        if (m.prefix && startsWith(token, m.token)) {
            std::string value(token.substr(std::strlen(m.token)));
            // Compared as a string_view, since == on two char pointers would compare addresses.
            // "DUREE 42" becomes "duration: 42 s".
            if (std::string_view(m.token) == "DUREE ")
                value += " s";
            else if (std::string_view(m.token) == "SPEED ")
                value += " bauds";
            return m.meaning + value;
        }
    }
    // An unknown token is shown unchanged rather than lost.
    return std::string(token);
}

std::string serverText(const std::string& host, uint16_t port)
{
    // A colon in the host means an IPv6 address, which needs brackets to set the port apart: "::1"
    // and 80 give "[::1]:80".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string failureLine(const SessionResults& results, const std::string& server, std::chrono::seconds replyTimeout)
{
    const int error = static_cast<int>(results.lastSocketError);
    // The order of the tests matters. A connect that timed out is left to the timeout sentence
    // below, which gives the waiting time; a negative code from a name lookup is worded here by
    // causeText.
    if (results.failedStep == "connect" && error != 0 && error != ETIMEDOUT)
        return "cannot connect to " + server + ": " + causeText(error);
    if (results.failedStep == "connect" && error == 0)
        return "cannot connect to " + server + ": " +
            (results.lastErrorText.empty() ? std::string("the address is not usable") : results.lastErrorText);
    if (error == ETIMEDOUT)
        return "the server did not answer for " + std::to_string(replyTimeout.count()) + " s" + atStep(results.failedStep);
    if (error == ECONNRESET || error == EPIPE)
        return server + " closed the connection" + atStep(results.failedStep);
    if (error != 0)
        return server + ": " + causeText(error) + atStep(results.failedStep);
    // Reached only with no socket error and a step other than connect, so the exchange itself
    // worked and the failure is reported as a refusal.
    const std::string why = results.lastErrorText.empty() ? std::string("no reason given") : results.lastErrorText;
    return server + " refused the document" + atStep(results.failedStep) + ": " + why;
}

int readRecipientsReporting(Messages& messages, std::istream& in, std::string_view countryCode,
                            const NumberTable* burnt, bool allowDuplicates, RecipientList& list,
                            RecipientCounts& counts, std::vector<LeftOutLine>& leftOut)
{
    // Each record is judged once the pass has taken it: the counts it moved
    // say why it did not reach the list.
    int lineNumber = 0;
    std::string written;
    RecipientCounts before;
    bool pending = false;
    // Explains the previous record from the change in the counts. Clearing pending first keeps a
    // record from being reported twice.
    const auto judge = [&] {
        if (!pending)
            return;
        pending = false;
        const char* reason = nullptr;
        // An invalid number is reported whatever else changed. The other reasons need kept to be
        // unchanged, so a record that moved a burnt or duplicate count but was still kept is not
        // listed.
        if (counts.invalid > before.invalid)
            reason = "invalid number";
        else if (counts.kept == before.kept && counts.burnt + counts.burntDuplicates > before.burnt + before.burntDuplicates)
            reason = "burnt number";
        else if (counts.kept == before.kept && counts.duplicates > before.duplicates)
            reason = "duplicate";
        if (reason)
            leftOut.push_back({lineNumber, written, reason});
    };
    const std::string code(countryCode);
    RecordSource source = [&](Recipient& recipient) {
        // Being asked for the next record means the last one has been counted; this must run
        // before written, lineNumber and before are overwritten.
        judge();
        std::string raw;
        if (!std::getline(in, raw))
            return RecordStatus::End;
        // Empty lines count too, so the number matches the line in the file.
        ++lineNumber;
        // Keeps only the first field: "+33140000001;Zoe" gives "+33140000001". Without a separator
        // the whole line is kept.
        written = raw.substr(0, raw.find_first_of("\t;\r"));
        before = counts;
        const RecordStatus status = parseRecipientsFileLine(messages, code, raw, recipient);
        pending = status != RecordStatus::Empty;
        return status;
    };
    RecipientFilter filter;
    filter.allowDuplicates = allowDuplicates;
    const int result = buildRecipientList(messages, source, burnt, filter, list, counts);
    // Covers a last record after which the pass did not ask the source again; otherwise pending is
    // already false and nothing happens.
    judge();
    return result;
}

} // namespace faxsend

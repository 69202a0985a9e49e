// What faxsend prints: the session's steps and follow-up as they happen, one
// English line per failure naming the server and the cause, and the lines a
// mailing left out.
#pragma once

#include "orvalis/net/session.h"
#include "orvalis/net/session_progress.h"
#include "orvalis/recipients/recipient_filter.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace faxsend {

// Prints the reports of a session: protocol steps as "step: ...", pages
// counted from 1, follow-up status tokens with their meaning. Texts meant for
// a window's status bar ("Help... F1") are left out.
class ConsoleReport {
public:
    ConsoleReport(std::ostream& out, bool verbose)
        : m_out(out), m_verbose(verbose) { }

    void operator()(const orvalis::ProgressEvent& e);

private:
    std::ostream& m_out;
    bool m_verbose;
    bool m_followUp = false;
    int m_page = 0; // the page being sent, from 1
    int m_pages = 0;
    std::string m_last;
};

// A follow-up status token as a reader understands it: "PRIX 0.30 EUR" ->
// "price: 0.30 EUR", "NUMEROT" -> "dialling the recipient"; others as they are.
std::string followUpMeaning(std::string_view token);

// The one line that says why a session failed, without "faxsend: ":
// "cannot connect to 127.0.0.1:9100: connection refused", "the server did
// not answer for 60 s at the login step", "127.0.0.1:9100 refused the
// document at the options step: Unavailable account".
std::string failureLine(const orvalis::SessionResults& results, const std::string& server,
                        std::chrono::seconds replyTimeout);

// "HOST:PORT", with an IPv6 address in brackets.
std::string serverText(const std::string& host, uint16_t port);

// A line of a recipients file that did not reach the list.
struct LeftOutLine {
    int line = 0; // from 1
    std::string number; // the first column as written
    std::string reason; // "invalid number", "duplicate", "burnt number"
};

// Reads a recipients file as readRecipientsFile does, and says which lines
// were left out and why. Returns what buildRecipientList returns.
int readRecipientsReporting(orvalis::Messages& messages, std::istream& in, std::string_view countryCode,
                            const orvalis::NumberTable* burnt, bool allowDuplicates, orvalis::RecipientList& list,
                            orvalis::RecipientCounts& counts, std::vector<LeftOutLine>& leftOut);

} // namespace faxsend

/*
 * Turns the command line into the simulator's configuration. parseProgramOptions walks the
 * arguments once, and local helpers move the index on as they take an option's value; numbers go
 * through toInt with a range, accounts through parseAccount, faults through parseFault, and the
 * two file options through forEachLine. Parsing stops at the first mistake with *error set, so
 * error must point to a string, and out is complete only when the result is true. Accounts, rules,
 * status lines and faults add up over repeated use, while other options keep the last value.
 */
#include "orvalis/faxsim/options.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>

namespace faxsim {
namespace {

// Takes a whole decimal number within low..high and nothing else: "12x", " 12", "+12" and an empty
// text are refused, as is a number too large for long long. value may already be changed when the
// result is false, as with "12x" or a number out of range, so use it only after true.
bool toInt(std::string_view text, long long low, long long high, long long& value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return !text.empty() && ec == std::errc() && ptr == last && value >= low && value <= high;
}

// Checks the range as long long first and touches value only on success. low must not be negative
// here, or the cast could wrap to a huge size.
bool toInt(std::string_view text, long long low, long long high, std::size_t& value)
{
    long long wide = 0;
    if (!toInt(text, low, high, wide)) {
        return false;
    }
    value = static_cast<std::size_t>(wide);
    return true;
}

bool toInt(std::string_view text, long long low, long long high, int& value)
{
    long long wide = 0;
    if (!toInt(text, low, high, wide)) {
        return false;
    }
    value = static_cast<int>(wide);
    return true;
}

// Splits USER:GROUP:PASSWORD[:CENTS] at the first two colons; user and group must not be empty,
// the password may be. "ann:sales:pw:500" has a = 3 and b = 9, leaving "pw:500" for password and
// balance.
bool parseAccount(std::string_view text, Account& out)
{
    const std::size_t a = text.find(':');
    const std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos || a == 0 || b == a + 1) {
        return false;
    }
    out.user = std::string(text.substr(0, a));
    out.group = std::string(text.substr(a + 1, b - a - 1));
    std::string_view rest = text.substr(b + 1);
    // An optional fourth part is the starting balance in cents; the password
    // itself may hold colons, so only a trailing all-digit part counts.
    const std::size_t c = rest.rfind(':');
    long long cents = 0;
    // The last colon decides: "pa:ss" stays a password, since "ss" is no number, while "pa:12" is
    // password "pa" with 12 cents. A password that ends like this needs a balance after it:
    // "pa:12:0" gives "pa:12" and 0 cents. A minus sign is accepted too.
    if (c != std::string_view::npos && toInt(rest.substr(c + 1), -1000000000000LL, 1000000000000LL, cents)) {
        out.balanceCents = cents;
        rest = rest.substr(0, c);
    }
    out.password = std::string(rest);
    return true;
}

// Hands each line of the text file at path to take with its number (from 1);
// take returns false, with *error set, to stop. False when the file cannot be
// read ("cannot read <what> file <path>").
bool forEachLine(const std::string& path, const char* what, std::string* error,
                 const std::function<bool(std::string& line, int lineNumber)>& take)
{
    std::ifstream file(path);
    if (!file) {
        *error = std::string("cannot read ") + what + " file " + path;
        return false;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        // Lines that take skips are counted too, so a message gives the number an editor shows.
        // getline leaves the CR of a CR LF file on the line for take to deal with.
        if (!take(line, ++lineNumber)) {
            return false;
        }
    }
    return true;
}

} // namespace

// The adjacent literals form one string that lives as long as the program. Nothing ties it to the
// parser, so a new option, default or range must be written here as well.
const char* usageText()
{
    return "usage: faxsim [--port N] [--data DIR] [--http-port N] [--accounts USER:GROUP:PASSWORD[:CENTS] ...]\n"
           "              [--accounts-file FILE (one USER:GROUP:PASSWORD[:CENTS] per line)]\n"
           "              [--key-letters ABCD] [--challenge N] [--final-code N] [--rule SUFFIX=FINAL[/SENDTO]]\n"
           "              [--rules FILE (lines: SUFFIX FINAL [SENDTO], * for any number)]\n"
           "              [--status-line \"202 TEXT\"] [--status-interval MS] [--price-per-page CENTS]\n"
           "              [--idle-timeout MS] [--reply-delay MS] [--fault STEP[#N]:ACTION[,junk=K][,long=L][,delay=MS][,text=T]]\n"
           "              [--step-timeout MS] [--max-sessions N] [--max-sessions-per-address N]\n"
           "              [--max-pages N] [--max-fields N] [--max-field-bytes N]\n"
           "  --idle-timeout: the wait for one command line (default 30000), --step-timeout: for one\n"
           "  page's or field's data (120000). Limits default to 256 sessions, 16 per address,\n"
           "  1000 pages a document, 64 fields before a page, 1048576 bytes a field.\n"
           "  --port 0 takes a free port; the port is the first line of output. --http-port defaults\n"
           "  to a free port (-1: no account pages); the second line is \"http PORT URL\".\n"
           "  STEP: connect login vr priority flid comment emailack burn safran black good startdoc\n"
           "        pagedata endpages sendmailing sendto listend end followup vtext (or 1..20)\n"
           "  ACTION: code=NNN close close-after silent none\n";
}

// "login#2:code=550,junk=3" gives step login, occurrence 2, a reply code of 550 and 3 junk lines.
// out is reset first and may be half filled when the result is false.
bool parseFault(std::string_view text, Fault& out, std::string* error)
{
    out = Fault{};
    const std::size_t colon = text.find(':');
    // With no colon the whole text is the step part, so an unknown step is reported before a
    // missing action. Looking for "#" in this part only leaves one inside text= alone.
    std::string_view stepPart = text.substr(0, colon);
    const std::size_t hash = stepPart.find('#');
    if (hash != std::string_view::npos) {
        // Occurrences start at 1, as FaultScript::reach counts before it looks.
        if (!toInt(stepPart.substr(hash + 1), 1, 1000000, out.occurrence)) {
            *error = "bad occurrence in fault \"" + std::string(text) + "\"";
            return false;
        }
        stepPart = stepPart.substr(0, hash);
    }
    const auto step = stepFromName(stepPart);
    if (!step) {
        *error = "unknown step in fault \"" + std::string(text) + "\"";
        return false;
    }
    out.step = *step;
    if (colon == std::string_view::npos) {
        *error = "fault \"" + std::string(text) + "\" has no action";
        return false;
    }
    std::string_view rest = text.substr(colon + 1);
    bool first = true;
    bool haveAction = false;
    while (!rest.empty()) {
        // text= takes the remainder, commas included.
        std::size_t comma = rest.rfind("text=", 0) == 0 ? std::string_view::npos : rest.find(',');
        // In "code=550,text=Busy, try later" the first pass cuts at the comma after 550; the
        // second finds text= at the front and keeps "Busy, try later" whole. For this reason text=
        // has to come last.
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        bool ok = true;
        // code= may stand anywhere before text= and replaces an earlier action: "close,code=550"
        // ends as a reply code of 550. The other actions count only as the first item, so
        // "junk=2,close" fails as a bad item.
        if (key == "code") {
            out.action = FaultAction::ReplyCode;
            ok = toInt(value, 0, 999, out.code);
            haveAction = true;
        } else if (key == "close" && first) {
            out.action = FaultAction::CloseBeforeReply;
            haveAction = true;
        } else if (key == "close-after" && first) {
            out.action = FaultAction::CloseAfterReply;
            haveAction = true;
        } else if (key == "silent" && first) {
            out.action = FaultAction::Silent;
            haveAction = true;
        } else if (key == "none" && first) {
            out.action = FaultAction::NormalReply;
            haveAction = true;
        } else if (key == "junk") {
            ok = toInt(value, 0, 1000, out.junkLines);
        } else if (key == "long") {
            ok = toInt(value, 0, 1000000, out.longLineLength);
        } else if (key == "delay") {
            ok = toInt(value, 0, 3600000, out.delayMs);
        } else if (key == "text") {
            out.text = std::string(value);
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "bad item \"" + std::string(item) + "\" in fault \"" + std::string(text) + "\"";
            return false;
        }
        first = false;
    }
    // Reached by "login:" and by modifiers alone, such as "login:junk=2"; a fault that only adds
    // junk needs "none" as its action.
    if (!haveAction) {
        *error = "fault \"" + std::string(text) + "\" has no action";
        return false;
    }
    return true;
}

bool parseProgramOptions(const std::vector<std::string>& args, ProgramOptions& out, std::string* error)
{
    out = ProgramOptions{};
    out.config.port = 9001;
    out.config.httpPort = 0;
    bool rulesGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A reference to the option's own element, so messages still name the option after value
        // has moved i on.
        const std::string& arg = args[i];
        const auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        // A number option's value within low..high; "bad <option>" otherwise.
        const auto number = [&](std::string& text, long long low, long long high, auto& into) {
            // The type of into picks the toInt overload. A missing value is reported as "bad
            // --port" too, since this message replaces the one from value.
            if (!value(text) || !toInt(text, low, high, into)) {
                *error = "bad " + arg;
                return false;
            }
            return true;
        };
        // The first --rule or --rules replaces the built-in rules.
        const auto replaceBuiltInRules = [&] {
            // The flag makes later rules join the earlier ones instead of wiping them, and the end
            // of the function asks it whether to add the closing rule.
            if (!rulesGiven) {
                out.config.outcomeRules.clear();
                rulesGiven = true;
            }
        };
        std::string v;
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--port") {
            if (!number(v, 0, 65535, n)) {
                return false;
            }
            // Read as a long long because no toInt takes uint16_t; the range 0..65535 makes the
            // cast exact.
            out.config.port = static_cast<uint16_t>(n);
        } else if (arg == "--http-port") {
            if (!number(v, -1, 65535, out.config.httpPort)) {
                return false;
            }
        } else if (arg == "--data") {
            if (!value(v)) {
                return false;
            }
            out.config.dataDir = v;
        } else if (arg == "--accounts") {
            bool any = false;
            // Takes entries up to the next argument that starts with "--", so a user name that
            // starts so has to come from the accounts file.
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                Account account;
                if (!parseAccount(args[++i], account)) {
                    *error = "bad account \"" + args[i] + "\" (USER:GROUP:PASSWORD)";
                    return false;
                }
                out.config.accounts.push_back(account);
                any = true;
            }
            if (!any) {
                *error = "--accounts needs USER:GROUP:PASSWORD entries";
                return false;
            }
        } else if (arg == "--accounts-file") {
            // USER:GROUP:PASSWORD[:CENTS] per line, so passwords stay off the command line.
            const bool read = value(v) && forEachLine(v, "accounts", error, [&](std::string& line, int lineNumber) {
                                  if (!line.empty() && line.back() == '\r') {
                                      line.pop_back();
                                  }
                                  // "#" marks a comment only as the first character; further in it
                                  // belongs to the account, so a password may hold one.
                                  if (line.empty() || line[0] == '#') {
                                      return true;
                                  }
                                  Account account;
                                  if (!parseAccount(line, account)) {
                                      *error = v + ":" + std::to_string(lineNumber) + ": expected USER:GROUP:PASSWORD[:CENTS]";
                                      return false;
                                  }
                                  out.config.accounts.push_back(account);
                                  return true;
                              });
            if (!read) {
                return false;
            }
        } else if (arg == "--key-letters") {
            if (!value(v) || v.size() != 4) {
                *error = "--key-letters needs four letters";
                return false;
            }
            out.config.keyLetters = v;
        } else if (arg == "--challenge") {
            int c = 0;
            if (!number(v, -2147483648LL, 2147483647LL, c)) {
                return false;
            }
            out.config.challenge = c;
        } else if (arg == "--final-code") {
            int c = 0;
            if (!number(v, 0, 999, c)) {
                return false;
            }
            out.config.finalCode = c;
        } else if (arg == "--rule") {
            if (!value(v)) {
                return false;
            }
            const std::size_t eq = v.find('=');
            const std::size_t slash = v.find('/');
            OutcomeRule rule;
            rule.suffix = v.substr(0, eq);
            // "55=200/404" has eq = 2 and slash = 6: the final code is the 6 - 2 - 1 = 3
            // characters "200", the other code "404". Without a slash the count is npos, the rest
            // of the text, and sendToCode keeps its default. "=200" has an empty suffix, the same
            // as "*" in a rules file.
            const bool ok = eq != std::string::npos &&
                toInt(std::string_view(v).substr(eq + 1, slash == std::string::npos ? std::string::npos : slash - eq - 1), 0, 999, rule.finalCode) &&
                (slash == std::string::npos || toInt(std::string_view(v).substr(slash + 1), 0, 999, rule.sendToCode));
            if (!ok) {
                *error = "bad --rule \"" + v + "\" (SUFFIX=FINAL[/SENDTO])";
                return false;
            }
            replaceBuiltInRules();
            out.config.outcomeRules.push_back(rule);
        } else if (arg == "--rules") {
            // A small rules file: "SUFFIX FINAL [SENDTO]" per line, "#" comments,
            // "*" for the rule that matches every number.
            if (!value(v)) {
                return false;
            }
            replaceBuiltInRules();
            const bool read = forEachLine(v, "rules", error, [&](std::string& line, int lineNumber) {
                const std::size_t hash = line.find('#');
                // Without "#", hash is npos and the whole line is kept. Reading by words skips
                // blanks and the CR of CR LF, and a line with no word left, empty or only a
                // comment, is passed over.
                std::istringstream words(line.substr(0, hash));
                std::string suffix, finalCode, sendTo;
                if (!(words >> suffix)) {
                    return true;
                }
                OutcomeRule rule;
                rule.suffix = suffix == "*" ? std::string() : suffix;
                // A missing word leaves its string empty: an empty finalCode then fails in toInt,
                // while an empty sendTo just keeps the default.
                words >> finalCode >> sendTo;
                if (!toInt(finalCode, 0, 999, rule.finalCode) || (!sendTo.empty() && !toInt(sendTo, 0, 999, rule.sendToCode))) {
                    *error = v + ":" + std::to_string(lineNumber) + ": expected SUFFIX FINAL [SENDTO]";
                    return false;
                }
                out.config.outcomeRules.push_back(rule);
                return true;
            });
            if (!read) {
                return false;
            }
        } else if (arg == "--status-line") {
            if (!value(v)) {
                return false;
            }
            out.config.statusLines.push_back(v);
        } else if (arg == "--status-interval") {
            if (!number(v, 0, 60000, out.config.statusIntervalMs)) {
                return false;
            }
        } else if (arg == "--price-per-page") {
            if (!number(v, 0, 1000000, out.config.pricePerPageCents)) {
                return false;
            }
        } else if (arg == "--reply-delay") {
            if (!number(v, 0, 3600000, out.config.replyDelayMs)) {
                return false;
            }
        } else if (arg == "--idle-timeout") {
            if (!number(v, 0, 86400000, out.config.idleTimeoutMs)) {
                return false;
            }
        } else if (arg == "--step-timeout") {
            if (!number(v, 0, 86400000, out.config.stepTimeoutMs)) {
                return false;
            }
        } else if (arg == "--max-sessions") {
            if (!number(v, 1, 100000, out.config.maxSessions)) {
                return false;
            }
        } else if (arg == "--max-sessions-per-address") {
            if (!number(v, 1, 100000, out.config.maxSessionsPerAddress)) {
                return false;
            }
        } else if (arg == "--max-pages") {
            if (!number(v, 1, 100000, out.config.maxPages)) {
                return false;
            }
        } else if (arg == "--max-fields") {
            if (!number(v, 0, 100000, out.config.maxFields)) {
                return false;
            }
        } else if (arg == "--max-field-bytes") {
            if (!number(v, 0, 16LL * 1024 * 1024, out.config.maxFieldBytes)) {
                return false;
            }
        } else if (arg == "--fault") {
            Fault fault;
            if (!value(v) || !parseFault(v, fault, error)) {
                return false;
            }
            out.config.faults.push_back(fault);
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    // Done after the loop so that this rule stands last, whatever the order and number of --rule
    // and --rules options. When neither was used, the built-in rules stay as they are.
    if (rulesGiven) {
        // Numbers matching no given rule are received.
        out.config.outcomeRules.push_back(OutcomeRule{});
    }
    return true;
}

} // namespace faxsim

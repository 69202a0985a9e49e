// faxsend: sends a ".plr" document or a captured print job to one number or
// to a recipients file over the fax server session, printing the protocol
// steps and the follow-up as they happen. The program's main() parses the
// arguments and calls runFaxSend.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/net/recipient_list.h"
#include "orvalis/net/session.h"
#include "orvalis/faxsend/object_tools.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace faxsend {

// Exit codes of the program.
enum ExitCode : int {
    kExitAccepted = 0, // the server accepted the document (with --follow-up: the fax was received)
    kExitFailed = 1, // the session failed, was refused, or the fax was not received
    kExitUsage = 2, // bad arguments, unreadable document, password or recipients
};

struct Options {
    std::string document; // the ".plr" file or captured print job
    std::optional<std::string> server; // HOST or HOST:PORT; else the settings' "server"
    std::optional<std::string> user; // else "pseudo"
    std::optional<std::string> group; // else "gfa"
    std::optional<std::string> passwordFile; // first line is the password; else "passwd"
    std::optional<std::string> to; // one number (send to one, priority 2)
    std::optional<std::string> recipients; // a recipients file (mailing)
    bool followUp = false; // real-time follow-up (send to one only)
    bool normalForced = false; // --normal-forced; --fine keeps fine pages
    std::optional<std::string> comment;
    std::optional<std::string> faxLabelId; // else "flid"
    bool economic = false; // mailing priority 0 instead of 1 (urgent)
    std::optional<bool> stream; // else "SpeederFlag"
    bool allowDuplicates = false;
    std::optional<std::string> burntFile; // else "burnfile"; "" for none
    std::optional<std::string> countryCode; // else "DefaultCountryCode"
    std::optional<int> timeoutSeconds; // each wait on the server; else the session's own (360 s)
    bool verbose = false; // also every row-progress step
    bool help = false;
    // The journal of sent faxes (journal_commands.h).
    bool listJournal = false; // --journal [SEARCH]: list the sent faxes
    std::optional<std::string> journalSearch;
    std::optional<long long> resendId; // --resend ID: send a journal entry again
    bool failedOnly = false; // --failed-only: to its failed and busy recipients
    std::optional<std::string> journalFile; // --journal-file: else the user's journal
    bool noJournal = false; // --no-journal: record nothing
    std::vector<std::string> presetRecipients; // the recipient lines of a resend
    long long resentFrom = 0;
};

// Parses the arguments after the program name; false with *error set.
[[nodiscard]] bool parseOptions(const std::vector<std::string>& args, Options& out, std::string* error);
const char* usageText();

// The account and sending values that come from the settings store unless an
// option gives them.
struct Account {
    std::string user;
    std::string group;
    std::string password; // never printed
    std::string server = "127.0.0.1";
    std::string faxLabelId;
    std::string countryCode = "33";
    std::string burntFile;
    std::string loginKey = orvalis::kDefaultLoginKey;
    bool stream = true;
    uint32_t journalMaxMB = 200; // "JournalMaxMB"
    // Where "DLLS/ToolHost.so" and the tool plug-ins of "Tools/" are found:
    // the settings' program folder, else the folder of the program.
    std::string programFolder = executableFolder();
};

// Splits "HOST[:PORT]", "[IPV6]:PORT" or a bare IPv6 address; false when
// the port is not a number 1..65535 or the brackets do not close.
[[nodiscard]] bool splitServer(const std::string& text, std::string& host, uint16_t& port);

// The comment as a send to one sends it: empty gives "no_comment", every
// character at or below 32 or at or above 128 becomes "_"; at most 39.
std::string cleanComment(const std::string& comment);

// Runs the whole send. account holds the settings' values (options override
// them here); messages prints the suite's messages. slot lets a signal
// handler stop the transmission. Returns an ExitCode.
[[nodiscard]] int runFaxSend(const Options& options, Account account, orvalis::Messages& messages, std::ostream& out,
                             std::ostream& err, orvalis::ConnectionSlot& slot);

// Reads the account from the settings store (the TOML hives of the
// environment); values stay at their defaults when there is no store.
Account accountFromSettings(orvalis::Messages& messages);

} // namespace faxsend

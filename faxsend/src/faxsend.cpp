#include "orvalis/faxsend/faxsend.h"

#include "console_report.h"
#include "document_convert.h"
#include "journal_commands.h"

#include "orvalis/faxsend/object_tools.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/recipients/recipients_file.h"
#include "orvalis/recipients/send_values.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/doc/prn_import.h"
#include "orvalis/config/settings.h"
#include "orvalis/platform/keyring_password.h"
#include "orvalis/platform/toml_registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace faxsend {

using namespace orvalis;

namespace {

// Takes the argument after the option and moves i onto it, so that the caller's loop carries on
// behind the value. The value is taken as it stands, even with a leading dash: "--comment --fine"
// gives the comment "--fine". It fails just when the option is the last argument, and then i is
// unchanged.
bool needsValue(const std::vector<std::string>& args, size_t& i, const char* expects, std::string& value,
                std::string* error)
{
    if (i + 1 >= args.size()) {
        *error = args[i] + " expects " + expects;
        return false;
    }
    value = args[++i];
    return true;
}

// The folders of faxsend: the settings code may make the program folder the
// current one; faxsend keeps its own so that relative paths still hold.
class KeepCurrentFolder final : public ProcessFolders {
public:
    std::string currentFolder() override { return m_system.currentFolder(); }
    bool fileExists(const std::string& path) override { return m_system.fileExists(path); }
    // Answers success without moving, so a relative document or recipients path given on the
    // command line still resolves from the folder faxsend was started in.
    bool setCurrentFolder(const std::string&) override { return true; }
    std::string tempFolder() override { return m_system.tempFolder(); }
    std::string runningFolder() override { return m_system.runningFolder(); }

private:
    SystemFolders m_system;
};

} // namespace

const char* usageText()
{
    return "usage: faxsend [options] DOCUMENT\n"
           "Sends a .plr document, a captured print job, a PDF, PostScript, PNG, JPEG or TIFF\n"
           "file or a plain text to the fax server.\n"
           "  --server HOST[:PORT]    server, a name, IPv4 or [IPv6] address (default: the settings'\n"
           "                          \"server\", port 9001)\n"
           "  --user ID               user id (default: \"pseudo\")\n"
           "  --group GROUP           group (default: \"gfa\")\n"
           "  --password-file FILE    first line of FILE is the password (default: the stored one)\n"
           "  --to NUMBER             send to one number\n"
           "  --recipients FILE       send a mailing: number, then NAME=value columns (tab or ;)\n"
           "  --follow-up             follow the delivery in real time (with --to)\n"
           "  --fine | --normal-forced  keep fine pages fine (default) or send in normal mode\n"
           "  --comment TEXT          comment of the sending\n"
           "  --flid TEXT             fax label id (default: \"flid\")\n"
           "  --economic              mailing in economic mode (default urgent)\n"
           "  --stream | --no-stream  recipients in stream mode (default: \"SpeederFlag\")\n"
           "  --allow-duplicates      keep duplicate numbers of a mailing\n"
           "  --burnt FILE            burnt-numbers file (default: \"burnfile\")\n"
           "  --country-code CODE     country code for national numbers (default: settings)\n"
           "  --timeout SECONDS       give up a wait on the server after SECONDS (default 360)\n"
           "  --verbose               print every row-progress step too\n"
           "  --journal [SEARCH]      list the sent faxes (matching SEARCH: a number, name or document)\n"
           "  --resend ID [--failed-only]  send journal entry ID again (to its failed and busy recipients)\n"
           "  --journal-file FILE     the journal of sent faxes (default: the user's)\n"
           "  --no-journal            do not record this send in the journal\n"
           "  --help                  print this text\n"
           "Exit status: 0 accepted (with --follow-up: received), 1 failed, 2 bad usage.\n";
}

namespace {

// The options that take a value, the field each one sets and what it expects.
struct ValueOption {
    const char* name;
    // The pointer to member lets a single branch of parseOptions fill whichever field the table
    // names. The fields are optional so that "not given" differs from "given as empty": --burnt ""
    // overrides the settings and switches the burnt-numbers file off, while leaving --burnt out
    // keeps theirs.
    std::optional<std::string> Options::*field;
    const char* expects;
};
const ValueOption kValueOptions[] = {
    {"--server", &Options::server, "a server: HOST[:PORT] or [IPV6]:PORT"},
    {"--user", &Options::user, "a user id"},
    {"--group", &Options::group, "a group"},
    {"--password-file", &Options::passwordFile, "a file whose first line is the password"},
    {"--to", &Options::to, "a fax number"},
    {"--recipients", &Options::recipients, "a recipients file"},
    {"--comment", &Options::comment, "a text"},
    {"--flid", &Options::faxLabelId, "a fax label id"},
    {"--burnt", &Options::burntFile, "a burnt-numbers file (\"\" for none)"},
    {"--country-code", &Options::countryCode, "a country code (digits)"},
    {"--journal-file", &Options::journalFile, "the journal file"},
};
// The longest wait on the server --timeout takes: one day.
constexpr long kMaxTimeoutSeconds = 86400;

// The options without value, the switch each one sets and to what.
struct Flag {
    const char* name;
    bool Options::*field;
    bool value;
};
// --fine and --normal-forced write the same field with opposite values, so the later one wins:
// "--normal-forced --fine" keeps fine pages fine.
const Flag kFlags[] = {
    {"--help", &Options::help, true},
    {"-h", &Options::help, true},
    {"--follow-up", &Options::followUp, true},
    {"--fine", &Options::normalForced, false},
    {"--normal-forced", &Options::normalForced, true},
    {"--economic", &Options::economic, true},
    {"--allow-duplicates", &Options::allowDuplicates, true},
    {"--verbose", &Options::verbose, true},
    {"--failed-only", &Options::failedOnly, true},
    {"--no-journal", &Options::noJournal, true},
};

} // namespace

// Works in two stages: the loop reads the arguments in whatever order they come, then the checks
// after it refuse combinations that make no sense. A repeated value option replaces the earlier
// value, but a second document is an error. On false, out may already hold part of the options,
// and error, which must not be null, has the text to print.
bool parseOptions(const std::vector<std::string>& args, Options& out, std::string* error)
{
    std::string value;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Names are compared whole, so "--to=123" matches no table entry and ends as an unknown
        // option; the value has to be an argument of its own.
        const auto valued = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                         [&](const ValueOption& option) { return a == option.name; });
        const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return a == f.name; });
        if (valued != std::end(kValueOptions)) {
            if (!needsValue(args, i, valued->expects, value, error))
                return false;
            out.*(valued->field) = value;
        } else if (a == "--timeout") {
            static const std::string expects =
                "a number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds);
            if (!needsValue(args, i, expects.c_str(), value, error))
                return false;
            char* end = nullptr;
            // strtol leaves end at the first character it could not use, so "60s" stops at the "s"
            // and is refused. For an empty value end stays null, which is why the test below asks
            // for empty before it reads *end. A number too big for long comes back as the largest
            // long and fails the upper limit.
            const long seconds = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds < 1 || seconds > kMaxTimeoutSeconds) {
                *error = "--timeout expects " + expects + ", not \"" + value + "\"";
                return false;
            }
            out.timeoutSeconds = static_cast<int>(seconds);
        } else if (flag != std::end(kFlags)) {
            out.*(flag->field) = flag->value;
        } else if (a == "--journal") {
            out.listJournal = true;
            // The search text may be left out, so the next argument is taken for it unless it is
            // empty or starts with a dash. "--journal offer.plr" therefore searches for
            // "offer.plr" and names no document to send.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
                out.journalSearch = args[++i];
        } else if (a == "--resend") {
            if (!needsValue(args, i, "a journal entry number", value, error))
                return false;
            char* end = nullptr;
            const long long id = std::strtoll(value.c_str(), &end, 10);
            // Ids start at 1, which leaves 0 free in resentFrom to mean that a send is not a
            // resend.
            if (value.empty() || *end != '\0' || id < 1) {
                *error = "--resend expects a journal entry number (faxsend --journal lists them), not \"" + value + "\"";
                return false;
            }
            out.resendId = id;
        } else if (a == "--stream") {
            // Kept out of kFlags because this field has three states: while neither option is
            // given it stays unset, and the account's stream setting applies.
            out.stream = true;
        } else if (a == "--no-stream") {
            out.stream = false;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a + " (faxsend --help lists the options)";
            return false;
        } else if (out.document.empty()) {
            // Reached after the test for a leading dash, so a mistyped option is never taken for
            // the document. A file whose name starts with a dash has to be written with a folder,
            // as in "./-offer.plr".
            out.document = a;
        } else {
            *error = "more than one document given (\"" + out.document + "\" and \"" + a + "\")";
            return false;
        }
    }
    // Neither of these sends anything, so the rules about document and recipients below do not
    // apply to them.
    if (out.help || out.listJournal)
        return true;
    // The document and the recipients come from the journal here, so the later checks that demand
    // them must be passed over. --failed-only is valid in this branch alone, hence its refusal
    // right after it.
    if (out.resendId) {
        if (!out.document.empty() || out.to || out.recipients) {
            *error = "--resend sends the journal's copy to its recipients: give no document, --to or --recipients";
            return false;
        }
        return true;
    }
    if (out.failedOnly) {
        *error = "--failed-only goes with --resend ID";
        return false;
    }
    if (out.document.empty()) {
        *error = "no document given: the last argument is the .plr document or captured print job to send";
        return false;
    }
    // The two sides are equal both when neither option was given and when both were, so one test
    // refuses the two cases.
    if (out.to.has_value() == out.recipients.has_value()) {
        *error = "give either --to NUMBER or --recipients FILE";
        return false;
    }
    if (out.followUp && !out.to) {
        *error = "--follow-up needs --to (the server follows a send to one only)";
        return false;
    }
    return true;
}

// Splits the text into host and port: "fax:9100" gives "fax" and 9100, "[::1]:9100" gives "::1"
// and 9100, and "fax" alone gets the default port. The host may already be overwritten when the
// answer is false, so it is of use after true only.
bool splitServer(const std::string& text, std::string& host, uint16_t& port)
{
    port = kServerPort;
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        // "[IPV6]" or "[IPV6]:PORT".
        const size_t close = text.find(']');
        // The second test refuses "[]", which would give an empty host.
        if (close == std::string::npos || close == 1)
            return false;
        host = text.substr(1, close - 1);
        if (close + 1 == text.size())
            return true;
        // The index is in range because a bracket at the very end has already returned above.
        // Anything but a colon here, as in "[::1]9100", is refused.
        if (text[close + 1] != ':')
            return false;
        portText = text.substr(close + 2);
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        // Without brackets the last group of "fe80::1:9100" could be a port or a part of the
        // address; it is read as part of the address.
        host = text; // a bare IPv6 address, the default port
        return true;
    } else {
        const size_t colon = text.rfind(':');
        // With no colon the position is npos, and substr then takes the whole text as the host.
        host = text.substr(0, colon);
        if (colon == std::string::npos)
            return !host.empty();
        portText = text.substr(colon + 1);
    }
    // With at most five characters, all of them digits, the conversion below cannot overflow or
    // stop early: it yields 99999 at most, which the range check then refuses. Signs and blanks
    // are refused here too, as are "fax:" and ":9100".
    if (host.empty() || portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::strtol(portText.c_str(), nullptr, 10);
    if (n < 1 || n > 65535)
        return false;
    port = static_cast<uint16_t>(n);
    return true;
}

std::string cleanComment(const std::string& comment)
{
    // The qualifier is needed: a plain cleanComment would find this function first and call itself
    // without end.
    return orvalis::cleanComment(comment);
}

// Copies the settings into an Account. If readBranding does not return 1, no settings are read,
// and the fields below take the values a fresh Settings starts with, while programFolder stays as
// Account sets it.
Account accountFromSettings(Messages& messages)
{
    Account account;
    Settings settings;
    TomlRegistry registry(HivePaths::fromEnvironment(), [](const std::string&, const std::string&) {});
    Branding branding;
    if (readBranding(registry, branding) == 1) {
        KeyringPasswordProtection protection;
        KeepCurrentFolder folders;
        SilentMessageSink silent;
        // Reading the settings gets a Messages of its own over a silent sink, so its messages do
        // not go through the caller's; the caller's object receives just the caption found on the
        // way.
        Messages quiet(silent, messages.caption());
        readSettings(registry, branding, protection, folders, quiet, settings);
        messages.setCaption(branding.caption);
        account.programFolder = settings.programFolder;
    }
    account.user = settings.pseudo;
    account.group = settings.gfa;
    account.password = settings.passwd;
    account.server = settings.server;
    account.faxLabelId = settings.flid;
    account.countryCode = settings.defaultCountryCode;
    account.burntFile = settings.burnfile;
    account.loginKey = settings.loginKey;
    account.stream = settings.speederFlag != 0;
    account.journalMaxMB = settings.journalMaxMB;
    return account;
}

namespace {

// Loads a captured print job or a fax document, whichever isPrinterOutputFile decides. A file that
// loads without error but yields no page counts as a failure too, so that no session is started
// for an empty document.
bool loadInto(const std::string& path, FaxDocument& document, DocumentTools& tools, Messages& messages)
{
    if (isPrinterOutputFile(path))
        return importPrinterOutput(path, document, messages) == ImportStatus::Ok && document.pageCount() > 0;
    document.setToolHost(&tools);
    return loadDocument(path, document, &tools, messages) == LoadStatus::Ok && document.pageCount() > 0;
}

} // namespace

int runFaxSend(const Options& options, Account account, Messages& messages, std::ostream& out, std::ostream& err,
               ConnectionSlot& slot)
{
    if (options.listJournal)
        return listJournal(options, out, err);
    if (options.resendId)
        return resendFromJournal(options, account, messages, out, err, slot);
    // Options override the settings.
    if (options.user)
        account.user = *options.user;
    if (options.group)
        account.group = *options.group;
    if (options.server)
        account.server = *options.server;
    if (options.faxLabelId)
        account.faxLabelId = *options.faxLabelId;
    if (options.countryCode)
        account.countryCode = *options.countryCode;
    if (options.burntFile)
        account.burntFile = *options.burntFile;
    if (options.stream)
        account.stream = *options.stream;
    if (options.passwordFile) {
        std::ifstream file(*options.passwordFile);
        if (!file || !std::getline(file, account.password)) {
            err << "faxsend: cannot read the password file " << *options.passwordFile << '\n';
            return kExitUsage;
        }
        if (!account.password.empty() && account.password.back() == '\r')
            account.password.pop_back();
    }
    std::string host;
    uint16_t port = kServerPort;
    if (!splitServer(account.server, host, port)) {
        err << "faxsend: " << (options.server ? "--server" : "the settings' \"server\"")
            << " expects HOST[:PORT] or [IPV6]:PORT (port 1 to 65535), not \"" << account.server << "\"\n";
        return kExitUsage;
    }
    const std::string server = serverText(host, port);

    // The tools outlive the document: its objects' data is theirs.
    DocumentTools tools(account.programFolder);
    FaxDocument document;
    {
        // The readers' own message boxes would say it twice: one line here says it all.
        SilentMessageSink silent;
        Messages quiet(silent, messages.caption());
        std::error_code ec;
        if (!std::filesystem::is_regular_file(options.document, ec)) {
            err << "faxsend: " << options.document << ": "
                << (std::filesystem::exists(options.document, ec) ? "not a file" : "no such file") << '\n';
            return kExitUsage;
        }
        const int converted = convertDocument(options.document, document, out, err);
        if (converted < 0)
            return kExitUsage;
        if (converted == 0 && !loadInto(options.document, document, tools, quiet)) {
            err << "faxsend: " << options.document << ": not a fax document or a captured print job\n";
            return kExitUsage;
        }
    }
    // Objects are never dropped silently: without their tool, nothing is sent.
    if (std::string missing = tools.missingToolsMessage(); !missing.empty()) {
        err << "faxsend: " << missing << '\n';
        return kExitUsage;
    }

    // The job, as the send dialogs fill it.
    RecipientList list;
    SendJob job;
    job.userId = account.user.substr(0, 16);
    job.group = account.group.substr(0, 16);
    job.password = account.password.substr(0, 16);
    job.server = host.substr(0, 80);
    job.faxLabelId = account.faxLabelId.substr(0, 40);
    job.normalForced = options.normalForced;
    job.streamMode = account.stream;
    job.recipients = &list;
    if (!options.presetRecipients.empty()) {
        // A resend: the lines as they were sent.
        list.reset();
        for (const std::string& line : options.presetRecipients)
            if (!list.append(line)) {
                err << "faxsend: the recipient list could not be built\n";
                return kExitUsage;
            }
        job.priority = options.to ? 2 : (options.economic ? 0 : 1);
        job.followUp = options.followUp && options.to;
        job.lastFax = options.to.value_or(std::string());
        job.comment = options.to ? cleanComment(options.comment.value_or("")) : options.comment.value_or("").substr(0, 39);
        out << "recipients: " << list.count() << " of journal entry " << options.resentFrom << '\n';
    } else if (options.to) {
        std::string number = options.to->substr(0, 31);
        if (NormalizeFaxNumber(messages, account.countryCode, number, 0) != 1) {
            err << "faxsend: --to expects a fax number, not \"" << *options.to << "\"\n";
            return kExitUsage;
        }
        job.priority = 2;
        job.followUp = options.followUp;
        job.comment = cleanComment(options.comment.value_or(""));
        job.lastFax = number;
        job.lastComment = options.comment.value_or("");
        list.reset();
        // Without memory for the one line the list stays empty and the send
        // says so.
        (void)list.append(number);
        // A send to one applies none of the server's lists.
        out << "recipient: " << number << '\n';
    } else {
        std::ifstream in(*options.recipients);
        if (!in) {
            err << "faxsend: cannot read the recipients file " << *options.recipients << '\n';
            return kExitUsage;
        }
        NumberTablePtr burnt;
        if (!account.burntFile.empty()) {
            burnt.reset(LoadBurntNumbers(messages, account.countryCode, account.burntFile));
            if (!burnt) {
                err << "faxsend: cannot read the burnt-numbers file " << account.burntFile << '\n';
                return kExitUsage;
            }
        }
        RecipientCounts counts;
        std::vector<LeftOutLine> leftOut;
        if (readRecipientsReporting(messages, in, account.countryCode, burnt.get(), options.allowDuplicates, list,
                                    counts, leftOut) != 1) {
            err << "faxsend: " << *options.recipients << ": the recipient list could not be built (out of memory)\n";
            return kExitUsage;
        }
        out << "recipients: " << counts.kept << " kept of " << counts.lines << " lines (" << counts.invalid
            << " invalid, " << counts.duplicates << " duplicates, " << counts.burnt << " burnt)\n";
        for (const LeftOutLine& left : leftOut)
            out << "left out: line " << left.line << " \"" << left.number << "\": " << left.reason << '\n';
        if (counts.kept == 0) {
            const char* text = stringTableText(kStrRecipientListEmpty);
            err << "faxsend: " << (text ? text : "Your list of recipients is empty.") << '\n';
            return kExitUsage;
        }
        job.priority = options.economic ? 0 : 1;
        job.comment = options.comment.value_or("").substr(0, 39);
        job.burnFlag = job.safranFlag = job.blackFlag = job.goodFlag = true;
    }

    // The session.
    // Printed as it happens, not held: a long document's reports would pile up.
    RecordingProgress progress{ConsoleReport(out, options.verbose), false};
    SessionServices services(messages, progress, slot);
    services.port = port;
    services.loginKey = account.loginKey;
    if (options.timeoutSeconds)
        services.timeouts.wait = services.timeouts.io = services.timeouts.reply =
            std::chrono::seconds(*options.timeoutSeconds);
    // The session speaks over a transport that says when the server keeps it waiting.
    Transport transport(messages, slot, services.timeouts);
    // Its questions count as Cancel anyway; the failure's one line says why.
    transport.setQuiet(true);
    transport.setWaitReport([&out](std::chrono::seconds waited) {
        out << "waiting for the server\u2026 (" << waited.count() << " s)\n"
            << std::flush;
    });
    services.transport = &transport;
    DocumentPages pages(document, tools.pageObjects());
    SessionResults results;
    out << "document: " << options.document << " (" << document.pageCount() << " pages) to " << server << '\n'
        << std::flush;
    JournalRecord record(options, job, document, tools, port, account.journalMaxMB, err);
    const int success = RunSession(services, job, pages, results);
    record.finish(results, slot.stopped(), out);

    if (success == 1) {
        if (results.uniqueId.empty())
            out << "accepted: the server took the document (it gave no id)\n";
        else
            out << "accepted: the server took the document, id " << results.uniqueId << '\n';
        if (!results.warning.empty())
            err << "faxsend: warning: " << results.warning << '\n';
        return kExitAccepted;
    }
    if (results.followUpActive) {
        out << "id: " << results.uniqueId << '\n';
        if (results.duration >= 0)
            out << "duration: " << results.duration << " s\n";
        if (results.speed >= 0)
            out << "speed: " << results.speed << " bauds\n";
        if (!results.price.empty())
            out << "price: " << results.price << '\n';
        // Each recipient's outcome (the server follows the one of a send to one).
        const char* received = stringTableText(kStrFaxReceived);
        const std::string outcome =
            results.faxOutcome == 0 ? std::string(received ? received : "received") : results.lastErrorText;
        out << "outcome: " << job.lastFax << ": " << outcome << '\n';
        if (results.faxOutcome == 0)
            return kExitAccepted;
        err << "faxsend: the fax to " << job.lastFax << " was not received: " << results.lastErrorText << '\n';
        return kExitFailed;
    }
    if (slot.stopped())
        err << "faxsend: stopped; the document was not sent\n";
    else
        err << "faxsend: "
            << failureLine(results, server, std::chrono::duration_cast<std::chrono::seconds>(transport.replyBudget()))
            << '\n';
    return kExitFailed;
}

} // namespace faxsend

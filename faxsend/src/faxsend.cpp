#include "orvalis/faxsend/faxsend.h"

#include "orvalis/faxsend/object_tools.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/recipients/recipients_file.h"
#include "orvalis/recipients/send_values.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/doc/prn_import.h"
#include "orvalis/config/settings.h"
#include "orvalis/platform/sodium_password.h"
#include "orvalis/platform/toml_registry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace faxsend {

using namespace orvalis;

namespace {

bool needsValue(const std::vector<std::string>& args, size_t& i, std::string& value, std::string* error)
{
    if (i + 1 >= args.size()) {
        *error = "option " + args[i] + " needs a value";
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
    bool setCurrentFolder(const std::string&) override { return true; }
    std::string tempFolder() override { return m_system.tempFolder(); }

private:
    SystemFolders m_system;
};

} // namespace

const char* usageText()
{
    return "usage: faxsend [options] DOCUMENT\n"
           "Sends a .plr document or a captured print job to the fax server.\n"
           "  --server HOST[:PORT]    server (default: the settings' \"server\", port 9001)\n"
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
           "  --verbose               print every row-progress step too\n"
           "Exit status: 0 accepted (with --follow-up: received), 1 failed, 2 bad usage.\n";
}

namespace {

// The options that take a value, and the field each one sets.
const std::pair<const char*, std::optional<std::string> Options::*> kValueOptions[] = {
    {"--server", &Options::server},
    {"--user", &Options::user},
    {"--group", &Options::group},
    {"--password-file", &Options::passwordFile},
    {"--to", &Options::to},
    {"--recipients", &Options::recipients},
    {"--comment", &Options::comment},
    {"--flid", &Options::faxLabelId},
    {"--burnt", &Options::burntFile},
    {"--country-code", &Options::countryCode},
};

// The options without value, the switch each one sets and to what.
struct Flag {
    const char* name;
    bool Options::*field;
    bool value;
};
const Flag kFlags[] = {
    {"--help", &Options::help, true},
    {"-h", &Options::help, true},
    {"--follow-up", &Options::followUp, true},
    {"--fine", &Options::normalForced, false},
    {"--normal-forced", &Options::normalForced, true},
    {"--economic", &Options::economic, true},
    {"--allow-duplicates", &Options::allowDuplicates, true},
    {"--verbose", &Options::verbose, true},
};

} // namespace

bool parseOptions(const std::vector<std::string>& args, Options& out, std::string* error)
{
    std::string value;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto valued = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                         [&](const auto& option) { return a == option.first; });
        const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return a == f.name; });
        if (valued != std::end(kValueOptions)) {
            if (!needsValue(args, i, value, error))
                return false;
            out.*(valued->second) = value;
        } else if (flag != std::end(kFlags)) {
            out.*(flag->field) = flag->value;
        } else if (a == "--stream") {
            out.stream = true;
        } else if (a == "--no-stream") {
            out.stream = false;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (out.document.empty()) {
            out.document = a;
        } else {
            *error = "more than one document given";
            return false;
        }
    }
    if (out.help)
        return true;
    if (out.document.empty()) {
        *error = "no document given";
        return false;
    }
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

bool splitServer(const std::string& text, std::string& host, uint16_t& port)
{
    return splitServerAddress(text, host, port, kServerPort);
}

std::string cleanComment(const std::string& comment)
{
    return orvalis::cleanComment(comment);
}

Account accountFromSettings(Messages& messages)
{
    Account account;
    Settings settings;
    TomlRegistry registry(HivePaths::fromEnvironment(), [](const std::string&, const std::string&) {});
    Branding branding;
    if (readBranding(registry, branding) == 1) {
        SodiumPasswordProtection protection;
        KeepCurrentFolder folders;
        SilentMessageSink silent;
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
    return account;
}

namespace {

// Prints the reports of the session as they happen.
class ConsoleReport {
public:
    ConsoleReport(std::ostream& out, bool verbose)
        : m_out(out), m_verbose(verbose) { }

    void operator()(const ProgressEvent& e)
    {
        switch (e.kind) {
        case ProgressEvent::Status:
            // During the follow-up the status lines are printed from the log.
            if (e.subject != 2 || e.text.empty() || e.text == m_last || m_followUp)
                return;
            if (!m_verbose && e.text.rfind("Sending image ", 0) == 0)
                return;
            m_last = e.text;
            m_out << "step: " << e.text << '\n'
                  << std::flush;
            break;
        case ProgressEvent::FollowUpStart:
            m_followUp = true;
            m_out << "follow-up: started\n"
                  << std::flush;
            break;
        case ProgressEvent::Log:
            m_out << "follow-up: " << e.text << '\n'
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

private:
    std::ostream& m_out;
    bool m_verbose;
    bool m_followUp = false;
    std::string m_last;
};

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
        err << "faxsend: bad server " << account.server << '\n';
        return kExitUsage;
    }

    // The tools outlive the document: its objects' data is theirs.
    DocumentTools tools(account.programFolder);
    FaxDocument document;
    if (!loadInto(options.document, document, tools, messages)) {
        err << "faxsend: cannot read the document " << options.document << '\n';
        return kExitUsage;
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
    if (options.to) {
        std::string number = options.to->substr(0, 31);
        if (NormalizeFaxNumber(messages, account.countryCode, number, 0) != 1) {
            err << "faxsend: invalid fax number " << *options.to << '\n';
            return kExitUsage;
        }
        job.priority = 2;
        job.followUp = options.followUp;
        job.comment = cleanComment(options.comment.value_or(""));
        job.lastFax = number;
        job.lastComment = options.comment.value_or("");
        list.reset();
        list.append(number);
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
        if (readRecipientsFile(messages, in, account.countryCode, burnt.get(), options.allowDuplicates, list,
                               counts) != 1) {
            err << "faxsend: the recipient list could not be built\n";
            return kExitUsage;
        }
        out << "recipients: " << counts.kept << " kept of " << counts.lines << " lines (" << counts.invalid
            << " invalid, " << counts.duplicates << " duplicates, " << counts.burnt << " burnt)\n";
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
    RecordingProgress progress{ConsoleReport(out, options.verbose)};
    SessionServices services(messages, progress, slot);
    services.port = port;
    services.loginKey = account.loginKey;
    DocumentPages pages(document, tools.pageObjects());
    SessionResults results;
    out << "document: " << options.document << " (" << document.pageCount() << " pages) to " << host << ':' << port
        << '\n'
        << std::flush;
    const int success = RunSession(services, job, pages, results);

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
        if (results.faxOutcome == 0) {
            const char* text = stringTableText(kStrFaxReceived);
            out << "received: " << (text ? text : "") << '\n';
            return kExitAccepted;
        }
        err << "faxsend: " << results.lastErrorText << " (outcome " << results.faxOutcome << ")\n";
        return kExitFailed;
    }
    if (slot.stopped())
        err << "faxsend: stopped; the document was not sent\n";
    else
        err << "faxsend: " << (results.lastErrorText.empty() ? "the transmission failed" : results.lastErrorText)
            << '\n';
    const char* text = stringTableText(kStrDocumentNotTransmitted);
    if (text)
        err << "faxsend: " << text << '\n';
    return kExitFailed;
}

} // namespace faxsend

/*
 * Runs the orvalis-setup command line: the first argument picks a command from the table the
 * caller passes, and the rest go to that command. The branding command collects its values in
 * memory, starting from defaults, and checks them all before the first write, so a usage error
 * leaves the registry untouched. It returns 0 for success or help, 2 for wrong usage and 1 when
 * the registry refuses a write.
 */
#include "orvalis/platform/setup_commands.h"

#include "orvalis/config/settings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace orvalis {

namespace {

// One "--name value" option of the branding command and the registry value
// it sets; required values have a default.
struct BrandingOption {
    const char* option;
    const char* value;
    const char* fallback; // nullptr: written only when given
    // Counts the terminating NUL, so 256 allows 255 bytes of text.
    size_t size; // the buffer size the program reads it with
};

// AppName and EntrepriseName must stay the first two rows with a default: the closing message of
// runBrandingCommand reads them by position.
const BrandingOption kBrandingOptions[] = {
    {"--app-name", "AppName", "Orvalis", 256},
    {"--entreprise-name", "EntrepriseName", "Tessaly", 256},
    {"--support-email", "SupportEmail", nullptr, 256},
    {"--copyright", "Copyright", nullptr, 256},
    {"--info", "Info", nullptr, 512},
    {"--system", "System", nullptr, 512},
    {"--help-url", "HelpUrl", nullptr, 260},
    {"--recharge-mailing", "RechargeMailing", nullptr, 260},
};

constexpr const char* kHtmlCommandKey = "htmlfile\\shell\\open\\command";
constexpr const char* kDefaultHtmlOpener = "xdg-open";

void printBrandingUsage(std::ostream& out)
{
    out << "usage: orvalis-setup branding [--app-name N] [--entreprise-name N] [--program-folder DIR]\n"
           "                              [--help-url URL] [--support-email E] [--copyright T] [--info T]\n"
           "                              [--system T] [--recharge-mailing URL] [--html-opener CMD]\n"
           "Defaults: AppName \"Orvalis\", EntrepriseName \"Tessaly\", the program folder of orvalis-setup,\n"
           "the web page opener \"xdg-open\" (kept when already set); other values only when given.\n";
}

} // namespace

const SetupCommand kBrandingSetupCommand{"branding", "write the branding key and the program folder",
                                         &runBrandingCommand};

// args starts after the program name. Without a command the usage goes to the error stream with
// code 2; when asked for, it goes to normal output with code 0.
int runSetup(SetupContext& context, std::span<const SetupCommand> commands, const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        auto& out = args.empty() ? context.err : context.out;
        out << "usage: orvalis-setup COMMAND [OPTIONS]\ncommands:\n";
        for (const auto& c : commands)
            out << "  " << c.name << "  " << c.summary << "\n";
        return args.empty() ? 2 : 0;
    }
    for (const auto& c : commands) {
        if (args[0] == c.name)
            return c.run(context, std::vector<std::string>(args.begin() + 1, args.end()));
    }
    context.err << "orvalis-setup: unknown command \"" << args[0] << "\" (try --help)\n";
    return 2;
}

int runBrandingCommand(SetupContext& context, const std::vector<std::string>& args)
{
    // Seeded with the defaults, so an option given later replaces its default and the required
    // names are present even with no arguments.
    std::vector<RegistryValue> branding;
    for (const auto& o : kBrandingOptions)
        if (o.fallback)
            branding.push_back({o.value, std::string(o.fallback)});
    std::string programFolder = context.programFolder;
    std::string htmlOpener;

    // Options, each with its value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Recognised only where an option is expected: in "--app-name --help" the second word is
        // taken as the name.
        if (arg == "--help" || arg == "-h") {
            printBrandingUsage(context.out);
            return 0;
        }
        if (i + 1 >= args.size()) {
            context.err << "orvalis-setup branding: " << arg
                        << (arg.rfind("--", 0) == 0 ? " needs a value\n" : ": unknown option\n");
            printBrandingUsage(context.err);
            return 2;
        }
        const std::string& value = args[++i];
        if (arg == "--program-folder") {
            programFolder = value;
            continue;
        }
        if (arg == "--html-opener") {
            htmlOpener = value;
            continue;
        }
        const BrandingOption* option = nullptr;
        for (const auto& o : kBrandingOptions)
            if (arg == o.option)
                option = &o;
        if (!option) {
            context.err << "orvalis-setup branding: unknown option " << arg << "\n";
            printBrandingUsage(context.err);
            return 2;
        }
        // The added 1 is the terminating NUL: for a size of 256, 255 bytes pass and 256 are
        // refused.
        if (value.size() + 1 > option->size) {
            context.err << "orvalis-setup branding: " << arg << " is longer than " << option->size - 1
                        << " bytes\n";
            return 2;
        }
        // Replacing in place keeps one entry per name, so a repeated option takes its last value
        // and the defaults keep their positions.
        auto it = std::find_if(branding.begin(), branding.end(),
                               [&](const RegistryValue& v) { return v.name == option->value; });
        if (it != branding.end())
            it->data = value;
        else
            branding.push_back({option->value, value});
    }
    // An empty argument passes the length check, so the two required names are tested here. The
    // optional values may be empty.
    if (std::any_of(branding.begin(), branding.end(), [](const RegistryValue& v) {
            return (v.name == "AppName" || v.name == "EntrepriseName") && std::get<std::string>(v.data).empty();
        })) {
        context.err << "orvalis-setup branding: AppName and EntrepriseName must not be empty\n";
        return 2;
    }
    if (programFolder.empty() || programFolder.size() + 1 > 260) {
        context.err << "orvalis-setup branding: the program folder must be 1 to 259 bytes\n";
        return 2;
    }
    // A missing folder only warns, so the branding can be written before the program is installed.
    // The error_code form returns false instead of throwing when the path cannot be examined.
    std::error_code error;
    if (!std::filesystem::is_directory(programFolder, error))
        context.err << "orvalis-setup branding: warning: " << programFolder << " is not a folder\n";

    // The branding key, the program folder, and the web page opener.
    bool ok = context.registry.writeValues(Hive::ClassesRoot, kBrandingKey, branding) &&
        context.registry.writeString(Hive::ClassesRoot, kProgramFolderKey, kProgramFolderValue, programFolder);
    // An opener already set is kept unless --html-opener names another; an empty value for that
    // option counts as not given. After a failed write above, this step is skipped.
    if (ok && (!htmlOpener.empty() || !context.registry.readString(Hive::ClassesRoot, kHtmlCommandKey, "", 260)))
        ok = context.registry.writeString(Hive::ClassesRoot, kHtmlCommandKey, "",
                                          htmlOpener.empty() ? kDefaultHtmlOpener : htmlOpener);
    if (!ok) {
        context.err << "orvalis-setup branding: the settings store cannot be written\n";
        return 1;
    }
    // Positions 0 and 1 are AppName and EntrepriseName: they were seeded first, and later options
    // only replace or append.
    context.out << "branding written: " << std::get<std::string>(branding[0].data) << " / "
                << std::get<std::string>(branding[1].data) << ", program folder " << programFolder << "\n";
    return 0;
}

// On Linux this link names the running executable, so /opt/orvalis/bin/orvalis-setup gives
// /opt/orvalis/bin. If it cannot be read, the current folder stands in, which keeps the result
// from being empty.
std::string runningProgramFolder()
{
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.parent_path().empty())
        return ".";
    return exe.parent_path().string();
}

} // namespace orvalis

// orvalis-setup install and uninstall (see setup_install_commands.h).
#include "orvalis/install/setup_install_commands.h"

#include "orvalis/install/install.h"
#include "orvalis/install/printer_check.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr const char* kBackendKey = "SOFTWARE\\Tessaly\\kestport";

// Creates the folder level by level: "/var/spool/orvalis" tries "/var", "/var/spool" and then the
// whole path. The search starts behind the leading slash, so the path must be absolute, which
// runInstall() checks before calling.
bool makeFolders(const std::string& path)
{
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        std::string partial = path.substr(0, pos);
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

constexpr const char* kInstallUsage = "usage: orvalis-setup install [SOURCE-FOLDER] [--path DIR] [--ext EXT]\n"
                                      "  SOURCE-FOLDER  the folder holding the backend, filter and PPD to install\n"
                                      "  --path DIR     the capture folder (default: the one set before, else\n"
                                      "                 /var/spool/orvalis)\n"
                                      "  --ext EXT      the extension of a complete capture (default: the one set\n"
                                      "                 before, else .tmp, which the editor treats as a captured job)\n";

// Arguments are all read before anything is written, so help or a bad argument changes nothing.
// The settings and the folder come before Install(), and they stay when the printer itself cannot
// be added.
int runInstall(orvalis::SetupContext& context, const std::vector<std::string>& args)
{
    std::string source;
    std::string path = "/var/spool/orvalis";
    std::string ext = ".tmp";
    bool pathGiven = false;
    bool extGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            context.out << kInstallUsage;
            return 0;
        }
        if (args[i] == "--path" || args[i] == "--ext") {
            // An empty value is refused like a missing one. Otherwise the next argument is taken
            // as it stands, even with a leading dash, and a repeated option overrides the earlier
            // one.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                context.err << "orvalis-setup install: " << args[i] << " needs a value ("
                            << (args[i] == "--path" ? "an absolute folder" : "an extension such as .tmp") << ")\n"
                            << kInstallUsage;
                return 2;
            }
            (args[i] == "--path" ? path : ext) = args[i + 1];
            extGiven = extGiven || args[i] == "--ext";
            pathGiven = pathGiven || args[i] == "--path";
            // Steps over the value, which would otherwise be read as the source folder.
            ++i;
        } else if (!args[i].empty() && args[i][0] != '-' && source.empty()) {
            source = args[i];
        } else {
            // A second folder and an empty argument end here too, not only unknown options.
            context.err << "orvalis-setup install: unknown option '" << args[i] << "'\n"
                        << kInstallUsage;
            return 2;
        }
    }
    // A capture folder set before stays as it was set too, so running the
    // command again (after a CUPS that was down) changes nothing else.
    if (!pathGiven) {
        std::optional<std::string> existing = context.registry.readString(orvalis::Hive::LocalMachine, kBackendKey, "path", 260);
        // A stored path that is not absolute is ignored and the default stands, whereas one given
        // with --path is refused below.
        if (existing && !existing->empty() && (*existing)[0] == '/')
            path = *existing;
    }
    // Only a value from --path can fail here, as the default and an accepted stored path begin
    // with a slash.
    if (path.empty() || path[0] != '/') {
        context.err << "orvalis-setup install: the capture folder must be an absolute path\n";
        return 2;
    }
    // An extension set before (".prn" of an older setup) stays as it was set.
    if (!extGiven) {
        std::optional<std::string> existing = context.registry.readString(orvalis::Hive::LocalMachine, kBackendKey, "ext", 32);
        // With this test and the refusal of an empty --ext, the extension written below is never
        // empty; the backend ends a job with an error when it finds an empty one.
        if (existing && !existing->empty())
            ext = *existing;
    }
    context.out << "set the capture folder " << path << " and the extension " << ext << " (" << kBackendKey
                << ")\n";
    if (!context.registry.writeValues(orvalis::Hive::LocalMachine, kBackendKey,
                                      {{"path", path}, {"ext", ext}})) {
        context.err << "orvalis-setup install: cannot write the machine settings\n";
        return 1;
    }
    if (!makeFolders(path)) {
        context.err << "orvalis-setup install: cannot create " << path << "\n";
        return 1;
    }
    // The machine is meant to have the printer from now on, even when CUPS
    // cannot be reached now: Lumwatch adds it at its next start then.
    if (!context.registry.writeValues(orvalis::Hive::LocalMachine, orvalis::install::kSetupKey,
                                      {{orvalis::install::kPrinterWantedValue, uint32_t{1}}})) {
        context.err << "orvalis-setup install: cannot write the machine settings\n";
        return 1;
    }
    // Install() may print to the C stdout, which has a buffer of its own; flushing first keeps the
    // lines in order.
    context.out.flush();
    // A null source means that no files are copied and those in place are used. Install() returns
    // 1 for success, which becomes exit code 0; anything else becomes 1.
    return Install(nullptr, nullptr, source.empty() ? nullptr : source.c_str()) == 1 ? 0 : 1;
}

// Removes the wanted mark and then the printer. The capture folder and the values "path" and "ext"
// stay, so a later install without options takes them up again.
int runUninstall(orvalis::SetupContext& context, const std::vector<std::string>& args)
{
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        context.out << "usage: orvalis-setup uninstall\n  removes the printer \"Orvalis\" and its jobs\n";
        return 0;
    }
    if (!args.empty()) {
        context.err << "orvalis-setup uninstall: unknown option '" << args[0] << "'\nusage: orvalis-setup uninstall\n";
        return 2;
    }
    // Not meant to be there any more, whether CUPS answers now or not.
    if (context.registry.keyExists(orvalis::Hive::LocalMachine, orvalis::install::kSetupKey) &&
        !context.registry.deleteValue(orvalis::Hive::LocalMachine, orvalis::install::kSetupKey,
                                      orvalis::install::kPrinterWantedValue)) {
        context.err << "orvalis-setup uninstall: cannot write the machine settings\n";
        return 1;
    }
    context.out.flush();
    return UninstInitialize(nullptr, nullptr, nullptr) == 1 ? 0 : 1;
}

} // namespace

namespace orvalis {

// A const object is local to its file by default; the extern declaration in the included header is
// what lets the program's command list reach these two.
const SetupCommand kInstallSetupCommand{
    "install", "install the printer \"Orvalis\" [SOURCE-FOLDER] [--path DIR] [--ext EXT]", &runInstall};
const SetupCommand kUninstallSetupCommand{"uninstall", "remove the printer \"Orvalis\"", &runUninstall};

} // namespace orvalis

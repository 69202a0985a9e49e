// orvalis-setup: the suite's setup program as subcommands.
//
//   orvalis-setup branding [--app-name N] [--entreprise-name N]
//                          [--program-folder DIR] [--help-url URL]
//                          [--support-email E] [--copyright T] [--info T]
//                          [--system T] [--recharge-mailing URL]
//                          [--html-opener CMD]
//
// "branding" writes HKEY_CLASSES_ROOT "Orvalis\\var" (AppName, default
// "Orvalis"; EntrepriseName, default "Tessaly"; the other values only when
// given), "Orvalis\\shell\\open\\command" "path" (default: the folder of the
// running orvalis-setup, which is installed and staged in the program
// folder) and, when missing or given, the default value of
// "htmlfile\\shell\\open\\command" (default "xdg-open"), the opener of web
// pages.
//
// The program's subcommand table is in setup/ (the program's own folder):
// each family of subcommands ("branding" here, "install" and "uninstall" in
// install/) exports its SetupCommand entries, and the program lists them.
#pragma once

#include "orvalis/base/registry.h"

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace orvalis {

// What a subcommand works with; built by main().
struct SetupContext {
    Registry& registry;
    std::ostream& out;
    std::ostream& err;
    std::string programFolder; // the default program folder
};

// A subcommand: its name, a one-line summary, and the function that runs it
// with the arguments after the name; it returns the process exit code
// (0 success, 1 failure, 2 bad arguments).
struct SetupCommand {
    const char* name;
    const char* summary;
    int (*run)(SetupContext& context, const std::vector<std::string>& args);
};

// Runs "orvalis-setup args...": the subcommand of `commands` named by args[0];
// "--help" or no argument prints the list. Returns the exit code.
[[nodiscard]] int runSetup(SetupContext& context, std::span<const SetupCommand> commands,
                           const std::vector<std::string>& args);

// The "branding" subcommand, and its table entry.
[[nodiscard]] int runBrandingCommand(SetupContext& context, const std::vector<std::string>& args);
extern const SetupCommand kBrandingSetupCommand;

// The folder holding the running program (/proc/self/exe), or "." when unknown.
std::string runningProgramFolder();

} // namespace orvalis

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
// Adding a subcommand (the installer's "install" and "uninstall"): the
// built-in ones are in kBuiltinSetupCommands (setup_commands.cpp); another
// folder adds its own without editing this one by adding a source file to
// the orvalis-setup target (target_sources + target_link_libraries from its
// own CMakeLists.txt) that holds
//     static const orvalis::SetupCommandRegistration reg{{"install", "...", &runInstall}};
#pragma once

#include "orvalis/base/registry.h"

#include <ostream>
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

// Adds a subcommand to the table when constructed (at static initialisation).
struct SetupCommandRegistration {
    explicit SetupCommandRegistration(const SetupCommand& command);
};

// The built-in and the registered subcommands, in that order.
std::vector<SetupCommand> setupCommands();

// Runs "orvalis-setup args...": the subcommand named by args[0]; "--help" or
// no argument prints the list. Returns the exit code.
int runSetup(SetupContext& context, const std::vector<std::string>& args);

// The "branding" subcommand.
int runBrandingCommand(SetupContext& context, const std::vector<std::string>& args);

// The folder holding the running program (/proc/self/exe), or "." when unknown.
std::string runningProgramFolder();

} // namespace orvalis

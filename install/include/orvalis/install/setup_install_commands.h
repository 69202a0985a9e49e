// orvalis-setup's installer subcommands, listed by the program (setup/).
//
//   orvalis-setup install [SOURCE-FOLDER] [--path DIR] [--ext EXT]
//   orvalis-setup uninstall
//
// "install" writes the capture backend's values "path" and "ext" into the
// machine hive, creates the capture folder, and installs the printer with
// the files of SOURCE-FOLDER (none given: no copies); "uninstall" removes it.
// Both return the process exit code (0 success, 1 failure, 2 bad arguments).
#pragma once

#include "orvalis/platform/setup_commands.h"

namespace orvalis {

extern const SetupCommand kInstallSetupCommand;
extern const SetupCommand kUninstallSetupCommand;

} // namespace orvalis

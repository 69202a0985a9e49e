// orvalis-setup: writes the suite's setup values into the settings store and
// installs or removes the printer. The subcommand table is here, where both
// families of subcommands (platform's and the installer's) are linked.
#include "orvalis/install/setup_install_commands.h"
#include "orvalis/base/fault_trap.h"
#include "orvalis/platform/setup_commands.h"
#include "orvalis/platform/toml_registry.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    // What failed is said on standard error ("orvalis-setup: ..."), with exit code 1.
    return orvalis::trapFaults("orvalis-setup", 1, [&] {
        const orvalis::SetupCommand commands[] = {
            orvalis::kBrandingSetupCommand,
            orvalis::kInstallSetupCommand,
            orvalis::kUninstallSetupCommand,
        };
        orvalis::TomlRegistry registry(orvalis::HivePaths::fromEnvironment());
        orvalis::SetupContext context{registry, std::cout, std::cerr, orvalis::runningProgramFolder()};
        return orvalis::runSetup(context, commands, std::vector<std::string>(argv + 1, argv + argc));
    });
}

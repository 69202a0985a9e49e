// orvalis-setup: writes the suite's setup values into the settings store and
// installs or removes the printer. The subcommand table is here, where both
// families of subcommands (platform's and the installer's) are linked.
#include "orvalis/install/setup_install_commands.h"
#include "orvalis/platform/setup_commands.h"
#include "orvalis/platform/toml_registry.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        const orvalis::SetupCommand commands[] = {
            orvalis::kBrandingSetupCommand,
            orvalis::kInstallSetupCommand,
            orvalis::kUninstallSetupCommand,
        };
        orvalis::TomlRegistry registry(orvalis::HivePaths::fromEnvironment());
        orvalis::SetupContext context{registry, std::cout, std::cerr, orvalis::runningProgramFolder()};
        return orvalis::runSetup(context, commands, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "orvalis-setup: " << e.what() << "\n";
        return 1;
    }
}

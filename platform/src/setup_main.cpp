// orvalis-setup: writes the suite's setup values into the settings store.
#include "orvalis/platform/setup_commands.h"
#include "orvalis/platform/toml_registry.h"

#include <exception>
#include <iostream>

// Opens the settings store on the paths the environment gives and passes the command-line
// arguments, without the program name, to runSetup, whose result is the exit status; a
// std::exception is printed and gives 1.
int main(int argc, char** argv)
{
    try {
        orvalis::TomlRegistry registry(orvalis::HivePaths::fromEnvironment());
        orvalis::SetupContext context{registry, std::cout, std::cerr, orvalis::runningProgramFolder()};
        return orvalis::runSetup(context, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "orvalis-setup: " << e.what() << "\n";
        return 1;
    }
}

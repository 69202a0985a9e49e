// plrtool: parse the command line, run the command, exit with its status.
#include "orvalis/plrfile/plrtool.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        return orvalis::runPlrTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "plrtool: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "plrtool: unexpected failure\n";
    }
    return orvalis::kExitFailed;
}

// plrtool: parse the command line, run the command, exit with its status.
#include "orvalis/plrfile/plrtool.h"
#include "orvalis/base/fault_trap.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    // What failed is said on standard error ("plrtool: ..."), with kExitFailed.
    return orvalis::trapFaults("plrtool", static_cast<int>(orvalis::kExitFailed), [&] {
        return orvalis::runPlrTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    });
}

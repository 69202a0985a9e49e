// The printer "Orvalis" at Lumwatch's start: when the machine's setup meant
// the printer to be there (a CUPS that was not running then could not take
// it), a missing printer is added, or the user is told the command that adds
// it when this user may not.
#pragma once

#include "orvalis/base/registry.h"

#include <string>

namespace orvalis::lumwatch {

// The printing system as the check uses it.
class PrinterAdmin {
public:
    enum class Presence {
        Present,
        Missing,
        NoServer, // CUPS cannot be reached
    };
    enum class Added {
        Yes,
        Forbidden, // CUPS refuses this user the administration
        Failed,
    };
    virtual ~PrinterAdmin() = default;
    virtual Presence presence() = 0;
    // Adds the printer; error: CUPS's text of a failure.
    virtual Added add(std::string& error) = 0;
};

// Whether the machine settings say the printer was installed
// (HKEY_LOCAL_MACHINE "SOFTWARE\\Tessaly\\Orvalis", "Printer" = 1).
bool printerWanted(Registry& registry);

struct PrinterCheck {
    std::string log; // for the log ("\r\n"-ended lines); empty: nothing to say
    std::string message; // for the user; empty: nothing to ask of them
};

// Asks admin for the printer and adds it when missing. setupCommand is the
// command the message tells the user to run as root.
PrinterCheck checkInstalledPrinter(PrinterAdmin& admin, const std::string& setupCommand);

// The command that adds the printer with the files of the program folder.
std::string printerSetupCommand(const std::string& programFolder);

} // namespace orvalis::lumwatch

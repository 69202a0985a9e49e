// Whether the printer "Orvalis" is on the printing system, and adding it
// again without a window, for a program that finds it missing after the
// machine's setup installed it (a CUPS that was not running then).
#pragma once

#include "orvalis/install/install_chain.h"

#include <optional>
#include <string>

namespace orvalis::install {

// The machine setting orvalis-setup install writes (HKEY_LOCAL_MACHINE,
// 32-bit value 1) and uninstall removes: this machine is meant to have the
// printer, even while its printing system could not be reached.
inline constexpr const char* kSetupKey = "SOFTWARE\\Tessaly\\Orvalis";
inline constexpr const char* kPrinterWantedValue = "Printer";

enum class PrinterPresence {
    Present,
    Missing,
    NoServer, // the printing system cannot be reached
};

// Asks the spooler for the printer "Orvalis" (and closes it again).
PrinterPresence printerPresence(Spooler& spooler);

enum class AddResult {
    Added,
    Forbidden, // the printing system refuses this user the administration
    Failed,
};

struct AddOutcome {
    AddResult result = AddResult::Failed;
    std::string error; // the spooler's text of the failure
};

// The installation of the Linux chain with no window and no message box,
// from the files of source (nullopt: those already in place).
AddOutcome addPrinterQuietly(Spooler& spooler, std::optional<std::string> source);

} // namespace orvalis::install

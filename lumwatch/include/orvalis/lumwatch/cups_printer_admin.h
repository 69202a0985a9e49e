// The printer check against the local CUPS server, through the installer's
// spooler and chain (library lumwatch_printer).
#pragma once

#include "orvalis/lumwatch/printer_check.h"

#include <string>

namespace orvalis::lumwatch {

// Each call makes its own connection, so the check may run on a worker
// thread; libcups never prompts for a password.
class CupsPrinterAdmin final : public PrinterAdmin {
public:
    // programFolder: the installed program folder, whose printer/ holds the
    // files the installation copies where CUPS has none.
    explicit CupsPrinterAdmin(std::string programFolder);
    Presence presence() override;
    Added add(std::string& error) override;

private:
    std::string m_programFolder;
};

} // namespace orvalis::lumwatch

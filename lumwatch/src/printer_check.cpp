#include "orvalis/lumwatch/printer_check.h"

namespace orvalis::lumwatch {

namespace {

constexpr const char* kSetupKey = "SOFTWARE\\Tessaly\\Orvalis";
constexpr const char* kPrinterWantedValue = "Printer";

} // namespace

bool printerWanted(Registry& registry)
{
    return registry.readDword(Hive::LocalMachine, kSetupKey, kPrinterWantedValue).value_or(0) == 1;
}

std::string printerSetupCommand(const std::string& programFolder)
{
    return "orvalis-setup install " + programFolder + "/printer";
}

PrinterCheck checkInstalledPrinter(PrinterAdmin& admin, const std::string& setupCommand)
{
    switch (admin.presence()) {
    case PrinterAdmin::Presence::Present:
        return {};
    case PrinterAdmin::Presence::NoServer:
        return {"The fax printer \"Orvalis\" cannot be checked: CUPS does not answer. It is checked again at the "
                "next start.\r\n",
                {}};
    case PrinterAdmin::Presence::Missing:
        break;
    }
    std::string error;
    switch (admin.add(error)) {
    case PrinterAdmin::Added::Yes:
        return {"The fax printer \"Orvalis\" was missing from CUPS: it is added again.\r\n", {}};
    case PrinterAdmin::Added::Forbidden:
        return {"The fax printer \"Orvalis\" is missing from CUPS, and this user may not add it: run \"" +
                    setupCommand + "\" as root.\r\n",
                "The fax printer \"Orvalis\" is missing from CUPS, and this user may not add it.\n\nTo add it, run "
                "this command as root:\n\n" +
                    setupCommand};
    case PrinterAdmin::Added::Failed:
        break;
    }
    return {"The fax printer \"Orvalis\" is missing from CUPS and cannot be added (" + error + "): run \"" +
                setupCommand + "\" as root.\r\n",
            "The fax printer \"Orvalis\" is missing from CUPS and cannot be added:\n" + error +
                "\n\nTo add it, run this command as root:\n\n" + setupCommand};
}

} // namespace orvalis::lumwatch

#include "orvalis/lumwatch/cups_printer_admin.h"

#include "orvalis/install/cups_spooler.h"
#include "orvalis/install/printer_check.h"

#include <cups/cups.h>

#include <sys/stat.h>

namespace orvalis::lumwatch {

namespace {

// No password prompt: a watcher started at login has no one to answer it,
// and one started from a terminal must not stop on it.
const char* noPassword(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
}

install::CupsConfig quietConfig()
{
    install::CupsConfig config = install::CupsConfig::fromEnvironment();
    config.notes = nullptr;
    return config;
}

} // namespace

CupsPrinterAdmin::CupsPrinterAdmin(std::string programFolder)
    : m_programFolder(std::move(programFolder))
{
}

PrinterAdmin::Presence CupsPrinterAdmin::presence()
{
    cupsSetPasswordCB2(noPassword, nullptr);
    install::CupsSpooler spooler(quietConfig());
    switch (install::printerPresence(spooler)) {
    case install::PrinterPresence::Present:
        return Presence::Present;
    case install::PrinterPresence::Missing:
        return Presence::Missing;
    case install::PrinterPresence::NoServer:
        break;
    }
    return Presence::NoServer;
}

PrinterAdmin::Added CupsPrinterAdmin::add(std::string& error)
{
    cupsSetPasswordCB2(noPassword, nullptr);
    install::CupsSpooler spooler(quietConfig());
    // The program folder's printer files when they are there (only files
    // missing from CUPS's folders are copied), else those in place.
    std::optional<std::string> source;
    struct stat st { };
    const std::string printerFiles = m_programFolder + "/printer";
    if (!m_programFolder.empty() && stat(printerFiles.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        source = printerFiles;
    install::AddOutcome outcome = install::addPrinterQuietly(spooler, source);
    error = outcome.error;
    switch (outcome.result) {
    case install::AddResult::Added:
        return Added::Yes;
    case install::AddResult::Forbidden:
        return Added::Forbidden;
    case install::AddResult::Failed:
        break;
    }
    return Added::Failed;
}

} // namespace orvalis::lumwatch

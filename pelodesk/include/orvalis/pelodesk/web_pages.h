// The account web pages: their addresses, the browser start and the help
// opener. Programs are started with posix_spawn and an argument vector,
// never through a shell; outside values are percent-encoded into queries.
#pragma once

#include "orvalis/base/registry.h"
#include "orvalis/config/settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvalis::pelodesk {

// Starts a program without waiting. argv[0] is the program, looked up in PATH
// when it has no slash. true when it was started.
class Launcher {
public:
    virtual ~Launcher() = default;
    [[nodiscard]] virtual bool spawn(const std::vector<std::string>& argv) = 0;
};

// posix_spawnp; children that ended are reaped at the next call.
class SpawnLauncher final : public Launcher {
public:
    [[nodiscard]] bool spawn(const std::vector<std::string>& argv) override;
};

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, so a
// value cannot add parameters or change the address.
std::string percentEncode(std::string_view value);

std::string balanceAddress(const Settings& settings);
std::string acknowledgementAddress(const Settings& settings);
std::string afterMailingAddress(const Settings& settings, std::string_view uniqueId);

// Opens the address in the desktop's browser: xdg-open with the address as
// its one argument. The result is not consulted.
void OpenWebPage(Launcher& launcher, const std::string& address);

// The registered HTML command split into words: spaces skipped, a word
// starting with a double quote runs to the next one (quotes dropped), at most 14.
std::vector<std::string> splitCommand(std::string_view command);
// Starts the program registered for HTML files (HKEY_CLASSES_ROOT
// "htmlfile\\shell\\open\\command", default value) with its words and the
// address as last argument; nothing when it is missing or empty.
void OpenHelp(Launcher& launcher, Registry& registry, const std::string& address);

// The suite's own user guide in the program folder ("help/index.html").
std::string userGuidePath(const std::string& programFolder);

// Help (F1): opens the user guide of the program folder with the registered
// HTML command, else with the desktop's opener (xdg-open); without the guide,
// the branding's help address when there is one. False when there is nothing
// to open or it could not be started.
[[nodiscard]] bool OpenUserGuide(Launcher& launcher, Registry& registry, const std::string& programFolder,
                                 const std::string& helpAddress);

// What "Credit account" does with the branding.
struct CreditAction {
    bool openPage = false;
    std::string address; // when openPage
    std::string text; // else: shown in a message box (never empty)
};
CreditAction creditAccountAction(const Branding& branding);

} // namespace orvalis::pelodesk

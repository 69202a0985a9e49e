// Dovsend's part of the main program's settings key, read with the main
// program's sizes and password protection; only the values Dovsend changed
// are written back, so a value it does not use is never touched.
#pragma once

#include "orvalis/base/registry.h"
#include "orvalis/config/password_protection.h"
#include "orvalis/config/settings.h"

#include <string>

namespace orvalis::dovsend {

// The printer value that means "no statement printed".
inline constexpr const char* kNoPrintedAcknowledgement = "No printed acknowledgement";

struct QuickSettings {
    std::string pseudo;
    std::string gfa;
    std::string passwd;
    std::string server;
    std::string flid;
    std::string emailAck;
    bool emailAckFlag = false;
    bool busyAgain = true; // missing counts as on
    std::string printer; // the statement printer; empty: none
    std::string defaultCountryCode = "33";
    std::string lastFax;
    int busyResendMax = 5; // "BusyResendMax"
    int busyCountdown = 179; // "BusyResendDelay" when set: seconds before a busy number is sent again
    std::string recharge; // branding "Recharge": what Buy opens

    bool operator==(const QuickSettings&) const = default;
};

// Reads branding and settings; false when the branding key is unusable
// (then settings keeps its start values). The program folder is not changed.
[[nodiscard]] bool readQuickSettings(Registry& registry, PasswordProtection& protection, QuickSettings& settings,
                                     std::string* settingsKey);
// Writes the values of now that differ from before; false when a write failed.
[[nodiscard]] bool writeChangedSettings(Registry& registry, PasswordProtection& protection, const std::string& settingsKey,
                                        const QuickSettings& before, const QuickSettings& now);

} // namespace orvalis::dovsend

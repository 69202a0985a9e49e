// Lumwatch's settings: the profile (HKEY_CURRENT_USER "Software\\Tessaly\\Lumwatch",
// section "config", kept as its sub-key "config" as the class
// library keeps profile sections), the capture backend's values it reads and
// writes, the configuration dialog's logic and the folder browser's checks.
// No window here: the dialogs call these and show what they return.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/base/registry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvalis::lumwatch {

inline constexpr const char* kProfileKey = "Software\\Tessaly\\Lumwatch\\config";
inline constexpr const char* kMonitorKey = "SOFTWARE\\Tessaly\\kestport";
inline constexpr const char* kProgramFolderKey = "Orvalis\\shell\\open\\command";
inline constexpr const char* kCaption = "Lumwatch";
// The extension proposed when neither the profile nor the backend names one.
inline constexpr const char* kDefaultCaptureExtension = ".tmp";
// A profile string longer than a path (PATH_MAX with its zero) reads as
// missing, so a damaged profile cannot make every tick copy megabytes.
inline constexpr size_t kProfileValueSize = 4096;
// The monitor's limits with the terminating zero: 259 and 31 characters.
inline constexpr size_t kMonitorPathSize = 260;
inline constexpr size_t kMonitorExtSize = 32;

// The profile values; a missing one reads as empty (0 for "SplashScreen").
struct Profile {
    std::string pathIn; // "path_in"
    std::string extent; // "extent"
    std::string pathOut; // "path_out"
    std::string exec; // "exec"
    uint32_t splashScreen = 0; // "SplashScreen"
    // "AutoLaunch": 0 makes a start at login (lumwatch --autostart) end at
    // once; missing or any other value starts the watcher.
    uint32_t autoLaunch = 1;
};

Profile readProfile(Registry& registry);
// Writes "extent", "exec", "path_in", "path_out" and "AutoLaunch" in one change; false
// when the profile cannot be written.
[[nodiscard]] bool writeProfile(Registry& registry, const Profile& profile);

// What the configuration dialog proposes where the profile is empty, and
// whose capture folder of the backend this is.
struct ConfigEnvironment {
    std::string userName; // the backend writes this user's jobs into "path"/<userName>
    std::string dataFolder; // the proposed output folder
    std::string stagedPrograms; // the program folder used when the registry names none
};

// The environment of the running user: the user database's name, the data
// folder $ORVALIS_ROOT/data/lumwatch, else $XDG_DATA_HOME/orvalis/lumwatch,
// else $HOME/.local/share/orvalis/lumwatch; stagedPrograms is programFolder.
ConfigEnvironment environmentOfUser(const std::string& programFolder);

// The installed main program: the "path" value of HKEY_CLASSES_ROOT
// "Orvalis\\shell\\open\\command" + "/pelodesk", else the staged one.
std::string defaultProgram(Registry& registry, const ConfigEnvironment& environment);

// The extension as the dialog shows it: leading dots removed, exactly one
// put in front ("..prn" and "prn" -> ".prn", "" -> ".").
std::string shownExtension(const std::string& extension);

// The fields of the configuration dialog.
struct ConfigFields {
    std::string pathIn;
    std::string extent;
    std::string pathOut;
    std::string exec;
    bool autoLaunch = true; // check box 1007: start at login
};

// The dialog's logic: open() reads the monitor's values and fills the fields,
// accept() is OK. Messages go to the sink with the caption "Lumwatch".
class Configuration {
public:
    Configuration(Registry& registry, MessageSink& messages, ConfigEnvironment environment);

    // Steps 1 and 2: reads "path" and "ext" of the monitor (a value that
    // cannot be read is reported; a missing key is not) and returns the
    // fields from the profile, with the proposals where it is empty.
    ConfigFields open();
    // Steps 5 and 6: with both monitor values known, an empty watched folder
    // or extension takes the monitor's, and a difference asks whether to
    // write them into the monitor's key (Yes writes them); then the profile
    // is written; a missing output folder is created (mode 0700). Returns
    // false when the profile could not be written.
    [[nodiscard]] bool accept(ConfigFields fields);

    // The monitor's capture folder of this user ("path"/<user>), empty while
    // "path" is unknown or empty.
    std::string monitorFolder() const;

private:
    void show(const char* text, unsigned style);

    Registry& m_registry;
    MessageSink& m_messages;
    ConfigEnvironment m_environment;
    bool m_keyExists = false;
    std::optional<std::string> m_monitorPath;
    std::optional<std::string> m_monitorExt;
};

// The folder browser's form check: an absolute path of names separated by
// "/"; no name empty (so no "//" and no trailing "/", "/" alone being the
// root), none beginning or ending with a space, a tab or a dot.
bool isValidFolderForm(const std::string& folder);

// What the browser does on OK with the typed folder: 1 accepts it (valid and
// existing, or created after Yes), 0 keeps the browser open after the
// message of the rule it broke, or after No. Creates every missing level.
[[nodiscard]] int acceptBrowsedFolder(const std::string& folder, MessageSink& messages);

} // namespace orvalis::lumwatch

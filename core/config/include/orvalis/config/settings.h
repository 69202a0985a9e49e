// The configuration store of the main program: the branding key written by
// the setup, the program folder, and the per-user settings read once at
// start-up and written back once at exit. Everything goes through the
// Registry interface, so tests run it over a MemoryRegistry.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/config/password_protection.h"
#include "orvalis/base/registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalis {

// Registry keys of the branding and of the program folder (HKEY_CLASSES_ROOT).
inline constexpr const char* kBrandingKey = "Orvalis\\var";
inline constexpr const char* kProgramFolderKey = "Orvalis\\shell\\open\\command";
inline constexpr const char* kProgramFolderValue = "path";
// The program file whose presence in the current folder makes it the program folder.
inline constexpr const char* kProgramFileName = "pelodesk";

// The branding values ("Orvalis\\var") and the names derived from them; kept
// for the whole run. Filled by readBranding.
struct Branding {
    std::string appName; // required
    std::string entrepriseName; // required
    std::string supportEmail;
    std::string copyright;
    std::string info;
    std::string system;
    std::string helpUrl;
    std::string rechargeMailing;

    std::string version; // string 1 of the string table ("2.2.13.4 EN")
    std::string package; // string 2 of the string table ("2.2")
    std::string caption; // appName + " " + version: every message box, the main window
    std::string buildLine; // caption + " " + the build date (buildDate())
    std::string aboutText; // caption \n system \n copyright \n\n info
    std::string settingsKey; // "Software\\" + entrepriseName + "\\" + appName (HKEY_CURRENT_USER)
};

// The per-user settings, in the order of the settings key. Start values are
// the defaults of a first start; 32-bit values are unsigned unless a value
// can be negative.
struct Settings {
    std::string burnfile;
    std::string pseudo = "pseudo";
    std::string passwd; // plain text in memory only; never logged or shown
    bool rememberPassword = false; // set when a non-empty password was read
    std::string gfa = "gfa";
    std::string server = "127.0.0.1";
    std::string flid = "NOTRE SOCIETE";
    std::string defaultCountryCode = "33";
    uint32_t expert = 0;
    uint32_t ppp = 0;
    uint32_t busyAgain = 0;
    uint32_t autoSend = 0;
    uint32_t emailAckFlag = 0;
    int32_t autoSendReturn = 0; // not read; 0 sent, -1 failed, 4 list not built
    std::string autoMailingFile;
    std::string lastFax;
    std::string lastUnique; // not read
    std::string lastEmail;
    std::string lastTitreEmail;
    std::string lastCommentaire;
    std::string emailAck;
    std::string ackPrinterName;
    uint32_t gridOn = 0;
    uint32_t mailingUrgent = 0;
    uint32_t speederFlag = 1;
    std::string txtPelorinPath; // default: the program folder
    std::string plrPelorinPath; // default: the program folder
    std::string anuPelorinPath; // default: the program folder
    std::string tmpPelorinPath; // default: the system's temporary folder
    std::string postMailingUrl; // not written
    int32_t wsaError = 0; // not read
    std::string loginKey = "KWTZ"; // the four key letters of the login response
    // Read, not written (set by hand or by tests):
    uint32_t busyResendMax = 5; // "BusyResendMax": resends of a busy number per job
    uint32_t busyResendDelay = 181; // "BusyResendDelay": seconds of the busy-resend countdown
    uint32_t journalMaxMB = 200; // "JournalMaxMB": page copies kept in the journal of sent faxes

    // Found by readSettings: the program folder ("." when not found) and the
    // logo file in it.
    std::string programFolder = ".";
    std::string logoFile = "./logo.bmp";
};

// The process's folders, injected so the configuration code does no file
// system work of its own. SystemFolders is the real one.
class ProcessFolders {
public:
    virtual ~ProcessFolders() = default;
    virtual std::string currentFolder() = 0;
    [[nodiscard]] virtual bool fileExists(const std::string& path) = 0;
    // Makes path the current folder; false when that fails.
    [[nodiscard]] virtual bool setCurrentFolder(const std::string& path) = 0;
    // The system's temporary folder ($TMPDIR, else "/tmp").
    virtual std::string tempFolder() = 0;
    // The folder holding the running program; empty when unknown.
    virtual std::string runningFolder() { return {}; }
};

class SystemFolders final : public ProcessFolders {
public:
    std::string currentFolder() override;
    bool fileExists(const std::string& path) override;
    bool setCurrentFolder(const std::string& path) override;
    std::string tempFolder() override;
    std::string runningFolder() override; // the folder of /proc/self/exe
};

// Reads the branding key and builds the derived names. 1 on success, 0 when
// the key, "AppName" or "EntrepriseName" cannot be read (branding then holds
// what was read).
[[nodiscard]] int readBranding(Registry& registry, Branding& branding);

// Finds the program folder (kProgramFileName in the current folder, else the
// "path" value of kProgramFolderKey, else the running program's folder when
// it holds kProgramFileName (an installed program started from anywhere),
// else message 202 and "."), makes it the
// current folder, then reads every settings value with its default. A
// missing settings key leaves the defaults. The password is unprotected
// with protection; one that cannot be unprotected reads as empty.
void readSettings(Registry& registry, const Branding& branding, PasswordProtection& protection,
                  ProcessFolders& folders, Messages& messages, Settings& settings);

// Creates the settings key and writes the values in the order of the table:
// "AutoSend" as 0, "AutoMailingFile" empty, "passwd" protected when the
// remember flag is set (else empty), "PostMailingUrl" not at all. 1 when
// written, 0 when the key cannot be created or written (nothing is shown).
[[nodiscard]] int writeSettings(Registry& registry, const Branding& branding, PasswordProtection& protection,
                                const Settings& settings);

// The start-up order of the main program: readBranding; on failure message
// 219 (warning icon) and 0, the program then ends with exit code 0; else
// readSettings, messages' caption set to the application caption, and 1.
[[nodiscard]] int loadConfiguration(Registry& registry, PasswordProtection& protection, ProcessFolders& folders,
                                    Messages& messages, Branding& branding, Settings& settings);

// The largest password read, in bytes with the terminating zero: a longer
// one reads as missing.
inline constexpr size_t kPasswordSize = 17;

// The plain password of a stored "passwd" value: a plain-text value as it
// stands, a protected one unprotected; empty when it cannot be unprotected
// or does not fit maxSize (bytes with the terminating zero). For the quick
// sender, which reads the same value.
std::string readStoredPassword(std::string_view stored, PasswordProtection& protection, size_t maxSize);

// The stored form of a password: protected, or empty when protection fails
// (the plain text is never stored). An empty password stores as empty.
std::string storedPassword(std::string_view plain, PasswordProtection& protection);

} // namespace orvalis

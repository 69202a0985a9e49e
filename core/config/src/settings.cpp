/*
 * Turns registry values into the branding and the per-user settings at start-up, and writes the
 * settings back later. loadConfiguration drives the start: the branding comes first because its
 * settingsKey names the key that readSettings and writeSettings work on. readSettings settles the
 * program folder before the stored values, since several path defaults derive from it. The
 * password takes its own way through readStoredPassword and storedPassword, which go through
 * PasswordProtection in opposite directions. A value that is missing, has the wrong type or is too
 * long for its size is replaced by its default instead of stopping the start.
 */
#include "orvalis/config/settings.h"

#include "orvalis/base/build_info.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace orvalis {

namespace {

// Buffer sizes of the branding values, in bytes with the terminating zero.
constexpr size_t kNameSize = 256;
// Room for the two longer texts, "Info" and "System": at most 511 bytes and the terminating zero.
constexpr size_t kLongTextSize = 512;
constexpr size_t kPathSize = 260;
// A protected password is longer than the plain one; this bounds what is
// read before unprotecting it (a 16-byte password stores in about 90 bytes).
constexpr size_t kStoredPasswordSize = 512;

// The fallback stands in for a missing value only. A stored empty string counts as present and is
// returned empty, so a caller that needs some text has to check for that itself.
std::string readText(Registry& registry, Hive hive, const std::string& key, const char* name, size_t size,
                     std::string fallback)
{
    auto value = registry.readString(hive, key, name, size);
    return value ? std::move(*value) : std::move(fallback);
}

// Tests whether a value is there, not whether it is non-zero, so a stored 0 wins over a fallback
// such as the 1 of "SpeederFlag".
uint32_t readNumber(Registry& registry, const std::string& key, const char* name, uint32_t fallback)
{
    auto value = registry.readDword(Hive::CurrentUser, key, name);
    return value ? *value : fallback;
}

// Step 1 and 2 of finding the program folder.
std::string findProgramFolder(Registry& registry, ProcessFolders& folders, Messages& messages)
{
    std::string current = folders.currentFolder();
    // An unknown current folder comes back empty; without the first test the lookup would be for
    // "/pelodesk" in the root folder.
    if (!current.empty() && folders.fileExists(current + "/" + kProgramFileName))
        return current;
    // The registered path is taken as it stands. Unlike the folders before and after it, it is not
    // searched for the program file, so a non-empty path here ends the search.
    auto path = registry.readString(Hive::ClassesRoot, kProgramFolderKey, kProgramFolderValue, kPathSize);
    if (path && !path->empty())
        return *path;
    std::string running = folders.runningFolder();
    if (!running.empty() && folders.fileExists(running + "/" + kProgramFileName))
        return running;
    // Reached when the three sources gave nothing. The user is told, and "." lets the start go on
    // in whatever folder is current.
    messages.show(kMbOk, kStrProgramFolderNotFound);
    return ".";
}

} // namespace

std::string SystemFolders::currentFolder()
{
    // The error_code overload reports a failure, such as a deleted working folder, without
    // throwing; the empty result makes findProgramFolder move on to its next source.
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

std::string SystemFolders::runningFolder()
{
    std::error_code error;
    // On Linux this link leads to the running executable, so "/usr/lib/orvalis/pelodesk" gives
    // "/usr/lib/orvalis" once the file name is dropped.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

bool SystemFolders::fileExists(const std::string& path)
{
    std::error_code error;
    // A folder of the same name does not count, and an error while looking reads as "not there".
    return std::filesystem::is_regular_file(path, error);
}

bool SystemFolders::setCurrentFolder(const std::string& path)
{
    return ::chdir(path.c_str()) == 0;
}

std::string SystemFolders::tempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty is treated like an unset one.
    return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

int readBranding(Registry& registry, Branding& branding)
{
    const std::string key = kBrandingKey;
    auto appName = registry.readString(Hive::ClassesRoot, key, "AppName", kNameSize);
    auto entrepriseName = registry.readString(Hive::ClassesRoot, key, "EntrepriseName", kNameSize);
    // Both required names are checked before branding is touched, so a failure leaves it as the
    // caller passed it. An empty name that is present passes.
    if (!appName || !entrepriseName)
        return 0;
    branding.appName = *appName;
    branding.entrepriseName = *entrepriseName;
    branding.supportEmail = readText(registry, Hive::ClassesRoot, key, "SupportEmail", kNameSize, {});
    branding.copyright = readText(registry, Hive::ClassesRoot, key, "Copyright", kNameSize, {});
    branding.info = readText(registry, Hive::ClassesRoot, key, "Info", kLongTextSize, {});
    branding.system = readText(registry, Hive::ClassesRoot, key, "System", kLongTextSize, {});
    branding.helpUrl = readText(registry, Hive::ClassesRoot, key, "HelpUrl", kPathSize, {});
    branding.rechargeMailing = readText(registry, Hive::ClassesRoot, key, "RechargeMailing", kPathSize, {});

    // The derived names, kept for the whole run.
    const char* version = stringTableText(kStrVersion);
    const char* package = stringTableText(kStrPackageVersion);
    // A null text becomes an empty one, because a std::string must not be assigned from a null
    // pointer.
    branding.version = version ? version : "";
    branding.package = package ? package : "";
    branding.caption = branding.appName + " " + branding.version;
    branding.buildLine = branding.caption + " " + buildDate();
    branding.aboutText =
        branding.caption + "\n" + branding.system + "\n" + branding.copyright + "\n\n" + branding.info;
    // With "Tessaly" and "Orvalis" this gives Software\Tessaly\Orvalis. Changing either branding
    // name therefore moves the program to another set of user settings.
    branding.settingsKey = "Software\\" + branding.entrepriseName + "\\" + branding.appName;
    return 1;
}

std::string readStoredPassword(std::string_view stored, PasswordProtection& protection, size_t maxSize)
{
    std::string plain;
    if (protection.isProtected(stored)) {
        auto opened = protection.unprotect(stored);
        if (!opened)
            return {};
        plain = std::move(*opened);
    } else {
        plain = std::string(stored);
    }
    // The size check comes after unprotecting, as the limit is on the plain password. With maxSize
    // 17, 16 characters need 17 bytes and pass, while 17 need 18 and are refused whole, not cut.
    if (plain.size() + 1 > maxSize)
        return {};
    return plain;
}

std::string storedPassword(std::string_view plain, PasswordProtection& protection)
{
    // An empty password never reaches the protection. The empty result is also what writeSettings
    // takes as "nothing is remembered".
    if (plain.empty())
        return {};
    auto sealed = protection.protect(plain);
    return sealed ? std::move(*sealed) : std::string();
}

void readSettings(Registry& registry, const Branding& branding, PasswordProtection& protection,
                  ProcessFolders& folders, Messages& messages, Settings& settings)
{
    // The program folder becomes the current folder.
    settings.programFolder = findProgramFolder(registry, folders, messages);
    (void)folders.setCurrentFolder(settings.programFolder);
    // Built from the folder found, so it stays "./logo.bmp" when the search ended at ".".
    settings.logoFile = settings.programFolder + "/logo.bmp";

    // Defaults that depend on the folders.
    settings.txtPelorinPath = settings.programFolder;
    settings.plrPelorinPath = settings.programFolder;
    settings.anuPelorinPath = settings.programFolder;
    // Set before the key is checked, so that a first start without stored settings has usable
    // paths too.
    settings.tmpPelorinPath = folders.tempFolder();

    const std::string& key = branding.settingsKey;
    // On this early return the other fields keep what they held, so settings should come in
    // freshly constructed to carry its defaults.
    if (!registry.keyExists(Hive::CurrentUser, key))
        return;

    const Hive user = Hive::CurrentUser;
    Settings& s = settings;
    s.burnfile = readText(registry, user, key, "burnfile", kPathSize, {});
    // Sizes include the terminating zero: 17 allows 16 characters.
    s.pseudo = readText(registry, user, key, "pseudo", 17, "pseudo");
    auto stored = registry.readString(user, key, "passwd", kStoredPasswordSize);
    // Two limits apply: kStoredPasswordSize to the stored form and the smaller kPasswordSize to
    // the plain password that comes out of it.
    s.passwd = stored ? readStoredPassword(*stored, protection, kPasswordSize) : std::string();
    // No flag is stored for this; a usable password is the sign that it was remembered.
    s.rememberPassword = !s.passwd.empty();
    s.gfa = readText(registry, user, key, "gfa", 17, "gfa");
    s.server = readText(registry, user, key, "server", 81, "127.0.0.1");
    s.flid = readText(registry, user, key, "flid", 41, "NOTRE SOCIETE");
    s.defaultCountryCode = readText(registry, user, key, "DefaultCountryCode", 16, "33");
    // Needed besides the fallback above, which does not replace a stored empty string.
    if (s.defaultCountryCode.empty())
        s.defaultCountryCode = "33";
    s.expert = readNumber(registry, key, "expert", 0);
    s.ppp = readNumber(registry, key, "PPP", 0);
    s.busyAgain = readNumber(registry, key, "BusyAgain", 0);
    s.autoSend = readNumber(registry, key, "AutoSend", 0);
    s.emailAckFlag = readNumber(registry, key, "EmailAckFlag", 0);
    s.autoMailingFile = readText(registry, user, key, "AutoMailingFile", kPathSize, {});
    s.lastFax = readText(registry, user, key, "LastFax", 32, {});
    s.lastEmail = readText(registry, user, key, "LastEmail", 80, {});
    s.lastTitreEmail = readText(registry, user, key, "LastTitreEmail", 40, {});
    s.lastCommentaire = readText(registry, user, key, "LastCommentaire", 40, {});
    s.emailAck = readText(registry, user, key, "EmailAck", 80, {});
    s.ackPrinterName = readText(registry, user, key, "AckPrinterName", 256, {});
    s.gridOn = readNumber(registry, key, "GridOn", 0);
    s.mailingUrgent = readNumber(registry, key, "MailingUrgent", 0);
    s.speederFlag = readNumber(registry, key, "SpeederFlag", 1);
    // The folder defaults set earlier serve as the fallbacks of these paths, so those assignments
    // must stay ahead of this block.
    s.txtPelorinPath = readText(registry, user, key, "txtPelorinPath", kPathSize, s.txtPelorinPath);
    s.plrPelorinPath = readText(registry, user, key, "plrPelorinPath", kPathSize, s.plrPelorinPath);
    s.anuPelorinPath = readText(registry, user, key, "anuPelorinPath", kPathSize, s.anuPelorinPath);
    s.tmpPelorinPath = readText(registry, user, key, "tmpPelorinPath", kPathSize, s.tmpPelorinPath);
    s.postMailingUrl = readText(registry, user, key, "PostMailingUrl", kPathSize, {});
    s.loginKey = readText(registry, user, key, "LoginKey", 5, "KWTZ");
    // These three limits are missing from the list in writeSettings, so values set by hand are not
    // overwritten at exit.
    s.busyResendMax = readNumber(registry, key, "BusyResendMax", 5);
    s.busyResendDelay = readNumber(registry, key, "BusyResendDelay", 181);
    s.journalMaxMB = readNumber(registry, key, "JournalMaxMB", 200);
}

int writeSettings(Registry& registry, const Branding& branding, PasswordProtection& protection,
                  const Settings& s)
{
    const std::string& key = branding.settingsKey;
    // settingsKey stays empty until readBranding has succeeded; writing then stops before it
    // touches the registry.
    if (key.empty() || !registry.createKey(Hive::CurrentUser, key))
        return 0;
    // Registry numbers are unsigned, so a negative result is stored by its bit pattern: -1 becomes
    // 0xFFFFFFFF.
    auto number = [](int32_t v) { return static_cast<uint32_t>(v); };
    // The new stored form is made (a keyring written) before the value is
    // replaced; a password no longer remembered is dropped everywhere once
    // the value no longer points to it.
    std::string passwd = s.rememberPassword ? storedPassword(s.passwd, protection) : std::string();
    // The order here is the order in which a new key receives its values. "AutoSend" and
    // "AutoMailingFile" are cleared whatever s holds, so a requested automatic send is not
    // repeated at the next start.
    std::vector<RegistryValue> values = {
        {"burnfile", s.burnfile},
        {"pseudo", s.pseudo},
        {"passwd", passwd},
        {"gfa", s.gfa},
        {"server", s.server},
        {"flid", s.flid},
        {"DefaultCountryCode", s.defaultCountryCode},
        {"expert", s.expert},
        {"PPP", s.ppp},
        {"BusyAgain", s.busyAgain},
        {"AutoSend", uint32_t{0}},
        {"EmailAckFlag", s.emailAckFlag},
        {"AutoSendReturn", number(s.autoSendReturn)},
        {"AutoMailingFile", std::string()},
        {"LastFax", s.lastFax},
        {"LastUnique", s.lastUnique},
        {"LastEmail", s.lastEmail},
        {"LastTitreEmail", s.lastTitreEmail},
        {"LastCommentaire", s.lastCommentaire},
        {"EmailAck", s.emailAck},
        {"AckPrinterName", s.ackPrinterName},
        {"GridOn", s.gridOn},
        {"MailingUrgent", s.mailingUrgent},
        {"SpeederFlag", s.speederFlag},
        {"txtPelorinPath", s.txtPelorinPath},
        {"plrPelorinPath", s.plrPelorinPath},
        {"anuPelorinPath", s.anuPelorinPath},
        {"tmpPelorinPath", s.tmpPelorinPath},
        {"WSAerror", number(s.wsaError)},
        {"LoginKey", s.loginKey},
    };
    // Leaving here skips forget(), because the old stored value may still be in place and need its
    // keyring entry.
    if (!registry.writeValues(Hive::CurrentUser, key, values))
        return 0;
    // Empty when the remember flag is off, when the password itself is empty, or when protect
    // failed.
    if (passwd.empty())
        protection.forget();
    return 1;
}

int loadConfiguration(Registry& registry, PasswordProtection& protection, ProcessFolders& folders,
                      Messages& messages, Branding& branding, Settings& settings)
{
    if (!readBranding(registry, branding)) {
        messages.show(kMbOk | kMbIconExclamation, kStrReinstallSoftware);
        return 0;
    }
    // The caption has to be set before readSettings, which may itself show a message when the
    // program folder is not found.
    messages.setCaption(branding.caption);
    readSettings(registry, branding, protection, folders, messages, settings);
    return 1;
}

} // namespace orvalis

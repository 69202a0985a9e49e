// The profile, the configuration dialog's logic and the folder checks.
#include "orvalis/lumwatch/profile.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvalis::lumwatch {

namespace {

// Loads and stores the user's settings through the registry, supplies a default for what is unset,
// and keeps the settings in step with the printer backend's own key. Configuration::open() must
// run before accept(): it records whether the backend's key exists and what it holds, and accept()
// compares the edited fields with that record. The fields then go into a Profile and through
// writeProfile(). The folder functions stand apart from this state: one judges a path by its text
// alone, the other asks the user and creates what is missing.
std::string stripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A path ending in a slash gives an empty name, so accept() strips trailing slashes before calling
// this.
std::string lastName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/var/spool/anna" gives "/var/spool" and "/anna" gives "/". An empty result means the path has
// no slash at all, which accept() tests for.
std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
    // examined is reported like a missing one.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Creates every missing level of an absolute folder from the root down;
// false when one cannot be made.
bool makeFolders(const std::string& folder, mode_t mode)
{
    // The search starts at 1 so that the leading slash is not taken as a level: "/a/b" tries "/a",
    // then the whole path once no slash is left.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string level = slash == std::string::npos ? folder : folder.substr(0, slash);
        // Another process may create the level between the check and mkdir, so EEXIST is accepted
        // if a folder is there now. Levels already made stay when a later one fails.
        if (!level.empty() && !isDirectory(level) && mkdir(level.c_str(), mode) != 0 &&
            !(errno == EEXIST && isDirectory(level)))
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

Profile readProfile(Registry& registry)
{
    auto text = [&](const char* name) {
        return registry.readString(Hive::CurrentUser, kProfileKey, name, kProfileValueSize).value_or(std::string());
    };
    Profile profile;
    profile.pathIn = text("path_in");
    profile.extent = text("extent");
    profile.pathOut = text("path_out");
    profile.exec = text("exec");
    profile.splashScreen = registry.readDword(Hive::CurrentUser, kProfileKey, "SplashScreen").value_or(0);
    profile.autoLaunch = registry.readDword(Hive::CurrentUser, kProfileKey, "AutoLaunch").value_or(1) == 0 ? 0 : 1;
    return profile;
}

bool writeProfile(Registry& registry, const Profile& profile)
{
    return registry.writeValues(Hive::CurrentUser, kProfileKey,
                                {RegistryValue{"extent", profile.extent}, RegistryValue{"exec", profile.exec},
                                 RegistryValue{"path_in", profile.pathIn},
                                 RegistryValue{"path_out", profile.pathOut},
                                 RegistryValue{"AutoLaunch", profile.autoLaunch}});
}

ConfigEnvironment environmentOfUser(const std::string& programFolder)
{
    ConfigEnvironment env;
    // The user name stays empty when the user id has no passwd entry.
    if (struct passwd* pw = getpwuid(getuid()))
        env.userName = pw->pw_name;
    std::string root = environment("ORVALIS_ROOT");
    std::string xdgData = environment("XDG_DATA_HOME");
    std::string home = environment("HOME");
    if (home.empty()) {
        if (struct passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    }
    // ORVALIS_ROOT wins, then XDG_DATA_HOME, but only as an absolute path, then the home folder. A
    // root of "/opt/suite/" gives "/opt/suite/data/lumwatch".
    if (!root.empty())
        env.dataFolder = stripTrailingSlashes(root) + "/data/lumwatch";
    else if (!xdgData.empty() && xdgData[0] == '/')
        env.dataFolder = stripTrailingSlashes(xdgData) + "/orvalis/lumwatch";
    else
        env.dataFolder = stripTrailingSlashes(home) + "/.local/share/orvalis/lumwatch";
    env.stagedPrograms = programFolder;
    return env;
}

std::string defaultProgram(Registry& registry, const ConfigEnvironment& environment)
{
    std::optional<std::string> folder =
        registry.readString(Hive::ClassesRoot, kProgramFolderKey, "path", kProfileValueSize);
    std::string base = folder && !folder->empty() ? *folder : environment.stagedPrograms;
    base = stripTrailingSlashes(base);
    // The root is emptied so that the result is "/pelodesk" and not "//pelodesk".
    if (base == "/")
        base.clear();
    return base + "/pelodesk";
}

std::string shownExtension(const std::string& extension)
{
    // All leading dots go and one is put back: "tmp", ".tmp" and "..tmp" all give ".tmp", while an
    // empty string gives ".".
    size_t first = extension.find_first_not_of('.');
    return "." + (first == std::string::npos ? std::string() : extension.substr(first));
}

Configuration::Configuration(Registry& registry, MessageSink& messages, ConfigEnvironment environment)
    : m_registry(registry), m_messages(messages), m_environment(std::move(environment))
{
}

void Configuration::show(const char* text, unsigned style)
{
    m_messages.messageBox(-1, text, kCaption, style);
}

// With "/var/spool/jobs" and user "anna" this gives "/var/spool/jobs/anna". It is empty when
// open() found no backend path or an empty one.
std::string Configuration::monitorFolder() const
{
    if (!m_monitorPath || m_monitorPath->empty())
        return std::string();
    std::string path = stripTrailingSlashes(*m_monitorPath);
    return (path == "/" ? std::string() : path) + "/" + m_environment.userName;
}

ConfigFields Configuration::open()
{
    m_monitorPath.reset();
    m_monitorExt.reset();
    m_keyExists = m_registry.keyExists(Hive::LocalMachine, kMonitorKey);
    if (m_keyExists) {
        m_monitorPath = m_registry.readString(Hive::LocalMachine, kMonitorKey, "path", kMonitorPathSize);
        if (!m_monitorPath)
            show("Cannot read the printer backend's capture folder (kestport \"path\").", kMbOk | kMbIconStop);
        m_monitorExt = m_registry.readString(Hive::LocalMachine, kMonitorKey, "ext", kMonitorExtSize);
        if (!m_monitorExt)
            show("Cannot read the printer backend's capture extension (kestport \"ext\").", kMbOk | kMbIconStop);
    }

    Profile profile = readProfile(m_registry);
    ConfigFields fields;
    // With neither the profile nor the backend naming one, the suite's capture
    // extension: the editor treats ".tmp" documents as captured jobs.
    std::string extent = profile.extent.empty() ? m_monitorExt.value_or(std::string()) : profile.extent;
    fields.extent = shownExtension(extent.empty() ? std::string(kDefaultCaptureExtension) : extent);
    fields.exec = profile.exec.empty() ? defaultProgram(m_registry, m_environment) : profile.exec;
    fields.pathIn = profile.pathIn.empty() ? monitorFolder() : profile.pathIn;
    fields.pathOut = profile.pathOut.empty() ? m_environment.dataFolder : profile.pathOut;
    fields.autoLaunch = profile.autoLaunch != 0;
    return fields;
}

bool Configuration::accept(ConfigFields fields)
{
    if (m_keyExists && m_monitorPath && m_monitorExt) {
        std::string monitor = monitorFolder();
        if (fields.pathIn.empty())
            fields.pathIn = monitor;
        if (fields.extent.empty())
            fields.extent = *m_monitorExt;
        if (fields.pathIn != monitor || fields.extent != *m_monitorExt) {
            int answer = m_messages.messageBox(-1, "Warning: Lumwatch's settings and the printer backend's (kestport) differ.\nChange the backend's settings too?",
                                               kCaption, kMbYesNo | kMbIconQuestion);
            if (answer == kIdYes) {
                // The backend writes this user's jobs into "path"/<user>: a
                // watched folder named after the user gives "path" as its
                // parent; any other folder becomes "path" itself and the
                // watched folder its sub-folder of this user, so both agree.
                std::string watched = stripTrailingSlashes(fields.pathIn);
                std::string path;
                if (lastName(watched) == m_environment.userName && !parentOf(watched).empty()) {
                    path = parentOf(watched);
                } else {
                    path = watched;
                    fields.pathIn = (watched == "/" ? std::string() : watched) + "/" + m_environment.userName;
                }
                // Values beyond the backend's limits would read as missing there
                // and fail every job: they are not written.
                bool fits = path.size() < kMonitorPathSize && fields.extent.size() < kMonitorExtSize;
                if (!fits || !m_registry.writeValues(Hive::LocalMachine, kMonitorKey, {RegistryValue{"path", path}, RegistryValue{"ext", fields.extent}}))
                    show("Cannot write the printer backend's capture folder and extension (kestport \"path\" and \"ext\").", kMbOk | kMbIconStop);
            }
        }
    }

    // The output folder proposed is a new folder of the user's data folder:
    // it is made here (private to the user), so the first capture can move.
    if (isValidFolderForm(fields.pathOut) && !isDirectory(fields.pathOut))
        makeFolders(fields.pathOut, 0700);

    Profile profile;
    profile.pathIn = fields.pathIn;
    profile.extent = fields.extent;
    profile.pathOut = fields.pathOut;
    profile.exec = fields.exec;
    profile.autoLaunch = fields.autoLaunch ? 1 : 0;
    if (!writeProfile(m_registry, profile)) {
        show("The settings could not be written.\nLumwatch's configuration is not saved.", kMbOk | kMbIconStop);
        return false;
    }
    return true;
}

// Looks at the text only, never at the disk. The path must be absolute, without empty names, and
// no name may begin or end with a space, tab or dot, which also rules out "." and "..".
bool isValidFolderForm(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return false;
    if (folder == "/")
        return true;
    size_t start = 1;
    for (;;) {
        size_t end = folder.find('/', start);
        // In "/a/b" the names are "a" (from 1) and "b" (from 3). In "/a/" the second name starts
        // at the end of the string and is empty, so a trailing slash is refused, as is a double
        // one.
        std::string name = folder.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty())
            return false;
        // front() and back() need a non-empty name, which the check above ensures. Dots and spaces
        // inside a name, as in "v1.2 jobs", are allowed.
        auto bad = [](char c) { return c == ' ' || c == '\t' || c == '.'; };
        if (bad(name.front()) || bad(name.back()))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Returns 1 when the folder exists or has just been created, and 0 when it is malformed, declined
// or cannot be made. The form is checked first, so a malformed path is never offered for creation.
int acceptBrowsedFolder(const std::string& folder, MessageSink& messages)
{
    if (!isValidFolderForm(folder)) {
        messages.messageBox(-1, formatText("The folder:\n\n%s\n\nis invalid. Please reenter.", folder.c_str()),
                            kCaption, kMbOk | kMbIconExclamation);
        return 0;
    }
    if (isDirectory(folder))
        return 1;
    int answer = messages.messageBox(
        -1, formatText("The folder:\n\n%s\n\ndoes not exist. Do you want the folder to be created?", folder.c_str()),
        kCaption, kMbYesNo | kMbIconQuestion);
    if (answer != kIdYes)
        return 0;

    // The process umask narrows this mode, whereas accept() creates the output folder with 0700.
    if (!makeFolders(folder, 0777)) {
        messages.messageBox(-1, formatText("The folder:\n\n%s\n\ncan not be created. Please double check.", folder.c_str()),
                            kCaption, kMbOk | kMbIconExclamation);
        return 0;
    }
    return 1;
}

} // namespace orvalis::lumwatch

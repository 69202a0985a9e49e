// The polling of the capture folder and the handling of each complete file.
#include "orvalis/lumwatch/watcher.h"

#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/system.h"
#include "orvalis/base/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvalis::lumwatch {

namespace {

struct FailureText {
    int code;
    const char* text;
};

// The texts of the launch table, by the value of the failed start.
constexpr FailureText kFailureTexts[] = {
    {0, "The operating system is out of memory or resources."},
    {2, "The specified file was not found."},
    {3, "The specified path was not found."},
    {5, "The operating system denied access to the specified file."},
    {8, "There was not enough memory to complete the operation."},
    {11, "The .exe file is invalid (non-Win32\xc2\xae .exe or error in .exe image)."},
    {26, "A sharing violation occurred."},
    {27, "The file name association is incomplete or invalid."},
    {28, "The DDE transaction could not be completed because the request timed out."},
    {29, "The DDE transaction failed."},
    {30, "The DDE transaction could not be completed because other DDE transactions were being processed."},
    {31, "There is no application associated with the given file name extension. This error will also be "
         "returned if you attempt to print a file that is not printable."},
    {32, "The specified dynamic-link library was not found."},
};

std::string readValue(Registry& registry, const char* name)
{
    return registry.readString(Hive::CurrentUser, kProfileKey, name, kProfileValueSize).value_or(std::string());
}

bool endsWith(const std::string& name, const std::string& suffix)
{
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

FileState stateOf(const struct stat& st)
{
    FileState f;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    f.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return f;
}

// The regular files of folder whose names end with extension (symlinks,
// folders and other kinds are never taken), in job order, with their state.
std::vector<std::pair<std::string, FileState>> captures(const std::string& folder, const std::string& extension)
{
    std::vector<std::pair<std::string, FileState>> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return found;
    int fd = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !endsWith(name, extension))
            continue;
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        found.emplace_back(std::move(name), stateOf(st));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return captureOrderLess(a.first, b.first); });
    return found;
}

// 0 when path is a folder, else the error a move into it would meet.
int folderError(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

} // namespace

std::string escapedName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string launchLogLine(const std::string& program, const std::string& path, const LaunchResult& result)
{
    const std::string shownProgram = escapedName(program);
    const std::string shownPath = escapedName(path);
    if (result.code == kLaunchOtherFailure)
        return formatText("EXECUTE %s %s FAILED (%s)\r\n", shownProgram.c_str(), shownPath.c_str(),
                          std::strerror(result.error));
    for (const FailureText& f : kFailureTexts) {
        if (f.code == result.code)
            return formatText("EXECUTE %s %s FAILED (%s)\r\n", shownProgram.c_str(), shownPath.c_str(), f.text);
    }
    return formatText("EXECUTE %s %s OK\r\n", shownProgram.c_str(), shownPath.c_str());
}

std::string trayNotificationLine(int iconId, unsigned event)
{
    static const char* const kNames[] = {"WM_MOUSEMOVE", "WM_LBUTTONDOWN", "WM_LBUTTONUP",
                                         "WM_LBUTTONDBLCLK", "WM_RBUTTONDOWN", "WM_RBUTTONUP",
                                         "WM_RBUTTONDBLCLK", "WM_MBUTTONDOWN", "WM_MBUTTONUP",
                                         "WM_MBUTTONDBLCLK"};
    if (event == 512)
        return std::string();
    const char* name = event >= 512 && event <= 521 ? kNames[event - 512] : "(Unknown)";
    return formatText("Tray notification: ID=%d, lEvent=0x%04x %s\r\n", iconId, event, name);
}

std::string movedName(const std::string& folder, const std::string& fileName, std::time_t when)
{
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    struct tm local { };
    localtime_r(&when, &local);
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0)
        stamp[0] = '\0';
    return base + "/" + stamp + "-" + fileName;
}

bool captureOrderLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Digit runs compare by value: leading zeros skipped, then the
            // longer run is the larger, then digit by digit.
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            size_t si = i;
            size_t sj = j;
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

FolderWatcher::FolderWatcher(Registry& registry, Clock& clock, Launcher& launcher, LogSink log)
    : m_registry(registry), m_clock(clock), m_launcher(launcher), m_log(std::move(log))
{
}

void FolderWatcher::log(const std::string& text) const
{
    if (m_log)
        m_log(text);
}

TickResult FolderWatcher::tick()
{
    TickResult result;
    m_launcher.reap();

    std::string folder = readValue(m_registry, "path_in");
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0) {
        log("GetStatus failed\r\n");
        return result;
    }
    result.folderRead = true;
    std::time_t folderTime = st.st_mtim.tv_sec;
    bool changed = folderTime != m_lastFolderTime || folder != m_lastFolder;
    if (!changed && !m_rescan)
        return result;
    m_lastFolderTime = folderTime;
    m_lastFolder = folder;
    result.scanned = true;
    scan(folder, folderTime, !changed, result);
    return result;
}

void FolderWatcher::scan(const std::string& folder, std::time_t folderTime, bool repeated, TickResult& result)
{
    // A file renamed later in the folder's current second would not change
    // its time: while the clock has not left that second (one more for the
    // file system's coarse clock), the next tick looks again.
    m_rescan = m_clock.now() <= folderTime + 1;

    std::string extension = readValue(m_registry, "extent");
    const std::string shownFolder = escapedName(folder);
    std::string pattern = shownFolder + "/*" + escapedName(extension);
    std::string header = formatText("%s MODIFIED !!!\r\nSearch %s \r\n", shownFolder.c_str(), pattern.c_str());
    if (!repeated)
        log(header);
    // Without an extension every file would match, the ones still being
    // written too: nothing is taken until the extension is configured.
    if (extension.empty())
        return;

    bool headerShown = !repeated;
    std::vector<std::pair<std::string, FileState>> files = captures(folder, extension);
    // What was pending or set aside and is gone is forgotten.
    std::map<std::string, FileState> seen;
    std::map<std::string, FileState> setAside;
    for (const auto& [name, state] : files) {
        auto aside = m_setAside.find(name);
        if (aside != m_setAside.end() && aside->second == state)
            setAside.insert(*aside);
    }
    m_setAside.swap(setAside);

    int taken = 0;
    for (const auto& [name, state] : files) {
        if (m_setAside.count(name))
            continue; // a file that could not be moved waits until it changes
        // A file renamed into place (its status changed after its last write)
        // is complete; one written in place must keep its size and time for
        // two ticks before it is taken.
        const bool renamedIntoPlace = state.changed > state.modified;
        if (!renamedIntoPlace) {
            auto earlier = m_pending.find(name);
            if (earlier == m_pending.end() || !(earlier->second == state)) {
                seen[name] = state;
                m_rescan = true;
                continue;
            }
        }
        if (taken == kMaxFilesPerScan) {
            m_rescan = true;
            break;
        }
        ++taken;
        if (!headerShown) {
            log(header);
            headerShown = true;
        }
        const std::string source = folder + "/" + name;
        log(formatText("FOUND : %s\r\n", escapedName(source).c_str()));
        ++result.found;

        std::string pathOut = readValue(m_registry, "path_out");
        std::string destination = movedName(pathOut, name, m_clock.now());
        auto moveFailed = [&](int error) {
            log(formatText("\r\n- MOVE %s\r\n    TO %s\r\n= FAILED %i\r\n", escapedName(source).c_str(),
                           escapedName(destination).c_str(), error));
        };
        // The output folder must be absolute: an empty or relative one would
        // put the capture under the root or wherever the program was started.
        // Without a usable output folder no file can be moved: the scan ends
        // and the files wait for the next change.
        if (pathOut.empty() || pathOut[0] != '/') {
            moveFailed(EINVAL);
            return;
        }
        if (int missing = folderError(pathOut); missing != 0) {
            moveFailed(missing);
            return;
        }
        int error = moveFile(source, destination);
        if (error != 0) {
            // This file cannot be moved (its name too long, the moved name
            // taken...): it is set aside until it changes, and the scan goes
            // on so it blocks no capture behind it.
            moveFailed(error);
            log(formatText("SET ASIDE : %s (taken again once it changes)\r\n", escapedName(source).c_str()));
            m_setAside[name] = state;
            continue;
        }

        ++result.moved;
        std::string program = readValue(m_registry, "exec");
        LaunchResult launched = m_launcher.launch(program, destination, pathOut);
        if (launched.code == kLaunchOk)
            ++result.started;
        log(launchLogLine(program, destination, launched));
    }
    m_pending.swap(seen);
}

int runOnce(Registry& registry, Clock& clock, PosixLauncher& launcher, const LogSink& log)
{
    FolderWatcher watcher(registry, clock, launcher, log);
    TickResult result = watcher.tick();
    int failedPrograms = launcher.waitAll();
    bool ok = result.folderRead && result.found == result.started && failedPrograms == 0;
    return ok ? 0 : 1;
}

} // namespace orvalis::lumwatch

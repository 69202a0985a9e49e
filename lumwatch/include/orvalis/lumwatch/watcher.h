// Lumwatch's core: the polling of the capture folder, the move of each
// complete capture to the output folder and the start of the program that
// opens it. No window and no timer of its own: the program calls tick()
// every kPollIntervalMs; tests call it with an injected clock and launcher.
#pragma once

#include "orvalis/base/registry.h"

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvalis::lumwatch {

inline constexpr int kPollIntervalMs = 750;
// One scan takes at most this many files; the rest are taken at the next
// ticks, so a folder full of captures cannot start hundreds of programs at
// once.
inline constexpr int kMaxFilesPerScan = 32;

// Receives each log text as the log shows it: one or more lines, each ending
// with "\r\n". Called on the thread that calls tick().
using LogSink = std::function<void(const std::string& text)>;

// Wall-clock time in whole seconds (the moved names' time stamp and the
// reference for the folder's modification time).
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::time_t now() = 0;
};

class SystemClock final : public Clock {
public:
    std::time_t now() override { return std::time(nullptr); }
};

// The outcome of starting a program, in the values of the launch table:
// kLaunchOk, one of the failure values 0, 2, 3, 5, 8, 11, 26, 27..32, or
// kLaunchOtherFailure with the system's error number in error.
struct LaunchResult {
    int code = 0;
    int error = 0;
};
inline constexpr int kLaunchOk = 33;
inline constexpr int kLaunchOtherFailure = -1;

// Starts programs without waiting for them.
class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts program with argument as its one argument and workingFolder as
    // its current folder. Never runs a shell.
    [[nodiscard]] virtual LaunchResult launch(const std::string& program, const std::string& argument,
                                              const std::string& workingFolder) = 0;
    // Collects the programs that have ended (called at every tick).
    virtual void reap() { }
};

// The log line of a start: "EXECUTE <program> <path> OK" or the failure text
// of the launch table (an unlisted failure names the system's error text).
std::string launchLogLine(const std::string& program, const std::string& path, const LaunchResult& result);

// The log line of a tray icon event while notifications are logged: the
// icon's identifier, the event number (the mouse messages 512..521 by name,
// "(Unknown)" otherwise); empty for mouse moves (512), which are not logged.
std::string trayNotificationLine(int iconId, unsigned event);

// The moved file's name: folder, "/", the local time as "%Y%m%d%H%M%S", "-"
// and the file's name ("/out", 3-job-12.prn at 14:03:27 on 5 March 2004 ->
// "/out/20040305140327-3-job-12.prn"). A trailing "/" of folder is dropped.
std::string movedName(const std::string& folder, const std::string& fileName, std::time_t when);

// The order captures are taken in: names compared with their digit runs by
// value, so "2-job-9.prn" comes before "10-job-3.prn" (the job order of the
// capture backend's counter); otherwise byte by byte.
bool captureOrderLess(const std::string& a, const std::string& b);

// A log line's form of a file name: backslashes doubled, line breaks, tabs
// and other control characters as \n, \r, \t and \xNN, so a name can
// never split or forge a line of the log.
std::string escapedName(const std::string& name);

// What a scan knows of a file: it has not changed while all four are equal.
struct FileState {
    unsigned long long inode = 0;
    long long size = 0;
    long long modified = 0; // modification time, nanoseconds
    long long changed = 0; // status change time, nanoseconds
    bool operator==(const FileState&) const = default;
};

// What one tick did.
struct TickResult {
    bool folderRead = false; // the watched folder's status could be read
    bool scanned = false; // a scan ran
    int found = 0; // complete files of the extension found
    int moved = 0;
    int started = 0; // programs started
};

// The polling of the Algorithms: reads the profile at every tick, scans the
// watched folder when its modification time changed, moves each regular
// file whose name ends with the extension and starts "exec" for it.
//
// Only a complete file is taken: one renamed into place (its status changed
// after its last write, as the capture backend's rename does), or one whose
// size and times stayed the same across two ticks (another program writing
// in place); while a file waits so, every tick scans. A file that cannot be
// moved is logged and set aside (skipped until it changes) and the scan goes
// on with the next; a missing or relative output folder ends the scan.
//
// A scan that ran in the same second as the folder's time (or the second
// after, for the file system's coarse clock) cannot have seen a file renamed
// later in that second, which leaves the folder's time unchanged: such a
// scan is repeated at the next tick, so no complete file waits for another
// change of the folder. A repeated scan logs only when it finds a file.
class FolderWatcher {
public:
    FolderWatcher(Registry& registry, Clock& clock, Launcher& launcher, LogSink log);

    // One tick of the polling timer.
    TickResult tick();

    // The folder time seen at the last scan (0 before the first).
    std::time_t lastFolderTime() const { return m_lastFolderTime; }

private:
    void scan(const std::string& folder, std::time_t folderTime, bool repeated, TickResult& result);
    void log(const std::string& text) const;

    Registry& m_registry;
    Clock& m_clock;
    Launcher& m_launcher;
    LogSink m_log;
    std::time_t m_lastFolderTime = 0;
    std::string m_lastFolder;
    bool m_rescan = false;
    std::map<std::string, FileState> m_pending; // written in place, seen at the last scan
    std::map<std::string, FileState> m_setAside; // could not be moved in that state
};

} // namespace orvalis::lumwatch

// The real services of Lumwatch's core: moving a capture and starting a
// program with posix_spawn.
#pragma once

#include "orvalis/lumwatch/watcher.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvalis::lumwatch {

// Moves source to destination, never replacing an existing destination:
// a rename, or across file systems a copy (created exclusively, flushed)
// followed by the removal of the source; a copy whose source cannot be
// removed is taken back. Returns 0, or the system's error number.
[[nodiscard]] int moveFile(const std::string& source, const std::string& destination);

// The copy half of moveFile, used across file systems: the copy must hold
// as many bytes as the source had when opened, and the source must not have
// changed meanwhile (else EIO); the copy and its folder are synced before
// the source is removed. Returns 0 or errno; on failure the copy is gone.
[[nodiscard]] int copyThenRemove(const std::string& source, const std::string& destination);

// The launch table's value for a failed start of program with the system's
// error number:
//   empty program, ENOENT of a program that is not there  -> 2  file not found
//   ENOENT of a missing folder, ENOTDIR, ENAMETOOLONG, ELOOP -> 3  path not found
//   ENOENT of a program that is there (its loader or script interpreter
//     is missing), ELIBACC                                -> 32 library not found
//   EACCES/EPERM of a regular file without execute bits   -> 31 no program associated
//   other EACCES/EPERM                                    -> 5  access denied
//   ENOMEM, E2BIG                                         -> 8  not enough memory
//   EAGAIN, EMFILE, ENFILE                                -> 0  out of resources
//   ENOEXEC, ELIBBAD                                      -> 11 invalid program
//   ETXTBSY                                               -> 26 sharing violation
//   anything else: kLaunchOtherFailure with the error number.
LaunchResult launchFailure(const std::string& program, int error);

// Starts programs with posix_spawn: argv is {program, argument}, the current
// folder the working folder, signals at their defaults and none blocked, a
// session of its own, the environment inherited. A program name without "/" is searched in PATH.
// Ended children are collected by reap() and the destructor (never waited for).
class PosixLauncher final : public Launcher {
public:
    PosixLauncher() = default;
    ~PosixLauncher() override;
    PosixLauncher(const PosixLauncher&) = delete;
    PosixLauncher& operator=(const PosixLauncher&) = delete;

    [[nodiscard]] LaunchResult launch(const std::string& program, const std::string& argument,
                                      const std::string& workingFolder) override;
    void reap() override;
    // Waits for every child still running; returns how many ended with a
    // status other than 0 or by a signal.
    [[nodiscard]] int waitAll();

    // The children started and not yet collected.
    const std::vector<pid_t>& running() const { return m_children; }

private:
    std::vector<pid_t> m_children;
};

// The lock that keeps one watching Lumwatch per user (two would race for
// each capture and show two tray icons): $ORVALIS_ROOT/lumwatch.lock, else
// $XDG_RUNTIME_DIR/orvalis-lumwatch.lock, else /tmp/orvalis-lumwatch-<uid>.lock.
std::string instanceLockPath();
// Takes the lock at path (created 0600, never through a symlink) for the
// life of the process: the descriptor, or -1 when another process holds it
// (or it cannot be opened; errno then says why).
[[nodiscard]] int takeInstanceLock(const std::string& path);

// One scan without windows (the program's --once): ticks once, writes the
// log to the sink, waits for the programs it started. 0 when the folder could be
// read and every file found was moved and its program started and ended
// with status 0; 1 otherwise.
[[nodiscard]] int runOnce(Registry& registry, Clock& clock, PosixLauncher& launcher, const LogSink& log);

} // namespace orvalis::lumwatch

// Shared pieces of Lumwatch's tests: a temporary folder, a settable clock, a
// launcher that records its calls, and the folder time set by hand.
#pragma once

#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace orvalis::lumwatch::test {

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        char tmpl[] = "/tmp/lumwatch-test-XXXXXX";
        if (mkdtemp(tmpl))
            m_path = tmpl;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class FakeClock final : public Clock {
public:
    std::time_t now() override { return value; }
    std::time_t value = 0;
};

class RecordingLauncher final : public Launcher {
public:
    struct Call {
        std::string program;
        std::string argument;
        std::string folder;
    };
    LaunchResult launch(const std::string& program, const std::string& argument,
                        const std::string& workingFolder) override
    {
        calls.push_back({program, argument, workingFolder});
        if (results.empty())
            return LaunchResult{kLaunchOk, 0};
        LaunchResult r = results.front();
        results.erase(results.begin());
        return r;
    }
    std::vector<Call> calls;
    std::vector<LaunchResult> results; // answered in order, then kLaunchOk
};

// A file written in place by some program, still open to more writes as
// far as a watcher can tell.
inline void writeInPlace(const std::string& path, const std::string& data = "data")
{
    std::ofstream(path, std::ios::binary) << data;
}

// A file as the capture backend leaves it: written, then renamed into place,
// so its status changed after its last write (its data a second older).
inline void writeFile(const std::string& path, const std::string& data = "data")
{
    writeInPlace(path, data);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {{0, UTIME_NOW}, {now.tv_sec - 1, now.tv_nsec}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Makes the folders in and out and writes the profile that watches in for
// ".prn" files, moves them to out and starts program. False when the profile
// could not be written.
inline bool writeWatchProfile(Registry& registry, const std::string& in, const std::string& out,
                              const std::string& program)
{
    fs::create_directory(in);
    fs::create_directory(out);
    return registry.writeValues(Hive::CurrentUser, kProfileKey,
                                {{"path_in", in}, {"extent", std::string(".prn")}, {"path_out", out}, {"exec", program}});
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the folder's modification time to whole second t.
inline void setFolderTime(const std::string& folder, std::time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// UTC for the moved names' time stamps.
inline void useUtc()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

// 5 March 2004 14:03:27 UTC.
inline constexpr std::time_t kMarch5 = 1078495407;

} // namespace orvalis::lumwatch::test

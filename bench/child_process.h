// Child processes of the benchmarks: programs spawned with argument vectors
// (no shell), their standard output thrown away, and the peak resident
// memory they reached (from wait4); the fine text documents they run on,
// made in a child so that this process, whose peak a spawned child starts
// its own count from, stays small.
#pragma once

#include "text_pdf.h"

#include "orvalis/doc/document.h"
#include "orvalis/doc/plr_format.h"

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvalis::bench {

// Waits for pid; true when it exited 0, its peak resident memory in KB in
// *peakKb then (when given).
inline bool waitForChild(pid_t pid, long* peakKb = nullptr)
{
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    if (peakKb)
        *peakKb = usage.ru_maxrss;
    return true;
}

// Spawns args (args[0] a path, else looked up in PATH) with its standard
// output thrown away, in envp (this process's environment by default); its
// pid, 0 on failure.
inline pid_t spawnQuiet(const std::vector<std::string>& args, char* const* envp = environ)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// Runs args as spawnQuiet() does and waits; true when it exited 0.
inline bool runQuiet(const std::vector<std::string>& args)
{
    const pid_t pid = spawnQuiet(args);
    return pid != 0 && waitForChild(pid);
}

// Runs args as spawnQuiet() does and waits; the child's peak resident memory
// in KB, -1 on failure.
inline long peakMemoryKb(const std::vector<std::string>& args, char* const* envp = environ)
{
    const pid_t pid = spawnQuiet(args, envp);
    long peak = -1;
    if (pid == 0 || !waitForChild(pid, &peak))
        return -1;
    return peak;
}

// A fine page of 50 text-like lines: short dark strokes along the rows,
// every xStep bytes.
inline std::unique_ptr<FaxPage> textPage(int seed, int xStep = 1)
{
    auto page = createBlankPage(kPortrait, kFine);
    uint32_t r = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int line = 0; line < 50; ++line) {
        for (int y = 0; y < 24; ++y) {
            uint8_t* row = page->row(120 + line * 42 + y);
            for (int x = 8; x < 200; x += xStep) {
                r = r * 1103515245u + 12345u;
                if ((r >> 28) < 5)
                    row[x] = static_cast<uint8_t>(row[x] & ~(r >> 16));
            }
        }
    }
    return page;
}

// dir/docN.plr of N pages, page n (from 0) made by page(n), written in a
// child process; empty on failure.
inline std::string makeDocument(
    const std::string& dir, int pages,
    const std::function<std::unique_ptr<FaxPage>(int)>& page = [](int n) { return textPage(n); })
{
    const std::string path = dir + "/doc" + std::to_string(pages) + ".plr";
    const pid_t pid = fork();
    if (pid == 0) {
        FaxDocument doc;
        for (int n = 0; n < pages; ++n)
            doc.appendPage(page(n));
        _exit(writeDocument(path, doc, nullptr, nullptr) == 1 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return path;
}

// m[a] / m[b], 0 when either is missing or m[b] is not positive.
inline double ratio(const std::map<std::string, double>& m, const std::string& a, const std::string& b)
{
    const auto ia = m.find(a);
    const auto ib = m.find(b);
    return ia == m.end() || ib == m.end() || ib->second <= 0 ? 0 : ia->second / ib->second;
}

} // namespace orvalis::bench

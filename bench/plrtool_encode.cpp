// plrtool encode on a 100-page fine text document, as a script runs it:
// - page 100 against the only page of a 1-page document: time and peak
//   memory (targets: memory at most 1.25 times, time about the same);
// - the whole document by `plrtool encode FILE OUT` against one
//   `plrtool encode FILE N OUT` process per page.
// Whole processes, timed from spawn to exit; peak memory from wait4 (which
// counts from this process's own peak at the spawn, a few MB). Compare
// ratios of one run, never absolute times across runs.
#include "orvalis/doc/document.h"
#include "orvalis/doc/plr_format.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir;
std::map<std::string, double> g_seconds; // per iteration
std::map<std::string, double> g_peakKb;

// Runs plrtool with args; the child's peak resident memory in KB, -1 on failure.
long plrtool(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {PLRTOOL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /* O_WRONLY */, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// A fine page of 50 text-like lines: short dark strokes along the rows.
std::unique_ptr<orvalis::FaxPage> textPage(int seed)
{
    auto page = orvalis::createBlankPage(orvalis::kPortrait, orvalis::kFine);
    uint32_t r = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int line = 0; line < 50; ++line) {
        for (int y = 0; y < 24; ++y) {
            uint8_t* row = page->row(120 + line * 42 + y);
            for (int x = 8; x < 200; ++x) {
                r = r * 1103515245u + 12345u;
                if ((r >> 28) < 5)
                    row[x] = static_cast<uint8_t>(row[x] & ~(r >> 16));
            }
        }
    }
    return page;
}

// The document is made in a child process: a child spawned later starts its
// peak memory count from this process's, which must stay small.
std::string makeDocument(int pages)
{
    const std::string path = g_dir + "/doc" + std::to_string(pages) + ".plr";
    const pid_t pid = fork();
    if (pid == 0) {
        orvalis::FaxDocument doc;
        for (int n = 0; n < pages; ++n)
            doc.appendPage(textPage(n));
        _exit(orvalis::writeDocument(path, doc, nullptr, nullptr) == 1 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return path;
}

void keep(benchmark::State& state, const std::string& name, double seconds, long peak)
{
    g_seconds[name] = seconds / static_cast<double>(state.iterations());
    g_peakKb[name] = static_cast<double>(peak);
    state.counters["peak_kb"] = static_cast<double>(peak);
}

void onePage(benchmark::State& state, int pages)
{
    const std::string doc = makeDocument(pages);
    if (doc.empty()) {
        state.SkipWithError("cannot write the document");
        return;
    }
    const std::string name = "page_" + std::to_string(pages) + "_of_" + std::to_string(pages);
    double seconds = 0;
    long peak = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        peak = std::max(peak, plrtool({"encode", doc, std::to_string(pages), g_dir + "/page.t4"}));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (peak < 0) {
            state.SkipWithError("plrtool failed");
            return;
        }
        seconds += s;
        state.SetIterationTime(s);
    }
    keep(state, name, seconds, peak);
}

void wholeDocument(benchmark::State& state, bool perPage)
{
    constexpr int kPages = 100;
    const std::string doc = makeDocument(kPages);
    if (doc.empty()) {
        state.SkipWithError("cannot write the document");
        return;
    }
    double seconds = 0;
    long peak = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (perPage) {
            for (int n = 1; n <= kPages && peak >= 0; ++n)
                peak = std::max(peak, plrtool({"encode", doc, std::to_string(n), g_dir + "/p.t4"}));
        } else {
            peak = std::max(peak, plrtool({"encode", doc, g_dir + "/all.t4"}));
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (peak < 0) {
            state.SkipWithError("plrtool failed");
            return;
        }
        seconds += s;
        state.SetIterationTime(s);
    }
    keep(state, perPage ? "per_page" : "whole", seconds, peak);
}

double ratio(const std::map<std::string, double>& m, const char* a, const char* b)
{
    const auto ia = m.find(a);
    const auto ib = m.find(b);
    return ia == m.end() || ib == m.end() || ib->second <= 0 ? 0 : ia->second / ib->second;
}

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/orvalis-plrtool-encode-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = folder;
    for (int pages : {1, 100}) {
        benchmark::RegisterBenchmark(("encode_one_page/page_" + std::to_string(pages) + "_of_" + std::to_string(pages)).c_str(),
                                     [pages](benchmark::State& s) { onePage(s, pages); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("encode_100_pages/one_process", [](benchmark::State& s) { wholeDocument(s, false); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("encode_100_pages/process_per_page", [](benchmark::State& s) { wholeDocument(s, true); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("plrtool encode page 100 of 100 / page 1 of 1: time %.2fx, peak memory %.2fx (target <= 1.25)\n",
                ratio(g_seconds, "page_100_of_100", "page_1_of_1"), ratio(g_peakKb, "page_100_of_100", "page_1_of_1"));
    std::printf("100 pages by one plrtool encode FILE OUT: %.2fx the time of a process per page, peak memory %.2fx\n",
                ratio(g_seconds, "whole", "per_page"), ratio(g_peakKb, "whole", "per_page"));
    const std::string cleanup = "rm -rf '" + g_dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}

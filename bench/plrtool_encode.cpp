// plrtool encode on a 100-page fine text document, as a script runs it:
// - page 100 against the only page of a 1-page document: time and peak
//   memory (targets: memory at most 1.25 times, time about the same);
// - the whole document by `plrtool encode FILE OUT` against one
//   `plrtool encode FILE N OUT` process per page.
// Whole processes, timed from spawn to exit; peak memory from wait4 (which
// counts from this process's own peak at the spawn, a few MB). Compare
// ratios of one run, never absolute times across runs.
#include "child_process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using orvalis::bench::ratio;
using Clock = std::chrono::steady_clock;

std::string g_dir;
std::map<std::string, double> g_seconds; // per iteration
std::map<std::string, double> g_peakKb;

// Runs plrtool with args; the child's peak resident memory in KB, -1 on failure.
long plrtool(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {PLRTOOL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    return orvalis::bench::peakMemoryKb(all);
}

void keep(benchmark::State& state, const std::string& name, double seconds, long peak)
{
    g_seconds[name] = seconds / static_cast<double>(state.iterations());
    g_peakKb[name] = static_cast<double>(peak);
    state.counters["peak_kb"] = static_cast<double>(peak);
}

void onePage(benchmark::State& state, int pages)
{
    const std::string doc = orvalis::bench::makeDocument(g_dir, pages);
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
    const std::string doc = orvalis::bench::makeDocument(g_dir, kPages);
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

} // namespace

int main(int argc, char** argv)
{
    g_dir = orvalis::bench::makeRunFolder("orvalis-plrtool-encode");
    if (g_dir.empty())
        return 1;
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
    return orvalis::bench::removeRunFolder(g_dir) ? 0 : 1;
}

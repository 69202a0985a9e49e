// A 50-page text PDF turned into fine fax pages by the converter (in this
// process, pages drawn one by one, and on every processor as the programs
// do) against
// `gs -sDEVICE=tiffg3 -r204x196` on the same PDF (a whole program, its start
// included, writing the G3 TIFF). Each iteration runs both, so each ratio
// comes from one run; with --benchmark_repetitions the summary prints the
// median over the repetitions. Target: at most 1.
#include "paired_runs.h"
#include "text_pdf.h"

#include "orvalis/convert/convert.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <thread>

namespace {

using orvalis::bench::PairTotals;
using orvalis::bench::StepTimer;

std::string g_dir;

void convertAgainstGhostscript(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::string pdf = orvalis::bench::makeTextPdf(g_dir, pages);
    if (pdf.empty()) {
        state.SkipWithError("cannot make the PDF (is Ghostscript installed?)");
        return;
    }
    orvalis::convert::ConvertOptions options;
    options.resolution = orvalis::kFine;
    options.threads = threads;
    PairTotals t;
    for (auto _ : state) {
        const StepTimer ours;
        orvalis::convert::ConvertResult r = orvalis::convert::convertFile(pdf, options);
        const double oursWall = ours.wall();
        const double oursCpu = ours.cpu();
        const StepTimer theirs;
        const bool gsOk = orvalis::bench::ghostscriptTiffG3(pdf, g_dir + "/gs.tif");
        const double theirsWall = theirs.wall();
        if (!r.ok() || static_cast<int>(r.pages.size()) != pages || !gsOk) {
            state.SkipWithError("the conversion or Ghostscript failed");
            return;
        }
        t.add(oursWall, oursCpu, theirsWall, theirs.cpu());
        state.SetIterationTime(oursWall);
    }
    orvalis::bench::setGhostscriptCounters(state, t, pages);
}

} // namespace

int main(int argc, char** argv)
{
    g_dir = orvalis::bench::makeRunFolder("orvalis-convert-pdf");
    if (g_dir.empty())
        return 1;
    // threads 1: one by one; 0: one per processor (at most 8), as the programs convert.
    benchmark::RegisterBenchmark("convert_pdf/text_pages", convertAgainstGhostscript)
        ->ArgNames({"pages", "threads"})
        ->Args({50, 1})
        ->Args({50, 0})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    orvalis::bench::SummaryReporter reporter([](const orvalis::bench::RunTimes& c) {
        const unsigned cores = std::thread::hardware_concurrency();
        for (const int threads : {1, 0}) {
            const std::string name = "convert_pdf/text_pages/pages:50/threads:" + std::to_string(threads) + "/min_time:1.000";
            if (c.value(name, "ratio_to_gs") <= 0)
                continue;
            const std::string how =
                threads == 1 ? std::string("one thread") : "a thread per processor (" + std::to_string(std::min(cores, 8u)) + ")";
            std::printf("converter, 50 text pages at 204x196, %s: %.2fx gs tiffg3's wall time (target <= 1), "
                        "processor time %.2fx, %.2f ms a page\n",
                        how.c_str(), c.value(name, "ratio_to_gs"), c.value(name, "cpu_ratio_to_gs"),
                        c.value(name, "ms_per_page"));
        }
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    orvalis::bench::removeRunFolder(g_dir);
    return 0;
}

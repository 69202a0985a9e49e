// The print path by hand, as CUPS runs it for a PDF job but without a
// server: pdftoorvalis on the PDF (pdftopdf's output, which for these PDFs is
// the PDF itself) into the printer output, then the import of the printer
// output and the coding of every page; against `gs -sDEVICE=tiffg3 -r204x196`
// on the same text PDF. pdftoorvalis draws the pages on a thread per
// processor; the processor-time ratio is printed beside the wall-time one.
// Each iteration runs both, so each ratio comes from one run; with
// --benchmark_repetitions the summary prints the medians. Target: at most 0.8
// of Ghostscript's time, and the same cost a page at 100 pages as at 10.
//
// The raster chain other jobs take (Ghostscript's cups device into
// rastertoorvalis, then the same import and coding) is measured too, for
// comparison.
//
// Also a white page coded by a whole process (plrtool encode) against
// `tiffcp -c g3:1d` on the same page (target: at most 1).
#include "orvalis/base/messages.h"
#include "orvalis/codec/page_codec.h"
#include "orvalis/doc/document.h"
#include "orvalis/doc/prn_import.h"

#include "child_process.h"
#include "paired_runs.h"
#include "text_pdf.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using orvalis::bench::runProgram;
using orvalis::bench::runQuiet;
using orvalis::bench::StepTimer;

std::string g_dir;

bool run(const std::vector<std::string>& args)
{
    return runProgram(args);
}

bool shell(const std::string& command)
{
    return orvalis::bench::runShell(command);
}

std::string gsArgs()
{
    return "gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=a4 -r204x196 ";
}

// The import of the printer output and the coding of every page in this
// process: the number of pages coded, -1 on a failure.
int importAndCode(const std::string& capture)
{
    orvalis::FaxDocument doc;
    orvalis::SilentMessageSink sink;
    orvalis::Messages messages(sink, "bench");
    if (orvalis::importPrinterOutput(capture, doc, messages) != orvalis::ImportStatus::Ok)
        return -1;
    size_t bytes = 0;
    for (int n = 1; n <= doc.pageCount(); ++n) {
        orvalis::t4::CodedPage coded;
        if (orvalis::encodeFaxPage(*doc.page(n), coded) <= 0)
            return -1;
        bytes += coded.size();
    }
    benchmark::DoNotOptimize(bytes);
    return doc.pageCount();
}

// PDF -> pdftoorvalis -> printer output -> import and coding.
int pdfFilterPath(const std::string& pdf)
{
    const std::string capture = g_dir + "/capture-pdf.prn";
    if (!shell("PPD='" ORVALIS_PPD "' '" PDFTOORVALIS_PROGRAM "' 1 user title 1 '' '" + pdf + "' > '" + capture +
               "' 2>/dev/null"))
        return -1;
    return importAndCode(capture);
}

// PDF -> cups raster -> rastertoorvalis -> printer output -> import and coding.
int rasterPath(const std::string& pdf)
{
    const std::string capture = g_dir + "/capture-raster.prn";
    if (!shell("PPD='" ORVALIS_PPD "' " + gsArgs() +
               "-sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1 -dcupsColorOrder=0 -sOutputFile=- '" + pdf +
               "' 2>/dev/null | '" RASTERTOORVALIS_PROGRAM "' 1 user title 1 '' > '" + capture + "' 2>/dev/null"))
        return -1;
    return importAndCode(capture);
}

void printPath(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    const std::string pdf = orvalis::bench::makeTextPdf(g_dir, pages);
    if (pdf.empty()) {
        state.SkipWithError("cannot make the PDF (is Ghostscript installed?)");
        return;
    }
    orvalis::bench::PairTotals t;
    double raster = 0;
    for (auto _ : state) {
        const StepTimer ours;
        const int coded = pdfFilterPath(pdf);
        const double oursWall = ours.wall();
        const double oursCpu = ours.cpu();
        const StepTimer theirs;
        const bool gsOk = orvalis::bench::ghostscriptTiffG3(pdf, g_dir + "/gs.tif");
        const double theirsWall = theirs.wall();
        const double theirsCpu = theirs.cpu();
        const StepTimer chain;
        const int rasterCoded = rasterPath(pdf);
        raster += chain.wall();
        if (coded != pages || rasterCoded != pages || !gsOk) {
            state.SkipWithError("a step of the path failed");
            return;
        }
        t.add(oursWall, oursCpu, theirsWall, theirsCpu);
        state.SetIterationTime(oursWall);
    }
    orvalis::bench::setGhostscriptCounters(state, t, pages);
    state.counters["raster_chain_ratio_to_gs"] = raster / t.theirsWall;
}

// One white fine page: as a ".plr" for plrtool, as an uncompressed TIFF for tiffcp.
void whitePage(benchmark::State& state)
{
    const std::string prn = g_dir + "/white.prn";
    std::ofstream(prn, std::ios::binary) << "\033BD~\033SR1~\033PF~\033OP~\033BP~\033SB1~" << '\0' << "\033EP~\033ED~";
    const std::string plr = g_dir + "/white.plr";
    const std::string ps = g_dir + "/white.ps";
    std::ofstream(ps) << "showpage\n";
    const std::string tif = g_dir + "/white.tif";
    if (!run({PLRTOOL_PROGRAM, "import", prn, plr}) ||
        !shell(gsArgs() + "-sDEVICE=tiffg3 -sOutputFile='" + g_dir + "/white-g3.tif' '" + ps + "' >/dev/null 2>&1") ||
        !run({"tiffcp", "-c", "none", g_dir + "/white-g3.tif", tif})) {
        state.SkipWithError("cannot make the white page (plrtool, gs, tiffcp)");
        return;
    }
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        const StepTimer a;
        // Both spawned alike, straight (no shell), their output thrown away.
        const bool aOk = runQuiet({PLRTOOL_PROGRAM, "encode", plr, "1", g_dir + "/white.t4"});
        const double aWall = a.wall();
        const StepTimer b;
        const bool bOk = runQuiet({"tiffcp", "-c", "g3:1d", tif, g_dir + "/white-1d.tif"});
        const double bWall = b.wall();
        if (!aOk || !bOk) {
            state.SkipWithError("plrtool or tiffcp failed");
            return;
        }
        ours += aWall;
        theirs += bWall;
        state.SetIterationTime(aWall);
    }
    state.counters["tiffcp_ms"] = 1e3 * theirs / static_cast<double>(state.iterations());
    state.counters["ratio_to_tiffcp"] = ours / theirs;
}

} // namespace

int main(int argc, char** argv)
{
    g_dir = orvalis::bench::makeRunFolder("orvalis-print-path");
    if (g_dir.empty())
        return 1;
    benchmark::RegisterBenchmark("print_path/text_pages", printPath)
        ->Arg(10)
        ->Arg(50)
        ->Arg(100)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("white_page/plrtool_vs_tiffcp", whitePage)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    orvalis::bench::SummaryReporter reporter([](const orvalis::bench::RunTimes& c) {
        auto name = [](const char* pages) { return std::string("print_path/text_pages/") + pages + "/min_time:1.000"; };
        for (const char* pages : {"10", "50", "100"}) {
            if (c.value(name(pages), "ratio_to_gs") <= 0)
                continue;
            std::printf("print path (pdftoorvalis, import, coding), %s text pages: %.2fx Ghostscript's tiffg3 wall time "
                        "(target <= 0.8), processor time %.2fx, %.2f ms a page; the raster chain through "
                        "Ghostscript's cups device: %.2fx\n",
                        pages, c.value(name(pages), "ratio_to_gs"), c.value(name(pages), "cpu_ratio_to_gs"),
                        c.value(name(pages), "ms_per_page"), c.value(name(pages), "raster_chain_ratio_to_gs"));
        }
        const double at10 = c.value(name("10"), "ms_per_page");
        const double at100 = c.value(name("100"), "ms_per_page");
        if (at10 > 0 && at100 > 0)
            std::printf("cost a page at 100 pages / at 10: %.2f (target <= 1.10)\n", at100 / at10);
        const double white = c.value("white_page/plrtool_vs_tiffcp/min_time:1.000", "ratio_to_tiffcp");
        if (white > 0)
            std::printf("white page by a whole process: %.2fx tiffcp -c g3:1d (target <= 1)\n", white);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    orvalis::bench::removeRunFolder(g_dir);
    return 0;
}

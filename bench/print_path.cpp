// The print path by hand, as CUPS would run it but without a server:
// Ghostscript's cups device (1-bit K, 204 x 196 dpi) piped into
// rastertoorvalis, then the import of the printer output and the coding of
// every page; against `gs -sDEVICE=tiffg3 -r204x196` on the same text PDF.
// Each iteration runs both, so the ratio printed comes from one run; compare
// ratios, never absolute times across runs. Target: at most 0.8 of
// Ghostscript's time, and the same cost a page at 100 pages as at 10.
//
// The cups device alone (rendering into nothing) is measured too: it is the
// floor under the whole path, which no filter can go below.
//
// Also a white page coded by a whole process (plrtool encode) against
// `tiffcp -c g3:1d` on the same page (target: at most 1).
#include "orvalis/base/messages.h"
#include "orvalis/codec/page_codec.h"
#include "orvalis/doc/document.h"
#include "orvalis/doc/prn_import.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir;

// Runs argv and waits; true when it exited 0.
bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool shell(const std::string& command)
{
    return run({"/bin/sh", "-c", command});
}

// A text PDF of the given pages: 50 lines of Courier each.
std::string textPdf(int pages)
{
    const std::string pdf = g_dir + "/text" + std::to_string(pages) + ".pdf";
    const std::string ps = g_dir + "/text.ps";
    std::ofstream(ps) << "/Courier findfont 10 scalefont setfont\n"
                         "1 1 "
                      << pages
                      << " { /p exch def\n"
                         "  0 1 49 { /l exch def 40 800 l 15 mul sub moveto\n"
                         "    (The quick brown fox jumps over the lazy dog, 0123456789, page ) show p 4 string cvs show } for\n"
                         "  showpage } for\n";
    if (!run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4", "-sOutputFile=" + pdf, ps}))
        return {};
    return pdf;
}

std::string gsArgs()
{
    return "gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=a4 -r204x196 ";
}

// PDF -> cups raster -> rastertoorvalis -> printer output, then the import
// and the coding of every page in this process. The number of pages coded.
int orvalisPath(const std::string& pdf)
{
    const std::string capture = g_dir + "/capture.prn";
    if (!shell(gsArgs() + "-sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1 -dcupsColorOrder=0 -sOutputFile=- '" +
               pdf + "' 2>/dev/null | '" RASTERTOORVALIS_PROGRAM "' 1 user title 1 '' > '" + capture + "' 2>/dev/null"))
        return -1;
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

// Ghostscript's cups device alone, into nothing: the floor under our path.
bool cupsDeviceAlone(const std::string& pdf)
{
    return shell(gsArgs() + "-sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1 -sOutputFile=/dev/null '" + pdf +
                 "' >/dev/null 2>&1");
}

bool ghostscriptPath(const std::string& pdf)
{
    return shell(gsArgs() + "-sDEVICE=tiffg3 -sOutputFile='" + g_dir + "/gs.tif' '" + pdf + "' >/dev/null 2>&1");
}

std::map<std::string, double> g_ratio;
std::map<std::string, double> g_perPage;
std::map<std::string, double> g_floor; // Ghostscript's cups device alone / tiffg3

void printPath(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    const std::string pdf = textPdf(pages);
    if (pdf.empty()) {
        state.SkipWithError("cannot make the PDF (is Ghostscript installed?)");
        return;
    }
    double ours = 0;
    double theirs = 0;
    double floor = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const int coded = orvalisPath(pdf);
        auto t1 = Clock::now();
        const bool gsOk = ghostscriptPath(pdf);
        auto t2 = Clock::now();
        const bool floorOk = cupsDeviceAlone(pdf);
        floor += std::chrono::duration<double>(Clock::now() - t2).count();
        if (coded != pages || !gsOk || !floorOk) {
            state.SkipWithError("a step of the path failed");
            return;
        }
        const double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations()) * pages;
    state.counters["ms_per_page"] = 1e3 * ours / n;
    state.counters["gs_ms_per_page"] = 1e3 * theirs / n;
    state.counters["ratio_to_gs"] = ours / theirs;
    state.counters["cups_device_ratio_to_gs"] = floor / theirs;
    g_ratio[std::to_string(pages)] = ours / theirs;
    g_floor[std::to_string(pages)] = floor / theirs;
    g_perPage[std::to_string(pages)] = 1e3 * ours / n;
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
        auto t0 = Clock::now();
        const bool a = shell("'" PLRTOOL_PROGRAM "' encode '" + plr + "' 1 '" + g_dir + "/white.t4' >/dev/null");
        auto t1 = Clock::now();
        const bool b = run({"tiffcp", "-c", "g3:1d", tif, g_dir + "/white-1d.tif"});
        auto t2 = Clock::now();
        if (!a || !b) {
            state.SkipWithError("plrtool or tiffcp failed");
            return;
        }
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["tiffcp_ms"] = 1e3 * theirs / static_cast<double>(state.iterations());
    state.counters["ratio_to_tiffcp"] = ours / theirs;
    g_ratio["white"] = ours / theirs;
}

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/orvalis-print-path-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = folder;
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* pages : {"10", "50", "100"}) {
        if (g_ratio.count(pages))
            std::printf("print path, %s text pages: %.2fx Ghostscript's tiffg3 time (target <= 0.8), %.2f ms a page; "
                        "Ghostscript's cups device alone into /dev/null: %.2fx\n",
                        pages, g_ratio[pages], g_perPage[pages], g_floor[pages]);
    }
    if (g_perPage.count("10") && g_perPage.count("100"))
        std::printf("cost a page at 100 pages / at 10: %.2f (target <= 1.10)\n", g_perPage["100"] / g_perPage["10"]);
    if (g_ratio.count("white"))
        std::printf("white page by a whole process: %.2fx tiffcp -c g3:1d (target <= 1)\n", g_ratio["white"]);
    shell("rm -rf '" + g_dir + "'");
    return 0;
}

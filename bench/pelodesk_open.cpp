// Pelodesk opening a long document, offscreen: a generated 1,000-page fine
// text document loaded the way File > Open loads it and its first page
// shown by the page view (full page, 1000 x 800), against a 1-page
// document. Each opening runs in its own child process, so its peak
// resident memory is that of the opening alone (wait4). Targets: under 1 s
// to the first shown page and under 100 MB.
#include "child_process.h"
#include "page_view_bench.h"

#include "orvalis/doc/plr_format.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvalis;

namespace {

std::string g_dir;
std::map<int, double> g_ms;
std::map<int, double> g_peakKb;

// In a child: an offscreen application, the view's parts, then the timed
// open and first display. The milliseconds come back through a pipe.
bool openInChild(const std::string& path, double* ms, long* peakKb)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int argc = 1;
        char name[] = "bench_pelodesk_open";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        bench::PageViewParts parts;
        const auto t0 = std::chrono::steady_clock::now();
        if (loadDocument(path, parts.document, &parts.tools, parts.messages) != LoadStatus::Ok)
            _exit(1);
        parts.document.setCurrentIndex(0);
        auto view = bench::fullPageView(parts);
        view->show();
        QApplication::processEvents();
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const bool shown = view->displayImage().width() > 0;
        const ssize_t put = write(fds[1], &elapsed, sizeof elapsed);
        _exit(shown && put == sizeof elapsed ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    const bool got = read(fds[0], ms, sizeof *ms) == sizeof *ms;
    close(fds[0]);
    long peak = 0;
    if (!bench::waitForChild(pid, &peak) || !got)
        return false;
    *peakKb = peak;
    return true;
}

void open(benchmark::State& state, int pages)
{
    // Fifty different pages over and over, with strokes every other byte.
    const std::string doc = bench::makeDocument(g_dir, pages, [](int n) { return bench::textPage(n % 50, 2); });
    if (doc.empty()) {
        state.SkipWithError("cannot write the document");
        return;
    }
    double total = 0;
    long peak = 0;
    for (auto _ : state) {
        double ms = 0;
        long kb = 0;
        if (!openInChild(doc, &ms, &kb)) {
            state.SkipWithError("the opening failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        peak = std::max(peak, kb);
    }
    g_ms[pages] = total / static_cast<double>(state.iterations());
    g_peakKb[pages] = static_cast<double>(peak);
    state.counters["first_page_ms"] = g_ms[pages];
    state.counters["peak_kb"] = static_cast<double>(peak);
}

} // namespace

int main(int argc, char** argv)
{
    g_dir = bench::makeRunFolder("orvalis-pelodesk-open");
    if (g_dir.empty())
        return 1;
    for (int pages : {1, 1000})
        benchmark::RegisterBenchmark(("open_to_first_page/pages_" + std::to_string(pages)).c_str(),
                                     [pages](benchmark::State& s) { open(s, pages); })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("Pelodesk opening 1,000 pages: %.0f ms to the first shown page (target < 1000: %.2fx of it), peak "
                "memory %.1f MB (target < 100: %.2fx); a 1-page document: %.0f ms, %.1f MB\n",
                g_ms[1000], g_ms[1000] / 1000.0, g_peakKb[1000] / 1024.0, g_peakKb[1000] / 1024.0 / 100.0, g_ms[1],
                g_peakKb[1] / 1024.0);
    return bench::removeRunFolder(g_dir) ? 0 : 1;
}

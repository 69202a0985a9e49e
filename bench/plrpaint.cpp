// The display reduction of a fine text page (1728 x 2256) to 600 x 783:
// PLRPaint's StretchBW2Gray, loaded as the program loads it, against Qt's
// smooth QImage::scaled on the same page. Times are wall-clock (Qt's smooth
// scaling may use several threads).
#include "orvalis/plrpaint/plrpaint.h"

#include <QImage>

#include "run_times.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds one synthetic black-and-white page and times two ways of shrinking it to the same display
// size. The page and the loaded library are function-local statics, made at first use and shared
// by later calls, because the benchmark framework may call a benchmark function several times
// while it settles the iteration count. Each benchmark does its setup before its timed loop. The
// reporter gathers the runs as they are printed and ends with the ratios between them.
constexpr int kPageWidth = 1728;
constexpr int kPageHeight = 2256;
// One bit a pixel with no padding: 1728 / 8 = 216 bytes a row, exact only while the width is a
// multiple of 8.
constexpr int kStride = kPageWidth / 8;
constexpr int kDisplayWidth = 600;
constexpr int kDisplayHeight = 783;

// 50 lines of glyph-like marks: boxes of strokes on a white page.
const std::vector<uint8_t>& textPage()
{
    static const std::vector<uint8_t> bits = [] {
        std::vector<uint8_t> page(static_cast<size_t>(kStride) * kPageHeight, 0xFF);
        // The fixed seed gives the same page on every run, so both reductions work on identical
        // pixels.
        std::mt19937 rng(7);
        // Clears one bit, as a set bit is white and the leftmost pixel is the high bit: x = 100
        // clears 0x08 in byte 12 of the row. There is no bounds check, so callers must stay on the
        // page.
        auto black = [&](int x, int y) {
            page[static_cast<size_t>(y) * kStride + static_cast<size_t>(x / 8)] &=
                static_cast<uint8_t>(~(0x80u >> (x % 8)));
        };
        for (int line = 0; line < 50; ++line) {
            const int top = 120 + line * 40;
            // The margin keeps glyphs inside the row: the last may start at 1607 and is at most 17
            // wide, ending at 1623.
            for (int x = 100; x < kPageWidth - 120;) {
                const int w = 10 + static_cast<int>(rng() % 8);
                if (rng() % 6 != 0) { // a glyph, else a space
                    for (int y = top; y < top + 24; ++y)
                        for (int gx = x; gx < x + w; ++gx)
                            if ((gx - x < 3 || y - top < 3 || (gx + y) % 7 == 0) && rng() % 3 != 0)
                                black(gx, y);
                }
                x += w + 4;
            }
        }
        return page;
    }();
    return bits;
}

// Entry points looked up at run time; one stays null if the module or its symbol is not found, so
// test them before calling.
struct Library {
    void* module = nullptr;
    PLRInitFn init = nullptr;
    PLRDestroyFn destroy = nullptr;
    PLRInitStretchAllignFn initStretchAllign = nullptr;
    PLRStretchBW2GrayFn stretch = nullptr;
};

const Library& library()
{
    static const Library lib = [] {
        Library l;
        const char* stage = std::getenv("ORVALIS_STAGE_DIR");
        // An empty ORVALIS_STAGE_DIR counts as unset and falls back to the path fixed at build
        // time.
        const std::string path = stage && *stage ? std::string(stage) + "/DLLS/PLRPaint.so" : PLRPAINT_STAGED_LIBRARY;
        // RTLD_NOW resolves functions at load time, so no lazy binding falls inside the timed
        // loop.
        l.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (l.module) {
            l.init = reinterpret_cast<PLRInitFn>(dlsym(l.module, "Init"));
            l.destroy = reinterpret_cast<PLRDestroyFn>(dlsym(l.module, "Destroy"));
            l.initStretchAllign = reinterpret_cast<PLRInitStretchAllignFn>(dlsym(l.module, "InitStretchAllign"));
            l.stretch = reinterpret_cast<PLRStretchBW2GrayFn>(dlsym(l.module, "StretchBW2Gray"));
        }
        return l;
    }();
    return lib;
}

void plrpaintReduce(benchmark::State& state)
{
    const Library& lib = library();
    if (!lib.init || !lib.destroy || !lib.initStretchAllign || !lib.stretch) {
        state.SkipWithError("PLRPaint.so not loaded");
        return;
    }
    PLRPaintHandle ctx = nullptr;
    // Sizes go display first, then page; the stretch call below takes them the other way round.
    if (!lib.init(&ctx) || !lib.initStretchAllign(ctx, kDisplayWidth, kDisplayHeight, kPageWidth, kPageHeight)) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<uint8_t> page = textPage();
    // Rounds the row up to a multiple of 4 bytes; 600 already is one, so the stride stays 600.
    const int grayStride = (kDisplayWidth + 3) / 4 * 4;
    std::vector<uint8_t> gray(static_cast<size_t>(grayStride) * kDisplayHeight);
    const PLRSurface src{page.data(), kPageWidth, kPageHeight, kStride, PLR_FORMAT_MONO};
    PLRSurface dst{gray.data(), kDisplayWidth, kDisplayHeight, grayStride, PLR_FORMAT_GRAY8};
    const PLRRect screen{0, 0, kDisplayWidth, kDisplayHeight};
    PLRRect fax{};
    for (auto _ : state) {
        lib.stretch(ctx, &src, &dst, &fax, &screen, kPageWidth, kPageHeight, kDisplayWidth, kDisplayHeight);
        // Together with the clobber, this makes the compiler treat the gray pixels as read after
        // each pass.
        benchmark::DoNotOptimize(gray.data());
        benchmark::ClobberMemory();
    }
    lib.destroy(&ctx);
}

// Qt: the 1-bit page wrapped without a copy, converted to a smoothly scalable
// format, then scaled with SmoothTransformation.
void qtSmooth(benchmark::State& state, QImage::Format via)
{
    std::vector<uint8_t> page = textPage();
    // The image borrows the buffer, so page must outlive it.
    QImage mono(page.data(), kPageWidth, kPageHeight, kStride, QImage::Format_Mono);
    // Index 0 is black and 1 white, matching the bits textPage writes.
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (auto _ : state) {
        // The conversion is inside the loop, so its cost counts in Qt's time.
        QImage scaled = mono.convertToFormat(via).scaled(kDisplayWidth, kDisplayHeight, Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        m_times.add(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The names repeat those registered in main; change both together.
        auto ratio = [this](const char* a, const char* b) { return m_times.ratio(a, b); };
        std::printf("\nStretchBW2Gray speed-up over Qt smooth scaling, fine text page to %d x %d: "
                    "via RGB32 %.2fx, via Grayscale8 %.2fx (target >= 3)\n",
                    kDisplayWidth, kDisplayHeight, ratio("qt_smooth/rgb32", "plrpaint/StretchBW2Gray"),
                    ratio("qt_smooth/grayscale8", "plrpaint/StretchBW2Gray"));
    }

private:
    orvalis::bench::RunTimes m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("plrpaint/StretchBW2Gray", plrpaintReduce)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("qt_smooth/rgb32", [](benchmark::State& s) { qtSmooth(s, QImage::Format_RGB32); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("qt_smooth/grayscale8",
                                 [](benchmark::State& s) { qtSmooth(s, QImage::Format_Grayscale8); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    // Takes the framework's own flags out of argv, so whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Page view timings on a fine text-like page in full-page mode, 1000 x 800
// client: the whole rebuild, and the recomposition while dragging one object.
// Each benchmark prints its time against its target as "target_ratio"
// (target / measured: above 1 meets the target).
#include "page_view_bench.h"

#include <chrono>
#include <memory>
#include <random>

using namespace orvalis;
using namespace orvalis::pelodesk;

namespace {

struct Fixture : bench::PageViewParts {
    std::unique_ptr<PageView> view;
    Cadre* moving = nullptr;

    Fixture()
    {
        FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
        // Fifty lines of "text": runs of black of word-like lengths.
        std::mt19937 random(7);
        for (int line = 0; line < 50; ++line)
            for (int y = 150 + line * 40; y < 150 + line * 40 + 20; ++y)
                for (int x = 100; x < 1600; x += 1 + static_cast<int>(random() % 5))
                    if (random() % 3 == 0)
                        page.row(y)[x >> 3] = static_cast<uint8_t>(page.row(y)[x >> 3] & ~(0x80u >> (x & 7)));
        ToolModule* unknown = tools.findModule(0);
        for (int i = 0; i < 5; ++i)
            tools.createObject(page, *unknown, CadreRect{}, PageRect{100 + i * 300, 300, 300 + i * 300, 450});
        moving = page.lastCadre;
        moving->selected = 1;
        document.setCurrentIndex(0);
        view = bench::fullPageView(*this);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_RebuildFinePageFullPage(benchmark::State& state)
{
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        f.view->Rebuild();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    bench::reportRatio(state, total, 10.0);
}
BENCHMARK(BM_RebuildFinePageFullPage)->Unit(benchmark::kMillisecond);

void BM_RedrawAfterOneObjectMoved(benchmark::State& state)
{
    Fixture& f = fixture();
    f.view->RedrawObjects(false);
    double total = 0;
    int step = 0;
    for (auto _ : state) {
        int dx = (step++ % 2) ? -3 : 3;
        f.moving->left += dx;
        f.moving->right += dx;
        auto start = std::chrono::steady_clock::now();
        f.view->RedrawObjects(false);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    bench::reportRatio(state, total, 2.0);
}
BENCHMARK(BM_RedrawAfterOneObjectMoved)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return orvalis::bench::runWidgetBenchmarks(argc, argv);
}

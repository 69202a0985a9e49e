// Page view timings on a fine text-like page in full-page mode, 1000 x 800
// client: the whole rebuild, and the recomposition while dragging one object.
// Each benchmark prints its time against its target as "target_ratio"
// (target / measured: above 1 meets the target).
#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/page_view.h"
#include "orvalis/pelodesk/paint_library.h"
#include "orvalis/pelodesk/tool_host.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <random>

using namespace orvalis;
using namespace orvalis::pelodesk;

namespace {

struct Fixture {
    SilentMessageSink sink;
    Messages messages{sink, "Orvalis"};
    ToolHost tools;
    PaintLibrary paint;
    FaxDocument document;
    PageView* view = nullptr;
    Cadre* moving = nullptr;

    Fixture()
    {
        const char* stage = std::getenv("ORVALIS_STAGE_DIR");
        std::string folder = stage ? stage : ORVALIS_STAGE_DIR;
        if (!paint.load(folder, messages) || tools.loadTools(folder, nullptr, nullptr) < 1)
            std::abort();
        document.setToolHost(&tools);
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
        view = new PageView(document, tools, paint, messages, false);
        view->setDocumentLoaded(true);
        view->resize(1000 + (view->width() - view->viewport()->width()),
                     800 + (view->height() - view->viewport()->height()));
        view->Rebuild();
    }
    ~Fixture() { delete view; }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void reportRatio(benchmark::State& state, double totalMs, double targetMs)
{
    double perIteration = totalMs / static_cast<double>(state.iterations());
    state.counters["ms"] = perIteration;
    state.counters["target_ms"] = targetMs;
    state.counters["target_ratio"] = targetMs / perIteration;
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
    reportRatio(state, total, 10.0);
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
    reportRatio(state, total, 2.0);
}
BENCHMARK(BM_RedrawAfterOneObjectMoved)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

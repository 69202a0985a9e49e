// Object editing timings: a page of 200 lines in full-page mode, 1000 x 800
// client. A drag step is the editor's move plus the incremental
// recomposition it asks for; undo and redo replace the page's 200 objects
// by copies of a snapshot. Each benchmark prints "target_ratio" (target /
// measured: above 1 meets the target).
#include "page_view_bench.h"

#include "orvalis/pelodesk/editor_model.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace orvalis;
using namespace orvalis::pelodesk;

namespace {

struct LineData {
    int32_t type;
    int32_t weight;
    int32_t color;
    int32_t hide;
};

struct Fixture : bench::PageViewParts {
    std::unique_ptr<PageView> view;
    Point grip;

    Fixture()
    {
        ToolModule* line = tools.findModule(ORV_TYPE_LINE);
        if (!line)
            std::abort();
        FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
        // 200 lines of every type in a 10 x 20 grid over the page.
        for (int i = 0; i < 200; ++i) {
            const int32_t x = 60 + (i % 10) * 165;
            const int32_t y = 60 + (i / 10) * 108;
            Cadre* c = tools.createObject(page, *line, CadreRect{}, PageRect{x, y, x + 150, y + 90});
            const LineData d{i % 6, 1 + i % 7, 0, 1};
            std::memcpy(c->toolData, &d, sizeof d);
        }
        document.setCurrentIndex(0);
        view = bench::fullPageView(*this);
        // The first line's middle, in display points.
        const CadreRect r = page.firstCadre->displayRect;
        grip = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_DragStepWith200Lines(benchmark::State& state)
{
    Fixture& f = fixture();
    EditorModel& editor = f.view->editor();
    f.view->applyEditor(editor.move(f.grip, {}));
    f.view->applyEditor(editor.press(f.grip, {}));
    double total = 0;
    int step = 0;
    for (auto _ : state) {
        const Point at{f.grip.x + ((step++ % 2) ? 0 : 3), f.grip.y};
        const auto start = std::chrono::steady_clock::now();
        f.view->applyEditor(editor.move(at, {}));
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    f.view->applyEditor(editor.release(f.grip, {}));
    bench::reportRatio(state, total, 2.0);
}
BENCHMARK(BM_DragStepWith200Lines)->Unit(benchmark::kMillisecond);

void BM_UndoRedoOf200Lines(benchmark::State& state)
{
    Fixture& f = fixture();
    EditorModel& editor = f.view->editor();
    editor.PushUndo("Move", "Line");
    double total = 0;
    bool undo = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The objects replaced; the recomposition that follows is the view's.
        const EditorOutput out = editor.command(undo ? kEditUndo : kEditRedo);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out);
        undo = !undo;
    }
    bench::reportRatio(state, total, 1.0);
}
BENCHMARK(BM_UndoRedoOf200Lines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return orvalis::bench::runWidgetBenchmarks(argc, argv);
}

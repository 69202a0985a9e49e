// What the page view benchmarks share: the view's parts loaded from the stage
// folder, a view in full-page mode on a 1000 x 800 client, the report of the
// time per iteration against a target ("target_ratio" = target / measured:
// above 1 meets the target) and a main() with an offscreen QApplication.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/page_view.h"
#include "orvalis/pelodesk/paint_library.h"
#include "orvalis/pelodesk/tool_host.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace orvalis::bench {

// Messages, the paint library, the staged tools and an empty document using
// them; aborts when the stage folder lacks them.
struct PageViewParts {
    SilentMessageSink sink;
    Messages messages{sink, "Orvalis"};
    pelodesk::ToolHost tools;
    pelodesk::PaintLibrary paint;
    FaxDocument document;

    PageViewParts()
    {
        const char* stage = std::getenv("ORVALIS_STAGE_DIR");
        std::string folder = stage ? stage : ORVALIS_STAGE_DIR;
        if (!paint.load(folder, messages) || tools.loadTools(folder, nullptr, nullptr) < 1)
            std::abort();
        document.setToolHost(&tools);
    }
};

// A view of the document's current page in full-page mode with a 1000 x 800
// client, rebuilt.
inline std::unique_ptr<pelodesk::PageView> fullPageView(PageViewParts& parts)
{
    auto view = std::make_unique<pelodesk::PageView>(parts.document, parts.tools, parts.paint, parts.messages, false);
    view->setDocumentLoaded(true);
    view->resize(1000 + (view->width() - view->viewport()->width()),
                 800 + (view->height() - view->viewport()->height()));
    view->Rebuild();
    return view;
}

inline void reportRatio(benchmark::State& state, double totalMs, double targetMs)
{
    const double perIteration = totalMs / static_cast<double>(state.iterations());
    state.counters["ms"] = perIteration;
    state.counters["target_ms"] = targetMs;
    state.counters["target_ratio"] = targetMs / perIteration;
}

// Runs the registered benchmarks with a QApplication (offscreen unless the
// platform is set).
inline int runWidgetBenchmarks(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvalis::bench

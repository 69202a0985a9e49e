// The page view's incremental redraws with objects: grid dots only where the
// page was recomposed.
#include "orvalis/pelodesk/page_view.h"
#include "orvalis/pelodesk/paint_library.h"
#include "test_support.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/base/messages.h"
#include "orvalis/base/scripted_messages.h"

#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// Redraws after moving one object must leave a second, distant object alone. The black page area
// under the white object makes the check strict: a page pixel showing through is caught just as a
// grid dot would be.
TEST(PageViewRedraw, an_incremental_redraw_leaves_the_grid_off_untouched_objects)
{
    TempFolder folder;
    makeProgramFolder(folder.path(), {"white_tool", "data_tool"});
    ScriptedMessageSink sink = scriptedSink();
    Messages messages(sink, "Orvalis");
    ToolHost tools;
    ASSERT_EQ(tools.loadTools(folder.path(), nullptr, nullptr), 3);
    PaintLibrary paint;
    ASSERT_TRUE(paint.load(folder.path(), messages));
    FaxDocument document;
    document.setToolHost(&tools);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    document.setCurrentIndex(0);
    // A white object over a black page area, and a small black one elsewhere.
    for (int y = 0; y < 600; ++y)
        std::memset(page.row(y), 0x00, 80);
    tools.createObject(page, *tools.findModule(0x56), CadreRect{}, PageRect{0, 0, 600, 600});
    Cadre* moving = tools.createObject(page, *tools.findModule(0x53), CadreRect{}, PageRect{1000, 1000, 1100, 1100});
    PageView view(document, tools, paint, messages, true);
    view.setDocumentLoaded(true);
    view.resize(1000, 800);
    view.Rebuild();
    // At one bit per pixel the 600 pixels of the object are 75 bytes, and 0xFF is eight white
    // pixels. Rows are stepped by the stride, which may be wider than the object.
    auto whiteUnderObject = [&] {
        const auto& comp = view.compositionImage();
        const auto stride = static_cast<size_t>(view.compositionStride());
        for (size_t y = 0; y < 600; ++y)
            for (size_t b = 0; b < 75; ++b)
                if (comp[y * stride + b] != 0xFF)
                    return false;
        return true;
    };
    ASSERT_TRUE(whiteUnderObject()) << "the full composition draws the grid under the objects";
    moving->selected = 1;
    view.RedrawObjects(false);
    // Both edges shift by 40, so the object keeps its width of 100 and now spans 1040 to 1140,
    // still clear of the white object that ends at 600.
    moving->left += 40;
    moving->right += 40;
    view.RedrawObjects(false);
    EXPECT_TRUE(whiteUnderObject()) << "no grid dots over an object that was not redrawn";
    page.releaseCadres(&tools);
}

} // namespace

namespace {

// Kept outside the test because recordFault is a free function and has no other place to leave its
// lines.
std::vector<std::string> g_faults;

void recordFault(const char* where, const char* what)
{
    g_faults.push_back(std::string(where) + ": " + what);
}

TEST(PageViewFaults, an_exception_from_an_event_handler_is_logged_and_the_view_goes_on)
{
    TempFolder folder;
    makeProgramFolder(folder.path(), {"white_tool"});
    ScriptedMessageSink sink = scriptedSink();
    Messages messages(sink, "Orvalis");
    ToolHost tools;
    ASSERT_GT(tools.loadTools(folder.path(), nullptr, nullptr), 0);
    PaintLibrary paint;
    ASSERT_TRUE(paint.load(folder.path(), messages));
    FaxDocument document;
    document.setToolHost(&tools);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    document.setCurrentIndex(0);
    tools.createObject(page, *tools.findModule(0x56), CadreRect{}, PageRect{0, 0, 600, 600});
    PageView view(document, tools, paint, messages, false);
    view.setDocumentLoaded(true);
    view.resize(1000, 800);
    view.Rebuild();
    // A receiver of the editing commands' states that fails: pressing on the
    // object selects it and tells them from inside the mouse handler.
    int told = 0;
    // The exception leaves through the signal into the mouse handler that emitted it, so it must
    // be caught inside the view's event handling.
    QObject::connect(&view, &PageView::editCommandsChanged, [&] {
        ++told;
        throw std::runtime_error("receiver bug");
    });
    // The earlier log is put back after the clicks, so that later tests do not write into
    // g_faults.
    const FaultLog previous = setFaultLog(&recordFault);
    g_faults.clear();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    // A second click, far from the first, shows that the view still takes events after a handler
    // has failed.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(900, 700));
    setFaultLog(previous);
    EXPECT_GE(told, 1);
    // The expected list is built from told, so the test does not depend on how often the signal is
    // sent: two calls need two equal lines.
    EXPECT_EQ(g_faults, std::vector<std::string>(static_cast<size_t>(told), "PageView::viewportEvent: receiver bug"))
        << "one line for each event whose handler failed";
    page.releaseCadres(&tools);
}

} // namespace

// The page view's incremental redraws with objects: grid dots only where the
// page was recomposed.
#include "orvalis/pelodesk/page_view.h"
#include "orvalis/pelodesk/paint_library.h"
#include "test_support.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/scripted_messages.h"

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// Checks the composed image byte by byte: a white object hides a black area, a second object is
// selected and moved elsewhere, and the first object's square must be pure white before and after.
TEST(PageViewRedraw, an_incremental_redraw_leaves_the_grid_off_untouched_objects)
{
    TempFolder folder;
    makeProgramFolder(folder.path(), {"white_tool", "data_tool"});
    ScriptedMessageSink sink = scriptedSink();
    Messages messages(sink, "Orvalis");
    ToolHost tools;
    // Stops here on a short load, because the findModule results below are dereferenced without a
    // check.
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
    // At one bit per pixel, 75 bytes of 8 pixels make up the object's 600 columns, so a single
    // dark dot inside the square turns some byte into something other than 0xFF.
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
    // Both edges shift by 40, so the object keeps its width of 100 and goes from 1000..1100 to
    // 1040..1140, still clear of the checked 0..600.
    moving->left += 40;
    moving->right += 40;
    view.RedrawObjects(false);
    EXPECT_TRUE(whiteUnderObject()) << "no grid dots over an object that was not redrawn";
    page.releaseCadres(&tools);
}

} // namespace

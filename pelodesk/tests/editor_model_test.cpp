// The object editor without windows: display points and keys in, objects,
// undo steps, cursors and feedback out. Real tool plug-ins, a canvas that
// scales page pixels to the display by integer arithmetic.
#include "orvalis/pelodesk/editor_model.h"
#include "test_support.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/scripted_messages.h"
#include "orvalis/pelodesk/tool_host.h"

#include <cstring>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

// Rectangles compared and printed whole (the record is the tools' C type).
inline bool operator==(const CadreRect& a, const CadreRect& b)
{
    // Comparing the bytes works as long as the record has no padding between its members; one that
    // brought padding in would need a comparison member by member.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
inline std::ostream& operator<<(std::ostream& o, const CadreRect& r)
{
    // googletest uses this for its messages, so a failed comparison shows four coordinates and not
    // raw bytes.
    return o << '(' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << ')';
}

namespace {

// A display of the page at a fixed size, no scrolling unless set.
class FakeCanvas final : public EditorCanvas {
public:
    // Stands in for the view. The page is looked up in the document at each call, so a change of
    // the current page takes effect at once. The conversions need a current page, since they read
    // its width and rows.
    FakeCanvas(FaxDocument& document)
        : m_document(document) { }
    FaxPage* page() override { return m_document.currentPage(); }
    int pageIndex() override { return m_document.currentIndex(); }
    Size display() override { return size; }
    Point scroll() override { return scrollAt; }
    CadreRect screenToFax(const CadreRect& r) override
    {
        // For a display of 864 on a page of 1728 pixels, x = 100 becomes 100 * 1728 / 864 = 200.
        FaxPage* p = page();
        return {scale(r.left, p->header.width, size.width), scale(r.top, p->header.rows, size.height),
                scale(r.right, p->header.width, size.width), scale(r.bottom, p->header.rows, size.height)};
    }
    CadreRect faxToScreen(const CadreRect& r) override
    {
        FaxPage* p = page();
        // The way back loses what the division cuts off: page pixel 101 on a display of half the
        // size becomes 50, and 50 converts back to 100.
        return {scale(r.left, size.width, p->header.width), scale(r.top, size.height, p->header.rows),
                scale(r.right, size.width, p->header.width), scale(r.bottom, size.height, p->header.rows)};
    }
    bool gridOn() override { return grid; }
    GridSteps gridSteps() override { return steps; }
    void* toolWindow() override { return nullptr; }

    // The size of a fine page, so display and page coordinates are the same unless a test sets
    // another size. On a normal page of 1128 rows, two display rows then make one page row.
    Size size{1728, 2256};
    Point scrollAt{0, 0};
    bool grid = false;
    GridSteps steps{10.0, 10.0};

private:
    static int32_t scale(int32_t v, int32_t to, int32_t from)
    {
        // The product is formed in 64 bits, so it cannot overflow before the division. The result
        // is cut towards zero, and from must not be 0.
        return static_cast<int32_t>(static_cast<int64_t>(v) * to / from);
    }
    FaxDocument& m_document;
};

// Drives the editor as a window would, with points and commands. The model, the canvas and the
// documents are plain members, so tests can look at both sides after each event.
class EditorModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeProgramFolder(m_folder.path(), {"data_tool", "refusing_tool"});
        std::filesystem::create_symlink(stageDir() + "/Tools/Ligne.so", m_folder.path() + "/Tools/Ligne.so");
        // Four are Unknown, the data tool, the refusing tool and the line tool linked above. An
        // exact count shows a plug-in that failed to load before any test depends on it.
        ASSERT_EQ(m_tools.loadTools(m_folder.path(), nullptr, nullptr), 4);
        m_line = m_tools.findModule(ORV_TYPE_LINE);
        ASSERT_NE(m_line, nullptr);
        m_document.setToolHost(&m_tools);
        m_document.appendPage(createBlankPage(kPortrait, kFine));
        m_document.setCurrentIndex(0);
        // Tells the model which page is current. It is needed after each setCurrentIndex, as the
        // tests with several pages show.
        m_model.pageShown();
    }
    void TearDown() override
    {
        // The clipboard holds copies of objects with tool data of their own, so it is emptied
        // here, as the pages are, while the plug-ins are still loaded.
        m_model.releaseClipboard();
        m_document.clearPages();
    }

    FaxPage& page() { return *m_document.currentPage(); }
    // Arms tool, drags from a to b and releases: the new object.
    Cadre* create(Point a, Point b, ToolModule* tool = nullptr)
    {
        // The tool has to be armed for each object, because a creation disarms it. The new object
        // goes to the end of the list and so on top; after a refusal the result is the object that
        // was last before, or null.
        m_model.arm(tool ? tool : m_line);
        m_model.press(a, {});
        m_model.move(b, {});
        m_model.release(b, {});
        return page().lastCadre;
    }
    // Hover, press, move and release as a user drags.
    void drag(Point a, Point b, Keys keys = {})
    {
        // The hover comes first, as with a real mouse, and lets the model find the object or
        // handle under the pointer before the button goes down.
        m_model.move(a, keys);
        m_model.press(a, keys);
        m_model.move(b, keys);
        m_model.release(b, keys);
    }
    void click(Point a, Keys keys = {})
    {
        m_model.move(a, keys);
        m_model.press(a, keys);
        m_model.release(a, keys);
    }
    int undoCount()
    {
        // Counts by undoing, so the page is left in its oldest reachable state with the steps
        // waiting as redo.
        int n = 0;
        while (m_model.commandEnabled(kEditUndo)) {
            m_model.command(kEditUndo);
            ++n;
        }
        return n;
    }

    TempFolder m_folder;
    ToolHost m_tools;
    FaxDocument m_document;
    ScriptedMessageSink m_sink = scriptedSink();
    Messages m_messages{m_sink, "Orvalis"};
    FakeCanvas m_canvas{m_document};
    // Declared after the document, tools, messages and canvas it is given, since members are
    // initialised in this order and destroyed in the reverse one.
    EditorModel m_model{m_document, m_tools, m_messages, m_canvas};
    ToolModule* m_line = nullptr;
};

// The Undo button's tooltip for a step.
std::string undoText(const std::string& label)
{
    // String 91 is the tooltip's fixed part; with no step to undo the tooltip is this string
    // alone.
    return std::string(stringTableText(91)) + " " + label;
}

CadreRect rectOf(const Cadre* c)
{
    // A missing object gives a rectangle that no test expects, so the comparison fails with a
    // message and does not crash.
    return c ? c->displayRect : CadreRect{-1, -1, -1, -1};
}

// Creation drags: the rectangle always runs from its top-left corner.
struct CreationRow {
    const char* name;
    Point press;
    Point to;
    CadreRect expected;
};
class Creation : public EditorModelTest, public ::testing::WithParamInterface<CreationRow> { };

// The display has the size of the page, so the object's page coordinates must equal the display
// rectangle. The left and the bottom edge stand for both axes.
TEST_P(Creation, gives_the_normalised_rectangle_and_records_add)
{
    const CreationRow& row = GetParam();
    Cadre* c = create(row.press, row.to);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rectOf(c), row.expected);
    EXPECT_EQ(c->left, row.expected.left);
    EXPECT_EQ(c->bottom, row.expected.bottom);
    EXPECT_EQ(m_model.state(), kEditIdle);
    EXPECT_EQ(m_model.armedTool(), nullptr) << "a creation disarms the tool";
    EXPECT_EQ(m_model.currentObject(), c);
    EXPECT_EQ(m_model.undoTooltip(), undoText("Add Line"));
    EXPECT_TRUE(m_document.modified());
}

// Pressing at (300,300) and releasing at (100,200) gives (100,200,300,300): the smaller value of
// each axis becomes left or top. A click leaves a rectangle without width or height, and it is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Drags, Creation,
    ::testing::Values(CreationRow{"down_right", {100, 100}, {300, 150}, {100, 100, 300, 150}},
                      CreationRow{"up_left_ends_at_the_press_point", {300, 300}, {100, 200}, {100, 200, 300, 300}},
                      CreationRow{"click_without_drag_is_a_single_point", {50, 60}, {50, 60}, {50, 60, 50, 60}}),
    [](const auto& row) { return std::string(row.param.name); });

// The same tool is used twice: once with press and release at one point, once with a real drag.
// The history counter stays at 1, so the refused object leaves no trace to undo.
TEST_F(EditorModelTest, a_tool_asked_on_release_may_refuse_but_a_click_is_not_asked)
{
    ToolModule* refusing = m_tools.findModule(0x5A);
    Cadre* point = create({10, 10}, {10, 10}, refusing);
    ASSERT_NE(point, nullptr) << "a single point is kept: the tool is not asked";
    EXPECT_TRUE(m_model.commandEnabled(kEditUndo));
    EXPECT_EQ(page().cadreCount(), 1);
    create({100, 100}, {200, 200}, refusing);
    EXPECT_EQ(page().cadreCount(), 1) << "the refused object is removed";
    EXPECT_EQ(m_model.currentObject(), nullptr);
    EXPECT_EQ(m_model.objectUnderPointer(), nullptr);
    EXPECT_EQ(m_model.history()->counter(), 1) << "no step for a refused object";
}

TEST_F(EditorModelTest, a_press_right_of_the_page_keeps_the_tool_armed)
{
    m_canvas.size = {800, 1000};
    m_model.arm(m_line);
    // x = 900 lies outside the display width of 800. The press is ignored and the tool is not
    // lost.
    m_model.press({900, 10}, {});
    EXPECT_EQ(m_model.state(), kEditArmed);
    EXPECT_EQ(m_model.armedTool(), m_line);
    EXPECT_EQ(page().cadreCount(), 0);
    m_model.press({100, 10}, {});
    EXPECT_EQ(m_model.state(), kEditCreating) << "the next press on the page creates";
}

// The empty page and eight edits make nine states. Six undos from the last one reach the state
// after edit 2, so the states after edits 2 to 8 are kept and the older two are dropped.
TEST_F(EditorModelTest, eight_edits_leave_six_undos_the_last_back_to_the_second_edit)
{
    Cadre* c = create({100, 100}, {300, 200}); // edit 1
    CadreRect afterSecond{};
    for (int i = 0; i < 7; ++i) { // edits 2..8: moves of 10 pixels
        // The press follows the object: it starts in its middle at x = 200 and moves on by 10, as
        // the object does with each step.
        const Point from{200 + 10 * i, 150};
        drag(from, {from.x + 10, 150});
        // Taken from the page again after each edit and not carried over from before.
        c = page().firstCadre;
        if (i == 0)
            afterSecond = rectOf(c);
    }
    EXPECT_EQ(m_model.history()->entryCount(), UndoHistory::kMaxEntries);
    EXPECT_EQ(m_model.history()->counter(), 6);
    EXPECT_EQ(undoCount(), 6);
    // Edit 2 is the first move, so the rectangle is (110,100,310,200).
    EXPECT_EQ(rectOf(page().firstCadre), afterSecond);
    EXPECT_EQ(m_model.undoTooltip(), std::string(stringTableText(91))) << "the oldest kept entry is the base now";
    m_model.command(kEditRedo);
    EXPECT_EQ(m_model.history()->counter(), 1);
    // A new step after undoing drops the redo entries and lowers the counter.
    drag({250, 150}, {260, 150});
    EXPECT_FALSE(m_model.commandEnabled(kEditRedo));
    EXPECT_EQ(m_model.history()->counter(), 2);
}

// The two creations are steps 1 and 2 and the cut adds none. Undo therefore goes from step 2 back
// to step 1, where just the first object exists, and the cut object does not return to the page.
TEST_F(EditorModelTest, undo_after_cut_returns_before_the_last_recorded_step)
{
    create({100, 100}, {300, 200});
    Cadre* second = create({400, 400}, {500, 500});
    ASSERT_EQ(m_model.currentObject(), second);
    m_model.command(kEditCut);
    EXPECT_EQ(page().cadreCount(), 1);
    EXPECT_FALSE(m_model.clipboard().empty());
    m_model.command(kEditUndo);
    EXPECT_EQ(page().cadreCount(), 1) << "back to after the first Add: the cut records nothing";
    EXPECT_EQ(m_model.currentObject(), page().firstCadre) << "the restored selection, no stale object";
    EXPECT_EQ(m_model.objectUnderPointer(), nullptr);
}

// Undo and redo put other objects on the page, so a pointer kept from before would point to one
// that is gone. The hover sets such a pointer on purpose, to see it cleared.
TEST_F(EditorModelTest, undo_and_redo_replace_the_objects_and_forget_every_pointer)
{
    create({100, 100}, {300, 200});
    m_model.move({200, 150}, {});
    ASSERT_NE(m_model.objectUnderPointer(), nullptr);
    m_model.command(kEditUndo);
    EXPECT_EQ(page().cadreCount(), 0);
    EXPECT_EQ(m_model.currentObject(), nullptr);
    EXPECT_EQ(m_model.objectUnderPointer(), nullptr);
    EXPECT_EQ(m_model.redoTooltip(), std::string(stringTableText(92)) + " Add Line");
    m_model.command(kEditRedo);
    ASSERT_EQ(page().cadreCount(), 1);
    EXPECT_EQ(rectOf(page().firstCadre), (CadreRect{100, 100, 300, 200}));
    EXPECT_NE(page().firstCadre->toolData, nullptr) << "the tool's data is copied back";
}

TEST_F(EditorModelTest, pasting_a_normal_page_object_on_a_fine_page_doubles_its_height_each_time)
{
    // Page 2 is normal with 1128 rows on a display of 2256, so the object drawn 60 display rows
    // high covers 30 page rows.
    auto& normal = m_document.appendPage(createBlankPage(kPortrait, kNormal));
    m_document.setCurrentIndex(1);
    m_model.pageShown();
    Cadre* c = create({100, 100}, {300, 160});
    ASSERT_EQ(rectOf(c), (CadreRect{100, 100, 300, 160}));
    m_model.command(kEditCopy);
    // The copy marks the object itself with its origin. The paste needs this to know that the
    // height has to be doubled.
    EXPECT_TRUE(c->handleFlags & kCopiedFromNormal);
    m_document.setCurrentIndex(0);
    m_model.pageShown();
    // A paste lands at the scroll position, so both copies have their corner at (20,30).
    m_canvas.scrollAt = {20, 30};
    m_model.command(kEditPaste);
    m_model.command(kEditPaste);
    ASSERT_EQ(page().cadreCount(), 2);
    // The clipboard holds 30 normal rows (60 fine ones); on the fine page
    // each paste gets the height doubled from the clipboard's, both the same.
    const CadreRect held = m_model.clipboard().objects()[0]->displayRect;
    for (Cadre* pasted = page().firstCadre; pasted; pasted = pasted->next) {
        EXPECT_EQ(rectOf(pasted), (CadreRect{20, 30, 220, 30 + 2 * (held.bottom - held.top)}));
        EXPECT_EQ(pasted->bottom - pasted->top, 60);
        // The page number kept in an object counts from 1, while the document's index counts from
        // 0.
        EXPECT_EQ(pasted->page, 1);
    }
    EXPECT_EQ(m_model.undoTooltip(), undoText("Paste Line"));
    (void)normal;
}

// The object is 300 by 200 and the display 864 by 1128. A corner at (800,1100) would push it out,
// so it moves to 864 - 300 = 564 and 1128 - 200 = 928. Clamping before the conversion keeps the
// doubled page coordinates inside 1728 and 2256 too.
TEST_F(EditorModelTest, a_pasted_rectangle_is_kept_inside_the_display_before_conversion)
{
    m_canvas.size = {864, 1128};
    create({100, 100}, {400, 300});
    m_model.command(kEditCopy);
    m_canvas.scrollAt = {800, 1100};
    m_model.command(kEditPaste);
    Cadre* pasted = page().lastCadre;
    EXPECT_EQ(rectOf(pasted), (CadreRect{564, 928, 864, 1128}));
    EXPECT_LE(pasted->right, 1728);
    EXPECT_LE(pasted->bottom, 2256);
}

// Creating and locking are the two recorded steps, so the counter must still be 2 after the
// attempted drag. The object can be current and show its locked frame, yet selecting all and
// dragging an area around it both leave its selected mark at 0.
TEST_F(EditorModelTest, a_locked_object_is_selected_but_never_moved_and_skipped_by_area_and_select_all)
{
    Cadre* c = create({100, 100}, {300, 200});
    m_model.command(kEditLock);
    EXPECT_EQ(m_model.undoTooltip(), undoText("Lock Line"));
    EditorOutput hover = m_model.move({200, 150}, {});
    EXPECT_EQ(c->hitCode, kHitLocked);
    EXPECT_EQ(hover.cursor, EditorCursor::Forbidden);
    drag({200, 150}, {400, 400});
    EXPECT_EQ(rectOf(c), (CadreRect{100, 100, 300, 200}));
    EXPECT_EQ(m_model.history()->counter(), 2) << "no step for a locked object";
    Feedback f = m_model.feedback();
    ASSERT_EQ(f.objects.size(), 1u);
    EXPECT_TRUE(f.objects[0].locked);
    EXPECT_FALSE(f.objects[0].grayFrame);
    m_model.command(kEditSelectAll);
    EXPECT_EQ(c->selected, 0);
    drag({50, 50}, {600, 600});
    EXPECT_EQ(c->selected, 0) << "area selection skips it";
}

TEST_F(EditorModelTest, shift_click_adds_and_the_frame_animates_from_the_second_object)
{
    Cadre* a = create({100, 100}, {300, 200});
    Cadre* b = create({400, 400}, {600, 500});
    click({200, 150});
    EXPECT_FALSE(m_model.animating());
    EXPECT_EQ(m_model.currentObject(), a);
    // The first of the two key flags is Shift. With two objects selected there is no single
    // current object any more, and commands work on the selection.
    click({500, 450}, {true, false});
    EXPECT_EQ(a->selected + b->selected, 2);
    EXPECT_EQ(m_model.selectedCount(), 2);
    EXPECT_EQ(m_model.currentObject(), nullptr);
    EXPECT_TRUE(m_model.animating());
    // The bounds are the smallest rectangle around both objects. Each object keeps its distance
    // from them: 400 - 100 = 300 for the left edge of the second.
    EXPECT_EQ(m_model.selectionBounds(), (CadreRect{100, 100, 600, 500}));
    ASSERT_TRUE(m_model.feedback().selectionFrame);
    EXPECT_EQ(b->selectionOffsets.left, 300);
    const int before = m_model.feedback().phase;
    m_model.tick();
    // The phase runs from 1 to 8 and starts again: 7 gives 8, and 8 gives 8 % 8 + 1 = 1.
    EXPECT_EQ(m_model.feedback().phase, before % 8 + 1);
}

TEST_F(EditorModelTest, moving_a_selection_leaves_its_locked_objects_in_place)
{
    Cadre* a = create({100, 100}, {300, 200});
    Cadre* b = create({400, 400}, {600, 500});
    // A locked object cannot be selected through the editor, so the marks are set by hand.
    // ShowSelection then makes the model take them over.
    b->locked = 1;
    a->selected = b->selected = 1;
    m_model.ShowSelection();
    // The point (350,300) lies between the two objects but inside the bounds around them, so it
    // takes hold of the selection and of no single object.
    click({350, 300});
    EXPECT_EQ(m_model.history()->counter(), 2) << "a click inside the selection records no step";
    drag({350, 300}, {400, 350});
    // The drag goes 50 pixels to the right and down. The step is recorded as a move of the
    // selection, although one of its objects stayed behind.
    EXPECT_EQ(rectOf(a), (CadreRect{150, 150, 350, 250}));
    EXPECT_EQ(rectOf(b), (CadreRect{400, 400, 600, 500}));
    EXPECT_EQ(m_model.undoTooltip(), undoText("Move Selection"));
}

// The cycle goes through the stacking order and wraps at both ends. With a single object the next
// one is itself, and it must not lose its selection on the way.
TEST_F(EditorModelTest, tab_on_the_only_object_keeps_it_selected_and_cycles_otherwise)
{
    Cadre* a = create({100, 100}, {300, 200});
    m_model.command(kEditNextObject);
    EXPECT_EQ(m_model.currentObject(), a);
    EXPECT_EQ(a->selected, 1);
    Cadre* b = create({400, 400}, {600, 500});
    m_model.command(kEditNextObject);
    EXPECT_EQ(m_model.currentObject(), a) << "after the top-most comes the bottom-most";
    m_model.command(kEditPreviousObject);
    EXPECT_EQ(m_model.currentObject(), b);
    m_model.command(kEditEscape);
    EXPECT_EQ(m_model.currentObject(), nullptr);
    m_model.command(kEditNextObject);
    EXPECT_EQ(m_model.currentObject(), a) << "with none current: the bottom-most";
}

// Alignments of one object against the page (864 x 1128 display, half the page).
struct AlignRow {
    const char* name;
    int command;
    CadreRect start;
    CadreRect expected;
    const char* label;
};
class Alignment : public EditorModelTest, public ::testing::WithParamInterface<AlignRow> { };

TEST_P(Alignment, moves_the_object_and_records_a_step_even_when_nothing_moved)
{
    const AlignRow& row = GetParam();
    m_canvas.size = {864, 1128};
    Cadre* c = create({row.start.left, row.start.top}, {row.start.right, row.start.bottom});
    m_model.command(row.command);
    EXPECT_EQ(rectOf(c), row.expected);
    // undoText("") ends in a space, so the row's label can follow it directly.
    EXPECT_EQ(m_model.undoTooltip(), std::string(undoText("")) + row.label + " Line");
}

// The object is 200 by 100. Aligned right it starts at 864 - 200 = 664, aligned to the bottom at
// 1128 - 100 = 1028, and centred at (864 - 200) / 2 = 332 and (1128 - 100) / 2 = 514. An object
// 1127 high is not moved by "Center" in either direction: its left edge stays at 100 and does not
// go to 332.
INSTANTIATE_TEST_SUITE_P(
    Page, Alignment,
    ::testing::Values(
        AlignRow{"left", kEditAlignLeft, {100, 100, 300, 200}, {0, 100, 200, 200}, "Align left"},
        AlignRow{"right", kEditAlignRight, {100, 100, 300, 200}, {664, 100, 864, 200}, "Align right"},
        AlignRow{"top", kEditAlignTop, {100, 100, 300, 200}, {100, 0, 300, 100}, "Align up"},
        AlignRow{"bottom", kEditAlignBottom, {100, 100, 300, 200}, {100, 1028, 300, 1128}, "Align bottom"},
        AlignRow{"center", kEditCenter, {100, 100, 300, 200}, {332, 514, 532, 614}, "Center"},
        AlignRow{"center_vertically", kEditCenterVertically, {100, 100, 300, 200}, {100, 514, 300, 614}, "Center vertically"},
        AlignRow{"center_full_height_stays", kEditCenter, {100, 0, 300, 1127}, {100, 0, 300, 1127}, "Center"},
        AlignRow{"center_horizontally_full_width_stays", kEditCenterHorizontally, {0, 10, 863, 20}, {0, 10, 863, 20}, "Center horizontally"}),
    [](const auto& row) { return std::string(row.param.name); });

// Mirroring by dragging a handle across the opposite edge.
struct MirrorRow {
    const char* name;
    Point handle;
    Point to;
    int32_t hit;
    uint32_t bit;
    CadreRect expected;
};
class Mirroring : public EditorModelTest, public ::testing::WithParamInterface<MirrorRow> { };

TEST_P(Mirroring, swaps_sides_and_notes_the_direction)
{
    const MirrorRow& row = GetParam();
    Cadre* c = create({100, 100}, {300, 200});
    m_model.move(row.handle, {});
    m_model.press(row.handle, {});
    m_model.move(row.to, {});
    // Looked at before the release, while the drag is still going on. The mask 0x3800 covers the
    // three mirror bits and leaves the object's other handle flags out of the comparison.
    EXPECT_EQ(c->hitCode, row.hit);
    EXPECT_EQ(c->handleFlags & 0x3800u, row.bit);
    m_model.release(row.to, {});
    EXPECT_EQ(rectOf(c), row.expected);
    EXPECT_EQ(m_model.undoTooltip(), undoText("Resize Line"));
}

// Dragging the bottom right corner to (250,50) crosses the top edge at 100. The old top becomes
// the bottom, 50 becomes the top and the right edge follows to 250, which gives (100,50,250,100),
// now held at the top right. The middle handle changes rows alone, so left and right stay at 100
// and 300.
INSTANTIATE_TEST_SUITE_P(
    Handles, Mirroring,
    ::testing::Values(
        MirrorRow{"bottom_right_above_top", {300, 200}, {250, 50}, kHitTopRight, kMirrorCounterClockwise, {100, 50, 250, 100}},
        MirrorRow{"bottom_right_left_of_left", {300, 200}, {50, 150}, kHitBottomLeft, kMirrorClockwise, {50, 100, 100, 150}},
        MirrorRow{"bottom_right_to_the_opposite_corner", {300, 200}, {50, 50}, kHitTopLeft, kMirrorOpposite, {50, 50, 100, 100}},
        MirrorRow{"bottom_middle_above_top", {200, 200}, {200, 40}, kHitTopMiddle, kMirrorOpposite, {100, 40, 300, 100}},
        MirrorRow{"bottom_right_inside_no_mirror", {300, 200}, {250, 150}, kHitBottomRight, 0, {100, 100, 250, 150}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EditorModelTest, without_the_mirror_flag_an_edge_stops_at_the_opposite_one)
{
    Cadre* c = create({100, 100}, {300, 200});
    // The flag is cleared on this one object, so a tool can allow or forbid mirroring for its
    // objects.
    c->handleFlags &= ~static_cast<uint32_t>(kHandleMirror);
    // The target lies beyond both opposite edges, and the rectangle ends as it began. The second
    // drag stays on the near side of them and resizes normally.
    drag({300, 200}, {50, 50});
    EXPECT_EQ(rectOf(c), (CadreRect{100, 100, 300, 200}));
    drag({300, 200}, {200, 250});
    EXPECT_EQ(rectOf(c), (CadreRect{100, 100, 200, 250}));
}

TEST_F(EditorModelTest, hit_testing_finds_handles_of_the_current_object_and_the_top_most_object)
{
    Cadre* a = create({100, 100}, {300, 200});
    Cadre* b = create({200, 150}, {400, 300});
    // The point lies inside both rectangles, and the object created later is the one found.
    EditorOutput out = m_model.move({250, 180}, {});
    EXPECT_EQ(m_model.objectUnderPointer(), b) << "the top-most wins";
    EXPECT_EQ(out.cursor, EditorCursor::SizeAll);
    EXPECT_EQ(out.status, std::string("Line Horizontal : Weight = 1"));
    // A handle reaches beyond its corner: (393,307) is 7 pixels off (400,300) in both directions
    // and still counts. In the same way (300,142) is 8 pixels above the middle of the top edge,
    // where 200 + 200 / 2 = 300.
    out = m_model.move({393, 307}, {});
    EXPECT_EQ(b->hitCode, kHitBottomRight);
    EXPECT_EQ(out.cursor, EditorCursor::SizeNwSe);
    out = m_model.move({300, 142}, {});
    EXPECT_EQ(b->hitCode, kHitTopMiddle) << "middle = left + width / 2";
    EXPECT_EQ(out.cursor, EditorCursor::SizeNs);
    out = m_model.move({1000, 1000}, {});
    EXPECT_EQ(m_model.objectUnderPointer(), nullptr);
    EXPECT_EQ(out.cursor, EditorCursor::Arrow);
    // Once the pointer is over neither object, both must have given up their hover mark.
    EXPECT_EQ(a->hover + b->hover, 0);
}

TEST_F(EditorModelTest, delete_asks_first_and_no_changes_nothing)
{
    create({100, 100}, {300, 200});
    // The question names the object's kind. The answers are queued before each command, because
    // the command waits for its answer.
    m_sink.expect(115, kIdNo, "Delete object Line ?");
    m_model.command(kEditDelete);
    EXPECT_EQ(page().cadreCount(), 1);
    m_sink.expect(115, kIdYes);
    m_model.command(kEditDelete);
    EXPECT_EQ(page().cadreCount(), 0);
    EXPECT_EQ(m_model.currentObject(), nullptr);
    EXPECT_EQ(m_model.undoTooltip(), undoText("Delete Line"));
}

TEST_F(EditorModelTest, delete_all_in_the_document_records_a_step_on_every_page_that_had_objects)
{
    // Objects are placed on pages 1 and 3 and page 2 is left empty, so the command meets both
    // kinds of page.
    create({100, 100}, {300, 200});
    m_document.appendPage(createBlankPage(kPortrait, kFine));
    m_document.appendPage(createBlankPage(kPortrait, kFine));
    m_document.setCurrentIndex(2);
    m_model.pageShown();
    create({100, 100}, {300, 200});
    m_sink.expect(118, kIdYes);
    m_model.command(kEditDeleteDocumentObjects);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_document.pageAt(i)->cadreCount(), 0);
    EXPECT_EQ(m_model.undoTooltip(), undoText("Delete Objects in the page"));
    // Undo works on the history of the page that is shown, so page 1 has to become current before
    // its step can be taken back. The other pages stay as the deletion left them.
    m_document.setCurrentIndex(0);
    m_model.pageShown();
    m_model.command(kEditUndo);
    EXPECT_EQ(page().cadreCount(), 1) << "page 1 has its own step";
    // The history hangs on the page and is made when a first step is recorded, so a null pointer
    // shows that none was.
    EXPECT_EQ(m_document.pageAt(1)->editorData, nullptr) << "page 2 had no objects: no step";
}

TEST_F(EditorModelTest, commands_are_enabled_by_the_selection)
{
    EXPECT_FALSE(m_model.commandEnabled(kEditCopy));
    EXPECT_FALSE(m_model.commandEnabled(kEditPaste));
    EXPECT_TRUE(m_model.commandEnabled(kEditProperties)) << "document properties with a page";
    create({100, 100}, {300, 200});
    create({400, 400}, {600, 500});
    EXPECT_TRUE(m_model.commandEnabled(kEditCopy));
    EXPECT_TRUE(m_model.commandEnabled(kEditDown));
    // The object created last is current and on top, so it can go down but not up.
    EXPECT_FALSE(m_model.commandEnabled(kEditUp)) << "the top-most cannot go up";
    m_model.command(kEditSelectAll);
    EXPECT_TRUE(m_model.commandEnabled(kEditDelete));
    // Properties belong to one object or to the document; with several objects selected there is
    // no single target.
    EXPECT_FALSE(m_model.commandEnabled(kEditProperties));
    EXPECT_FALSE(m_model.commandEnabled(kEditSelectionLeft)) << "the pointer is not inside the selection";
    // The pointer was last at (600,500), the corner where the creation ended. Now it is between
    // the two objects and inside their common bounds, and the command becomes available.
    m_model.move({350, 300}, {});
    EXPECT_TRUE(m_model.commandEnabled(kEditSelectionLeft));
    m_model.command(kEditCopy);
    EXPECT_TRUE(m_model.commandEnabled(kEditPaste));
    m_document.clearPages();
    // Clearing the pages destroys the objects, so the model has to drop its pointers to them
    // before it is asked anything else.
    m_model.forgetObjects();
    EXPECT_FALSE(m_model.commandEnabled(kEditPaste)) << "no page: nothing";
}

// The list runs from the bottom-most to the top-most object. It starts as a, b, c; Back gives c,
// a, b, Up changes c with its neighbour to a, c, b, and Top restores a, b, c. The object c stays
// current throughout.
TEST_F(EditorModelTest, order_commands_move_the_current_object_in_the_list)
{
    Cadre* a = create({100, 100}, {300, 200});
    Cadre* b = create({400, 400}, {600, 500});
    Cadre* c = create({700, 700}, {800, 800});
    m_model.command(kEditBack);
    EXPECT_EQ(page().firstCadre, c);
    EXPECT_EQ(m_model.undoTooltip(), undoText("Background Line"));
    m_model.command(kEditUp);
    EXPECT_EQ(page().firstCadre, a);
    EXPECT_EQ(a->next, c);
    m_model.command(kEditTop);
    EXPECT_EQ(page().lastCadre, c);
    EXPECT_EQ(b->next, c);
}

TEST_F(EditorModelTest, the_context_menu_follows_what_is_under_the_pointer)
{
    // Nothing is on the page yet, and properties are still offered, then for the document.
    ContextMenu empty = m_model.rightPress({50, 50}, {}, nullptr);
    EXPECT_EQ(empty.kind, ContextMenu::EmptyArea);
    EXPECT_TRUE(empty.properties);
    EXPECT_FALSE(empty.copyEnabled);
    Cadre* a = create({100, 100}, {300, 200});
    create({400, 400}, {600, 500});
    ContextMenu object = m_model.rightPress({200, 150}, {}, nullptr);
    EXPECT_EQ(object.kind, ContextMenu::Object);
    EXPECT_EQ(object.title, "Line");
    EXPECT_TRUE(object.order);
    EXPECT_FALSE(object.downEnabled) << "the bottom-most";
    EXPECT_TRUE(object.upEnabled);
    EXPECT_TRUE(object.alignment);
    EXPECT_TRUE(object.properties);
    // The right press also selects the object it hits, so the menu's commands apply to what the
    // user sees under the pointer.
    EXPECT_EQ(m_model.currentObject(), a);
    // The hit code is reset, so no drag can start from the right press.
    EXPECT_EQ(a->hitCode, kHitNone);
    m_model.command(kEditSelectAll);
    // The point is on neither object but inside the bounds of the selection, which gives the third
    // kind of menu.
    ContextMenu selection = m_model.rightPress({350, 300}, {}, nullptr);
    EXPECT_EQ(selection.kind, ContextMenu::Selection);
    EXPECT_FALSE(selection.lockEnabled);
    EXPECT_TRUE(selection.alignment);
}

TEST_F(EditorModelTest, properties_returning_zero_delete_the_object)
{
    ToolModule* refusing = m_tools.findModule(0x5A);
    // Made by a click, because the tool would refuse an object that was dragged. The double click
    // then opens its properties, and their zero result removes the object.
    Cadre* c = create({10, 10}, {10, 10}, refusing);
    ASSERT_EQ(m_model.currentObject(), c);
    m_model.doubleClick({10, 10}, {});
    EXPECT_EQ(page().cadreCount(), 0);
    EXPECT_EQ(m_model.currentObject(), nullptr);
}

// After a change of the display size the page's own objects are scaled by the caller, here the
// loop. The copies in the clipboard and in the history are the model's task in pageShown.
TEST_F(EditorModelTest, a_rebuild_rescales_the_clipboard_and_the_undo_snapshots)
{
    create({100, 100}, {300, 200});
    m_model.command(kEditCopy);
    m_canvas.size = {864, 1128};
    for (Cadre* c = page().firstCadre; c; c = c->next)
        c->displayRect = scaledDisplayRect(*c, 864, 1128, 1728, 2256);
    m_model.pageShown();
    EXPECT_EQ(m_model.clipboard().objects()[0]->displayRect, (CadreRect{50, 50, 150, 100}));
    // Undo and redo bring the object back from its snapshot, so the rectangle checked next is the
    // snapshot's and not the one scaled in the loop.
    m_model.command(kEditUndo);
    m_model.command(kEditRedo);
    EXPECT_EQ(rectOf(page().firstCadre), (CadreRect{50, 50, 150, 100}));
}

} // namespace

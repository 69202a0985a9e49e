// The editor's page list, zoom steps, first and last page, and recent files,
// on the real main window offscreen.
#include "orvalis/pelodesk/command_table.h"
#include "orvalis/pelodesk/page_history.h"
#include "orvalis/pelodesk/page_list_panel.h"
#include "orvalis/pelodesk/recent_files.h"
#include "orvalis/pelodesk/undo_history.h"
#include "sample_files.h"
#include "shell_fixture.h"

#include <QDockWidget>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

namespace ct = orvalis::convert::testing;

// Builds documents whose pages can be told apart by content, and sends the drag and wheel events
// the tests need. Tests compare tags, not page numbers, because a moved page is renumbered while
// its tag travels with its raster.
class PageListTest : public ShellTest {
protected:
    // A document of pages tagged 1..count: the first byte of row 5 holds the
    // tag, and a black band runs lower on each page.
    void writeTaggedDocument(const std::string& path, int pages, int32_t rows = kFineRows)
    {
        // Declared before the document, so it is destroyed after it; the document keeps a pointer
        // to the host.
        ToolHost host;
        EXPECT_GT(host.loadTools(m_program, nullptr, nullptr), 0);
        FaxDocument d;
        d.setToolHost(&host);
        for (int i = 0; i < pages; ++i) {
            FaxPage& p = d.appendPage(createPage(kFaxRowPixels, rows, kFaxRowBytes));
            p.header.resolution = kFine;
            // Stored inverted because clear bits are black: page 1 holds 0xFE, which reads back as
            // 1. One byte tells 255 pages apart; page 256 would read 0, like no page at all.
            p.row(5)[0] = static_cast<uint8_t>(~(i + 1));
            // The start wraps and the end is clipped to the page. With 96 rows, page 6 starts at
            // 90 and gets only rows 90 to 95, and page 7 wraps to row 4. Its band crosses row 5
            // but begins at byte 20, so the tag in byte 0 survives.
            for (int32_t y = (40 + 10 * i) % rows; y < std::min(rows, (40 + 10 * i) % rows + 20); ++y)
                std::memset(p.row(y) + 20, 0x00, 100);
        }
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(writeDocument(path, d, &host, nullptr), 1);
    }
    // The cast drops the high bits that ~ sets after promotion to int. A null page gives 0, which
    // no page of the small documents carries.
    static int tagOf(const FaxPage* page) { return page ? static_cast<uint8_t>(~page->row(5)[0]) : 0; }
    // Tags in document order, so {2, 3, 1} means that the page written first now stands last.
    std::vector<int> order(MainWindow& w)
    {
        std::vector<int> tags;
        for (int i = 0; i < w.document().pageCount(); ++i)
            tags.push_back(tagOf(w.document().pageAt(i)));
        return tags;
    }
    // The command toggles the panel, so this must be called while it is hidden; called on a
    // visible panel it would hide it and fail the first check.
    void showPanel(MainWindow& w)
    {
        w.dispatch(kCmdPageList);
        ASSERT_TRUE(w.pageListDock()->isVisible());
        ASSERT_TRUE(w.action(kCmdPageList)->isChecked());
        // The rows are laid out once the panel shows.
        PageListPanel& panel = w.pageList();
        // Row rectangles are empty until the layout has run, and rowPoint and the row height
        // checks would then work from nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.visualRect(panel.model()->index(0, 0)).height() > 0; }, 10000));
        QApplication::processEvents();
    }
    // A drag from row from of the panel dropped at a viewport point, as the drag's events arrive.
    void dragRow(PageListPanel& panel, int from, QPoint at)
    {
        // The panel makes the data itself, so the drop is recognised as its own. The events only
        // borrow the pointer, so the data must outlive all three of them.
        std::unique_ptr<QMimeData> carried(panel.dragData(from));
        QWidget* target = panel.viewport();
        // Enter, move and drop go in the order a real drag gives, to the viewport, which is where
        // an item view receives them. sendEvent delivers at once, so each answer can be checked
        // before the next event.
        QDragEnterEvent enter(at, Qt::MoveAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::MoveAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        ASSERT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(at), Qt::MoveAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    static QPoint rowPoint(PageListPanel& panel, int row, double fraction)
    {
        // A fraction of 0 is the top of the row and 1 the bottom. The half that is hit decides the
        // side of a drop: 0.25 means before the row, 0.75 after it. The row must be scrolled into
        // view for the point to lie inside the viewport.
        QRect cell = panel.visualRect(panel.model()->index(row, 0));
        return {cell.center().x(), cell.top() + static_cast<int>(cell.height() * fraction)};
    }
    static void wheel(QWidget* target, int angle, Qt::KeyboardModifiers keys)
    {
        // The wheel turns over the middle of the target. Angles are in eighths of a degree, so 120
        // is one notch, positive away from the user.
        QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, keys,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
};

// Follows the current page both ways, from a click in the panel to the document and from a command
// back to the panel, then checks that the panel's visibility outlives the application.
TEST_F(PageListTest, the_panel_marks_the_current_page_and_a_click_shows_that_page)
{
    std::string path = m_root.file("four.plr");
    writeTaggedDocument(path, 4);
    auto app = start(path);
    MainWindow& w = *app->window();
    EXPECT_FALSE(w.pageListDock()->isVisible()) << "hidden until asked for";
    showPanel(w);
    PageListPanel& panel = w.pageList();
    ASSERT_EQ(panel.model()->rowCount(), 4);
    EXPECT_EQ(panel.currentPage(), 0);
    EXPECT_EQ(panel.currentIndex().row(), 0);
    // Rows count from 0, so row 2 is the third page, with tag 3.
    QTest::mouseClick(panel.viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(panel, 2, 0.5));
    EXPECT_EQ(w.document().currentIndex(), 2);
    EXPECT_EQ(panel.currentPage(), 2);
    EXPECT_EQ(tagOf(w.document().currentPage()), 3);
    w.dispatch(kCmdNextPage);
    EXPECT_EQ(panel.currentPage(), 3);
    // The selection has to follow as well as the current index. With nothing selected, value(0)
    // yields an invalid index whose row is -1, so the check fails without reading past the list.
    EXPECT_EQ(panel.selectionModel()->selectedIndexes().value(0).row(), 3);
    // The mark is painted: the current row's background differs from another's.
    QImage shot = panel.viewport()->grab().toImage();
    QRect current = panel.visualRect(panel.model()->index(3, 0));
    QRect other = panel.visualRect(panel.model()->index(1, 0));
    EXPECT_NE(shot.pixel(current.left() + 3, current.top() + 3), shot.pixel(other.left() + 3, other.top() + 3));
    // Read while the window is still open: the setting is stored when the panel is toggled, not
    // when the window closes.
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, editorKey(app->branding().settingsKey), "PageList"), 1u);
    w.dispatch(kCmdPageList);
    EXPECT_FALSE(w.pageListDock()->isVisible());
    EXPECT_FALSE(w.action(kCmdPageList)->isChecked());
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, editorKey(app->branding().settingsKey), "PageList"), 0u);
    // The next start shows the panel as it was left.
    w.dispatch(kCmdPageList);
    w.close();
    // The first application must be gone before the second starts, so that the panel's state can
    // come only from the registry. The references w and panel belong to the first one and are not
    // used after this.
    app.reset();
    auto again = start(path);
    EXPECT_TRUE(again->window()->pageListDock()->isVisible());
    EXPECT_TRUE(again->window()->action(kCmdPageList)->isChecked());
}

TEST_F(PageListTest, the_window_keys_still_work_while_the_panel_has_the_focus)
{
    std::string path = m_root.file("keys.plr");
    writeTaggedDocument(path, 3);
    auto app = start(path);
    MainWindow& w = *app->window();
    showPanel(w);
    w.activateWindow();
    // A widget gets the keyboard focus only in an active window, so this wait has to come before
    // setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    PageListPanel& panel = w.pageList();
    panel.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.hasFocus(); }, 10000));
    QTest::keyClick(&panel, Qt::Key_Z);
    EXPECT_EQ(w.view().state().mode, Zoom) << "a letter is the mode's key, not a search in the list";
    QTest::keyClick(&panel, Qt::Key_F);
    EXPECT_EQ(w.view().state().mode, FullPage);
    // The list's own keys move through the pages.
    QTest::keyClick(&panel, Qt::Key_Down);
    // Moving the list's current row moves the document too; the panel is not just a display of it.
    EXPECT_EQ(w.document().currentIndex(), 1);
    QTest::keyClick(&panel, Qt::Key_End);
    EXPECT_EQ(w.document().currentIndex(), 2);
    EXPECT_EQ(panel.currentPage(), 2);
}

TEST_F(PageListTest, a_page_dragged_in_the_panel_moves_and_undo_and_redo_restore_the_order)
{
    std::string path = m_root.file("drag.plr");
    writeTaggedDocument(path, 4);
    auto app = start(path);
    MainWindow& w = *app->window();
    showPanel(w);
    PageListPanel& panel = w.pageList();
    // Addresses are kept so that undo can be shown to restore the same page objects, not equal
    // copies.
    std::vector<const FaxPage*> before;
    for (int i = 0; i < 4; ++i)
        before.push_back(w.document().pageAt(i));
    EXPECT_FALSE(w.action(kCmdUndo)->isEnabled());
    // Page 1 dropped on the lower half of page 3: after it.
    dragRow(panel, 0, rowPoint(panel, 2, 0.75));
    // Page 1 is taken out, leaving 2, 3, 4, and goes back in after 3.
    EXPECT_EQ(order(w), (std::vector<int>{2, 3, 1, 4}));
    EXPECT_TRUE(w.document().modified());
    EXPECT_EQ(w.document().currentIndex(), 2) << "the moved page is shown";
    EXPECT_EQ(panel.currentPage(), 2);
    EXPECT_TRUE(w.action(kCmdUndo)->isEnabled());
    // The tooltip names the step that undo would take back, with the page counted from 1.
    EXPECT_TRUE(w.action(kCmdUndo)->toolTip().contains(QStringLiteral("Move page 1")))
        << w.action(kCmdUndo)->toolTip().toStdString();
    // Page 4 dropped on the upper half of page 1: first.
    dragRow(panel, 3, rowPoint(panel, 0, 0.25));
    EXPECT_EQ(order(w), (std::vector<int>{4, 2, 3, 1}));
    // A drop on itself, or from elsewhere, changes nothing.
    dragRow(panel, 1, rowPoint(panel, 1, 0.3));
    EXPECT_EQ(order(w), (std::vector<int>{4, 2, 3, 1}));
    QMimeData foreign;
    foreign.setText(QStringLiteral("1"));
    QDragEnterEvent enter(rowPoint(panel, 0, 0.5), Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.viewport(), &enter);
    // A refused enter ends the drag for this widget, so no move or drop is sent after it.
    EXPECT_FALSE(enter.isAccepted());

    // This undo takes back the second drag, which shows that the drop of a row on itself recorded
    // no step.
    w.dispatch(kCmdUndo);
    EXPECT_EQ(order(w), (std::vector<int>{2, 3, 1, 4}));
    w.dispatch(kCmdUndo);
    EXPECT_EQ(order(w), (std::vector<int>{1, 2, 3, 4}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w.document().pageAt(i), before[static_cast<size_t>(i)]) << "the very pages, contents and all";
    EXPECT_FALSE(w.pageHistory().canUndo());
    // Undo also goes back to showing the moved page at its old place, as redo below shows it at
    // its new one.
    EXPECT_EQ(panel.currentPage(), 0);
    w.dispatch(kCmdRedo);
    EXPECT_EQ(order(w), (std::vector<int>{2, 3, 1, 4}));
    EXPECT_EQ(w.document().currentIndex(), 2);
    w.dispatch(kCmdRedo);
    EXPECT_EQ(order(w), (std::vector<int>{4, 2, 3, 1}));
    // Both steps are redone. The page numbers checked next follow the position, so the page with
    // tag 4 now has number 1.
    EXPECT_FALSE(w.action(kCmdRedo)->isEnabled());
    // Saved in the new order, page 1 first.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(w.document().heldPages()[i]->header.pageNumber, static_cast<int32_t>(i + 1));
}

TEST_F(PageListTest, a_page_deleted_from_the_context_menu_comes_back_with_undo)
{
    std::string path = m_root.file("delete.plr");
    writeTaggedDocument(path, 3);
    auto app = start(path);
    MainWindow& w = *app->window();
    showPanel(w);
    PageListPanel& panel = w.pageList();
    FaxPage* second = w.document().pageAt(1);
    // A copy of the bytes, taken before the deletion to compare with later. The pointer second is
    // only compared after that, never read through.
    const std::vector<uint8_t> raster = second->raster;
    // The caller owns the menu that the panel returns. The argument is a row from 0, so this is
    // the menu of page 2.
    std::unique_ptr<QMenu> menu(panel.contextMenuFor(1));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* remove = menu->actions().front();
    EXPECT_EQ(remove->text(), QStringLiteral("Delete the page"));
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    EXPECT_EQ(order(w), (std::vector<int>{1, 3}));
    EXPECT_TRUE(w.document().modified());
    EXPECT_EQ(panel.model()->rowCount(), 2);
    // The former page 3 has moved up to index 1 and is shown.
    EXPECT_EQ(w.document().currentIndex(), 1) << "the page that took its place";
    EXPECT_TRUE(w.action(kCmdUndo)->toolTip().contains(QStringLiteral("Delete page 2")));
    // Only two rows are left, and a row outside the list gives no menu.
    EXPECT_EQ(panel.contextMenuFor(5), nullptr);

    // Cleared so that the flag seen after the undo can only have been set by the undo.
    w.document().setModified(false);
    w.dispatch(kCmdUndo);
    EXPECT_EQ(order(w), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(w.document().pageAt(1), second) << "the very page is back";
    EXPECT_EQ(w.document().pageAt(1)->raster, raster);
    EXPECT_TRUE(w.document().modified());
    EXPECT_EQ(w.document().currentIndex(), 1);
    EXPECT_EQ(panel.model()->rowCount(), 3);
    // A second round trip shows that the page survives being taken out and put back more than
    // once.
    w.dispatch(kCmdRedo);
    EXPECT_EQ(order(w), (std::vector<int>{1, 3}));
    w.dispatch(kCmdUndo);
    EXPECT_EQ(order(w), (std::vector<int>{1, 2, 3}));

    // Down to one page: the panel no longer deletes it.
    std::unique_ptr<QMenu>(panel.contextMenuFor(0))->actions().front()->trigger();
    // The temporary menu lives to the end of the statement, so the action has run before its menu
    // is deleted. Each of the two statements removes the page in row 0, taking three pages down to
    // one.
    std::unique_ptr<QMenu>(panel.contextMenuFor(0))->actions().front()->trigger();
    ASSERT_EQ(w.document().pageCount(), 1);
    std::unique_ptr<QMenu> last(panel.contextMenuFor(0));
    // With one page left the menu still opens, but its entry is disabled.
    EXPECT_FALSE(last->actions().front()->isEnabled());
}

TEST_F(PageListTest, delete_the_page_from_the_menu_is_undone_too)
{
    std::string path = m_root.file("menu-delete.plr");
    writeTaggedDocument(path, 3);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.dispatch(kCmdNextPage);
    // The answer must be registered before the dispatch, because the question is asked while the
    // command runs.
    m_sink.expect(kStrDeletePageQuestion, kIdYes);
    w.dispatch(kCmdDeletePage);
    EXPECT_EQ(order(w), (std::vector<int>{1, 3}));
    w.dispatch(kCmdUndo);
    EXPECT_EQ(order(w), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(w.document().currentIndex(), 1);
    // A step is waiting to be redone here, so the empty history after the other document opens is
    // a real change.
    EXPECT_TRUE(w.pageHistory().canRedo());
    // Another document: the steps made on this one are forgotten.
    std::string other = m_root.file("other.plr");
    writeTaggedDocument(other, 2);
    ASSERT_EQ(w.openRequest(other), 1);
    EXPECT_FALSE(w.pageHistory().canUndo());
    EXPECT_FALSE(w.pageHistory().canRedo());
    EXPECT_FALSE(w.action(kCmdRedo)->isEnabled());
}

// Page steps and object steps are kept in separate histories, yet undo must follow the order in
// which they were made: first, move, second. It takes them back as second, move, first, and redo
// replays them forward.
TEST_F(PageListTest, undo_takes_the_latest_of_the_page_steps_and_the_object_steps)
{
    std::string path = m_root.file("mixed.plr");
    writeTaggedDocument(path, 3);
    auto app = start(path);
    MainWindow& w = *app->window();
    EditorModel& editor = w.view().editor();
    // An object step on page 1, then page 1 moved last, then an object step on it.
    editor.PushUndo("Add", "first");
    // The second argument is the index the page ends up at: 1, 2, 3 becomes 2, 3, 1.
    w.movePage(0, 2);
    ASSERT_EQ(order(w), (std::vector<int>{2, 3, 1}));
    ASSERT_EQ(w.document().currentIndex(), 2);
    editor.PushUndo("Add", "second");
    // The same pointer is read through all the steps below, so the page's object history must stay
    // in place while the page moves.
    UndoHistory* objects = editor.history();
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->counter(), 2) << "the page kept its object steps when it moved";
    // The step was pushed straight into the editor, not through a command, so the actions are
    // refreshed before the tooltip is read.
    w.RefreshCommands();
    EXPECT_TRUE(w.action(kCmdUndo)->toolTip().contains(QStringLiteral("Add second")));
    w.dispatch(kCmdUndo); // the object step made last
    EXPECT_EQ(objects->counter(), 1);
    EXPECT_EQ(order(w), (std::vector<int>{2, 3, 1}));
    w.dispatch(kCmdUndo); // then the move
    EXPECT_EQ(order(w), (std::vector<int>{1, 2, 3}));
    // Undoing the move leaves the object steps of the moved page alone.
    EXPECT_EQ(objects->counter(), 1);
    w.dispatch(kCmdUndo); // then the first object step
    EXPECT_EQ(objects->counter(), 0);
    // Redo goes forward in the same order.
    w.dispatch(kCmdRedo);
    EXPECT_EQ(objects->counter(), 1);
    EXPECT_EQ(order(w), (std::vector<int>{1, 2, 3}));
    w.dispatch(kCmdRedo);
    EXPECT_EQ(order(w), (std::vector<int>{2, 3, 1}));
    w.dispatch(kCmdRedo);
    EXPECT_EQ(objects->counter(), 2);
}

TEST_F(PageListTest, thumbnails_are_built_only_for_the_rows_in_view_and_rebuilt_after_a_change)
{
    // A long document of short pages: a thousand thumbnails would be a
    // thousand page reductions on open.
    std::string path = m_root.file("long.plr");
    // Tags repeat beyond 255 pages, so this test goes by row index and never reads them.
    writeTaggedDocument(path, 1000, 96);
    auto app = start(path);
    MainWindow& w = *app->window();
    PageListPanel& panel = w.pageList();
    EXPECT_EQ(panel.thumbnailsBuilt(), 0) << "a hidden panel builds nothing";
    showPanel(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.hasThumbnail(0); }, 10000));
    const int rowHeight = panel.visualRect(panel.model()->index(0, 0)).height();
    ASSERT_GT(rowHeight, 0);
    // The division drops the partial row, and a scrolled list can cut a row at both ends. A
    // viewport of 500 with rows of 120 gives 4 + 2 = 6, the most rows it can touch.
    const int inView = panel.viewport()->height() / rowHeight + 2;
    EXPECT_LE(panel.thumbnailsBuilt(), inView);
    EXPECT_FALSE(panel.hasThumbnail(500));
    EXPECT_FALSE(panel.hasThumbnail(999));
    // The last page shown: its row comes into view and only then is built.
    w.dispatch(kCmdLastPage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.hasThumbnail(999); }, 10000));
    EXPECT_FALSE(panel.hasThumbnail(500));
    // One viewport of rows at the top and one at the bottom; the rows jumped over cost nothing.
    EXPECT_LE(panel.thumbnailsBuilt(), 2 * inView);
    // A thumbnail leaves the rows of its page where they were.
    EXPECT_FALSE(w.document().pageAt(1)->raster.inMemory());
    EXPECT_FALSE(w.document().pageAt(500)->raster.inMemory());
    // The baseline for both later checks: no build on a repaint, and exactly one after a page
    // changes.
    const int built = panel.thumbnailsBuilt();
    // repaint() paints before it returns, where update() would only schedule it, so the count read
    // next includes this paint.
    panel.viewport()->repaint();
    EXPECT_EQ(panel.thumbnailsBuilt(), built) << "kept, not built again";
    // Rows the user scrolled to stay in view when the window refreshes.
    panel.scrollToTop();
    // The current page is the last one while the list stands at its top. A refresh that scrolled
    // to the current row would change this value.
    const int top = panel.verticalScrollBar()->value();
    w.RefreshCommands();
    EXPECT_EQ(panel.verticalScrollBar()->value(), top);
    // Row 999 has to be in view again, since only visible rows get their thumbnails built.
    panel.scrollToBottom();

    // The gray reduction: the page's band dark, the rest white.
    QImage thumb = panel.thumbnail(999);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.format(), QImage::Format_Grayscale8);
    EXPECT_LE(thumb.width(), kThumbnailWidth);
    EXPECT_LE(thumb.height(), kThumbnailHeight);
    int darkest = 255;
    for (int x = 0; x < thumb.width(); ++x)
        for (int y = 0; y < thumb.height(); ++y)
            darkest = std::min(darkest, qGray(thumb.pixel(x, y)));
    // Not held to full black, as the reduction can blend band and white paper in one pixel. The
    // corner checked next is clear: the band of page 1000 covers rows 46 to 65 of 96 and stops
    // well short of the right edge.
    EXPECT_LT(darkest, 160);
    EXPECT_EQ(qGray(thumb.pixel(thumb.width() - 1, thumb.height() - 1)), 255);

    // The page changes: its thumbnail is built again, the others stay.
    FaxPage* last = w.document().pageAt(999);
    std::fill(last->raster.begin(), last->raster.end(), uint8_t{0});
    // Writing into the raster tells the panel nothing, so it has to be told which page changed.
    w.pageList().pageChanged(999);
    // A thumbnail alone could still be the old one; the count proves a new build, and that no
    // other row was built with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.hasThumbnail(999) && panel.thumbnailsBuilt() == built + 1; }, 10000));
    EXPECT_LT(qGray(panel.thumbnail(999).pixel(thumb.width() - 1, thumb.height() - 1)), 32);
}

TEST_F(PageListTest, zoom_steps_by_ctrl_plus_minus_and_ctrl_wheel_within_the_ladder)
{
    std::string path = m_root.file("zoom.plr");
    writeTaggedDocument(path, 2);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    PageView& view = w.view();
    const double fullPage = view.shownScale();
    // The fitted scale must lie well below 1:1 to leave room for the steps up that follow.
    ASSERT_LT(fullPage, 0.5);
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl++")));
    EXPECT_EQ(view.state().mode, Zoom) << "a zoom step shows the zoom mode";
    EXPECT_TRUE(w.action(kCmdZoom)->isChecked());
    const double first = view.state().zoomScale;
    EXPECT_GT(first, fullPage);
    // The first step starts from the scale on screen, not from an earlier zoom, and takes the next
    // rung above it.
    EXPECT_EQ(first, zoomStep(fullPage, 1));
    EXPECT_EQ(view.state().display, zoomedSize(view.state().corrected, first));
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl++")));
    EXPECT_GT(view.state().zoomScale, first);
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+-")));
    // Steps move between fixed rungs, so up and down again returns to exactly the same scale and
    // an exact comparison holds.
    EXPECT_EQ(view.state().zoomScale, first);
    // The wheel with Ctrl: a notch up is a step up, down a step down.
    wheel(view.viewport(), 120, Qt::ControlModifier);
    EXPECT_GT(view.state().zoomScale, first);
    wheel(view.viewport(), -120, Qt::ControlModifier);
    EXPECT_EQ(view.state().zoomScale, first);
    // The page point under the pointer stays under it.
    {
        ASSERT_EQ(view.setZoomScale(1.0), 1);
        // Puts the point a quarter across and down the page at the viewport's top left corner, so
        // the page is scrolled both ways before the wheel turns.
        view.keepPoint(QPointF(0.25, 0.25), QPoint(0, 0));
        const QPoint pointer(100, 150);
        const QPointF before = view.displayFraction(pointer);
        QPointF at(pointer);
        // Built by hand because the wheel helper aims at the middle of the widget, and this check
        // needs a pointer off centre.
        QWheelEvent turn(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &turn);
        ASSERT_EQ(view.state().zoomScale, 1.25);
        const QPointF after = view.displayFraction(pointer);
        // Both fractions are scaled to display pixels, so the tolerance is 2 pixels whatever the
        // zoom.
        EXPECT_NEAR(after.x() * view.state().display.width, before.x() * view.state().display.width, 2.0);
        EXPECT_NEAR(after.y() * view.state().display.height, before.y() * view.state().display.height, 2.0);
        EXPECT_GT(view.state().hPos, 0);
        // Back to the earlier rung, which the half notch checks compare against.
        ASSERT_EQ(view.setZoomScale(first), 1);
    }
    // Half notches add up.
    wheel(view.viewport(), -60, Qt::ControlModifier);
    // Half a notch, -60, is only remembered; the second one brings the sum to -120 and makes the
    // step.
    EXPECT_EQ(view.state().zoomScale, first);
    wheel(view.viewport(), -60, Qt::ControlModifier);
    EXPECT_LT(view.state().zoomScale, first);
    // Bounded at both ends.
    for (int i = 0; i < 20; ++i)
        w.dispatch(kCmdZoomIn);
    // Steps beyond the last rung have no effect, so the scale stays there through the remaining
    // dispatches.
    EXPECT_EQ(view.state().zoomScale, zoomLadder().back());
    EXPECT_EQ(view.state().display.width, static_cast<int32_t>(view.state().corrected.width * zoomLadder().back()));
    for (int i = 0; i < 20; ++i)
        w.dispatch(kCmdZoomOut);
    EXPECT_EQ(view.state().zoomScale, zoomLadder().front());
    // Below 1:1 the page comes from the gray display image: the band is dark.
    QApplication::processEvents();
    QImage shot = view.viewport()->grab().toImage();
    const ViewState& s = view.state();
    ASSERT_GT(s.display.width, 0);
    EXPECT_EQ(view.displayImage().size(), QSize(s.display.width, s.display.height));
    // Page coordinates scaled to the display: column 500 and row 50 lie inside the first page's
    // band of rows 40 to 59. On a display 432 wide, 500 * 432 / 1728 gives column 125. The next
    // probe, three quarters across and down, is on white paper.
    EXPECT_LT(qGray(shot.pixel(500 * s.display.width / 1728, 50 * s.display.height / 2256)), 128);
    EXPECT_EQ(qGray(shot.pixel(s.display.width * 3 / 4, s.display.height * 3 / 4)), 255);
    // Back to 1:1 the composition is painted as it was.
    while (view.state().zoomScale < 1.0)
        w.dispatch(kCmdZoomIn);
    // The loop stops at the first scale not below 1, so this also proves that 1.0 itself is a rung
    // and is not stepped over.
    EXPECT_EQ(view.state().zoomScale, 1.0);
    EXPECT_EQ(view.state().display, view.state().corrected);
}

TEST_F(PageListTest, the_wheel_turns_pages_in_full_page_mode_and_scrolls_otherwise)
{
    std::string path = m_root.file("wheel.plr");
    writeTaggedDocument(path, 3);
    auto app = start(path);
    MainWindow& w = *app->window();
    PageView& view = w.view();
    ASSERT_EQ(view.state().mode, FullPage);
    wheel(view.viewport(), -120, Qt::NoModifier);
    EXPECT_EQ(w.document().currentIndex(), 1);
    // Two notches from the second of three pages would pass the end; the move stops at the last
    // page.
    wheel(view.viewport(), -240, Qt::NoModifier);
    EXPECT_EQ(w.document().currentIndex(), 2) << "two notches, one page left";
    wheel(view.viewport(), 120, Qt::NoModifier);
    EXPECT_EQ(w.document().currentIndex(), 1);
    w.dispatch(kCmdPageWidth);
    // Without room to scroll, the wheel check below would prove nothing.
    ASSERT_GT(view.state().vMax, 0);
    wheel(view.viewport(), -120, Qt::NoModifier);
    EXPECT_EQ(w.document().currentIndex(), 1) << "the other modes scroll";
    EXPECT_GT(view.state().vPos, 0);
    // The view's own position and the scroll bar must agree after a wheel scroll.
    EXPECT_EQ(view.verticalScrollBar()->value(), view.state().vPos);
}

TEST_F(PageListTest, ctrl_home_and_ctrl_end_show_the_first_and_last_page)
{
    std::string path = m_root.file("ends.plr");
    writeTaggedDocument(path, 5);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // A document opens on its first page, so there is nowhere to go back to.
    EXPECT_FALSE(w.action(kCmdFirstPage)->isEnabled());
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+End")));
    EXPECT_EQ(w.document().currentIndex(), 4);
    EXPECT_FALSE(w.action(kCmdLastPage)->isEnabled());
    EXPECT_TRUE(w.action(kCmdFirstPage)->isEnabled());
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+Home")));
    EXPECT_EQ(w.document().currentIndex(), 0);
    EXPECT_EQ(tagOf(w.document().currentPage()), 1);
}

// A list another instance filled while this one runs: the File menu reads
// it when it opens, so the submenu no longer stays disabled and empty.
TEST_F(PageListTest, recent_files_written_by_another_instance_show_when_the_file_menu_opens)
{
    std::string a = m_root.file("a.plr");
    writeTaggedDocument(a, 1);
    // Registered before the start because the message comes up while the editor starts without a
    // document.
    m_sink.expect(225, kIdOk);
    auto app = start("");
    MainWindow& w = *app->window();
    QMenu* recent = w.recentFilesMenu();
    ASSERT_NE(recent, nullptr);
    EXPECT_FALSE(recent->isEnabled()) << "nothing listed yet";
    EXPECT_TRUE(recent->actions().isEmpty());
    // Plays the other instance: it writes to the same registry, and the running window is not
    // told.
    RecentFiles other(m_registry, "Software\\Tessaly\\Orvalis");
    ASSERT_TRUE(other.add(a));
    QMenu* file = w.menuBar()->actions().front()->menu();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->actions().contains(recent->menuAction()));
    // popup() returns at once, unlike exec(), so the test can go on to wait for the submenu while
    // the menu is open.
    file->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->isEnabled(); }, 10000));
    file->hide();
    ASSERT_EQ(recent->actions().size(), 1);
    // The full path travels in the action's data; the visible text carries a number and escaped
    // ampersands.
    EXPECT_EQ(recent->actions().front()->data().toString().toStdString(), a);
    recent->actions().front()->trigger();
    EXPECT_EQ(w.document().path(), a);
}

TEST_F(PageListTest, recent_files_are_listed_newest_first_and_reopened)
{
    std::string a = m_root.file("a.plr");
    // The ampersand is there on purpose: a menu takes a single one as a shortcut mark, so it must
    // be doubled to show.
    std::string b = m_root.file("b & c.plr");
    std::string pdf = m_root.file("report.pdf");
    writeTaggedDocument(a, 2);
    writeTaggedDocument(b, 3);
    ct::PdfPage p1, p2;
    p1.content = ct::textContent({"Page one"});
    p2.content = ct::ruleContent(20, 50);
    ct::writeFile(pdf, ct::makePdf({p1, p2}));
    {
        // The inner scope destroys the first application before the next one starts, so the list
        // can only come from the settings store.
        auto app = start(a);
        MainWindow& w = *app->window();
        ASSERT_EQ(w.openRequest(pdf), 1);
        ASSERT_EQ(w.document().pageCount(), 2);
        EXPECT_TRUE(w.document().path().empty()) << "converted: untitled";
        ASSERT_EQ(w.openRequest(b), 1);
        QMenu* menu = w.recentFilesMenu();
        ASSERT_NE(menu, nullptr);
        QStringList shown;
        for (QAction* action : menu->actions())
            shown << action->text();
        // Opened in the order a, PDF, b, so listed in reverse. The single & before each number
        // makes that digit the entry's key.
        EXPECT_EQ(shown, (QStringList{QString::fromStdString("&1 " + m_root.file("b && c.plr")), QString::fromStdString("&2 " + pdf), QString::fromStdString("&3 " + a)}));
        // Per user, in the settings store.
        EXPECT_EQ(m_registry.readString(Hive::CurrentUser, RecentFiles::keyFor("Software\\Tessaly\\Orvalis"), "File1",
                                        4097),
                  b);
        w.close();
    }
    // The next start lists them; choosing one opens it as Open would.
    m_sink.expect(225, kIdOk);
    auto app = start("");
    MainWindow& w = *app->window();
    QMenu* menu = w.recentFilesMenu();
    ASSERT_EQ(menu->actions().size(), 3);
    menu->actions()[1]->trigger(); // the PDF, converted again
    EXPECT_EQ(w.document().pageCount(), 2);
    EXPECT_TRUE(w.document().path().empty());
    // Choosing an entry moves it to the front, giving PDF, b, a. The actions are fetched again
    // each time because the list has changed.
    EXPECT_EQ(w.recentFilesMenu()->actions().front()->data().toString().toStdString(), pdf);
    w.recentFilesMenu()->actions()[2]->trigger(); // a.plr
    EXPECT_EQ(w.document().path(), a);
    EXPECT_EQ(w.document().pageCount(), 2);
    // A file gone: a message names it and the entry goes.
    fs::remove(b);
    // The message must name the missing file, so its path is part of what is expected.
    m_sink.expect(kStrRecentFileGone, kIdOk, b);
    EXPECT_EQ(w.openRecent(b), 0);
    EXPECT_EQ(w.document().path(), a) << "the document stays";
    QStringList left;
    for (QAction* action : w.recentFilesMenu()->actions())
        left << action->data().toString();
    // Only the missing file's entry is gone; the other two keep their order, with a.plr first
    // because it was chosen last.
    EXPECT_EQ(left, (QStringList{QString::fromStdString(a), QString::fromStdString(pdf)}));
}

} // namespace

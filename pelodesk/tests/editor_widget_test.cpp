// Object editing through the real window, offscreen: mouse events from
// QTest on the page view, commands through the actions, the document saved
// and opened again.
#include "orvalis/pelodesk/app.h"
#include "orvalis/pelodesk/command_table.h"
#include "test_support.h"

#include "orvalis/doc/plr_format.h"
#include "orvalis/platform/sodium_password.h"
#include "orvalis/platform/toml_registry.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// Stands in for the program launcher: it starts nothing and reports success, so a command that
// spawns a program neither leaves the test process nor takes its failure path.
class NoLaunch final : public Launcher {
public:
    bool spawn(const std::vector<std::string>&) override { return true; }
};

// Reads the whole file through stream buffer iterators, in binary so that no byte is translated. A
// file that cannot be opened gives an empty vector, which is why callers check the size before
// they compare at an offset.
std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One temporary folder holds the hive, the key, the program folder and the document. Members are
// built in declaration order and destroyed in reverse, so the folder outlives them all, and the
// application goes before the registry, sink and launcher it was handed.
class EditorWidget : public ::testing::Test {
protected:
    EditorWidget()
        : m_registry(HivePaths::underRoot(m_root.path())), m_protection(m_root.file("key")), m_sink(scriptedSink())
    {
        m_program = m_root.file("program");
        makeProgramFolder(m_program, {});
        // The line tool is the staged plug-in itself, linked into an otherwise empty tool list;
        // findModule(ORV_TYPE_LINE) in the tests depends on it.
        fs::create_symlink(stageDir() + "/Tools/Ligne.so", m_program + "/Tools/Ligne.so");
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "AppName", "Orvalis"));
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "EntrepriseName", "Tessaly"));
        EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", m_program));
    }

    // A document of one fine page, opened in the window in Zoom mode (one
    // display pixel per page pixel, scrolled to the top left).
    MainWindow& open()
    {
        m_path = m_root.file("lines.plr");
        {
            // The host is declared before the document because the document is given a pointer to
            // it and must be destroyed first. The block ends both before the application loads the
            // file.
            ToolHost host;
            EXPECT_GT(host.loadTools(m_program, nullptr, nullptr), 0);
            FaxDocument d;
            d.setToolHost(&host);
            d.appendPage(createBlankPage(kPortrait, kFine));
            EXPECT_EQ(writeDocument(m_path, d, &host, nullptr), 1);
        }
        m_app = std::make_unique<Pelodesk>(m_registry, m_protection, m_folders, m_sink, m_launch);
        EXPECT_EQ(m_app->start(m_path), 1);
        MainWindow& w = *m_app->window();
        w.resize(1000, 800);
        // The new size has to be laid out before Zoom is dispatched, and the second call lets the
        // mode change settle before mouse events are sent.
        QApplication::processEvents();
        w.dispatch(kCmdZoom);
        QApplication::processEvents();
        return w;
    }
    QWidget* viewport() { return m_app->window()->view().viewport(); }
    // Points are viewport coordinates, which equal page pixels after open(). The first move places
    // the pointer with no button down; the stop halfway makes the gesture arrive as two moves,
    // e.g. (200, 125) between (100, 100) and (300, 150).
    void drag(QPoint from, QPoint to)
    {
        QTest::mouseMove(viewport(), from);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport(), (from + to) / 2);
        QTest::mouseMove(viewport(), to);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, to);
    }
    // The count check does not stop the test, so the result may be null on an empty page. Call it
    // again after each edit or undo instead of keeping the old pointer, since the object may have
    // been replaced.
    Cadre* only()
    {
        FaxPage* p = m_app->window()->document().currentPage();
        EXPECT_EQ(p->cadreCount(), 1);
        return p->firstCadre;
    }

    TempFolder m_root;
    std::string m_program;
    std::string m_path;
    TomlRegistry m_registry;
    SodiumPasswordProtection m_protection;
    SystemFolders m_folders;
    ScriptedMessageSink m_sink;
    NoLaunch m_launch;
    std::unique_ptr<Pelodesk> m_app;
};

// A null object gives an all-zero rectangle, so a missing object fails the comparison with a real
// one instead of crashing the test.
CadreRect pageRect(const Cadre* c)
{
    return c ? CadreRect{c->left, c->top, c->right, c->bottom} : CadreRect{};
}
// Compares raw bytes, which is valid only while CadreRect has no padding.
bool same(const CadreRect& a, const CadreRect& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(EditorWidget, arm_drag_move_resize_undo_redo_save_and_reopen_give_the_same_line)
{
    MainWindow& w = open();
    ASSERT_EQ(w.view().state().mode, Zoom);
    ToolModule* line = w.tools().findModule(ORV_TYPE_LINE);
    ASSERT_NE(line, nullptr);
    w.dispatch(line->commandId);
    EXPECT_EQ(w.armedTool(), line->commandId);
    EXPECT_TRUE(w.action(line->commandId)->isChecked());

    drag({100, 100}, {300, 150});
    Cadre* c = only();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(same(pageRect(c), {100, 100, 300, 150}));
    EXPECT_EQ(w.armedTool(), 0);
    EXPECT_TRUE(w.action(kCmdSelectionArrow)->isChecked());
    EXPECT_EQ(w.currentObject(), c);
    EXPECT_TRUE(w.action(kCmdUndo)->isEnabled());
    EXPECT_TRUE(w.action(kCmdCopy)->isEnabled());
    // The line is drawn into the composition.
    const auto& comp = w.view().compositionImage();
    const int32_t stride = w.view().compositionStride();
    // One bit per pixel, the leftmost in the highest bit, and 0 is black: x = 250 is byte 31,
    // shift 5. The image is held by reference, so calls after a later drag see the recomposed
    // page.
    auto black = [&](int x, int y) { return !((comp[static_cast<size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1); };
    EXPECT_TRUE(black(200, 125));

    // The press lands on the middle of the line, away from its corners, so it moves the object.
    // Its middle goes to (250, 175), and the old middle lies above the new top of 150, so it must
    // be white.
    drag({200, 125}, {250, 175}); // moved by (50, 50)
    c = only();
    EXPECT_TRUE(same(pageRect(c), {150, 150, 350, 200}));
    EXPECT_TRUE(black(250, 175));
    EXPECT_FALSE(black(200, 125)) << "the old place is redrawn";

    // Only the right and bottom edges follow the handle, by 50 and 60; the left and top stay at
    // 150.
    drag({350, 200}, {400, 260}); // the bottom-right handle
    c = only();
    EXPECT_TRUE(same(pageRect(c), {150, 150, 400, 260}));

    w.dispatch(kCmdUndo);
    EXPECT_TRUE(same(pageRect(only()), {150, 150, 350, 200}));
    // An undo may bring back another object than the one edited, so the window must not keep
    // pointing at the replaced one.
    EXPECT_EQ(w.currentObject(), only()) << "the main window's object is the restored one";
    w.dispatch(kCmdRedo);
    c = only();
    EXPECT_TRUE(same(pageRect(c), {150, 150, 400, 260}));
    EXPECT_FALSE(w.action(kCmdRedo)->isEnabled());

    // Encoded before the save, so the file is compared with what the editor held at that moment.
    uint8_t live[ORV_CADRE_RECORD_SIZE];
    encodeCadre(*c, live);
    uint8_t liveData[16];
    std::memcpy(liveData, c->toolData, 16);
    w.dispatch(kCmdSave);
    const std::vector<char> saved = fileBytes(m_path);
    // The object chunk follows the header and the page: its record and 16 bytes of data.
    const size_t chunk = 16 + 32 + 16 + 36 + 2256 * 216;
    // The page ends at 100 + 487296 = 487396 bytes. This must stop the test on a mismatch, because
    // the comparisons below read at fixed offsets from there.
    ASSERT_EQ(saved.size(), chunk + 16 + ORV_CADRE_RECORD_SIZE + 16 + 16);
    EXPECT_EQ(std::memcmp(saved.data() + chunk + 16, live, ORV_CADRE_RECORD_SIZE), 0);
    EXPECT_EQ(std::memcmp(saved.data() + chunk + 16 + ORV_CADRE_RECORD_SIZE, liveData, 16), 0);

    // Opened again by a fresh host: the same record and data. Only the
    // selection state, which the reader clears, is not the document's.
    ToolHost host;
    EXPECT_GT(host.loadTools(m_program, nullptr, nullptr), 0);
    FaxDocument reread;
    reread.setToolHost(&host);
    ScriptedMessageSink quiet = scriptedSink();
    Messages messages(quiet, "Orvalis");
    ASSERT_EQ(loadDocument(m_path, reread, &host, messages), LoadStatus::Ok);
    ASSERT_EQ(reread.pageAt(0)->cadreCount(), 1);
    Cadre reopened = *reread.pageAt(0)->firstCadre;
    EXPECT_EQ(reopened.selected, 0);
    // Both fields are taken from the live object so that the encoded records can match byte for
    // byte; the patch is made on a copy, not on the loaded page.
    reopened.selected = c->selected;
    reopened.hover = c->hover;
    uint8_t again[ORV_CADRE_RECORD_SIZE];
    encodeCadre(reopened, again);
    EXPECT_EQ(std::memcmp(again, live, ORV_CADRE_RECORD_SIZE), 0);
    EXPECT_EQ(std::memcmp(reopened.toolData, liveData, 16), 0);
    w.close();
}

TEST_F(EditorWidget, the_context_menu_of_a_line_offers_its_commands)
{
    MainWindow& w = open();
    ToolModule* line = w.tools().findModule(ORV_TYPE_LINE);
    w.dispatch(line->commandId);
    drag({100, 100}, {300, 150});
    // Drawing an object disarms the tool, so it is armed again for the second line.
    w.dispatch(line->commandId);
    drag({100, 300}, {300, 350});
    QMenu* menu = w.view().contextMenuAt({200, 125}, {});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "POPUPTOOL");
    EXPECT_EQ(menu->actions().first()->text(), "Line");
    QMenu* order = menu->findChild<QMenu*>("POPUPORDRE");
    ASSERT_NE(order, nullptr);
    QAction* down = nullptr;
    for (QAction* a : order->actions())
        if (a->data().toInt() == kCmdOrderDown)
            down = a;
    ASSERT_NE(down, nullptr);
    // The first line drawn lies under the second, so it cannot go further down.
    EXPECT_FALSE(down->isEnabled()) << "the bottom-most object";
    EXPECT_NE(menu->findChild<QMenu*>("POPUPALLIGN"), nullptr);
    delete menu;
    // Ctrl+A then the frame animates; Esc ends the selection.
    w.dispatch(kCmdSelectAll);
    EXPECT_EQ(w.view().editor().selectedCount(), 2);
    EXPECT_TRUE(w.view().editor().animating());
    EXPECT_FALSE(w.action(kCmdProperties)->isEnabled());
    w.dispatch(kCmdEscape);
    EXPECT_EQ(w.view().editor().selectedCount(), 0);
    // The two drags left the document modified, so closing asks message 129; the answer has to be
    // queued before close().
    m_sink.expect(129, kIdNo);
    w.close();
}

} // namespace

// The real main window started as the program starts it, offscreen, with the
// settings hive in a temporary folder and the staged plug-ins.
#include "orvalis/pelodesk/app.h"
#include "orvalis/pelodesk/captured_job.h"
#include "orvalis/pelodesk/command_keys.h"
#include "orvalis/pelodesk/command_table.h"
#include "orvalis/pelodesk/document_dialogs.h"
#include "shell_fixture.h"
#include "test_support.h"

#include "orvalis/base/build_info.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/platform/sodium_password.h"
#include "orvalis/platform/toml_registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QDeadlineTimer>
#include <QRadioButton>
#include <QSpinBox>
#include <QPointer>
#include <QTimer>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QToolBar>

#include <fstream>
#include <map>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// The whole life of a capture given at start: shown, described in the title and status bar, then
// deleted on close. The sample point is the middle of the band, page pixel (560, 200), scaled to
// the display: at 459 x 600 it would be (148, 53).
TEST_F(ShellTest, captured_job_shows_page_1_in_full_page_with_the_gray_image)
{
    std::string job = m_root.file("17-job-2.tmp");
    writeDocumentFile(job, 2);
    auto app = start(job);
    MainWindow& w = *app->window();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle().toStdString(), "Orvalis 2.2.13.4 EN - " + job);
    EXPECT_EQ(w.document().currentIndex(), 0);
    const ViewState& s = w.view().state();
    EXPECT_EQ(s.mode, FullPage);
    ASSERT_GT(s.display.width, 0);
    const QImage& gray = w.view().displayImage();
    ASSERT_EQ(gray.format(), QImage::Format_Grayscale8);
    // The band (columns 160..959, rows 100..299 of 1728 x 2256) is dark, the rest white.
    int bx = 560 * s.display.width / 1728, by = 200 * s.display.height / 2256;
    EXPECT_LT(gray.pixelColor(bx, by).value(), 64);
    EXPECT_EQ(gray.pixelColor(s.display.width - 2, s.display.height - 2).value(), 255);
    EXPECT_TRUE(w.action(kCmdNextPage)->isEnabled());
    EXPECT_FALSE(w.action(kCmdPreviousPage)->isEnabled());
    EXPECT_TRUE(w.action(kCmdFullPage)->isChecked());
    // Right of the page the background pattern shows.
    QImage shot = w.view().viewport()->grab().toImage();
    // Guards the next reads: the window must be wider than the page, or there is no background
    // pixel at that column.
    ASSERT_LT(s.display.width + 10, shot.width());
    QColor background = shot.pixelColor(s.display.width + 10, 10);
    EXPECT_LT(background.red(), 140);
    EXPECT_GT(background.blue(), background.red());
    EXPECT_EQ(shot.pixelColor(s.display.width - 2, 10).value(), 255);
    std::vector<std::string> part0 = m_sink.statusTexts(0);
    ASSERT_FALSE(part0.empty());
    EXPECT_EQ(part0.back(), "page 1 / 2, fine (204 \u00d7 196 dpi)");
    // The text recorded by the sink is put into the window's own label, and the events are
    // processed so that the layout has given the label its final width before it is measured.
    w.setStatusPart(0, QString::fromStdString(part0.back()));
    QApplication::processEvents();
    QLabel* part = w.findChild<QLabel*>("part0");
    EXPECT_GE(part->contentsRect().width(), part->fontMetrics().horizontalAdvance(part->text())) << "shown in full";
    w.close();
    EXPECT_FALSE(fs::exists(job)) << "a captured job is deleted at exit";
    EXPECT_EQ(m_registry.readString(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "pseudo", 17), "pseudo")
        << "the settings are written when the window closes";
}

// The expected message is queued before start(), because it is shown while start() runs. The page
// made here has normal resolution, unlike the fine pages most of these tests load.
TEST_F(ShellTest, no_argument_and_no_notice_shows_225_and_a_new_page)
{
    m_sink.expect(225, kIdOk);
    auto app = start("");
    MainWindow& w = *app->window();
    EXPECT_EQ(w.document().pageCount(), 1);
    EXPECT_EQ(w.document().page(1)->header.resolution, kNormal);
    EXPECT_EQ(w.windowTitle().toStdString(), "Orvalis 2.2.13.4 EN - new.plr");
}

// Only the message changes when the notice file exists in the program folder: the new page is
// still made. The id -1 goes with messages that are checked by their text.
TEST_F(ShellTest, notice_file_is_shown_instead_of_225)
{
    std::ofstream(m_program + "/noprint.txt") << "Print with the Orvalis printer.";
    m_sink.expect(-1, kIdOk, "Print with the Orvalis printer.");
    auto app = start("");
    EXPECT_EQ(app->window()->document().pageCount(), 1);
}

// A quoted path with a space reaches the program cut in two, one argument ending in my and the
// next being fax.plr with the closing quote. commandLinePath() joins them with one space and drops
// the quotes. The strings must outlive both calls, since argv points into them.
TEST_F(ShellTest, quoted_path_with_a_space_is_opened)
{
    std::string path = m_root.file("my fax.plr");
    writeDocumentFile(path, 1);
    std::string quoted = "\"" + path + "\"";
    std::string first = "\"" + m_root.file("my");
    std::string second = "fax.plr\"";
    char* argv[] = {const_cast<char*>("pelodesk"), first.data(), second.data()};
    ASSERT_EQ(commandLinePath(3, argv), path);
    auto app = start(commandLinePath(3, argv));
    EXPECT_EQ(app->window()->document().path(), path);
    EXPECT_EQ(app->window()->document().pageCount(), 1);
}

// A file that cannot be opened does not stop the program: the window stays with a document of no
// pages, so each command that needs a page has to be disabled. The message must carry both the
// system's reason and the path.
TEST_F(ShellTest, missing_file_shows_97_and_leaves_commands_disabled)
{
    std::string missing = m_root.file("gone.plr");
    m_sink.expect(97, kIdOk, "No such file or directory");
    auto app = start(missing);
    MainWindow& w = *app->window();
    EXPECT_EQ(w.document().pageCount(), 0);
    for (int id : {kCmdFullPage, kCmdZoom, kCmdPageWidth, kCmdNextPage, kCmdPreviousPage, kCmdSaveAs})
        EXPECT_FALSE(w.action(id)->isEnabled()) << id;
    EXPECT_NE(m_sink.shown().at(0).text.find(missing), std::string::npos);
}

// AutoSend is set before start(), which then succeeds without showing the window. Once finish()
// has run the value is back to 0, so the next start is not unattended again.
TEST_F(ShellTest, unattended_mode_keeps_the_window_hidden_and_writes_autosend_0)
{
    EXPECT_TRUE(m_registry.writeDword(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "AutoSend", 1));
    auto app = std::make_unique<Pelodesk>(m_registry, m_protection, m_folders, m_sink, m_launcher);
    ASSERT_EQ(app->start(""), 1);
    EXPECT_FALSE(app->window()->isVisible());
    app->finish();
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "AutoSend"), 0u);
}

// start() returns 0 and there is no window, so a caller must check the result before it uses
// window().
TEST_F(ShellTest, missing_branding_shows_219_and_stops)
{
    m_registry.deleteKey(Hive::ClassesRoot, "Orvalis\\var");
    m_sink.expect(219, kIdOk);
    Pelodesk app(m_registry, m_protection, m_folders, m_sink, m_launcher);
    EXPECT_EQ(app.start(""), 0);
    EXPECT_EQ(app.window(), nullptr);
}

// The message names the library with the .dll ending although the file removed is PLRPaint.so; the
// text is compared as shown to the user.
TEST_F(ShellTest, missing_display_library_stops_with_its_message)
{
    fs::remove(m_program + "/DLLS/PLRPaint.so");
    m_sink.expect(-1, kIdOk, "Can't load 'PLRPaint.dll' library");
    Pelodesk app(m_registry, m_protection, m_folders, m_sink, m_launcher);
    EXPECT_EQ(app.start(""), 0);
}

// One row of the geometry table. The name becomes the suffix of the test's name, so it must be
// unique and made of letters, digits and underscores. The scroll maxima are not compared in full
// page mode.
struct ModeCase {
    const char* name;
    int command;
    Resolution resolution;
    Size display;
    int32_t hMax;
    int32_t vMax;
};

class DisplayModes : public ShellTest, public ::testing::WithParamInterface<ModeCase> { };

TEST_P(DisplayModes, geometry_and_scroll_maxima_on_a_given_client)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1, GetParam().resolution);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.dispatch(GetParam().command);
    // A fixed client area whatever bars the mode shows.
    for (int i = 0; i < 3 && w.view().viewport()->size() != QSize(800, 600); ++i) {
        w.resize(w.size() + (QSize(800, 600) - w.view().viewport()->size()));
        QApplication::processEvents();
    }
    const ViewState& s = w.view().state();
    ASSERT_EQ(s.client, (Size{800, 600}));
    EXPECT_EQ(s.display, GetParam().display);
    if (GetParam().command != kCmdFullPage) {
        EXPECT_EQ(s.hMax, GetParam().hMax);
        EXPECT_EQ(s.vMax, GetParam().vMax);
    }
}

// Full page fits the height: 1728 * 600 / 2256 gives 459. Page width fits the width: 2256 * 800 /
// 1728 gives 1044. A scroll maximum is the display size less 1 less the client size, so zoom gives
// 927 and 1655, and page width gives 443 vertically. A normal page has half the rows of a fine one
// and shows them twice, so both zoom rows agree.
INSTANTIATE_TEST_SUITE_P(
    Modes, DisplayModes,
    ::testing::Values(ModeCase{"full_page_fine", kCmdFullPage, kFine, {459, 600}, 0, 0},
                      ModeCase{"zoom_fine", kCmdZoom, kFine, {1728, 2256}, 1728 - 1 - 800, 2256 - 1 - 600},
                      ModeCase{"zoom_normal_doubles_rows", kCmdZoom, kNormal, {1728, 2256}, 927, 1655},
                      ModeCase{"page_width_fine", kCmdPageWidth, kFine, {800, 1044}, 0, 1043 - 600}),
    [](const auto& row) { return std::string(row.param.name); });

// Walks off both ends of a three-page document. Previous on page index 0 and Next on index 2 are
// dispatched as commands although there is nowhere to go, and the index must stay where it is
// instead of leaving the range or wrapping round.
TEST_F(ShellTest, next_and_previous_page)
{
    std::string path = m_root.file("three.plr");
    writeDocumentFile(path, 3);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.dispatch(kCmdPreviousPage);
    EXPECT_EQ(w.document().currentIndex(), 0);
    w.dispatch(kCmdNextPage);
    w.dispatch(kCmdNextPage);
    EXPECT_EQ(w.document().currentIndex(), 2);
    EXPECT_FALSE(w.action(kCmdNextPage)->isEnabled());
    EXPECT_TRUE(w.action(kCmdPreviousPage)->isEnabled());
    w.dispatch(kCmdNextPage);
    EXPECT_EQ(w.document().currentIndex(), 2);
    w.dispatch(kCmdPreviousPage);
    EXPECT_EQ(w.document().currentIndex(), 1);
}

// The return value tells whether anything changed: 0 for the mode the window already started in, 1
// for a real switch.
TEST_F(ShellTest, switching_to_the_active_mode_does_nothing)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    EXPECT_EQ(app->window()->view().setDisplayMode(FullPage), 0);
    EXPECT_EQ(app->window()->view().setDisplayMode(Zoom), 1);
}

TEST_F(ShellTest, window_carries_the_resource_names_and_the_tool_command)
{
    // Written before start() because the toolbar is built there. The indices checked below count
    // on a toolbar without the credit button.
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "RechargeMailing", ""));
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    EXPECT_EQ(w.menuBar()->objectName(), "MENUPELORIN");
    EXPECT_NE(w.findChild<QWidget*>("WinPelorinPageClass"), nullptr);
    QList<QAction*> main = w.toolbar()->actions();
    // 14 main entries without the credit button, then the editing buttons and one tool.
    EXPECT_EQ(main.at(0)->data().toInt(), kCmdFullPage);
    EXPECT_EQ(main.at(11)->data().toInt(), kCmdBalance);
    EXPECT_TRUE(main.at(12)->isSeparator());
    EXPECT_EQ(main.at(13)->data().toInt(), kCmdAcknowledgement);
    // A tool's command id is 33793 plus its type, so type 0x53 gives 33876. The last toolbar entry
    // must be that of the fixture's single tool.
    EXPECT_EQ(main.back()->data().toInt(), 33793 + 0x53);
    EXPECT_EQ(w.action(kCmdFullPage)->toolTip(), "Page mode [F, P]");
    EXPECT_EQ(w.action(kCmdOpen)->text(), "&Open document\tCtrl+O");
    EXPECT_EQ(w.action(kCmdOpen)->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(w.action(kCmdAcknowledgement)->shortcut(), QKeySequence("Ctrl+Shift+A"));
    EXPECT_TRUE(w.action(kCmdSendToOne)->isEnabled()) << "a shown page can be sent";
    EXPECT_FALSE(w.action(kCmdCopy)->isEnabled());
    // Arming the tool with a document; the arrow disarms.
    w.dispatch(33793 + 0x53);
    EXPECT_EQ(w.armedTool(), 33793 + 0x53);
    EXPECT_FALSE(w.action(kCmdSelectionArrow)->isChecked());
    w.dispatch(kCmdSelectionArrow);
    EXPECT_EQ(w.armedTool(), 0);
    // Status texts go to parts 0..2 only.
    w.setStatusPart(3, "x");
    EXPECT_TRUE(w.statusPart(3).isEmpty());
}

// The recording launcher keeps the argument list of each start; element 0 is the program and
// element 1 the page address, which carries the account values from the settings. The size is
// asserted first because the next line indexes the list.
TEST_F(ShellTest, balance_opens_the_account_page)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    app->window()->dispatch(kCmdBalance);
    ASSERT_EQ(m_launcher.started.size(), 1u);
    EXPECT_EQ(m_launcher.started[0].at(1), "http://127.0.0.1/cgi-bin/solde.cgi?PSEUDO=pseudo&GFA=gfa");
}

// The box is only created, not run, so no dialog has to be answered, and the test owns it and
// deletes it. The labels are found by object names that are the numeric control ids, so renaming a
// control breaks this lookup.
TEST_F(ShellTest, about_box_shows_version_date_package_and_working_folder)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    std::unique_ptr<QDialog> about(app->window()->createAboutBox());
    EXPECT_EQ(about->objectName(), "APROPOS");
    EXPECT_EQ(about->findChild<QLabel*>("1056")->text(), QString::fromLatin1(suiteVersion()));
    EXPECT_EQ(about->findChild<QLabel*>("1057")->text(), QString::fromLatin1(buildDate()));
    EXPECT_EQ(about->findChild<QLabel*>("owner")->text(), QString::fromUtf8("\u00a9 Tessaly"));
    QList<QAbstractButton*> buttons = about->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 1) << "one OK";
    EXPECT_EQ(buttons[0]->objectName(), "1");
    EXPECT_EQ(about->findChild<QLabel*>("1058")->text(), "2.2");
    EXPECT_EQ(about->findChild<QLabel*>("1154")->text().toStdString(), app->settings().tmpPelorinPath);
    EXPECT_TRUE(about->findChild<QLabel*>("1070")->text().startsWith("Orvalis 2.2.13.4 EN"));
}

// Reads one pixel of the composition at page resolution: one bit per pixel, highest bit first, 0
// for black. For x = 650 that is byte 81, shift 5. The point is not range checked, so x and y must
// lie inside the page.
bool compositionBlack(const PageView& view, int x, int y)
{
    const std::vector<uint8_t>& c = view.compositionImage();
    return !((c[static_cast<size_t>(y) * static_cast<size_t>(view.compositionStride()) + static_cast<size_t>(x >> 3)] >>
              (7 - (x & 7))) &
             1);
}

// Holds the rule that a partial redraw must leave the same picture as a full one. The object goes
// from 400..500 by 400..450 to 437..537 by 461..511, so (480, 480) is covered only by the new
// place and (410, 405) only by the old one.
TEST_F(ShellTest, moving_an_object_recomposes_as_a_full_rebuild_would)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    FaxPage& page = *w.document().currentPage();
    Cadre* object = w.tools().createObject(page, *w.tools().findModule(0x53), CadreRect{}, PageRect{400, 400, 500, 450});
    object->selected = 1;
    w.view().RedrawObjects(true);
    // A partial redraw with the object still in its first place, so that the view knows which area
    // to clean when the object moves.
    w.view().RedrawObjects(false);
    // Drag it 37 pixels right and 61 down, redrawing only the moved area.
    object->left += 37;
    object->right += 37;
    object->top += 61;
    object->bottom += 61;
    w.view().RedrawObjects(false);
    // Both results are copied, because the full redraw that follows overwrites the view's own
    // buffers. copy() is a deep copy, so the saved picture shares no pixels with the view.
    std::vector<uint8_t> incremental = w.view().compositionImage();
    QImage incrementalGray = w.view().displayImage().copy();
    w.view().RedrawObjects(true);
    EXPECT_EQ(incremental, w.view().compositionImage());
    EXPECT_EQ(incrementalGray, w.view().displayImage());
    EXPECT_TRUE(compositionBlack(w.view(), 480, 480));
    EXPECT_FALSE(compositionBlack(w.view(), 410, 405)) << "the old place is clean";
}

TEST_F(ShellTest, object_of_a_missing_tool_shows_124_and_its_placeholder)
{
    // Written with a tool of type 0x53; opened without it, Unknown takes the object.
    std::string path = m_root.file("shape.plr");
    {
        ToolHost host;
        EXPECT_GT(host.loadTools(m_program, nullptr, nullptr), 0);
        FaxDocument d;
        d.setToolHost(&host);
        FaxPage& p = d.appendPage(createBlankPage(kPortrait, kFine));
        Cadre* c = host.createObject(p, *host.findModule(0x53), CadreRect{}, PageRect{200, 300, 900, 800});
        // Retyped after creation, so that the file holds a type the remaining tools do not claim.
        // The object must keep this type once loaded; it is not turned into the type of the tool
        // that stands in for it.
        c->type = 0x27;
        ASSERT_EQ(writeDocument(path, d, &host, nullptr), 1);
    }
    // Removed only after the block has ended, since the host above needed this plug-in to create
    // the object.
    fs::remove(m_program + "/Tools/data_tool.so");
    m_sink.expect(124, kIdOk, "0x27");
    auto app = start(path);
    MainWindow& w = *app->window();
    Cadre* c = w.document().currentPage()->firstCadre;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type, 0x27u);
    int ink = 0;
    for (int y = 300; y < 800; y += 3)
        for (int x = 200; x < 900; x += 3)
            ink += compositionBlack(w.view(), x, y);
    // Every third pixel in both directions is sampled, 234 x 167 = 39078 points, so the
    // placeholder must blacken about one in twenty. The point at x = 199 is just outside the left
    // edge and checks that nothing is drawn beyond the object.
    EXPECT_GT(ink, 2000);
    EXPECT_FALSE(compositionBlack(w.view(), 199, 500));
}

// An object whose tool draws nothing must still be visible on screen. It takes the bottom right
// quarter of the page, so the top edge of its frame lies on the middle display row, from the
// middle column to the right edge; the scan stays a few pixels clear of both ends.
TEST_F(ShellTest, tool_drawing_nothing_shows_a_cyan_frame)
{
    makeProgramFolder(m_program + "-2", {"blank_tool"});
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", m_program + "-2"));
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.tools().createObject(*w.document().currentPage(), *w.tools().findModule(0x54), CadreRect{},
                           PageRect{864, 1128, 1728, 2256});
    w.view().RedrawObjects(true);
    ASSERT_EQ(w.view().failedFrames().size(), 1u);
    QImage shot = w.view().viewport()->grab().toImage();
    const Size d = w.view().state().display;
    int cyan = 0;
    // The pixel is tested with limits, not for pure cyan, and one match on the row is enough.
    for (int x = d.width / 2 + 2; x < d.width - 4; ++x) {
        QColor c = shot.pixelColor(x, d.height / 2);
        cyan += c.red() < 40 && c.green() > 200 && c.blue() > 200;
    }
    EXPECT_GT(cyan, 0) << "the frame's top edge crosses the page's middle row";
}

// A display row is a page row times two: rows 210 and 590 come from page rows 105 and 295, both in
// the band, while row 150 comes from page row 75, above it. Column 100 is left of the band, which
// starts at 160.
TEST_F(ShellTest, zoom_on_a_normal_page_paints_each_row_twice)
{
    std::string path = m_root.file("normal.plr");
    writeDocumentFile(path, 1, kNormal);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.dispatch(kCmdZoom);
    QApplication::processEvents();
    QImage shot = w.view().viewport()->grab().toImage();
    // The band spans page rows 100..299: display rows 200..599, columns 160..959.
    EXPECT_LT(shot.pixelColor(300, 210).value(), 64);
    EXPECT_LT(shot.pixelColor(300, 590).value(), 64);
    EXPECT_GT(shot.pixelColor(300, 150).value(), 200);
    EXPECT_GT(shot.pixelColor(100, 300).value(), 200);
}

// Runs check on the next modal dialog, then accepts or rejects it.
void onNextDialog(const std::function<void(QDialog&)>& check)
{
    // Call this before the command that opens the dialog: running a modal dialog blocks, and the
    // timer fires inside the dialog's own event loop. The check is captured by value because it
    // runs after this function has returned. It must end in accept() or reject(), or the blocked
    // command does not come back.
    QTimer::singleShot(0, [check] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog";
            return;
        }
        check(*dialog);
    });
}

// Starts on the second of two fine pages and asks for three pages before it, so the total is 5.
// The current index stays 1, which is now the first of the inserted pages. The count label has to
// follow the spin box while the dialog is open.
TEST_F(ShellTest, insert_page_dialog_inserts_before_the_current_page)
{
    std::string path = m_root.file("two.plr");
    writeDocumentFile(path, 2);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.document().setCurrentIndex(1);
    onNextDialog([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "IDD_INSERT_PAGE");
        EXPECT_EQ(d.windowTitle(), "Insert pages");
        EXPECT_FALSE(d.findChild<QRadioButton*>("1071")->isEnabled()) << "normal differs from the fine document";
        EXPECT_TRUE(d.findChild<QRadioButton*>("1106")->isChecked()) << "after by default";
        EXPECT_EQ(d.findChild<QLabel*>("1110")->text(), "Insert 1 page(s).");
        d.findChild<QSpinBox*>("1112")->setValue(3);
        EXPECT_EQ(d.findChild<QLabel*>("1110")->text(), "Insert 3 page(s).");
        d.findChild<QRadioButton*>("1105")->setChecked(true);
        d.accept();
    });
    w.dispatch(kCmdInsertPages);
    EXPECT_EQ(w.document().pageCount(), 5);
    EXPECT_EQ(w.document().currentIndex(), 1);
    EXPECT_TRUE(w.document().modified());
}

TEST_F(ShellTest, new_document_dialog_hides_the_method_and_cancel_changes_nothing)
{
    std::string path = m_root.file("one.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    onNextDialog([](QDialog& d) {
        // Asked relative to the dialog, so the answer is about the button itself and does not
        // depend on whether the dialog is on the screen yet.
        EXPECT_FALSE(d.findChild<QRadioButton*>("1105")->isVisibleTo(&d));
        // Unlike inserting into a fine document, a new document may take either resolution.
        EXPECT_TRUE(d.findChild<QRadioButton*>("1071")->isEnabled());
        d.reject();
    });
    w.dispatch(kCmdNewDocument);
    EXPECT_EQ(w.document().path(), "");
    onNextDialog([](QDialog& d) {
        d.findChild<QSpinBox*>("1112")->setValue(2);
        d.findChild<QRadioButton*>("1116")->setChecked(true);
        d.accept();
    });
    w.dispatch(kCmdNewDocument);
    EXPECT_EQ(w.document().pageCount(), 2);
    EXPECT_EQ(w.document().page(1)->header.orientation, kLandscape);
    EXPECT_EQ(w.windowTitle().toStdString(), "Orvalis 2.2.13.4 EN - new.plr");
}

// The other file has 5 pages, so the last page cannot be set above 5: the spin box turns 9 into 5.
// Pages 2 to 5 are 4 pages, and with the one page already there the document ends with 5.
TEST_F(ShellTest, insert_document_dialog_counts_pages_and_caps_at_the_file_length)
{
    std::string mine = m_root.file("mine.plr");
    std::string other = m_root.file("other.plr");
    writeDocumentFile(mine, 1);
    writeDocumentFile(other, 5);
    auto app = start(mine);
    MainWindow& w = *app->window();
    onNextDialog([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "IDD_INSERT_DOC");
        EXPECT_EQ(d.findChild<QLabel*>("1111")->text(), "(Max 5)");
        EXPECT_EQ(d.findChild<QLabel*>("1110")->text(), "Insert 5 page(s).");
        d.findChild<QSpinBox*>("1108")->setValue(2);
        d.findChild<QSpinBox*>("1109")->setValue(9);
        EXPECT_EQ(d.findChild<QSpinBox*>("1109")->value(), 5);
        EXPECT_EQ(d.findChild<QLabel*>("1110")->text(), "Insert 4 page(s).");
        d.accept();
    });
    ASSERT_EQ(w.commands().InsertDocument(other), 1);
    EXPECT_EQ(w.document().pageCount(), 5);
}

// Each insertion is one step of the document's undo: Undo takes the very
// pages out again and shows the page that was current, Redo puts them back.
TEST_F(ShellTest, inserted_pages_and_documents_are_undone_and_redone_as_one_step_each)
{
    std::string mine = m_root.file("mine.plr");
    std::string other = m_root.file("other.plr");
    writeDocumentFile(mine, 3);
    writeDocumentFile(other, 5);
    auto app = start(mine);
    MainWindow& w = *app->window();
    // Collects the addresses of the pages, not their contents, so that the comparisons below prove
    // that undo and redo move the same page objects and do not make equal copies.
    auto pages = [&w] {
        std::vector<const FaxPage*> list;
        for (int i = 0; i < w.document().pageCount(); ++i)
            list.push_back(w.document().pageAt(i));
        return list;
    };
    const auto original = pages();
    ASSERT_TRUE(w.goToPage(1));
    w.document().setModified(false);
    onNextDialog([](QDialog& d) {
        d.findChild<QSpinBox*>("1112")->setValue(2);
        d.findChild<QRadioButton*>("1105")->setChecked(true);
        d.accept();
    });
    w.dispatch(kCmdInsertPages);
    const auto withBlank = pages();
    ASSERT_EQ(withBlank.size(), 5u);
    // Two blank pages went in before the second page: the order is now first page, two blanks,
    // second page, third page, which puts the old second page at index 3.
    EXPECT_EQ(withBlank[3], original[1]);
    EXPECT_TRUE(w.action(kCmdUndo)->isEnabled());
    EXPECT_TRUE(w.action(kCmdUndo)->toolTip().contains(QStringLiteral("Insert 2 page(s)")))
        << w.action(kCmdUndo)->toolTip().toStdString();
    // Pages 2 to 4 of the other document after the first blank page.
    onNextDialog([](QDialog& d) {
        d.findChild<QSpinBox*>("1108")->setValue(2);
        d.findChild<QSpinBox*>("1109")->setValue(4);
        d.findChild<QRadioButton*>("1106")->setChecked(true);
        d.accept();
    });
    ASSERT_EQ(w.commands().InsertDocument(other), 1);
    // InsertDocument() was called directly and not dispatched as a command, so the actions are
    // refreshed by hand before the Undo tooltip is read.
    w.RefreshCommands();
    const auto withOther = pages();
    ASSERT_EQ(withOther.size(), 8u);
    // The insertion went after the current page, index 1, and the first inserted page became
    // current; 5 pages plus 3 make 8.
    EXPECT_EQ(w.document().currentIndex(), 2);
    EXPECT_TRUE(w.action(kCmdUndo)->toolTip().contains(QStringLiteral("Insert 3 page(s)")));

    // Cleared so that the check after the undo shows that undoing marks the document as modified
    // by itself.
    w.document().setModified(false);
    w.dispatch(kCmdUndo);
    EXPECT_EQ(pages(), withBlank);
    EXPECT_EQ(w.document().currentIndex(), 1) << "the page that was current";
    EXPECT_TRUE(w.document().modified());
    w.dispatch(kCmdUndo);
    EXPECT_EQ(pages(), original);
    EXPECT_EQ(w.document().currentIndex(), 1);
    EXPECT_FALSE(w.action(kCmdUndo)->isEnabled());
    // Goes through the three pages left in the document: held entry 0 must carry page number 1,
    // entry 1 number 2 and entry 2 number 3.
    for (size_t i = 0; i < original.size(); ++i)
        EXPECT_EQ(w.document().heldPages()[i]->header.pageNumber, static_cast<int32_t>(i + 1)) << "held in page order";

    w.dispatch(kCmdRedo);
    // These addresses were taken before the undo, so the pages taken out must be kept alive until
    // they are put back.
    EXPECT_EQ(pages(), withBlank) << "the very pages again";
    EXPECT_EQ(w.document().currentIndex(), 1);
    w.dispatch(kCmdRedo);
    EXPECT_EQ(pages(), withOther);
    EXPECT_EQ(w.document().currentIndex(), 2);
    EXPECT_FALSE(w.action(kCmdRedo)->isEnabled());
}

TEST_F(ShellTest, grid_dots_fall_on_the_snap_positions)
{
    EXPECT_TRUE(m_registry.writeDword(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "GridOn", 1));
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    const PageView& v = app->window()->view();
    const ViewState& s = v.state();
    // The grid step is 5/210 of the page's shown width: a page 420 pixels wide would have a step
    // of 10.
    EXPECT_NEAR(s.grid.x, s.display.width * 5.0 / 210.0, 1e-9);
    // The document's band starts at column 160 and row 100, so ink in row 0 can only come from the
    // grid.
    EXPECT_TRUE(compositionBlack(v, 0, 0));
    // The dot of display column 3 steps (drawn step doubled while under 5 pixels).
    const double step = gridDrawStep(s.grid.x);
    const auto dx = static_cast<int>(3 * step);
    // The dots are drawn into the page-sized composition but placed by display steps, so the
    // column is scaled back: with a width of 420, display column 30 is page column 123. Two
    // columns further on it must be white again, so a dot stays narrow.
    EXPECT_TRUE(compositionBlack(v, dx * 1728 / s.display.width, 0));
    EXPECT_FALSE(compositionBlack(v, dx * 1728 / s.display.width + 2, 0));
}

// The missing file leaves the window without pages, hence message 97 first. Arming a tool then
// shows 60 and leaves no tool armed.
TEST_F(ShellTest, arming_a_tool_without_pages_shows_60_unless_expert)
{
    m_sink.expect(97, kIdOk);
    auto app = start(m_root.file("missing.plr"));
    MainWindow& w = *app->window();
    m_sink.expect(60, kIdOk);
    w.dispatch(33793 + 0x53);
    EXPECT_EQ(w.armedTool(), 0);
    // The setting is changed on the running program, and no message is queued for the second
    // dispatch: an expert user is not stopped by 60.
    app->settings().expert = 1;
    w.dispatch(33793 + 0x53);
}

TEST_F(ShellTest, host_callback_and_query_need_a_current_object)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    EXPECT_EQ(w.hostCallback(1), 0);
    // Starts at 1 so that the 0 read afterwards proves that the call has written its result. The
    // method is invoked by name, so the window must keep it callable through Qt's meta-object
    // system under that name.
    quintptr context = 1;
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "hostQuery", Q_RETURN_ARG(quintptr, context)));
    EXPECT_EQ(context, 0u);
    Cadre* object = w.tools().createObject(*w.document().currentPage(), *w.tools().findModule(0x53), CadreRect{},
                                           PageRect{10, 10, 20, 20});
    object->selected = 1;
    w.setCurrentObject(object);
    // The object was added without any redraw call here. With a current object the callback
    // returns 1, and the object's pixel at (15, 15) is then black in the composition.
    EXPECT_EQ(w.hostCallback(1), 1);
    EXPECT_TRUE(compositionBlack(w.view(), 15, 15));
}

// One line step down is 1/32 of the vertical maximum, one step to the right 1/16 of the client
// width, both in whole pixels: a client of 800 x 600 on a fine page gives 1655 / 32 = 51 and 800 /
// 16 = 50. A step back on both axes must return exactly to 0.
TEST_F(ShellTest, arrow_keys_scroll_by_the_line_steps)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    w.dispatch(kCmdZoom);
    QApplication::processEvents();
    const ViewState& s = w.view().state();
    w.view().scrollLine(0, 1);
    EXPECT_EQ(s.vPos, s.vMax / 32);
    w.view().scrollLine(1, 0);
    EXPECT_EQ(s.hPos, s.client.width / 16);
    w.view().scrollLine(-1, -1);
    EXPECT_EQ(s.hPos, 0);
    EXPECT_EQ(s.vPos, 0);
}

// Ten plug-ins are one too many for the tool list. The load reports kToolsTooMany but keeps nine
// modules, and the program goes on to its usual start without a document. The messages are queued
// in the order they appear, with the tool message before 225.
TEST_F(ShellTest, ten_tools_show_102_at_start_and_nine_modules_stay)
{
    std::string folder = m_program + "-many";
    makeProgramFolder(folder, {"plain_1", "plain_2", "plain_3", "plain_4", "plain_5", "plain_6", "plain_7", "plain_8", "plain_9", "plain_10"});
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", folder));
    m_sink.expect(102, kIdOk);
    m_sink.expect(225, kIdOk);
    auto app = start("");
    EXPECT_EQ(app->window()->toolLoadResult(), kToolsTooMany);
    EXPECT_EQ(app->window()->tools().modules().size(), 9u);
}

// Without the Unknown plug-in no tool at all is kept, even though the Tools folder still has its
// own; the program nevertheless starts and makes its new page.
TEST_F(ShellTest, missing_unknown_tool_shows_101_at_start)
{
    fs::remove(m_program + "/DLLS/Unknown.so");
    m_sink.expect(101, kIdOk);
    m_sink.expect(225, kIdOk);
    auto app = start("");
    EXPECT_TRUE(app->window()->tools().modules().empty());
    EXPECT_EQ(app->window()->document().pageCount(), 1);
}

// With AutoSend and a mailing file set, start() still returns 1 and leaves a hidden window, which
// then goes away by itself from the event loop. Afterwards both settings are reset, so the same
// mailing is not run at the next start.
TEST_F(ShellTest, automatic_send_ends_the_program_once_with_autosend_written_0)
{
    const char* key = "Software\\Tessaly\\Orvalis";
    EXPECT_TRUE(m_registry.writeDword(Hive::CurrentUser, key, "AutoSend", 1));
    EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, key, "AutoMailingFile", m_root.file("list.txt")));
    auto app = std::make_unique<Pelodesk>(m_registry, m_protection, m_folders, m_sink, m_launcher);
    ASSERT_EQ(app->start(""), 1);
    // A QPointer turns null when the window is destroyed, so it can be tested safely after the
    // window has gone.
    QPointer<MainWindow> window = app->window();
    EXPECT_FALSE(window->isVisible());
    for (int i = 0; i < 5 && window; ++i) {
        QApplication::processEvents();
        // processEvents() called outside a running event loop leaves deferred deletions pending,
        // so they are delivered explicitly. Five rounds bound the loop if the window never goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(window.isNull()) << "the main window is destroyed";
    EXPECT_EQ(m_registry.readDword(Hive::CurrentUser, key, "AutoSend"), 0u);
    EXPECT_EQ(m_registry.readString(Hive::CurrentUser, key, "AutoMailingFile", 260), "");
}

// File > Open answered by a script; every other dialog is cancelled.
class OpenOnlyUi final : public DocumentUi {
public:
    // The path the open dialog returns; while it is unset the dialog counts as cancelled.
    std::optional<std::string> answer;
    std::optional<std::string> chooseOpenFile(const std::string&, const std::string&) override { return answer; }
    std::optional<std::string> chooseSaveFile(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    bool insertPagesDialog(InsertPagesParams&, bool) override { return false; }
    bool insertDocumentDialog(InsertDocumentParams&, int) override { return false; }
    void setWindowTitle(const std::string&) override { }
};

// What makes a file a captured job is being given at start, not its .tmp ending. The same kind of
// file chosen in the open dialog is not marked as captured, so closing the window must leave it on
// the disk.
TEST_F(ShellTest, a_tmp_file_opened_with_file_open_survives_closing)
{
    std::string own = m_root.file("my-notes.tmp");
    writeDocumentFile(own, 1);
    // Declared before the application, which is given its address and must be destroyed first.
    OpenOnlyUi ui;
    ui.answer = own;
    m_sink.expect(225, kIdOk);
    auto app = std::make_unique<Pelodesk>(m_registry, m_protection, m_folders, m_sink, m_launcher, &ui);
    ASSERT_EQ(app->start(""), 1);
    MainWindow& w = *app->window();
    w.dispatch(kCmdOpen);
    ASSERT_EQ(w.document().path(), own);
    EXPECT_FALSE(w.commands().capturedJob());
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(fs::exists(own)) << "the user's own file is never deleted";
}

// Cancel makes close() return false and leaves the window and the file untouched. The second close
// asks again, and No drops the changes and deletes the capture. Each answer is queued just before
// the close that uses it.
TEST_F(ShellTest, closing_a_changed_capture_asks_save_as_discard_cancel_first)
{
    std::string job = m_root.file("20261218093000-5-job-2.tmp");
    writeDocumentFile(job, 2);
    auto app = start(job);
    MainWindow& w = *app->window();
    ASSERT_TRUE(w.commands().capturedJob());
    w.document().setModified(true);
    m_sink.expect(129, kIdCancel, job);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(fs::exists(job)) << "cancel keeps the work";
    // The style word holds other bits besides the buttons, so they are masked out before the
    // button set is compared.
    EXPECT_EQ(m_sink.shown().back().style & kMbButtonMask, kMbSaveAsDiscardCancel);
    m_sink.expect(129, kIdNo, job);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(fs::exists(job)) << "discarded, the capture goes";
}

// The unattended run must clean up through its own events, not when the application object is
// destroyed: the capture and the plug-in's mark are checked while app is still alive. The plug-in
// writes a line to the file named in the environment, so exactly one line means it was destroyed
// exactly once.
TEST_F(ShellTest, unattended_run_deletes_the_capture_and_destroys_the_tools_before_the_loop_ends)
{
    makeProgramFolder(m_program + "-2", {"destroy_tool"});
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", m_program + "-2"));
    EXPECT_TRUE(m_registry.writeDword(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "AutoSend", 1));
    std::string mark = m_root.file("destroyed.txt");
    setenv("PELODESK_DESTROY_MARK", mark.c_str(), 1);
    std::string job = m_root.file("20261218093000-6-job-4.tmp");
    writeDocumentFile(job, 1);
    auto app = std::make_unique<Pelodesk>(m_registry, m_protection, m_folders, m_sink, m_launcher);
    ASSERT_EQ(app->start(job), 1);
    QPointer<MainWindow> window = app->window();
    EXPECT_FALSE(window->isVisible());
    // Only the event loop's own events: no deferred deletion is forced here.
    QDeadlineTimer deadline(10000);
    // Ends as soon as the window is gone, and gives up after ten seconds so that a window that
    // stays fails the test instead of hanging it.
    while (window && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    unsetenv("PELODESK_DESTROY_MARK");
    EXPECT_TRUE(window.isNull()) << "the window is released by the run itself";
    EXPECT_FALSE(fs::exists(job)) << "the capture is deleted as at the window's close";
    std::ifstream in(mark);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "destroyed\n");
}

// Both objects have the same rectangle, so whichever is drawn last decides the pixel at (650,
// 650). The white one comes later in the list, but bit 0x8000 of handleFlags puts the black one
// after it. Clearing the bit restores list order and the pixel turns white.
TEST_F(ShellTest, objects_flagged_on_top_are_drawn_last)
{
    makeProgramFolder(m_program + "-2", {"data_tool", "white_tool"});
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", m_program + "-2"));
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    FaxPage& page = *w.document().currentPage();
    // A black object flagged on top, then a white one above it in the list.
    Cadre* black = w.tools().createObject(page, *w.tools().findModule(0x53), CadreRect{}, PageRect{600, 600, 700, 700});
    black->handleFlags |= 0x8000;
    w.tools().createObject(page, *w.tools().findModule(0x56), CadreRect{}, PageRect{600, 600, 700, 700});
    w.view().RedrawObjects(true);
    EXPECT_TRUE(compositionBlack(w.view(), 650, 650));
    black->handleFlags &= ~0x8000u;
    // A changed flag moves nothing, so the page is composed in full to bring out the new order.
    w.view().RedrawObjects(true);
    EXPECT_FALSE(compositionBlack(w.view(), 650, 650));
}

// One defective display library: the plug-in to put in place of the real one and the exact message
// start() must show for it.
struct PaintCase {
    const char* name;
    const char* library;
    const char* message;
};

class DisplayLibrary : public ShellTest, public ::testing::WithParamInterface<PaintCase> { };

// The defective plug-in is linked under the name the program loads. The old file has to be removed
// first, because a symbolic link cannot be created over an existing path. The message still
// carries the full product caption although no window has been made.
TEST_P(DisplayLibrary, each_missing_piece_stops_start_up_with_its_message)
{
    fs::remove(m_program + "/DLLS/PLRPaint.so");
    fs::create_symlink(testPluginDir() + "/" + GetParam().library + ".so", m_program + "/DLLS/PLRPaint.so");
    m_sink.expect(-1, kIdOk, GetParam().message);
    Pelodesk app(m_registry, m_protection, m_folders, m_sink, m_launcher);
    EXPECT_EQ(app.start(""), 0);
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_EQ(m_sink.shown().at(0).caption, "Orvalis 2.2.13.4 EN");
}

// The first three rows each lack one function and the message names it; in the last row the
// functions are found but initialisation fails, and the message gives the library's path.
INSTANTIATE_TEST_SUITE_P(
    Pieces, DisplayLibrary,
    ::testing::Values(PaintCase{"no_stretch", "paint_no_stretch", "Can't find 'StretchBW2Gray' function"},
                      PaintCase{"no_allign", "paint_no_allign", "Can't find 'InitStretchAllign' function"},
                      PaintCase{"no_destroy", "paint_no_destroy", "Can't find 'DestroyPaint' function"},
                      PaintCase{"init_fails", "paint_init_fails", "The display library DLLS/PLRPaint.so could not be initialised."}),
    [](const auto& row) { return std::string(row.param.name); });

// Closing the window and destroying the application both happen inside the inner block, and
// together they must run the plug-in's cleanup only once: two runs would leave two lines in the
// mark file. The variable is unset after the block because the plug-in needs it until then.
TEST_F(ShellTest, tools_are_destroyed_once_when_the_window_goes)
{
    makeProgramFolder(m_program + "-2", {"destroy_tool"});
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\shell\\open\\command", "path", m_program + "-2"));
    std::string mark = m_root.file("destroyed.txt");
    setenv("PELODESK_DESTROY_MARK", mark.c_str(), 1);
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    {
        auto app = start(path);
        app->window()->close();
    }
    unsetenv("PELODESK_DESTROY_MARK");
    std::ifstream in(mark);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "destroyed\n");
}

// The object reaches from inside the page to the largest 32-bit value, and then from the smallest
// one. Its width becomes 4294967295, which no int can hold, so the redrawn area has to be limited
// to the 1728 x 2256 page without computing that width in int.
TEST_F(ShellTest, dragging_an_object_with_extreme_coordinates_stays_in_the_page)
{
    std::string path = m_root.file("doc.plr");
    writeDocumentFile(path, 1);
    auto app = start(path);
    MainWindow& w = *app->window();
    Cadre* object = w.tools().createObject(*w.document().currentPage(), *w.tools().findModule(0x53), CadreRect{},
                                           PageRect{1700, 2200, 2147483647, 2147483647});
    object->selected = 1;
    const size_t pageBytes = w.view().compositionImage().size();
    w.view().RedrawObjects(false);
    // Written as a subtraction because 2147483648 does not fit in an int, so the smallest int
    // cannot be written as one int literal.
    object->left = -2147483647 - 1;
    w.view().RedrawObjects(false);
    // What the partial redraws composed is the page, as a full redraw makes it:
    // nothing was written outside the page and no part of it was left stale.
    const std::vector<uint8_t> partial = w.view().compositionImage();
    const QImage partialDisplay = w.view().displayImage().copy();
    w.view().RedrawObjects(true);
    EXPECT_EQ(partial.size(), pageBytes);
    EXPECT_TRUE(partial == w.view().compositionImage()) << "the partial redraw differs from the full one";
    EXPECT_TRUE(partialDisplay == w.view().displayImage()) << "the shown page differs from the full redraw";
    // The limiting applies to the area redrawn, not to the object, whose stored coordinates must
    // survive.
    EXPECT_EQ(object->left, -2147483647 - 1) << "redrawing does not move the object";
}

// The result is the exit code when the program should end, 0 after the help and 2 after an unknown
// option, and -1 when it should go on starting. Normal output and errors are sent to the same
// stream, so one string holds both.
TEST(CommandLine, help_exits_0_and_an_unknown_option_is_named)
{
    char name[] = "pelodesk";
    char help[] = "--help";
    char bogus[] = "--bogus";
    char* helpArgs[] = {name, help, nullptr};
    char* bogusArgs[] = {name, bogus, nullptr};
    char* none[] = {name, nullptr};
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(commandLineOptions(2, helpArgs, out, out), 0);
    EXPECT_EQ(commandLineOptions(2, bogusArgs, out, out), 2);
    EXPECT_EQ(commandLineOptions(1, none, out, out), -1);
    // Closing the stream brings text and size up to date, so it comes before they are read. The
    // buffer belongs to the caller and is released with free().
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(printed.rfind("usage: pelodesk", 0), 0u) << printed;
    EXPECT_NE(printed.find("unknown option '--bogus'"), std::string::npos) << printed;
}

// The resolution names of "IDD_INSERT_PAGE" say the figures of the pages made.
TEST(InsertPagesDialog, resolution_names_tell_the_true_figures)
{
    InsertPagesParams params;
    QStringList names;
    // Set before the dialog runs, since that call blocks until the dialog is closed. Capturing by
    // reference is sound here because the timer fires within that call, while names is still
    // alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (const char* id : {"1071", "1113"})
            if (auto* button = dialog->findChild<QRadioButton*>(id))
                names << button->text();
        dialog->reject();
    });
    // A rejected dialog reports false; the names were collected before the rejection.
    EXPECT_FALSE(runInsertPagesDialog(nullptr, params, true));
    EXPECT_EQ(names, (QStringList{QString::fromUtf8("Normal (204 \u00d7 98 dpi)"), QString::fromUtf8("Fine (204 \u00d7 196 dpi)")}));
}

// The keys of the command table: each bound once, each shown where the user
// looks (the menu shows the first, the tooltip all), each triggering its
// command. Commands whose feature is not built yet are disabled: their keys
// are checked to be bound to their actions.
TEST(CommandKeys, no_two_commands_share_a_key_and_the_menu_shows_the_first)
{
    // Maps each key, in Qt's own spelling, to the command that binds it. A second command with the
    // same key fails to insert, and the message names both owners.
    std::map<QString, int> owner;
    for (const CommandSpec& spec : commandTable()) {
        const QList<QKeySequence> keys = boundKeys(spec);
        for (const QKeySequence& key : keys) {
            // A text Qt cannot parse gives no key, and a chain of several strokes gives more than
            // one; the table may hold neither.
            ASSERT_EQ(key.count(), 1) << spec.id << " has a key Qt cannot read: " << spec.boundKey;
            EXPECT_TRUE(owner.emplace(key.toString(), spec.id).second)
                << key.toString().toStdString() << " is bound to " << owner[key.toString()] << " and " << spec.id;
        }
        // An empty shownKey means the menu shows no key. A command that is in a menu may then bind
        // none, otherwise its key would work without being visible there.
        if (*spec.shownKey) {
            ASSERT_FALSE(keys.isEmpty()) << spec.id << " shows a key it does not bind";
            EXPECT_EQ(QKeySequence::fromString(QString::fromLatin1(spec.shownKey)), keys.first()) << spec.id;
        } else if (spec.menu != MenuId::None) {
            EXPECT_TRUE(keys.isEmpty()) << spec.id << " binds a key its menu item does not show";
        }
        // Keys the menu cannot show are named in the tooltip.
        if (keys.size() > 1 || (spec.menu == MenuId::None && !keys.isEmpty())) {
            EXPECT_TRUE(spec.tooltipId != 0 || spec.id == kCmdNextObject || spec.id == kCmdPreviousObject ||
                        spec.id == kCmdEscape)
                << spec.id << " has keys shown nowhere";
        }
    }
    // Keys listed as dead must not be bound by any command. The text is converted through
    // QKeySequence first, so that it has the same spelling as the entries of the map.
    for (const char* dead : deadKeys())
        EXPECT_EQ(owner.count(QKeySequence(QString::fromLatin1(dead)).toString()), 0u) << dead;
    // The desktop's conventions.
    const std::pair<const char*, int> conventions[] = {
        {"Ctrl+A", kCmdSelectAll}, {"Ctrl+C", kCmdCopy}, {"Ctrl+X", kCmdCut}, {"Ctrl+V", kCmdPaste}, {"Ctrl+Z", kCmdUndo}, {"Ctrl+Y", kCmdRedo}, {"Ctrl+Shift+Z", kCmdRedo}, {"F1", kCmdHelp}, {"Ctrl+Q", kCmdQuit}, {"Ctrl+Ins", kCmdCopy}, {"Shift+Del", kCmdCut}, {"Shift+Ins", kCmdPaste}};
    // Several keys may lead to one command, as Ctrl+Y and Ctrl+Shift+Z both do for Redo. A key
    // that nobody binds reads as 0 here.
    for (const auto& [key, id] : conventions)
        EXPECT_EQ(owner[QKeySequence(QString::fromLatin1(key)).toString()], id) << key;
}

// Checks the real actions against the command table, then presses each key of each enabled
// command. Shortcuts only work in the active window, so the window must be active before the first
// key and again after each dialog.
TEST_F(ShellTest, each_shown_key_triggers_its_command)
{
    std::string path = m_root.file("keys.plr");
    writeDocumentFile(path, 2);
    OpenOnlyUi ui; // every dialog a key opens is cancelled
    auto app = std::make_unique<Pelodesk>(m_registry, m_protection, m_folders, m_sink, m_launcher, &ui);
    ASSERT_EQ(app->start(path), 1);
    MainWindow& w = *app->window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The send and setup dialogs a key opens are cancelled as well.
    QTimer closer;
    closer.setInterval(20);
    // A dialog opened by a key blocks the simulated key press until it closes. This repeating
    // timer runs inside the dialog's event loop and rejects whatever modal dialog it finds, so the
    // loop below can go on.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    closer.start();
    for (const CommandSpec& spec : commandTable()) {
        QAction* action = w.action(spec.id);
        ASSERT_NE(action, nullptr) << spec.id;
        const QList<QKeySequence> keys = boundKeys(spec);
        EXPECT_EQ(action->shortcuts(), keys) << spec.id;
        if (*spec.shownKey) {
            EXPECT_TRUE(action->text().endsWith(QLatin1Char('\t') + QString::fromLatin1(spec.shownKey))) << spec.id;
        }
        for (const QKeySequence& key : keys) {
            if (spec.tooltipId) {
                EXPECT_TRUE(action->toolTip().contains(key.toString(QKeySequence::NativeText)))
                    << spec.id << ": " << action->toolTip().toStdString();
            }
        }
        // The state is read at this command's turn, after the earlier commands have run, so what
        // they changed counts. Quit is left out because it closes the window the remaining keys
        // need.
        if (!action->isEnabled() || spec.id == kCmdQuit)
            continue;
        for (const QKeySequence& key : keys) {
            // A new spy for each key, so the expected count is 1 for every key of a command that
            // has several.
            QSignalSpy spy(action, &QAction::triggered);
            QTest::keySequence(&w, key);
            EXPECT_EQ(spy.count(), 1) << spec.id << " by " << key.toString().toStdString();
            if (!w.isActiveWindow()) { // a dialog was opened and cancelled
                w.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            }
        }
    }
    // Quit last: the window closes.
    QSignalSpy quit(w.action(kCmdQuit), &QAction::triggered);
    // The key must both trigger the action once and really close the window, so it is pressed
    // after all the others.
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(w.isVisible());
}

} // namespace

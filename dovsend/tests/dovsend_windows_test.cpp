// Dovsend's windows driven by their control ids, offscreen, against the fax
// service simulator on loopback.
#include "dovsend_fixture.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/journal/journal.h"
#include "orvalis/pelodesk/captured_job.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/platform/desktop_notifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orvalis::dovsend {
namespace {

using namespace test;

// The window shows the stored number as it is; it is rewritten only when the fax is sent or handed
// to the mailing.
TEST_F(DovsendTest, capture_opens_with_its_page_counter_resolution_and_number)
{
    account();
    load(writeCapture(m_dir / "job.tmp", true, 30));
    MainWindow window(services, document, nullptr);
    EXPECT_EQ(window.objectName(), "102");
    EXPECT_EQ(control<QLabel>(window, "1002")->text(), "1/1");
    EXPECT_EQ(control<QLabel>(window, "1031")->text(), QString::fromUtf8("fine (204 \u00d7 196 dpi)"));
    EXPECT_EQ(control<QLineEdit>(window, "1007")->text(), "0140000001");
    EXPECT_TRUE(control<QPushButton>(window, "1")->isEnabled());
    // The capture has 30 rows, but the page gets the full height of a fine sheet.
    EXPECT_EQ(document.page(1)->header.rows, 2256);
    // The capture's rows arrive inverted: ink where the job had set bits.
    EXPECT_EQ(document.page(1)->row(0)[8], 0x00);
}

// The first file lacks only its closing command, the second is plain text under a fax document's
// name. Neither load leaves pages behind, so both can use the same document.
TEST_F(DovsendTest, capture_without_document_end_and_unknown_files_are_refused)
{
    EXPECT_EQ(loadQuickDocument(writeCapture(m_dir / "cut.tmp", false, 3, false), document, nullptr), LoadOutcome::Invalid);
    std::ofstream(m_dir / "text.plr") << "not a document";
    EXPECT_EQ(loadQuickDocument((m_dir / "text.plr").string(), document, nullptr), LoadOutcome::Invalid);
}

// The document has a portrait and a landscape page, so this covers browsing between them as well
// as turning the second for the wire.
TEST_F(DovsendTest, plr_with_landscape_page_browses_and_sends_both_pages_with_ink)
{
    account();
    load(writePlr(m_dir / "letter.plr"));
    faxsim::Server& sim = server();
    MainWindow window(services, document, nullptr);
    EXPECT_EQ(control<QLabel>(window, "1002")->text(), "1/2");
    control<QSpinBox>(window, "1008")->stepUp();
    EXPECT_EQ(control<QLabel>(window, "1002")->text(), "2/2");
    // A step beyond the last page must leave the counter at "2/2".
    control<QSpinBox>(window, "1008")->stepUp();
    EXPECT_EQ(control<QLabel>(window, "1002")->text(), "2/2");

    ProgressDialog& progress = sendAndWait(window);
    EXPECT_TRUE(logOf(progress).contains("The document arrived well to the recipient")) << logOf(progress).join("|").toStdString();
    const auto jobs = sim.jobs();
    // The sizes are asserted before indexing, so a lost page ends the test instead of reading past
    // the vector.
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages.size(), 2u);
    // The landscape page goes turned upright, with its ink, not empty.
    const faxsim::Raster& turned = jobs[0].pages[1].raster;
    // The turned page must have the same size as an upright fine page: 1728 pixels by 2256 rows.
    EXPECT_EQ(turned.width, 1728);
    EXPECT_EQ(turned.rows, 2256);
    // The size alone would also fit a blank page, so the ink is checked apart.
    EXPECT_TRUE(std::any_of(turned.bits.begin(), turned.bits.end(), [](uint8_t b) { return b != 0xFF; }));
}

// Keeps each notification as "summary / body", so that a test can compare both parts at once.
class RecordingNotifier final : public Notifier {
public:
    void notify(const QString& summary, const QString& body) override { sent << summary + " / " + body; }
    QStringList sent;
};

// Where there is no tray, the desktop hears that the fax was received.
TEST_F(DovsendTest, the_desktop_is_told_when_the_fax_was_received)
{
    account();
    load(writeCapture(m_dir / "job.tmp", true, 30));
    server();
    RecordingNotifier notifier;
    // services holds a plain pointer. The notifier is declared before the window and so outlives
    // it.
    services.notifier = &notifier;
    MainWindow window(services, document, nullptr);
    ProgressDialog& progress = sendAndWait(window);
    EXPECT_EQ(progress.results().faxOutcome, 0);
    // Comparing the whole list also proves that there was only one notification. Its body names
    // the rewritten number, not the one that was typed.
    EXPECT_EQ(notifier.sent, QStringList{QStringLiteral("Fax received / The fax to +33140000001 was received.")});
}

// Follows one successful sending through all it leaves behind: the dialog's final state, the
// statement, the job at the server, the saved number and the journal entry.
TEST_F(DovsendTest, send_reaches_received_writes_the_statement_and_the_journal)
{
    account();
    load(writeCapture(m_dir / "job.tmp", true, 30));
    faxsim::Server& sim = server();
    MainWindow window(services, document, nullptr);
    ProgressDialog& progress = sendAndWait(window);
    EXPECT_EQ(progress.objectName(), "142");
    EXPECT_EQ(progress.results().faxOutcome, 0);
    // Button "2" changes its role with the state: it stops the sending or the follow-up while they
    // run and leads back once all is over.
    EXPECT_EQ(control<QPushButton>(progress, "2")->text(), "Previous");
    // The label carries its picture's file name as a property, so the test needs no comparison of
    // images.
    EXPECT_EQ(control<QLabel>(progress, "1029")->property("picture").toString(), "fax_ok.bmp");
    EXPECT_EQ(control<QLabel>(progress, "1028")->text(), "Operation over");
    EXPECT_TRUE(progress.statementPdf().startsWith("%PDF"));

    // The number went out rewritten, though Enter skipped the field's rewrite.
    const auto jobs = sim.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].recipients.size(), 1u);
    EXPECT_EQ(jobs[0].recipients[0].number, "+33140000001");
    EXPECT_TRUE(jobs[0].quickVariant);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kSettingsKey, "LastFax", 32).value_or(""), "+33140000001");
    // The page decodes as the capture had it.
    ASSERT_EQ(jobs[0].pages.size(), 1u);
    const faxsim::Raster& raster = jobs[0].pages[0].raster;
    ASSERT_EQ(raster.rows, 2256);
    // std::equal reads as many bytes from the page as the received raster holds, so the row count
    // is asserted first.
    EXPECT_TRUE(std::equal(raster.bits.begin(), raster.bits.end(), document.page(1)->raster.begin()));

    std::string error;
    // Opened only after the sending is over, so that the entry has its final state.
    auto journal = Journal::open(services.journalPath, &error);
    ASSERT_TRUE(journal) << error;
    const auto entries = journal->list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].program, "dovsend");
    EXPECT_EQ(entries[0].state, JournalState::Received);
    EXPECT_TRUE(entries[0].hasStatement);
}

// The simulator ends every fax as busy. With a limit of two resends there are three sessions: the
// first one and two more.
TEST_F(DovsendTest, busy_number_counts_down_and_stops_at_the_resend_limit)
{
    account();
    EXPECT_TRUE(registry.writeValues(Hive::CurrentUser, kSettingsKey,
                                     {{"BusyResendDelay", uint32_t{2}}, {"BusyResendMax", uint32_t{2}}}));
    load(writeCapture(m_dir / "job.tmp", false, 3));
    // Code 213 is the final code that the program reports as a busy number.
    server({}, 213);
    MainWindow window(services, document, nullptr);
    ASSERT_TRUE(window.settings().busyAgain); // "BusyAgain" missing counts as on
    // sendAndWait is not used here, because the spy has to be in place before the event loop
    // handles the first report.
    control<QPushButton>(window, "1")->click();
    ProgressDialog* progress = window.progressDialog();
    ASSERT_NE(progress, nullptr);
    // Every status shown: read before each report of the worker is handled
    // (they reach the dialog as queued calls), however fast they come.
    QStringList statuses;
    auto* const status = control<QLabel>(*progress, "1028");
    const auto note = [&] {
        // Only a repeat of the last text is dropped, so the list keeps the order in which the
        // texts were shown.
        if (statuses.isEmpty() || statuses.back() != status->text())
            statuses << status->text();
    };
    // Qt delivers queued calls as MetaCall events. The spy runs before each one is handled, so it
    // reads the text left by the call before it.
    EventSpy reports(*progress, QEvent::MetaCall, note);
    ASSERT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "1")->isEnabled(); }));
    // No further event follows the last report, so its text is read by hand.
    note();
    EXPECT_EQ(progress->results().sessions, 3);
    EXPECT_EQ(progress->results().faxOutcome, 2);
    EXPECT_TRUE(logOf(*progress).contains("The indicated number is busy"));
    // Two resends waited for, none after the last busy answer.
    EXPECT_EQ(logOf(*progress).count("Wait for retry sending"), 2);
    // Three busy answers but two waits: after the third the limit is reached and the sending ends.
    EXPECT_EQ(logOf(*progress).count("The indicated number is busy"), 3);
    EXPECT_EQ(control<QLabel>(*progress, "1028")->text(), "Operation over");
    EXPECT_EQ(progress->results().exitCode, 1);
    // Either text proves that the countdown was shown. Which step is on the label when a call
    // arrives depends on timing, so asking for both would be fragile.
    EXPECT_TRUE(statuses.contains("2s") || statuses.contains("1s")) << statuses.join("|").toStdString();
}

// Stopping before the fax is handed over cancels it, unlike stopping during the follow-up.
TEST_F(DovsendTest, stop_during_upload_cancels_the_sending)
{
    account();
    load(writeCapture(m_dir / "job.tmp", false, 3));
    // The simulator falls silent at the page data, which holds the sending in the upload until the
    // test clicks.
    server({faxsim::Fault{faxsim::Step::PageData, 1, faxsim::FaultAction::Silent, 0, {}, 0, 0, 0}});
    MainWindow window(services, document, nullptr);
    control<QPushButton>(window, "1")->click();
    ProgressDialog* progress = window.progressDialog();
    ASSERT_NE(progress, nullptr);
    // Waiting for this status makes sure that the stop falls into the upload and not before it.
    ASSERT_TRUE(waitFor([&] { return control<QLabel>(*progress, "1028")->text() == "waiting for page reception signal"; }));
    EXPECT_EQ(control<QPushButton>(*progress, "2")->text(), "stop sending");
    control<QPushButton>(*progress, "2")->click();
    ASSERT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "1")->isEnabled(); }));
    EXPECT_EQ(control<QLabel>(*progress, "1028")->text(), "Action stopped while running");
    EXPECT_TRUE(logOf(*progress).contains("Sending canceled ( the fax will not be sent )"));
    EXPECT_EQ(control<QPushButton>(*progress, "2")->text(), "Previous");
    // Previous brings the main window back.
    control<QPushButton>(*progress, "2")->click();
    // The window may come back through the event loop, so the test waits for it instead of
    // checking at once.
    EXPECT_TRUE(waitFor([&] { return window.isVisible(); }));
}

// Here the server already has the fax, so the stop ends only the watching and the log says that
// the fax will still be sent.
TEST_F(DovsendTest, stop_during_follow_up_keeps_the_fax_going)
{
    account();
    load(writeCapture(m_dir / "job.tmp", false, 3));
    // Three seconds between status reports leave enough time to click while the follow-up is still
    // running.
    server({}, {}, 3000);
    MainWindow window(services, document, nullptr);
    control<QPushButton>(window, "1")->click();
    ProgressDialog* progress = window.progressDialog();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "2")->text() == "Stop follow up"; }));
    control<QPushButton>(*progress, "2")->click();
    ASSERT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "1")->isEnabled(); }));
    EXPECT_TRUE(logOf(*progress).contains("Real time follow-up canceled ( the fax will be sent though )"));
    std::string error;
    auto journal = Journal::open(services.journalPath, &error);
    ASSERT_TRUE(journal);
    // The journal must tell this apart from a received fax, as the outcome was not waited for.
    EXPECT_EQ(journal->list().at(0).state, JournalState::FollowUpStopped);
}

// account() is left out on purpose, so the registry holds only the branding.
TEST_F(DovsendTest, incomplete_account_refuses_to_send_and_shows_the_notice)
{
    load(writeCapture(m_dir / "job.tmp", false, 3));
    // The notice is taken from this file in the program folder, so the expected message is the
    // file's own text.
    std::ofstream(m_dir / "program" / "noconfig.txt") << "Configure me first";
    MainWindow window(services, document, nullptr);
    sink.expect(-1, kIdOk, "Configure me first");
    window.checkAccount();
    control<QLineEdit>(window, "1007")->setText("+33140000001");
    // A disabled button ignores click(). Enabling it by hand shows that the sending refuses an
    // incomplete account itself and does not rely on the button's state.
    control<QPushButton>(window, "1")->setEnabled(true);
    sink.expect(-1, kIdOk, "Your account must be configured");
    control<QPushButton>(window, "1")->click();
    // No progress dialog means that the refusal came before any sending was started.
    EXPECT_EQ(window.progressDialog(), nullptr);
}

// The document goes to the other program by its path, so the file must still be there after this
// window has ended.
TEST_F(DovsendTest, mailing_starts_pelodesk_with_the_document_and_keeps_it)
{
    account();
    const std::string path = writeCapture(m_dir / "job.tmp", false, 3);
    load(path);
    MainWindow window(services, document, nullptr);
    control<QPushButton>(window, "1004")->click();
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], (std::vector<std::string>{services.programFolder + "/pelodesk", path}));
    EXPECT_EQ(window.end(), DovsendEnd::Mailing);
    EXPECT_TRUE(fs::exists(path));
    // Handing over to the mailing saves the number in its rewritten form too, not only sending
    // does.
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kSettingsKey, "LastFax", 32).value_or(""), "+33140000001");
}

// Two messages are expected in this order: the system's reason, taken from the launcher's errno,
// then Dovsend's own text.
TEST_F(DovsendTest, mailing_that_cannot_start_says_so_and_stays)
{
    account();
    load(writeCapture(m_dir / "job.tmp", false, 3));
    launcher.result = false;
    MainWindow window(services, document, nullptr);
    sink.expect(-1, kIdOk, "No such file");
    sink.expect(-1, kIdOk, "could not be launched");
    control<QPushButton>(window, "1004")->click();
    // Still running: after a failed start the user can send the fax from here instead.
    EXPECT_EQ(window.end(), DovsendEnd::Running);
}

// Only a capture in the watcher's output folder is deleted on cancel. A document outside it is the
// user's own and stays.
TEST_F(DovsendTest, cancel_deletes_only_a_capture_handed_over_by_the_watcher)
{
    account();
    fs::create_directories(m_dir / "out");
    EXPECT_TRUE(registry.writeString(Hive::CurrentUser, pelodesk::kWatcherProfileKey, pelodesk::kWatcherOutputValue,
                                     (m_dir / "out").string()));
    const std::string own = writePlr(m_dir / "own.plr");
    {
        FaxDocument mine;
        // Loaded into a document of its own rather than through load(), which fills the fixture's
        // document.
        ASSERT_EQ(loadQuickDocument(own, mine, nullptr), LoadOutcome::Loaded);
        MainWindow window(services, mine, nullptr);
        control<QPushButton>(window, "2")->click();
    }
    EXPECT_TRUE(fs::exists(own));
    // The same kind of file as in the other tests, but in the folder registered above as the
    // watcher's output.
    const std::string captured = writeCapture(m_dir / "out" / "job.tmp", false, 3);
    load(captured);
    MainWindow window(services, document, nullptr);
    control<QPushButton>(window, "2")->click();
    EXPECT_EQ(window.end(), DovsendEnd::Done);
    EXPECT_FALSE(fs::exists(captured));
}

// The page buttons start a program through the launcher, so the test reads the address from the
// recorded command line and no browser opens.
TEST_F(DovsendTest, account_and_history_pages_and_phone_book_choice)
{
    account();
    std::ofstream(m_dir / "program" / "annuaire.txt") << "+33140000009\tZoe\n+44207946000\tAlain\n";
    load(writeCapture(m_dir / "job.tmp", false, 3));
    MainWindow window(services, document, nullptr);
    control<QPushButton>(window, "1003")->click();
    control<QPushButton>(window, "1005")->click();
    ASSERT_EQ(launcher.started.size(), 2u);
    // Only the last argument is compared, which leaves open which program is used to show the
    // page.
    EXPECT_EQ(launcher.started[0].back(), "http://127.0.0.1/cgi-bin/solde.cgi?PSEUDO=jdupont&GFA=acme");
    EXPECT_EQ(launcher.started[1].back(), "http://127.0.0.1/cgi-bin/stat.cgi?PSEUDO=jdupont&GFA=acme&UNIQUE=2");
    auto* book = control<QComboBox>(window, "1037");
    ASSERT_EQ(book->count(), 2);
    // The file lists Zoe first; the box shows Alain first, so the entries are sorted by name and
    // not by number or file order.
    EXPECT_TRUE(book->itemText(0).startsWith("Alain"));
    // activated stands for a choice by the user. Setting the index from code does not emit it, so
    // the test does.
    emit book->activated(0);
    EXPECT_EQ(control<QLineEdit>(window, "1007")->text(), "+44207946000");
}

// The capture is of normal resolution, which has half as many rows per inch as fine; the magnifier
// has to even that out.
TEST_F(DovsendTest, magnifier_shows_the_page_around_the_mouse_and_the_logo_outside)
{
    account();
    load(writeCapture(m_dir / "job.tmp", false, 3));
    MainWindow window(services, document, nullptr);
    EXPECT_EQ(control<QLabel>(window, "1031")->text(), QString::fromUtf8("normal (204 \u00d7 98 dpi)"));
    // The preview gets mouse events only in a window that is shown.
    window.show();
    QWidget* preview = control<QLabel>(window, "1010");
    QTest::mouseMove(preview, QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return !window.bannerImage().isNull(); }));
    EXPECT_EQ(window.bannerImage().size(), QSize(520, 90)); // a normal page's half height doubled
    // The event is sent straight to the preview, so the test does not depend on the platform
    // reporting that the mouse has left.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(preview, &leave);
    // A null image means that the banner is back to its logo.
    EXPECT_TRUE(window.bannerImage().isNull());
}

// Global because the fault log is a plain function, which cannot carry a list of its own.
std::vector<std::string> g_faults;

void recordFault(const char* where, const char* what)
{
    g_faults.push_back(std::string(where) + ": " + what);
}

// An exception must not travel from a slot into Qt's event handling. It has to end at the dialog,
// leave one line in the log and keep the dialog usable.
TEST_F(DovsendTest, a_printer_chooser_that_throws_is_logged_and_the_dialog_goes_on)
{
    account();
    load(writeCapture(m_dir / "job.tmp", false, 3));
    MainWindow window(services, document, nullptr);
    ConfigDialog dialog(services, window.settings(), &window);
    // Set after the dialog was made, so the dialog has to look the chooser up at the click and not
    // keep a copy from its start.
    services.choosePrinter = [](QWidget*) -> std::string { throw std::runtime_error("no printers"); };
    const FaultLog previous = setFaultLog(&recordFault);
    g_faults.clear();
    control<QCheckBox>(dialog, "1032")->click();
    // The former log is put back before the checks, so it is restored even when they fail.
    setFaultLog(previous);
    EXPECT_EQ(g_faults, std::vector<std::string>{"Dovsend printer: no printers"});
    // The dialog goes on: the next choice is taken.
    services.choosePrinter = [](QWidget*) { return std::string("Office"); };
    // Unchecked first, so that the next click surely turns the box on, whatever state the failed
    // choice left it in.
    control<QCheckBox>(dialog, "1032")->setChecked(false);
    control<QCheckBox>(dialog, "1032")->click();
    EXPECT_EQ(control<QLineEdit>(dialog, "1007")->text(), "Office");
}

// The dialog's values go through the window into the registry and are read back with the main
// program's own reader, so both must agree on names and formats.
TEST_F(DovsendTest, configuration_round_trip_is_read_by_the_main_program)
{
    account();
    // The dialog is given no value for this one. It must still be there after saving, which shows
    // that saving does not wipe the rest of the key.
    EXPECT_TRUE(registry.writeDword(Hive::CurrentUser, kSettingsKey, "GridOn", 1));
    load(writeCapture(m_dir / "job.tmp", false, 3));
    {
        MainWindow window(services, document, nullptr);
        ConfigDialog dialog(services, window.settings(), &window);
        EXPECT_EQ(dialog.objectName(), "141");
        // The spaces and the semicolon must be gone when it is read back: "newuser". The password
        // "pw(2)" likewise becomes "pw2" and "ACME FAX" becomes "ACMEFAX".
        control<QLineEdit>(dialog, "1023")->setText("  new user;  ");
        control<QLineEdit>(dialog, "1009")->setText("pw(2)");
        control<QLineEdit>(dialog, "1025")->setText("ACME FAX");
        control<QLineEdit>(dialog, "1026")->clear();
        // Typed key by key, because setText goes past a line edit's validator. The "+" is refused
        // and the digits stay.
        QTest::keyClicks(control<QLineEdit>(dialog, "1026"), "+49");
        EXPECT_EQ(control<QLineEdit>(dialog, "1026")->text(), "49");
        control<QCheckBox>(dialog, "1035")->setChecked(false);
        control<QCheckBox>(dialog, "1034")->setChecked(true);
        // A printer name as CUPS gives it is shown whole.
        services.choosePrinter = [](QWidget*) { return std::string("HP_LaserJet_Pro_M404dn_Office"); };
        control<QCheckBox>(dialog, "1032")->click();
        auto* printer = control<QLineEdit>(dialog, "1007");
        EXPECT_EQ(printer->text(), "HP_LaserJet_Pro_M404dn_Office");
        dialog.show();
        // The field must be at least as wide as the drawn text, or the end of the name would be
        // cut off.
        EXPECT_GE(printer->contentsRect().width(), printer->fontMetrics().horizontalAdvance(printer->text()));
        // The dialog only hands out its values; nothing reaches the registry until they are put
        // into the window's settings and saved.
        window.settings() = dialog.values();
        window.saveSettings();
    }
    Branding branding;
    Settings read;
    SystemFolders folders;
    const std::string cwd = fs::current_path().string();
    ScriptedMessageSink quiet{[](const std::string&) {}};
    Messages messages(quiet, "Orvalis");
    // The branding is read first, because readSettings needs it.
    ASSERT_EQ(readBranding(registry, branding), 1);
    readSettings(registry, branding, protection, folders, messages, read);
    // Puts the working folder back, so that reading the settings cannot leave later tests in
    // another one.
    fs::current_path(cwd);
    EXPECT_EQ(read.pseudo, "newuser");
    EXPECT_EQ(read.passwd, "pw2");
    EXPECT_EQ(read.flid, "ACMEFAX");
    EXPECT_EQ(read.defaultCountryCode, "49");
    EXPECT_EQ(read.busyAgain, 0u);
    EXPECT_EQ(read.emailAckFlag, 1u);
    EXPECT_EQ(read.ackPrinterName, "HP_LaserJet_Pro_M404dn_Office");
    EXPECT_EQ(read.gridOn, 1u);
    // The password is stored protected; unchanged values were not written.
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kSettingsKey, "passwd", 256).value_or(""), "P:pw2");
    // This value was never changed in the dialog, so it must still be missing and not be written
    // as an empty text.
    EXPECT_FALSE(registry.readString(Hive::CurrentUser, kSettingsKey, "EmailAck", 80).has_value());
}

} // namespace
} // namespace orvalis::dovsend

namespace orvalis::dovsend {
namespace {

using namespace test;

// A line object lies on a page whose raster stays white. The receiver must get it as ink, while
// the document keeps object and raster apart.
TEST_F(DovsendTest, drawn_objects_go_drawn_in)
{
    account();
    pelodesk::ToolHost host;
    // Needs the staged program folder: the line tool is a real plug-in, not a substitute made for
    // the test.
    ASSERT_GT(host.loadTools(stageFolder(), nullptr, nullptr), 1);
    ToolModule* line = host.findModule(ORV_TYPE_LINE);
    ASSERT_NE(line, nullptr);
    const fs::path drawn = m_dir / "drawn.plr";
    {
        FaxDocument source;
        // The document gets the tool host before an object is put on its page.
        source.setToolHost(&host);
        FaxPage& page = source.appendPage(createBlankPage(kPortrait, kFine));
        ASSERT_NE(host.createObject(page, *line, CadreRect{}, pelodesk::PageRect{100, 300, 1600, 320}), nullptr);
        ASSERT_EQ(writeDocument(drawn.string(), source, &host, nullptr), 1);
        // The pages go while the host that made their object is still there.
        source.clearPages();
    }
    ASSERT_EQ(loadQuickDocument(drawn.string(), document, &host), LoadOutcome::Loaded);
    faxsim::Server& sim = server();
    {
        MainWindow window(services, document, &host);
        EXPECT_TRUE(window.fieldNames().empty());
        ProgressDialog& progress = sendAndWait(window);
        EXPECT_EQ(progress.results().faxOutcome, 0);
        // Without personalization fields the sending starts at once and asks for no values.
        EXPECT_EQ(window.personalizationForm(), nullptr);
    }
    const auto jobs = sim.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages.size(), 1u);
    // The line must not travel as a field beside the page; it has become part of the raster.
    EXPECT_TRUE(jobs[0].pages[0].fields.empty());
    // The page's own raster is white: the ink is the line, drawn in for the wire.
    const faxsim::Raster& raster = jobs[0].pages[0].raster;
    ASSERT_EQ(raster.rows, 2256);
    EXPECT_TRUE(std::all_of(document.page(1)->raster.begin(), document.page(1)->raster.end(),
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_GT(inkRows(raster, 0, raster.rows), 0);
    // The document belongs to the fixture and outlives the local host, so its pages with their
    // tool-made objects must go first.
    document.clearPages();
}

} // namespace
} // namespace orvalis::dovsend

namespace orvalis::dovsend {
namespace {

using namespace test;

// Pictures of the three windows for a person to look at, on request
// (ORVALIS_SCREENSHOT_DIR set, best on a real display with a window manager).
TEST_F(DovsendTest, screenshots_of_the_windows)
{
    const char* out = std::getenv("ORVALIS_SCREENSHOT_DIR");
    if (!out || !*out)
        GTEST_SKIP() << "ORVALIS_SCREENSHOT_DIR not set";
    account();
    std::ofstream(m_dir / "program" / "annuaire.txt") << "+33140000009\tZoe Martin\n+44207946000\tAlain Smith\n";
    // Works on a copy, so the sample itself is never the opened document.
    fs::copy_file(fs::path(ORVALIS_SAMPLES_DIR) / "orvalis-sample.prn", m_dir / "job.tmp");
    load((m_dir / "job.tmp").string());
    services.programFolder = stageFolder();
    // One second per tick instead of the fixture's 10 ms, so the windows are pictured at their
    // normal pace.
    services.tick = 1000ms;
    server({}, {}, 700);
    MainWindow window(services, document, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* preview = control<QLabel>(window, "1010");
    QTest::mouseMove(preview, QPoint(60, 50));
    ASSERT_TRUE(waitFor([&] { return !window.bannerImage().isNull(); }));
    // Leaves time for the last painting after the magnifier has its image.
    QTest::qWait(200);
    window.grab().save(QString::fromUtf8(out) + "/dovsend-main.png");

    // With a statement printer named as CUPS names them.
    QuickSettings shown = window.settings();
    shown.printer = "HP_LaserJet_Pro_M404dn_Office";
    ConfigDialog config(services, shown, &window);
    config.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&config));
    QTest::qWait(200);
    config.grab().save(QString::fromUtf8(out) + "/dovsend-configuration.png");
    config.close();

    control<QPushButton>(window, "1")->click();
    ProgressDialog* progress = window.progressDialog();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(waitFor([&] { return logOf(*progress).size() >= 3; }, 30s));
    // The progress picture is taken during the follow-up, a state that the slower status reports
    // keep open long enough.
    ASSERT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "2")->text() == "Stop follow up"; }, 30s));
    QTest::qWait(100);
    progress->grab().save(QString::fromUtf8(out) + "/dovsend-progress.png");
    // The end takes longer with the slow ticks and reports, hence more than the usual 20 seconds.
    ASSERT_TRUE(waitFor([&] { return control<QPushButton>(*progress, "1")->isEnabled(); }, 60s));
    progress->grab().save(QString::fromUtf8(out) + "/dovsend-progress-done.png");
}

} // namespace
} // namespace orvalis::dovsend

namespace orvalis::dovsend {
namespace {

using namespace test;

// A printer that cannot be reached must not spoil the sending: the statement is still made, and
// the log tells of the failure.
TEST_F(DovsendTest, statement_that_cannot_be_printed_is_logged)
{
    // No CUPS server behind this socket: the print fails at once.
    ::setenv("CUPS_SERVER", (m_dir / "no-cups.sock").c_str(), 1);
    account();
    // A stored printer name is what makes the program print the statement after the sending.
    EXPECT_TRUE(registry.writeString(Hive::CurrentUser, kSettingsKey, "AckPrinterName", "Office"));
    load(writeCapture(m_dir / "job.tmp", true, 30));
    server();
    MainWindow window(services, document, nullptr);
    ProgressDialog& progress = sendAndWait(window);
    EXPECT_TRUE(progress.statementPdf().startsWith("%PDF"));
    // The print's failure may be logged after the dialog has enabled its button, so it is waited
    // for. Exactly one line must name the printer.
    EXPECT_TRUE(waitFor([&] {
        return logOf(progress).filter("could not be printed on Office").size() == 1;
    })) << logOf(progress).join("|").toStdString();
    ::unsetenv("CUPS_SERVER");
}

} // namespace
} // namespace orvalis::dovsend

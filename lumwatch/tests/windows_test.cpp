// The windows offscreen: the log window fed by the polling, its commands and
// menus, the tray menu, the configuration dialog and the folder browser; and
// the real program started without a tray.
#include "orvalis/lumwatch/desktop.h"
#include "orvalis/lumwatch/windows.h"
#include "orvalis/base/build_info.h"
#include "orvalis/base/scripted_messages.h"
#include "orvalis/platform/toml_registry.h"
#include "refusing_registry.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvalis::lumwatch::test {
namespace {

// Processes events until done() holds or ms pass.
template <typename Done>
bool waitUntil(Done done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The texts keep their "&" mnemonic marks, so expected lists must spell them, as in "&Show log".
std::vector<QString> actionTexts(QMenu& menu)
{
    std::vector<QString> texts;
    for (QAction* a : menu.actions()) {
        if (!a->isSeparator())
            texts.push_back(a->text());
    }
    return texts;
}

// Shared ground for the window tests: a watch profile in a memory registry, a settable clock and
// recorders in place of real messages and program starts. A test acts on a window and then reads
// these members to see the effect.
class Window : public testing::Test {
protected:
    void SetUp() override
    {
        // The expected log holds a time written out in a file name, so the time zone has to be
        // fixed for the text to be the same on every machine.
        useUtc();
        m_in = m_root.path() + "/in";
        m_out = m_root.path() + "/out";
        // A fatal failure here keeps the test body from running on a half-made profile.
        ASSERT_TRUE(writeWatchProfile(m_registry, m_in, m_out, "/opt/orvalis/pelodesk"));
        m_clock.value = kMarch5;
    }

    // Each call builds a new Services over the same members, so everything a test creates works on
    // one registry, clock and launcher. The user name "alice" matters to the printer backend
    // comparison in the configuration test.
    Services services()
    {
        return Services{m_registry, m_messages, m_clock, m_launcher,
                        ConfigEnvironment{"alice", m_root.path() + "/data", "/opt/stage"}};
    }

    TempFolder m_root;
    std::string m_in;
    std::string m_out;
    MemoryRegistry m_registry;
    // What the sink reports becomes a test failure without stopping the test. A test that provokes
    // a message therefore announces it first with expect(), giving the answer and a part of the
    // text.
    ScriptedMessageSink m_messages{[](const std::string& f) { ADD_FAILURE() << f; }};
    FakeClock m_clock;
    RecordingLauncher m_launcher;
};

TEST_F(Window, says_once_that_there_is_no_tray)
{
    // The second argument says whether there is a tray; with false the window has no tray icon and
    // opens its log with the notice.
    MainWindow w(services(), false);
    EXPECT_FALSE(w.isVisible()) << "the program shows it";
    EXPECT_EQ(w.trayIcon(), nullptr);
    // The constant has CR LF line ends while the log gives back plain LF, so the expected text is
    // converted before comparing.
    EXPECT_EQ(w.logText(), QString::fromUtf8(kNoTrayText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QLabel* ready = w.statusBar()->findChild<QLabel*>(QStringLiteral("ready"));
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->text(), QStringLiteral("Ready"));
    // Without a tray menu, the window's File > Exit ends the program.
    ASSERT_NE(w.action(kCmdExit), nullptr);
    // With the timer stopped, only the two explicit ticks run, and the count below shows that
    // neither of them repeats the notice.
    w.pollTimer().stop();
    w.watcher().tick();
    w.watcher().tick();
    EXPECT_EQ(w.logText().count(QStringLiteral("No system tray")), 1);
}

TEST_F(Window, polling_timer_puts_the_moves_and_starts_into_the_log)
{
    // The capture must be written before the folder time is set, because creating a file changes
    // its folder's modification time.
    writeFile(m_in + "/3-job-12.prn");
    // The folder was last changed 60 seconds before the fake clock's present, a fixed distance
    // that does not depend on when the test runs.
    setFolderTime(m_in, kMarch5 - 60);
    MainWindow w(services(), false);
    EXPECT_EQ(w.pollTimer().interval(), 750);
    // This test leaves the timer running, so the first poll comes from the event loop after about
    // 750 ms; the default limit of 5 seconds leaves room for several intervals.
    ASSERT_TRUE(waitUntil([&] { return w.logText().contains(QStringLiteral("EXECUTE")); }));
    // One poll gives four lines: folder changed, search, file found, program started. The moved
    // file gets the clock's time in front, so 3-job-12.prn at 14:03:27 on 5 March 2004 becomes
    // 20040305140327-3-job-12.prn.
    QString expected = QString::fromStdString(m_in + " MODIFIED !!!\nSearch " + m_in + "/*.prn \nFOUND : " + m_in +
                                              "/3-job-12.prn\nEXECUTE /opt/orvalis/pelodesk " + m_out +
                                              "/20040305140327-3-job-12.prn OK\n");
    // The notice about the missing tray stands before these lines, so the test looks for a part
    // and not for the whole log.
    EXPECT_TRUE(w.logText().contains(expected)) << w.logText().toStdString();
    EXPECT_EQ(m_launcher.calls.size(), 1u);
}

TEST_F(Window, clear_window_is_enabled_only_while_the_log_holds_text)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    QAction* clear = w.action(kCmdClearWindow);
    ASSERT_NE(clear, nullptr);
    // The command starts enabled because the constructor has already written the no-tray notice.
    EXPECT_TRUE(clear->isEnabled());
    clear->trigger();
    EXPECT_EQ(w.logText(), QString());
    EXPECT_FALSE(clear->isEnabled());
    // appendLog has to enable the command again by itself; the CR LF passed in is read back as a
    // single LF.
    w.appendLog("Tray notification: ID=1, lEvent=0x0202 WM_LBUTTONUP\r\n");
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_EQ(w.logText(), QStringLiteral("Tray notification: ID=1, lEvent=0x0202 WM_LBUTTONUP\n"));
}

TEST_F(Window, menus_carry_the_commands_and_their_prompts)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    EXPECT_EQ(w.action(kCmdConfigure)->text(), QStringLiteral("&Configure..."));
    EXPECT_EQ(w.action(kCmdExit)->statusTip(), QStringLiteral("Quit Lumwatch: stop watching"));
    EXPECT_EQ(w.action(kCmdStatusBar)->statusTip(), QStringLiteral("Show or hide the status bar"));
    EXPECT_EQ(w.action(kCmdTrayNotifications)->statusTip(),
              QStringLiteral("Display tray notifications in the main window"));
    EXPECT_EQ(w.action(kCmdClearWindow)->statusTip(), QStringLiteral("Erase the contents of the window"));
    EXPECT_EQ(w.action(kCmdAbout)->text(), QStringLiteral("&About Lumwatch..."));
    // An action can also be found by its object name, which is its command number as text.
    EXPECT_NE(w.findChild<QAction*>(QStringLiteral("32777")), nullptr);
}

TEST_F(Window, tray_events_are_logged_while_notifications_are_on)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    // Clearing removes the no-tray notice, so the whole log can be compared after the first event.
    w.action(kCmdClearWindow)->trigger();
    EXPECT_TRUE(w.action(kCmdTrayNotifications)->isChecked());
    w.trayEvent(QSystemTrayIcon::Trigger, false);
    EXPECT_EQ(w.logText(), QStringLiteral("Tray notification: ID=1, lEvent=0x0202 WM_LBUTTONUP\n"));

    // Triggering flips the check mark, and the window's own flag must follow it; both are tested
    // because trayEvent acts on the setting while the user sees the mark.
    w.action(kCmdTrayNotifications)->trigger();
    EXPECT_FALSE(w.logNotifications());
    EXPECT_FALSE(w.action(kCmdTrayNotifications)->isChecked());
    w.trayEvent(QSystemTrayIcon::Trigger, false);
    // The one line left is from the first event; the second added nothing.
    EXPECT_EQ(w.logText().count(QStringLiteral("Tray notification")), 1);
}

TEST_F(Window, double_click_shows_the_log)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    int configured = 0;
    // The handler only counts, so a double click that led to the configuration would show as a
    // number other than 0.
    w.setConfigureHandler([&] { ++configured; });
    w.trayEvent(QSystemTrayIcon::DoubleClick, false);
    EXPECT_EQ(configured, 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.logText().contains(QStringLiteral("lEvent=0x0203 WM_LBUTTONDBLCLK")));
}

TEST_F(Window, tray_menu_always_offers_show_log_first)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    // Both values of the flag must give the same entries in the same order.
    for (bool shiftCtrl : {false, true}) {
        std::unique_ptr<QMenu> menu = w.trayMenu(shiftCtrl);
        EXPECT_EQ(actionTexts(*menu),
                  (std::vector<QString>{QStringLiteral("&Show log"), QStringLiteral("&Configure..."),
                                        QStringLiteral("&About Lumwatch..."), QStringLiteral("Stop service")}));
        // The default action is compared by pointer with the first entry, so reordering the menu
        // without moving the default breaks this.
        EXPECT_EQ(menu->defaultAction(), menu->actions().front());
    }
}

TEST_F(Window, show_log_shows_closing_hides_and_exit_ends)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    std::unique_ptr<QMenu> menu = w.trayMenu(true);
    // The action is triggered directly, so the menu need not pop up and no nested event loop has
    // to be ended.
    menu->actions().front()->trigger();
    EXPECT_TRUE(w.isVisible());
    // Closing only hides the window: quitting() stays false and the watcher goes on.
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.quitting());
    // The window is shown again so that its being hidden afterwards is the work of Exit and not
    // left over from close().
    w.showLog();
    w.action(kCmdExit)->trigger();
    EXPECT_TRUE(w.quitting());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.pollTimer().isActive());
}

TEST_F(Window, configuration_dialog_fills_its_controls_and_writes_on_ok)
{
    m_registry.writeValues(Hive::LocalMachine, kMonitorKey,
                           {{"path", m_root.path()}, {"ext", std::string(".prn")}});
    EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, kProfileKey, "extent", "..prn"));
    Configuration configuration(m_registry, m_messages, services().environment);
    ConfigDialog dialog(configuration, m_messages);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("Configuration"));
    EXPECT_EQ(dialog.field(1006)->text(), QStringLiteral(".prn"));
    EXPECT_EQ(dialog.field(1000)->text(), QString::fromStdString(m_in));
    for (const char* id : {"1002", "1003", "1005"})
        EXPECT_NE(dialog.findChild<QPushButton*>(QString::fromLatin1(id)), nullptr) << id;
    auto* atLogin = dialog.findChild<QCheckBox*>(QStringLiteral("1007"));
    ASSERT_NE(atLogin, nullptr);
    EXPECT_FALSE(atLogin->isHidden());
    EXPECT_TRUE(atLogin->isChecked()) << "the start at login is on until the user turns it off";

    // The watched folder differs from the backend's folder of "alice".
    m_messages.expect(-1, kIdNo, "settings and the printer backend's (kestport) differ");
    dialog.field(1004)->setText(QStringLiteral("/usr/bin/viewer"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    Profile p = readProfile(m_registry);
    EXPECT_EQ(p.extent, ".prn");
    EXPECT_EQ(p.exec, "/usr/bin/viewer");
    EXPECT_EQ(p.pathIn, m_in);
    EXPECT_EQ(p.pathOut, m_out);
    EXPECT_EQ(p.autoLaunch, 1u);
}

TEST_F(Window, a_profile_that_cannot_be_written_keeps_the_configuration_dialog_open)
{
    // A settings store that cannot be written (a full or read-only disk).
    MemoryRegistry empty;
    testkit::RefusingRegistry registry(empty);
    registry.refuse = [](std::string_view) { return true; };
    Configuration configuration(registry, m_messages, services().environment);
    ConfigDialog dialog(configuration, m_messages);
    dialog.field(1004)->setText(QStringLiteral("/usr/bin/viewer"));
    m_messages.expect(-1, kIdOk, "configuration is not saved");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.field(1004)->text(), QStringLiteral("/usr/bin/viewer")) << "the entries stay";
}

// Check box 1007 turns the start at login off and on again; the dialog shows
// what the profile holds.
TEST_F(Window, config_dialog_turns_the_start_at_login_off_and_on)
{
    ASSERT_TRUE(m_registry.writeValues(Hive::LocalMachine, kMonitorKey,
                                       {{"path", m_root.path()}, {"ext", std::string(".prn")}}));
    Configuration configuration(m_registry, m_messages, services().environment);
    for (bool on : {false, true}) {
        ConfigDialog dialog(configuration, m_messages);
        dialog.findChild<QCheckBox*>(QStringLiteral("1007"))->setChecked(on);
        m_messages.expect(-1, kIdNo, "differ");
        dialog.accept();
        EXPECT_EQ(readProfile(m_registry).autoLaunch, on ? 1u : 0u);
        ConfigDialog again(configuration, m_messages);
        EXPECT_EQ(again.findChild<QCheckBox*>(QStringLiteral("1007"))->isChecked(), on);
    }
}

TEST_F(Window, configure_command_opens_the_dialog_and_cancel_changes_nothing)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    QString seen;
    // The command opens a modal dialog and does not return until it closes, so the timer is set
    // first and fires inside the dialog's own event loop. If no dialog is active, seen stays empty
    // and the comparison below fails.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        seen = modal->objectName();
        // The field is changed before cancelling so that there is something to throw away;
        // otherwise an unchanged profile would prove nothing.
        modal->findChild<QLineEdit*>(QStringLiteral("1000"))->setText(QStringLiteral("/changed"));
        static_cast<QDialog*>(modal)->reject();
    });
    w.action(kCmdConfigure)->trigger();
    EXPECT_EQ(seen, QStringLiteral("Configuration"));
    EXPECT_EQ(readProfile(m_registry).pathIn, m_in);
}

TEST_F(Window, browse_button_opens_the_folder_browser_and_fills_the_field)
{
    Configuration configuration(m_registry, m_messages, services().environment);
    ConfigDialog dialog(configuration, m_messages);
    QString caption;
    QString label;
    // As with the configure command, the click blocks in a modal loop, so the steps that drive the
    // browser are queued beforehand.
    QTimer::singleShot(0, [&] {
        auto* browser = qobject_cast<FolderBrowser*>(QApplication::activeModalWidget());
        if (!browser)
            return;
        caption = browser->windowTitle();
        // The texts of all labels are joined, so the comparison also fails if another label with
        // text appears.
        for (QLabel* l : browser->findChildren<QLabel*>())
            label += l->text();
        // The browser starts from the folder now in the dialog's field, which is then replaced by
        // the output folder to make the copy back visible.
        EXPECT_EQ(browser->field()->text(), QString::fromStdString(m_in));
        browser->field()->setText(QString::fromStdString(m_out));
        browser->accept();
    });
    // Button 1002 belongs to field 1000. click() returns after the browser has closed, so the
    // captured strings are complete when they are compared.
    dialog.findChild<QPushButton*>(QStringLiteral("1002"))->click();
    EXPECT_EQ(caption, QStringLiteral("Watched folder"));
    EXPECT_EQ(label, QStringLiteral("Choose the folder where the printer writes the fax files"));
    EXPECT_EQ(dialog.field(1000)->text(), QString::fromStdString(m_out));
}

TEST_F(Window, right_click_shows_the_tray_menu)
{
    MainWindow w(services(), false);
    w.pollTimer().stop();
    std::vector<QString> texts;
    // The popup runs its own event loop inside trayEvent, and the 50 ms give it time to open.
    // Closing it from here is what lets trayEvent return.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // The texts are copied while the menu is open, since only the strings are needed once it
        // has closed.
        texts = actionTexts(*menu);
        menu->close();
    });
    w.trayEvent(QSystemTrayIcon::Context, false);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("&Show log"), QStringLiteral("&Configure..."), QStringLiteral("&About Lumwatch..."), QStringLiteral("Stop service")}));
    EXPECT_TRUE(w.logText().contains(QStringLiteral("lEvent=0x0205 WM_RBUTTONUP")));
}

TEST_F(Window, folder_browser_enables_ok_with_text_and_checks_the_folder)
{
    // The last argument is the starting folder; empty here, so OK begins disabled.
    FolderBrowser browser(m_messages, QStringLiteral("Watched folder"),
                          QStringLiteral("Choose the folder where the printer writes the fax files"), QString());
    EXPECT_EQ(browser.windowTitle(), QStringLiteral("Watched folder"));
    EXPECT_FALSE(browser.okButton()->isEnabled());

    // Any text enables OK, but accept() still checks it: the same path is refused with a trailing
    // slash and taken without one.
    browser.field()->setText(QString::fromStdString(m_in + "/"));
    EXPECT_TRUE(browser.okButton()->isEnabled());
    m_messages.expect(-1, kIdOk, "is invalid. Please reenter.");
    browser.accept();
    // A refusal leaves the result unset and the browser usable, so the next attempt works on the
    // same object.
    EXPECT_NE(browser.result(), QDialog::Accepted);

    browser.field()->setText(QString::fromStdString(m_in));
    browser.accept();
    EXPECT_EQ(browser.result(), QDialog::Accepted);
    EXPECT_EQ(browser.folder(), QString::fromStdString(m_in));
}

TEST_F(Window, about_box_names_the_printer_the_application_the_build_and_the_owner)
{
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "EntrepriseName", "Tessaly"));
    AboutDialog about(brandingOwnerLine(m_registry));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Lumwatch"));
    QLabel* text = about.findChild<QLabel*>(QStringLiteral("text"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(QStringLiteral("\"Orvalis\"")));
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Lumwatch watches")));
    // The expected text is built from the same build functions the program has, so a new version
    // or build date needs no change here.
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("version"))->text(),
              QStringLiteral("Version %1, built %2").arg(QLatin1String(suiteVersion()), QLatin1String(buildDate())));
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("owner"))->text(), QString::fromUtf8("\u00a9 Tessaly"));
    EXPECT_EQ(about.findChildren<QPushButton*>().size(), 1) << "one OK";
}

TEST(Splash, shows_the_picture_and_goes_after_750_ms)
{
    QPointer<SplashWindow> splash = new SplashWindow;
    splash->show();
    EXPECT_EQ(splash->size(), splashPicture().size());
    EXPECT_TRUE(waitUntil([&] { return splash.isNull(); }));
}

TEST(Splash, goes_at_the_first_key_press)
{
    QPointer<SplashWindow> splash = new SplashWindow;
    splash->show();
    QWidget other;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&other, &press);
    // Only what the press queued runs (the close, then the deletion), no
    // timer: gone by then, it went at the press and not by its own time.
    QCoreApplication::sendPostedEvents(splash, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

// A root for the staged program: in and out folders, a profile that watches
// in for ".prn" files and starts the recording program, one capture waiting,
// and the file where the recording program writes what it was given.
struct StagedRoot {
    // False when the profile could not be written.
    bool prepare()
    {
        // The registry is placed under the same root that environment() passes on, which is how
        // the program finds this profile.
        TomlRegistry registry(HivePaths::underRoot(root.path()));
        if (!writeWatchProfile(registry, in, out, LUMWATCH_RECORD_PROGRAM))
            return false;
        writeFile(in + "/0-job-5.prn", "job");
        return true;
    }
    // The program's environment: this root and the record file.
    QProcessEnvironment environment() const
    {
        // The program inherits the full system environment and only the two variables are added,
        // so it can still find its libraries.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVALIS_ROOT"), QString::fromStdString(root.path()));
        env.insert(QStringLiteral("LUMWATCH_RECORD"), QString::fromStdString(record));
        return env;
    }

    // root has to stay the first member: members are initialised in the order they are declared,
    // and the three paths below are built from it.
    TempFolder root;
    std::string in = root.path() + "/in";
    std::string out = root.path() + "/out";
    std::string record = root.path() + "/record.txt";
};

// The staged program, offscreen: no tray, so it says so and keeps watching;
// it takes a capture and starts the recording program with the moved path.
TEST(Program, watches_without_a_tray_and_starts_the_program)
{
    StagedRoot staged;
    ASSERT_TRUE(staged.prepare());
    const std::string& in = staged.in;
    const std::string& out = staged.out;
    const std::string& record = staged.record;

    QProcess program;
    QProcessEnvironment env = staged.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The environment must be in place before start(); later changes do not reach a running
    // process.
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--show-log")});
    ASSERT_TRUE(program.waitForStarted(5000));
    // The record file is written by a third process, started by the program, so its appearance is
    // the only sign to wait for; the 10 seconds cover start, polling and move.
    bool recorded = waitUntil([&] { return fs::exists(record); }, 10000);
    // The program is ended before the result is asserted, because a failed ASSERT returns at once
    // and would skip this orderly end.
    program.terminate();
    program.waitForFinished(5000);
    ASSERT_TRUE(recorded);
    EXPECT_FALSE(fs::exists(in + "/0-job-5.prn"));
    std::string text = readFile(record);
    // rfind with position 0 can only match at the start, so this is a prefix test. The recorder
    // must run in the output folder and get one argument, which with its own name makes argc 2.
    EXPECT_EQ(text.rfind("cwd=" + out + "\nargc=2\narg=" + out + "/", 0), 0u) << text;
    // The name begins with the real time of the move, which the test cannot know, so only the part
    // after it is checked.
    EXPECT_NE(text.find("-0-job-5.prn\n"), std::string::npos);
}

// --once: one scan, the log on standard output, the started program waited for.
TEST(Program, once_scans_a_single_time_and_reports_by_exit_code)
{
    StagedRoot staged;
    ASSERT_TRUE(staged.prepare());
    const std::string& in = staged.in;
    const std::string& record = staged.record;
    // A second registry over the same root lets the test change the profile between the two runs.
    TomlRegistry registry(HivePaths::underRoot(staged.root.path()));

    QProcess program;
    QProcessEnvironment env = staged.environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // no display is needed
    env.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--once")});
    // With --once the program ends by itself, so waiting for its end is enough and nothing has to
    // be terminated.
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    QString log = QString::fromUtf8(program.readAllStandardOutput());
    // The expected text stops after EXECUTE because the rest of the line holds the time of the
    // move.
    EXPECT_TRUE(log.startsWith(QString::fromStdString(in + " MODIFIED !!!\nSearch " + in + "/*.prn \nFOUND : " + in +
                                                      "/0-job-5.prn\nEXECUTE ")))
        << log.toStdString();
    // The program has ended when --once does: its record is there.
    EXPECT_TRUE(fs::exists(record));

    // A program that cannot be started fails the run.
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kProfileKey, "exec", staged.root.path() + "/missing"));
    // The first run moved its capture away, so a new one is needed for this run to have a program
    // to start.
    writeFile(in + "/1-job-6.prn", "job");
    // The finished QProcess is used again and keeps its environment, so this run sees the same
    // root.
    program.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--once")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardOutput())
                    .contains(QStringLiteral("FAILED (The specified file was not found.)")));
}

TEST(Program, a_second_start_shows_the_running_watchers_log_and_ends)
{
    TempFolder root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVALIS_ROOT"), QString::fromStdString(root.path()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(LUMWATCH_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The first holds the lock before it answers on its socket.
    ASSERT_TRUE(waitUntil(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(instanceSocketName(root.path() + "/lumwatch.lock"));
            return probe.waitForConnected(100);
        },
        20000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(LUMWATCH_PROGRAM), {});
    bool ended = second.waitForFinished(5000);
    first.terminate();
    first.waitForFinished(5000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardOutput())
                    .contains(QStringLiteral("already running: its log window is shown")));
}

// The desktop's start at login (--autostart) ends at once when the user
// turned it off, and watches as a plain start does otherwise.
TEST(Program, start_at_login_follows_the_users_setting)
{
    TempFolder root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVALIS_ROOT"), QString::fromStdString(root.path()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    TomlRegistry registry(HivePaths::underRoot(root.path()));
    ASSERT_TRUE(registry.writeValues(Hive::CurrentUser, kProfileKey, {{"AutoLaunch", uint32_t{0}}}));

    QProcess off;
    off.setProcessEnvironment(env);
    off.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--autostart")});
    ASSERT_TRUE(off.waitForFinished(10000));
    EXPECT_EQ(off.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(off.exitCode(), 0);
    EXPECT_FALSE(fs::exists(root.path() + "/lumwatch.lock")) << "it watched although the start at login is off";

    ASSERT_TRUE(registry.writeValues(Hive::CurrentUser, kProfileKey, {{"AutoLaunch", uint32_t{1}}}));
    QProcess on;
    on.setProcessEnvironment(env);
    on.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--autostart")});
    ASSERT_TRUE(on.waitForStarted(5000));
    const bool watching = waitUntil([&] { return fs::exists(root.path() + "/lumwatch.lock"); }, 10000);
    on.terminate();
    on.waitForFinished(5000);
    EXPECT_TRUE(watching);
}

TEST(Program, refuses_unknown_options_by_name_and_helps_with_exit_0)
{
    QProcess program;
    program.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--bogus")});
    ASSERT_TRUE(program.waitForFinished(5000));
    // A wrong option gives 2, apart from the 1 of a run that failed, and goes to standard error;
    // help goes to standard output with 0.
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains(QStringLiteral("'--bogus'")));
    program.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--help")});
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardOutput()).startsWith(QStringLiteral("usage: lumwatch")));
}

TEST(Program, once_on_an_unconfigured_profile_says_what_is_missing)
{
    // The root is left empty, so all three settings are missing at once.
    TempFolder root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVALIS_ROOT"), QString::fromStdString(root.path()));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LUMWATCH_PROGRAM), {QStringLiteral("--once")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 1);
    QString said = QString::fromUtf8(program.readAllStandardError());
    // One run must name every missing setting and point to Configure, so that the user does not
    // find them one failure at a time.
    for (const char* named : {"the watched folder (path_in)", "the output folder (path_out)",
                              "the program to start (exec)", "Configure"})
        EXPECT_TRUE(said.contains(QString::fromUtf8(named))) << said.toStdString();
}

// An unconfigured watched folder fails at every tick: one line says so, with
// the count and what to do.
TEST_F(Window, repeated_failures_are_one_line_with_a_count_and_an_explanation)
{
    // This empties the watched folder that SetUp had stored, while the rest of the profile stays
    // valid.
    ASSERT_TRUE(m_registry.writeString(Hive::CurrentUser, kProfileKey, "path_in", ""));
    MainWindow w(services(), true);
    w.pollTimer().stop();
    w.action(kCmdClearWindow)->trigger();
    // The polls are called by hand so that the count is exactly 3; the log must rewrite its one
    // line and not add to it.
    for (int i = 0; i < 3; ++i)
        w.pollOnce();
    EXPECT_EQ(w.logText(), QString::fromUtf8("GetStatus failed (3 times): The watched folder is not set: choose it "
                                             "in Configure\u2026\n"));
    // A line from elsewhere ends the run of failures. The next failure then gets a line of its own
    // without a count, which makes two in all: "(3 times)" and the new one.
    w.appendLog("Tray notification: ID=1, lEvent=0x0202 WM_LBUTTONUP\r\n");
    w.pollOnce();
    EXPECT_EQ(w.logText().count(QStringLiteral("GetStatus failed")), 2) << "a new run of failures starts anew";
    EXPECT_TRUE(w.logText().endsWith(QString::fromUtf8("GetStatus failed: The watched folder is not set: choose it "
                                                       "in Configure\u2026\n")));
}

// Keeps the messages in the order they were sent, as pairs of summary and body.
class RecordingNotifier final : public Notifier {
public:
    void notify(const QString& summary, const QString& body) override { sent.push_back({summary, body}); }
    std::vector<std::pair<QString, QString>> sent;
};

TEST_F(Window, without_a_tray_the_desktop_is_told_when_a_job_was_taken)
{
    writeFile(m_in + "/3-job-12.prn");
    setFolderTime(m_in, kMarch5 - 60);
    MainWindow w(services(), false);
    // No events are processed between the constructor and this line, so the timer cannot take the
    // job before the notifier is set.
    w.pollTimer().stop();
    RecordingNotifier notifier;
    w.setNotifier(&notifier);
    w.pollOnce();
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0].first, QStringLiteral("Print job taken"));
    // The job has been moved away, so a second poll finds nothing and must stay silent.
    w.pollOnce();
    EXPECT_EQ(notifier.sent.size(), 1u) << "nothing new, nothing told";
}

} // namespace
} // namespace orvalis::lumwatch::test

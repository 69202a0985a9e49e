// Lumwatch's windows (library lumwatch_ui): the hidden main window with the
// log, its menus and status bar, the tray icon and its menu, the polling
// timer, the configuration dialog, the folder browser, the about box and the
// splash window. Objects are named as the program's resources: dialogs by
// their names, controls and actions by their ids as text ("32777").
#pragma once

#include "orvalis/lumwatch/log_summary.h"
#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/watcher.h"
#include "orvalis/platform/desktop_notifier.h"

#include <QDialog>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <map>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class QFileSystemModel;

namespace orvalis::lumwatch {

// Command ids of the menus.
enum Command : int {
    kCmdClearWindow = 32773,
    kCmdTrayNotifications = 32774,
    kCmdOpenLogs = 32775,
    kCmdStopService = 32776,
    kCmdConfigure = 32777,
    kCmdAbout = 57664,
    kCmdExit = 57665,
    kCmdStatusBar = 59393,
};

// The tray icon's identifier in the log lines.
inline constexpr int kTrayIconId = 1;
// The log keeps at most this many lines, so a watcher left running for weeks
// with its folder missing ("GetStatus failed" at every tick) stays small.
inline constexpr int kMaxLogLines = 20000;

// Said once in the log when the desktop has no system tray (the program
// then shows the log window at start).
inline constexpr const char* kNoTrayText =
    "No system tray: Lumwatch keeps watching in the background and tells the desktop when it takes a job.\r\n"
    "Closing this window hides it (start Lumwatch again to show it); File > Exit quits.\r\n";

// The services the windows work with; all outlive the main window.
struct Services {
    Registry& registry;
    MessageSink& messages;
    Clock& clock;
    Launcher& launcher;
    ConfigEnvironment environment;
};

// The program's icons (IconId, icon_ids.h), drawn by the program; the splash
// picture is kPictureSplash.
QIcon programIcon(int id);
QPixmap splashPicture();

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // trayAvailable: whether the desktop has a system tray (checked by the
    // caller at start: Qt decides it only then). The polling timer starts
    // at once; the window stays hidden until "&Open logs" or showLog().
    MainWindow(Services services, bool trayAvailable, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Appends log text ("\r\n"-ended lines) at the end and scrolls to it;
    // the same text again replaces the last entry, with its count.
    void appendLog(const std::string& text);
    // The log as the control holds it, one "\n" per line.
    QString logText() const;
    QPlainTextEdit* logView() const { return m_log; }

    QAction* action(int id) const;
    // Runs a menu command by id (the tray menu's and the frame's).
    void runCommand(int id);
    // Shows the window and brings it to the front (32775).
    void showLog();

    // A tray icon event, as QSystemTrayIcon reports it (shiftCtrl: whether
    // Shift and Ctrl are held; the menu is the same either way).
    void trayEvent(QSystemTrayIcon::ActivationReason reason, bool shiftCtrl);
    // The tray menu as a right click shows it: "&Show log" first and default.
    std::unique_ptr<QMenu> trayMenu(bool shiftCtrl);
    // Where the window tells the desktop that a job was taken while there is
    // no tray (none: nothing is sent). Not owned.
    void setNotifier(Notifier* notifier) { m_notifier = notifier; }
    // One tick of the polling, as the timer runs it.
    void pollOnce();

    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QTimer& pollTimer() { return m_timer; }
    FolderWatcher& watcher() { return m_watcher; }
    bool logNotifications() const { return m_logNotifications; }
    bool quitting() const { return m_quitting; }

    // Hooks for tests: replace the modal configuration and about boxes.
    void setConfigureHandler(std::function<void()> handler) { m_configureHandler = std::move(handler); }
    void setAboutHandler(std::function<void()> handler) { m_aboutHandler = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus(bool trayAvailable);
    QAction* addCommand(QMenu* menu, int id, const QString& text, const QString& prompt);
    void configure();
    void about();
    void updateClearEnabled();

    Services m_services;
    FolderWatcher m_watcher;
    QTimer m_timer;
    QPlainTextEdit* m_log = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    std::map<int, QAction*> m_actions;
    bool m_logNotifications = true;
    bool m_quitting = false;
    std::function<void()> m_configureHandler;
    std::function<void()> m_aboutHandler;
    QDialog* m_configDialog = nullptr; // the open configuration dialog
    LogFolding m_folding;
    int m_lastEntryLength = 0; // characters of the last log entry as shown
    Notifier* m_notifier = nullptr;
};

// The folder browser: an edit field over a folder tree. OK is enabled only
// while the field holds text and accepts only a folder that passes
// acceptBrowsedFolder (its messages go to the sink).
class FolderBrowser final : public QDialog {
    Q_OBJECT
public:
    FolderBrowser(MessageSink& messages, const QString& caption, const QString& text, const QString& start,
                  QWidget* parent = nullptr);

    QString folder() const;
    QLineEdit* field() const { return m_field; }
    QPushButton* okButton() const { return m_ok; }

public slots:
    void accept() override;

private:
    MessageSink& m_messages;
    QLineEdit* m_field = nullptr;
    QPushButton* m_ok = nullptr;
    QTreeView* m_tree = nullptr;
    QFileSystemModel* m_model = nullptr;
};

// The dialog "Configuration": controls 1000 (watched folder) with browse
// button 1002, 1006 (extension), 1001 (output folder) with 1003, 1004
// (program) with 1005, the check box 1007 (start at login), OK and Cancel. OK calls
// Configuration::accept with the fields as they stand.
class ConfigDialog final : public QDialog {
    Q_OBJECT
public:
    ConfigDialog(Configuration& configuration, MessageSink& messages, QWidget* parent = nullptr);

    ConfigFields fields() const;
    void setFields(const ConfigFields& fields);
    QLineEdit* field(int id) const;

public slots:
    void accept() override;

private:
    void browseFolder(int fieldId, const QString& caption, const QString& text);
    void browseProgram();

    Configuration& m_configuration;
    MessageSink& m_messages;
    std::map<int, QLineEdit*> m_fields;
    QCheckBox* m_autoLaunch = nullptr;
};

// The dialog "About Lumwatch": the icons, what the program does, the
// build's version and date, the owner line and one OK.
class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(const QString& ownerLine = {}, QWidget* parent = nullptr);
};

// The owner line of the suite's branding (HKEY_CLASSES_ROOT "Orvalis\\var"):
// its "Copyright", else a copyright sign and "EntrepriseName", else "".
QString brandingOwnerLine(Registry& registry);

// The splash window: the picture, centred, gone after kPollIntervalMs or at
// the first key or mouse button press in the program.
class SplashWindow final : public QWidget {
    Q_OBJECT
public:
    SplashWindow();
    ~SplashWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

} // namespace orvalis::lumwatch

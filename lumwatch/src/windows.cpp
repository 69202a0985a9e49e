// Lumwatch's windows over its core.
#include "orvalis/lumwatch/windows.h"

#include "orvalis/lumwatch/icon_ids.h"

#include "orvalis/base/build_info.h"
#include "orvalis/base/fault_trap.h"
#include "orvalis/lumwatch/desktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace orvalis::lumwatch {

namespace {

// Builds Lumwatch's user interface in Qt: the log window with its menus and tray icon, the folder
// browser, the configuration and about dialogs, and the splash window. A timer polls the folder
// watcher, whose log text comes back through appendLog into the text view, while the number of
// moved jobs drives a tray or notifier message. Menu and tray actions carry a numeric id and meet
// in MainWindow::runCommand, which opens the dialogs, switches the view options or ends the
// program. Closing the main window only hides it until the stop command has set the quitting flag.
// Core strings are UTF-8 and Qt strings are QString, so text is converted wherever it crosses
// between the two.
QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string toUtf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// The window event numbers the log names for Qt's tray activations.
unsigned trayEventNumber(QSystemTrayIcon::ActivationReason reason)
{
    // Reasons without a number of their own fall through to 0, so the log line can still be
    // written for an unknown activation.
    switch (reason) {
    case QSystemTrayIcon::Trigger: return 0x0202; // left button released
    case QSystemTrayIcon::DoubleClick: return 0x0203; // left double click
    case QSystemTrayIcon::Context: return 0x0205; // right button released
    case QSystemTrayIcon::MiddleClick: return 0x0208; // middle button released
    case QSystemTrayIcon::Unknown: break;
    }
    return 0;
}

// Runs a slot's work; no exception leaves a slot (one that escaped would
// end the program from inside the event loop): it is logged instead.
template <typename Work>
void guarded(Work work)
{
    trapFaults("lumwatch", work);
}

} // namespace

// Draws the icon in code, so no image has to be loaded. Only kIconAboutSecond changes the picture;
// another id gets the red corner.
QIcon programIcon(int id)
{
    // A sheet with a fax's rows; kIconAboutSecond has a blue corner.
    QPixmap pixmap(32, 32);
    // A new pixmap holds undefined pixels, so it is cleared before the sheet is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(6, 2, 20, 27);
    // Gives five text rows, at y = 7, 11, 15, 19 and 23, inside the sheet that spans y = 2 to 29.
    for (int y = 7; y < 26; y += 4)
        p.drawLine(9, y, 23, y);
    p.fillRect(18, 20, 12, 10, id == kIconAboutSecond ? QColor(0, 90, 200) : QColor(200, 30, 30));
    // Painting has to end before the pixmap is handed to the icon, because a pixmap should not be
    // copied while a painter is active on it.
    p.end();
    return QIcon(pixmap);
}

QPixmap splashPicture()
{
    QPixmap pixmap(320, 160);
    pixmap.fill(QColor(0, 60, 140));
    QPainter p(&pixmap);
    // 64 centres the 32 pixel icon in the height of 160: (160 - 32) / 2. The text rectangle below
    // runs from y = 40 to 120 and so shares the same middle line, y = 80.
    p.drawPixmap(16, 64, programIcon(kIconLumwatch).pixmap(32, 32));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPointSize(20);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(60, 40, 250, 80), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Lumwatch"));
    p.end();
    return pixmap;
}

// ---- main window ----

MainWindow::MainWindow(Services services, bool trayAvailable, QWidget* parent)
    : QMainWindow(parent),
      m_services(std::move(services)),
      m_watcher(m_services.registry, m_services.clock, m_services.launcher,
                [this](const std::string& text) { appendLog(text); }),
      m_folding([this](const std::string& text) { return explainLogText(text, readProfile(m_services.registry)); })
{
    setObjectName(QStringLiteral("Lumwatch"));
    setWindowTitle(QStringLiteral("Lumwatch"));
    setWindowIcon(programIcon(kIconLumwatch));
    resize(560, 360);

    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view drops its oldest lines once the limit is reached, so a long run does not grow the
    // log without bound.
    m_log->setMaximumBlockCount(kMaxLogLines);
    setCentralWidget(m_log);
    // Clear Window follows the log's content through this signal, so code that changes the log
    // need not update the action itself.
    connect(m_log, &QPlainTextEdit::textChanged, this, [this] { updateClearEnabled(); });

    // The one pane: "Ready" while no command prompt is shown over it.
    auto* ready = new QLabel(QStringLiteral("Ready"), this);
    ready->setObjectName(QStringLiteral("ready"));
    statusBar()->addWidget(ready, 1);
    buildMenus(trayAvailable);
    // The action exists only since buildMenus, and an empty log has sent no signal yet, so the
    // first state is set by hand.
    updateClearEnabled();

    if (trayAvailable) {
        m_tray = new QSystemTrayIcon(programIcon(kIconLumwatch), this);
        m_tray->setObjectName(QStringLiteral("tray"));
        m_tray->setToolTip(QStringLiteral("Orvalis Tray"));
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // The modifiers are queried from the system at this moment, since a click on the tray
            // icon brings no key events to the window. Both Shift and Control must be held for the
            // flag to be true.
            Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
            guarded([&] { trayEvent(reason, (held & Qt::ShiftModifier) && (held & Qt::ControlModifier)); });
        });
        m_tray->show();
    } else {
        // With no tray icon the log explains its absence. This needs the log view, which was
        // created above.
        appendLog(kNoTrayText);
    }

    m_timer.setInterval(kPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { pollOnce(); }); });
    // Started last, when the log, the menus and the tray are ready, because a tick may write to
    // the log. The first poll comes one interval later, not at once.
    m_timer.start();
}

MainWindow::~MainWindow()
{
    // The icon is taken out of the tray before the window's members and child objects are
    // destroyed.
    if (m_tray)
        m_tray->hide();
}

// Runs one watcher tick in the GUI thread. Log lines arrive through appendLog during the tick, and
// the user gets at most one message per tick, however many jobs were moved.
void MainWindow::pollOnce()
{
    TickResult result = m_watcher.tick();
    if (result.moved == 0)
        return;
    const QString summary = QStringLiteral("Print job taken");
    const QString body = result.moved == 1
        ? QStringLiteral("Lumwatch took a print job and opened it.")
        : QStringLiteral("Lumwatch took %1 print jobs and opened them.").arg(result.moved);
    // The tray icon is preferred. The notifier is asked only when there is no tray, and with
    // neither the jobs are still taken, just without a message.
    if (m_tray)
        m_tray->showMessage(summary, body, QSystemTrayIcon::Information);
    else if (m_notifier)
        m_notifier->notify(summary, body);
}

// Creates a menu entry bound to a command id. The id serves as object name, as action data and as
// key in m_actions, through which action() finds the entry again. Registering an id a second time
// would replace the earlier entry in the map.
QAction* MainWindow::addCommand(QMenu* menu, int id, const QString& text, const QString& prompt)
{
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::number(id));
    a->setData(id);
    // A prompt "status text\ntool tip" as the resources hold them.
    QStringList parts = prompt.split(QLatin1Char('\n'));
    // For "Quit Lumwatch: stop watching\nExit" the status tip is the first part and the tool tip
    // is "Exit". An empty prompt splits into one empty part, so the status tip is empty and no
    // tool tip is set.
    a->setStatusTip(parts.value(0));
    if (parts.size() > 1)
        a->setToolTip(parts.value(1));
    connect(a, &QAction::triggered, this, [this, id] { guarded([&] { runCommand(id); }); });
    m_actions[id] = a;
    return a;
}

void MainWindow::buildMenus(bool trayAvailable)
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    addCommand(file, kCmdConfigure, QStringLiteral("&Configure..."), QStringLiteral("Configure application"));
    file->addSeparator();
    addCommand(file, kCmdExit, QStringLiteral("E&xit"), QStringLiteral("Quit Lumwatch: stop watching\nExit"));
    (void)trayAvailable;

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* bar = addCommand(view, kCmdStatusBar, QStringLiteral("&Status Bar"),
                              QStringLiteral("Show or hide the status bar\nToggle StatusBar"));
    bar->setCheckable(true);
    // Checked to match a status bar that is visible at the start. setChecked does not emit
    // triggered, so no command runs here.
    bar->setChecked(true);
    QAction* notifications = addCommand(view, kCmdTrayNotifications, QStringLiteral("Tray &Notifications"),
                                        QStringLiteral("Display tray notifications in the main window"));
    notifications->setCheckable(true);
    // The check mark starts from the member that trayEvent consults, so the two agree from the
    // beginning.
    notifications->setChecked(m_logNotifications);
    addCommand(view, kCmdClearWindow, QStringLiteral("&Clear Window"), QStringLiteral("Erase the contents of the window"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    addCommand(help, kCmdAbout, QStringLiteral("&About Lumwatch..."), QString());
}

// Looks up an entry made by addCommand and returns null for an id that was not registered. Entries
// of the tray menu are not in this map.
QAction* MainWindow::action(int id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void MainWindow::updateClearEnabled()
{
    // The action is missing until buildMenus has run, hence the null test.
    if (QAction* clear = action(kCmdClearWindow))
        clear->setEnabled(!m_log->document()->isEmpty());
}

// Adds text to the log, or rewrites the last entry when m_folding says the new text replaces it.
// m_folding and m_lastEntryLength together describe that last entry, so text should reach the log
// only through this method.
void MainWindow::appendLog(const std::string& text)
{
    LogEntry entry = m_folding.add(text);
    QString shown = fromUtf8(entry.text);
    // The document stores a line break as one character. Converting first keeps the length saved
    // below equal to what was inserted: "OK\r\n" counts 3, not 4.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A cursor on the document can edit it although the view is read-only, since that setting
    // limits only the user.
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::End);
    if (entry.replacesLast)
        cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, m_lastEntryLength);
    cursor.insertText(shown);
    m_lastEntryLength = static_cast<int>(shown.size());
    // Moves the view's own cursor, which is separate from the editing cursor, so the newest entry
    // is scrolled into sight.
    m_log->moveCursor(QTextCursor::End);
    m_log->ensureCursorVisible();
}

QString MainWindow::logText() const
{
    return m_log->toPlainText();
}

// Brings the window to the front from being hidden, minimized or covered by others.
void MainWindow::showLog()
{
    show();
    // show() alone leaves a minimized window minimized, so that flag is cleared while the other
    // state flags are kept.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// The single dispatcher for the window's menus and the tray menu. An unknown id does nothing.
void MainWindow::runCommand(int id)
{
    switch (id) {
    case kCmdOpenLogs: showLog(); break;
    case kCmdStopService:
        // Must be set before close(), otherwise closeEvent would only hide the window and ignore
        // the event.
        m_quitting = true;
        // No further poll may start once the program is on its way out.
        m_timer.stop();
        if (m_tray)
            m_tray->hide();
        close();
        // Closing a window need not end the event loop, for instance when it was already hidden,
        // so the loop is told to quit explicitly.
        QApplication::quit();
        break;
    case kCmdConfigure: configure(); break;
    case kCmdAbout: about(); break;
    case kCmdExit: runCommand(kCmdStopService); break;
    // Qt has already switched the check mark when triggered arrives, so the mark holds the wanted
    // state and is simply applied.
    case kCmdStatusBar: statusBar()->setVisible(action(kCmdStatusBar)->isChecked()); break;
    case kCmdTrayNotifications:
        // Here the member is the master and the check mark is set from it, so the two match even
        // if the command did not come from a click on the entry.
        m_logNotifications = !m_logNotifications;
        action(kCmdTrayNotifications)->setChecked(m_logNotifications);
        break;
    case kCmdClearWindow:
        m_log->clear();
        // The folding state must go together with the text. Otherwise the next entry could be told
        // to replace one that is no longer in the document.
        m_folding.reset();
        m_lastEntryLength = 0;
        break;
    default: break;
    }
}

// Decides between hiding and really closing. While the window is hidden the timer keeps running,
// so jobs are still taken.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window; "Stop service" ends the program.
    if (!m_quitting) {
        hide();
        event->ignore();
        return;
    }
    event->accept();
}

// Builds a fresh menu for each request and hands ownership to the caller. Its actions belong to
// the menu, run the same commands as the window's menus, and are left out of m_actions so that
// action() keeps returning the window's own entries.
std::unique_ptr<QMenu> MainWindow::trayMenu(bool shiftCtrl)
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("&Tray"));
    menu->setObjectName(QStringLiteral("&Tray"));
    auto add = [&](int id, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::number(id));
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { guarded([&] { runCommand(id); }); });
        return a;
    };
    (void)shiftCtrl;
    QAction* open = add(kCmdOpenLogs, QStringLiteral("&Show log"));
    add(kCmdConfigure, QStringLiteral("&Configure..."));
    menu->addSeparator();
    add(kCmdAbout, QStringLiteral("&About Lumwatch..."));
    menu->addSeparator();
    add(kCmdStopService, QStringLiteral("Stop service"));
    // The default entry does the same as a double click on the icon: both run kCmdOpenLogs.
    menu->setDefaultAction(open);
    return menu;
}

// Handles one activation of the tray icon. It is logged first if notifications are switched on, so
// a right click puts number 0x0205 in the log before the menu opens. Other reasons than the right
// click and the double click are only logged.
void MainWindow::trayEvent(QSystemTrayIcon::ActivationReason reason, bool shiftCtrl)
{
    unsigned event = trayEventNumber(reason);
    if (m_logNotifications)
        appendLog(trayNotificationLine(kTrayIconId, event));
    if (reason == QSystemTrayIcon::Context) {
        std::unique_ptr<QMenu> menu = trayMenu(shiftCtrl);
        // exec blocks until the menu closes, and a chosen command runs from its triggered signal.
        // The unique_ptr keeps the menu alive that long and deletes it afterwards.
        menu->exec(QCursor::pos());
    } else if (reason == QSystemTrayIcon::DoubleClick) {
        runCommand(kCmdOpenLogs);
    }
}

// Opens the configuration dialog modally, unless a handler has been set, which then takes its
// place entirely.
void MainWindow::configure()
{
    if (m_configureHandler) {
        m_configureHandler();
        return;
    }
    // One configuration dialog at a time: another request brings it forward.
    if (m_configDialog) {
        m_configDialog->raise();
        m_configDialog->activateWindow();
        return;
    }
    // Declared before the dialog, which keeps a reference to it, so it is destroyed after the
    // dialog.
    Configuration configuration(m_services.registry, m_services.messages, m_services.environment);
    // A hidden window is not used as parent, so the dialog stands alone when it is opened from the
    // tray.
    ConfigDialog dialog(configuration, m_services.messages, isVisible() ? this : nullptr);
    // exec runs a nested event loop in which tray commands still arrive. This pointer is how a
    // second request finds the open dialog.
    m_configDialog = &dialog;
    dialog.exec();
    // The dialog is a local object, so the pointer must be cleared before it goes out of scope.
    m_configDialog = nullptr;
}

void MainWindow::about()
{
    if (m_aboutHandler) {
        m_aboutHandler();
        return;
    }
    // The owner line is read at each opening, so a changed registry value shows the next time.
    AboutDialog dialog(brandingOwnerLine(m_services.registry), isVisible() ? this : nullptr);
    dialog.exec();
}

// ---- folder browser ----

FolderBrowser::FolderBrowser(MessageSink& messages, const QString& caption, const QString& text,
                             const QString& start, QWidget* parent)
    : QDialog(parent), m_messages(messages)
{
    setObjectName(QStringLiteral("FolderBrowser"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(text, this));
    // The text field holds the result, whether it was typed or picked in the tree. folder() and
    // accept() read only this field.
    m_field = new QLineEdit(start, this);
    m_field->setObjectName(QStringLiteral("folder"));
    layout->addWidget(m_field);

    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_model->setRootPath(QStringLiteral("/"));
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("tree"));
    m_tree->setModel(m_model);
    // Column 0 is the name. The remaining file details are of no use when picking a folder.
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->header()->hide();
    m_tree->setSortingEnabled(true);
    m_tree->sortByColumn(0, Qt::AscendingOrder);
    if (!start.isEmpty())
        m_tree->setCurrentIndex(m_model->index(start));
    layout->addWidget(m_tree, 1);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { m_field->setText(m_model->filePath(index)); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderBrowser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FolderBrowser::reject);
    auto enable = [this] { m_ok->setEnabled(!m_field->text().isEmpty()); };
    connect(m_field, &QLineEdit::textChanged, this, enable);
    // The field got its text before the signal was connected, so the first state of OK is set by
    // hand.
    enable();
    resize(420, 420);
}

QString FolderBrowser::folder() const
{
    return m_field->text();
}

// Closes the dialog only if the folder passes acceptBrowsedFolder, which is given the message
// sink. With any result but 1 the dialog stays open for another choice.
void FolderBrowser::accept()
{
    if (m_field->text().isEmpty())
        return;
    if (acceptBrowsedFolder(toUtf8(m_field->text()), m_messages) == 1)
        QDialog::accept();
}

// ---- configuration ----

ConfigDialog::ConfigDialog(Configuration& configuration, MessageSink& messages, QWidget* parent)
    : QDialog(parent), m_configuration(configuration), m_messages(messages)
{
    setObjectName(QStringLiteral("Configuration"));
    setWindowTitle(QStringLiteral("Configuration"));
    auto* grid = new QGridLayout(this);
    // The next free grid row, shared by the lambda below and the widgets after it. Each field
    // takes two rows, a caption and an edit line, so the four fields fill rows 0 to 7, the check
    // box gets row 8 and the buttons row 9.
    int row = 0;
    auto addField = [&](int id, const QString& label, int browseId) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(id));
        auto* caption = new QLabel(label, this);
        caption->setBuddy(edit);
        grid->addWidget(caption, row++, 0, 1, 2);
        grid->addWidget(edit, row, 0);
        // A browseId of 0 means the field has no browse button. 1002 fills field 1000, 1003 fills
        // field 1001, and the remaining button picks the program.
        if (browseId) {
            auto* browse = new QPushButton(QStringLiteral("..."), this);
            browse->setObjectName(QString::number(browseId));
            // Push buttons in a dialog are auto-default, so without this Return in an edit line
            // could open a browser instead of confirming the dialog.
            browse->setAutoDefault(false);
            grid->addWidget(browse, row, 1);
            if (browseId == 1002)
                connect(browse, &QPushButton::clicked, this, [this] {
                    browseFolder(1000, QStringLiteral("Watched folder"),
                                 QStringLiteral("Choose the folder where the printer writes the fax files"));
                });
            else if (browseId == 1003)
                connect(browse, &QPushButton::clicked, this, [this] {
                    browseFolder(1001, QStringLiteral("Output folder"),
                                 QStringLiteral("Choose the folder the fax files are moved to"));
                });
            else
                connect(browse, &QPushButton::clicked, this, [this] { browseProgram(); });
        }
        ++row;
        m_fields[id] = edit;
    };
    addField(1000, QStringLiteral("&Watched folder (where the printer writes the fax files)"), 1002);
    addField(1006, QStringLiteral("File &extension"), 0);
    addField(1001, QStringLiteral("&Output folder"), 1003);
    addField(1004, QStringLiteral("&Program to start for each file found and moved"), 1005);

    // Whether Lumwatch starts at every login (the desktop's autostart entry
    // runs lumwatch --autostart, which ends at once when this is off).
    m_autoLaunch = new QCheckBox(QStringLiteral("&Start Lumwatch at login"), this);
    m_autoLaunch->setObjectName(QStringLiteral("1007"));
    grid->addWidget(m_autoLaunch, row++, 0, 1, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, row, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConfigDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ConfigDialog::reject);
    setMinimumWidth(480);

    // Must come after the fields and the check box are created, because setFields uses them
    // without a null test.
    setFields(m_configuration.open());
}

// Returns null for an unknown id. fields() and setFields() use the result directly, so the ids
// 1000, 1001, 1004 and 1006 must stay in step with the addField calls in the constructor.
QLineEdit* ConfigDialog::field(int id) const
{
    auto it = m_fields.find(id);
    return it == m_fields.end() ? nullptr : it->second;
}

// Takes the entries exactly as typed, and setFields is its counterpart. A new setting has to be
// added to both, or it would be lost between opening and accepting.
ConfigFields ConfigDialog::fields() const
{
    ConfigFields f;
    f.pathIn = toUtf8(field(1000)->text());
    f.extent = toUtf8(field(1006)->text());
    f.pathOut = toUtf8(field(1001)->text());
    f.exec = toUtf8(field(1004)->text());
    f.autoLaunch = m_autoLaunch->isChecked();
    return f;
}

void ConfigDialog::setFields(const ConfigFields& f)
{
    field(1000)->setText(fromUtf8(f.pathIn));
    field(1006)->setText(fromUtf8(f.extent));
    field(1001)->setText(fromUtf8(f.pathOut));
    field(1004)->setText(fromUtf8(f.exec));
    m_autoLaunch->setChecked(f.autoLaunch);
}

void ConfigDialog::accept()
{
    // A profile that could not be written keeps the dialog open (the message
    // said so): the entries are not lost, the user can try again or cancel.
    if (m_configuration.accept(fields()))
        QDialog::accept();
}

// Starts from the text now in the field, saved or not. The choice changes only the field; the
// configuration gets it when this dialog is accepted.
void ConfigDialog::browseFolder(int fieldId, const QString& caption, const QString& text)
{
    FolderBrowser browser(m_messages, caption, text, field(fieldId)->text(), this);
    if (browser.exec() == QDialog::Accepted)
        field(fieldId)->setText(browser.folder());
}

void ConfigDialog::browseProgram()
{
    // The program must exist and be executable.
    QString start = QFileInfo(field(1004)->text()).absolutePath();
    QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Program"), start, QStringLiteral("Programs (*)"),
                                                nullptr, QFileDialog::DontUseNativeDialog);
    // An empty path means the user cancelled.
    if (path.isEmpty())
        return;
    QFileInfo info(path);
    // Folders usually carry execute permission too, so both tests are needed. If either fails, the
    // field keeps its old text.
    if (info.isFile() && info.isExecutable())
        field(1004)->setText(path);
}

// ---- about and splash ----

QString brandingOwnerLine(Registry& registry)
{
    constexpr const char* key = "Orvalis\\var";
    std::string copyright = registry.readString(Hive::ClassesRoot, key, "Copyright", 260).value_or(std::string());
    if (!copyright.empty())
        return fromUtf8(copyright);
    std::string company = registry.readString(Hive::ClassesRoot, key, "EntrepriseName", 260).value_or(std::string());
    return company.empty() ? QString() : QString::fromUtf8("\u00a9 ") + fromUtf8(company);
}

AboutDialog::AboutDialog(const QString& ownerLine, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("About Lumwatch"));
    setWindowTitle(QStringLiteral("About Lumwatch"));
    auto* layout = new QHBoxLayout(this);
    auto* icons = new QVBoxLayout;
    for (int id : {kIconLumwatch, kIconAboutSecond}) {
        auto* icon = new QLabel(this);
        icon->setPixmap(programIcon(id).pixmap(32, 32));
        icons->addWidget(icon);
    }
    layout->addLayout(icons);
    auto* right = new QVBoxLayout;
    auto* text = new QLabel(QStringLiteral("Lumwatch watches for the fax files written by the \"Orvalis\" virtual "
                                           "printer driver and starts the \"Orvalis\" application for each of them."),
                            this);
    text->setObjectName(QStringLiteral("text"));
    text->setWordWrap(true);
    right->addWidget(text);
    auto* version = new QLabel(QStringLiteral("Version %1, built %2")
                                   .arg(QString::fromLatin1(suiteVersion()), QString::fromLatin1(buildDate())),
                               this);
    version->setObjectName(QStringLiteral("version"));
    right->addWidget(version);
    if (!ownerLine.isEmpty()) {
        auto* owner = new QLabel(ownerLine, this);
        owner->setObjectName(QStringLiteral("owner"));
        right->addWidget(owner);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &AboutDialog::accept);
    right->addWidget(buttons);
    layout->addLayout(right, 1);
    setMinimumWidth(360);
}

SplashWindow::SplashWindow()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), m_picture(splashPicture())
{
    setObjectName(QStringLiteral("splash"));
    // The window deletes itself when closed, so it must be created with new and not be used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(m_picture.size());
    // There may be no screen, and then the position is left to the system. rect() already has the
    // picture's size: on a 1920x1080 screen at the origin, (959, 539) - (159, 79) puts the corner
    // at (800, 460).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    // Filtering the application rather than this window lets a key or click in any of the
    // program's windows dismiss the splash.
    qApp->installEventFilter(this);
    // The window is the timer's context object, so nothing fires if it has been closed and deleted
    // earlier.
    QTimer::singleShot(kPollIntervalMs, this, &QWidget::close);
}

SplashWindow::~SplashWindow()
{
    qApp->removeEventFilter(this);
}

bool SplashWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress)
        QTimer::singleShot(0, this, &QWidget::close);
    return QWidget::eventFilter(watched, event);
}

void SplashWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, m_picture);
}

} // namespace orvalis::lumwatch

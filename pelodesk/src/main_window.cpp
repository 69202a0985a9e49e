/*
 * Builds the fax editor's main window and routes commands to the parts that carry them out.
 * Command actions, whether in a menu, on the toolbar or reached by a key, trigger dispatch, which
 * runs runCommand inside a fault trap; its switch hands the work to the document commands, the
 * view's editor, the send commands or the page history. Afterwards RefreshCommands brings the
 * actions, check marks and page list in line with the document and the armed tool. The order of
 * construction and destruction matters, because actions, tools, document and view depend on one
 * another.
 */
#include "orvalis/pelodesk/main_window.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/pelodesk/document_properties.h"
#include "orvalis/pelodesk/document_template.h"

#include "orvalis/pelodesk/about_box.h"
#include "orvalis/pelodesk/captured_job.h"
#include "orvalis/pelodesk/command_keys.h"
#include "orvalis/pelodesk/command_table.h"
#include "orvalis/pelodesk/dialog_support.h"
#include "orvalis/pelodesk/document_conversion.h"
#include "orvalis/pelodesk/document_dialogs.h"
#include "orvalis/pelodesk/document_export.h"
#include "orvalis/pelodesk/page_history.h"
#include "orvalis/pelodesk/page_list_panel.h"
#include "orvalis/pelodesk/paint_library.h"
#include "orvalis/pelodesk/recent_files.h"
#include "orvalis/pelodesk/send_commands.h"
#include "orvalis/pelodesk/undo_history.h"

#include <algorithm>

#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>

// Declared at global scope because the same declaration inside the namespace would name a
// different function.
void orvalisInitPelodeskResources();

namespace orvalis::pelodesk {

namespace {

// The plug-ins call back through a plain function, which cannot carry a window pointer, so the
// window is found here. The last window constructed takes the place, and a destructor clears it
// only if it still holds that window.
MainWindow* g_window = nullptr;

// The host callback handed to the plug-ins (they know no window of ours).
int32_t callHost(int32_t redrawFeedback, int32_t)
{
    return g_window ? g_window->hostCallback(redrawFeedback) : 0;
}

// The program's toolbar image for a command: from the resources, or drawn.
QIcon commandIcon(const char* name, const QString& fallbackText)
{
    QPixmap pixmap(QStringLiteral(":/icons/%1.png").arg(QString::fromLatin1(name)));
    if (!pixmap.isNull())
        return QIcon(pixmap);
    // Without an image in the resources, a 16 by 16 box with the first two characters of the given
    // text stands in, so the button can still be told apart.
    QPixmap drawn(16, 16);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    p.setPen(Qt::black);
    p.drawRect(0, 0, 15, 15);
    QFont font;
    font.setPixelSize(10);
    p.setFont(font);
    p.drawText(drawn.rect(), Qt::AlignCenter, fallbackText.left(2));
    return QIcon(drawn);
}

} // namespace

// The order counts: buildActions fills m_actions, from which the menus and toolbar take their
// entries, and the tools must be loaded before addToolCommands makes their buttons. The view comes
// later still, which is why currentObject and armedTool test m_view.
MainWindow::MainWindow(ShellServices services, const std::string& programFolder)
    : m_services(services), m_programFolder(programFolder)
{
    g_window = this;
    orvalisInitPelodeskResources();
    setObjectName(QString::fromStdString(m_services.branding.caption));
    // Qualified because this class has its own setWindowTitle taking a std::string, which hides
    // the one of QMainWindow.
    QMainWindow::setWindowTitle(QString::fromStdString(m_services.messages.caption()));
    m_document.setToolHost(&m_tools);
    m_pageHistory = std::make_unique<PageHistory>(m_tools);
    m_recent = std::make_unique<RecentFiles>(m_services.registry, m_services.branding.settingsKey);
    // The window itself implements DocumentUi with its dialogs; a DocumentUi supplied in the
    // services takes over those questions instead.
    DocumentUi& ui = m_services.ui ? *m_services.ui : static_cast<DocumentUi&>(*this);
    m_commands = std::make_unique<DocumentCommands>(m_document, m_tools, m_services.messages, m_services.settings, ui);
    m_commands->setOwnerWindow(this);
    m_commands->setPageHistory(m_pageHistory.get());
    m_commands->setWatcherCheck(
        [this](const std::string& path) { return isHandedOverByWatcher(m_services.registry, path); });
    m_commands->setConvertRunner([this](const std::string& path, const convert::ConvertOptions& options) {
        return convertWithProgress(this, path, options);
    });
    acceptDroppedDocuments(this, [this](const std::string& path) {
        trapFaults("MainWindow::drop", [&] {
            // The prompt comes first: a drop on a changed document opens nothing unless
            // ModifiedPrompt agrees.
            if (m_commands->ModifiedPrompt())
                (void)openRequest(path); // a failure was shown to the user
        });
    });

    buildActions();
    buildMenus();
    buildToolbar();
    // The result is kept because addToolCommands offers the tool properties item only when it is
    // not negative.
    m_toolLoadResult = m_tools.loadTools(programFolder, this, callHost);
    ToolHost::reportLoadResult(m_toolLoadResult, m_services.messages);
    addToolCommands();

    // Status bar: parts with right edges at 40, 200 and 600 pixels, then the rest.
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(true);
    // Widths, not edges: 40, then 40 + 160 = 200, then 200 + 400 = 600. The fourth label gets
    // stretch 1 and so takes the remaining space.
    const int widths[] = {40, 160, 400};
    for (int i = 0; i < 4; ++i) {
        m_parts[i] = new QLabel(bar);
        m_parts[i]->setObjectName(QStringLiteral("part%1").arg(i));
        m_parts[i]->setFrameShape(QFrame::Panel);
        m_parts[i]->setFrameShadow(QFrame::Sunken);
        if (i == 0) {
            // The page and its resolution, shown in full: at least the first edge.
            m_parts[i]->setMinimumWidth(widths[i]);
            bar->addWidget(m_parts[i]);
        } else if (i < 3) {
            m_parts[i]->setFixedWidth(widths[i]);
            bar->addWidget(m_parts[i]);
        } else {
            bar->addWidget(m_parts[i], 1);
        }
    }

    m_view = new PageView(m_document, m_tools, m_services.paint, m_services.messages,
                          m_services.settings.gridOn != 0, this);
    setCentralWidget(m_view);
    // The page list beside the view, hidden until asked for.
    const char* pagesTitle = stringTableText(kStrPageListTitle);
    m_pageDock = new QDockWidget(QString::fromUtf8(pagesTitle ? pagesTitle : "Pages"), this);
    m_pageDock->setObjectName(QStringLiteral("PageListDock"));
    // Movable only, so the dock has no close button and cannot float. Showing and hiding stay with
    // the page list command, which keeps its check mark in step.
    m_pageDock->setFeatures(QDockWidget::DockWidgetMovable);
    m_pageDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    m_pageList = new PageListPanel(m_document, m_tools, m_services.paint, m_pageDock);
    m_pageDock->setWidget(m_pageList);
    addDockWidget(Qt::LeftDockWidgetArea, m_pageDock);
    // Shown as the user last left it.
    const bool pageList =
        m_services.registry.readDword(Hive::CurrentUser, editorKey(m_services.branding.settingsKey), "PageList") == 1u;
    m_pageDock->setVisible(pageList);
    m_actions[kCmdPageList]->setChecked(pageList);
    connect(m_pageList, &PageListPanel::pageChosen, this,
            [this](int index) { trapFaults("MainWindow::pageChosen", [&] { goToPage(index); }); });
    connect(m_pageList, &PageListPanel::pageMoveRequested, this,
            [this](int from, int to) { trapFaults("MainWindow::movePage", [&] { movePage(from, to); }); });
    connect(m_pageList, &PageListPanel::pageDeleteRequested, this,
            [this](int index) { trapFaults("MainWindow::deletePage", [&] { deletePageAt(index); }); });
    // Going through dispatch gives these requests the same fault trap and availability test as a
    // click on the menu item.
    connect(m_view, &PageView::zoomStepRequested, this, [this](int direction) { dispatch(direction > 0 ? kCmdZoomIn : kCmdZoomOut); });
    connect(m_view, &PageView::pageTurnRequested, this, [this](int delta) { dispatch(delta > 0 ? kCmdNextPage : kCmdPreviousPage); });
    // Every page shown anew: the editor lets go of the objects it pointed at.
    m_commands->setRebuildHandler([this] {
        m_view->editor().forgetObjects();
        m_view->Rebuild();
    });
    m_commands->setLoadedHandler([this] {
        // How many fields came: none is as good as some; a broken template was shown.
        (void)applyTemplate(m_services.registry, m_services.branding.settingsKey, m_document, m_tools,
                            m_services.messages);
    });
    // The view now replaces the window as owner; the window was set earlier because the view did
    // not exist yet.
    m_commands->setOwnerWindow(m_view);
    connect(m_view, &PageView::editCommandsChanged, this, [this] {
        // The objects of the page may have changed: its thumbnail follows.
        m_pageList->pageChanged(m_document.currentIndex());
        RefreshCommands();
    });
    connect(m_view, &PageView::commandRequested, this, [this](int id) { dispatch(id); });
    connect(m_view, &PageView::documentPropertiesRequested, this, [this] { showDocumentProperties(); });
    resize(1000, 800);
    m_send = std::make_unique<SendCommands>(
        SendCommandServices{m_services.messages, m_services.settings, m_services.registry, m_services.branding,
                            m_services.protection, m_services.launcher, m_document, m_tools},
        this);
    m_send->setRunner(makeProgressRunner());
    // Mailing from the clipboard is enabled according to whether the clipboard holds text, so its
    // state must follow changes made in other programs too.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { RefreshCommands(); });
    RefreshCommands();
}

MainWindow::~MainWindow()
{
    // The objects go back to their tools before the tools go: the clipboard,
    // the pages with their undo snapshots, then Destroy.
    m_view->editor().releaseClipboard();
    m_view->editor().forgetObjects();
    m_pageHistory->clear();
    m_document.clearPages();
    m_tools.shutdown(m_view);
    if (g_window == this)
        g_window = nullptr;
}

Cadre* MainWindow::currentObject() const
{
    return m_view ? m_view->editor().currentObject() : nullptr;
}

void MainWindow::setCurrentObject(Cadre* object)
{
    m_view->editor().setCurrentObject(object);
}

// Returns 0 when no tool is armed, which RefreshCommands takes to mean the selection arrow.
int MainWindow::armedTool() const
{
    ToolModule* armed = m_view ? m_view->editor().armedTool() : nullptr;
    return armed ? armed->commandId : 0;
}

// Returns 1 after a repaint and 0 when there is no current object or page. It uses repaint, not
// update, so the drawing is done before the plug-in gets control back.
int32_t MainWindow::hostCallback(int32_t)
{
    if (!currentObject() || !m_document.currentPage())
        return 0;
    // Every paint draws the current object's feedback, so the repaint
    // below shows it whatever the first argument asks.
    m_view->RedrawObjects(false);
    m_view->viewport()->repaint();
    return 1;
}

// Hands out the private data pointer of the current object's tool as an integer, or 0 without such
// a tool.
quintptr MainWindow::hostQuery() const
{
    Cadre* current = currentObject();
    if (!current || !current->tool)
        return 0;
    return reinterpret_cast<quintptr>(current->tool->privateData);
}

QString MainWindow::statusPart(int part) const
{
    return part >= 0 && part < 4 ? m_parts[part]->text() : QString();
}

void MainWindow::setStatusPart(int part, const QString& value)
{
    // Texts go only into parts 0 to 2; the fourth stays empty.
    if (part >= 0 && part <= 2)
        m_parts[part]->setText(value);
}

// Makes one action per table entry and files it in m_actions under its command id. Menus, toolbar
// and shortcuts share that action, so enabling or checking it once changes it in all places.
void MainWindow::buildActions()
{
    for (const CommandSpec& spec : commandTable()) {
        QString label = QString::fromUtf8(spec.text);
        // Qt menus show the part after a tab in the shortcut column.
        if (*spec.shownKey)
            label += QLatin1Char('\t') + QString::fromUtf8(spec.shownKey);
        auto* a = new QAction(label, this);
        a->setObjectName(QString::number(spec.id));
        a->setData(spec.id);
        const QList<QKeySequence> keys = boundKeys(spec);
        a->setShortcuts(keys);
        if (spec.tooltipId)
            a->setToolTip(toolTipWithKeys(tableText(spec.tooltipId), keys));
        if (spec.image)
            a->setIcon(commandIcon(spec.image, label));
        a->setEnabled(spec.available);
        // Added to the window itself, so that the shortcut works even for a command that appears
        // in no menu.
        addAction(a);
        const int id = spec.id;
        connect(a, &QAction::triggered, this, [this, id] { dispatch(id); });
        m_actions.insert(id, a);
    }
    for (int id : {kCmdFullPage, kCmdZoom, kCmdPageWidth, kCmdPageList})
        m_actions[id]->setCheckable(true);
    m_actions[kCmdFullPage]->setChecked(true);
    // Keys bound to commands no handler takes: consumed, nothing happens.
    for (const char* key : deadKeys()) {
        auto* a = new QAction(this);
        a->setShortcut(QKeySequence(QString::fromLatin1(key)));
        addAction(a);
    }
}

// The items follow the order of the command table, filtered by menu. buildActions must have run:
// looking up an absent id with operator[] would insert a null action.
void MainWindow::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MENUPELORIN"));
    const std::pair<MenuId, const char*> menus[] = {{MenuId::File, "&File"}, {MenuId::Edit, "&Edit"}, {MenuId::View, "&View"}, {MenuId::Account, "&Account"}, {MenuId::Document, "&Document"}, {MenuId::Help, "&Help"}};
    for (const auto& [id, title] : menus) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(title));
        for (const CommandSpec& spec : commandTable()) {
            if (spec.menu != id)
                continue;
            if (spec.separatorBefore)
                menu->addSeparator();
            menu->addAction(m_actions[spec.id]);
            if (spec.id == kCmdOpen) {
                m_recentMenu = menu->addMenu(QStringLiteral("Recent &files"));
                m_recentMenu->setObjectName(QStringLiteral("RecentFiles"));
                // Read again each time the File menu opens: another instance
                // may have filled the list since, and an empty list leaves the
                // submenu disabled, so it would never open to read it itself.
                connect(menu, &QMenu::aboutToShow, this, [this] { fillRecentMenu(); });
                fillRecentMenu();
            }
        }
        // Kept because the tools are loaded after the menus are built, and addToolCommands appends
        // their items here.
        if (id == MenuId::Document)
            m_documentMenu = menu;
    }
}

void MainWindow::buildToolbar()
{
    m_toolbar = addToolBar(QStringLiteral("129"));
    m_toolbar->setObjectName(QStringLiteral("129"));
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setMovable(false);
    // Decides whether the credit account button is shown. An empty or shorter address simply
    // compares unequal, so the button is then left out.
    const bool credit = m_services.branding.rechargeMailing.compare(0, 7, "http://") == 0;
    for (int id : mainToolbarLayout()) {
        // In the layout lists, id 0 stands for a separator.
        if (id == 0)
            m_toolbar->addSeparator();
        else if (id != kCmdCreditAccount || credit)
            m_toolbar->addAction(m_actions[id]);
    }
}

void MainWindow::addToolCommands()
{
    // The editing buttons, then one button and one Document item per tool.
    for (int id : editToolbarLayout()) {
        if (id == 0)
            m_toolbar->addSeparator();
        else
            m_toolbar->addAction(m_actions[id]);
    }
    // The arrow and the tools exclude one another, so one of them at a time shows as pressed; the
    // arrow is first.
    m_toolGroup = new QActionGroup(this);
    m_toolGroup->setExclusive(true);
    QAction* arrow = m_actions[kCmdSelectionArrow];
    arrow->setCheckable(true);
    arrow->setChecked(true);
    m_toolGroup->addAction(arrow);
    std::vector<ToolModule*> tools = m_tools.commandTools();
    // Walked from the back, so the buttons and items appear in the reverse of the order
    // commandTools gives.
    for (auto it = tools.rbegin(); it != tools.rend(); ++it) {
        ToolModule* m = *it;
        QString base = QString::fromLatin1(m->fileName);
        // The file name less its last three characters names the tool's resource folder.
        // runCommand finds the creation cursor by the same rule, so the two must change together.
        base.chop(3);
        QPixmap image(QStringLiteral(":/tools/%1/ICONBMP.png").arg(base));
        auto* a = new QAction(QString::fromLatin1(m->menuName), this);
        a->setObjectName(QString::number(m->commandId));
        a->setData(m->commandId);
        a->setToolTip(QString::fromLatin1(m->tooltipName));
        a->setIcon(image.isNull() ? commandIcon("tool", QString::fromLatin1(m->menuName)) : QIcon(image));
        a->setCheckable(true);
        m_toolGroup->addAction(a);
        m_toolbar->addAction(a);
        m_documentMenu->addAction(a);
        const int id = m->commandId;
        connect(a, &QAction::triggered, this, [this, id] { dispatch(id); });
        // Filed beside the table's commands, so RefreshCommands can find the action by the tool's
        // command id.
        m_actions.insert(id, a);
    }
    if (m_toolLoadResult >= 0) {
        m_documentMenu->addSeparator();
        m_documentMenu->addAction(m_actions[kCmdToolProperties]);
    }
}

// Derives the state of the actions from the document, view and editor instead of tracking changes,
// so it can be called after any step, and repeated calls do no harm. The general rule for commands
// that need a page comes first; the later blocks override it for particular commands.
void MainWindow::RefreshCommands()
{
    const bool page = m_document.currentPage() != nullptr;
    const int index = m_document.currentIndex();
    for (const CommandSpec& spec : commandTable()) {
        if (!needsPage(spec.id))
            continue;
        m_actions[spec.id]->setEnabled(page && spec.available);
    }
    if (page)
        m_actions[kCmdMailingFromClipboard]->setEnabled(SendCommands::clipboardHasText());
    if (page) {
        // With three pages and index 0, previous and first are off while next and last are on, as
        // 0 < 2. With a single page all four are off.
        m_actions[kCmdPreviousPage]->setEnabled(index > 0);
        m_actions[kCmdNextPage]->setEnabled(index < m_document.pageCount() - 1);
        m_actions[kCmdFirstPage]->setEnabled(index > 0);
        m_actions[kCmdLastPage]->setEnabled(index < m_document.pageCount() - 1);
        const int mode = m_view ? m_view->state().mode : FullPage;
        m_actions[kCmdFullPage]->setChecked(mode == FullPage);
        m_actions[kCmdZoom]->setChecked(mode == Zoom);
        m_actions[kCmdPageWidth]->setChecked(mode == PageWidth);
    } else {
        // Disarmed before armedTool is read below, so that without a page the arrow shows as
        // checked.
        if (m_view)
            m_view->editor().arm(nullptr);
        for (int id : {kCmdFullPage, kCmdZoom, kCmdPageWidth})
            m_actions[id]->setChecked(false);
    }
    const int armed = armedTool();
    for (ToolModule* m : m_tools.commandTools())
        if (QAction* a = m_actions.value(m->commandId, nullptr)) {
            a->setEnabled(page);
            a->setChecked(page && armed == m->commandId);
        }
    m_actions[kCmdSelectionArrow]->setChecked(armed == 0);
    if (m_pageList)
        m_pageList->sync();
    RefreshEditCommands();
}

// Runs at the end of RefreshCommands, and sets the editor's commands from what the editor says it
// can do. Undo and Redo have two sources, the editor's object steps and the page history, and
// either one is enough to enable them.
void MainWindow::RefreshEditCommands()
{
    if (!m_view)
        return;
    EditorModel& editor = m_view->editor();
    const bool page = m_document.currentPage() != nullptr;
    for (int id : editorCommandIds())
        if (QAction* a = m_actions.value(id, nullptr))
            a->setEnabled(page && editor.commandEnabled(id));
    // The document's page steps can be undone as well.
    if (QAction* undo = m_actions.value(kCmdUndo, nullptr); undo && page && m_pageHistory->canUndo())
        undo->setEnabled(true);
    if (QAction* redo = m_actions.value(kCmdRedo, nullptr); redo && page && m_pageHistory->canRedo())
        redo->setEnabled(true);
    // The step's label goes with the button's text; the keys stay named.
    const UndoHistory* steps = editor.history();
    // Sequence numbers order the steps of both histories, and 0 means there is no object step.
    // With page undo 7 and object undo 5 the page step is named; with page redo 8 and object redo
    // 6 the object step is. undoRedo applies the same comparison, so the two must agree or the
    // tooltip would name another step than the one taken.
    const uint64_t objectUndo = steps ? steps->undoSequence() : 0;
    const uint64_t objectRedo = steps ? steps->redoSequence() : 0;
    const bool pageUndo = m_pageHistory->canUndo() && m_pageHistory->undoSequence() > objectUndo;
    const bool pageRedo = m_pageHistory->canRedo() && (objectRedo == 0 || m_pageHistory->redoSequence() < objectRedo);
    auto withLabel = [](int id, const std::string& label) {
        const char* base = stringTableText(id);
        return QString::fromUtf8(((base ? std::string(base) : std::string()) + " " + label).c_str());
    };
    if (QAction* undo = m_actions.value(kCmdUndo, nullptr))
        undo->setToolTip(toolTipWithKeys(pageUndo ? withLabel(kStrCanceled, m_pageHistory->undoLabel())
                                                  : QString::fromUtf8(editor.undoTooltip().c_str()),
                                         undo->shortcuts()));
    if (QAction* redo = m_actions.value(kCmdRedo, nullptr))
        redo->setToolTip(toolTipWithKeys(pageRedo ? withLabel(kStrTipRedo, m_pageHistory->redoLabel())
                                                  : QString::fromUtf8(editor.redoTooltip().c_str()),
                                         redo->shortcuts()));
    if (!page)
        m_services.messages.statusText(0, "");
}

// Opens the file, then brings scroll range, commands and view up to date whatever the outcome.
// Only a result of 1 counts as opened; the value goes back to the caller as it came. The drop
// handler and openRecent ask about the present document before they call this.
int MainWindow::openRequest(const std::string& path, OpenOrigin origin)
{
    int shown = m_commands->openDocument(path, origin);
    // A captured job goes when the document does: it is not listed. A
    // converted file is listed by its own path and opens converted again.
    if (shown == 1 && !path.empty() && !m_commands->capturedJob() && !isCaptureName(path))
        rememberRecent(path);
    m_view->setDocumentLoaded(shown == 1);
    m_view->updateScrollRange();
    RefreshCommands();
    m_view->viewport()->update();
    return shown;
}

void MainWindow::setMode(DisplayMode mode)
{
    if (!m_view->setDisplayMode(mode))
        return;
    RefreshCommands();
}

// Needs no range test of its own, since goToPage refuses an index outside the document.
void MainWindow::changePage(int delta)
{
    goToPage(m_document.currentIndex() + delta);
}

// Returns 1 when the page is shown. The index has to be set before ShowDocument, so a failure
// there puts the old one back and the document stays on the page it had.
int MainWindow::goToPage(int next)
{
    const int index = m_document.currentIndex();
    if (next < 0 || next >= m_document.pageCount())
        return 0;
    m_document.setCurrentIndex(next);
    if (!m_commands->ShowDocument(m_document.path())) {
        m_document.setCurrentIndex(index);
        return 0;
    }
    m_view->setDocumentLoaded(true);
    RefreshCommands();
    return 1;
}

// A move the history refuses changes nothing. Otherwise the list is told first, and the view then
// goes to the moved page at its new place.
void MainWindow::movePage(int from, int to)
{
    if (!m_pageHistory->movePage(m_document, from, to))
        return;
    m_pageList->documentChanged();
    goToPage(to);
}

void MainWindow::deletePageAt(int index)
{
    // A document keeps a page: the last one goes only through Delete the page.
    if (m_document.pageCount() <= 1 || !m_pageHistory->deletePage(m_document, index))
        return;
    m_pageList->documentChanged();
    // The page that moved up into the gap is shown, or the new last one: deleting index 2 of three
    // pages leaves two, so min(2, 1) gives 1.
    goToPage(std::min(index, m_document.pageCount() - 1));
}

void MainWindow::undoRedo(bool undo)
{
    EditorModel& editor = m_view->editor();
    const UndoHistory* steps = editor.history();
    const uint64_t objectUndo = steps ? steps->undoSequence() : 0;
    const uint64_t objectRedo = steps ? steps->redoSequence() : 0;
    // Undo takes the latest step done, Redo the earliest undone.
    const bool pageStep = undo ? m_pageHistory->canUndo() && m_pageHistory->undoSequence() > objectUndo
                               : m_pageHistory->canRedo() && (objectRedo == 0 || m_pageHistory->redoSequence() < objectRedo);
    // Object steps belong to the editor, which undoes or redoes them itself; the rest of this
    // method deals with page steps.
    if (!pageStep) {
        m_view->editorCommand(undo ? kCmdUndo : kCmdRedo);
        RefreshCommands();
        return;
    }
    // Must come before the page step, which can take away the page whose objects the editor still
    // points at.
    editor.forgetObjects();
    const int shown = undo ? m_pageHistory->undo(m_document) : m_pageHistory->redo(m_document);
    m_pageList->documentChanged();
    if (shown < 0 || !goToPage(shown)) {
        // The steps no longer matched the document: the current page again.
        goToPage(std::max(0, m_document.currentIndex()));
    }
    RefreshCommands();
}

// Zooms one step in or out around the anchor point, and switches to Zoom mode if another mode was
// on.
void MainWindow::zoomBy(int direction)
{
    if (!m_document.currentPage())
        return;
    // The page point at the anchor stays there across the step.
    const QPoint anchor = m_view->zoomAnchor();
    // Taken before the scale changes, because the same display point belongs to another part of
    // the page afterwards.
    const QPointF fraction = m_view->displayFraction(anchor);
    const double scale = zoomStep(m_view->shownScale(), direction);
    const bool changed = m_view->setZoomScale(scale) == 1;
    // Coming from another mode, the switch itself changes the picture, so the point is restored
    // even if the scale stayed the same. Already in Zoom mode, an unchanged scale means there is
    // nothing to do.
    if (m_view->state().mode != Zoom)
        setMode(Zoom);
    else if (!changed)
        return;
    m_view->keepPoint(fraction, anchor);
    RefreshCommands();
}

void MainWindow::rememberRecent(const std::string& path)
{
    (void)m_recent->add(path); // a list that cannot be written stays as it was
    fillRecentMenu();
}

void MainWindow::fillRecentMenu()
{
    if (!m_recentMenu)
        return;
    m_recentMenu->clear();
    const std::vector<std::string>& entries = m_recent->reload();
    int n = 0;
    for (const std::string& path : entries) {
        ++n;
        QString shown = QString::fromStdString(path);
        // A single ampersand would be taken as a mnemonic mark: R&D would lose the sign and
        // underline the D.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The path goes in last, so that a percent sign and digit within it are not taken for a
        // placeholder. The number in front serves as the mnemonic.
        QAction* a = m_recentMenu->addAction(QStringLiteral("&%1 %2").arg(n).arg(shown));
        a->setData(QString::fromStdString(path));
        a->setToolTip(QString::fromStdString(path));
        // The path is captured by value because the list it comes from is read anew the next time
        // the menu is filled.
        connect(a, &QAction::triggered, this, [this, path] {
            trapFaults("MainWindow::openRecent", [&] { openRecent(path); });
        });
    }
    m_recentMenu->setEnabled(!entries.empty());
}

int MainWindow::openRecent(const std::string& path)
{
    // Tested before confirmReplace, so the user is not asked to give up the open document for a
    // file that is gone. The entry is also taken off the list.
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        m_services.messages.show(kMbOk | kMbIconExclamation, kStrRecentFileGone, path.c_str());
        (void)m_recent->remove(path);
        fillRecentMenu();
        return 0;
    }
    if (!m_commands->confirmReplace())
        return 0;
    return openRequest(path);
}

void MainWindow::dispatch(int id)
{
    // A command that fails with an exception ends here, logged; the window
    // and its event loop go on.
    trapFaults("MainWindow::dispatch", [&] { runCommand(id); });
}

void MainWindow::runCommand(int id)
{
    const CommandSpec* spec = findCommand(id);
    // Stops commands marked unavailable however they were requested. An id without a table entry
    // passes on to the switch.
    if (spec && !spec->available)
        return;
    switch (id) {
    case kCmdNewDocument:
        (void)m_commands->newDocumentCommand(); // the commands show what failed
        // Follows the document and not the command's result, so the view is right as well when the
        // command was cancelled or failed.
        m_view->setDocumentLoaded(m_document.currentPage() != nullptr);
        RefreshCommands();
        break;
    case kCmdOpen:
        if (std::optional<std::string> path = m_commands->openCommand())
            (void)openRequest(*path); // a failure was shown to the user
        break;
    case kCmdSave:
        // A result other than 1 leaves the list of recent files alone.
        if (m_commands->saveCommand() == 1)
            rememberRecent(m_document.path());
        break;
    case kCmdSaveAs:
        if (m_commands->saveAsCommand() == 1)
            rememberRecent(m_document.path());
        break;
    case kCmdQuit:
        // Goes through closeEvent, which asks about unsaved changes and may keep the window open.
        close();
        break;
    case kCmdDeletePage:
        m_commands->DeletePage();
        m_view->setDocumentLoaded(m_document.currentPage() != nullptr);
        RefreshCommands();
        break;
    case kCmdInsertDocument:
        (void)m_commands->insertDocumentCommand(); // the commands show what failed
        RefreshCommands();
        break;
    case kCmdInsertPages:
        (void)m_commands->insertPagesCommand(); // the commands show what failed
        RefreshCommands();
        break;
    case kCmdFullPage:
        setMode(FullPage);
        break;
    case kCmdZoom:
        setMode(Zoom);
        break;
    case kCmdPageWidth:
        setMode(PageWidth);
        break;
    case kCmdRedraw: {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_view->Rebuild();
        QGuiApplication::restoreOverrideCursor();
        break;
    }
    case kCmdNextPage:
        changePage(1);
        break;
    case kCmdFirstPage:
        goToPage(0);
        break;
    case kCmdLastPage:
        goToPage(m_document.pageCount() - 1);
        break;
    case kCmdZoomIn:
    case kCmdZoomOut:
        zoomBy(id == kCmdZoomIn ? 1 : -1);
        break;
    case kCmdPageList: {
        // isHidden tells whether the dock was itself hidden, whereas isVisible would also be false
        // while the main window is not on screen.
        const bool show = m_pageDock->isHidden();
        m_pageDock->setVisible(show);
        m_actions[kCmdPageList]->setChecked(show);
        // A choice that cannot be written is only lost for the next start.
        (void)m_services.registry.writeDword(Hive::CurrentUser, editorKey(m_services.branding.settingsKey), "PageList",
                                             show ? 1u : 0u);
        // The list is brought to the current page as it appears, since the user may have turned
        // pages while it was hidden.
        if (show)
            m_pageList->setCurrentPage(m_document.currentIndex(), true);
        break;
    }
    case kCmdUndo:
    case kCmdRedo:
        undoRedo(id == kCmdUndo);
        break;
    case kCmdDeleteObjectsDocument:
        m_view->editorCommand(id);
        // This command can reach beyond the current page, so the thumbnails are refreshed for the
        // whole document and not for one page.
        m_pageList->allPagesChanged();
        RefreshCommands();
        break;
    case kCmdPreviousPage:
        changePage(-1);
        break;
    case kCmdSendToOne:
        m_send->sendToOne();
        m_view->viewport()->update();
        break;
    case kCmdMailingFromFile:
        m_send->mailingFromFile();
        m_view->viewport()->update();
        break;
    case kCmdMailingFromClipboard:
        m_send->mailingFromClipboard();
        break;
    case kCmdSetup:
        m_send->setup();
        break;
    case kCmdBalance:
        OpenWebPage(m_services.launcher, balanceAddress(m_services.settings));
        break;
    case kCmdAcknowledgement:
        OpenWebPage(m_services.launcher, acknowledgementAddress(m_services.settings));
        break;
    case kCmdCreditAccount: {
        CreditAction action = creditAccountAction(m_services.branding);
        if (action.openPage)
            OpenWebPage(m_services.launcher, action.address);
        else
            m_services.messages.showText(action.text, kMbOk);
        break;
    }
    case kCmdHelp:
        if (!OpenUserGuide(m_services.launcher, m_services.registry, m_programFolder, m_services.branding.helpUrl))
            m_services.messages.showText("The user guide " + userGuidePath(m_programFolder) + " cannot be opened.",
                                         kMbOk | kMbIconExclamation);
        break;
    case kCmdSentFaxes:
        openSentFaxes();
        break;
    case kCmdExport:
        exportDocumentCommand(this, m_document, m_tools, m_services.messages);
        break;
    case kCmdAbout: {
        QDialog* about = createAboutBox();
        // exec blocks until the box is closed; createAboutBox leaves ownership to its caller,
        // hence the delete.
        about->exec();
        delete about;
        break;
    }
    case kCmdModifyTemplate:
    case kCmdClearTemplate:
        if (m_services.messages.show(kMbYesNo | kMbIconQuestion, kStrModifyTemplateQuestion) != kIdYes)
            break;
        // A document without fields makes an empty template; what the store
        // refuses is said, since the user asked for it.
        if (id == kCmdModifyTemplate
                ? !writeTemplate(m_services.registry, m_services.branding.settingsKey, m_document, m_tools).complete()
                : !clearTemplate(m_services.registry, m_services.branding.settingsKey))
            m_services.messages.show(kMbOk | kMbIconExclamation, kStrTemplateNotChanged);
        break;
    case kCmdProperties:
    case kCmdToolProperties:
        // Without an object of a tool, the document is concerned.
        if (!currentObject() || !currentObject()->tool)
            showDocumentProperties();
        else
            m_view->editorCommand(id);
        RefreshCommands();
        break;
    case kCmdSelectionArrow:
        m_view->editor().arm(nullptr);
        m_view->viewport()->setCursor(Qt::ArrowCursor);
        RefreshCommands();
        break;
    default:
        // Editor commands without a case of their own are recognised by the editor's list, before
        // the id is tried as a tool.
        if (std::find(editorCommandIds().begin(), editorCommandIds().end(), id) != editorCommandIds().end()) {
            m_view->editorCommand(id);
            RefreshCommands();
            break;
        }
        if (m_tools.findByCommand(id)) {
            // A tool is armed only with a loaded document and a current page. Otherwise a message
            // explains why, unless the expert setting suppresses it.
            if (m_view->documentLoaded() && m_document.currentPage()) {
                m_view->editor().arm(m_tools.findByCommand(id));
                // The tool's creation cursor, from its resources when it has one.
                QString base = QString::fromLatin1(m_tools.findByCommand(id)->fileName);
                base.chop(3);
                QPixmap cursor(QStringLiteral(":/tools/%1/CURSOR_CREATE.png").arg(base));
                // Given to the view as its creation cursor and set on the viewport as well, so the
                // pointer changes at once.
                m_view->setCreateCursor(cursor.isNull() ? QCursor(Qt::CrossCursor) : QCursor(cursor));
                m_view->viewport()->setCursor(cursor.isNull() ? QCursor(Qt::CrossCursor) : QCursor(cursor));
            } else if (!m_services.settings.expert) {
                m_services.messages.show(kMbOk | kMbIconExclamation, kStrDocumentNoPages);
            }
            // Needed even when no tool was armed: the click has already checked the tool's action,
            // and this puts the check marks back to the tool really armed.
            RefreshCommands();
        }
        break;
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        m_view->scrollLine(-1, 0);
        break;
    case Qt::Key_Right:
        m_view->scrollLine(1, 0);
        break;
    case Qt::Key_Up:
        m_view->scrollLine(0, -1);
        break;
    case Qt::Key_Down:
        m_view->scrollLine(0, 1);
        break;
    default:
        QMainWindow::keyPressEvent(event);
        // Returns without reaching accept, so the base class decides whether the event goes on to
        // a parent.
        return;
    }
    event->accept();
}

// Asks about unsaved changes unless the document was already closed by closeForGood; a refusal
// keeps the window open.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_closed && !m_commands->ModifiedPrompt()) {
        event->ignore();
        return;
    }
    closeForGood();
    event->accept();
}

void MainWindow::closeForGood()
{
    if (m_closed)
        return;
    // Set before the document is closed and the handler called, so that a second call made from
    // either of them returns at once.
    m_closed = true;
    m_commands->closeDocument();
    if (m_closeHandler)
        m_closeHandler();
}

QDialog* MainWindow::createAboutBox()
{
    // The namespace is spelled out because the member of the same name would otherwise be found
    // first.
    return pelodesk::createAboutBox(this, m_services.messages.caption(), m_services.settings, m_services.branding);
}

std::optional<std::string> MainWindow::chooseOpenFile(const std::string& title, const std::string& folder)
{
    return chooseDocumentToOpen(this, title, folder, m_services.messages.caption());
}

std::optional<std::string> MainWindow::chooseSaveFile(const std::string& title, const std::string& folder)
{
    return chooseDocumentToSave(this, title, folder, m_services.messages.caption());
}

bool MainWindow::insertPagesDialog(InsertPagesParams& params, bool newDocument)
{
    return runInsertPagesDialog(this, params, newDocument);
}

bool MainWindow::insertDocumentDialog(InsertDocumentParams& params, int pageCount)
{
    return runInsertDocumentDialog(this, params, pageCount);
}

void MainWindow::setWindowTitle(const std::string& title)
{
    QMainWindow::setWindowTitle(QString::fromStdString(title));
}

} // namespace orvalis::pelodesk

namespace orvalis::pelodesk {

// Does nothing without a page. The summary is made before the dialog exists, so the dialog shows
// the document as it was at that moment.
void MainWindow::showDocumentProperties()
{
    if (!m_document.currentPage())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const DocumentSummary summary = summarizeDocument(m_document, m_tools);
    // Restored before the dialog opens; otherwise the wait cursor would cover it for as long as it
    // is shown.
    QGuiApplication::restoreOverrideCursor();
    DocumentPropertiesDialog dialog(summary, this);
    dialog.exec();
}

} // namespace orvalis::pelodesk

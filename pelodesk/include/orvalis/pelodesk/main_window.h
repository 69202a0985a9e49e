// The main window: menu "MENUPELORIN", toolbar "129", the four-part status
// bar and the page view, all driven by the one command table.
#pragma once

#include "orvalis/platform/desktop_notifier.h"
#include "orvalis/doc/document.h"
#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/document_commands.h"
#include "orvalis/pelodesk/page_view.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/pelodesk/web_pages.h"
#include "orvalis/config/settings.h"

#include <QHash>
#include <QLabel>
#include <QMainWindow>

#include <memory>

class QActionGroup;
class QDockWidget;
class QToolBar;

namespace orvalis::pelodesk {

class PageHistory;
class PageListPanel;
class PaintLibrary;
class RecentFiles;
class SendCommands;
class SendRunner;

// What the window is built from; none of it is owned.
struct ShellServices {
    Registry& registry;
    Messages& messages;
    Settings& settings;
    Branding& branding;
    PaintLibrary& paint;
    Launcher& launcher;
    DocumentUi* ui = nullptr; // nullptr: the window's own Qt dialogs
    PasswordProtection* protection = nullptr; // the setup's settings write; nullptr: none
    Notifier* notifier = nullptr; // how a send ended, where there is no tray; nullptr: nobody
};

// The editor's own choices under the user's settings key ("PageList": the
// page list shown, 1, or not, 0).
inline std::string editorKey(const std::string& settingsKey)
{
    return settingsKey + "\\Editor";
}

class MainWindow final : public QMainWindow, private DocumentUi {
    Q_OBJECT
public:
    // Builds menu, toolbar, tools (loaded from programFolder), status bar and view.
    MainWindow(ShellServices services, const std::string& programFolder);
    ~MainWindow() override;

    FaxDocument& document() { return m_document; }
    DocumentCommands& commands() { return *m_commands; }
    PageView& view() { return *m_view; }
    ToolHost& tools() { return m_tools; }
    // Where a send's end is told when the desktop has no tray (may be null).
    Notifier* notifier() const { return m_services.notifier; }
    // The send and setup commands (2, 40102, 40121, 4) and their dialogs.
    SendCommands& sendCommands() { return *m_send; }
    int toolLoadResult() const { return m_toolLoadResult; }
    // The action of a command id, or nullptr.
    QAction* action(int id) const { return m_actions.value(id, nullptr); }
    QToolBar* toolbar() const { return m_toolbar; }
    QString statusPart(int part) const;
    void setStatusPart(int part, const QString& text);

    // The open request; 1 when a page is shown. Only the command line hands
    // over captured jobs.
    [[nodiscard]] int openRequest(const std::string& path, OpenOrigin origin = OpenOrigin::OpenCommand);
    // The end of the window's close without its question (the unattended
    // run): the document is closed (a captured job's file deleted) and the
    // close handler runs, once.
    void closeForGood();
    // Runs a command as the menu, toolbar or a key would.
    void dispatch(int id);
    // Enabled and pressed states of the document commands.
    void RefreshCommands();
    // The About box "APROPOS", built but not shown (tests fill and read it).
    QDialog* createAboutBox();
    // Written once when the window closes for good (and by the automatic send).
    void setCloseHandler(std::function<void()> handler) { m_closeHandler = std::move(handler); }
    // The armed tool's command id, 0 when none.
    int armedTool() const;

    // The object being edited (object editing sets it; nullptr when none).
    void setCurrentObject(Cadre* object);
    Cadre* currentObject() const;
    // Enabled states and tooltips of the editing commands, from the editor.
    void RefreshEditCommands();
    // The host callback of the plug-ins: recomposes the current object; 0 without one.
    int32_t hostCallback(int32_t redrawFeedback);
    // The host query of a tool's property dialog: the private data of the
    // current object's tool, 0 without one. Plug-ins call it with
    // QMetaObject::invokeMethod(owner, "hostQuery", Q_RETURN_ARG(quintptr, value)).
    Q_INVOKABLE quintptr hostQuery() const;
    // The document properties dialog "IDD_DOC_PROPERTIES" (modal), for the
    // current document; nothing without a page.
    void showDocumentProperties();

    // The side panel of page thumbnails and its dock (hidden until View >
    // Page list shows it).
    PageListPanel& pageList() { return *m_pageList; }
    QDockWidget* pageListDock() const { return m_pageDock; }
    // The document's page steps (moves and deletions) for Undo and Redo.
    PageHistory& pageHistory() { return *m_pageHistory; }
    // File > Recent files.
    RecentFiles& recentFiles() { return *m_recent; }
    QMenu* recentFilesMenu() const { return m_recentMenu; }
    // Shows the page at index; 1 when shown.
    int goToPage(int index);
    // The page steps of the panel: a page moved or deleted, undoably.
    void movePage(int from, int to);
    void deletePageAt(int index);
    // Opens a recent file as Open would (the entry is dropped with message
    // 252 when the file is gone); 1 when a page is shown.
    int openRecent(const std::string& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The command itself, without the fault trap of dispatch().
    void runCommand(int id);
    // DocumentUi through Qt dialogs.
    std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& folder) override;
    std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& folder) override;
    [[nodiscard]] bool insertPagesDialog(InsertPagesParams& params, bool newDocument) override;
    [[nodiscard]] bool insertDocumentDialog(InsertDocumentParams& params, int pageCount) override;
    void setWindowTitle(const std::string& title) override;

    void buildActions();
    void buildMenus();
    void buildToolbar();
    void addToolCommands();
    void changePage(int delta);
    void setMode(DisplayMode mode);
    // A zoom step up (+1) or down (-1) from the scale shown; the zoom mode then shows.
    void zoomBy(int direction);
    // Undo or Redo: the latest of the document's page steps and the current
    // page's object steps.
    void undoRedo(bool undo);
    // The recent file entries into File > Recent files.
    void fillRecentMenu();
    // The document was opened or saved under path: first in the recent files.
    void rememberRecent(const std::string& path);
    // "File > Sent faxes...": the journal window (in sent_faxes_window.cpp).
    void openSentFaxes();
    // The send dialogs' runner: the progress window, the journal and the
    // statement (in sent_faxes_window.cpp).
    std::unique_ptr<SendRunner> makeProgressRunner();

    ShellServices m_services;
    std::string m_programFolder;
    ToolHost m_tools; // declared first: the document frees object data through it
    FaxDocument m_document;
    std::unique_ptr<DocumentCommands> m_commands;
    std::unique_ptr<SendCommands> m_send;
    PageView* m_view = nullptr;
    QToolBar* m_toolbar = nullptr;
    QLabel* m_parts[4] = {};
    QHash<int, QAction*> m_actions;
    QActionGroup* m_toolGroup = nullptr;
    QMenu* m_documentMenu = nullptr;
    QMenu* m_recentMenu = nullptr;
    std::unique_ptr<PageHistory> m_pageHistory;
    std::unique_ptr<RecentFiles> m_recent;
    PageListPanel* m_pageList = nullptr;
    QDockWidget* m_pageDock = nullptr;
    int m_toolLoadResult = 0;
    bool m_closed = false;
    std::function<void()> m_closeHandler;
};

} // namespace orvalis::pelodesk

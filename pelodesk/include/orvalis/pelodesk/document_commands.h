// The document commands: new, open, save, save as, insert pages, insert a
// document, delete the page, and the prompt that protects unsaved changes.
// Dialogs are reached through DocumentUi, so the commands run without windows.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/config/settings.h"

#include "orvalis/convert/convert.h"

#include <functional>
#include <optional>
#include <string>

namespace orvalis {
class Messages;
}

namespace orvalis::pelodesk {

class PageHistory;
class ToolHost;

// Insert-pages parameters: 1..99 pages, resolution 0/1, orientation 0/1,
// method 1 before / 2 after the current page (0 for a new document).
struct InsertPagesParams {
    int count = 1;
    int resolution = 0;
    int orientation = 0;
    int method = 0;
};

// Insert-document parameters: pages from..to of the file, method 1 before / 2 after.
struct InsertDocumentParams {
    int from = 1;
    int to = 1;
    int method = 1;
};

// The dialogs the commands need. Each returns std::nullopt or false when cancelled.
class DocumentUi {
public:
    virtual ~DocumentUi() = default;
    // File to open (must exist) and file to save (default extension "plr").
    virtual std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& folder) = 0;
    virtual std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& folder) = 0;
    // "IDD_INSERT_PAGE": newDocument hides the method; the resolution other
    // than currentResolution is disabled in an existing document.
    [[nodiscard]] virtual bool insertPagesDialog(InsertPagesParams& params, bool newDocument) = 0;
    // "IDD_INSERT_DOC" for a file of pageCount pages.
    [[nodiscard]] virtual bool insertDocumentDialog(InsertDocumentParams& params, int pageCount) = 0;
    virtual void setWindowTitle(const std::string& title) = 0;
};

// Where an open request comes from: only the command line hands over
// captured jobs (from the folder watcher).
enum class OpenOrigin {
    OpenCommand,
    CommandLine,
};

class DocumentCommands {
public:
    // None of the references is owned; all must outlive the commands.
    DocumentCommands(FaxDocument& document, ToolHost& tools, Messages& messages, Settings& settings,
                     DocumentUi& ui);

    // Set while the program starts: a new document then asks nothing.
    void setStarting(bool starting) { m_starting = starting; }
    bool starting() const { return m_starting; }
    // Called after a page was selected so the view rebuilds for it.
    void setRebuildHandler(std::function<void()> rebuild) { m_rebuild = std::move(rebuild); }
    // Called once a document was read from a file and its page chosen,
    // before the view is rebuilt for it (the document template comes in here).
    void setLoadedHandler(std::function<void()> loaded) { m_loaded = std::move(loaded); }
    // Passed to the tools' Write and Read as their window.
    void setOwnerWindow(void* owner) { m_owner = owner; }
    // Says whether a path given on the command line was handed over by the
    // folder watcher (isHandedOverByWatcher); without it nothing is a captured job.
    void setWatcherCheck(std::function<bool(const std::string&)> check) { m_handedOver = std::move(check); }
    // Runs the conversion of a PDF, PostScript, picture or text file (the
    // program shows a progress dialog with Cancel); without one it runs here.
    using ConvertRunner =
        std::function<convert::ConvertResult(const std::string& path, const convert::ConvertOptions& options)>;
    void setConvertRunner(ConvertRunner runner) { m_convert = std::move(runner); }
    // The document's page steps: a deleted page can be put back and
    // inserted pages taken out again with Undo; the steps are forgotten when
    // the document is replaced. Without one a deleted page is gone.
    void setPageHistory(PageHistory* history) { m_history = history; }
    // The document is a captured job: its file is deleted when the document
    // goes, after asking when the user changed it.
    bool capturedJob() const;

    // The open request: deletes a captured job's file (message 112 when that
    // fails), sets the current index to 0 and shows the document. The new
    // document is a captured job when origin is the command line and the
    // watcher check accepts its path. 1 when a page is shown.
    [[nodiscard]] int openDocument(const std::string& path, OpenOrigin origin = OpenOrigin::OpenCommand);
    // Shows the page at the current index, loading or creating the document
    // first when needed; 1 when a page is shown.
    [[nodiscard]] int ShowDocument(const std::string& path);
    // Asks for the first pages (unless starting) and replaces the document; 1 when replaced.
    [[nodiscard]] int NewDocument(const std::string& name);
    // Inserts blank pages into target; the index of the page to show, or -1.
    [[nodiscard]] int InsertPages(bool forNewDocument, FaxDocument& target);
    // Inserts pages of the file at path; 1 when inserted.
    [[nodiscard]] int InsertDocument(const std::string& path);
    // Asks message 127, removes the current page; shows page 1 or a new
    // "Nouveau.plr" document.
    void DeletePage();
    // Before the document is replaced or closed: 1 to go on, 0 to stop.
    // An ordinary modified document asks message 129 (Yes saves, No goes on);
    // a changed captured job asks it with "Save as...", "Discard" and "Cancel"
    // and goes on only after a successful save or Discard.
    [[nodiscard]] int ModifiedPrompt();

    // The commands of the main window.
    [[nodiscard]] int newDocumentCommand();
    // Returns the chosen path (the caller sends the open request), or nullopt.
    std::optional<std::string> openCommand();
    // The question Open asks before another document replaces this one
    // (a changed document with a path may be saved first); false to stop.
    [[nodiscard]] bool confirmReplace();
    [[nodiscard]] int saveCommand();
    [[nodiscard]] int saveAsCommand();
    [[nodiscard]] int insertPagesCommand();
    [[nodiscard]] int insertDocumentCommand();
    // At exit: a captured job's file is deleted.
    void closeDocument();

    // The window title for the document's path or name.
    std::string titleFor(const std::string& name) const;

private:
    [[nodiscard]] int showPageAtIndex();
    // Inserts pages into the document from index at, as one page step when
    // there is a page history; sets the modified flag. The number inserted.
    int placePages(int at, std::vector<std::unique_ptr<FaxPage>> pages);
    // Writes the document to path; 1 written, 0 failed. A file that cannot be
    // created is reported; with reportEveryFailure any failure is, for the
    // callers that would otherwise go on and drop the user's changes.
    [[nodiscard]] int writeTo(const std::string& path, bool reportEveryFailure = false);
    std::optional<std::string> askSavePath();
    void deleteTemporaryFile();
    // The pages of a convertible file, or nullopt (the failure shown, unless cancelled).
    std::optional<std::vector<std::unique_ptr<FaxPage>>> convertPages(const std::string& path, Resolution resolution);

    FaxDocument& m_document;
    ToolHost& m_tools;
    Messages& m_messages;
    Settings& m_settings;
    DocumentUi& m_ui;
    std::function<void()> m_rebuild;
    std::function<void()> m_loaded;
    void* m_owner = nullptr;
    bool m_starting = false;
    bool m_captured = false;
    std::function<bool(const std::string&)> m_handedOver;
    ConvertRunner m_convert;
    PageHistory* m_history = nullptr;
};

// The folder part of a path ("" when it has none).
std::string folderOf(const std::string& path);

} // namespace orvalis::pelodesk

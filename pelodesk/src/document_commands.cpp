/*
 * Carries out the document commands: opening, converting, creating, inserting into, deleting from,
 * saving and closing the one fax document the window shows. Commands first settle unsaved changes
 * through ModifiedPrompt or confirmReplace, then change the document, then set the current index
 * and refresh the view through showPageAtIndex or m_rebuild. The path, the modified flag and
 * m_captured are shared state: an empty path means untitled, and m_captured together with a
 * temporary path marks a captured job whose file is deleted with the document. Code that replaces
 * the path must therefore deal with the captured file first. Most commands return 1 for done and 0
 * for refused, cancelled or failed.
 */
#include "orvalis/pelodesk/document_commands.h"

#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/captured_job.h"
#include "orvalis/pelodesk/page_history.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/pelodesk/view_geometry.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/doc/prn_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace orvalis::pelodesk {

namespace {

// Moves every page of source into target (emptied before), in page order.
void takePages(FaxDocument& source, FaxDocument& target)
{
    std::vector<std::unique_ptr<FaxPage>> pages = std::move(source.heldPages());
    source.heldPages().clear();
    // The pages may be held in any order, so they are sorted by their own number: pages held as 3,
    // 1, 2 are appended as 1, 2, 3. The comparison dereferences both pointers, so no held entry
    // may be null here.
    std::sort(pages.begin(), pages.end(),
              [](const auto& a, const auto& b) { return a->header.pageNumber < b->header.pageNumber; });
    for (auto& page : pages)
        target.appendPage(std::move(page));
}

// A file of a type the converter takes; a ".plr" name is always read as a
// fax document, so a damaged one is reported as such and never shown as text.
bool convertibleFile(const std::string& path)
{
    // A path shorter than four characters leaves ext empty and so never counts as a ".plr" name.
    // Letter case is ignored: "FAX.PLR" is treated like "fax.plr".
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    const bool plrName = ext.size() == 4 && ext[0] == '.' && std::tolower(ext[1]) == 'p' && std::tolower(ext[2]) == 'l' &&
        std::tolower(ext[3]) == 'r';
    // The name is tested first, so for a ".plr" name the file type is not even detected.
    return !plrName && convert::isConvertible(convert::detectFileType(path));
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    // An unset and an empty HOME are treated alike, and the root folder takes their place.
    return home && *home ? home : "/";
}

} // namespace

// Cuts the path at its last slash: "/home/x/a.plr" gives "/home/x", "/a.plr" gives "/" and a bare
// "a.plr" gives an empty string.
std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

DocumentCommands::DocumentCommands(FaxDocument& document, ToolHost& tools, Messages& messages,
                                   Settings& settings, DocumentUi& ui)
    : m_document(document), m_tools(tools), m_messages(messages), m_settings(settings), m_ui(ui)
{
}

// An untitled document is shown as "new.plr", but that name is only for display: its path stays
// empty, and saving relies on this to ask for a name.
std::string DocumentCommands::titleFor(const std::string& name) const
{
    return m_messages.caption() + " - " + (name.empty() ? std::string("new.plr") : name);
}

// Both conditions are needed. The flag alone could outlast a change of path, and a temporary path
// alone does not prove that the file was handed over to be deleted.
bool DocumentCommands::capturedJob() const
{
    return m_captured && isTemporaryPath(m_document.path());
}

void DocumentCommands::deleteTemporaryFile()
{
    if (!capturedJob())
        return;
    const std::string& path = m_document.path();
    // Cleared before the file is removed, so a second call returns at the test above, even when
    // the removal failed and was reported.
    m_captured = false;
    // A captured job already gone is not an error worth a message box.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        m_messages.show(kMbOk | kMbIconExclamation, kStrCannotDeleteFile, path.c_str(), errno);
}

int DocumentCommands::openDocument(const std::string& path, OpenOrigin origin)
{
    // Must be read before the next call, which clears m_captured and would make the answer false.
    const bool wasCaptured = capturedJob();
    deleteTemporaryFile();
    // The old path now names a deleted file, so the document must not keep it while another one is
    // opened.
    if (wasCaptured && m_document.path() != path)
        m_document.setPath({});
    // ShowDocument keeps the current index across loading, so this makes a newly opened document
    // start at its first page.
    m_document.setCurrentIndex(0);
    int shown = ShowDocument(path);
    // ShowDocument empties the path after a failure or a conversion, so equal paths mean the
    // document really stands for this file. Only then can it be a captured job, and only when it
    // came from the command line and m_handedOver confirms it.
    if (m_document.path() == path && !path.empty())
        m_captured = origin == OpenOrigin::CommandLine && m_handedOver && m_handedOver(path);
    return shown;
}

// Checks that the current index has a page, then lets m_rebuild redraw the view. The index counts
// from 0, so index 0 is page 1.
int DocumentCommands::showPageAtIndex()
{
    int index = m_document.currentIndex();
    if (!m_document.pageAt(index)) {
        m_messages.show(kMbOk | kMbIconExclamation, kStrCannotFindPage, index);
        return 0;
    }
    if (m_rebuild)
        m_rebuild();
    return 1;
}

// Takes one of four ways: a path already loaded is only shown again, two empty paths lead to a new
// document, a convertible file becomes an untitled document, and anything else is loaded as
// printer output or a fax document. Once the pages are cleared there is no way back, so unsaved
// changes must be settled before the call.
int DocumentCommands::ShowDocument(const std::string& path)
{
    // Remembered now because the pages are cleared before it is used again. A negative index,
    // meaning no current page, becomes 0.
    int index = std::max(0, m_document.currentIndex());
    // The file is not read again, so changes made in memory survive.
    if (m_document.pageCount() > 0 && path == m_document.path()) {
        m_document.setCurrentIndex(index);
        return showPageAtIndex();
    }
    if (m_document.path().empty() && path.empty()) {
        if (!NewDocument(""))
            return 0;
        m_document.setCurrentIndex(0);
        return showPageAtIndex();
    }
    // The undo steps belong to the pages about to be dropped, so they go first.
    if (m_history)
        m_history->clear();
    m_document.clearPages();
    m_ui.setWindowTitle(titleFor(path));
    // A PDF, PostScript, picture or text becomes an untitled fax document:
    // saving asks for a ".plr" name and never writes over the source.
    if (convertibleFile(path)) {
        auto pages = convertPages(path, kFine);
        if (!pages) {
            m_document.setPath({});
            m_ui.setWindowTitle(titleFor({}));
            return 0;
        }
        convert::appendPages(m_document, *pages);
        m_document.setPath({});
        // Freshly converted pages do not count as a change, so closing at once asks nothing.
        m_document.setModified(false);
        m_document.setCurrentIndex(0);
        if (m_loaded)
            m_loaded();
        return showPageAtIndex();
    }
    bool loaded = false;
    if (isPrinterOutputFile(path))
        loaded = importPrinterOutput(path, m_document, m_messages) == ImportStatus::Ok && m_document.pageCount() > 0;
    else
        loaded = loadDocument(path, m_document, &m_tools, m_messages, reinterpret_cast<intptr_t>(m_owner)) ==
            LoadStatus::Ok;
    if (!loaded) {
        // A load that failed midway may have left some pages behind. They are dropped, and the
        // empty path keeps a later save from writing to the file that could not be read.
        m_document.clearPages();
        m_document.setPath({});
        m_messages.show(kMbOk | kMbIconExclamation, kStrNonValidFileDot);
        return 0;
    }
    m_ui.setWindowTitle(titleFor(path));
    m_document.setPath(path);
    m_document.setModified(false);
    m_document.setCurrentIndex(index);
    if (m_loaded)
        m_loaded();
    return showPageAtIndex();
}

// Builds the pages in a separate document first, so cancelling the dialog returns 0 with
// m_document, its history and its captured file untouched. It does not refresh the view; callers
// do that with showPageAtIndex.
int DocumentCommands::NewDocument(const std::string& name)
{
    FaxDocument prepared;
    prepared.setToolHost(&m_tools);
    prepared.setPath(name);
    if (InsertPages(true, prepared) < 0)
        return 0;
    // Has to come before setPath below, because capturedJob judges by the path the document still
    // has.
    deleteTemporaryFile();
    if (m_history)
        m_history->clear();
    m_document.clearPages();
    takePages(prepared, m_document);
    m_document.setPath(name);
    m_captured = false;
    m_document.setCurrentIndex(0);
    m_ui.setWindowTitle(titleFor(name));
    return 1;
}

// Returns the index where the new pages begin, 0 for a document that had none, or -1 when the
// dialog is cancelled or a new document gets no page. Only m_document goes through placePages and
// so through the history; another target is filled directly.
int DocumentCommands::InsertPages(bool forNewDocument, FaxDocument& target)
{
    InsertPagesParams params;
    FaxPage* current = target.currentPage();
    const bool existing = !forNewDocument && current;
    if (existing) {
        params.method = 2;
        params.resolution = current->header.resolution;
    }
    // The dialog is skipped only for the new document made while starting, which then takes the
    // default parameters.
    if (!(forNewDocument && m_starting) && !m_ui.insertPagesDialog(params, !existing))
        return -1;
    // The count from the dialog is forced into range: 0 becomes 1 and 150 becomes 99.
    params.count = std::clamp(params.count, 1, 99);
    // Beside an existing page the dialog's resolution does not count: new pages take that of the
    // current page.
    if (existing && params.resolution != current->header.resolution)
        params.resolution = current->header.resolution;
    const int currentIndex = existing ? target.currentIndex() : 0;
    std::vector<std::unique_ptr<FaxPage>> pages;
    for (int i = 0; i < params.count; ++i) {
        std::unique_ptr<FaxPage> page = createBlankPage(params.orientation == 1 ? kLandscape : kPortrait,
                                                        params.resolution == 1 ? kFine : kNormal);
        // A page that cannot be created ends the loop, and those made before it are still used.
        if (!page)
            break;
        pages.push_back(std::move(page));
    }
    if (!existing) {
        const bool any = !pages.empty();
        for (auto& page : pages)
            target.appendPage(std::move(page));
        return any ? 0 : -1;
    }
    // Method 1 inserts in front of the current page, any other value behind it: with current index
    // 4 the new pages begin at 4 or at 5.
    const int at = params.method == 1 ? currentIndex : currentIndex + 1;
    if (!pages.empty()) {
        if (&target == &m_document)
            (void)placePages(at, std::move(pages)); // every page created goes in
        else {
            for (size_t i = 0; i < pages.size(); ++i)
                target.insertPage(at + static_cast<int>(i), std::move(pages[i]));
            target.setModified(true);
        }
    }
    return at;
}

// Takes over the pages and returns how many went in. With a history the insertion is left to it;
// without one the pages are inserted here and the document is marked as modified.
int DocumentCommands::placePages(int at, std::vector<std::unique_ptr<FaxPage>> pages)
{
    if (m_history)
        return m_history->insertPages(m_document, at, std::move(pages));
    int inserted = 0;
    // The position advances only for real pages, so a null entry leaves no gap: a page, a null and
    // a page placed at 5 land at 5 and 6.
    for (std::unique_ptr<FaxPage>& page : pages)
        if (page)
            m_document.insertPage(at + inserted++, std::move(page));
    if (inserted > 0)
        m_document.setModified(true);
    return inserted;
}

// An empty result means the user has already been told or has cancelled, so callers just stop
// without a message of their own.
std::optional<std::vector<std::unique_ptr<FaxPage>>> DocumentCommands::convertPages(const std::string& path,
                                                                                    Resolution resolution)
{
    convert::ConvertOptions options;
    options.resolution = resolution;
    // m_convert, when set, takes the place of the direct call, which would block until the
    // conversion is done.
    convert::ConvertResult result = m_convert ? m_convert(path, options) : convert::convertFile(path, options);
    if (!result.ok()) {
        if (result.status != convert::ConvertStatus::Cancelled)
            m_messages.showText(result.message, kMbOk | kMbIconExclamation);
        return std::nullopt;
    }
    return std::move(result.pages);
}

int DocumentCommands::InsertDocument(const std::string& path)
{
    if (convertibleFile(path)) {
        // Converted at the resolution of the page it goes next to.
        const FaxPage* current = m_document.currentPage();
        auto pages = convertPages(path, current && current->header.resolution == kNormal ? kNormal : kFine);
        if (!pages)
            return 0;
        const int count = static_cast<int>(pages->size());
        InsertDocumentParams params;
        params.from = 1;
        params.to = count;
        params.method = 1;
        if (!m_ui.insertDocumentDialog(params, count))
            return 0;
        // The limits may come in either order and beyond the end: with 5 pages, from 8 to 2
        // becomes 2 to 5.
        const int from = std::clamp(std::min(params.from, params.to), 1, count);
        const int to = std::clamp(std::max(params.from, params.to), 1, count);
        // Method 2 places the pages behind the current one, other values in front of it. Without a
        // current page they go to the start.
        const int base = m_document.currentPage() ? m_document.currentIndex() + (params.method == 2 ? 1 : 0) : 0;
        std::vector<std::unique_ptr<FaxPage>> chosen;
        for (int n = from; n <= to; ++n)
            chosen.push_back(std::move((*pages)[static_cast<std::size_t>(n - 1)]));
        (void)placePages(base, std::move(chosen)); // converted pages are all there
        m_document.setCurrentIndex(base);
        if (m_rebuild)
            m_rebuild();
        return 1;
    }
    FileHeader header;
    // Only the header is read at this point, enough to offer a page range. The whole file is
    // loaded after the dialog is confirmed.
    if (!PlrReader::findHeader(path, &header) || header.pageCount < 1) {
        m_messages.show(kMbOk | kMbIconExclamation, kStrCannotReadFileShort);
        return 0;
    }
    // Page counts are the file's word: keep them in int range.
    const int n = static_cast<int>(std::min<uint32_t>(header.pageCount, 0x7FFFFFFF));
    InsertDocumentParams params;
    params.from = 1;
    params.to = n;
    params.method = 1;
    if (!m_ui.insertDocumentDialog(params, n))
        return 0;
    int from = std::clamp(params.from, 1, n);
    int to = std::clamp(params.to, 1, n);
    if (from > to)
        std::swap(from, to);

    // Loaded into a document of its own, so a failed load leaves m_document as it was.
    FaxDocument source;
    source.setToolHost(&m_tools);
    if (loadDocument(path, source, &m_tools, m_messages, reinterpret_cast<intptr_t>(m_owner)) != LoadStatus::Ok)
        return 0;
    const int base = m_document.currentPage() ? m_document.currentIndex() + (params.method == 2 ? 1 : 0) : 0;
    std::vector<std::unique_ptr<FaxPage>> chosen;
    for (int number = from; number <= to; ++number) {
        auto& held = source.heldPages();
        // Pages are looked up by their number, as their place in the vector need not match it. If
        // 2 to 5 is asked for and 4 is missing, pages 2 and 3 are inserted.
        auto it = std::find_if(held.begin(), held.end(),
                               [number](const auto& p) { return p && p->header.pageNumber == number; });
        if (it == held.end())
            break; // reading stops at the first page that is not there
        chosen.push_back(std::move(*it));
        held.erase(it);
    }
    // Nothing was placed, for instance because the first page of the range is missing, so the
    // current index stays as it is.
    if (placePages(base, std::move(chosen)) == 0)
        return 0;
    m_document.setCurrentIndex(base);
    if (m_rebuild)
        m_rebuild();
    return 1;
}

void DocumentCommands::DeletePage()
{
    if (!m_document.currentPage())
        return;
    if (m_messages.show(kMbYesNo | kMbIconQuestion, kStrDeletePageQuestion, m_document.currentIndex() + 1) != kIdYes)
        return;
    // With a page history the page is kept, so Undo can put it back.
    if (!m_history || !m_history->deletePage(m_document, m_document.currentIndex()))
        (void)m_document.removePage(m_document.currentIndex()); // the current page exists
    m_document.setModified(true);
    // After a deletion the view goes back to the first page, wherever the deleted one was.
    if (m_document.pageCount() > 0) {
        m_document.setCurrentIndex(0);
        (void)showPageAtIndex(); // page 1 exists
        return;
    }
    if (NewDocument("Nouveau.plr")) {
        m_document.setCurrentIndex(0);
        (void)showPageAtIndex(); // the new document's page 1 exists
    }
}

// Writes the document and leaves its path and title alone; callers change those after a success. A
// file that cannot be created is reported in any case, other failures only when reportEveryFailure
// is set.
int DocumentCommands::writeTo(const std::string& path, bool reportEveryFailure)
{
    bool createFailed = false;
    int result = writeDocument(path, m_document, &m_tools, m_owner, &createFailed);
    if (!result && (createFailed || reportEveryFailure))
        m_messages.show(kMbOk | kMbIconStop, kStrCannotWriteFile);
    return result;
}

std::optional<std::string> DocumentCommands::askSavePath()
{
    // The save dialog's first folder is the user's home folder.
    const char* title = stringTableText(kStrSaveFaxDocument);
    return m_ui.chooseSaveFile(title ? title : "Save a fax document", homeFolder());
}

// Returns 1 when the caller may go on and drop the document, 0 when it must stay. Cancel, a failed
// write and a save dialog left without a name all give 0.
int DocumentCommands::ModifiedPrompt()
{
    const std::string& path = m_document.path();
    if (!m_document.modified())
        return 1;
    if (capturedJob() || isCaptureName(path)) {
        // A capture is the only copy of the user's work: it goes only after a
        // successful save or an explicit Discard. A document under a ".prn"
        // or ".tmp" name is never written in place: it is saved under a new name.
        int answer = m_messages.show(kMbSaveAsDiscardCancel | kMbIconQuestion, kStrSaveModifiedDocumentQuestion, path.c_str());
        if (answer == kIdNo)
            return 1;
        if (answer != kIdYes)
            return 0;
        return saveAsCommand() == 1 ? 1 : 0;
    }
    int answer = m_messages.show(kMbYesNoCancel | kMbIconQuestion, kStrSaveModifiedDocumentQuestion, path.empty() ? "new.plr" : path.c_str());
    if (answer == kIdYes) {
        // A failed write keeps the document: going on would drop the changes.
        if (!path.empty())
            return writeTo(path, true) == 1 ? 1 : 0;
        std::optional<std::string> chosen = askSavePath();
        if (!chosen)
            return 0;
        return writeTo(*chosen, true) == 1 ? 1 : 0;
    }
    return answer == kIdNo ? 1 : 0;
}

int DocumentCommands::newDocumentCommand()
{
    if (!ModifiedPrompt())
        return 0;
    deleteTemporaryFile();
    m_document.setPath({});
    if (!NewDocument(""))
        return 0;
    // NewDocument does not touch the modified flag, so the old document's state is cleared here.
    m_document.setModified(false);
    m_document.setCurrentIndex(0);
    return showPageAtIndex();
}

bool DocumentCommands::confirmReplace()
{
    const std::string path = m_document.path();
    // These documents get the full prompt with a Cancel answer, because the plain question below
    // would write in place.
    if (capturedJob() || isCaptureName(path))
        return ModifiedPrompt() == 1;
    if (!path.empty() && m_document.modified() &&
        m_messages.show(kMbYesNo | kMbIconQuestion, kStrSaveChangesQuestion, path.c_str()) == kIdYes) {
        // The changes are kept when they could not be written.
        if (writeTo(path, true) != 1)
            return false;
    }
    return true;
}

// Settles the present document before showing the file dialog. It only returns the chosen path;
// opening it is left to the caller. The folder it remembers is shared with insertDocumentCommand.
std::optional<std::string> DocumentCommands::openCommand()
{
    if (!confirmReplace())
        return std::nullopt;
    std::optional<std::string> chosen = m_ui.chooseOpenFile("Open a \"Fax file\"", m_settings.plrPelorinPath);
    if (chosen)
        m_settings.plrPelorinPath = folderOf(*chosen);
    return chosen;
}

int DocumentCommands::saveCommand()
{
    // A captured job's file is deleted when the document goes, and a ".prn"
    // or ".tmp" name holds printer output: the document gets a name of its own.
    if (m_document.path().empty() || isCaptureName(m_document.path()))
        return saveAsCommand();
    return writeTo(m_document.path());
}

int DocumentCommands::saveAsCommand()
{
    std::optional<std::string> asked = askSavePath();
    if (!asked)
        return 0;
    // ".plr" bytes never go under a printer-output name.
    const std::string chosen = documentNameFor(*asked);
    // Tested on the name after documentNameFor and before anything is written. "a.plr" has exactly
    // 5 characters and just passes.
    if (chosen.size() < 5 || chosen.size() > kMaxPathLength) {
        m_messages.show(kMbOk | kMbIconExclamation, kStrSpecifyValidFileName);
        return 0;
    }
    // Path and captured state are read now, because both are overwritten after the write and are
    // needed to remove the old file.
    const std::string old = m_document.path();
    const bool captured = capturedJob();
    // The write comes first: if it fails, path, title and captured state stay, and the captured
    // file is not removed.
    int result = writeTo(chosen);
    if (!result)
        return 0;
    m_document.setPath(chosen);
    m_document.setModified(false);
    m_captured = false;
    m_ui.setWindowTitle(titleFor(chosen));
    // The captured job is now saved elsewhere: its file goes as it would at exit.
    if (captured && old != chosen)
        ::unlink(old.c_str());
    return result;
}

int DocumentCommands::insertPagesCommand()
{
    if (!m_document.currentPage())
        return 0;
    int index = InsertPages(false, m_document);
    if (index < 0)
        return 0;
    // The first of the inserted pages becomes the current one.
    m_document.setCurrentIndex(index);
    return showPageAtIndex();
}

int DocumentCommands::insertDocumentCommand()
{
    std::optional<std::string> chosen =
        m_ui.chooseOpenFile("Insert a document - " + m_messages.caption(), m_settings.plrPelorinPath);
    if (!chosen)
        return 0;
    m_settings.plrPelorinPath = folderOf(*chosen);
    return InsertDocument(*chosen);
}

// Asks nothing and keeps the pages; it only removes a captured job's file. Unsaved changes must be
// settled with ModifiedPrompt before this call.
void DocumentCommands::closeDocument()
{
    deleteTemporaryFile();
}

} // namespace orvalis::pelodesk

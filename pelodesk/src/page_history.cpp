/*
 * Undoes and redoes page moves, deletions and insertions in a fax document. The three editing
 * methods change the document first and then record a step; undo and redo replay that step by
 * index and return the page index to show, or -1. m_done splits the step list: steps before it are
 * applied and can be undone, steps from it on can be redone. A page taken out of the document
 * belongs to its step until it goes back or the step is dropped. Since steps hold plain indices, a
 * page count other than the recorded one empties the history.
 */
#include "orvalis/pelodesk/page_history.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/string_ids.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/pelodesk/undo_history.h"

#include <algorithm>

namespace orvalis::pelodesk {

namespace {

// The held order follows the page numbers again, so a document saved after
// its pages moved is written page 1 first, as readers outside expect.
void holdInPageOrder(FaxDocument& document)
{
    auto& held = document.heldPages();
    std::stable_sort(held.begin(), held.end(),
                     [](const auto& a, const auto& b) { return a->header.pageNumber < b->header.pageNumber; });
}

} // namespace

PageHistory::~PageHistory()
{
    clear();
}

// Destroys pages a step still owns, after their cadres are released through the tool host, so
// m_tools must still be alive when the history is destroyed.
void PageHistory::release(std::vector<std::unique_ptr<FaxPage>>& pages)
{
    for (std::unique_ptr<FaxPage>& page : pages)
        if (page)
            page->releaseCadres(&m_tools);
    pages.clear();
}

void PageHistory::clear()
{
    for (Step& s : m_steps)
        release(s.pages);
    m_steps.clear();
    m_done = 0;
}

// With five steps of which two are undone, m_done is 3: recording drops the last two, appends the
// new one and leaves m_done at 4. Pages owned by dropped steps are released, whether they fall off
// the redo end or the old end.
void PageHistory::record(Step step)
{
    // Steps undone before this one can no longer be redone.
    while (m_steps.size() > m_done) {
        release(m_steps.back().pages);
        m_steps.pop_back();
    }
    m_steps.push_back(std::move(step));
    while (m_steps.size() > kMaxSteps) {
        release(m_steps.front().pages);
        m_steps.pop_front();
    }
    m_done = m_steps.size();
}

bool PageHistory::movePage(FaxDocument& document, int from, int to)
{
    const int count = document.pageCount();
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        return false;
    // The target index counts places after the page is taken out. Moving 0 to 2 in A B C D leaves
    // B C D, then gives B C A D; undo takes index 2 and inserts at 0.
    std::unique_ptr<FaxPage> page = document.takePage(from);
    if (!page)
        return false;
    document.insertPage(to, std::move(page));
    holdInPageOrder(document);
    document.setModified(true);
    record(Step{Kind::Move, from, to, count, count, nextUndoSequence(), {}});
    return true;
}

bool PageHistory::deletePage(FaxDocument& document, int index)
{
    // Read before the page is taken, because the step stores the counts on both sides of the
    // deletion.
    const int count = document.pageCount();
    std::unique_ptr<FaxPage> page = document.takePage(index);
    if (!page)
        return false;
    document.setModified(true);
    Step step{Kind::Delete, index, index, count, count - 1, nextUndoSequence(), {}};
    step.pages.push_back(std::move(page));
    record(std::move(step));
    return true;
}

int PageHistory::insertPages(FaxDocument& document, int at, std::vector<std::unique_ptr<FaxPage>> pages)
{
    const int count = document.pageCount();
    const int current = document.currentIndex();
    at = std::clamp(at, 0, count);
    int inserted = 0;
    // Null entries are skipped without leaving a gap. Two pages inserted at 3 into five, with page
    // index 2 current, record from 2, to 3 and counts 5 and 7; undo then takes two pages at 3 and
    // shows index 2 again.
    for (std::unique_ptr<FaxPage>& page : pages)
        if (page)
            document.insertPage(at + inserted++, std::move(page));
    if (inserted == 0)
        return 0;
    document.setModified(true);
    // Into an empty document there is nothing to go back to: a document
    // keeps a page.
    if (count > 0)
        record(Step{Kind::Insert, current, at, count, count + inserted, nextUndoSequence(), {}});
    return inserted;
}

// Takes the pages from index at out of the document, in their order.
static bool takePages(FaxDocument& document, int at, int n, std::vector<std::unique_ptr<FaxPage>>& into)
{
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<FaxPage> page = document.takePage(at);
        if (!page)
            return false;
        into.push_back(std::move(page));
    }
    return true;
}

// Puts the pages back from index at, in their order.
static void putPages(FaxDocument& document, int at, std::vector<std::unique_ptr<FaxPage>>& pages)
{
    for (size_t i = 0; i < pages.size(); ++i)
        document.insertPage(at + static_cast<int>(i), std::move(pages[i]));
    pages.clear();
}

int PageHistory::undo(FaxDocument& document)
{
    if (!canUndo())
        return -1;
    Step& s = m_steps[m_done - 1];
    if (document.pageCount() != s.countAfter) {
        clear();
        return -1;
    }
    int shown = s.from;
    if (s.kind == Kind::Move) {
        std::unique_ptr<FaxPage> page = document.takePage(s.to);
        if (!page) {
            clear();
            return -1;
        }
        document.insertPage(s.from, std::move(page));
    } else if (s.kind == Kind::Delete) {
        putPages(document, s.from, s.pages);
    } else if (!takePages(document, s.to, s.countAfter - s.countBefore, s.pages)) {
        clear();
        return -1;
    }
    // Moved only after the document has changed; the failing paths above return with the history
    // emptied.
    --m_done;
    holdInPageOrder(document);
    document.setModified(true);
    return shown;
}

int PageHistory::redo(FaxDocument& document)
{
    if (!canRedo())
        return -1;
    Step& s = m_steps[m_done];
    if (document.pageCount() != s.countBefore) {
        clear();
        return -1;
    }
    int shown = -1;
    if (s.kind == Kind::Move) {
        std::unique_ptr<FaxPage> page = document.takePage(s.from);
        if (!page) {
            clear();
            return -1;
        }
        document.insertPage(s.to, std::move(page));
        shown = s.to;
    } else if (s.kind == Kind::Delete) {
        // The page returns to the step, so the next undo can put it back. Deleting index 4 of five
        // pages again leaves four, and min(4, 3) shows index 3.
        if (!takePages(document, s.from, 1, s.pages)) {
            clear();
            return -1;
        }
        // The page that took its place, or the new last one.
        shown = std::min(s.from, document.pageCount() - 1);
    } else {
        // The first inserted page, as the insertion showed it.
        putPages(document, s.to, s.pages);
        shown = s.to;
    }
    ++m_done;
    holdInPageOrder(document);
    document.setModified(true);
    return shown;
}

// An insertion is labelled with its number of pages, a move or deletion with the page's one-based
// number before the step, so from 2 reads as 3. If the string table has no text, the bare number
// is used.
std::string PageHistory::labelOf(const Step& step) const
{
    if (step.kind == Kind::Insert) {
        const char* format = stringTableText(kStrUndoInsertPages);
        return formatText(format ? format : "%d", step.countAfter - step.countBefore);
    }
    const char* format = stringTableText(step.kind == Kind::Move ? kStrUndoMovePage : kStrUndoDeletePage);
    return formatText(format ? format : "%d", step.from + 1);
}

std::string PageHistory::undoLabel() const
{
    return canUndo() ? labelOf(m_steps[m_done - 1]) : std::string();
}

std::string PageHistory::redoLabel() const
{
    return canRedo() ? labelOf(m_steps[m_done]) : std::string();
}

} // namespace orvalis::pelodesk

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

void PageHistory::release(std::unique_ptr<FaxPage>& page)
{
    if (!page)
        return;
    page->releaseCadres(&m_tools);
    page.reset();
}

void PageHistory::clear()
{
    for (Step& s : m_steps)
        release(s.page);
    m_steps.clear();
    m_done = 0;
}

void PageHistory::record(Step step)
{
    // Steps undone before this one can no longer be redone.
    while (m_steps.size() > m_done) {
        release(m_steps.back().page);
        m_steps.pop_back();
    }
    m_steps.push_back(std::move(step));
    while (m_steps.size() > kMaxSteps) {
        release(m_steps.front().page);
        m_steps.pop_front();
    }
    m_done = m_steps.size();
}

bool PageHistory::movePage(FaxDocument& document, int from, int to)
{
    const int count = document.pageCount();
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        return false;
    std::unique_ptr<FaxPage> page = document.takePage(from);
    if (!page)
        return false;
    document.insertPage(to, std::move(page));
    holdInPageOrder(document);
    document.setModified(true);
    record(Step{Kind::Move, from, to, count, nextUndoSequence(), nullptr});
    return true;
}

bool PageHistory::deletePage(FaxDocument& document, int index)
{
    const int count = document.pageCount();
    std::unique_ptr<FaxPage> page = document.takePage(index);
    if (!page)
        return false;
    document.setModified(true);
    record(Step{Kind::Delete, index, index, count, nextUndoSequence(), std::move(page)});
    return true;
}

int PageHistory::undo(FaxDocument& document)
{
    if (!canUndo())
        return -1;
    Step& s = m_steps[m_done - 1];
    const int countAfter = s.kind == Kind::Delete ? s.countBefore - 1 : s.countBefore;
    if (document.pageCount() != countAfter) {
        clear();
        return -1;
    }
    int shown = -1;
    if (s.kind == Kind::Move) {
        std::unique_ptr<FaxPage> page = document.takePage(s.to);
        if (!page) {
            clear();
            return -1;
        }
        document.insertPage(s.from, std::move(page));
        shown = s.from;
    } else {
        document.insertPage(s.from, std::move(s.page));
        shown = s.from;
    }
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
    } else {
        s.page = document.takePage(s.from);
        if (!s.page) {
            clear();
            return -1;
        }
        // The page that took its place, or the new last one.
        shown = std::min(s.from, document.pageCount() - 1);
    }
    ++m_done;
    holdInPageOrder(document);
    document.setModified(true);
    return shown;
}

std::string PageHistory::labelOf(const Step& step) const
{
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

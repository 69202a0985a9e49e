// The document's own undo steps: a page moved to another place, a page
// deleted and pages inserted. A page out of the document (deleted, or
// inserted and undone) is kept whole (raster, objects, their undo history)
// while its step can be undone or redone, so Undo and Redo put back the very
// pages at their place or take them out again.
#pragma once

#include "orvalis/doc/document.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::pelodesk {

class ToolHost;

class PageHistory {
public:
    // The most steps kept; the oldest goes first.
    static constexpr size_t kMaxSteps = 16;

    explicit PageHistory(ToolHost& tools)
        : m_tools(tools) { }
    // The pages still held go back to their tools.
    ~PageHistory();
    PageHistory(const PageHistory&) = delete;
    PageHistory& operator=(const PageHistory&) = delete;

    // Moves the page at from to index to, the others keeping their order,
    // and records the step; sets the modified flag. false (nothing done) when
    // either index is out of range or they are equal.
    bool movePage(FaxDocument& document, int from, int to);
    // Takes the page at index out of the document and records the step; sets
    // the modified flag. false when there is no such page.
    bool deletePage(FaxDocument& document, int index);
    // Inserts pages in their order from index at (0..count) and records the
    // step (not into an empty document); sets the modified flag. Undo takes
    // them out again and shows the page that was current. Returns the number
    // inserted.
    int insertPages(FaxDocument& document, int at, std::vector<std::unique_ptr<FaxPage>> pages);

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // Undoes or redoes one step; the index of the page to show, -1 when
    // there was no step (or the document no longer matches it: the
    // history is then dropped).
    int undo(FaxDocument& document);
    int redo(FaxDocument& document);
    // Labels ("Move page 3", "Delete page 2", "Insert 2 page(s)") and
    // sequence numbers of the steps Undo and Redo would take ("" and 0 when
    // none).
    std::string undoLabel() const;
    std::string redoLabel() const;
    uint64_t undoSequence() const { return canUndo() ? m_steps[m_done - 1].sequence : 0; }
    uint64_t redoSequence() const { return canRedo() ? m_steps[m_done].sequence : 0; }
    size_t stepCount() const { return m_steps.size(); }

    // Forgets every step (another document): the pages held go back to
    // their tools.
    void clear();

private:
    enum class Kind {
        Move,
        Delete,
        Insert
    };
    struct Step {
        Kind kind;
        int from; // the page's index before the step; the current one for an insert
        int to; // after a move; the index it was deleted at, or the first inserted one
        int countBefore; // the page count before the step
        int countAfter; // and after it
        uint64_t sequence;
        // The pages out of the document: the deleted one while its step is
        // done, the inserted ones while theirs is undone.
        std::vector<std::unique_ptr<FaxPage>> pages;
    };
    void record(Step step);
    void release(std::vector<std::unique_ptr<FaxPage>>& pages);
    std::string labelOf(const Step& step) const;

    ToolHost& m_tools;
    std::deque<Step> m_steps;
    size_t m_done = 0; // steps applied; those after it can be redone
};

} // namespace orvalis::pelodesk

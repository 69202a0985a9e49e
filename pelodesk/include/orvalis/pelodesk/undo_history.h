// The per-page undo history of the object editor: the page's base snapshot
// and at most six undoable steps, each an independent copy of all objects of
// the page with a label of at most 40 characters.
#pragma once

#include "orvalis/doc/document.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace orvalis::pelodesk {

class ToolHost;

// Independent copies of objects (records, point nodes and tool data),
// freed through the tool host.
class Snapshot {
public:
    explicit Snapshot(ToolHost& tools)
        : m_tools(&tools) { }
    ~Snapshot();
    Snapshot(Snapshot&& other) noexcept;
    Snapshot& operator=(Snapshot&& other) noexcept;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // A copy of every object of page, in list order.
    static Snapshot of(ToolHost& tools, const FaxPage& page);
    // Replaces the objects of page by copies of this snapshot's.
    void restoreInto(FaxPage& page) const;
    std::vector<Cadre*>& objects() { return m_objects; }
    const std::vector<Cadre*>& objects() const { return m_objects; }

    // Frees every copy.
    void clear();

private:
    ToolHost* m_tools;
    std::vector<Cadre*> m_objects;
};

// Every undoable step of the program, on any page or on the document's page
// order, takes the next number, so Undo and Redo can tell which came last.
uint64_t nextUndoSequence();

struct UndoEntry {
    Snapshot snapshot;
    std::string label;
    uint64_t sequence = 0; // 0 for the base entry
};

// Hung on the page (FaxPage::editorData); goes with it.
class UndoHistory final : public Attachment {
public:
    // The most entries kept: the base entry and six steps.
    static constexpr size_t kMaxEntries = 7;
    static constexpr size_t kMaxLabel = 40;

    // The history of page, made with the page's objects as they are now as
    // its base snapshot when the page has none yet.
    static UndoHistory& of(ToolHost& tools, FaxPage& page);

    // Records the page's objects after a step labelled "action name".
    void push(const FaxPage& page, const std::string& action, const std::string& name);
    bool canUndo() const { return m_current > 0; }
    bool canRedo() const { return m_current + 1 < m_entries.size(); }
    // Replace the page's objects by the previous or next entry's; false
    // when there is none.
    [[nodiscard]] bool undo(FaxPage& page);
    [[nodiscard]] bool redo(FaxPage& page);

    // The label of the current entry ("" for the base) and of the next one.
    std::string currentLabel() const;
    std::string nextLabel() const;
    // The sequence numbers of the step Undo and Redo would take; 0 when none.
    uint64_t undoSequence() const { return canUndo() ? m_entries[m_current].sequence : 0; }
    uint64_t redoSequence() const { return canRedo() ? m_entries[m_current + 1].sequence : 0; }
    // Steps that can be undone in a row (entries before the current one).
    int counter() const { return static_cast<int>(m_current); }
    size_t entryCount() const { return m_entries.size(); }
    // Every object of every snapshot, for the display rectangles of a rebuild.
    std::vector<Cadre*> allObjects();

private:
    UndoHistory(ToolHost& tools, const FaxPage& page);
    ToolHost& m_tools;
    std::deque<UndoEntry> m_entries;
    size_t m_current = 0;
};

} // namespace orvalis::pelodesk

/*
 * Keeps each page's undo steps as full copies of its objects. push records the page after a
 * change, while undo and redo move m_current and put copies of that entry's objects back into the
 * page. Snapshots own their objects and free them through the ToolHost, which must therefore
 * outlive them.
 */
#include "orvalis/pelodesk/undo_history.h"

#include "orvalis/pelodesk/tool_host.h"

namespace orvalis::pelodesk {

// Numbers start at 1; the base entry of a history carries 0.
uint64_t nextUndoSequence()
{
    // The interface thread is the only caller.
    static uint64_t last = 0;
    return ++last;
}

Snapshot::~Snapshot()
{
    clear();
}

Snapshot::Snapshot(Snapshot&& other) noexcept
    : m_tools(other.m_tools), m_objects(std::move(other.m_objects))
{
    // The objects now have one owner; the emptied source frees nothing.
    other.m_objects.clear();
}

Snapshot& Snapshot::operator=(Snapshot&& other) noexcept
{
    if (this != &other) {
        // The old objects must go while m_tools is still the host they came from.
        clear();
        m_tools = other.m_tools;
        m_objects = std::move(other.m_objects);
        other.m_objects.clear();
    }
    return *this;
}

void Snapshot::clear()
{
    for (Cadre* c : m_objects)
        m_tools->freeObject(c);
    m_objects.clear();
}

// An object that cannot be duplicated is left out of the snapshot.
Snapshot Snapshot::of(ToolHost& tools, const FaxPage& page)
{
    Snapshot s(tools);
    for (const Cadre* c = page.firstCadre; c; c = c->next)
        if (Cadre* copy = tools.duplicateObject(*c))
            s.m_objects.push_back(copy);
    return s;
}

// The page gets fresh copies, so the same entry can be restored again.
void Snapshot::restoreInto(FaxPage& page) const
{
    page.releaseCadres(m_tools);
    for (const Cadre* c : m_objects)
        if (Cadre* copy = m_tools->duplicateObject(*c))
            page.appendCadre(copy);
}

UndoHistory::UndoHistory(ToolHost& tools, const FaxPage& page)
    : m_tools(tools)
{
    m_entries.push_back(UndoEntry{Snapshot::of(tools, page), {}, 0});
}

// The history lives in the page's editorData and is created on first use, with the page's present
// state as its base.
UndoHistory& UndoHistory::of(ToolHost& tools, FaxPage& page)
{
    if (auto* history = dynamic_cast<UndoHistory*>(page.editorData.get()))
        return *history;
    page.editorData.reset(new UndoHistory(tools, page));
    return static_cast<UndoHistory&>(*page.editorData);
}

void UndoHistory::push(const FaxPage& page, const std::string& action, const std::string& name)
{
    std::string label = action + " " + name;
    if (label.size() > kMaxLabel)
        label.resize(kMaxLabel);
    // Entries after the current one can no longer be redone.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(m_current) + 1, m_entries.end());
    m_entries.push_back(UndoEntry{Snapshot::of(m_tools, page), label, nextUndoSequence()});
    m_current = m_entries.size() - 1;
    // The oldest step goes; the next one becomes the base.
    while (m_entries.size() > kMaxEntries) {
        m_entries.pop_front();
        m_entries.front().label.clear();
        // Removing the front shifts every index down by one, so m_current follows.
        --m_current;
    }
}

bool UndoHistory::undo(FaxPage& page)
{
    if (!canUndo())
        return false;
    --m_current;
    m_entries[m_current].snapshot.restoreInto(page);
    return true;
}

bool UndoHistory::redo(FaxPage& page)
{
    if (!canRedo())
        return false;
    ++m_current;
    m_entries[m_current].snapshot.restoreInto(page);
    return true;
}

std::string UndoHistory::currentLabel() const
{
    return m_entries[m_current].label;
}

std::string UndoHistory::nextLabel() const
{
    return canRedo() ? m_entries[m_current + 1].label : std::string();
}

// The pointers still belong to the snapshots and end with their entries.
std::vector<Cadre*> UndoHistory::allObjects()
{
    std::vector<Cadre*> all;
    for (UndoEntry& e : m_entries)
        all.insert(all.end(), e.snapshot.objects().begin(), e.snapshot.objects().end());
    return all;
}

} // namespace orvalis::pelodesk

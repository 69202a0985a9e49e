/*
 * Turns pointer events and commands into changes to the objects of the page on display. A press
 * picks a state, moves act according to it and the release completes it, while each handler fills
 * an EditorOutput with the cursor, status text and redrawing it asks for. Selection lives in the
 * objects' selected flags; ShowSelection derives the current object, count and bounds from them
 * and must run after the flags or rectangles change. RoundTrip ties an object's display rectangle
 * to its page coordinates. Undo steps are recorded after a change, and pointers to objects must be
 * dropped before those are freed.
 */
#include "orvalis/pelodesk/editor_model.h"

#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/tool_host.h"

#include <algorithm>
#include <cstring>

namespace orvalis::pelodesk {

namespace {

// Half the side of a handle's square and the half-width of a border band.
constexpr int32_t kHandleMargin = 8;
// The animation phase runs from 1 to this value; see tick.
constexpr int kPhases = 8;
// Confirmation and failure messages of the editor.
constexpr int kMsgDeleteObject = 115;
constexpr int kMsgDeleteObjects = 116;
constexpr int kMsgDeletePageObjects = 117;
constexpr int kMsgDeleteDocumentObjects = 118;
constexpr int kMsgSelectCount = 8;
constexpr const char* kCreationFailed = "CadreAjoute error in AT_CADRE_ADD";

// Undo labels: the action, then the object's name or one of the group names.
constexpr const char* kUndoAdd = "Add";
constexpr const char* kUndoMove = "Move";
constexpr const char* kUndoResize = "Resize";
constexpr const char* kUndoLock = "Lock";
constexpr const char* kUndoRelease = "Release";
constexpr const char* kUndoDelete = "Delete";
constexpr const char* kUndoPaste = "Paste";
constexpr const char* kUndoModify = "Modify";
constexpr const char* kNameSelection = "Selection";
constexpr const char* kNameObjects = "Objects";
constexpr const char* kNamePageObjects = "Objects in the page";

// One row ties a handle's flag bit to its hit code, cursor and place, so hit testing, resizing and
// feedback agree. The x and y columns are the indices handlePoint expects.
struct HandleSpec {
    uint32_t flag;
    int32_t hit;
    EditorCursor cursor;
    int x; // 0 left, 1 middle, 2 right
    int y; // 0 top, 1 middle, 2 bottom
};
// In the order the handle test tries them.
const HandleSpec kHandles[] = {
    {kHandleTopLeft, kHitTopLeft, EditorCursor::SizeNwSe, 0, 0},
    {kHandleTopMiddle, kHitTopMiddle, EditorCursor::SizeNs, 1, 0},
    {kHandleTopRight, kHitTopRight, EditorCursor::SizeNeSw, 2, 0},
    {kHandleRightMiddle, kHitRightMiddle, EditorCursor::SizeWe, 2, 1},
    {kHandleBottomRight, kHitBottomRight, EditorCursor::SizeNwSe, 2, 2},
    {kHandleBottomMiddle, kHitBottomMiddle, EditorCursor::SizeNs, 1, 2},
    {kHandleBottomLeft, kHitBottomLeft, EditorCursor::SizeNeSw, 0, 2},
    {kHandleLeftMiddle, kHitLeftMiddle, EditorCursor::SizeWe, 0, 1},
};

// Halving the distance instead of the sum keeps the middle relative to the edge: 10 and 21 give 10
// + 11 / 2 = 15. Both indices must be 0 to 2.
Point handlePoint(const CadreRect& r, int hx, int hy)
{
    const int32_t xs[] = {r.left, r.left + (r.right - r.left) / 2, r.right};
    const int32_t ys[] = {r.top, r.top + (r.bottom - r.top) / 2, r.bottom};
    return {xs[hx], ys[hy]};
}

// Right and bottom edges are outside, so a rectangle without width or height contains no point.
bool contains(const CadreRect& r, Point p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

CadreRect grown(const CadreRect& r, int32_t by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// An all-zero rectangle is not neutral here, as it pulls the result to the origin. Callers
// therefore start from their first real rectangle.
CadreRect unite(const CadreRect& a, const CadreRect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Accepts two opposite corners in either order, so a drag up or to the left gives a proper
// rectangle.
CadreRect normalised(Point a, Point b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// True when both width and height are zero, which tells a plain click from a drag; a flat line is
// not a point.
bool isPoint(const CadreRect& r)
{
    return r.left == r.right && r.top == r.bottom;
}

// Shared edges count as inside.
bool insideRect(const CadreRect& inner, const CadreRect& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
        inner.bottom <= outer.bottom;
}

// Corner hit codes in clockwise order: top left, top right, bottom right, bottom left.
int cornerIndex(int32_t hit)
{
    // The numbering lets resize express a change of corner as a difference modulo 4; -1 marks a
    // hit that is no corner.
    switch (hit) {
    case kHitTopLeft:
        return 0;
    case kHitTopRight:
        return 1;
    case kHitBottomRight:
        return 2;
    case kHitBottomLeft:
        return 3;
    default:
        return -1;
    }
}

// Codes outside the handle table, such as a tool's own nodes, get the move cursor unless they mean
// locked.
EditorCursor cursorOfHit(int32_t hit)
{
    for (const HandleSpec& h : kHandles)
        if (h.hit == hit)
            return h.cursor;
    return hit == kHitLocked ? EditorCursor::Forbidden : EditorCursor::SizeAll;
}

} // namespace

// The list is built on the first call and kept, so the returned reference stays valid.
const std::vector<int>& editorCommandIds()
{
    static const std::vector<int> ids = {
        kEditCut, kEditCopy, kEditPaste, kEditDelete, kEditLock, kEditDeletePageObjects, kEditDeleteDocumentObjects,
        kEditNextObject, kEditPreviousObject, kEditSelectAll, kEditEscape, kEditProperties, kEditToolProperties,
        kEditUp, kEditDown, kEditTop, kEditBack, 50105, 50106, 50107, 50108, 50109, 50110, 50111, 50112, 50113, 50114,
        50115, 50116, 50117, 50118, kEditUndo, kEditRedo};
    return ids;
}

// Marks the feedback area before and after a call as to be repainted.
struct EditorModel::Scope {
    // Created at the start of a handler, so that the comparison in the destructor covers its early
    // returns too.
    Scope(EditorModel& m, EditorOutput& o)
        : model(m), out(o), before(m.feedbackBounds()), count(m.m_selectedCount), current(m.m_current)
    {
    }
    ~Scope()
    {
        const CadreRect after = model.feedbackBounds();
        // Count and current object are compared as well, since a selection can change while its
        // bounds stay equal. A live rubber band asks for a repaint regardless.
        if (std::memcmp(&after, &before, sizeof after) != 0 || count != model.m_selectedCount ||
            current != model.m_current || model.m_rubber)
            out.repaint = true;
    }
    EditorModel& model;
    EditorOutput& out;
    CadreRect before;
    int count;
    // Compared but never dereferenced, as the handler may have freed the object meanwhile.
    Cadre* current;
};

EditorModel::EditorModel(FaxDocument& document, ToolHost& tools, Messages& messages, EditorCanvas& canvas)
    : m_document(document), m_tools(tools), m_messages(messages), m_canvas(canvas), m_clipboard(tools)
{
}

EditorModel::~EditorModel() = default;

FaxPage* EditorModel::page() const
{
    return m_canvas.page();
}

// A lookup that creates nothing: the result is null without a page, and also when the page's
// editor data is absent or of another type.
UndoHistory* EditorModel::history() const
{
    FaxPage* p = page();
    return p ? dynamic_cast<UndoHistory*>(p->editorData.get()) : nullptr;
}

// Drops every pointer to an object and what was derived from the selection. The selected flags
// stay as they are, so ShowSelection can rebuild from them.
void EditorModel::clearPointers()
{
    m_current = nullptr;
    m_under = nullptr;
    m_pressed = nullptr;
    m_selectedCount = 0;
    m_bounds = {};
    m_inside = false;
    m_animating = false;
    m_rubber.reset();
    // An armed tool belongs to no page and survives the change.
    if (m_state != kEditArmed)
        m_state = kEditIdle;
}

// For use when the objects go away behind the model's back. With m_page reset, the next pageShown
// treats the page it finds as a new one.
void EditorModel::forgetObjects()
{
    clearPointers();
    m_page = nullptr;
}

void EditorModel::pageShown()
{
    FaxPage* p = page();
    // The same page shown again, for instance at another display size, keeps its current object
    // and state.
    if (p != m_page) {
        clearPointers();
        m_page = p;
    }
    if (!p)
        return;
    // The base snapshot: the page's objects as they were when first shown.
    UndoHistory& h = UndoHistory::of(m_tools, *p);
    const Size d = m_canvas.display();
    const int32_t wp = p->header.width;
    const int32_t hp = p->header.rows;
    // Scaling needs real page dimensions. The objects come from the history, not from the page's
    // own list, and the clipboard is rescaled as well so that its rectangles suit the same display
    // size.
    if (wp > 0 && hp > 0) {
        for (Cadre* c : h.allObjects())
            c->displayRect = scaledDisplayRect(*c, d.width, d.height, wp, hp);
        m_clipboard.rescale(d.width, d.height, wp, hp);
    }
    // Runs last because the selection bounds are built from the display rectangles just computed.
    ShowSelection();
}

// Sets the pointer without touching the selected flags, so the next ShowSelection replaces it with
// what the flags say.
void EditorModel::setCurrentObject(Cadre* object)
{
    m_current = object;
}

// The state follows the pointer: a tool waits for the press that creates its object, null goes
// back to idle.
void EditorModel::arm(ToolModule* tool)
{
    m_armed = tool;
    m_state = tool ? kEditArmed : kEditIdle;
}

// Returns a copy, so a name fetched beforehand can still label an undo step once the object is
// freed. A null object is named as type 0.
std::string EditorModel::nameOf(const Cadre* c) const
{
    if (c && c->tool)
        return c->tool->menuName;
    return toolTypeName(c ? c->type : 0);
}

// Converts the display rectangle to page coordinates and back, so that the screen shows what the
// page holds. Rounding may shift the rectangle a little, which is why drags accumulate in
// m_tracking and not in displayRect.
void EditorModel::RoundTrip(Cadre& c)
{
    const CadreRect fax = m_canvas.screenToFax(c.displayRect);
    c.left = fax.left;
    c.top = fax.top;
    c.right = fax.right;
    c.bottom = fax.bottom;
    c.displayRect = m_canvas.faxToScreen(fax);
}

CadreRect EditorModel::clampedToDisplay(CadreRect r) const
{
    const Size d = m_canvas.display();
    const int32_t w = r.right - r.left;
    const int32_t h = r.bottom - r.top;
    // Pushed inside at unchanged size when it fits, cut at the edges otherwise.
    if (r.right > d.width) {
        // On a display 800 wide, 700 to 900 moves to 600 to 800. A rectangle 1000 wide starts at 0
        // and is cut further down.
        r.left = std::max(0, d.width - w);
        r.right = r.left + w;
    }
    if (r.bottom > d.height) {
        r.top = std::max(0, d.height - h);
        r.bottom = r.top + h;
    }
    // Moves both edges by the same amount: -30 to 70 becomes 0 to 100.
    if (r.left < 0) {
        r.right -= r.left;
        r.left = 0;
    }
    if (r.top < 0) {
        r.bottom -= r.top;
        r.top = 0;
    }
    // After the shifts, just a rectangle larger than the display still reaches past its edge.
    r.right = std::min(r.right, d.width);
    r.bottom = std::min(r.bottom, d.height);
    return r;
}

// Clamping comes first, because the page coordinates are derived from the display rectangle.
void EditorModel::setPageRect(Cadre& c, const CadreRect& display)
{
    c.displayRect = clampedToDisplay(display);
    RoundTrip(c);
}

// Clears the flags alone; current object, count and bounds are out of date until ShowSelection
// runs.
void EditorModel::DeselectAll()
{
    if (FaxPage* p = page())
        for (Cadre* c = p->firstCadre; c; c = c->next)
            c->selected = 0;
}

// Derives the selection state from the flags. One selected object becomes m_current; with two or
// more m_current is null and the group is described by count and bounds. Other methods use that
// distinction to tell the two cases apart.
void EditorModel::ShowSelection()
{
    FaxPage* p = page();
    if (!p)
        return;
    m_selectedCount = 0;
    m_bounds = {};
    if (!p->firstCadre) {
        m_current = nullptr;
        m_animating = false;
        m_inside = false;
        return;
    }
    Cadre* last = nullptr;
    for (Cadre* c = p->firstCadre; c; c = c->next) {
        if (!c->selected)
            continue;
        // The first rectangle is taken as it is, since uniting it with the empty bounds would
        // stretch them to the origin.
        m_bounds = m_selectedCount == 0 ? c->displayRect : unite(m_bounds, c->displayRect);
        ++m_selectedCount;
        last = c;
    }
    if (m_selectedCount >= 2) {
        m_current = nullptr;
        // Each object's distances to the group frame are kept, so that moving, aligning and
        // pasting can place it again from the frame alone. This needs the final bounds, hence the
        // second pass.
        for (Cadre* c = p->firstCadre; c; c = c->next)
            if (c->selected)
                c->selectionOffsets = offsetsTo(c->displayRect, m_bounds);
        m_selectionPage = m_canvas.pageIndex();
        m_animating = true;
    } else {
        // With nothing selected, last is still null and so is the current object. The inside flag
        // has a meaning for groups alone.
        m_current = last;
        m_animating = false;
        m_inside = false;
    }
}

// Call it once the change is complete, as the page is passed on in its present condition. It also
// marks the document as modified.
void EditorModel::PushUndo(const std::string& action, const std::string& name)
{
    FaxPage* p = page();
    if (!p)
        return;
    m_document.setModified(true);
    UndoHistory::of(m_tools, *p).push(*p, action, name);
}

// Returns the hit code of the handle at p and sets the matching cursor. A locked object answers
// kHitLocked wherever p is, so callers first check that p lies near its border.
int32_t EditorModel::handleTest(Cadre& c, Point p, EditorCursor& cursor) const
{
    if (c.locked) {
        cursor = EditorCursor::Forbidden;
        return kHitLocked;
    }
    cursor = EditorCursor::Arrow;
    // Handles are offered on selected objects, so an unselected one has none to grab.
    if (!c.selected)
        return kHitNone;
    for (const HandleSpec& h : kHandles) {
        if (!(c.handleFlags & h.flag))
            continue;
        const Point at = handlePoint(c.displayRect, h.x, h.y);
        // The square is 16 units wide and half open: a handle at x = 100 reacts from 92 to 107.
        if (contains(CadreRect{at.x - kHandleMargin, at.y - kHandleMargin, at.x + kHandleMargin, at.y + kHandleMargin},
                     p)) {
            cursor = h.cursor;
            return h.hit;
        }
    }
    return kHitNone;
}

// True near any of the four edges, corners included. As handles sit on the border, this serves as
// a first filter before handleTest.
bool EditorModel::inBorderBand(const Cadre& c, Point p) const
{
    const CadreRect& r = c.displayRect;
    const CadreRect outer = grown(r, kHandleMargin);
    auto vertical = [&](int32_t x) {
        return p.x >= x - kHandleMargin && p.x < x + kHandleMargin && p.y >= outer.top && p.y < outer.bottom;
    };
    auto horizontal = [&](int32_t y) {
        return p.y >= y - kHandleMargin && p.y < y + kHandleMargin && p.x >= outer.left && p.x < outer.right;
    };
    return vertical(r.left) || vertical(r.right) || horizontal(r.top) || horizontal(r.bottom);
}

// Finds what lies under the pointer and stores it in m_under, m_inside, the hover flags and
// hitCode. press does not test again but acts on these results, so they have to come from a
// preceding idle move.
void EditorModel::hitTest(Point p, EditorOutput& out)
{
    FaxPage* pg = page();
    if (!pg)
        return;
    EditorCursor cursor = EditorCursor::Arrow;
    // Inside the group's frame, widened by the handle margin, the group acts as one thing and no
    // single object is reported.
    m_inside = m_selectedCount >= 2 && contains(grown(m_bounds, kHandleMargin), p);
    if (m_inside) {
        for (Cadre* c = pg->firstCadre; c; c = c->next)
            c->hover = 0;
        m_under = nullptr;
        out.cursor = EditorCursor::Select1;
        const char* format = stringTableText(kMsgSelectCount);
        out.status = format ? formatText(format, m_selectedCount) : std::string();
        return;
    }
    Cadre* found = nullptr;
    // The current object is tried first, so its handles stay reachable where another object lies
    // over them.
    if (m_current && inBorderBand(*m_current, p)) {
        const int32_t hit = handleTest(*m_current, p, cursor);
        if (hit != kHitNone) {
            m_current->hitCode = hit;
            found = m_current;
        }
    }
    if (!found) {
        // Goes from the end of the list to its start, since the last object is the foremost one.
        for (Cadre* c = pg->lastCadre; c; c = c->previous) {
            if (inBorderBand(*c, p)) {
                const int32_t hit = handleTest(*c, p, cursor);
                if (hit != kHitNone) {
                    c->hitCode = hit;
                    found = c;
                    break;
                }
            }
            // A tool with its own test decides for its shape, and the hit code found on the object
            // after the call chooses the cursor. The tool gets copies of rectangle and point, so
            // it cannot alter the object's rectangle through them.
            ToolModule* tool = c->tool;
            if (tool && tool->PtInObject) {
                ToolPoint tp{p.x, p.y};
                CadreRect rect = c->displayRect;
                if (tool->PtInObject(tool->privateData, m_canvas.toolWindow(), &rect, c, &tp)) {
                    if (c->locked)
                        c->hitCode = kHitLocked;
                    cursor = cursorOfHit(c->hitCode);
                    found = c;
                    break;
                }
            } else if (contains(c->displayRect, p)) {
                // Without such a test the whole rectangle counts, and a hit there means moving,
                // not resizing.
                c->hitCode = c->locked ? kHitLocked : kHitMove;
                cursor = c->locked ? EditorCursor::Forbidden : EditorCursor::SizeAll;
                found = c;
                break;
            }
            // A missed object loses its old code, so no earlier hit can steer a later drag.
            c->hitCode = kHitNone;
        }
    }
    for (Cadre* c = pg->firstCadre; c; c = c->next)
        c->hover = c == found ? 1 : 0;
    m_under = found;
    out.cursor = found ? cursor : EditorCursor::Arrow;
    if (!found) {
        out.status = std::string();
        return;
    }
    char info[ORV_CADRE_INFO_SIZE] = {};
    ToolModule* tool = found->tool;
    if (tool && tool->GetCadreInfo && tool->GetCadreInfo(tool->privateData, info, found)) {
        // The tool writes into a fixed buffer; forcing the last byte to zero ends the text even if
        // the tool filled it.
        info[ORV_CADRE_INFO_SIZE - 1] = '\0';
        out.status = std::string(info);
    } else {
        out.status = tool ? std::string(tool->tooltipName) : std::string();
    }
}

// Starts one of four actions: creating with an armed tool, moving a group, moving or resizing one
// object, or spanning an area.
EditorOutput EditorModel::press(Point p, Keys keys)
{
    EditorOutput out;
    Scope scope(*this, out);
    FaxPage* pg = page();
    const Size d = m_canvas.display();
    if (!pg)
        return out;
    if (p.x >= d.width) {
        // Right of the page: nothing starts; an armed tool stays armed.
        if (m_state != kEditArmed)
            m_state = kEditIdle;
        return out;
    }
    // A press below the page counts for its last row: with a height of 600, y becomes 599. The
    // inner maximum keeps the range valid for an empty display.
    p.y = std::clamp(p.y, 0, std::max(0, d.height - 1));
    if (m_canvas.gridOn())
        p = SnapToGrid(p, keys.shift && keys.ctrl, m_canvas.gridSteps());
    // The point after grid snapping anchors new objects and the rubber band, while m_last is the
    // reference for the drag steps that follow.
    m_pressPoint = p;
    m_last = p;
    if (m_state == kEditArmed && m_armed) {
        m_animating = false;
        DeselectAll();
        m_state = kEditCreating;
        m_tracking = {p.x, p.y, p.x, p.y};
        const CadreRect fax = m_canvas.screenToFax(m_tracking);
        // The object exists from the press on, at first as a mere point, and the moves that follow
        // stretch it.
        Cadre* c = m_tools.createObject(*pg, *m_armed, m_tracking, PageRect{fax.left, fax.top, fax.right, fax.bottom});
        if (!c) {
            m_messages.showText(kCreationFailed, kMbOk | kMbIconExclamation);
            m_state = kEditIdle;
            return out;
        }
        RoundTrip(*c);
        c->selected = 1;
        m_current = c;
        m_pressed = c;
        // Read back after RoundTrip, so tracking starts from the rectangle the object really has.
        m_tracking = c->displayRect;
        out.recompose = Recompose::Full;
        out.commandsChanged = true;
        return out;
    }
    // A press during another action is ignored, and the action goes on.
    if (m_state != kEditIdle)
        return out;
    if (m_selectedCount >= 2 && m_inside) {
        // Seed is requested when a drag begins, Incremental during the moves and Full when the
        // release has changed something.
        m_state = kEditMovingSelection;
        m_tracking = m_bounds;
        out.recompose = Recompose::Seed;
        return out;
    }
    // Pressing on empty ground drops the selection at once, even with Shift held, and begins a
    // rubber band.
    if (!m_under) {
        DeselectAll();
        m_state = kEditAreaSelect;
        m_tracking = {p.x, p.y, p.x, p.y};
        m_rubber.reset();
        ShowSelection();
        out.commandsChanged = true;
        return out;
    }
    Cadre* c = m_under;
    // Shift adds to the selection; without it the pressed object becomes the sole selected one.
    if (!keys.shift)
        DeselectAll();
    c->selected = 1;
    m_pressed = c;
    m_state = kEditMovingOne;
    m_tracking = c->displayRect;
    ShowSelection();
    if (m_selectedCount >= 2) {
        // Shift+click that made a multiple selection: the press moves no single object.
        m_state = kEditIdle;
        m_pressed = nullptr;
    }
    out.recompose = Recompose::Seed;
    out.commandsChanged = true;
    return out;
}

// Updates m_tracking, or a tool's node, according to the hit code found under the pointer. The
// caller copies m_tracking to the object afterwards.
void EditorModel::dragOne(Cadre& c, Point p)
{
    const Size d = m_canvas.display();
    if (c.hitCode == kHitMove) {
        CadreRect& r = m_tracking;
        const int32_t w = r.right - r.left;
        const int32_t h = r.bottom - r.top;
        r.left += p.x - m_last.x;
        r.top += p.y - m_last.y;
        if ((c.handleFlags & kHandleMirror) && m_canvas.gridOn()) {
            const Point snapped = SnapToGrid({r.left, r.top}, false, m_canvas.gridSteps());
            r.left = snapped.x;
            r.top = snapped.y;
        }
        // Keeps the size and stops at the page edge: on a display 800 wide, an object 100 wide
        // goes no further than left = 699.
        r.left = std::clamp(r.left, 0, std::max(0, d.width - 1 - w));
        r.top = std::clamp(r.top, 0, std::max(0, d.height - 1 - h));
        r.right = r.left + w;
        r.bottom = r.top + h;
        m_last = p;
        return;
    }
    bool isHandle = false;
    for (const HandleSpec& hs : kHandles)
        isHandle = isHandle || hs.hit == c.hitCode;
    if (isHandle) {
        resize(c, p);
        return;
    }
    // A point node of the tool: it follows the pointer.
    for (auto* node = static_cast<CadrePointNode*>(c.pointNodes); node; node = node->next)
        if (node->hitCode == c.hitCode) {
            // Node positions are relative to the object's top left corner, so they stay right when
            // the object moves; feedback adds the corner back.
            node->x = p.x - m_tracking.left;
            node->y = p.y - m_tracking.top;
        }
}

// Moves the held edges of m_tracking to the pointer. A corner sets two of the four edge flags
// below, a middle handle one.
void EditorModel::resize(Cadre& c, Point p)
{
    CadreRect& r = m_tracking;
    const int32_t hit = c.hitCode;
    const bool left = hit == kHitTopLeft || hit == kHitBottomLeft || hit == kHitLeftMiddle;
    const bool right = hit == kHitTopRight || hit == kHitBottomRight || hit == kHitRightMiddle;
    const bool top = hit == kHitTopLeft || hit == kHitTopRight || hit == kHitTopMiddle;
    const bool bottom = hit == kHitBottomLeft || hit == kHitBottomRight || hit == kHitBottomMiddle;
    // Without mirroring an edge cannot pass its opposite. A pointer beyond it is ignored and the
    // edge stays where it last was, so the rectangle never becomes empty this way.
    if (!(c.handleFlags & kHandleMirror)) {
        if (left && p.x < r.right)
            r.left = p.x;
        if (right && p.x > r.left)
            r.right = p.x;
        if (top && p.y < r.bottom)
            r.top = p.y;
        if (bottom && p.y > r.top)
            r.bottom = p.y;
        return;
    }
    // The mirror bits describe the current step alone, so those of the step before are cleared.
    c.handleFlags &= ~static_cast<uint32_t>(kMirrorCounterClockwise | kMirrorClockwise | kMirrorOpposite);
    bool flipX = false;
    bool flipY = false;
    if (left) {
        // The edges swap roles when crossed. With 100 to 200, the left edge held and the pointer
        // at 230, the result is 200 to 230. At exactly 200 neither branch applies, which avoids a
        // zero width.
        if (p.x > r.right) {
            r.left = r.right;
            r.right = p.x;
            flipX = true;
        } else if (p.x < r.right) {
            r.left = p.x;
        }
    } else if (right) {
        if (p.x < r.left) {
            r.right = r.left;
            r.left = p.x;
            flipX = true;
        } else if (p.x > r.left) {
            r.right = p.x;
        }
    }
    if (top) {
        if (p.y > r.bottom) {
            r.top = r.bottom;
            r.bottom = p.y;
            flipY = true;
        } else if (p.y < r.bottom) {
            r.top = p.y;
        }
    } else if (bottom) {
        if (p.y < r.top) {
            r.bottom = r.top;
            r.top = p.y;
            flipY = true;
        } else if (p.y > r.top) {
            r.bottom = p.y;
        }
    }
    if (!flipX && !flipY)
        return;
    // After a flip the hand holds the opposite edge: a drag that began on the left and crossed
    // over now holds the right one.
    const bool newLeft = flipX ? right : left;
    const bool newTop = flipY ? bottom : top;
    int32_t newHit = kHitNone;
    if ((left || right) && (top || bottom))
        newHit = newTop ? (newLeft ? kHitTopLeft : kHitTopRight) : (newLeft ? kHitBottomLeft : kHitBottomRight);
    else if (left || right)
        newHit = newLeft ? kHitLeftMiddle : kHitRightMiddle;
    else
        newHit = newTop ? kHitTopMiddle : kHitBottomMiddle;
    const int from = cornerIndex(hit);
    const int to = cornerIndex(newHit);
    uint32_t bit = kMirrorOpposite;
    if (from >= 0 && to >= 0) {
        // Corners are numbered clockwise. Top left (0) to top right (1) gives 1, clockwise; the
        // way back gives (0 - 1 + 4) % 4 = 3, counterclockwise; crossing both axes gives 2,
        // opposite. Middle handles have no corner number and keep opposite.
        const int step = (to - from + 4) % 4;
        bit = step == 1 ? kMirrorClockwise : step == 3 ? kMirrorCounterClockwise
                                                       : kMirrorOpposite;
    }
    c.handleFlags |= bit;
    // The next move continues with the handle now under the pointer; the old code would make it
    // pull the wrong edge.
    c.hitCode = newHit;
}

// Advances the action begun by press; in the idle state it runs the hit test that the next press
// depends on.
EditorOutput EditorModel::move(Point p, Keys)
{
    EditorOutput out;
    Scope scope(*this, out);
    FaxPage* pg = page();
    if (!pg)
        return out;
    const Size d = m_canvas.display();
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < d.width && p.y < d.height;
    // The pointer is not confined: a drag's coordinates are kept on the page.
    const Point clamped{std::clamp(p.x, 0, std::max(0, d.width - 1)), std::clamp(p.y, 0, std::max(0, d.height - 1))};
    switch (m_state) {
    case kEditIdle:
        hitTest(p, out);
        break;
    case kEditArmed:
        out.cursor = EditorCursor::Create;
        break;
    case kEditCreating:
        // Past the right or bottom edge the rectangle keeps its last shape, while negative
        // coordinates are clamped to 0.
        if (m_current && p.x < d.width && p.y < d.height) {
            m_tracking = normalised(m_pressPoint, clamped);
            m_current->displayRect = m_tracking;
            m_current->moved = 1;
            RoundTrip(*m_current);
            out.recompose = Recompose::Incremental;
        }
        out.cursor = EditorCursor::Create;
        break;
    case kEditMovingOne:
        // A locked object can be pressed and selected, but the drag leaves it alone.
        if (m_pressed && !m_pressed->locked) {
            dragOne(*m_pressed, clamped);
            m_pressed->moved = 1;
            // Copies from m_tracking at each step, so the rounding in RoundTrip does not add up
            // over a long drag.
            m_pressed->displayRect = m_tracking;
            RoundTrip(*m_pressed);
            out.recompose = Recompose::Incremental;
        }
        break;
    case kEditAreaSelect:
        // Outside the page the band stays as it last was.
        if (inside)
            m_rubber = normalised(m_pressPoint, p);
        break;
    case kEditMovingSelection: {
        const int32_t w = m_tracking.right - m_tracking.left;
        const int32_t h = m_tracking.bottom - m_tracking.top;
        // The frame moves as a whole and is stopped at the page edges, so the objects keep their
        // distances to one another.
        m_tracking.left = std::clamp(m_tracking.left + clamped.x - m_last.x, 0, std::max(0, d.width - 1 - w));
        m_tracking.top = std::clamp(m_tracking.top + clamped.y - m_last.y, 0, std::max(0, d.height - 1 - h));
        m_tracking.right = m_tracking.left + w;
        m_tracking.bottom = m_tracking.top + h;
        m_last = clamped;
        for (Cadre* c = pg->firstCadre; c; c = c->next) {
            // Locked objects of a multiple selection keep their place.
            if (!c->selected || c->locked)
                continue;
            c->hitCode = kHitMove;
            // Left and top offsets count inward from the frame's near edges, right and bottom ones
            // from its far edges. With the frame at 50 and a left offset of 20, the object starts
            // at 70.
            c->displayRect = {m_tracking.left + c->selectionOffsets.left, m_tracking.top + c->selectionOffsets.top,
                              m_tracking.right - c->selectionOffsets.right,
                              m_tracking.bottom - c->selectionOffsets.bottom};
            RoundTrip(*c);
            c->moved = 1;
        }
        // The bounds follow the drag, so the frame drawn and the inside test fit the new place.
        m_bounds = m_tracking;
        out.recompose = Recompose::Incremental;
        break;
    }
    }
    if (m_armed && m_state != kEditCreating)
        out.cursor = EditorCursor::Create;
    return out;
}

// Ends a creation: the tool may refuse the object, otherwise it is kept, selected and recorded as
// an undo step. Either way the tool is disarmed, so one arming makes one object.
void EditorModel::finishCreation(EditorOutput& out)
{
    Cadre* c = m_current;
    m_state = kEditIdle;
    bool refused = false;
    if (c) {
        m_tracking = normalised({m_tracking.left, m_tracking.top}, {m_tracking.right, m_tracking.bottom});
        // An object still without any extent keeps its rectangle, and the tool is not asked.
        if (!isPoint(m_tracking)) {
            c->displayRect = m_tracking;
            RoundTrip(*c);
            ToolModule* tool = c->tool;
            if (tool && tool->QueryCreate) {
                // The tool sees a copy in page coordinates; a result of 0 refuses the object.
                CadreRect fax{c->left, c->top, c->right, c->bottom};
                refused = tool->QueryCreate(tool->privateData, m_canvas.toolWindow(), &fax, c) == 0;
            }
        }
        c->moved = 0;
    }
    // Fetched before removeObject can free the object.
    const std::string name = nameOf(c);
    if (refused) {
        removeObject(c);
        out.recompose = Recompose::Full;
        m_current = nullptr;
        m_under = nullptr;
    } else {
        out.recompose = Recompose::Full;
    }
    ShowSelection();
    if (c && !refused)
        PushUndo(kUndoAdd, name);
    m_armed = nullptr;
    m_pressed = nullptr;
    out.cursor = EditorCursor::Arrow;
}

EditorOutput EditorModel::release(Point p, Keys)
{
    EditorOutput out;
    Scope scope(*this, out);
    FaxPage* pg = page();
    if (!pg)
        return out;
    out.commandsChanged = true;
    switch (m_state) {
    case kEditCreating:
        finishCreation(out);
        break;
    case kEditMovingOne:
        // The moved flag is set by move, so a click that just selects records no step.
        if (m_pressed && m_pressed->moved) {
            m_pressed->displayRect = m_tracking;
            RoundTrip(*m_pressed);
            m_pressed->moved = 0;
            // Any hit other than a plain move is labelled as a resize, dragged nodes included.
            PushUndo(m_pressed->hitCode == kHitMove ? kUndoMove : kUndoResize, nameOf(m_pressed));
            out.recompose = Recompose::Full;
        }
        m_state = kEditIdle;
        m_pressed = nullptr;
        ShowSelection();
        break;
    case kEditAreaSelect: {
        const CadreRect area = normalised(m_pressPoint, p);
        // Selects unlocked objects lying wholly within the area. A click without a drag leaves
        // everything deselected, as press has done already.
        if (!isPoint(area))
            for (Cadre* c = pg->firstCadre; c; c = c->next)
                c->selected = !c->locked && insideRect(c->displayRect, area) ? 1 : 0;
        m_rubber.reset();
        ShowSelection();
        m_armed = nullptr;
        out.cursor = EditorCursor::Arrow;
        m_state = kEditIdle;
        break;
    }
    case kEditMovingSelection: {
        // A click inside the selection moves nothing and records no step.
        bool moved = false;
        for (Cadre* c = pg->firstCadre; c; c = c->next) {
            moved = moved || c->moved;
            c->moved = 0;
        }
        // The objects' rectangles were rounded during the drag, so bounds and offsets are worked
        // out anew.
        ShowSelection();
        m_state = kEditIdle;
        if (moved) {
            PushUndo(kUndoMove, kNameSelection);
            out.recompose = Recompose::Full;
        }
        break;
    }
    default:
        break;
    }
    return out;
}

// Needs a single current object. Clicks with Shift or Ctrl held belong to selecting and open
// nothing.
EditorOutput EditorModel::doubleClick(Point, Keys keys)
{
    EditorOutput out;
    Scope scope(*this, out);
    if (!m_current || (m_selectedCount >= 2 && m_inside) || keys.shift || keys.ctrl)
        return out;
    properties(out);
    return out;
}

// Clears the model's pointers to the object, takes it out of the page and then frees it, in that
// order. Count and bounds are left alone, so the caller runs ShowSelection afterwards.
void EditorModel::removeObject(Cadre* c)
{
    FaxPage* pg = page();
    if (!pg || !c)
        return;
    if (c == m_current)
        m_current = nullptr;
    if (c == m_under)
        m_under = nullptr;
    if (c == m_pressed)
        m_pressed = nullptr;
    pg->unlinkCadre(c);
    m_tools.freeObject(c);
}

void EditorModel::properties(EditorOutput& out)
{
    Cadre* c = m_current;
    if (!c || !c->tool) {
        // With no object to describe, the caller is asked to show the document's own properties.
        out.documentProperties = true;
        return;
    }
    ToolModule* tool = c->tool;
    if (!tool->Properties)
        return;
    CadreRect fax{c->left, c->top, c->right, c->bottom};
    const std::string name = nameOf(c);
    // While the tool's dialog is open, tick leaves the cursor alone.
    m_menuOpen = true;
    const int32_t kept = tool->Properties(tool->privateData, m_canvas.toolWindow(), &fax, c);
    m_menuOpen = false;
    // A result of 0 means the object is not to be kept, and it is removed.
    if (!kept) {
        removeObject(c);
        m_current = nullptr;
        m_under = nullptr;
        out.recompose = Recompose::Full;
        ShowSelection();
        out.commandsChanged = true;
        return;
    }
    out.recompose = Recompose::Full;
    PushUndo(kUndoModify, name);
    out.commandsChanged = true;
}

// Prepares the selection for a context menu and returns which entries apply. The output pointer is
// optional; without it the results go into a local object.
ContextMenu EditorModel::rightPress(Point p, Keys, EditorOutput* outp)
{
    EditorOutput local;
    EditorOutput& out = outp ? *outp : local;
    Scope scope(*this, out);
    ContextMenu menu;
    FaxPage* pg = page();
    menu.pasteEnabled = !m_clipboard.empty() && pg;
    if (!pg || m_state != kEditIdle)
        return menu;
    hitTest(p, out);
    if (m_selectedCount >= 2 && m_inside) {
        menu.kind = ContextMenu::Selection;
        menu.copyEnabled = true;
        menu.title = kNameSelection;
        menu.alignment = true;
        return menu;
    }
    if (!m_under) {
        DeselectAll();
        ShowSelection();
        m_current = nullptr;
        menu.kind = ContextMenu::EmptyArea;
        menu.properties = true;
        out.commandsChanged = true;
        return menu;
    }
    Cadre* c = m_under;
    // An object already selected keeps the selection as it is; any other becomes the sole one.
    if (!c->selected) {
        DeselectAll();
        c->selected = 1;
        ShowSelection();
    }
    c->hitCode = kHitNone;
    m_current = c;
    menu.kind = ContextMenu::Object;
    menu.copyEnabled = true;
    menu.lockEnabled = true;
    menu.lockChecked = c->locked != 0;
    menu.title = nameOf(c);
    menu.order = pg->cadreCount() >= 2;
    // Down leads towards the start of the list and up towards its end, so a missing neighbour
    // disables the entry.
    menu.downEnabled = c->previous != nullptr;
    menu.upEnabled = c->next != nullptr;
    menu.alignment = !c->locked;
    menu.properties = c->tool && c->tool->Properties;
    out.commandsChanged = true;
    return menu;
}

// Hands the current object or the selected group to the clipboard. The sources are first marked
// with the resolution of their page, which paste needs to adjust heights.
void EditorModel::copy()
{
    FaxPage* pg = page();
    if (!pg)
        return;
    const bool normal = pg->header.resolution != kFine;
    auto mark = [normal](Cadre* c) {
        if (normal)
            c->handleFlags |= kCopiedFromNormal;
        else
            c->handleFlags &= ~static_cast<uint32_t>(kCopiedFromNormal);
    };
    std::vector<const Cadre*> sources;
    if (m_current) {
        mark(m_current);
        sources.push_back(m_current);
        m_clipboard.fill(m_tools, sources, false, m_current->displayRect);
        return;
    }
    for (Cadre* c = pg->firstCadre; c; c = c->next)
        if (c->selected) {
            mark(c);
            sources.push_back(c);
        }
    // The group goes with its frame, to which the objects' offsets from ShowSelection refer.
    if (!sources.empty())
        m_clipboard.fill(m_tools, sources, true, m_bounds);
}

// Places duplicates at the top left of the visible part and selects them. The clipboard keeps its
// own objects, so the same content can be pasted again.
void EditorModel::paste(EditorOutput& out)
{
    FaxPage* pg = page();
    if (!pg || m_clipboard.empty())
        return;
    DeselectAll();
    const Point at = m_canvas.scroll();
    const bool fine = pg->header.resolution == kFine;
    CadreRect frame = m_clipboard.bounds();
    // Keeps the size of the copied frame and shifts its corner to the scroll position.
    frame = {at.x, at.y, at.x + (frame.right - frame.left), at.y + (frame.bottom - frame.top)};
    Cadre* first = nullptr;
    for (const Cadre* source : m_clipboard.objects()) {
        Cadre* c = m_tools.duplicateObject(*source);
        if (!c)
            continue;
        CadreRect r = c->displayRect;
        if (m_clipboard.several()) {
            r = {frame.left + source->selectionOffsets.left, frame.top + source->selectionOffsets.top,
                 frame.right - source->selectionOffsets.right, frame.bottom - source->selectionOffsets.bottom};
        } else {
            r = {at.x, at.y, at.x + (r.right - r.left), at.y + (r.bottom - r.top)};
        }
        // The other resolution: the height follows, the top stays.
        const bool fromNormal = (source->handleFlags & kCopiedFromNormal) != 0;
        // A fine page has twice the rows: a height of 40 copied from a normal page becomes 80 on a
        // fine one, and 80 becomes 40 the other way.
        const int32_t h = r.bottom - r.top;
        if (fromNormal && fine)
            r.bottom = r.top + 2 * h;
        else if (!fromNormal && !fine)
            r.bottom = r.top + h / 2;
        // Appending puts the pasted object in front of those already on the page.
        pg->appendCadre(c);
        c->page = m_canvas.pageIndex() + 1;
        c->selected = 1;
        c->locked = c->locked ? 1 : 0;
        // Comes after the height change, so that the final rectangle is the one kept within the
        // display.
        setPageRect(*c, r);
        if (!first)
            first = c;
    }
    if (!first)
        return;
    ShowSelection();
    PushUndo(kUndoPaste, m_clipboard.several() ? kNameSelection : nameOf(first));
    out.recompose = Recompose::Full;
}

// Returns 0 when nothing was deleted or the user declined, 1 for the current object and 2 for a
// group. Refreshing the selection and recording a step are left to the caller.
int EditorModel::deleteSelected(bool confirm)
{
    FaxPage* pg = page();
    if (!pg)
        return 0;
    if (m_current) {
        if (confirm &&
            m_messages.show(kMbYesNo | kMbIconExclamation, kMsgDeleteObject, nameOf(m_current).c_str()) != kIdYes)
            return 0;
        removeObject(m_current);
        return 1;
    }
    if (m_selectedCount < 2)
        return 0;
    if (confirm) {
        m_menuOpen = true;
        const int answer = m_messages.show(kMbYesNo | kMbIconExclamation, kMsgDeleteObjects);
        m_menuOpen = false;
        if (answer != kIdYes)
            return 0;
    }
    for (Cadre* c = pg->firstCadre; c;) {
        // The successor is read first, because removeObject frees c.
        Cadre* next = c->next;
        if (c->selected)
            removeObject(c);
        c = next;
    }
    return 2;
}

// Null is allowed and leaves nothing selected.
void EditorModel::selectAlone(Cadre* c)
{
    DeselectAll();
    if (c)
        c->selected = 1;
    ShowSelection();
}

// Steps through the list and wraps at both ends. Without a current object it begins with the first
// one, whichever the direction.
void EditorModel::cycle(bool forward)
{
    FaxPage* pg = page();
    if (!pg || !pg->firstCadre)
        return;
    Cadre* next = nullptr;
    if (!m_current)
        next = pg->firstCadre;
    else if (forward)
        next = m_current->next ? m_current->next : pg->firstCadre;
    else
        next = m_current->previous ? m_current->previous : pg->lastCadre;
    selectAlone(next);
}

// Changes the drawing order, where later in the list means further in front. The new order is
// formed in a vector, then each object is unlinked and appended again, which avoids patching
// neighbour links by hand.
void EditorModel::order(int id, EditorOutput& out)
{
    FaxPage* pg = page();
    Cadre* c = m_current;
    if (!pg || !c)
        return;
    // The list rebuilt in the new order.
    std::vector<Cadre*> list;
    for (Cadre* x = pg->firstCadre; x; x = x->next)
        list.push_back(x);
    auto it = std::find(list.begin(), list.end(), c);
    const char* label = nullptr;
    switch (id) {
    case kEditUp:
        label = "Up";
        if (it + 1 != list.end())
            std::iter_swap(it, it + 1);
        break;
    case kEditDown:
        label = "Down";
        if (it != list.begin())
            std::iter_swap(it, it - 1);
        break;
    case kEditTop:
        label = "Foreground";
        // Moves the object to the end while the others keep their order: A B C D with B current
        // becomes A C D B.
        std::rotate(it, it + 1, list.end());
        break;
    case kEditBack:
        label = "Background";
        // The mirror case: with C current, A B C D becomes C A B D.
        std::rotate(list.begin(), it, it + 1);
        break;
    default:
        return;
    }
    for (Cadre* x : list)
        pg->unlinkCadre(x);
    for (Cadre* x : list)
        pg->appendCadre(x);
    PushUndo(label, nameOf(c));
    out.recompose = Recompose::Full;
}

// Handles two blocks of commands with the same seven operations. One aligns the single object to
// the page, or each object of a group to the group's frame; the other moves the group as a whole
// on the page.
void EditorModel::align(int id, EditorOutput& out)
{
    FaxPage* pg = page();
    if (!pg)
        return;
    const Size d = m_canvas.display();
    const CadreRect pageRect{0, 0, d.width, d.height};
    static const char* const kLabels[] = {"Align left", "Align right", "Align up", "Align bottom",
                                          "Center horizontally", "Center vertically", "Center"};
    // Subtracting the first id of its block turns the command into an operation from 0 to 6, which
    // also picks the undo label.
    const bool selectionCommand = id >= kEditSelectionLeft;
    const int op = selectionCommand ? id - kEditSelectionLeft : id - kEditAlignLeft;
    // Moves t relative to ref without changing its size.
    auto apply = [op](CadreRect& t, const CadreRect& ref) {
        const int32_t w = t.right - t.left;
        const int32_t h = t.bottom - t.top;
        auto moveX = [&](int32_t left) {
            t.left = left;
            t.right = left + w;
        };
        auto moveY = [&](int32_t top) {
            t.top = top;
            t.bottom = top + h;
        };
        auto centerX = [&] {
            // An object 200 wide on a page from 0 to 800 gets (800 - 0 - 200) / 2 + 0 = 300.
            const int32_t left = (ref.right - ref.left - w) / 2 + ref.left;
            if (left == 0)
                return false;
            moveX(left);
            return true;
        };
        auto centerY = [&] {
            const int32_t top = (ref.bottom - ref.top - h) / 2 + ref.top;
            if (top == 0)
                return false;
            moveY(top);
            return true;
        };
        switch (op) {
        case 0:
            moveX(ref.left);
            break;
        case 1:
            moveX(ref.right - w);
            break;
        case 2:
            moveY(ref.top);
            break;
        case 3:
            moveY(ref.bottom - h);
            break;
        case 4:
            centerX();
            break;
        case 5:
            centerY();
            break;
        case 6:
            if (centerY())
                centerX();
            break;
        default:
            break;
        }
    };
    std::string name;
    if (selectionCommand) {
        if (m_current || m_selectedCount < 2 || !m_inside)
            return;
        // The frame moves first, and the objects are then placed from their stored offsets. Locked
        // ones stay where they are.
        apply(m_bounds, pageRect);
        for (Cadre* c = pg->firstCadre; c; c = c->next) {
            if (!c->selected || c->locked)
                continue;
            c->displayRect = {m_bounds.left + c->selectionOffsets.left, m_bounds.top + c->selectionOffsets.top,
                              m_bounds.right - c->selectionOffsets.right,
                              m_bounds.bottom - c->selectionOffsets.bottom};
            RoundTrip(*c);
        }
        name = kNameSelection;
    } else if (m_current) {
        if (!m_current->locked) {
            apply(m_current->displayRect, pageRect);
            RoundTrip(*m_current);
        }
        name = nameOf(m_current);
    } else {
        if (m_selectedCount < 2 || !m_inside)
            return;
        for (Cadre* c = pg->firstCadre; c; c = c->next) {
            if (!c->selected || c->locked)
                continue;
            // The frame is not changed in this loop, so all objects are aligned to the same edges;
            // ShowSelection measures it again afterwards.
            apply(c->displayRect, m_bounds);
            RoundTrip(*c);
        }
        name = kNameObjects;
    }
    ShowSelection();
    PushUndo(kLabels[op], name);
    out.recompose = Recompose::Full;
}

// Works through history(), so a page without one has nothing to undo or redo.
void EditorModel::undoRedo(bool undo, EditorOutput& out)
{
    FaxPage* pg = page();
    UndoHistory* h = history();
    if (!pg || !h)
        return;
    // The objects are replaced: no pointer into the old ones may stay.
    m_current = nullptr;
    m_under = nullptr;
    m_pressed = nullptr;
    if (!(undo ? h->undo(*pg) : h->redo(*pg)))
        return;
    for (Cadre* c = pg->firstCadre; c; c = c->next)
        c->page = m_canvas.pageIndex() + 1;
    m_document.setModified(true);
    ShowSelection();
    out.recompose = Recompose::Full;
}

// Runs one command by its id and reports what has to be redrawn.
EditorOutput EditorModel::command(int id)
{
    EditorOutput out;
    Scope scope(*this, out);
    out.commandsChanged = true;
    FaxPage* pg = page();
    // Handled before the page check, so a tool can be put down without a page.
    if (id == kEditSelectionArrow) {
        arm(nullptr);
        out.cursor = EditorCursor::Arrow;
        return out;
    }
    // Checked here again, so an id arriving from elsewhere than an enabled menu entry does
    // nothing.
    if (!pg || !commandEnabled(id))
        return out;
    switch (id) {
    case kEditCopy:
        copy();
        break;
    case kEditCut:
        copy();
        if (deleteSelected(false)) {
            ShowSelection();
            out.recompose = Recompose::Full;
            m_document.setModified(true);
        }
        break;
    case kEditPaste:
        paste(out);
        break;
    case kEditDelete: {
        // The name is needed after the object is gone.
        const std::string name = m_current ? nameOf(m_current) : std::string(kNameSelection);
        if (deleteSelected(true)) {
            ShowSelection();
            PushUndo(kUndoDelete, name);
            out.recompose = Recompose::Full;
        }
        break;
    }
    case kEditLock:
        if (m_current) {
            m_current->locked = m_current->locked ? 0 : 1;
            PushUndo(m_current->locked ? kUndoLock : kUndoRelease, nameOf(m_current));
        }
        break;
    case kEditDeletePageObjects:
        if (m_messages.show(kMbYesNo | kMbIconExclamation, kMsgDeletePageObjects) == kIdYes) {
            // The pointers go before the objects they lead to are freed.
            clearPointers();
            pg->releaseCadres(&m_tools);
            ShowSelection();
            PushUndo(kUndoDelete, kNamePageObjects);
            out.recompose = Recompose::Full;
        }
        break;
    case kEditDeleteDocumentObjects:
        if (m_messages.show(kMbYesNo | kMbIconExclamation, kMsgDeleteDocumentObjects) == kIdYes) {
            clearPointers();
            for (auto& held : m_document.heldPages()) {
                if (!held->firstCadre)
                    continue;
                // Fetched before the release, so that a page not shown yet gets its base snapshot
                // while its objects are still there.
                UndoHistory& h = UndoHistory::of(m_tools, *held);
                held->releaseCadres(&m_tools);
                h.push(*held, kUndoDelete, kNamePageObjects);
            }
            // The steps above go straight to each page's history and bypass PushUndo, so the
            // modified mark is set here.
            m_document.setModified(true);
            ShowSelection();
            out.recompose = Recompose::Full;
        }
        break;
    case kEditNextObject:
    case kEditPreviousObject:
        cycle(id == kEditNextObject);
        break;
    case kEditSelectAll:
        // Locked objects are left out, and any that were selected lose their mark.
        for (Cadre* c = pg->firstCadre; c; c = c->next)
            c->selected = c->locked ? 0 : 1;
        ShowSelection();
        break;
    case kEditEscape:
        DeselectAll();
        ShowSelection();
        m_current = nullptr;
        break;
    case kEditProperties:
    case kEditToolProperties:
        properties(out);
        break;
    case kEditUp:
    case kEditDown:
    case kEditTop:
    case kEditBack:
        order(id, out);
        break;
    case kEditUndo:
    case kEditRedo:
        undoRedo(id == kEditUndo, out);
        break;
    default:
        if (id >= kEditAlignLeft && id <= kEditSelectionCenter)
            align(id, out);
        break;
    }
    return out;
}

// Judges a command by the present selection; command relies on the same answer before it acts.
bool EditorModel::commandEnabled(int id) const
{
    FaxPage* pg = page();
    if (!pg)
        return false;
    const bool several = !m_current && m_selectedCount >= 2;
    UndoHistory* h = history();
    switch (id) {
    case kEditPaste:
        return !m_clipboard.empty();
    case kEditCopy:
    case kEditCut:
    case kEditDelete:
        return m_current || several;
    case kEditProperties:
    case kEditToolProperties:
        // Refused for a group alone: a single object has its own properties, and an empty
        // selection leads to those of the document.
        return m_current || m_selectedCount < 2;
    case kEditLock:
        return m_current != nullptr;
    case kEditUndo:
        return h && h->canUndo();
    case kEditRedo:
        return h && h->canRedo();
    case kEditDeletePageObjects:
        return pg->firstCadre != nullptr;
    case kEditDeleteDocumentObjects:
        for (const auto& held : m_document.heldPages())
            if (held->firstCadre)
                return true;
        return false;
    case kEditUp:
    case kEditTop:
        // Moving forward needs an object further along the list, moving back one before it.
        return m_current && m_current->next;
    case kEditDown:
    case kEditBack:
        return m_current && m_current->previous;
    case kEditNextObject:
    case kEditPreviousObject:
    case kEditSelectAll:
    case kEditEscape:
        return true;
    default:
        // For a group these also need the pointer inside its frame, the same condition that align
        // checks.
        if (id >= kEditAlignLeft && id <= 50111)
            return m_current || (several && m_inside);
        if (id >= kEditSelectionLeft && id <= kEditSelectionCenter)
            return several && m_inside;
        return false;
    }
}

// The base text, followed by the label of the current step when there is one to undo.
std::string EditorModel::undoTooltip() const
{
    const char* base = stringTableText(91);
    std::string text = base ? base : "";
    if (UndoHistory* h = history(); h && h->canUndo())
        text += " " + h->currentLabel();
    return text;
}

// The counterpart of undoTooltip, with the label of the step that follows.
std::string EditorModel::redoTooltip() const
{
    const char* base = stringTableText(92);
    std::string text = base ? base : "";
    if (UndoHistory* h = history(); h && h->canRedo())
        text += " " + h->nextLabel();
    return text;
}

// One beat of the animation shown while several objects are selected; in other cases it does
// nothing.
EditorOutput EditorModel::tick()
{
    EditorOutput out;
    if (!m_animating)
        return out;
    // Counts 1 to 8 and starts over: 8 % 8 + 1 = 1.
    m_phase = m_phase % kPhases + 1;
    out.repaint = true;
    // Phases 1 and 2 show the first cursor, 3 and 4 the second, 5 to 7 the third, and phase 8 sets
    // none. During a drag or an open dialog the cursor is not touched.
    if (m_inside && !m_menuOpen && m_state == kEditIdle) {
        if (m_phase <= 2)
            out.cursor = EditorCursor::Select1;
        else if (m_phase <= 4)
            out.cursor = EditorCursor::Select2;
        else if (m_phase <= 7)
            out.cursor = EditorCursor::Select3;
    }
    return out;
}

// Collects what is drawn over the page: frames, handles, group frame and rubber band. It changes
// no state, so Scope can call it before and after a handler.
Feedback EditorModel::feedback() const
{
    Feedback f;
    FaxPage* pg = page();
    if (!pg)
        return f;
    f.phase = m_phase;
    f.rubberBand = m_rubber;
    // While a whole object is being dragged its frame and handles are left out; during a resize
    // they stay visible.
    const bool hideMoving = m_state == kEditMovingOne && m_pressed && m_pressed->hitCode == kHitMove;
    for (Cadre* c = pg->firstCadre; c; c = c->next) {
        if (!c->selected || (hideMoving && c == m_pressed))
            continue;
        ObjectFeedback o;
        o.rect = c->displayRect;
        o.locked = c->locked != 0;
        o.grayFrame = (c->handleFlags & kHandleFrame) && !c->locked;
        for (const HandleSpec& h : kHandles)
            if (c->handleFlags & h.flag)
                o.handles.push_back(handlePoint(c->displayRect, h.x, h.y));
        for (auto* node = static_cast<const CadrePointNode*>(c->pointNodes); node; node = node->next)
            if (node->show)
                o.handles.push_back({c->displayRect.left + node->x, c->displayRect.top + node->y});
        f.objects.push_back(std::move(o));
    }
    // During a group drag the frame comes from m_tracking, the rectangle being moved.
    if (m_selectedCount >= 2)
        f.selectionFrame = m_state == kEditMovingSelection ? m_tracking : m_bounds;
    return f;
}

// The smallest rectangle around all feedback, or an all-zero one when there is none.
CadreRect EditorModel::feedbackBounds() const
{
    const Feedback f = feedback();
    CadreRect r{};
    bool any = false;
    auto add = [&](const CadreRect& x) {
        // The first rectangle replaces the zero value, which would otherwise draw the result to
        // the origin.
        r = any ? unite(r, x) : x;
        any = true;
    };
    // The margin covers the half of a handle's square that reaches beyond the object's edge.
    for (const ObjectFeedback& o : f.objects)
        add(grown(o.rect, kHandleMargin));
    if (f.selectionFrame)
        add(grown(*f.selectionFrame, 2));
    if (f.rubberBand)
        add(grown(*f.rubberBand, 2));
    return r;
}

} // namespace orvalis::pelodesk

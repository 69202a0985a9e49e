// The object editor of the page view, without windows: it takes display
// points with the key state and commands, changes the objects of the
// current page through the tool host, and says what to recompose and
// repaint, which cursor to show and which feedback to draw. The page view
// only translates its events and paints.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/pelodesk/object_clipboard.h"
#include "orvalis/pelodesk/undo_history.h"
#include "orvalis/pelodesk/view_geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace orvalis {
class Messages;
}

namespace orvalis::pelodesk {

class ToolHost;

// The editing state.
enum EditState : int {
    kEditIdle = 0,
    kEditArmed = 1,
    kEditCreating = 2,
    kEditMovingOne = 3,
    kEditAreaSelect = 6,
    kEditMovingSelection = 7,
};

// Handle flags of objects.
enum HandleFlag : uint32_t {
    kHandleFrame = 0x2,
    kHandleMirror = 0x4,
    kHandleLeftMiddle = 0x8,
    kHandleBottomLeft = 0x10,
    kHandleBottomMiddle = 0x20,
    kHandleBottomRight = 0x40,
    kHandleRightMiddle = 0x80,
    kHandleTopRight = 0x100,
    kHandleTopMiddle = 0x200,
    kHandleTopLeft = 0x400,
    kMirrorCounterClockwise = 0x800,
    kMirrorClockwise = 0x1000,
    kMirrorOpposite = 0x2000,
    kHandleOnTop = 0x8000,
    kCopiedFromNormal = 0x10000,
};

// Hit codes: what a press on an object does.
enum HitCode : int32_t {
    kHitNone = 0,
    kHitTopLeft = 0x1,
    kHitTopMiddle = 0x2,
    kHitTopRight = 0x4,
    kHitRightMiddle = 0x8,
    kHitBottomRight = 0x10,
    kHitBottomMiddle = 0x20,
    kHitBottomLeft = 0x40,
    kHitLeftMiddle = 0x80,
    kHitLocked = 0x100,
    kHitMove = 0x200,
};

enum class EditorCursor {
    Arrow,
    SizeNwSe,
    SizeNs,
    SizeNeSw,
    SizeWe,
    Forbidden,
    SizeAll,
    Create, // the armed tool's "CURSOR_CREATE"
    Select1, // "SIZEALL_SELECT1".."3": the animated multiple-selection cursors
    Select2,
    Select3,
};

// What the page view does with the images after an editor call.
enum class Recompose {
    None,
    Seed, // remember the selected objects' area for the next incremental redraw
    Incremental, // RedrawObjects without full
    Full, // RedrawObjects(full)
};

// Key state of a pointer event.
struct Keys {
    bool shift = false;
    bool ctrl = false;
};

// What the editor asks of the page view.
class EditorCanvas {
public:
    virtual ~EditorCanvas() = default;
    virtual FaxPage* page() = 0;
    virtual int pageIndex() = 0;
    virtual Size display() = 0;
    // The scroll position display points are offset by ((0, 0) in FullPage mode).
    virtual Point scroll() = 0;
    // Display rectangle to page rectangle and back (whole page pixels).
    virtual CadreRect screenToFax(const CadreRect& display) = 0;
    virtual CadreRect faxToScreen(const CadreRect& page) = 0;
    virtual bool gridOn() = 0;
    virtual GridSteps gridSteps() = 0;
    // The window handed to the tools (Properties, QueryCreate, PtInObject).
    virtual void* toolWindow() = 0;
};

// The result of one editor call; the view applies it.
struct EditorOutput {
    Recompose recompose = Recompose::None;
    bool repaint = false; // the feedback changed: repaint it
    bool commandsChanged = false; // refresh the editing commands
    std::optional<EditorCursor> cursor;
    std::optional<std::string> status; // status bar part 2
    bool documentProperties = false; // open the document's properties
};

// The feedback drawn over the page, in display coordinates.
struct ObjectFeedback {
    CadreRect rect{};
    bool locked = false;
    bool grayFrame = false; // handle flag 0x2 and not locked
    std::vector<Point> handles; // present handles and shown point nodes
};
struct Feedback {
    std::vector<ObjectFeedback> objects;
    std::optional<CadreRect> selectionFrame; // the animated frame
    int phase = 1; // 1..8
    std::optional<CadreRect> rubberBand; // area selection in progress
};

// The context menu of a right press.
struct ContextMenu {
    enum Kind {
        EmptyArea,
        Selection,
        Object
    } kind = EmptyArea;
    bool lockEnabled = false;
    bool lockChecked = false;
    bool copyEnabled = false; // Copy, Cut and Delete
    bool pasteEnabled = false;
    bool properties = false; // a separator and "Properties" (50097)
    std::string title; // "Selection" or the tool's menu name
    bool order = false; // the "Order" submenu
    bool downEnabled = false; // "&Down" and "Back"
    bool upEnabled = false; // "&Up" and "Top"
    bool alignment = false; // "Alignment" submenu (object commands; with selection also "&Select")
};

// The commands of the editor.
enum EditorCommand : int {
    kEditSelectionArrow = 40091,
    kEditCut = 40093,
    kEditCopy = 40094,
    kEditPaste = 40095,
    kEditDelete = 40096,
    kEditLock = 40099,
    kEditDeletePageObjects = 40074,
    kEditDeleteDocumentObjects = 40075,
    kEditNextObject = 40117,
    kEditPreviousObject = 40118,
    kEditSelectAll = 40120,
    kEditEscape = 40123,
    kEditProperties = 50097,
    kEditUp = 50099,
    kEditDown = 50100,
    kEditTop = 50101,
    kEditBack = 50102,
    kEditAlignLeft = 50105,
    kEditAlignRight = 50106,
    kEditAlignTop = 50107,
    kEditAlignBottom = 50108,
    kEditCenterHorizontally = 50109,
    kEditCenterVertically = 50110,
    kEditCenter = 50111,
    kEditSelectionLeft = 50112,
    kEditSelectionCenter = 50118,
    kEditUndo = 50150,
    kEditRedo = 50151,
    kEditToolProperties = 50152,
};

// Every command id the editor carries out.
const std::vector<int>& editorCommandIds();

class EditorModel {
public:
    // None owned; all must outlive the model.
    EditorModel(FaxDocument& document, ToolHost& tools, Messages& messages, EditorCanvas& canvas);
    ~EditorModel();
    EditorModel(const EditorModel&) = delete;
    EditorModel& operator=(const EditorModel&) = delete;

    // Pointer events in display coordinates.
    EditorOutput press(Point p, Keys keys);
    EditorOutput move(Point p, Keys keys);
    EditorOutput release(Point p, Keys keys);
    EditorOutput doubleClick(Point p, Keys keys);
    // The right press: hit test, selection change, then the menu to show.
    ContextMenu rightPress(Point p, Keys keys, EditorOutput* out);
    // The menu or a confirmation is open (the cursor stops following the frame).
    void setMenuOpen(bool open) { m_menuOpen = open; }

    // Carries out an editor command; out.commandsChanged tells to refresh.
    EditorOutput command(int id);
    bool commandEnabled(int id) const;
    // Tooltips of Undo and Redo with the labels of their steps.
    std::string undoTooltip() const;
    std::string redoTooltip() const;

    // Arms a tool (nullptr disarms); the state follows (armed or idle).
    void arm(ToolModule* tool);
    ToolModule* armedTool() const { return m_armed; }
    EditState state() const { return m_state; }

    // The page view shows a page (after every rebuild): a new page clears
    // the editor's objects; the clipboard and the undo snapshots of the page
    // get display rectangles for the new display.
    void pageShown();
    // The document's pages were replaced or removed: forget every object.
    void forgetObjects();
    // Called before the tools go at exit: frees the clipboard.
    void releaseClipboard() { m_clipboard.clear(); }

    // The animation of a multiple selection's frame (every 25 ms).
    bool animating() const { return m_animating; }
    EditorOutput tick();

    Feedback feedback() const;
    // The area feedback covers (display coordinates), for repainting.
    CadreRect feedbackBounds() const;

    // The selection display: counts the selected objects, their frame,
    // makes the current object; starts or stops the animation.
    void ShowSelection();
    void DeselectAll();
    // Records an undo step "action name" of the current page.
    void PushUndo(const std::string& action, const std::string& name);

    // The current object; none while no page is shown (a document whose
    // pages went without a new one shown leaves nothing to point at).
    Cadre* currentObject() const { return m_canvas.page() ? m_current : nullptr; }
    void setCurrentObject(Cadre* object);
    Cadre* objectUnderPointer() const { return m_under; }
    int selectedCount() const { return m_selectedCount; }
    const CadreRect& selectionBounds() const { return m_bounds; }
    bool pointerInsideSelection() const { return m_inside; }
    const ObjectClipboard& clipboard() const { return m_clipboard; }
    UndoHistory* history() const;
    // Host callback of the tools: 1 when there is a current object.
    bool hasCurrent() const { return m_current != nullptr; }

    // Converts an object's display rectangle to page pixels and back.
    void RoundTrip(Cadre& object);

private:
    struct Scope;
    FaxPage* page() const;
    void clearPointers();
    void hitTest(Point p, EditorOutput& out);
    int32_t handleTest(Cadre& c, Point p, EditorCursor& cursor) const;
    bool inBorderBand(const Cadre& c, Point p) const;
    void dragOne(Cadre& c, Point p);
    void resize(Cadre& c, Point p);
    void finishCreation(EditorOutput& out);
    void selectAlone(Cadre* c);
    void removeObject(Cadre* c);
    void copy();
    void paste(EditorOutput& out);
    [[nodiscard]] int deleteSelected(bool confirm);
    void align(int id, EditorOutput& out);
    void order(int id, EditorOutput& out);
    void properties(EditorOutput& out);
    void cycle(bool forward);
    void undoRedo(bool undo, EditorOutput& out);
    std::string nameOf(const Cadre* c) const;
    CadreRect clampedToDisplay(CadreRect r) const;
    void setPageRect(Cadre& c, const CadreRect& display);

    FaxDocument& m_document;
    ToolHost& m_tools;
    Messages& m_messages;
    EditorCanvas& m_canvas;
    ObjectClipboard m_clipboard;

    EditState m_state = kEditIdle;
    ToolModule* m_armed = nullptr;
    FaxPage* m_page = nullptr; // the page the objects below belong to
    Cadre* m_current = nullptr;
    Cadre* m_under = nullptr;
    Cadre* m_pressed = nullptr;
    CadreRect m_bounds{};
    int m_selectedCount = 0;
    bool m_inside = false;
    bool m_menuOpen = false;
    int m_selectionPage = -1;
    Point m_pressPoint;
    Point m_last;
    CadreRect m_tracking{};
    std::optional<CadreRect> m_rubber;
    bool m_animating = false;
    int m_phase = 1;
};

} // namespace orvalis::pelodesk

// The page view's side of object editing: pointer events to the editor
// model, its results applied, its feedback painted, the context menus.
#include "orvalis/pelodesk/page_view.h"

#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/paint_library.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace orvalis::pelodesk {

namespace {

Keys keysOf(Qt::KeyboardModifiers m)
{
    return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier)};
}

// The animated multiple-selection cursors: a four-way arrow with a dashed
// square whose dashes turn with the frame.
QCursor selectionCursor(int which)
{
    // The arrows cross at (16, 16), which is also the hot spot given to the cursor at the end.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(16, 4, 16, 28);
    p.drawLine(4, 16, 28, 16);
    p.drawLine(16, 4, 13, 7);
    p.drawLine(16, 4, 19, 7);
    p.drawLine(16, 28, 13, 25);
    p.drawLine(16, 28, 19, 25);
    p.drawLine(4, 16, 7, 13);
    p.drawLine(4, 16, 7, 19);
    p.drawLine(28, 16, 25, 13);
    p.drawLine(28, 16, 25, 19);
    QPen dashes(QColor(0, 0, 200), 1, Qt::DashLine);
    // Qt's dash line repeats after 6 pixels at this pen width, 4 drawn and 2 left out. The offsets
    // 0, 2 and 4 of the three cursors therefore make one full turn.
    dashes.setDashOffset(which * 2);
    p.setPen(dashes);
    p.drawRect(9, 9, 14, 14);
    // The painter has to let go of the pixmap before the cursor takes it.
    p.end();
    return QCursor(pixmap, 16, 16);
}

// The id is stored as the action's data, where mousePressEvent reads it after the menu closes, and
// also as the object name, by which the action can be found.
QAction* addCommand(QMenu* menu, const char* text, int id, bool enabled = true)
{
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setObjectName(QString::number(id));
    a->setData(id);
    a->setEnabled(enabled);
    return a;
}

// "POPUPALLIGN" (first is 50105) or the "&Select" part of "POPUPALLIGNSEL" (50112).
void addAlignments(QMenu* menu, int first)
{
    static const char* const kTexts[] = {"&Left", "&Right", "&Top", "&Bottom", "&Center horizontally",
                                         "Center &vertically", "C&enter"};
    // The ids are consecutive, so the order of the texts fixes the command: with first = 50105,
    // "&Top" at index 2 gets 50107. Changing the order of the texts would swap commands.
    for (int i = 0; i < 7; ++i)
        addCommand(menu, kTexts[i], first + i);
}

} // namespace

// The offset between window and display coordinates. A full page is drawn from the corner, so its
// offset is zero whatever hPos and vPos hold.
Point PageView::scroll()
{
    if (m_state.mode == FullPage)
        return {0, 0};
    return {m_state.hPos, m_state.vPos};
}

// Turns a pointer position into the display coordinates the editor model works in: window x = 50
// with hPos = 200 gives 250. paintFeedback subtracts the same offset on the way back.
Point PageView::toDisplay(QPoint window) const
{
    if (m_state.mode == FullPage)
        return {window.x(), window.y()};
    return {window.x() + m_state.hPos, window.y() + m_state.vPos};
}

// Hands the edges on as they are, unlike faxToScreen. Both conversions use the sizes that Rebuild
// last gave to the scaling library, so they are only right after it has run for the present page
// and window.
CadreRect PageView::screenToFax(const CadreRect& r)
{
    PLRRect screen{r.left, r.top, r.right, r.bottom};
    PLRRect fax{};
    m_paint.rectScreenToFax(m_paint.context(), &screen, &fax);
    return {fax.left, fax.top, fax.right, fax.bottom};
}

CadreRect PageView::faxToScreen(const CadreRect& r)
{
    // The scaling library takes the last page pixel, not the one past it.
    PLRRect fax{r.left, r.top, r.right - 1, r.bottom - 1};
    PLRRect screen{};
    m_paint.rectFaxToScreen(m_paint.context(), &fax, &screen);
    return {screen.left, screen.top, screen.right, screen.bottom};
}

// The three selection cursors are drawn anew on each call; a value without a case of its own gets
// the arrow.
QCursor PageView::cursorFor(EditorCursor cursor) const
{
    switch (cursor) {
    case EditorCursor::SizeNwSe:
        return Qt::SizeFDiagCursor;
    case EditorCursor::SizeNs:
        return Qt::SizeVerCursor;
    case EditorCursor::SizeNeSw:
        return Qt::SizeBDiagCursor;
    case EditorCursor::SizeWe:
        return Qt::SizeHorCursor;
    case EditorCursor::Forbidden:
        return Qt::ForbiddenCursor;
    case EditorCursor::SizeAll:
        return Qt::SizeAllCursor;
    case EditorCursor::Create:
        return m_createCursor;
    case EditorCursor::Select1:
        return selectionCursor(0);
    case EditorCursor::Select2:
        return selectionCursor(1);
    case EditorCursor::Select3:
        return selectionCursor(2);
    case EditorCursor::Arrow:
    default:
        return Qt::ArrowCursor;
    }
}

// Carries out what the editor model asks for; the handlers for pointer, timer and commands pass
// their results through here. Pictures are brought up to date first and signals go out last, so a
// receiver finds the view already matching the model.
void PageView::applyEditor(const EditorOutput& out)
{
    // Seed draws nothing: it records where the selected objects are now, so that the Incremental
    // redraw after a move also restores the place they left.
    switch (out.recompose) {
    case Recompose::Full:
        RedrawObjects(true);
        break;
    case Recompose::Incremental:
        RedrawObjects(false);
        break;
    case Recompose::Seed:
        seedRegion();
        break;
    case Recompose::None:
        break;
    }
    // A partial redraw has already asked for its own box in stretchBox, so the whole viewport is
    // repainted only on request or after a full one.
    if (out.repaint || out.recompose == Recompose::Full)
        viewport()->update();
    // Cursor and status are optional: when the model gives none, the present ones stay.
    if (out.cursor)
        viewport()->setCursor(cursorFor(*out.cursor));
    if (out.status)
        m_messages.statusText(2, *out.status);
    // The timer is touched only when the state changes. Starting a running QTimer begins its
    // interval again, so a stream of mouse moves would otherwise keep putting off the next tick.
    if (m_editor->animating() != m_animation.isActive()) {
        if (m_editor->animating())
            m_animation.start();
        else
            m_animation.stop();
    }
    if (out.commandsChanged)
        emit editCommandsChanged();
    if (out.documentProperties)
        emit documentPropertiesRequested();
}

void PageView::editorCommand(int id)
{
    applyEditor(m_editor->command(id));
}

void PageView::mousePressEvent(QMouseEvent* event)
{
    // Without a page or a composition there is nothing to edit, and the event is dropped; the
    // other pointer handlers begin with the same test.
    if (!m_document.currentPage() || m_composition.empty())
        return;
    const Point p = toDisplay(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        applyEditor(m_editor->press(p, keysOf(event->modifiers())));
    } else if (event->button() == Qt::RightButton) {
        // exec runs its own event loop, so timers and other events still reach the view while the
        // menu is up. The model is told for just that time that a menu is open.
        QMenu* menu = contextMenuAt(event->position().toPoint(), event->modifiers());
        if (menu) {
            m_editor->setMenuOpen(true);
            QAction* chosen = menu->exec(event->globalPosition().toPoint());
            m_editor->setMenuOpen(false);
            // Closing the menu without a choice gives 0, which sends no command. The id is read
            // before the menu is deleted, because the actions go with it, and the signal is sent
            // once the menu is gone.
            const int id = chosen ? chosen->data().toInt() : 0;
            delete menu;
            if (id)
                emit commandRequested(id);
        }
    }
}

void PageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_document.currentPage() || m_composition.empty())
        return;
    // Also reached with no button pressed; the modifiers go along so that the model sees Shift and
    // Ctrl on every move.
    applyEditor(m_editor->move(toDisplay(event->position().toPoint()), keysOf(event->modifiers())));
}

void PageView::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button is released into the model, as the right one was handled completely by
    // the menu in mousePressEvent.
    if (!m_document.currentPage() || m_composition.empty() || event->button() != Qt::LeftButton)
        return;
    applyEditor(m_editor->release(toDisplay(event->position().toPoint()), keysOf(event->modifiers())));
}

void PageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this event in place of the second press, so the model sees press, release, double
    // click and then another release.
    if (!m_document.currentPage() || m_composition.empty() || event->button() != Qt::LeftButton)
        return;
    applyEditor(m_editor->doubleClick(toDisplay(event->position().toPoint()), keysOf(event->modifiers())));
}

// Builds the menu but does not show it; the caller must delete it. Returns null when there is no
// page.
QMenu* PageView::contextMenuAt(QPoint window, Qt::KeyboardModifiers keys)
{
    if (!m_document.currentPage())
        return nullptr;
    EditorOutput out;
    const ContextMenu model = m_editor->rightPress(toDisplay(window), keysOf(keys), &out);
    // Applied before the menu is built, so a change the right press makes is visible behind the
    // open menu.
    applyEditor(out);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("POPUPTOOL"));
    if (model.kind != ContextMenu::EmptyArea) {
        // The title is an ordinary action that is disabled, so it shows as a heading and cannot be
        // chosen.
        QAction* title = menu->addAction(QString::fromUtf8(model.title.c_str()));
        title->setEnabled(false);
        menu->addSeparator();
    }
    QAction* lock = addCommand(menu, "&Lock", kEditLock, model.lockEnabled);
    lock->setCheckable(true);
    lock->setChecked(model.lockChecked);
    addCommand(menu, "&Copy", kEditCopy, model.copyEnabled);
    addCommand(menu, "&Paste", kEditPaste, model.pasteEnabled);
    // Cut and Delete are available under the same condition as Copy. In the order menu, Top
    // likewise goes with Up and Back with Down.
    addCommand(menu, "C&ut", kEditCut, model.copyEnabled);
    addCommand(menu, "&Delete", kEditDelete, model.copyEnabled);
    if (model.order) {
        menu->addSeparator();
        QMenu* order = menu->addMenu(QStringLiteral("Order"));
        order->setObjectName(QStringLiteral("POPUPORDRE"));
        addCommand(order, "&Up", kEditUp, model.upEnabled);
        addCommand(order, "&Down", kEditDown, model.downEnabled);
        addCommand(order, "Top", kEditTop, model.upEnabled);
        addCommand(order, "Back", kEditBack, model.downEnabled);
    }
    if (model.alignment) {
        menu->addSeparator();
        QMenu* align = menu->addMenu(QStringLiteral("Alignment"));
        // A multiple selection gets two submenus with the same seven texts but separate id ranges,
        // one starting at kEditAlignLeft and one at kEditSelectionLeft. A single object needs only
        // the first range.
        if (model.kind == ContextMenu::Selection) {
            align->setObjectName(QStringLiteral("POPUPALLIGNSEL"));
            addAlignments(align->addMenu(QStringLiteral("&Objects")), kEditAlignLeft);
            addAlignments(align->addMenu(QStringLiteral("&Select")), kEditSelectionLeft);
        } else {
            align->setObjectName(QStringLiteral("POPUPALLIGN"));
            addAlignments(align, kEditAlignLeft);
        }
    }
    if (model.properties) {
        menu->addSeparator();
        addCommand(menu, "Properties", kEditProperties);
    }
    return menu;
}

// Draws the model's handles, frames and rubber band over the finished page. They exist only in the
// window and not in the composition, so a repaint is enough to remove them.
void PageView::paintFeedback(QPainter& painter)
{
    const Feedback f = m_editor->feedback();
    if (f.objects.empty() && !f.selectionFrame && !f.rubberBand)
        return;
    const Point at = scroll();
    // From display to window coordinates. growRight enlarges the width and the height alike.
    auto shifted = [&](const CadreRect& r, int growRight = 0) {
        return QRect(r.left - at.x, r.top - at.y, r.right - r.left + growRight, r.bottom - r.top + growRight);
    };
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (const ObjectFeedback& o : f.objects) {
        const QRect r = shifted(o.rect);
        if (o.grayFrame) {
            painter.setPen(QColor(200, 200, 200));
            // Two gray frames with one pixel between them: for edges at 10 and 20 the outer one is
            // painted from 9 to 22 and the inner one from 11 to 20.
            painter.drawRect(r.adjusted(-1, -1, 2, 2));
            painter.drawRect(r.adjusted(1, 1, 0, 0));
        }
        painter.setPen(o.locked ? QColor(200, 0, 0) : QColor(0, 0, 200));
        // With the one-pixel pen a width of 6 covers 7 pixels, from 3 before the point to 3 after
        // it, so the square is centred on the handle.
        for (const Point& h : o.handles)
            painter.drawRect(QRect(h.x - at.x - 3, h.y - at.y - 3, 6, 6));
    }
    if (f.selectionFrame) {
        // A one-pixel frame of moving dashes: the pattern shifts with the phase.
        QPen pen(QColor(0, 0, 200), 1, Qt::CustomDashLine);
        pen.setDashPattern({2, 2});
        // The pattern repeats after 4 pixels, so phases 1 to 4 give the offsets 0 to 3 and phase 5
        // looks like phase 1 again.
        pen.setDashOffset(f.phase - 1);
        painter.setPen(pen);
        painter.drawRect(shifted(*f.selectionFrame, 1));
    }
    // A band whose corners coincide, as after a press without a move, is not drawn; it would show
    // as a single dot.
    if (f.rubberBand && !(f.rubberBand->left == f.rubberBand->right && f.rubberBand->top == f.rubberBand->bottom)) {
        // Exclusive-or with white inverts what lies beneath, so the band shows on black as well as
        // on white. The restore below brings back the normal mode.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
        painter.drawRect(shifted(*f.rubberBand));
    }
    painter.restore();
}

} // namespace orvalis::pelodesk

/*
 * Shows the current fax page in a scrolling window and redraws it as objects change. Rebuild()
 * copies the page raster twice: m_base stays untouched, while m_composition receives the grid and
 * the objects. From there the page goes to the window either through the gray m_display image or,
 * where paintsComposition() says so, straight from the composition in paintEvent().
 * RedrawObjects() and seedRegion() limit later work to the area around the selection. Scroll
 * positions live in m_state and are copied to the bars by syncBars(), or back from them when the
 * user moves a bar.
 */
#include "orvalis/pelodesk/page_view.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/paint_library.h"

#include <QPaintEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvalis::pelodesk {

namespace {

// The handle flag of objects drawn above all others.
constexpr uint32_t kOnTopFlag = 0x8000;

// Gives the smallest rectangle holding both. An unset rectangle would still stretch the result, so
// callers keep a flag telling whether the first one is real.
PageRect unite(const PageRect& a, const PageRect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// An object's page rectangle kept within a pixel of the page, so that
// rectangles read from documents cannot overflow when grown.
PageRect objectRect(const Cadre& c, int32_t width, int32_t rows)
{
    // With a width of 1728 the result lies in -1..1729, so adding or taking a pixel later stays
    // far from the integer limits. The min and max below also put swapped corners in order.
    auto clampTo = [](int32_t v, int32_t high) { return std::clamp(v, -1, high + 1); };
    return {clampTo(std::min(c.left, c.right), width), clampTo(std::min(c.top, c.bottom), rows),
            clampTo(std::max(c.left, c.right), width), clampTo(std::max(c.top, c.bottom), rows)};
}

} // namespace

PageView::PageView(FaxDocument& document, ToolHost& tools, PaintLibrary& paint, Messages& messages, bool gridOn,
                   QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document), m_tools(tools), m_paint(paint), m_messages(messages),
      m_gridOn(gridOn)
{
    setObjectName(QStringLiteral("WinPelorinPageClass"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::Box);
    // Qt no longer clears the viewport before painting, so paintEvent() has to cover the whole
    // area it is given or old pixels remain.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, mouse moves would arrive only while a button is held.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_editor = std::make_unique<EditorModel>(document, tools, messages, static_cast<EditorCanvas&>(*this));
    // The frame of a multiple selection moves every 25 ms.
    m_animation.setInterval(25);
    connect(&m_animation, &QTimer::timeout, this, [this] {
        (void)trapFaults("PageView::animation", [this] { applyEditor(m_editor->tick()); }); // logged
    });
}

QBrush PageView::backgroundBrush() const
{
    QImage pattern(QStringLiteral(":/images/IDB_BACKGROUND.png"));
    if (pattern.isNull()) {
        pattern = QImage(8, 8, QImage::Format_RGB32);
        // The fallback tile has diagonal stripes: (0,0), (1,3), (2,2) and (3,1) are dark. As 8 is
        // a multiple of 4, the stripes join up when the tile is repeated.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                pattern.setPixel(x, y, ((x + y) % 4 == 0) ? qRgb(96, 104, 120) : qRgb(128, 136, 152));
    }
    return QBrush(pattern);
}

// Returns 1 when the mode changed and 0 when it was already set. The first Rebuild() still
// measures the window with the former bars.
int PageView::setDisplayMode(DisplayMode mode)
{
    if (mode == m_state.mode)
        return 0;
    m_state.mode = mode;
    m_state.scrollBarSet = scrollBarSetFor(mode);
    Rebuild();
    // In the bar set, 1 stands for the vertical bar and 2 for the horizontal one, so 3 shows both.
    setVerticalScrollBarPolicy(m_state.scrollBarSet & 1 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(m_state.scrollBarSet & 2 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Showing or hiding bars changes the client size: range, then a second rebuild.
    m_state.client = {viewport()->width(), viewport()->height()};
    updateScrollRange();
    Rebuild();
    return 1;
}

// Qt passes the viewport's paint, resize, mouse and wheel events through here on their way to
// handlers such as paintEvent() and wheelEvent(), so one trap around this call covers those
// handlers too.
bool PageView::viewportEvent(QEvent* event)
{
    return trapFaults("PageView::viewportEvent", true, [&] { return QAbstractScrollArea::viewportEvent(event); });
}

// Outside the zoom mode the scale follows from the sizes: a display 864 wide for a corrected page
// 1728 wide gives 0.5. With no page width known it answers 1.0 rather than divide by zero.
double PageView::shownScale() const
{
    if (m_state.mode == Zoom)
        return m_state.zoomScale;
    if (m_state.corrected.width <= 0)
        return 1.0;
    return static_cast<double>(m_state.display.width) / m_state.corrected.width;
}

int PageView::setZoomScale(double scale)
{
    const std::span<const double> ladder = zoomLadder();
    // Relies on a ladder that is not empty and runs from the smallest scale to the largest.
    scale = std::clamp(scale, ladder.front(), ladder.back());
    if (scale == m_state.zoomScale)
        return 0;
    m_state.zoomScale = scale;
    // In the other modes the scale is only stored, and takes effect when the zoom mode is entered.
    // Rebuild() goes first because updateScrollRange() works from the corrected page size that it
    // sets.
    if (m_state.mode == Zoom) {
        Rebuild();
        updateScrollRange();
    }
    return 1;
}

// During a wheel zoom this is the pointer's position; at other times it is the middle of the
// window.
QPoint PageView::zoomAnchor() const
{
    return m_wheelAnchor.value_or(QPoint(m_state.client.width / 2, m_state.client.height / 2));
}

// Turns a window point into its share of the display, held within 0..1. A share stays meaningful
// when the display changes size, which is what keepPoint() needs to find the same spot again.
QPointF PageView::displayFraction(QPoint window) const
{
    if (m_state.display.width <= 0 || m_state.display.height <= 0)
        return {0.0, 0.0};
    const Point d = toDisplay(window);
    return {std::clamp(static_cast<double>(d.x) / m_state.display.width, 0.0, 1.0),
            std::clamp(static_cast<double>(d.y) / m_state.display.height, 0.0, 1.0)};
}

void PageView::keepPoint(QPointF fraction, QPoint window)
{
    if (m_state.mode == FullPage)
        return;
    // Scrolls so that the given share of the display lies at the window point: 0.5 of a display
    // 2000 wide, wanted at x = 300, gives 1000 - 300 = 700.
    m_state.hPos = std::max(0, static_cast<int32_t>(fraction.x() * m_state.display.width) - window.x());
    m_state.vPos = std::max(0, static_cast<int32_t>(fraction.y() * m_state.display.height) - window.y());
    updateScrollRange();
    // updateScrollRange() cuts the positions to the maxima, which would take them below zero if a
    // maximum were negative, so the lower bound is applied again before the bars are set.
    m_state.hPos = std::max(0, m_state.hPos);
    m_state.vPos = std::max(0, m_state.vPos);
    syncBars();
    viewport()->update();
}

void PageView::wheelEvent(QWheelEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (!ctrl && m_state.mode != FullPage) {
        // A part turn left over from zooming or page turning is dropped, so that it does not count
        // towards a later step.
        m_wheelAngle = 0;
        QAbstractScrollArea::wheelEvent(event); // scrolls, as the bars do
        return;
    }
    // Accepted even when there is no page, so the turn is not passed on to the parent widget.
    event->accept();
    if (!m_document.currentPage())
        return;
    // One step a notch (120); a touchpad's small turns add up.
    m_wheelAngle += event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    // Three turns of 50 make 150: one step is taken and 30 kept. The loop handles a fast turn as
    // well: -250 gives two steps down and leaves -10.
    while (m_wheelAngle >= 120 || m_wheelAngle <= -120) {
        const int up = m_wheelAngle > 0 ? 1 : -1;
        m_wheelAngle -= up * 120;
        if (ctrl) {
            // The page point under the pointer stays under it.
            m_wheelAnchor = event->position().toPoint();
            // The anchor exists only while this signal is being delivered. A directly connected
            // slot can read it through zoomAnchor(); a queued one would get the middle of the
            // window.
            emit zoomStepRequested(up);
            m_wheelAnchor.reset();
        } else
            emit pageTurnRequested(-up); // turning the wheel down goes forward
    }
}

void PageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The range can be set before Rebuild() here, because it depends on the client size and the
    // corrected page size, not on the display size that Rebuild() is about to compute.
    m_state.client = {viewport()->width(), viewport()->height()};
    updateScrollRange();
    Rebuild();
}

void PageView::updateScrollRange()
{
    if (!m_documentLoaded || m_state.corrected.width == 0)
        return;
    // The zoom mode scrolls over the page at its scale.
    const Size extent =
        m_state.mode == Zoom ? zoomedSize(m_state.corrected, m_state.zoomScale) : m_state.corrected;
    // Without a result the old maxima and positions stay as they are.
    std::optional<ScrollMaxima> maxima = scrollMaxima(m_state.scrollBarSet, m_state.client, extent);
    if (!maxima)
        return;
    m_state.hMax = maxima->horizontal;
    m_state.vMax = maxima->vertical;
    // A smaller page or a larger window can leave the position past the new end, so it is pulled
    // back. Only the upper bound is applied here.
    m_state.hPos = std::min(m_state.hPos, m_state.hMax);
    m_state.vPos = std::min(m_state.vPos, m_state.vMax);
    syncBars();
}

void PageView::syncBars()
{
    // Setting a range or value makes the bar call scrollContentsBy(). Without this flag, a change
    // of the horizontal bar would copy the vertical bar's old value over m_state.vPos before that
    // bar had been updated.
    m_syncing = true;
    horizontalScrollBar()->setRange(0, std::max(0, m_state.hMax));
    horizontalScrollBar()->setPageStep(std::max(1, horizontalPageStep(m_state.client.width)));
    horizontalScrollBar()->setSingleStep(horizontalLineStep(m_state.client.width));
    horizontalScrollBar()->setValue(std::max(0, m_state.hPos));
    verticalScrollBar()->setRange(0, std::max(0, m_state.vMax));
    verticalScrollBar()->setPageStep(std::max(1, verticalPageStep(m_state.vMax)));
    verticalScrollBar()->setSingleStep(verticalLineStep(m_state.vMax));
    verticalScrollBar()->setValue(std::max(0, m_state.vPos));
    m_syncing = false;
}

// Reached when the user moves a bar. The positions are read from the bars themselves and not
// summed from the deltas, so they cannot drift apart.
void PageView::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    m_state.hPos = horizontalScrollBar()->value();
    m_state.vPos = verticalScrollBar()->value();
    viewport()->update();
}

void PageView::scrollVertical(int32_t delta)
{
    int32_t moved = clampScroll(m_state.vPos, delta, m_state.vMax);
    // At either end of the range nothing moves, and the repaint is saved.
    if (moved == m_state.vPos)
        return;
    m_state.vPos = moved;
    syncBars();
    viewport()->update();
}

void PageView::scrollHorizontal(int32_t delta)
{
    int32_t moved = clampScroll(m_state.hPos, delta, m_state.hMax);
    if (moved == m_state.hPos)
        return;
    m_state.hPos = moved;
    syncBars();
    viewport()->update();
}

// dx and dy count lines and carry the direction. The vertical line step derives from the scroll
// range, the horizontal one from the window width.
void PageView::scrollLine(int dx, int dy)
{
    if (dy)
        scrollVertical(dy * verticalLineStep(m_state.vMax));
    if (dx)
        scrollHorizontal(dx * horizontalLineStep(m_state.client.width));
}

// Derives everything shown from the current page, the mode and the window size. It has to run
// after a change to any of these; for changes to the selected objects alone RedrawObjects(false)
// is enough.
void PageView::Rebuild()
{
    FaxPage* page = m_document.currentPage();
    if (!page || !m_paint.loaded()) {
        viewport()->update();
        return;
    }
    m_state.client = {viewport()->width(), viewport()->height()};
    m_state.page = {page->header.width, page->header.rows, page->header.resolution, page->header.orientation};
    m_state.corrected = correctedPageSize(m_state.page);
    if (m_state.corrected.width == 0 || m_state.corrected.height == 0)
        return;
    Size display = m_state.mode == Zoom ? zoomedSize(m_state.corrected, m_state.zoomScale)
                                        : displaySize(m_state.mode, m_state.client, m_state.corrected);
    // Keeps at least one pixel each way: later code divides by these sizes, and a QImage of width
    // or height zero would be null.
    display.width = std::max(1, display.width);
    display.height = std::max(1, display.height);
    m_state.display = display;

    m_stride = page->stride;
    // Two separate copies: the partial redraw restores pixels from m_base after objects have been
    // drawn into m_composition.
    m_base = page->raster;
    m_composition = page->raster;
    // Painted from the composition, the display image is not needed (at the
    // largest zoom it would take tens of megabytes).
    const Size image = m_state.paintsComposition() ? Size{1, 1} : display;
    // Even when the composition is painted directly, a 1 x 1 image is made, because paintEvent()
    // takes a null m_display to mean that there is nothing to show.
    m_display = QImage(image.width, image.height, QImage::Format_Grayscale8);
    m_display.fill(255);

    const int32_t wp = m_state.page.width;
    const int32_t hp = m_state.page.rows;
    // The objects' cached display rectangles belong to one display size and are therefore renewed
    // for the whole list.
    for (Cadre* c = page->firstCadre; c; c = c->next) {
        Rect r = pageToDisplay({c->left, c->top, c->right, c->bottom}, display, wp, hp);
        c->displayRect = {r.left, r.top, r.right, r.bottom};
    }
    // The library gets the new sizes before RedrawObjects() stretches through the same context.
    m_paint.InitStretchAllign(m_paint.context(), display.width, display.height, wp, hp);
    RedrawObjects(true);
    // The editor's clipboard and undo snapshots follow the new display.
    m_editor->pageShown();
    m_animation.setInterval(25);
    // The timer runs only while the editor has something to animate, so a still page causes no
    // wake-ups.
    if (m_editor->animating())
        m_animation.start();
    else
        m_animation.stop();
    viewport()->update();
}

void PageView::drawGrid(const PageRect& box)
{
    std::optional<GridSteps> steps = gridDisplaySteps(m_state.display, m_state.gridMmX, m_state.gridMmY);
    if (!steps)
        return;
    m_state.grid = *steps;
    const double sx = gridDrawStep(steps->x);
    const double sy = gridDrawStep(steps->y);
    const int32_t dw = m_state.display.width;
    const int32_t dh = m_state.display.height;
    const int32_t wp = m_state.page.width;
    const int32_t hp = m_state.page.rows;
    // Steps over the display and maps each dot back to the page, so that dots are evenly spaced on
    // screen. With a display 864 wide, a page 1728 wide and a step of 10, the dot j = 3 falls on
    // display x 30 and page x 60: byte 7, mask 0x08. Clearing the bit makes it black.
    for (int i = 0; i <= static_cast<int>(dh / sy); ++i)
        for (int j = 0; j <= static_cast<int>(dw / sx); ++j) {
            auto dx = static_cast<int64_t>(j * sx);
            auto dy = static_cast<int64_t>(i * sy);
            // The products are 64-bit so they cannot overflow. A dot at dx == dw maps to px == wp,
            // one past the row, and is dropped by the test below.
            auto px = static_cast<int32_t>(dx * wp / dw);
            auto py = static_cast<int32_t>(dy * hp / dh);
            // Only inside the recomposed box: dots elsewhere would be drawn
            // over objects that were not redrawn.
            if (px >= std::max(0, box.left) && py >= std::max(0, box.top) && px < std::min(wp, box.right) &&
                py < std::min(hp, box.bottom))
                m_composition[static_cast<size_t>(py) * static_cast<size_t>(m_stride) + static_cast<size_t>(px >> 3)] &=
                    static_cast<uint8_t>(~(0x80u >> (px & 7)));
        }
}

// Rebuilds one box of the composition: clean raster first, then the grid, then the objects. The
// box must lie within the page, since the copy below does not check it; RedrawObjects() clips it
// beforehand.
void PageView::composeBox(const PageRect& box)
{
    FaxPage* page = m_document.currentPage();
    // Whole bytes: the box is widened to byte edges so the restore is exact.
    for (int32_t y = box.top; y < box.bottom; ++y) {
        // A box from x = 8 to x = 24 starts at byte 1 and takes 31 / 8 - 1 = 2 bytes. Rounding up
        // on the right includes the last, partly used byte of a page whose width is not a multiple
        // of 8.
        size_t offset = static_cast<size_t>(y) * static_cast<size_t>(m_stride) + static_cast<size_t>(box.left / 8);
        size_t bytes = static_cast<size_t>((box.right + 7) / 8 - box.left / 8);
        std::memcpy(m_composition.data() + offset, m_base.data() + offset, bytes);
    }
    // The grid dots lie under the objects; a few thousand points at most.
    if (m_gridOn)
        drawGrid(box);
    // The target only points into m_composition, so the buffer must not be resized while tools
    // draw.
    MonoTarget target{m_composition.data(), m_state.page.width, m_state.page.rows, m_stride,
                      m_state.page.resolution, m_state.page.orientation};
    // Two passes in list order: objects flagged "drawn on top" come last.
    for (uint32_t pass : {0u, kOnTopFlag})
        for (Cadre* c = page->firstCadre; c; c = c->next)
            if ((c->handleFlags & kOnTopFlag) == pass)
                // An object not drawn reaches m_failed, which outlines it.
                (void)m_tools.drawObject(target, *c, box, [this](const PageRect& frame) { m_failed.push_back(frame); });
}

void PageView::stretchBox(const PageRect& box)
{
    if (m_state.paintsComposition()) {
        // Painted straight from the composition: only the window area of the
        // box is invalidated (the line axis of a normal page doubled, the
        // whole scaled by the zoom).
        const double sx = static_cast<double>(m_state.display.width) / m_state.page.width;
        // With sy = 2, page rows 100 to 116 become a strip starting at 2 * 100 - 4 = 196 and 2 *
        // 16 + 8 = 40 high: four spare pixels above and four below.
        const double sy = static_cast<double>(m_state.display.height) / m_state.page.rows;
        QRect dirty(static_cast<int>(box.left * sx) - 4, static_cast<int>(box.top * sy) - 4,
                    static_cast<int>((box.right - box.left) * sx) + 8, static_cast<int>((box.bottom - box.top) * sy) + 8);
        viewport()->update(dirty.translated(-m_state.hPos, -m_state.vPos));
        return;
    }
    PLRSurface source{m_composition.data(), m_state.page.width, m_state.page.rows, m_stride, PLR_FORMAT_MONO};
    PLRSurface target{m_display.bits(), m_display.width(), m_display.height(),
                      static_cast<int32_t>(m_display.bytesPerLine()), PLR_FORMAT_GRAY8};
    PLRRect screen{0, 0, m_state.display.width, m_state.display.height};
    // For the whole page the full display is taken as it is. A smaller box is converted by the
    // library, with the last pixel inside the box as its right and bottom edge: 8..24 is passed as
    // 8 and 23.
    if (box.left > 0 || box.top > 0 || box.right < m_state.page.width || box.bottom < m_state.page.rows) {
        PLRRect fax{box.left, box.top, std::max(box.left, box.right - 1), std::max(box.top, box.bottom - 1)};
        m_paint.rectFaxToScreen(m_paint.context(), &fax, &screen);
        // The target image is exactly the display size, so a rectangle reaching past it must be
        // cut before the library writes there.
        screen.left = std::clamp(screen.left, 0, m_state.display.width);
        screen.right = std::clamp(screen.right, 0, m_state.display.width);
        screen.top = std::clamp(screen.top, 0, m_state.display.height);
        screen.bottom = std::clamp(screen.bottom, 0, m_state.display.height);
        if (screen.left >= screen.right || screen.top >= screen.bottom)
            return;
    }
    PLRRect faxOut{};
    m_paint.StretchBW2Gray(m_paint.context(), &source, &target, &faxOut, &screen, m_state.page.width,
                           m_state.page.rows, m_state.display.width, m_state.display.height);
    QRect dirty(screen.left - 4, screen.top - 4, screen.right - screen.left + 8, screen.bottom - screen.top + 8);
    // The rectangle is in display coordinates; in the scrolling modes the window shows the display
    // shifted by the scroll position.
    if (m_state.mode != FullPage)
        dirty.translate(-m_state.hPos, -m_state.vPos);
    viewport()->update(dirty);
}

// With full set, the whole page is composed again. Otherwise only the box around the selected
// objects is, including the place they held before, so that a moved object leaves no trace behind.
void PageView::RedrawObjects(bool full)
{
    FaxPage* page = m_document.currentPage();
    if (!page || m_composition.empty())
        return;
    const PageRect whole{0, 0, m_state.page.width, m_state.page.rows};
    if (full) {
        m_failed.clear();
        composeBox(whole);
        stretchBox(whole);
        // Until seedRegion() runs again, a partial redraw covers only the places the selected
        // objects hold at that moment.
        m_regionSet = false;
        return;
    }
    // The area the selected objects covered last time, plus where they are now.
    PageRect box = m_region;
    // Tells whether box holds a real area yet; a stale m_region is then replaced by the first
    // rectangle instead of being joined to it.
    bool any = m_regionSet;
    for (Cadre* c = page->firstCadre; c; c = c->next) {
        if (!c->selected)
            continue;
        PageRect r = objectRect(*c, whole.right, whole.bottom);
        // An object's right and bottom edges count as part of it, while composeBox() stops before
        // the box's end; adding one includes them.
        r.right += 1;
        r.bottom += 1;
        box = any ? unite(box, r) : r;
        any = true;
    }
    if (!any)
        return;
    // Widens the box to byte edges: a left of 13 becomes 8 and a right of 21 becomes 24. A left of
    // -1 would give -8, which the lower bound turns into 0.
    box = {std::max(0, box.left & ~7), std::max(0, box.top), std::min(whole.right, (box.right + 7) & ~7),
           std::min(whole.bottom, box.bottom)};
    if (box.left < box.right && box.top < box.bottom) {
        composeBox(box);
        stretchBox(box);
    }
    // Remembers the present places for the next call. After an object is deselected, its old area
    // is thus redrawn once more and then forgotten.
    seedRegion();
}

void PageView::seedRegion()
{
    FaxPage* page = m_document.currentPage();
    m_regionSet = false;
    if (!page)
        return;
    for (Cadre* c = page->firstCadre; c; c = c->next) {
        if (!c->selected)
            continue;
        PageRect r = objectRect(*c, m_state.page.width, m_state.page.rows);
        // The growth can take the rectangle past the page, to -2 at the least; RedrawObjects()
        // clips it when it is used.
        r = {r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
        m_region = m_regionSet ? unite(m_region, r) : r;
        m_regionSet = true;
    }
}

void PageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    FaxPage* page = m_document.currentPage();
    if (!page || m_composition.empty() || m_display.isNull()) {
        painter.fillRect(area, backgroundBrush());
        return;
    }
    const int32_t dw = m_state.display.width;
    const int32_t dh = m_state.display.height;
    switch (m_state.mode) {
    case FullPage: {
        // This mode does not scroll, so the same rectangle serves as target in the window and as
        // source in the image.
        QRect shown = area.intersected(QRect(0, 0, dw, dh));
        if (!shown.isEmpty())
            painter.drawImage(shown, m_display, shown);
        QBrush brush = backgroundBrush();
        // The right strip takes the full height and the lower one only the image's width, so the
        // two do not overlap.
        painter.fillRect(QRect(dw, 0, std::max(0, width() - dw), height()), brush);
        painter.fillRect(QRect(0, dh, dw, std::max(0, height() - dh)), brush);
        break;
    }
    case Zoom: {
        if (!m_state.paintsComposition()) {
            // Below 1:1 the gray display image, smaller than the window at
            // the low steps: the background around it.
            painter.fillRect(area, backgroundBrush());
            // The image's place in the window: with hPos at 100, window x 0 shows display x 100,
            // hence the opposite shift for the source.
            const QRect image(-m_state.hPos, -m_state.vPos, dw, dh);
            const QRect shown = area.intersected(image);
            if (!shown.isEmpty())
                painter.drawImage(shown, m_display, shown.translated(m_state.hPos, m_state.vPos));
            break;
        }
        const uchar* bits = m_composition.data();
        // Wraps the composition's memory without copying it, so the buffer must stay unchanged
        // until the image is drawn. The stride is given because the rows need not have the
        // alignment QImage would assume.
        QImage mono(bits, m_state.page.width, m_state.page.rows, m_stride, QImage::Format_Mono);
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // Display pixels per page pixel: the line axis of a normal page
        // doubled, both axes times the zoom.
        const double sx = static_cast<double>(dw) / m_state.page.width;
        const double sy = static_cast<double>(dh) / m_state.page.rows;
        QRectF source((area.left() + m_state.hPos) / sx, (area.top() + m_state.vPos) / sy, area.width() / sx,
                      area.height() / sy);
        // Whole page pixels, one more on each side to cover rounding.
        source = QRectF(QPointF(std::floor(source.left()) - 1, std::floor(source.top()) - 1),
                        QPointF(std::ceil(source.right()) + 1, std::ceil(source.bottom()) + 1))
                     .intersected(QRectF(0, 0, m_state.page.width, m_state.page.rows));
        // Worked out again from the rounded source so that both match. With sx = 2, hPos = 100 and
        // an area from 50 to 250, the source 75..175 grows to 74..176 and lands on 48..252,
        // covering the area.
        QRectF target((source.left() * sx) - m_state.hPos, (source.top() * sy) - m_state.vPos,
                      source.width() * sx, source.height() * sy);
        // Covers the part of the window beyond the page's end.
        painter.fillRect(area, Qt::white);
        painter.drawImage(target, mono, source);
        break;
    }
    case PageWidth:
        painter.drawImage(area, m_display, area.translated(0, m_state.vPos));
        break;
    }
    // Objects whose tool drew nothing: a cyan outline.
    if (!m_failed.empty()) {
        painter.setPen(QColor(0, 255, 255));
        for (const PageRect& f : m_failed) {
            // Failed frames are kept in page coordinates and converted at each paint, so the
            // outlines follow zoom and window size.
            Rect r = pageToDisplay({f.left, f.top, f.right, f.bottom}, m_state.display, m_state.page.width,
                                   m_state.page.rows);
            // A one-pixel pen draws the right and bottom lines one pixel beyond the rectangle's
            // size, hence the 1 taken off.
            QRect box(r.left, r.top, r.right - r.left - 1, r.bottom - r.top - 1);
            if (m_state.mode != FullPage)
                box.translate(-m_state.hPos, -m_state.vPos);
            painter.drawRect(box);
        }
    }
    paintFeedback(painter);
    // The page shown and its resolution in full: "page 2 / 5, fine (204 x 196 dpi)".
    const char* resolution = stringTableText(page->header.resolution == 1 ? kStrResolutionFine : kStrResolutionNormal);
    std::string shown = formatText("page %d / %d, %s", m_document.currentIndex() + 1, m_document.pageCount(),
                                   resolution ? resolution : "");
    // The scale is added only when it differs from 1.0, rounded to a whole percentage: 0.75 gives
    // 75. The table's text must hold one integer placeholder.
    if (m_state.mode == Zoom && m_state.zoomScale != 1.0)
        if (const char* zoom = stringTableText(kStrZoomScale))
            shown += ", " + formatText(zoom, static_cast<int>(m_state.zoomScale * 100.0 + 0.5));
    m_messages.statusText(0, shown);
}

} // namespace orvalis::pelodesk

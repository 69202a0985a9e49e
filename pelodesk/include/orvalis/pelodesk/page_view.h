// The page view ("WinPelorinPageClass"): shows the current page of the
// document in one of three display modes, paints only from its off-screen
// images, scrolls, draws the grid, and recomposes objects through the tools.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/pelodesk/editor_model.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/pelodesk/view_geometry.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace orvalis {
class Messages;
}

namespace orvalis::pelodesk {

class PaintLibrary;

// The view's images and geometry, exposed for tests and benchmarks.
struct ViewState {
    DisplayMode mode = FullPage;
    int scrollBarSet = kNoBars;
    int32_t hMax = 0;
    int32_t vMax = 0;
    int32_t hPos = 0;
    int32_t vPos = 0;
    Size client;
    PageShape page; // Wp x Hp
    Size corrected; // W x H
    Size display;
    double gridMmX = 5.0;
    double gridMmY = 5.0;
    GridSteps grid; // display pixels, undoubled
    double zoomScale = 1.0; // the zoom mode's display pixels per corrected page pixel
    // The zoom mode at 1:1 or larger paints straight from the composition;
    // every other display goes through the display image.
    bool paintsComposition() const { return mode == Zoom && zoomScale >= 1.0; }
};

class PageView final : public QAbstractScrollArea, private EditorCanvas {
    Q_OBJECT
public:
    // None owned. paint must be loaded; messages gets the status texts.
    PageView(FaxDocument& document, ToolHost& tools, PaintLibrary& paint, Messages& messages, bool gridOn,
             QWidget* parent = nullptr);

    const ViewState& state() const { return m_state; }
    bool documentLoaded() const { return m_documentLoaded; }
    void setDocumentLoaded(bool loaded) { m_documentLoaded = loaded; }

    // Changes the mode: nothing when it is the mode already; 1 when changed.
    [[nodiscard]] int setDisplayMode(DisplayMode mode);
    // The zoom mode's scale (kept within the zoom ladder's ends), the view
    // rebuilt when it shows that mode. 1 when it changed.
    [[nodiscard]] int setZoomScale(double scale);
    // The scale the page is shown at: the zoom mode's, else the display's
    // width over the corrected page width.
    double shownScale() const;
    // Where a zoom step is anchored: the pointer of a Ctrl+wheel turn, else
    // the window's centre (window pixels).
    QPoint zoomAnchor() const;
    // The display point under a window point, as fractions of the display.
    QPointF displayFraction(QPoint window) const;
    // Scrolls so that the display point at fraction lies under the window point.
    void keepPoint(QPointF fraction, QPoint window);
    // Recomputes geometry, images and the whole composition, then repaints.
    void Rebuild();
    // Recomposes everything (full) or the area of the selected objects before
    // and after a move.
    void RedrawObjects(bool full);
    // Scroll ranges from the client size; positions lowered to the maxima.
    void updateScrollRange();
    // Scroll steps (line and page) as the keys and bars send them.
    void scrollVertical(int32_t delta);
    void scrollHorizontal(int32_t delta);
    void scrollLine(int dx, int dy);

    // The off-screen images (tests read them, painting copies them).
    const std::vector<uint8_t>& compositionImage() const { return m_composition; }
    int32_t compositionStride() const { return m_stride; }
    const QImage& displayImage() const { return m_display; }
    // The cyan outlines of objects whose tools drew nothing (page pixels).
    const std::vector<PageRect>& failedFrames() const { return m_failed; }

    // The object editor of the shown page; its results are applied here.
    EditorModel& editor() { return *m_editor; }
    void applyEditor(const EditorOutput& out);
    // Runs an editor command and applies its result.
    void editorCommand(int id);
    // The window point as a display point (the scroll position added unless in FullPage mode).
    Point toDisplay(QPoint window) const;
    // The context menu of a right press at a window point, built but not shown.
    QMenu* contextMenuAt(QPoint window, Qt::KeyboardModifiers keys);
    // The creation cursor of the armed tool.
    void setCreateCursor(const QCursor& cursor) { m_createCursor = cursor; }

signals:
    // The editing commands' states may have changed.
    void editCommandsChanged();
    // A command chosen in a context menu.
    void commandRequested(int id);
    // Properties without a current object: the document's.
    void documentPropertiesRequested();
    // The wheel: with Ctrl a zoom step (+1 larger, -1 smaller); without it in
    // the full-page mode a page turn (+1 next, -1 previous).
    void zoomStepRequested(int direction);
    void pageTurnRequested(int delta);

protected:
    // Every event of the page area (paint, mouse, resize) passes here: an
    // exception escaping its handler is logged and the event counts as
    // handled, so none reaches Qt's event loop.
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // EditorCanvas
    FaxPage* page() override { return m_document.currentPage(); }
    int pageIndex() override { return m_document.currentIndex(); }
    Size display() override { return m_state.display; }
    Point scroll() override;
    CadreRect screenToFax(const CadreRect& display) override;
    CadreRect faxToScreen(const CadreRect& page) override;
    bool gridOn() override { return m_gridOn; }
    GridSteps gridSteps() override { return m_state.grid; }
    void* toolWindow() override { return this; }

    void paintFeedback(QPainter& painter);
    void seedRegion();
    QCursor cursorFor(EditorCursor cursor) const;
    void composeBox(const PageRect& box);
    void drawGrid(const PageRect& box);
    void stretchBox(const PageRect& box);
    void syncBars();
    QBrush backgroundBrush() const;

    FaxDocument& m_document;
    ToolHost& m_tools;
    PaintLibrary& m_paint;
    Messages& m_messages;
    bool m_gridOn;
    bool m_documentLoaded = false;
    bool m_syncing = false;
    ViewState m_state;
    std::vector<uint8_t> m_base;
    std::vector<uint8_t> m_composition;
    int32_t m_stride = 0;
    QImage m_display;
    PageRect m_region{};
    bool m_regionSet = false;
    std::vector<PageRect> m_failed;
    std::unique_ptr<EditorModel> m_editor;
    QTimer m_animation;
    QCursor m_createCursor{Qt::CrossCursor};
    int m_wheelAngle = 0; // wheel turns below one notch, kept for the next
    std::optional<QPoint> m_wheelAnchor; // the pointer while a Ctrl+wheel step runs
};

} // namespace orvalis::pelodesk

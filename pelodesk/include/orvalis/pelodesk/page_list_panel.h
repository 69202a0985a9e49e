// The side panel of page thumbnails: one row a page, the current page
// marked, a click shows that page, a drag within the panel moves a page, the
// context menu deletes one. Thumbnails are the display library's gray
// reduction of the page with its objects, built only when a row is painted,
// kept on the page (its display resources) and rebuilt after it changed.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/plrpaint/plrpaint.h"

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QTimer>

#include <set>

class QMenu;

namespace orvalis::pelodesk {

class PaintLibrary;
class ToolHost;

// The largest thumbnail, in screen pixels.
inline constexpr int kThumbnailWidth = 96;
inline constexpr int kThumbnailHeight = 136;

// A page's thumbnail: the raster with every object drawn by its tool, gray
// reduced into at most box with the page's proportions (a normal page's
// line axis doubled). context is a context of paint used for nothing else.
// A null image when the page has no raster or the library refuses the size.
QImage pageThumbnail(FaxPage& page, ToolHost& tools, PaintLibrary& paint, PLRPaintHandle context, QSize box);

class PageListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PageListModel(const FaxDocument& document, QObject* parent = nullptr)
        : QAbstractListModel(parent), m_document(document) { }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The rows again from the document (its pages were added, moved or removed).
    void reload();
    // True when the rows are the document's pages as they are now.
    bool inStep() const { return m_rows == m_document.pageCount(); }

private:
    const FaxDocument& m_document;
    int m_rows = 0; // the rows the views know of
};

class PageListPanel final : public QListView {
    Q_OBJECT
public:
    // None owned. The panel makes its own context of paint for the thumbnails.
    PageListPanel(FaxDocument& document, ToolHost& tools, PaintLibrary& paint, QWidget* parent = nullptr);
    ~PageListPanel() override;

    // The pages were added, moved, removed or replaced: rows from the document.
    void documentChanged();
    // After any command: rows again when the page count changed, the current page marked.
    void sync();
    // The page at index changed (its objects or raster): its thumbnail is
    // rebuilt shortly (changes in a row, as a drag makes, build it once).
    void pageChanged(int index);
    // Every page may have changed.
    void allPagesChanged();
    // Marks the current page; its row is brought into view when it is
    // another page than before, or when reveal is set (the rows the user
    // scrolled to stay otherwise).
    void setCurrentPage(int index, bool reveal = false);
    int currentPage() const { return m_current; }

    // The thumbnail of the page at index, built when missing or stale; null without a page.
    QImage thumbnail(int index);
    // Thumbnails built since the panel was made (each build counts).
    int thumbnailsBuilt() const { return m_built; }
    // True when the page at index has an up-to-date thumbnail kept.
    bool hasThumbnail(int index) const;

    // The context menu of a row, built but not shown (nullptr outside a row).
    QMenu* contextMenuFor(int row);
    // The drop of a dragged row at a viewport point (the drag's own end);
    // true when a move was asked for.
    bool dropRowAt(int row, QPoint viewportPoint);
    // The mime data a drag of row carries.
    QMimeData* dragData(int row) const;
    // The index a page dropped at a viewport point takes (count when below the last).
    int insertionAt(QPoint viewportPoint) const;

signals:
    // A click or Enter on a row.
    void pageChosen(int index);
    // A drag asks to move the page at from so that it becomes page index to.
    void pageMoveRequested(int from, int to);
    // The context menu's Delete.
    void pageDeleteRequested(int index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Every event of the rows (paint, mouse, drag and drop) inside the fault trap.
    bool viewportEvent(QEvent* event) override;

private:
    // The dragged row of mime data from this panel, -1 otherwise.
    int draggedRow(const QMimeData* carried) const;
    void rebuildPending();

    FaxDocument& m_document;
    ToolHost& m_tools;
    PaintLibrary& m_paint;
    PLRPaintHandle m_context = nullptr;
    PageListModel* m_model;
    int m_current = -1;
    bool m_marking = false; // the current row set by setCurrentPage, not by the user
    int m_built = 0;
    uint64_t m_generation = 1; // thumbnails of older generations are stale
    int m_dropLine = -1; // the insertion shown while a drag hovers, -1 none
    std::set<int> m_pending; // rows whose pages changed
    QTimer m_rebuild;
};

} // namespace orvalis::pelodesk

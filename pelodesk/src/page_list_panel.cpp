/*
 * Shows the document's pages as a column of thumbnails and turns clicks, keys, menus and drags
 * into requests. The panel leaves the page order alone: it emits signals, and the owner reports
 * back through documentChanged, sync or setCurrentPage. Thumbnails are built when the delegate
 * paints a row or a drag starts, and are kept on the page itself. They go out of date through a
 * stale mark for one page or a generation count for all, and the repaint that follows builds them
 * anew.
 */
#include "orvalis/pelodesk/page_list_panel.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/pelodesk/command_table.h"
#include "orvalis/pelodesk/paint_library.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/pelodesk/view_geometry.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstring>

namespace orvalis::pelodesk {

namespace {

// What a drag within the panel carries: the panel and the row.
constexpr const char* kPageRowMime = "application/x-orvalis-page-row";

// The handle flag of objects drawn above all others.
constexpr uint32_t kOnTopFlag = 0x8000;

// The thumbnail kept on its page, with the panel generation it was built in.
struct PageThumbnail final : Attachment {
    // Null when the last build failed; the delegate then paints a blank page.
    QImage image;
    uint64_t generation = 0;
    bool stale = false;
};

// Gives null both for a page with nothing attached and for an attachment of another type.
PageThumbnail* keptThumbnail(const FaxPage& page)
{
    return dynamic_cast<PageThumbnail*>(page.viewData.get());
}

constexpr int kMargin = 6;
constexpr int kLabelHeight = 16;

class ThumbnailDelegate final : public QStyledItemDelegate {
public:
    explicit ThumbnailDelegate(PageListPanel& panel)
        : QStyledItemDelegate(&panel), m_panel(panel) { }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {kThumbnailWidth + 2 * kMargin, kThumbnailHeight + 2 * kMargin + kLabelHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect cell = option.rect;
        const bool current = index.row() == m_panel.currentPage();
        painter->save();
        if (current)
            painter->fillRect(cell.adjusted(1, 1, -1, -1), option.palette.highlight());
        // This may build the thumbnail on the spot, so a row's first paint costs more than later
        // ones.
        const QImage image = m_panel.thumbnail(index.row());
        const QRect box(cell.left() + kMargin, cell.top() + kMargin, kThumbnailWidth, kThumbnailHeight);
        // A page without an image gets a white sheet of three quarters of the box width, so its
        // row keeps the same look and size.
        QRect shown(QPoint(0, 0), image.isNull() ? QSize(kThumbnailWidth * 3 / 4, kThumbnailHeight) : image.size());
        shown.moveCenter(box.center());
        if (image.isNull())
            painter->fillRect(shown, Qt::white);
        else
            painter->drawImage(shown.topLeft(), image);
        painter->setPen(current ? option.palette.highlight().color().darker(150) : QColor(96, 96, 96));
        // A one-pixel pen draws the right and bottom edges just past the rectangle's own pixels,
        // so growing it by one at the left and top alone puts the frame right around the image.
        // The current page gets a second ring one pixel further out.
        painter->drawRect(shown.adjusted(-1, -1, 0, 0));
        if (current)
            painter->drawRect(shown.adjusted(-2, -2, 1, 1));
        painter->setPen(current ? option.palette.highlightedText().color() : option.palette.text().color());
        const QRect label(cell.left(), box.bottom() + 2, cell.width(), kLabelHeight);
        painter->drawText(label, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    PageListPanel& m_panel;
};

} // namespace

// Returns a null image if the page has no usable size, its rows can't be copied or the paint
// context is missing or can't be prepared. The objects are drawn into a copy of the raster, so the
// page's own rows stay as they are.
QImage pageThumbnail(FaxPage& page, ToolHost& tools, PaintLibrary& paint, PLRPaintHandle context, QSize box)
{
    const int32_t wp = page.header.width;
    const int32_t hp = page.header.rows;
    if (!context || wp <= 0 || hp <= 0 || page.stride <= 0)
        return {};
    const Size corrected = correctedPageSize({wp, hp, page.header.resolution, page.header.orientation});
    if (corrected.width <= 0 || corrected.height <= 0)
        return {};
    // The size is fitted from the corrected page size, not the raw raster size. The clamp keeps
    // each side at one pixel or more, even for a very long and narrow page, and inside the box.
    Size size = displaySize(FullPage, {box.width(), box.height()}, corrected);
    size.width = std::clamp(size.width, 1, box.width());
    size.height = std::clamp(size.height, 1, box.height());
    // The page as the view composes it: raster, then the objects in two passes.
    // Copied without keeping the rows in memory: a page still in its file stays there.
    const auto stride = static_cast<size_t>(page.stride);
    // One full-size copy of the raster: 2200 rows with a stride of 216 take 475,200 bytes while
    // the thumbnail is built.
    std::vector<uint8_t> composed(static_cast<size_t>(hp) * stride);
    if (!page.copyRows(composed.data(), stride, stride))
        return {};
    MonoTarget target{composed.data(), wp, hp, page.stride, page.header.resolution, page.header.orientation};
    const PageRect whole{0, 0, wp, hp};
    // The first pass draws objects whose on-top bit is clear, the second those with it set. Within
    // a pass the list order decides what covers what.
    for (uint32_t pass : {0u, kOnTopFlag})
        for (Cadre* c = page.firstCadre; c; c = c->next)
            if ((c->handleFlags & kOnTopFlag) == pass)
                (void)tools.drawObject(target, *c, whole); // a thumbnail shows what could be drawn
    // Prepares the context for exactly the sizes given to StretchBW2Gray below; both calls must
    // keep using the same four values.
    if (!paint.InitStretchAllign(context, size.width, size.height, wp, hp))
        return {};
    QImage gray(size.width, size.height, QImage::Format_Grayscale8);
    gray.fill(255);
    // The gray row length is taken from the image because QImage pads rows to four bytes: a
    // 90-pixel row takes 92. Passing the width instead would slant the picture.
    PLRSurface source{composed.data(), wp, hp, page.stride, PLR_FORMAT_MONO};
    PLRSurface destination{gray.bits(), gray.width(), gray.height(), static_cast<int32_t>(gray.bytesPerLine()),
                           PLR_FORMAT_GRAY8};
    PLRRect screen{0, 0, size.width, size.height};
    PLRRect fax{};
    paint.StretchBW2Gray(context, &source, &destination, &fax, &screen, wp, hp, size.width, size.height);
    return gray;
}

// The count is the one taken at the last reload, not the live one, because Qt needs it to hold
// still between model resets.
int PageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant PageListModel::data(const QModelIndex& index, int role) const
{
    // Checked against the live document, since the row count may lag behind it until the next
    // reload.
    if (!index.isValid() || index.row() >= m_document.pageCount())
        return {};
    if (role == Qt::DisplayRole)
        return QString::number(index.row() + 1);
    return {};
}

Qt::ItemFlags PageListModel::flags(const QModelIndex& index) const
{
    // Drops are allowed on the space outside the rows but not on a row, as a page can't be put
    // into another page.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void PageListModel::reload()
{
    // The count has to change between these two calls, so that the view drops its old indices
    // before it asks for new rows.
    beginResetModel();
    m_rows = m_document.pageCount();
    endResetModel();
}

PageListPanel::PageListPanel(FaxDocument& document, ToolHost& tools, PaintLibrary& paint, QWidget* parent)
    : QListView(parent), m_document(document), m_tools(tools), m_paint(paint),
      m_model(new PageListModel(document, this))
{
    // A failed Init leaves a null context; the panel still works, with blank pages in place of
    // thumbnails.
    setObjectName(QStringLiteral("PageList"));
    // The thumbnails' own context: the view's tables stay as the view set them.
    if (m_paint.Init && !m_paint.Init(&m_context))
        m_context = nullptr;
    setModel(m_model);
    setItemDelegate(new ThumbnailDelegate(*this));
    // Every row the same size: only the rows in view are ever asked about.
    setUniformItemSizes(true);
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false); // drawn here, between rows
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedWidth(kThumbnailWidth + 2 * kMargin + 2 * frameWidth() + 24);
    // Each start of a running timer begins the 150 ms again, so a burst of edits ends in one
    // rebuild after the last of them.
    m_rebuild.setSingleShot(true);
    m_rebuild.setInterval(150);
    connect(&m_rebuild, &QTimer::timeout, this, [this] { rebuildPending(); });
    // The keys of the list (arrows, Home, End) move through the pages too.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // Connected after setModel, which gives the view a new selection model. m_marking is set
        // while setCurrentPage moves the selection itself; without it, showing a page would
        // request that page again.
        if (!m_marking && index.isValid() && index.row() != m_current)
            emit pageChosen(index.row());
    });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // Covers a click on the list's current row when the panel's page differs, where
        // currentChanged stays silent. Once the owner has answered the first signal with
        // setCurrentPage, the test fails and nothing is sent twice.
        if (index.isValid() && index.row() != m_current)
            emit pageChosen(index.row());
    });
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // Activation is passed on even for the current page, unlike a click.
        if (index.isValid())
            emit pageChosen(index.row());
    });
}

PageListPanel::~PageListPanel()
{
    if (m_context && m_paint.Destroy)
        m_paint.Destroy(&m_context);
}

// Pending rows are dropped because their numbers belong to the old page order. The reload comes
// before setCurrentPage, which checks its index against the model's row count.
void PageListPanel::documentChanged()
{
    m_pending.clear();
    m_model->reload();
    setCurrentPage(m_document.currentIndex(), true);
}

void PageListPanel::sync()
{
    if (!m_model->inStep())
        documentChanged();
    else
        viewport()->update();
    setCurrentPage(m_document.currentIndex());
}

// Just notes the row and restarts the timer. The old thumbnail stays valid and visible until the
// timer fires.
void PageListPanel::pageChanged(int index)
{
    if (index < 0 || index >= m_document.pageCount())
        return;
    m_pending.insert(index);
    m_rebuild.start();
}

void PageListPanel::allPagesChanged()
{
    // Outdates every kept thumbnail at once without visiting the pages; each is rebuilt when its
    // row is next painted.
    ++m_generation;
    viewport()->update();
}

// Builds nothing itself: it marks thumbnails stale and asks for a repaint, so a page out of view
// waits until it is scrolled in. A page without a thumbnail needs no mark.
void PageListPanel::rebuildPending()
{
    for (int row : m_pending) {
        if (FaxPage* page = m_document.pageAt(row))
            if (PageThumbnail* kept = keptThumbnail(*page))
                kept->stale = true;
        update(m_model->index(row));
    }
    m_pending.clear();
}

void PageListPanel::setCurrentPage(int index, bool reveal)
{
    const int old = m_current;
    // Set before the selection moves, so code reached from there already sees the new page. An
    // index out of range is kept as well, but clears the selection.
    m_current = index;
    if (old >= 0 && old < m_model->rowCount())
        update(m_model->index(old));
    if (index < 0 || index >= m_model->rowCount()) {
        clearSelection();
        return;
    }
    const QModelIndex row = m_model->index(index);
    m_marking = true;
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    m_marking = false;
    // Scrolls for a new page or on request. A plain sync on the same page leaves the user's scroll
    // position alone.
    if (reveal || index != old)
        scrollTo(row);
    update(row);
}

// Tells whether a current thumbnail is kept, without building one as thumbnail() would.
bool PageListPanel::hasThumbnail(int index) const
{
    const FaxPage* page = m_document.pageAt(index);
    const PageThumbnail* kept = page ? keptThumbnail(*page) : nullptr;
    return kept && !kept->stale && kept->generation == m_generation;
}

QImage PageListPanel::thumbnail(int index)
{
    FaxPage* page = m_document.pageAt(index);
    if (!page)
        return {};
    PageThumbnail* kept = keptThumbnail(*page);
    if (kept && !kept->stale && kept->generation == m_generation)
        return kept->image;
    // The page view hangs nothing else there: the thumbnail is its display resource.
    if (!kept) {
        auto made = std::make_unique<PageThumbnail>();
        kept = made.get();
        page->viewData = std::move(made);
    }
    // A null result is kept like any other, so a page that can't be drawn isn't tried again at
    // each repaint, but only after it is marked stale or the generation moves on.
    kept->image = pageThumbnail(*page, m_tools, m_paint, m_context, {kThumbnailWidth, kThumbnailHeight});
    kept->generation = m_generation;
    kept->stale = false;
    ++m_built;
    return kept->image;
}

// The caller runs the menu and disposes of it; until then the panel is its parent. The row is
// captured by value, so the request names the row the menu was opened on.
QMenu* PageListPanel::contextMenuFor(int row)
{
    if (row < 0 || row >= m_document.pageCount())
        return nullptr;
    auto* menu = new QMenu(this);
    const CommandSpec* spec = findCommand(kCmdDeletePage);
    QAction* remove = menu->addAction(QString::fromUtf8(spec ? spec->text : "Delete the page"));
    remove->setObjectName(QString::number(kCmdDeletePage));
    // A document keeps at least one page.
    remove->setEnabled(m_document.pageCount() > 1);
    connect(remove, &QAction::triggered, this, [this, row] { emit pageDeleteRequested(row); });
    return menu;
}

void PageListPanel::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    QMenu* menu = index.isValid() ? contextMenuFor(index.row()) : nullptr;
    if (!menu)
        return;
    menu->exec(event->globalPos());
    menu->deleteLater();
}

// The payload is the panel's address and the row as decimal text, such as "94012345 3". The caller
// owns the returned object.
QMimeData* PageListPanel::dragData(int row) const
{
    auto* carried = new QMimeData;
    const QString text = QStringLiteral("%1 %2").arg(reinterpret_cast<quintptr>(this)).arg(row);
    carried->setData(QString::fromLatin1(kPageRowMime), text.toLatin1());
    return carried;
}

int PageListPanel::draggedRow(const QMimeData* carried) const
{
    if (!carried || !carried->hasFormat(QString::fromLatin1(kPageRowMime)))
        return -1;
    const QList<QByteArray> parts = carried->data(QString::fromLatin1(kPageRowMime)).split(' ');
    if (parts.size() != 2)
        return -1;
    bool ok = false;
    const quintptr panel = parts[0].toULongLong(&ok);
    // The address is just compared, never followed. It turns away rows dragged from another panel,
    // whose numbers mean nothing here.
    if (!ok || panel != reinterpret_cast<quintptr>(this))
        return -1;
    const int row = parts[1].toInt(&ok);
    // The row is checked against the present page count, as the document may have shrunk since the
    // drag began.
    return ok && row >= 0 && row < m_document.pageCount() ? row : -1;
}

void PageListPanel::startDrag(Qt::DropActions)
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData(index.row()));
    const QImage image = thumbnail(index.row());
    if (!image.isNull())
        drag->setPixmap(QPixmap::fromImage(image.scaled(image.size() / 2)));
    // The move itself is done by the drop (the document changes once).
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // exec returns after the drop or a cancel, so this also removes a line left by an abandoned
    // drag.
    m_dropLine = -1;
    viewport()->update();
}

// Returns a gap, not a row: 0 is above the first page and the page count is below the last. The
// lower half of row 2 gives gap 3, its upper half gap 2.
int PageListPanel::insertionAt(QPoint point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return point.y() < 0 ? 0 : m_document.pageCount();
    const QRect cell = visualRect(index);
    return point.y() > cell.center().y() ? index.row() + 1 : index.row();
}

void PageListPanel::dragEnterEvent(QDragEnterEvent* event)
{
    if (draggedRow(event->mimeData()) < 0) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PageListPanel::dragMoveEvent(QDragMoveEvent* event)
{
    if (draggedRow(event->mimeData()) < 0) {
        event->ignore();
        return;
    }
    m_dropLine = insertionAt(event->position().toPoint());
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PageListPanel::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_dropLine = -1;
    viewport()->update();
    event->accept();
}

// Turns the gap into the index the page has after its move. With five pages, row 1 dropped at gap
// 4 goes to 3, while gaps 1 and 2 both give 1, its own place, and request nothing.
bool PageListPanel::dropRowAt(int from, QPoint point)
{
    const int insertion = insertionAt(point);
    // Dropped after itself, the page first leaves its place.
    const int to = std::clamp(insertion > from ? insertion - 1 : insertion, 0, m_document.pageCount() - 1);
    if (from < 0 || to == from)
        return false;
    emit pageMoveRequested(from, to);
    return true;
}

void PageListPanel::dropEvent(QDropEvent* event)
{
    m_dropLine = -1;
    viewport()->update();
    const int from = draggedRow(event->mimeData());
    if (from < 0) {
        event->ignore();
        return;
    }
    // Ignored as a move by the drag's source: nothing is removed afterwards.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The result isn't needed: a drop on the page's own place is accepted too, but emits no
    // request.
    dropRowAt(from, event->position().toPoint());
}

// Painting, mouse and drag events of the list all pass through here, so the thumbnail builds
// started by the delegate also run inside the trap.
bool PageListPanel::viewportEvent(QEvent* event)
{
    return trapFaults("PageListPanel::viewportEvent", true, [&] { return QListView::viewportEvent(event); });
}

void PageListPanel::paintEvent(QPaintEvent* event)
{
    // The rows are painted first, so that the drop line lies on top of them.
    QListView::paintEvent(event);
    if (m_dropLine < 0)
        return;
    QPainter painter(viewport());
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    // The gap after the last page has no row of its own, so the line goes to the bottom edge of
    // the last row. With five pages, gap 5 uses row 4.
    const bool below = m_dropLine >= count;
    const QRect cell = visualRect(m_model->index(below ? count - 1 : m_dropLine));
    const int y = below ? cell.bottom() : cell.top();
    painter.setPen(QPen(palette().highlight().color(), 3));
    painter.drawLine(cell.left() + 2, y, cell.right() - 2, y);
}

} // namespace orvalis::pelodesk

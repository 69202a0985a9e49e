#include "orvalis/net/document_pages.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvalis {

DocumentPages::DocumentPages(const FaxDocument& document, PageObjects* objects)
    : DocumentPages(document, objects, std::make_shared<std::mutex>())
{
}

DocumentPages::DocumentPages(const FaxDocument& document, PageObjects* objects, std::shared_ptr<std::mutex> objectsLock)
    : m_document(document), m_objects(objects), m_objectsLock(std::move(objectsLock))
{
}

std::unique_ptr<SessionPages> DocumentPages::openReader()
{
    // Reading the document's rows from several threads is safe; the tools
    // are called under the shared lock.
    return std::unique_ptr<SessionPages>(new DocumentPages(m_document, m_objects, m_objectsLock));
}

int DocumentPages::pageCount() const
{
    return m_document.pageCount();
}

bool DocumentPages::pageFine(int index) const
{
    const FaxPage* page = m_document.pageAt(index);
    return page && page->header.resolution == kFine;
}

bool DocumentPages::composePage(int index, bool normalForced)
{
    releasePage();
    const FaxPage* page = m_document.pageAt(index);
    if (!page)
        return false;
    const PageHeader& h = page->header;
    if (h.width <= 0 || h.rows <= 0 || h.width > kMaxPageWidth || h.rows > kMaxPageRows)
        return false;
    const auto width = static_cast<size_t>(h.width);
    const auto rows = static_cast<size_t>(h.rows);
    const size_t rowBytes = (width + 7) / 8;
    // The image rendered for output has rows padded to 16 bits.
    const size_t stride = (width + 15) / 16 * 2;
    try {
        m_image.assign(rows * stride, 0xFF);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Straight from the file when the page is not in memory: the document
    // keeps no page for the upload.
    if (!page->copyRows(m_image.data(), stride, rowBytes)) {
        releasePage();
        return false;
    }
    if (m_objects) {
        std::lock_guard<std::mutex> lock(*m_objectsLock);
        m_objects->drawObjects(*page, m_image.data(), stride);
    }

    // Normal mode forced on a fine page: each pair of lines becomes their
    // union of black pixels (1 = white, so a bitwise AND).
    if (normalForced && h.resolution == kFine) {
        for (size_t y = 0; y + 1 < rows; y += 2) {
            uint8_t* a = m_image.data() + y * stride;
            uint8_t* b = a + stride;
            for (size_t x = 0; x < stride; ++x)
                a[x] = b[x] = static_cast<uint8_t>(a[x] & b[x]);
        }
    }

    m_bandFirst = -1;
    m_view = t4::RasterView{m_image.data(), h.width, h.rows, stride, h.resolution,
                            h.orientation == kLandscape ? t4::Orientation::Landscape : t4::Orientation::Portrait};
    m_faxRows = t4::faxRowCount(m_view);
    if (m_faxRows < 0) {
        releasePage();
        return false;
    }
    return true;
}

int DocumentPages::faxRowCount() const
{
    return m_faxRows;
}

size_t DocumentPages::codeFaxRow(int row, uint8_t* out)
{
    if (row < 0 || row >= m_faxRows)
        return 0;
    if (m_view.orientation == t4::Orientation::Portrait)
        return t4::codeFaxRow(m_view.bits + static_cast<size_t>(row) * m_view.stride, out);
    // Landscape: the fax rows are turned a band at a time (every rendered
    // row read once for the band) and coded from the band.
    const int first = row / t4::kWideBandRows * t4::kWideBandRows;
    if (first != m_bandFirst) {
        if (m_band.empty())
            m_band.resize(static_cast<size_t>(t4::kWideBandRows) * t4::kRowBytes);
        if (!t4::rotateColumns(m_view, first / 8, t4::kWideBandRows / 8, m_band.data(), t4::kRowBytes))
            return 0;
        m_bandFirst = first;
    }
    return t4::codeFaxRow(m_band.data() + static_cast<size_t>(row - first) * t4::kRowBytes, out);
}

bool DocumentPages::sendObjectData(int index, const NetInterface& net, void* owner, std::string* error)
{
    const FaxPage* page = m_document.pageAt(index);
    if (page && m_objects) {
        std::lock_guard<std::mutex> lock(*m_objectsLock);
        return m_objects->sendObjectData(*page, net, owner, error);
    }
    return true;
}

void DocumentPages::releasePage()
{
    std::vector<uint8_t>().swap(m_image);
    m_bandFirst = -1;
    m_view = t4::RasterView{};
    m_faxRows = 0;
}

} // namespace orvalis

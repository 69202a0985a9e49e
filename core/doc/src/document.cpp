// The in-memory document: page creation, the cadre list, numbering.
#include "orvalis/doc/document.h"

#include "orvalis/doc/plr_format.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvalis {

// Keeps a fax document's pages, each with a raster that may still lie in a file and a linked list
// of cadres. PageRaster::load reads rows on first use, drop gives their memory back while they are
// unchanged, and copyRows serves them from either place. Page order lives in the headers' page
// numbers, not in m_pages: insertPage adds at the end and renumber shifts the others, so lookups
// search by number. Tool data needs a CadreToolHost to be freed, which the FaxPage destructor
// lacks, so releasePage runs before a page is destroyed.
int platformCode()
{
    return 4;
}

// Rounds a row up to whole 32-bit units for code 4, else 16-bit: width 1730 gives 1760 bits, 220
// bytes, with code 4, and 1744 bits, 218 bytes, otherwise. The 64-bit sum keeps widths near the
// int32_t limit from overflowing.
int32_t rowStride(int32_t width, int code)
{
    if (width <= 0)
        return 0;
    const int64_t bits = code == 4 ? 32 : 16;
    const int64_t padded = (static_cast<int64_t>(width) + bits - 1) / bits * bits;
    return static_cast<int32_t>(padded / 8);
}

Cadre* newCadre()
{
    return new (std::nothrow) Cadre{};
}

// Leaves toolData alone; releaseCadres hands that to the tool first.
void freeCadre(Cadre* cadre)
{
    if (!cadre)
        return;
    // The point nodes belong to the record.
    auto* node = static_cast<CadrePointNode*>(cadre->pointNodes);
    while (node) {
        CadrePointNode* next = node->next;
        delete node;
        node = next;
    }
    delete cadre;
}

// ---- PageRaster

bool PageRaster::load() const
{
    // The acquire pairs with the release store below, so a thread that sees true also sees the
    // filled m_bytes and m_unreadable without taking the lock.
    if (m_inMemory.load(std::memory_order_acquire))
        return true;
    const std::lock_guard<std::mutex> lock(m_loading);
    // Another thread may have finished the load while this one waited for the lock.
    if (m_inMemory.load(std::memory_order_relaxed))
        return true;
    const StoredRows& rows = *m_stored;
    std::vector<uint8_t> bytes;
    try {
        // Padding bytes are white, as for a page that was created.
        bytes.assign(static_cast<std::size_t>(rows.rows()) * static_cast<std::size_t>(rows.stride()), 0xFF);
    } catch (const std::bad_alloc&) {
        // The flag stays false, so the next access tries again; until then bytes() returns an
        // empty vector.
        return false;
    }
    if (!rows.read(bytes.data(), static_cast<std::size_t>(rows.stride()))) {
        // Readers of the bytes get a raster of the page's size, never a short one.
        std::fill(bytes.begin(), bytes.end(), uint8_t{0xFF});
        // The raster still counts as loaded, so the read is not repeated; this mark makes copyRows
        // and drop refuse the white rows.
        m_unreadable = true;
    }
    m_bytes = std::move(bytes);
    m_inMemory.store(true, std::memory_order_release);
    return true;
}

std::vector<uint8_t>& PageRaster::bytes()
{
    (void)load();
    return m_bytes;
}

const std::vector<uint8_t>& PageRaster::bytes() const
{
    (void)load();
    return m_bytes;
}

// Cuts the tie to the file: with m_stored gone, drop can no longer discard these bytes.
void PageRaster::assign(std::size_t n, uint8_t value)
{
    m_stored.reset();
    m_unreadable = false;
    m_bytes.assign(n, value);
    m_inMemory.store(true, std::memory_order_release);
}

PageRaster& PageRaster::operator=(std::vector<uint8_t> bytes)
{
    m_stored.reset();
    m_unreadable = false;
    m_bytes = std::move(bytes);
    m_inMemory.store(true, std::memory_order_release);
    return *this;
}

void PageRaster::setStored(std::shared_ptr<const StoredRows> rows)
{
    m_unreadable = false;
    m_stored = std::move(rows);
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint8_t>().swap(m_bytes);
    // Null rows leave an empty raster that counts as in memory, so load never dereferences a null
    // m_stored.
    m_inMemory.store(m_stored == nullptr, std::memory_order_release);
}

bool PageRaster::drop()
{
    if (!inMemory())
        return true;
    if (!m_stored || m_unreadable)
        return false;
    const StoredRows& rows = *m_stored;
    const auto stride = static_cast<std::size_t>(rows.stride());
    const auto rowBytes = static_cast<std::size_t>(rows.bytesPerRow());
    const std::size_t count = static_cast<std::size_t>(rows.rows());
    // A raster resized since loading cannot match the file.
    if (m_bytes.size() != count * stride)
        return false;
    // Unchanged means equal to the file, row by row (padding aside): the
    // raster may have been written through any of its accessors.
    std::vector<uint8_t> stored;
    try {
        stored.resize(count * rowBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!rows.read(stored.data(), rowBytes))
        return false;
    for (std::size_t y = 0; y < count; ++y)
        if (std::memcmp(m_bytes.data() + y * stride, stored.data() + y * rowBytes, rowBytes) != 0)
            return false;
    std::vector<uint8_t>().swap(m_bytes);
    m_inMemory.store(false, std::memory_order_release);
    return true;
}

// ---- FaxPage

bool FaxPage::copyRows(uint8_t* out, std::size_t outStride, std::size_t rowBytes) const
{
    const PageRaster& r = raster;
    if (!r.inMemory()) {
        // Reads straight into out and leaves the raster unloaded, so copying many pages does not
        // fill memory.
        const StoredRows& rows = *r.stored();
        if (rows.rows() != header.rows || rowBytes > static_cast<std::size_t>(rows.stride()) || rowBytes > outStride)
            return false;
        const auto stored = static_cast<std::size_t>(rows.bytesPerRow());
        if (!rows.read(out, outStride))
            return false;
        // The file's rows may be narrower than asked: with 216 stored bytes and rowBytes 220,
        // bytes 216 to 219 of each row turn white, as load would leave them.
        if (rowBytes > stored)
            for (std::size_t y = 0; y < static_cast<std::size_t>(rows.rows()); ++y)
                std::memset(out + y * outStride + stored, 0xFF, rowBytes - stored);
        return true;
    }
    const std::vector<uint8_t>& bytes = r.bytes();
    if (r.unreadable() || header.rows < 0 || stride <= 0 || rowBytes > static_cast<std::size_t>(stride) || rowBytes > outStride)
        return false;
    const auto rows = static_cast<std::size_t>(header.rows);
    const auto from = static_cast<std::size_t>(stride);
    if (bytes.size() < rows * from)
        return false;
    for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(out + y * outStride, bytes.data() + y * from, rowBytes);
    return true;
}

FaxPage::~FaxPage()
{
    releaseCadres(nullptr);
}

// The page takes ownership. The cadre must not be in another list, as its links are overwritten,
// and pageHeader points into this page.
void FaxPage::appendCadre(Cadre* cadre)
{
    cadre->next = nullptr;
    cadre->previous = lastCadre;
    if (lastCadre)
        lastCadre->next = cadre;
    else
        firstCadre = cadre;
    lastCadre = cadre;
    cadre->pageHeader = &header;
    cadre->page = header.pageNumber;
}

// The cadre must be in this page's list: one without neighbours resets both ends. The caller owns
// it afterwards.
void FaxPage::unlinkCadre(Cadre* cadre)
{
    if (cadre->previous)
        cadre->previous->next = cadre->next;
    else
        firstCadre = cadre->next;
    if (cadre->next)
        cadre->next->previous = cadre->previous;
    else
        lastCadre = cadre->previous;
    cadre->next = nullptr;
    cadre->previous = nullptr;
}

int FaxPage::cadreCount() const
{
    int count = 0;
    for (const Cadre* c = firstCadre; c; c = c->next)
        ++count;
    return count;
}

void FaxPage::releaseCadres(CadreToolHost* host)
{
    Cadre* c = firstCadre;
    while (c) {
        Cadre* next = c->next;
        if (host && c->toolData) {
            CadreTool* tool = host->toolOf(*c);
            // Must come before freeCadre, since the tool reads toolData from the record.
            if (tool && tool->hasFreeDataCadre())
                tool->FreeDataCadre(c);
        }
        freeCadre(c);
        c = next;
    }
    firstCadre = nullptr;
    lastCadre = nullptr;
}

std::unique_ptr<FaxPage> createPage(int32_t width, int32_t rows, int32_t bytesPerRow)
{
    if (width <= 0 || width > kMaxPageWidth || rows <= 0 || rows > kMaxPageRows)
        return nullptr;
    // Width 1730 has a stride of 220, so bytesPerRow may be 216 to 220. Below width 8 the lower
    // bound is 0, hence the separate test for a positive value.
    const int32_t stride = rowStride(width);
    // A row must hold its width: a narrower bytes-per-row would let a small
    // file claim a raster many times its own size.
    if (bytesPerRow < width / 8 || bytesPerRow <= 0 || bytesPerRow > stride)
        return nullptr;
    std::unique_ptr<FaxPage> page(new (std::nothrow) FaxPage);
    if (!page)
        return nullptr;
    try {
        page->raster.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride), 0xFF);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    page->stride = stride;
    page->header.width = width;
    page->header.rows = rows;
    page->header.bytesPerRow = bytesPerRow;
    return page;
}

std::unique_ptr<FaxPage> createBlankPage(Orientation orientation, Resolution resolution)
{
    int32_t width = kFaxRowPixels;
    int32_t rows = resolution == kFine ? kFineRows : kNormalRows;
    if (orientation == kLandscape)
        std::swap(width, rows);
    auto page = createPage(width, rows, width / 8);
    if (!page)
        return nullptr;
    page->header.orientationCopy = orientation;
    page->header.orientation = orientation;
    page->header.resolution = resolution;
    return page;
}

FaxDocument::~FaxDocument()
{
    clearPages();
}

FaxPage* FaxDocument::page(int number) const
{
    for (const auto& p : m_pages)
        if (p->header.pageNumber == number)
            return p.get();
    return nullptr;
}

FaxPage& FaxDocument::appendPage(std::unique_ptr<FaxPage> page)
{
    return insertPage(pageCount(), std::move(page));
}

FaxPage& FaxDocument::insertPage(int index, std::unique_ptr<FaxPage> page)
{
    index = std::clamp(index, 0, pageCount());
    // Makes room before the new page joins m_pages, so it is not shifted itself. Inserting at
    // index 1 into pages 1, 2, 3 leaves them as 1, 3, 4 and the new page becomes 2, held last.
    renumber(index + 1, 1);
    page->header.pageNumber = index + 1;
    for (Cadre* c = page->firstCadre; c; c = c->next) {
        c->page = index + 1;
        c->pageHeader = &page->header;
    }
    m_pages.push_back(std::move(page));
    if (m_current < 0)
        m_current = 0;
    return *m_pages.back();
}

bool FaxDocument::removePage(int index)
{
    const int number = index + 1;
    auto it = std::find_if(m_pages.begin(), m_pages.end(),
                           [number](const auto& p) { return p->header.pageNumber == number; });
    if (it == m_pages.end())
        return false;
    releasePage(**it);
    m_pages.erase(it);
    renumber(number + 1, -1);
    // Removing the last remaining page leaves -1, meaning no current page.
    if (m_current >= pageCount())
        m_current = pageCount() - 1;
    return true;
}

// Unlike removePage, releases nothing: cadres, tool data, editorData and viewData go to the caller
// with the page.
std::unique_ptr<FaxPage> FaxDocument::takePage(int index)
{
    const int number = index + 1;
    auto it = std::find_if(m_pages.begin(), m_pages.end(),
                           [number](const auto& p) { return p->header.pageNumber == number; });
    if (it == m_pages.end())
        return nullptr;
    std::unique_ptr<FaxPage> page = std::move(*it);
    m_pages.erase(it);
    renumber(number + 1, -1);
    if (m_current >= pageCount())
        m_current = pageCount() - 1;
    return page;
}

void FaxDocument::clearPages()
{
    for (auto& p : m_pages)
        releasePage(*p);
    m_pages.clear();
    m_current = -1;
}

void FaxDocument::setCurrentIndex(int index)
{
    // The empty case is split off because std::clamp needs a lower bound not above the upper, and
    // here that would be 0 and -1.
    m_current = m_pages.empty() ? -1 : std::clamp(index, 0, pageCount() - 1);
}

void FaxDocument::renumber(int fromNumber, int delta)
{
    for (auto& p : m_pages) {
        if (p->header.pageNumber < fromNumber)
            continue;
        // Header and cadres change together, so each cadre's page matches its header.
        p->header.pageNumber += delta;
        for (Cadre* c = p->firstCadre; c; c = c->next)
            c->page = p->header.pageNumber;
    }
}

void FaxDocument::releasePage(FaxPage& page)
{
    page.releaseCadres(m_toolHost);
    page.editorData.reset();
    page.viewData.reset();
}

} // namespace orvalis

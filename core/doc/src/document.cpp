// The in-memory document: page creation, the cadre list, numbering.
#include "orvalis/doc/document.h"

#include "orvalis/doc/plr_format.h"

#include <algorithm>
#include <new>

namespace orvalis {

// Builds pages and keeps their numbering and cadre lists consistent. Pages sit in a vector whose
// order carries no meaning; the number in each page's header is what lookups use, so insertion and
// removal both go through renumber to keep numbers at 1..count. Cadres hold copies of that number
// and a pointer to the header, which must follow along. Teardown runs through releaseCadres, which
// needs the tool host to free tool data before the records themselves go.
int platformCode()
{
    return 4;
}

int32_t rowStride(int32_t width, int code)
{
    if (width <= 0)
        return 0;
    const int64_t bits = code == 4 ? 32 : 16;
    // Rounds up to whole padding units: width 1128 gives 1159 / 32 = 36 units, 1152 bits, so 144
    // bytes; with 16-bit padding it is 1136 bits, 142 bytes.
    const int64_t padded = (static_cast<int64_t>(width) + bits - 1) / bits * bits;
    return static_cast<int32_t>(padded / 8);
}

Cadre* newCadre()
{
    return new (std::nothrow) Cadre{};
}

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

FaxPage::~FaxPage()
{
    // With no host only the records and their point nodes are freed. After an earlier
    // releaseCadres the list is empty and this does nothing.
    releaseCadres(nullptr);
}

void FaxPage::appendCadre(Cadre* cadre)
{
    cadre->next = nullptr;
    cadre->previous = lastCadre;
    if (lastCadre)
        lastCadre->next = cadre;
    else
        firstCadre = cadre;
    lastCadre = cadre;
    // The pointer stays valid while the document's page vector grows, because pages are
    // non-copyable and held by unique_ptr.
    cadre->pageHeader = &header;
    cadre->page = header.pageNumber;
}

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
        // Read before freeCadre, which destroys the link. The tool call also has to come first,
        // since it works on the live record.
        Cadre* next = c->next;
        if (host && c->toolData) {
            CadreTool* tool = host->toolOf(*c);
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
    const int32_t stride = rowStride(width);
    // A row must hold its width: a narrower bytes-per-row would let a small
    // file claim a raster many times its own size.
    if (bytesPerRow < width / 8 || bytesPerRow <= 0 || bytesPerRow > stride)
        return nullptr;
    std::unique_ptr<FaxPage> page(new (std::nothrow) FaxPage);
    if (!page)
        return nullptr;
    try {
        // Sets the padding bytes white too. With the limits above, the largest raster is 16384
        // rows of 2048 bytes, 32 MiB.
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
    // Runs before the new page joins the vector, so the newcomer is not shifted itself. With 3
    // pages and index 1, pages 2 and 3 become 3 and 4 and the new page takes 2.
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
    // Must precede erase: the page's destructor has no tool host to free tool data with.
    releasePage(**it);
    m_pages.erase(it);
    renumber(number + 1, -1);
    // Removing the only page gives -1, the value for no pages.
    if (m_current >= pageCount())
        m_current = pageCount() - 1;
    return true;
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
    // The empty case is split off because std::clamp needs its lower bound not above the upper,
    // and here that would be 0 and -1.
    m_current = m_pages.empty() ? -1 : std::clamp(index, 0, pageCount() - 1);
}

void FaxDocument::renumber(int fromNumber, int delta)
{
    for (auto& p : m_pages) {
        if (p->header.pageNumber < fromNumber)
            continue;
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

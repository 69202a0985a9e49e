// The in-memory fax document: pages with their raster, header and objects.
//
// Raster convention: 1 bit per pixel, most significant bit leftmost, bit 1 =
// white. Rows are `rowStride(width)` bytes apart in memory (32-bit padding on
// this platform); files hold rows of exactly `bytesPerRow` bytes.
#pragma once

#include "orvalis/tools/cadre.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvalis {

class CadreToolHost;

// Page shapes and resolution flags.
enum Orientation : int32_t {
    kPortrait = 0,
    kLandscape = 1
};
enum Resolution : int32_t {
    kNormal = 0,
    kFine = 1
};

constexpr int32_t kFaxRowPixels = 1728;
constexpr int32_t kFaxRowBytes = 216;
constexpr int32_t kFineRows = 2256;
constexpr int32_t kNormalRows = 1128;
// Longest document path, characters, terminating NUL not counted.
constexpr std::size_t kMaxPathLength = 260;

// Defensive limits on page geometry read from outside input: they keep a
// corrupt file from asking for gigabytes of raster (the largest page the
// suite makes is 2256 x 2256).
constexpr int32_t kMaxPageWidth = 16384;
constexpr int32_t kMaxPageRows = 16384;

// The platform code stored in file headers: 4 (32-bit row padding).
[[nodiscard]] int platformCode();
// Row stride in bytes for a width in pixels: rounded up to 32 bits with
// platform code 4, to 16 bits otherwise. Returns 0 for a width <= 0.
[[nodiscard]] int32_t rowStride(int32_t width, int code = platformCode());

// Something the page view or the editor hangs on a page or a document. The
// owner (page or document) deletes it when it goes.
class Attachment {
public:
    virtual ~Attachment() = default;
};

// Allocates a zero-filled cadre record; freeCadre releases it (not its tool data).
Cadre* newCadre();
void freeCadre(Cadre* cadre);

// One page: header, raster (rows x stride bytes, owned) and its cadre list,
// a doubly linked list through Cadre::next/previous in stacking order (first
// = bottom-most). The page owns its cadre records; their tool data belongs to
// their tools and is released through a CadreToolHost (releaseCadres).
struct FaxPage {
    FaxPage() = default;
    FaxPage(const FaxPage&) = delete;
    FaxPage& operator=(const FaxPage&) = delete;
    // Frees remaining cadre records; it cannot reach the tools, so owners
    // call releaseCadres first.
    ~FaxPage();

    PageHeader header{};
    int32_t stride = 0; // bytes between rows in raster
    std::vector<uint8_t> raster; // rows x stride bytes
    Cadre* firstCadre = nullptr;
    Cadre* lastCadre = nullptr;
    std::unique_ptr<Attachment> viewData; // the page view's display resources
    std::unique_ptr<Attachment> editorData; // the editor's saved list and records

    uint8_t* row(int32_t y) { return raster.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride); }
    const uint8_t* row(int32_t y) const { return raster.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride); }

    // Appends at the top of the stack; sets the cadre's pageHeader and page.
    void appendCadre(Cadre* cadre);
    // Unlinks a cadre of this page (not freed; the caller owns it then).
    void unlinkCadre(Cadre* cadre);
    int cadreCount() const;
    // Frees every cadre: tool data through host (when host and data exist), then the record.
    void releaseCadres(CadreToolHost* host);
};

// A page of the given geometry with an all-white raster and stride rowStride(width);
// nullptr when the geometry is out of range (width or rows <= 0 or above the
// limits, bytesPerRow below width / 8 or wider than the stride) or memory
// runs out.
std::unique_ptr<FaxPage> createPage(int32_t width, int32_t rows, int32_t bytesPerRow);
// A blank white page of one of the four shapes the program creates
// (1728x1128, 1728x2256, 1128x1728, 2256x1728); orientation copy = orientation.
std::unique_ptr<FaxPage> createBlankPage(Orientation orientation, Resolution resolution);

// The open document. Pages are held in a sequence whose order is not
// significant (files are written in held order); each has a distinct page
// number 1..count, and pages are found by number.
class FaxDocument {
public:
    FaxDocument() = default;
    FaxDocument(const FaxDocument&) = delete;
    FaxDocument& operator=(const FaxDocument&) = delete;
    ~FaxDocument();

    // Tool host used to free cadre data when pages go (not owned; may be null).
    void setToolHost(CadreToolHost* host) { m_toolHost = host; }
    CadreToolHost* toolHost() const { return m_toolHost; }

    const std::string& path() const { return m_path; }
    void setPath(std::string path) { m_path = std::move(path); }
    bool modified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }

    int pageCount() const { return static_cast<int>(m_pages.size()); }
    // The page with this 1-based number, or nullptr.
    FaxPage* page(int number) const;
    // The page at 0-based index, that is page number index + 1, or nullptr.
    FaxPage* pageAt(int index) const { return page(index + 1); }
    // The pages in held order. Callers may reorder them, never add or drop.
    std::vector<std::unique_ptr<FaxPage>>& heldPages() { return m_pages; }
    const std::vector<std::unique_ptr<FaxPage>>& heldPages() const { return m_pages; }

    // Adds a page as number count + 1 at the end of the held order.
    FaxPage& appendPage(std::unique_ptr<FaxPage> page);
    // Inserts a page as number index + 1 (0 <= index <= count, clamped);
    // pages from that number on move up by one, their cadres' page too.
    FaxPage& insertPage(int index, std::unique_ptr<FaxPage> page);
    // Removes and frees the page at index (its cadres' data through the tool
    // host); later pages move down. Returns false for an index out of range.
    // The current index is kept in range.
    [[nodiscard]] bool removePage(int index);
    // Removes every page; path, modified flag and view state are kept.
    void clearPages();

    // Current page: -1 when there are no pages.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    FaxPage* currentPage() const { return pageAt(m_current); }

    // Zoom and display settings owned by the page view.
    std::unique_ptr<Attachment> viewState;

private:
    void renumber(int fromNumber, int delta);
    void releasePage(FaxPage& page);

    CadreToolHost* m_toolHost = nullptr;
    std::string m_path;
    bool m_modified = false;
    std::vector<std::unique_ptr<FaxPage>> m_pages;
    int m_current = -1;
};

} // namespace orvalis

// The in-memory fax document: pages with their raster, header and objects.
//
// Raster convention: 1 bit per pixel, most significant bit leftmost, bit 1 =
// white. Rows are `rowStride(width)` bytes apart in memory (32-bit padding on
// this platform); files hold rows of exactly `bytesPerRow` bytes.
#pragma once

#include "orvalis/tools/cadre.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

// Where the rows of a page are kept while they are not in memory: a span of
// a ".plr" file, or a page of printer output decoded again when needed. It
// holds its file open, so it stays readable as long as a page refers to it.
class StoredRows {
public:
    StoredRows(int32_t rows, int32_t bytesPerRow, int32_t stride)
        : m_rows(rows), m_bytesPerRow(bytesPerRow), m_stride(stride) { }
    virtual ~StoredRows() = default;
    StoredRows(const StoredRows&) = delete;
    StoredRows& operator=(const StoredRows&) = delete;

    // Writes rows() rows of bytesPerRow() bytes into out, outStride bytes
    // apart (outStride >= bytesPerRow()); the bytes beyond bytesPerRow() in
    // each row are left as they are. false when the file cannot be read any more
    // (cut short or damaged since it was opened). Safe from several threads.
    [[nodiscard]] virtual bool read(uint8_t* out, std::size_t outStride) const = 0;

    int32_t rows() const { return m_rows; }
    int32_t bytesPerRow() const { return m_bytesPerRow; }
    // The memory stride of the page the rows belong to.
    int32_t stride() const { return m_stride; }

private:
    int32_t m_rows;
    int32_t m_bytesPerRow;
    int32_t m_stride;
};

// The raster of a page: rows x stride bytes. A page read from a file starts
// with its rows still in the file and reads them the first time they are
// used (any access below but inMemory, drop and stored); drop() frees rows
// that are unchanged, and they are read again when next used. A raster that
// was changed is never dropped, so edits stay in memory until they are saved.
//
// Reading the rows from two threads at once is safe; drop() is for the owner
// of the page while nobody else uses it.
class PageRaster {
public:
    using value_type = uint8_t;
    using size_type = std::size_t;
    using iterator = std::vector<uint8_t>::iterator;
    using const_iterator = std::vector<uint8_t>::const_iterator;

    PageRaster() = default;
    PageRaster(const PageRaster&) = delete;
    PageRaster& operator=(const PageRaster&) = delete;

    // The bytes, read in first when they are still in the file. Without
    // memory for them the raster is empty; rows that can no longer be read
    // (the file was cut short by another program) come out white and the
    // raster is unreadable().
    std::vector<uint8_t>& bytes();
    const std::vector<uint8_t>& bytes() const;
    operator const std::vector<uint8_t>&() const { return bytes(); }

    uint8_t* data() { return bytes().data(); }
    const uint8_t* data() const { return bytes().data(); }
    std::size_t size() const { return bytes().size(); }
    bool empty() const { return bytes().empty(); }
    uint8_t& operator[](std::size_t i) { return bytes()[i]; }
    const uint8_t& operator[](std::size_t i) const { return bytes()[i]; }
    iterator begin() { return bytes().begin(); }
    iterator end() { return bytes().end(); }
    const_iterator begin() const { return bytes().begin(); }
    const_iterator end() const { return bytes().end(); }

    // Replaces the rows; the page no longer refers to any file.
    void assign(std::size_t n, uint8_t value);
    void resize(std::size_t n) { bytes().resize(n); }
    PageRaster& operator=(std::vector<uint8_t> bytes);

    friend bool operator==(const PageRaster& a, const PageRaster& b) { return a.bytes() == b.bytes(); }
    friend bool operator==(const PageRaster& a, const std::vector<uint8_t>& b) { return a.bytes() == b; }

    // The rows are in the file until first used; whatever was in memory goes.
    void setStored(std::shared_ptr<const StoredRows> rows);
    const std::shared_ptr<const StoredRows>& stored() const { return m_stored; }
    // Whether the bytes are in memory now (false only for stored rows not yet read or dropped).
    bool inMemory() const { return m_inMemory.load(std::memory_order_acquire); }
    // The stored rows could not be read: the white bytes stand in for them
    // on screen, but the page is neither sent, copied nor saved.
    bool unreadable() const { return inMemory() && m_unreadable; }
    // Frees the bytes when they equal the stored rows (true; also when they
    // are not in memory). false, keeping them, when they were changed or the
    // raster has no stored rows.
    bool drop();

private:
    bool load() const;

    mutable std::vector<uint8_t> m_bytes;
    mutable std::atomic<bool> m_inMemory{true};
    mutable bool m_unreadable = false; // set before m_inMemory
    mutable std::mutex m_loading;
    std::shared_ptr<const StoredRows> m_stored;
};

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
    PageRaster raster; // rows x stride bytes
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
    // Copies rows x rowBytes bytes into out, outStride bytes apart, from
    // memory or from the file without keeping them in memory: for readers
    // that code or render a page and leave it. Bytes of a row beyond its
    // bytesPerRow come out white. false when the rows cannot be read or
    // rowBytes is above the stride or outStride, or the raster is unreadable().
    [[nodiscard]] bool copyRows(uint8_t* out, std::size_t outStride, std::size_t rowBytes) const;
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
    // Removes the page at index and hands it over whole (raster, objects with
    // their tool data, attachments); later pages move down, the current index
    // is kept in range. nullptr for an index out of range. Put it back with
    // insertPage, or release its cadres through the tool host before it goes.
    [[nodiscard]] std::unique_ptr<FaxPage> takePage(int index);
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

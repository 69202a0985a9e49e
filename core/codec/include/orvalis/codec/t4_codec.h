// The raster codec: T.4 one-dimensional (Modified Huffman) coding of fax rows,
// the quarter turn that makes fax rows of a landscape page, and the coded-size
// and sending-time estimate.
//
// Everything here works on a plain raster view and needs no other module; the
// page and document functions over FaxPage/FaxDocument are in page_codec.h.
// Rasters follow the document convention: 1 bit per pixel, most significant
// bit leftmost, bit 1 = white. The codec only codes; it never decodes.
// All functions are pure and thread-safe; the code tables are constant data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvalis::t4 {

// A fax row: 1728 pixels, 216 bytes.
inline constexpr int kRowPixels = 1728;
inline constexpr size_t kRowBytes = 216;

// A row of alternating pixels that starts black has a white run of 0 and then
// 1728 runs of 1: the largest run count a row can have.
inline constexpr size_t kMaxRuns = 1729;

// The largest coded row: white 0 (8 bits) then 864 pairs of white 1 (6 bits)
// and black 1 (3 bits), 7784 bits. Any output position handed to a row coder
// must have this many bytes available.
inline constexpr size_t kMaxCodedRowBytes = 973;

// Portrait pages of 1128 fax rows (and landscape pages 1128 pixels wide) are
// sent with every coded row twice, so the server always receives fine rows.
inline constexpr int kNormalFaxRows = 1128;
inline constexpr int kFineFaxRows = 2256;

// Defensive limit: a page header read from a file may claim any size; more
// fax rows than this are refused so that a corrupt header cannot make the
// coder allocate gigabytes for its coded-page buffer.
inline constexpr int kMaxFaxRows = 16384;

// The line speeds of the sending-time estimate, in bits per second.
inline constexpr std::array<int, 6> kLineSpeeds = {14400, 12200, 9600, 7200, 4800, 2400};

enum class Orientation : int {
    Portrait = 0,
    Landscape = 1
};

// A read-only view of a 1-bit raster owned by someone else. `stride` is the
// distance in bytes from one row to the next (216 for portrait rows; 282/142
// for a landscape page rendered for output, 284/144 for a page raster held in
// memory under platform code 4). The view must stay valid while it is used.
struct RasterView {
    const uint8_t* bits = nullptr;
    int width = 0; // pixels per row
    int rows = 0; // number of rows
    size_t stride = 0;
    int resolution = 0; // 1 = fine, 0 = normal
    Orientation orientation = Orientation::Portrait;
};

// Number of fax rows the page gives: its rows when portrait (then its width
// must be 1728), its width when landscape (then it must have 1728 rows).
// Returns -1 for a view that cannot be coded: null bits, a stride shorter than
// a row, another shape, or more than kMaxFaxRows fax rows.
[[nodiscard]] int faxRowCount(const RasterView& page);

// Number of times each coded row of the page goes on the wire: 2 for a page of
// 1128 fax rows (portrait normal or landscape normal), else 1.
[[nodiscard]] int rowCopies(int faxRows);

// --- One row -------------------------------------------------------------------

// Measures the runs of a 216-byte row as it is, alternately white (1-bits) and
// black (0-bits), white first: runs[0] is 0 when the row starts black. The runs
// add up to 1728. `runs` must hold kMaxRuns entries; returns the run count.
size_t measureRuns(const uint8_t* row, uint16_t* runs);

// Codes a run list (white first, each run at most 2560, summing to 1728) at
// `out`, packed most significant bit first and padded with zero bits to a byte.
// Returns the bytes written, or 0 (nothing written) when the runs do not make a
// 1728-pixel row or when the coded row would not fit in outCapacity bytes.
size_t codeRuns(std::span<const uint16_t> runs, uint8_t* out, size_t outCapacity);

// Prepares and codes one 216-byte row as it goes on the wire: its four leftmost
// pixels count as white (first byte OR 0xF0; the row itself is not changed),
// then its runs are coded as codeRuns does. `out` must have kMaxCodedRowBytes
// bytes available; returns the bytes written (3 to 973). Bytes of `out` after
// the returned count are not touched.
size_t codeFaxRow(const uint8_t* row, uint8_t* out);

// Size in bytes of the row codeFaxRow would write, without writing it, and
// whether the row is all white after preparation (its first run is 1728).
struct RowMeasure {
    size_t codedBytes = 0;
    bool allWhite = false;
};
RowMeasure measureFaxRow(const uint8_t* row);

// --- Landscape pages -------------------------------------------------------------

// Writes fax row x (0 <= x < width) of a landscape view of 1728 rows to `out`
// (216 bytes): pixel p comes from column x of row 1727 - p, which turns the page
// a quarter turn clockwise. Works for the fine (2256) and normal (1128) widths
// alike. Returns false (out untouched) when x or the view is out of range.
[[nodiscard]] bool rotateRow(const RasterView& landscape, int x, uint8_t* out);

// Writes the eight fax rows 8*column .. 8*column+7 of a landscape view at once,
// each 216 bytes, `outStride` bytes apart (at least 216). Rows at or past the
// view's width are still written (from padding bits) and should be ignored.
// Returns false when the column or the view is out of range.
[[nodiscard]] bool rotateColumnBlock(const RasterView& landscape, int column, uint8_t* out, size_t outStride);

// The band rotateColumnBand writes: 64 fax rows, from eight byte columns.
inline constexpr int kBandColumns = 8;
inline constexpr int kBandRows = 8 * kBandColumns;

// Writes the 64 fax rows 8*firstColumn .. 8*firstColumn+63 of a landscape
// view at once (what rotateColumnBlock gives for eight columns), each 216
// bytes, `outStride` bytes apart: one load per rendered row of eight
// columns, one 8x8 bit transpose per byte column. Columns past the view's
// stride read as 0 bits; rows at or past its width should be ignored. false
// when firstColumn or the view is out of range.
[[nodiscard]] bool rotateColumnBand(const RasterView& landscape, int firstColumn, uint8_t* out, size_t outStride);

// The band the page coder turns a landscape page into: 256 fax rows, from 32
// byte columns.
inline constexpr int kWideBandRows = 256;

// Writes the fax rows 8*firstColumn .. 8*(firstColumn+columns)-1 of a
// landscape view, as rotateColumnBand does for each eight columns, but every
// rendered row is read once for all of them. Columns past the view's width
// are not written. false when firstColumn, columns or the view is out of range.
[[nodiscard]] bool rotateColumns(const RasterView& landscape, int firstColumn, int columns, uint8_t* out,
                                 size_t outStride);

// --- Whole pages -----------------------------------------------------------------

// The coded page as it goes on the wire: every fax row prepared and coded in
// order, each twice on a page of 1128 fax rows. The buffer is sized for the
// worst page before coding starts, so it never overflows; it is reused (not
// shrunk) from one page to the next. Move-only.
class CodedPage {
public:
    CodedPage() = default;
    CodedPage(CodedPage&&) noexcept = default;
    CodedPage& operator=(CodedPage&&) noexcept = default;

    const uint8_t* data() const { return m_buffer.get(); }
    size_t size() const { return m_size; }
    std::span<const uint8_t> bytes() const { return {m_buffer.get(), m_size}; }
    size_t capacity() const { return m_capacity; }
    // Fax rows coded (copies not counted) and the number of coded rows sent.
    int faxRows() const { return m_faxRows; }
    int codedRows() const { return m_codedRows; }

    // For coders that fill the page themselves. reserve empties the page and
    // makes room for `bytes` bytes (false when the memory cannot be had);
    // writeArea has capacity() - size() bytes; commit adds bytes written there
    // and refuses (false, nothing added) more than that room.
    [[nodiscard]] bool reserve(size_t bytes);
    void clear();
    uint8_t* writeArea() { return m_buffer.get() + m_size; }
    [[nodiscard]] bool commit(size_t bytes, int faxRowsAdded, int codedRowsAdded);

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_size = 0;
    int m_faxRows = 0;
    int m_codedRows = 0;
};

// Told as a page is coded: called for fax row 0 and then every 32nd row
// (every 16th on a page of 1128 fax rows), with the page's fax row count. It
// runs on the coding thread and must not code pages itself.
class EncodeProgress {
public:
    virtual ~EncodeProgress() = default;
    virtual void rowReached(int row, int rowCount) = 0;
};

// Codes a whole page (portrait rows top to bottom, or the rotated rows of a
// landscape page) into `out`, replacing what it held. Returns 1 on success,
// 0 when the buffer cannot be allocated, -1 when the view cannot be coded
// (see faxRowCount); on failure `out` is empty.
[[nodiscard]] int encodePage(const RasterView& page, CodedPage& out, EncodeProgress* progress = nullptr);

// Worst coded size of a page with this many fax rows, copies included.
size_t worstCodedPageBytes(int faxRows);

// --- Size and time estimate ------------------------------------------------------

// One page's share of the estimate: P, the coded bytes of its inked rows (each
// counted once, plus 2 bytes per row), and its blank rows above its lowest inked
// row, the bottom white rows not counted.
struct PageMeasure {
    int64_t bytes = 0;
    int64_t blankRows = 0;
};

// Measures a page rendered for output, fax rows taken from the last to the
// first. A view that cannot be coded measures {0, 0}.
PageMeasure measurePage(const RasterView& rendered);

struct SizeEstimate {
    int64_t currentPageBytes = 0; // P of the page being shown ("G3 Compression")
    int64_t totalBytes = 0; // T
    int64_t blankRows = 0; // B
    int pages = 0; // N
    // Sending time in seconds at each of kLineSpeeds, in that order:
    // T / (s / 10) + N * 8 + B / 100 + 22, integer divisions.
    std::array<int64_t, kLineSpeeds.size()> seconds{};
};

// Hands the estimate the pages of a document rendered for output, one at a
// time. The view stays valid until the next call; false when the page cannot
// be rendered (it then counts 0 bytes).
class OutputPageSource {
public:
    virtual ~OutputPageSource() = default;
    [[nodiscard]] virtual bool renderPage(int pageIndex, RasterView& view) = 0;
};

// The estimate over pages 0 .. pageCount-1; currentPage is the 0-based index of
// the page shown (its P is reported; an index out of range reports 0).
SizeEstimate estimate(int pageCount, int currentPage, OutputPageSource& pages);

// The estimate from measures already taken, one per page in document order.
SizeEstimate estimateFromMeasures(std::span<const PageMeasure> pages, int currentPage);

} // namespace orvalis::t4

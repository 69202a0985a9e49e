// The row coder, landscape rotation, page coder and estimate.
//
// Runs are found 64 pixels at a time: a row is 27 big-endian 64-bit words, and
// the end of a run is the first bit of the other colour, found with a count of
// leading zeros. Codes go through a 64-bit bit accumulator that stores 32 bits
// at a time, so every code of the tables (up to 25 bits) fits in one step.
#include "orvalis/t4_codec.h"

#include "t4_tables.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace orvalis::t4 {
namespace {

using detail::kBlackRunCodes;
using detail::kPackedBitsMask;
using detail::kWhiteRunCodes;
using detail::PackedCode;

constexpr int kRowWords = kRowPixels / 64;  // 27: a fax row is a whole number of words
static_assert(kRowWords * 64 == kRowPixels);
static_assert(kRowWords * 8 == kRowBytes);

// The first four pixels of every coded row count as white: the white run is
// measured from pixel 4 on.
constexpr int kPreparedWhitePixels = 4;

// Row `index` of a 64-bit word, leftmost pixel in the most significant bit.
inline uint64_t loadWord(const uint8_t* row, int index)
{
    uint64_t word;
    std::memcpy(&word, row + 8 * index, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// First 0-bit (black pixel) at or after `from` (< 1728), or 1728.
inline int endOfWhite(const uint8_t* row, int from)
{
    int index = from >> 6;
    uint64_t other = ~loadWord(row, index) & (~uint64_t{0} >> (from & 63));
    while (other == 0) {
        if (++index == kRowWords) {
            return kRowPixels;
        }
        other = ~loadWord(row, index);
    }
    return index * 64 + std::countl_zero(other);
}

// First 1-bit (white pixel) at or after `from` (< 1728), or 1728.
inline int endOfBlack(const uint8_t* row, int from)
{
    int index = from >> 6;
    uint64_t other = loadWord(row, index) & (~uint64_t{0} >> (from & 63));
    while (other == 0) {
        if (++index == kRowWords) {
            return kRowPixels;
        }
        other = loadWord(row, index);
    }
    return index * 64 + std::countl_zero(other);
}

// Walks the runs of a row, white first, handing each to the sink. With
// whiteFrom = 0 the row is measured as it is; with 4 its first four pixels
// count as white.
template <class Sink>
inline void scanRow(const uint8_t* row, int whiteFrom, Sink& sink)
{
    int pos = 0;
    int end = endOfWhite(row, whiteFrom);
    for (;;) {
        sink.white(end - pos);
        if (end == kRowPixels) {
            return;
        }
        pos = end;
        end = endOfBlack(row, pos);
        sink.black(end - pos);
        if (end == kRowPixels) {
            return;
        }
        pos = end;
        end = endOfWhite(row, pos);
    }
}

inline void storeBigEndian32(uint8_t* out, uint32_t value)
{
    if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap32(value);
    }
    std::memcpy(out, &value, sizeof value);
}

// Packs codes most significant bit first. Fewer than 32 bits wait in the
// accumulator between codes; a code adds at most 25, so 57 bits at most are
// pending before the 32 oldest are stored. Only whole coded bytes are written.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : m_start(out), m_out(out) {}

    void put(PackedCode code)
    {
        const unsigned bits = code & kPackedBitsMask;
        m_acc = (m_acc << bits) | (code >> 5);
        m_pending += bits;
        if (m_pending >= 32) {
            m_pending -= 32;
            storeBigEndian32(m_out, static_cast<uint32_t>(m_acc >> m_pending));
            m_out += 4;
        }
    }
    void white(int run) { put(kWhiteRunCodes[static_cast<size_t>(run)]); }
    void black(int run) { put(kBlackRunCodes[static_cast<size_t>(run)]); }

    // Pads the last byte with zero bits; returns the bytes written.
    size_t finish()
    {
        if (m_pending > 0) {
            const auto last = static_cast<uint32_t>(m_acc << (32 - m_pending));
            const unsigned bytes = (m_pending + 7) / 8;
            for (unsigned i = 0; i < bytes; ++i) {
                m_out[i] = static_cast<uint8_t>(last >> (24 - 8 * i));
            }
            m_out += bytes;
            m_pending = 0;
        }
        return static_cast<size_t>(m_out - m_start);
    }

private:
    uint8_t* m_start;
    uint8_t* m_out;
    uint64_t m_acc = 0;
    unsigned m_pending = 0;
};

// Counts the coded bits of a row without writing it.
struct BitCounter {
    size_t bits = 0;
    int firstRun = -1;
    void white(int run)
    {
        if (firstRun < 0) {
            firstRun = run;
        }
        bits += kWhiteRunCodes[static_cast<size_t>(run)] & kPackedBitsMask;
    }
    void black(int run) { bits += kBlackRunCodes[static_cast<size_t>(run)] & kPackedBitsMask; }
};

struct RunRecorder {
    uint16_t* runs;
    size_t count = 0;
    void white(int run) { runs[count++] = static_cast<uint16_t>(run); }
    void black(int run) { runs[count++] = static_cast<uint16_t>(run); }
};

// Transposes an 8x8 bit matrix held one row per byte, row 0 in the most
// significant byte and column 0 in the most significant bit of each byte.
inline uint64_t transpose8x8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

size_t rowBytesOf(int width) { return (static_cast<size_t>(width) + 7) / 8; }

bool landscapeViewUsable(const RasterView& view)
{
    return view.bits != nullptr && view.orientation == Orientation::Landscape && view.rows == kRowPixels &&
           view.width > 0 && view.stride >= rowBytesOf(view.width);
}

// The page's fax rows in order, handed to `visit(row, index)` one by one,
// forwards or (for the estimate) backwards. The view must be codable.
template <class Visit>
void forEachFaxRow(const RasterView& page, int faxRows, bool backwards, Visit&& visit)
{
    if (page.orientation == Orientation::Portrait) {
        for (int i = 0; i < faxRows; ++i) {
            const int r = backwards ? faxRows - 1 - i : i;
            visit(page.bits + static_cast<size_t>(r) * page.stride, r);
        }
        return;
    }
    // Landscape: eight fax rows per byte column of the rendered page.
    alignas(8) uint8_t block[8 * kRowBytes];
    const int columns = static_cast<int>(rowBytesOf(page.width));
    for (int c = 0; c < columns; ++c) {
        const int column = backwards ? columns - 1 - c : c;
        rotateColumnBlock(page, column, block, kRowBytes);
        for (int k = 0; k < 8; ++k) {
            const int sub = backwards ? 7 - k : k;
            const int x = column * 8 + sub;
            if (x < faxRows) {
                visit(block + static_cast<size_t>(sub) * kRowBytes, x);
            }
        }
    }
}

}  // namespace

int faxRowCount(const RasterView& page)
{
    if (page.bits == nullptr || page.width <= 0 || page.rows <= 0 || page.stride < rowBytesOf(page.width)) {
        return -1;
    }
    switch (page.orientation) {
    case Orientation::Portrait:
        return page.width == kRowPixels && page.rows <= kMaxFaxRows ? page.rows : -1;
    case Orientation::Landscape:
        return page.rows == kRowPixels && page.width <= kMaxFaxRows ? page.width : -1;
    }
    return -1;
}

int rowCopies(int faxRows) { return faxRows == kNormalFaxRows ? 2 : 1; }

size_t measureRuns(const uint8_t* row, uint16_t* runs)
{
    RunRecorder recorder{runs};
    scanRow(row, 0, recorder);
    return recorder.count;
}

size_t codeRuns(std::span<const uint16_t> runs, uint8_t* out, size_t outCapacity)
{
    // Check the run list and the room it needs before writing anything.
    size_t pixels = 0;
    size_t bits = 0;
    bool white = true;
    for (const uint16_t run : runs) {
        if (run > kRowPixels) {
            return 0;
        }
        pixels += run;
        bits += (white ? kWhiteRunCodes[run] : kBlackRunCodes[run]) & kPackedBitsMask;
        white = !white;
    }
    const size_t bytes = (bits + 7) / 8;
    if (pixels != static_cast<size_t>(kRowPixels) || bytes > outCapacity || out == nullptr) {
        return 0;
    }
    BitWriter writer(out);
    white = true;
    for (const uint16_t run : runs) {
        writer.put(white ? kWhiteRunCodes[run] : kBlackRunCodes[run]);
        white = !white;
    }
    return writer.finish();
}

size_t codeFaxRow(const uint8_t* row, uint8_t* out)
{
    BitWriter writer(out);
    scanRow(row, kPreparedWhitePixels, writer);
    return writer.finish();
}

RowMeasure measureFaxRow(const uint8_t* row)
{
    BitCounter counter;
    scanRow(row, kPreparedWhitePixels, counter);
    return RowMeasure{(counter.bits + 7) / 8, counter.firstRun == kRowPixels};
}

bool rotateRow(const RasterView& landscape, int x, uint8_t* out)
{
    if (!landscapeViewUsable(landscape) || x < 0 || x >= landscape.width || out == nullptr) {
        return false;
    }
    // Eight rendered rows per output byte, the lowest of them in the top bit.
    const uint8_t* column = landscape.bits + static_cast<size_t>(x) / 8;
    const int shift = 7 - (x % 8);
    for (size_t j = 0; j < kRowBytes; ++j) {
        unsigned byte = 0;
        for (size_t i = 0; i < 8; ++i) {
            const size_t r = static_cast<size_t>(kRowPixels) - 1 - 8 * j - i;
            byte = (byte << 1) | ((column[r * landscape.stride] >> shift) & 1u);
        }
        out[j] = static_cast<uint8_t>(byte);
    }
    return true;
}

bool rotateColumnBlock(const RasterView& landscape, int column, uint8_t* out, size_t outStride)
{
    if (!landscapeViewUsable(landscape) || column < 0 ||
        static_cast<size_t>(column) >= rowBytesOf(landscape.width) || out == nullptr || outStride < kRowBytes) {
        return false;
    }
    // Output byte j of the eight fax rows gathers rendered rows 1727-8j down
    // to 1720-8j: one 8x8 bit transpose per group of eight rows.
    const size_t stride = landscape.stride;
    const uint8_t* bottom = landscape.bits + static_cast<size_t>(column) + (kRowPixels - 1) * stride;
    for (size_t j = 0; j < kRowBytes; ++j) {
        const uint8_t* p = bottom - 8 * j * stride;
        uint64_t m = 0;
        for (size_t i = 0; i < 8; ++i) {
            m = (m << 8) | p[0];
            p -= stride;
        }
        m = transpose8x8(m);
        for (size_t k = 0; k < 8; ++k) {
            out[k * outStride + j] = static_cast<uint8_t>(m >> (56 - 8 * k));
        }
    }
    return true;
}

bool CodedPage::reserve(size_t bytes)
{
    clear();
    if (bytes <= m_capacity) {
        return true;
    }
    m_buffer.reset();
    m_capacity = 0;
    m_buffer.reset(new (std::nothrow) uint8_t[bytes]);
    if (!m_buffer) {
        return false;
    }
    m_capacity = bytes;
    return true;
}

void CodedPage::clear()
{
    m_size = 0;
    m_faxRows = 0;
    m_codedRows = 0;
}

void CodedPage::commit(size_t bytes, int faxRowsAdded, int codedRowsAdded)
{
    m_size += bytes;
    m_faxRows += faxRowsAdded;
    m_codedRows += codedRowsAdded;
}

size_t worstCodedPageBytes(int faxRows)
{
    if (faxRows <= 0) {
        return 0;
    }
    return static_cast<size_t>(faxRows) * static_cast<size_t>(rowCopies(faxRows)) * kMaxCodedRowBytes;
}

int encodePage(const RasterView& page, CodedPage& out, EncodeProgress* progress)
{
    out.clear();
    const int faxRows = faxRowCount(page);
    if (faxRows < 0) {
        return -1;
    }
    if (!out.reserve(worstCodedPageBytes(faxRows))) {
        return 0;
    }
    // Every row fits: the buffer holds the worst coded row for every copy.
    const int copies = rowCopies(faxRows);
    const int progressEvery = faxRows == kNormalFaxRows ? 16 : 32;
    uint8_t* const start = out.writeArea();
    uint8_t* dst = start;
    forEachFaxRow(page, faxRows, false, [&](const uint8_t* row, int index) {
        if (progress != nullptr && index % progressEvery == 0) {
            progress->rowReached(index, faxRows);
        }
        const size_t n = codeFaxRow(row, dst);
        if (copies == 2) {
            std::memcpy(dst + n, dst, n);
        }
        dst += n * static_cast<size_t>(copies);
    });
    out.commit(static_cast<size_t>(dst - start), faxRows, faxRows * copies);
    return 1;
}

PageMeasure measurePage(const RasterView& rendered)
{
    PageMeasure measure;
    const int faxRows = faxRowCount(rendered);
    if (faxRows < 0) {
        return measure;
    }
    // From the last fax row up: white rows under the lowest inked row are not
    // counted, white rows above it are.
    bool underInk = true;
    forEachFaxRow(rendered, faxRows, true, [&](const uint8_t* row, int) {
        const RowMeasure m = measureFaxRow(row);
        if (!m.allWhite) {
            measure.bytes += static_cast<int64_t>(m.codedBytes) + 2;
            underInk = false;
        } else if (!underInk) {
            ++measure.blankRows;
        }
    });
    return measure;
}

SizeEstimate estimateFromMeasures(std::span<const PageMeasure> pages, int currentPage)
{
    SizeEstimate e;
    e.pages = static_cast<int>(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        e.totalBytes += pages[i].bytes;
        e.blankRows += pages[i].blankRows;
        if (static_cast<int>(i) == currentPage) {
            e.currentPageBytes = pages[i].bytes;
        }
    }
    for (size_t s = 0; s < kLineSpeeds.size(); ++s) {
        e.seconds[s] = e.totalBytes / (kLineSpeeds[s] / 10) + int64_t{e.pages} * 8 + e.blankRows / 100 + 22;
    }
    return e;
}

SizeEstimate estimate(int pageCount, int currentPage, OutputPageSource& pages)
{
    std::vector<PageMeasure> measures(static_cast<size_t>(pageCount > 0 ? pageCount : 0));
    for (size_t i = 0; i < measures.size(); ++i) {
        RasterView view;
        if (pages.renderPage(static_cast<int>(i), view)) {
            measures[i] = measurePage(view);
        }
    }
    return estimateFromMeasures(measures, currentPage);
}

}  // namespace orvalis::t4

// PLRPaint: coordinate tables between a fax page and its display image, and
// the gray reduction of 1-bit page areas. Plain C memory only, and each
// export runs under trapFaults: nothing throws across the C functions.
#include "orvalis/plrpaint/plrpaint.h"

#include "orvalis/base/fault_trap.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Sizes beyond this are refused: they keep 2 x size inside the 32-bit
// arithmetic of the table recurrence and bound the tables to 64 MiB each.
constexpr int32_t kMaxTableSize = 1 << 24;

constexpr int32_t kInitScreenWidth = 100;
constexpr int32_t kInitScreenHeight = 100;
constexpr int32_t kInitFaxWidth = 1728;
constexpr int32_t kInitFaxHeight = 2256;
constexpr int32_t kPlatformKind = 4; // 32-bit row padding, as the NT family

template <typename T>
T* allocate(size_t count)
{
    return static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
}

// Spreads m target units over n source units: positions[i] is i * m / n
// rounded to the nearest integer (ties as the recurrence gives), counts[i]
// how many target units source unit i covers.
void build(int32_t* positions, int32_t* counts, int32_t n, int32_t m)
{
    int64_t err = 2 * int64_t{m} - n;
    int32_t j = 0;
    for (int32_t i = 0; i < n; ++i) {
        positions[i] = j;
        if (counts)
            counts[i] = 0;
        while (err >= 0) {
            ++j;
            if (counts)
                ++counts[i];
            err -= 2 * int64_t{n};
        }
        err += 2 * int64_t{m};
    }
    positions[n] = m;
    positions[n + 1] = m;
    if (counts)
        counts[n] = 0;
}

// Table entry at index, clamped to the table's entries.
int32_t lookup(const int32_t* table, int32_t entries, int64_t index)
{
    if (!table || entries <= 0)
        return 0;
    if (index < 0)
        index = 0;
    if (index >= entries)
        index = entries - 1;
    return table[index];
}

int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

struct Tables {
    int32_t* colCounts;
    int32_t* rowCounts;
    int32_t* colPositions;
    int32_t* rowPositions;
    int32_t* faxColPositions;
    int32_t* faxRowPositions;
};

void freeTables(Tables& t)
{
    std::free(t.colCounts);
    std::free(t.rowCounts);
    std::free(t.colPositions);
    std::free(t.rowPositions);
    std::free(t.faxColPositions);
    std::free(t.faxRowPositions);
    t = Tables{};
}

// White pixels (set bits) among count pixels of row from bit position start.
// Whole bytes go through the bit-count table; the partial bytes at either end
// are masked first.
const uint8_t* bitCounts()
{
    static const struct Table {
        uint8_t v[256];
        Table()
        {
            for (int i = 0; i < 256; ++i)
                v[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
        }
    } table;
    return table.v;
}

uint32_t countWhite(const uint8_t* row, int32_t start, int32_t count, const uint8_t* bits)
{
    uint32_t white = 0;
    while (count > 0) {
        const int32_t inByte = start & 7;
        const int32_t take = count < 8 - inByte ? count : 8 - inByte;
        const unsigned byte = row[start >> 3];
        if (take == 8) {
            white += bits[byte];
        } else {
            // Bits inByte .. inByte + take - 1 counted from the most significant.
            const unsigned mask = ((0xFFu >> inByte) & (0xFFu << (8 - inByte - take))) & 0xFFu;
            white += bits[byte & mask];
        }
        start += take;
        count -= take;
    }
    return white;
}

// gray(n, s) = s * 255 / n for the pixel numbers of the packed path (n < 256):
// a table instead of a division per output pixel.
const uint8_t* grayTable()
{
    static const struct Table {
        uint8_t v[256 * 256];
        Table()
        {
            for (uint32_t n = 0; n < 256; ++n)
                for (uint32_t s = 0; s < 256; ++s)
                    v[n * 256 + s] = n == 0 ? 255 : static_cast<uint8_t>(s <= n ? s * 255 / n : 255);
        }
    } table;
    return table.v;
}

// kExpand[b]: the 8 pixels of byte b as 8 one-byte counts, pixel 0 (the most
// significant bit) in the lowest byte of the little-endian word.
const uint64_t* expandTable()
{
    static const struct Table {
        uint64_t v[256];
        Table()
        {
            for (unsigned b = 0; b < 256; ++b) {
                uint64_t w = 0;
                for (unsigned i = 0; i < 8; ++i)
                    if (b & (0x80u >> i))
                        w |= uint64_t{1} << (8 * i);
                v[b] = w;
            }
        }
    } table;
    return table.v;
}

bool validSurface(const PLRSurface* s)
{
    if (!s || !s->bits || s->width < 0 || s->height < 0)
        return false;
    if (s->format == PLR_FORMAT_MONO)
        return s->stride >= (int64_t{s->width} + 7) / 8;
    if (s->format == PLR_FORMAT_GRAY8)
        return s->stride >= s->width;
    return false;
}

const uint8_t* rowOf(const PLRSurface& s, int32_t y)
{
    return s.bits + static_cast<size_t>(y) * static_cast<size_t>(s.stride);
}

// Writes count values (0 black .. 255 white) at (x, y) of the destination,
// dropping what falls outside it.
void writeRow(PLRSurface& dst, int32_t x, int32_t y, const uint8_t* values, int32_t count)
{
    if (y < 0 || y >= dst.height)
        return;
    int32_t first = x < 0 ? -x : 0;
    int32_t last = count;
    if (int64_t{x} + last > dst.width)
        last = static_cast<int32_t>(dst.width - int64_t{x});
    if (first >= last)
        return;
    uint8_t* row = dst.bits + static_cast<size_t>(y) * static_cast<size_t>(dst.stride);
    if (dst.format == PLR_FORMAT_GRAY8) {
        std::memcpy(row + x + first, values + first, static_cast<size_t>(last - first));
        return;
    }
    for (int32_t i = first; i < last; ++i) {
        const int32_t px = x + i;
        const auto bit = static_cast<uint8_t>(0x80u >> (px & 7));
        if (values[i] >= 128)
            row[px >> 3] = static_cast<uint8_t>(row[px >> 3] | bit);
        else
            row[px >> 3] = static_cast<uint8_t>(row[px >> 3] & ~bit);
    }
}

// One call of StretchBW2Gray after its rectangles are known.
struct Stretch {
    const PaintContext* ctx;
    const PLRSurface* src;
    PLRSurface* dst;
    int32_t screenLeft, screenTop, dstW, dstH;
    int32_t faxLeft, faxTop, srcW, srcH;
};

// The source rows of output row y: rowCounts from index screenTop + y, never
// past the bottom of the fax area.
int32_t rowCountAt(const Stretch& s, int32_t y, int32_t consumed)
{
    const int32_t c = lookup(s.ctx->screenToFaxRowCounts, s.ctx->screenHeight + 1, int64_t{s.screenTop} + y);
    const int32_t left = s.srcH - consumed;
    return c < 0 ? 0 : (c > left ? left : c);
}

// Runs the row schedule shared by both reductions: computeRow(firstSourceRow,
// rowCount, values) fills one output row; a row without source rows shows the
// next computed one.
template <typename ComputeRow>
void reduceRows(const Stretch& s, uint8_t* values, ComputeRow computeRow)
{
    int32_t consumed = 0;
    int32_t pending = 0;
    for (int32_t y = 0; y < s.dstH; ++y) {
        const int32_t c = rowCountAt(s, y, consumed);
        if (c == 0) {
            ++pending;
            continue;
        }
        computeRow(s.faxTop + consumed, c, values);
        for (int32_t k = y - pending; k <= y; ++k)
            writeRow(*s.dst, s.screenLeft, s.screenTop + k, values, s.dstW);
        pending = 0;
        consumed += c;
    }
}

// Column spans of the output columns: colCounts from index screenLeft + x,
// never past the right edge of the fax area. Returns the widest span.
int32_t columnSpans(const Stretch& s, int32_t* start, int32_t* length)
{
    int32_t at = 0;
    int32_t widest = 0;
    for (int32_t x = 0; x < s.dstW; ++x) {
        int32_t k = lookup(s.ctx->screenToFaxColCounts, s.ctx->screenWidth + 1, int64_t{s.screenLeft} + x);
        k = clamp(k, 0, s.srcW - at);
        start[x] = at;
        length[x] = k;
        at += k;
        if (k > widest)
            widest = k;
    }
    return widest;
}

// The lanes of the first k pixels of a packed word.
constexpr uint64_t kLaneMask[9] = {0,
                                   0xFFULL,
                                   0xFFFFULL,
                                   0xFFFFFFULL,
                                   0xFFFFFFFFULL,
                                   0xFFFFFFFFFFULL,
                                   0xFFFFFFFFFFFFULL,
                                   0xFFFFFFFFFFFFFFULL,
                                   0xFFFFFFFFFFFFFFFFULL};

bool littleEndian()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// Reduction A: every output pixel is the share of white pixels in its block.
bool reduceBoth(const Stretch& s)
{
    const auto n = static_cast<size_t>(s.dstW);
    int32_t* start = allocate<int32_t>(n);
    int32_t* length = allocate<int32_t>(n);
    uint8_t* values = allocate<uint8_t>(n);
    bool ok = start && length && values;
    if (ok) {
        const int32_t widest = columnSpans(s, start, length);
        int32_t tallest = 0;
        for (int32_t y = 0, used = 0; y < s.dstH; ++y) {
            const int32_t c = rowCountAt(s, y, used);
            used += c;
            tallest = c > tallest ? c : tallest;
        }
        const int32_t firstByte = s.faxLeft >> 3;
        const int32_t shift = s.faxLeft & 7;
        const auto bytes = static_cast<size_t>(((int64_t{s.faxLeft} + s.srcW + 7) >> 3) - firstByte);

        if (littleEndian() && widest <= 8 && int64_t{widest} * tallest <= 255) {
            // Packed path: the block's rows are summed per pixel into one-byte
            // lanes (8 pixels per add), then each column's lanes are summed with
            // one multiply, walking the lanes by the column counts.
            uint64_t* lanes = allocate<uint64_t>(bytes + 1);
            ok = lanes != nullptr;
            if (ok) {
                const uint64_t* expand = expandTable();
                const uint8_t* gray = grayTable();
                const int32_t dstW = s.dstW;
                reduceRows(s, values, [&, lanes, length](int32_t row0, int32_t rows, uint8_t* out) {
                    std::memset(lanes, 0, bytes * sizeof(uint64_t));
                    for (int32_t r = 0; r < rows; ++r) {
                        const uint8_t* __restrict row = rowOf(*s.src, row0 + r) + firstByte;
                        uint64_t* __restrict sum = lanes;
                        for (size_t b = 0; b < bytes; ++b)
                            sum[b] += expand[row[b]];
                    }
                    const uint8_t* __restrict p = reinterpret_cast<const uint8_t*>(lanes) + shift;
                    const int32_t* __restrict count = length;
                    const uint8_t* grayOf[9];
                    for (uint32_t k = 0; k <= 8; ++k)
                        grayOf[k] = gray + ((k * static_cast<uint32_t>(rows)) << 8);
                    uint8_t* __restrict o = out;
                    for (int32_t x = 0; x < dstW; ++x) {
                        const auto k = static_cast<uint32_t>(count[x]);
                        uint64_t w;
                        std::memcpy(&w, p, sizeof w);
                        w &= kLaneMask[k];
                        p += k;
                        const auto white = static_cast<uint32_t>((w * 0x0101010101010101ULL) >> 56);
                        o[x] = grayOf[k][white];
                    }
                });
            }
            std::free(lanes);
        } else {
            // General path: 32-bit sums per column through the bit-count table.
            uint32_t* sums = allocate<uint32_t>(n);
            ok = sums != nullptr;
            if (ok) {
                const uint8_t* bits = bitCounts();
                reduceRows(s, values, [&](int32_t row0, int32_t rows, uint8_t* out) {
                    std::memset(sums, 0, n * sizeof(uint32_t));
                    for (int32_t r = 0; r < rows; ++r) {
                        const uint8_t* row = rowOf(*s.src, row0 + r);
                        for (int32_t x = 0; x < s.dstW; ++x)
                            sums[x] += countWhite(row, s.faxLeft + start[x], length[x], bits);
                    }
                    for (int32_t x = 0; x < s.dstW; ++x) {
                        const uint64_t number = uint64_t{static_cast<uint32_t>(length[x])} * static_cast<uint32_t>(rows);
                        out[x] = number == 0 ? 255 : static_cast<uint8_t>(uint64_t{sums[x]} * 255 / number);
                    }
                });
            }
            std::free(sums);
        }
    }
    std::free(start);
    std::free(length);
    std::free(values);
    return ok;
}

// Reduction B: each source column's share of white pixels in the block of
// rows, spread over the wider output row by the column counts.
bool reduceRowsWidenColumns(const Stretch& s)
{
    const auto n = static_cast<size_t>(s.dstW);
    uint8_t* values = allocate<uint8_t>(n);
    uint32_t* sums = allocate<uint32_t>(static_cast<size_t>(s.srcW));
    const bool ok = values && sums;
    if (ok) {
        reduceRows(s, values, [&](int32_t row0, int32_t rows, uint8_t* out) {
            std::memset(sums, 0, static_cast<size_t>(s.srcW) * sizeof(uint32_t));
            for (int32_t r = 0; r < rows; ++r) {
                const uint8_t* row = rowOf(*s.src, row0 + r);
                for (int32_t q = 0; q < s.srcW; ++q) {
                    const int32_t px = s.faxLeft + q;
                    sums[q] += (row[px >> 3] >> (7 - (px & 7))) & 1u;
                }
            }
            const auto grayOf = [&](int32_t q) {
                q = clamp(q, 0, s.srcW - 1);
                return static_cast<uint8_t>(uint64_t{sums[q]} * 255 / static_cast<uint32_t>(rows));
            };
            // Column 0 takes source column 0 without advancing; a later column
            // with a count takes the current source column and advances; a
            // column without one repeats its left neighbour.
            int32_t q = 0;
            out[0] = grayOf(q);
            for (int32_t x = 1; x < s.dstW; ++x) {
                const int32_t c =
                    lookup(s.ctx->screenToFaxColCounts, s.ctx->screenWidth + 1, int64_t{s.screenLeft} + x);
                if (c != 0) {
                    out[x] = grayOf(q);
                    ++q;
                } else {
                    out[x] = out[x - 1];
                }
            }
        });
    }
    std::free(values);
    std::free(sums);
    return ok;
}

// The plain stretch: nearest pixel where the area widens; where it shrinks a
// destination pixel is black when any pixel it covers is black, so thin lines
// survive (the black-on-white stretch mode).
bool plainStretch(const Stretch& s)
{
    const auto n = static_cast<size_t>(s.dstW);
    int32_t* colFirst = allocate<int32_t>(n);
    int32_t* colEnd = allocate<int32_t>(n);
    uint8_t* values = allocate<uint8_t>(n);
    const bool ok = colFirst && colEnd && values;
    if (ok) {
        for (int32_t x = 0; x < s.dstW; ++x) {
            const auto first = static_cast<int32_t>(int64_t{x} * s.srcW / s.dstW);
            auto end = static_cast<int32_t>((int64_t{x} + 1) * s.srcW / s.dstW);
            colFirst[x] = s.faxLeft + first;
            colEnd[x] = s.faxLeft + (end > first ? end : first + 1);
        }
        for (int32_t y = 0; y < s.dstH; ++y) {
            const auto first = static_cast<int32_t>(int64_t{y} * s.srcH / s.dstH);
            auto end = static_cast<int32_t>((int64_t{y} + 1) * s.srcH / s.dstH);
            if (end <= first)
                end = first + 1;
            for (int32_t x = 0; x < s.dstW; ++x) {
                bool white = true;
                for (int32_t r = first; r < end && white; ++r) {
                    const uint8_t* row = rowOf(*s.src, s.faxTop + r);
                    for (int32_t px = colFirst[x]; px < colEnd[x]; ++px) {
                        if (!((row[px >> 3] >> (7 - (px & 7))) & 1u)) {
                            white = false;
                            break;
                        }
                    }
                }
                values[x] = white ? 255 : 0;
            }
            writeRow(*s.dst, s.screenLeft, s.screenTop + y, values, s.dstW);
        }
    }
    std::free(colFirst);
    std::free(colEnd);
    std::free(values);
    return ok;
}

} // namespace

extern "C" {

int Init(PLRPaintHandle* handle)
{
    return orvalis::trapFaults("PLRPaint: Init", 0, [&]() -> int {
        if (!handle)
            return 0;
        *handle = nullptr;
        PaintContext* ctx = allocate<PaintContext>(1);
        if (!ctx)
            return 0;
        ctx->platformKind = kPlatformKind;
        ctx->grayInfo = allocate<PLRGrayBitmapInfo>(1);
        if (!ctx->grayInfo || !InitStretchAllign(ctx, kInitScreenWidth, kInitScreenHeight, kInitFaxWidth, kInitFaxHeight)) {
            Destroy(&ctx);
            return 0;
        }
        PLRBitmapInfoHeader& h = ctx->grayInfo->header;
        h.size = sizeof(PLRBitmapInfoHeader);
        h.width = 0;
        h.height = 0;
        h.planes = 1;
        h.bitCount = 8;
        h.compression = 0;
        h.sizeImage = 0;
        h.xPelsPerMeter = 0;
        h.yPelsPerMeter = 0;
        h.clrUsed = 256;
        h.clrImportant = 256;
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<uint8_t>(i);
            ctx->grayInfo->colors[i] = PLRRgbQuad{v, v, v, 0};
        }
        *handle = ctx;
        return 1;
    });
}

void Destroy(PLRPaintHandle* handle)
{
    orvalis::trapFaults("PLRPaint: Destroy", [&] {
        if (!handle || !*handle)
            return;
        PaintContext* ctx = *handle;
        Tables t{ctx->screenToFaxColCounts, ctx->screenToFaxRowCounts, ctx->screenToFaxColPositions,
                 ctx->screenToFaxRowPositions, ctx->faxToScreenColPositions, ctx->faxToScreenRowPositions};
        freeTables(t);
        ctx->screenToFaxColCounts = nullptr;
        ctx->screenToFaxRowCounts = nullptr;
        ctx->screenToFaxColPositions = nullptr;
        ctx->screenToFaxRowPositions = nullptr;
        ctx->faxToScreenColPositions = nullptr;
        ctx->faxToScreenRowPositions = nullptr;
        std::free(ctx->grayInfo);
        ctx->grayInfo = nullptr;
        std::free(ctx);
        *handle = nullptr;
    });
}

int InitStretchAllign(PLRPaintHandle handle, int32_t screenWidth, int32_t screenHeight, int32_t faxWidth,
                      int32_t faxHeight)
{
    return orvalis::trapFaults("PLRPaint: InitStretchAllign", 0, [&]() -> int {
        if (!handle)
            return 0;
        for (int32_t size : {screenWidth, screenHeight, faxWidth, faxHeight})
            if (size < 0 || size > kMaxTableSize)
                return 0;

        // The new tables are complete before the old ones go, so a failure leaves
        // the previous sizes in use.
        Tables t{allocate<int32_t>(static_cast<size_t>(screenWidth) + 1),
                 allocate<int32_t>(static_cast<size_t>(screenHeight) + 1),
                 allocate<int32_t>(static_cast<size_t>(screenWidth) + 2),
                 allocate<int32_t>(static_cast<size_t>(screenHeight) + 2),
                 allocate<int32_t>(static_cast<size_t>(faxWidth) + 2),
                 allocate<int32_t>(static_cast<size_t>(faxHeight) + 2)};
        if (!t.colCounts || !t.rowCounts || !t.colPositions || !t.rowPositions || !t.faxColPositions ||
            !t.faxRowPositions) {
            freeTables(t);
            return 0;
        }
        build(t.faxColPositions, nullptr, faxWidth, screenWidth);
        build(t.faxRowPositions, nullptr, faxHeight, screenHeight);
        build(t.colPositions, t.colCounts, screenWidth, faxWidth);
        build(t.rowPositions, t.rowCounts, screenHeight, faxHeight);

        Tables old{handle->screenToFaxColCounts, handle->screenToFaxRowCounts, handle->screenToFaxColPositions,
                   handle->screenToFaxRowPositions, handle->faxToScreenColPositions, handle->faxToScreenRowPositions};
        freeTables(old);
        handle->screenToFaxColCounts = t.colCounts;
        handle->screenToFaxRowCounts = t.rowCounts;
        handle->screenToFaxColPositions = t.colPositions;
        handle->screenToFaxRowPositions = t.rowPositions;
        handle->faxToScreenColPositions = t.faxColPositions;
        handle->faxToScreenRowPositions = t.faxRowPositions;
        handle->screenWidth = screenWidth;
        handle->screenHeight = screenHeight;
        handle->faxWidth = faxWidth;
        handle->faxHeight = faxHeight;
        return 1;
    });
}

void intScreenToFax(PLRPaintHandle handle, int32_t screenX, int32_t screenY, int32_t* faxX, int32_t* faxY)
{
    orvalis::trapFaults("PLRPaint: intScreenToFax", [&] {
        if (!handle)
            return;
        if (faxX)
            *faxX = lookup(handle->screenToFaxColPositions, handle->screenWidth + 2, screenX);
        if (faxY)
            *faxY = lookup(handle->screenToFaxRowPositions, handle->screenHeight + 2, screenY);
    });
}

void intFaxToScreen(PLRPaintHandle handle, int32_t faxX, int32_t faxY, int32_t* screenX, int32_t* screenY)
{
    orvalis::trapFaults("PLRPaint: intFaxToScreen", [&] {
        if (!handle)
            return;
        if (screenX)
            *screenX = lookup(handle->faxToScreenColPositions, handle->faxWidth + 2, faxX);
        if (screenY)
            *screenY = lookup(handle->faxToScreenRowPositions, handle->faxHeight + 2, faxY);
    });
}

void rectScreenToFax(PLRPaintHandle handle, const PLRRect* screen, PLRRect* fax)
{
    orvalis::trapFaults("PLRPaint: rectScreenToFax", [&] {
        if (!handle || !screen || !fax)
            return;
        const PLRRect in = *screen;
        fax->left = lookup(handle->screenToFaxColPositions, handle->screenWidth + 2, in.left);
        fax->right = lookup(handle->screenToFaxColPositions, handle->screenWidth + 2, in.right);
        fax->top = lookup(handle->screenToFaxRowPositions, handle->screenHeight + 2, in.top);
        fax->bottom = lookup(handle->screenToFaxRowPositions, handle->screenHeight + 2, in.bottom);
    });
}

void rectFaxToScreen(PLRPaintHandle handle, const PLRRect* fax, PLRRect* screen)
{
    orvalis::trapFaults("PLRPaint: rectFaxToScreen", [&] {
        if (!handle || !fax || !screen)
            return;
        const PLRRect in = *fax;
        screen->left = lookup(handle->faxToScreenColPositions, handle->faxWidth + 2, in.left);
        screen->right = lookup(handle->faxToScreenColPositions, handle->faxWidth + 2, int64_t{in.right} + 1);
        screen->top = lookup(handle->faxToScreenRowPositions, handle->faxHeight + 2, in.top);
        screen->bottom = lookup(handle->faxToScreenRowPositions, handle->faxHeight + 2, int64_t{in.bottom} + 1);
    });
}

void StretchBW2Gray(PLRPaintHandle handle, const PLRSurface* source, PLRSurface* destination, PLRRect* faxRect,
                    const PLRRect* screenRect, int32_t, int32_t, int32_t, int32_t)
{
    orvalis::trapFaults("PLRPaint: StretchBW2Gray", [&] {
        if (!handle || !screenRect)
            return;
        // The screen rectangle as the tables know it, and its fax area.
        const int32_t sl = clamp(screenRect->left, 0, handle->screenWidth);
        const int32_t st = clamp(screenRect->top, 0, handle->screenHeight);
        const int32_t sr = clamp(screenRect->right, 0, handle->screenWidth);
        const int32_t sb = clamp(screenRect->bottom, 0, handle->screenHeight);
        const PLRRect screen{sl, st, sr, sb};
        PLRRect fax{};
        rectScreenToFax(handle, &screen, &fax);
        if (faxRect)
            *faxRect = fax;

        Stretch s{handle, source, destination, sl, st, sr - sl, sb - st, fax.left, fax.top, fax.right - fax.left,
                  fax.bottom - fax.top};
        if (s.dstW <= 0 || s.dstH <= 0 || s.srcW <= 0 || s.srcH <= 0)
            return;
        if (!validSurface(source) || source->format != PLR_FORMAT_MONO || !validSurface(destination))
            return;
        if (fax.left < 0 || fax.top < 0 || fax.right > source->width || fax.bottom > source->height)
            return;

        if (s.dstW < s.srcW && s.dstH < s.srcH) {
            if (reduceBoth(s)) {
                handle->grayInfo->header.width = s.dstW;
                handle->grayInfo->header.height = s.dstH;
            }
        } else if (s.dstW > s.srcW && s.dstH < s.srcH) {
            if (reduceRowsWidenColumns(s)) {
                handle->grayInfo->header.width = s.dstW;
                handle->grayInfo->header.height = s.dstH;
            }
        } else {
            plainStretch(s);
        }
    });
}

} // extern "C"

#include "convert_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace orvalis::convert::detail {

// Dots are not square: a fine portrait page has 204 dots per inch across and 196 down. For
// landscape both the sizes and the resolutions change places, so they must be altered together.
Target targetFor(bool landscape, Resolution resolution)
{
    Target t;
    t.resolution = resolution;
    const double vertical = resolution == kFine ? 196.0 : 98.0;
    const int32_t rows = resolution == kFine ? kFineRows : kNormalRows;
    if (landscape) {
        // The raster as displayed: the paper's long side runs along x, which
        // goes out as the fax's vertical direction.
        t.orientation = kLandscape;
        t.width = rows;
        t.rows = kFaxRowPixels;
        t.dpiX = vertical;
        t.dpiY = 204.0;
    } else {
        t.orientation = kPortrait;
        t.width = kFaxRowPixels;
        t.rows = rows;
        t.dpiX = 204.0;
        t.dpiY = vertical;
    }
    return t;
}

// Gives the factor that fits a size in points onto A4 in the given orientation. Without `fill` it
// is at most 1, so small pages keep their size; an empty size gives 1.
double sheetScale(double widthPt, double heightPt, bool landscape, bool fill)
{
    if (widthPt <= 0 || heightPt <= 0)
        return 1.0;
    const double sheetW = landscape ? kA4HeightPt : kA4WidthPt;
    const double sheetH = landscape ? kA4WidthPt : kA4HeightPt;
    // A sheet within half a millimetre of A4 is A4 (rounding in the source's own units).
    const double slack = 1.5;
    // The smaller ratio makes both sides fit. A page 596 pt wide gives (595.28 + 1.5) / 596, just
    // over 1, and is capped at 1; without the slack it would shrink by about 0.1 percent.
    const double s = std::min((sheetW + slack) / widthPt, (sheetH + slack) / heightPt);
    return fill ? s : std::min(1.0, s);
}

// Averages the source pixels under each target pixel when shrinking and repeats pixels when
// enlarging. An empty source gives an image of zeros, which is black.
GrayImage resize(const GrayImage& source, int width, int height)
{
    GrayImage out;
    out.width = std::max(width, 1);
    out.height = std::max(height, 1);
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    if (source.width <= 0 || source.height <= 0)
        return out;
    // Source span of each target column and row, in source pixels [begin, end).
    auto spans = [](int from, int to) {
        std::vector<std::pair<int, int>> s(static_cast<std::size_t>(to));
        for (int i = 0; i < to; ++i) {
            // The product is 64-bit so that large pictures do not overflow. From 5 to 2 the spans
            // are [0,2) and [2,5). From 2 to 4 some would be empty; widened to one pixel they are
            // [0,1), [0,1), [1,2), [1,2).
            int b = static_cast<int>(static_cast<int64_t>(i) * from / to);
            int e = static_cast<int>(static_cast<int64_t>(i + 1) * from / to);
            if (e <= b)
                e = b + 1;
            s[static_cast<std::size_t>(i)] = {b, std::min(e, from)};
        }
        return s;
    };
    const auto xs = spans(source.width, out.width);
    const auto ys = spans(source.height, out.height);
    // Horizontal pass into 16-bit sums per source row, then the vertical pass.
    std::vector<uint32_t> rowSums(static_cast<std::size_t>(out.width));
    for (int y = 0; y < out.height; ++y) {
        std::fill(rowSums.begin(), rowSums.end(), 0u);
        const auto [y0, y1] = ys[static_cast<std::size_t>(y)];
        for (int sy = y0; sy < y1; ++sy) {
            const uint8_t* src = source.pixels.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(source.width);
            for (int x = 0; x < out.width; ++x) {
                const auto [x0, x1] = xs[static_cast<std::size_t>(x)];
                uint32_t sum = 0;
                for (int sx = x0; sx < x1; ++sx)
                    sum += src[sx];
                rowSums[static_cast<std::size_t>(x)] += sum;
            }
        }
        uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
        for (int x = 0; x < out.width; ++x) {
            const auto [x0, x1] = xs[static_cast<std::size_t>(x)];
            const auto area = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
            // Half the area is added to round to nearest: a sum of 511 over 4 pixels gives 513 / 4
            // = 128. The area is at least 1 because no span is empty.
            dst[x] = static_cast<uint8_t>((rowSums[static_cast<std::size_t>(x)] + area / 2) / area);
        }
    }
    return out;
}

namespace {

// Source pixels at or beyond these are taken as they stand; between them the
// pixel is a tone and joins the error diffusion (Floyd-Steinberg).
constexpr int kInk = 24;
constexpr int kPaper = 232;

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t load8(const uint8_t* p)
{
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// Eight pixels (pixel 0 in the low byte) that are each 0 or 255.
bool pureBlackWhite(uint64_t pixels)
{
    return (((pixels & kHighBits) >> 7) * 0xFF) == pixels;
}

// Their white pixels as bits, pixel 0 in the high bit. The multiplier moves
// the top bit of byte k to bit 63 - k; no two partial products meet.
uint8_t packWhite(uint64_t pixels)
{
    return static_cast<uint8_t>((((pixels & kHighBits) >> 7) * 0x8040201008040201ULL) >> 56);
}

} // namespace

RowPlacer::RowPlacer(FaxPage& page, const Target& target, int width, int height)
    : m_page(page),
      m_width(std::max(width, 0)),
      m_offX((target.width - width) / 2),
      m_offY((target.rows - height) / 2),
      m_rows(target.rows),
      m_dstBytes(target.width / 8),
      m_bits(static_cast<std::size_t>(m_width) / 8 + 3, 0xFF),
      m_err(static_cast<std::size_t>(m_width) + 2, 0),
      m_next(m_err.size(), 0)
{
}

uint8_t RowPlacer::tones(const uint8_t* gray, const uint8_t* alpha, int sx0, int n)
{
    uint8_t out = 0xFF;
    for (int k = 0; k < n; ++k) {
        const int sx = sx0 + k;
        int v = gray[sx];
        if (alpha) {
            const int a = alpha[sx];
            v = a == 0 ? 255 : (v * a + 255 * (255 - a) + 127) / 255;
        }
        bool black;
        if (v <= kInk || v >= kPaper) {
            black = v < 128;
        } else {
            const auto i = static_cast<std::size_t>(sx);
            const int want = v + m_err[i + 1];
            black = want < 128;
            const int e = want - (black ? 0 : 255);
            m_err[i + 2] += e * 7 / 16;
            m_next[i] += e * 3 / 16;
            m_next[i + 1] += e * 5 / 16;
            m_next[i + 2] += e / 16;
            m_errDirty = m_nextDirty = true;
        }
        if (black)
            out = static_cast<uint8_t>(out & ~(0x80u >> k));
    }
    return out;
}

void RowPlacer::blit(uint8_t* dst, int firstByte, int lastByte) const
{
    // Destination dot x shows source dot x - offX; the page is white, so the
    // source bytes only clear dots. Destination byte j starts in source byte
    // j + k at bit shift (target widths are whole bytes). m_bits holds white
    // bytes before and after the row, so no source byte needs a bounds test.
    const int shift = ((-m_offX) % 8 + 8) % 8;
    const int k = (-m_offX - shift) / 8;
    const int jFirst = std::max(0, firstByte - k - (shift ? 1 : 0));
    const int jLast = std::min(m_dstBytes - 1, lastByte - k);
    const uint8_t* src = m_bits.data();
    const int at = 1 + k; // m_bits index of destination byte 0's source
    if (shift == 0) {
        for (int j = jFirst; j <= jLast; ++j)
            dst[j] = static_cast<uint8_t>(dst[j] & src[at + j]);
        return;
    }
    for (int j = jFirst; j <= jLast; ++j) {
        const unsigned v = (unsigned{src[at + j]} << shift) | (unsigned{src[at + j + 1]} >> (8 - shift));
        dst[j] = static_cast<uint8_t>(dst[j] & v);
    }
}

void RowPlacer::row(const uint8_t* gray, const uint8_t* alpha)
{
    if (m_nextDirty) {
        std::fill(m_next.begin(), m_next.end(), 0);
        m_nextDirty = false;
    }
    int first = -1;
    int last = -1;
    int sx = 0;
    for (; sx + 8 <= m_width; sx += 8) {
        uint8_t out;
        const uint64_t a = alpha ? load8(alpha + sx) : ~uint64_t{0};
        if (a == 0) {
            out = 0xFF;
        } else {
            // Drawn pixels (coverage 255) keep their gray, undrawn ones (0) are paper.
            const bool wholeCoverage = pureBlackWhite(a);
            const uint64_t c = wholeCoverage ? (load8(gray + sx) | ~a) : 0;
            out = wholeCoverage && pureBlackWhite(c) ? packWhite(c) : tones(gray, alpha, sx, 8);
        }
        m_bits[static_cast<std::size_t>(sx / 8) + 1] = out;
        if (out != 0xFF) {
            if (first < 0)
                first = sx / 8;
            last = sx / 8;
        }
    }
    if (sx < m_width) {
        const uint8_t out = tones(gray, alpha, sx, m_width - sx);
        m_bits[static_cast<std::size_t>(sx / 8) + 1] = out;
        if (out != 0xFF) {
            if (first < 0)
                first = sx / 8;
            last = sx / 8;
        }
    }
    place(first, last);
    std::swap(m_err, m_next);
    std::swap(m_errDirty, m_nextDirty);
}

void RowPlacer::place(int first, int last)
{
    const int y = m_sy + m_offY;
    ++m_sy;
    if (first >= 0 && y >= 0 && y < m_rows)
        blit(m_page.row(y), first, last);
}

void RowPlacer::bilevelRow(const uint8_t* bits)
{
    // Tones never reach this row, so the diffused error stays as it is.
    const int bytes = (m_width + 7) / 8;
    if (bytes == 0) {
        place(-1, -1);
        return;
    }
    uint8_t* row = m_bits.data() + 1;
    std::memcpy(row, bits, static_cast<std::size_t>(bytes));
    if (m_width & 7)
        row[bytes - 1] = static_cast<uint8_t>(row[bytes - 1] | (0xFFu >> (m_width & 7)));
    int first = 0;
    while (first + 8 <= bytes && load8(row + first) == ~uint64_t{0})
        first += 8;
    while (first < bytes && row[first] == 0xFF)
        ++first;
    if (first == bytes) {
        place(-1, -1);
        return;
    }
    int last = bytes - 1;
    while (last - 7 > first && load8(row + last - 7) == ~uint64_t{0})
        last -= 8;
    while (row[last] == 0xFF)
        --last;
    place(first, last);
}

std::unique_ptr<FaxPage> pageFromGray(const GrayImage& image, const Target& target)
{
    std::unique_ptr<FaxPage> page;
    try {
        page = createPage(target.width, target.rows, target.width / 8);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!page)
        return nullptr;
    page->header.orientation = target.orientation;
    page->header.orientationCopy = 0;
    page->header.resolution = target.resolution;
    RowPlacer placer(*page, target, image.width, image.height);
    for (int sy = 0; sy < image.height; ++sy)
        placer.row(image.pixels.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width));
    return page;
}

// Appends one page made from a picture. If either resolution is under 30, both are taken as
// unknown: 200 then serves only to get the proportions, and the picture is scaled up or down to
// fill A4.
Failure imagePage(const GrayImage& image, double dpiX, double dpiY, const ConvertOptions& options, Pages& pages)
{
    const bool known = dpiX >= 30 && dpiY >= 30;
    // Without a resolution the picture fills the sheet.
    const double wPt = image.width * 72.0 / (known ? dpiX : 200.0);
    const double hPt = image.height * 72.0 / (known ? dpiY : 200.0);
    const bool landscape = wPt > hPt;
    const Target target = targetFor(landscape, options.resolution);
    const double s = sheetScale(wPt, hPt, landscape, !known);
    // Width and height use their own resolutions, which keeps the proportions on paper. An 800 x
    // 600 picture of unknown resolution measures 288 x 216 pt and becomes about 2166 x 1691 dots
    // at fine.
    const int w = static_cast<int>(std::lround(wPt * s / 72.0 * target.dpiX));
    const int h = static_cast<int>(std::lround(hPt * s / 72.0 * target.dpiY));
    auto page = pageFromGray(resize(image, w, h), target);
    if (!page)
        return {ConvertStatus::Failed, "not enough memory for the page"};
    pages.push_back(std::move(page));
    return {ConvertStatus::Ok, {}};
}

bool reportProgress(const ConvertOptions& options, int done, int total)
{
    // No callback means go on; a false from the callback means cancel.
    return !options.progress || options.progress(done, total);
}

} // namespace orvalis::convert::detail

/*
 * Turns gray pictures into one-bit fax pages that keep their true size on an A4 sheet. A target
 * (raster size and dots per inch) is chosen from orientation and resolution, sheetScale finds the
 * factor that fits the sheet, and pageFromGray centres and dithers the result. Pictures take the
 * whole path through imagePage, with resize in between; pages drawn by a renderer at the target's
 * resolution can go straight to pageFromGray. In gray, 0 is black and 255 white, while on the fax
 * page a cleared bit is black. The functions keep no state between calls.
 */
#include "convert_internal.h"

#include <algorithm>
#include <cmath>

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

// Returns null when the page cannot be allocated, whether createPage throws or returns null. Black
// is written by clearing bits and white is not written at all, so this relies on the new page
// being white.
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

    // Source pixels at or beyond these are taken as they stand; between them
    // the pixel is a tone and joins the error diffusion (Floyd-Steinberg).
    constexpr int kInk = 24;
    constexpr int kPaper = 232;
    // Negative when the image is larger than the page, and the overhang is cut on both sides. An
    // image 1731 wide on 1728 dots gives -1: one column is lost on the left and two on the right.
    const int offX = (target.width - image.width) / 2;
    const int offY = (target.rows - image.height) / 2;
    // One spare cell at each end lets a pixel pass error to its neighbours without a bounds check;
    // pixel sx has its own at sx + 1.
    std::vector<int> err(static_cast<std::size_t>(image.width) + 2, 0), next(err.size(), 0);
    for (int sy = 0; sy < image.height; ++sy) {
        const int y = sy + offY;
        std::fill(next.begin(), next.end(), 0);
        const uint8_t* src = image.pixels.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width);
        // Rows outside the page are still worked through with a null row, so their error reaches
        // the rows that show.
        uint8_t* row = (y >= 0 && y < target.rows) ? page->row(y) : nullptr;
        for (int sx = 0; sx < image.width; ++sx) {
            const int v = src[sx];
            bool black;
            if (v <= kInk || v >= kPaper) {
                black = v < 128;
            } else {
                // Two pixels of 100 in a row: the first is black with an error of 100 and passes
                // 43 to the right; the second becomes 143 and is white, with an error of -112.
                const int want = v + err[static_cast<std::size_t>(sx) + 1];
                black = want < 128;
                const int e = want - (black ? 0 : 255);
                err[static_cast<std::size_t>(sx) + 2] += e * 7 / 16;
                next[static_cast<std::size_t>(sx)] += e * 3 / 16;
                next[static_cast<std::size_t>(sx) + 1] += e * 5 / 16;
                next[static_cast<std::size_t>(sx) + 2] += e / 16;
            }
            const int x = sx + offX;
            // Dot 10 is bit 0x20 of byte 1, as the leftmost dot is the highest bit.
            if (black && row && x >= 0 && x < target.width)
                row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80u >> (x & 7)));
        }
        std::swap(err, next);
    }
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

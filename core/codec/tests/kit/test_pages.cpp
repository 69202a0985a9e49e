// Test pages: FreeType text, error-diffused shading, patterns and noise.
#include "test_pages.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>

namespace orvalis::testkit {

// The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5. There is no range
// check, so x and y must lie inside the raster.
bool Raster::pixel(int x, int y) const
{
    return (row(y)[static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1;
}

void Raster::setBlack(int x, int y)
{
    // Clears one bit and keeps its neighbours: x = 10 gives 0x80 >> 2 = 0x20, so byte 1 is masked
    // with 0xDF. Setting the same pixel again has no effect.
    row(y)[static_cast<size_t>(x) / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
}

t4::RasterView Raster::view() const
{
    t4::RasterView v;
    // The view borrows the pixels; it is valid only while this raster lives and its bits are not
    // reallocated.
    v.bits = bits.data();
    v.width = width;
    v.rows = rows;
    v.stride = stride;
    // The fax row count decides the resolution, and it is the height in portrait but the width in
    // landscape. A count of 2256 gives 1, and any other count gives 0.
    v.resolution = orientation == t4::Orientation::Portrait ? (rows == 2256 ? 1 : 0) : (width == 2256 ? 1 : 0);
    v.orientation = orientation;
    return v;
}

Raster whiteRaster(int width, int rows, size_t stride, t4::Orientation orientation)
{
    Raster r;
    r.width = width;
    r.rows = rows;
    // Rounds a width up to whole bytes, so 1131 pixels need 142. A given stride is taken as it is
    // and must be at least that long.
    r.stride = stride != 0 ? stride : (static_cast<size_t>(width) + 7) / 8;
    r.orientation = orientation;
    // The fill covers the stride padding too, so padding bits read as white.
    r.bits.assign(r.stride * static_cast<size_t>(rows), 0xFF);
    return r;
}

std::string dejaVuSansPath()
{
    const char* candidates[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                "/usr/share/fonts/dejavu/DejaVuSans.ttf"};
    for (const char* path : candidates) {
        std::error_code ec;
        // With the error_code argument a missing or unreadable path counts as not found instead of
        // throwing, and the search goes on to the next candidate.
        if (std::filesystem::is_regular_file(path, ec)) {
            return path;
        }
    }
    return {};
}

namespace {

const char* const kText[] = {
    "Dear customer, please find enclosed the quotation for the equipment you asked for.",
    "Delivery is planned within fifteen working days after receipt of your signed order.",
    "Prices are given in euros, excluding tax, and remain valid until the end of the month.",
    "Item 4711: thermal paper rolls, 216 mm x 30 m, box of 12 ........... 38,90",
    "Item 0815: toner cartridge, black, 2500 pages at 5% coverage ....... 64,00",
    "The quick brown fox jumps over the lazy dog; 0123456789 (!?) [ok] {x}.",
    "Should you have any question, our sales office answers from 8:30 to 18:00.",
    "Yours faithfully, The Orvalis order desk - Ref. QX-2026/118 - page 1 of 1",
};

} // namespace

std::optional<Raster> textRaster(int width, int rows, int lines, int pixelSize, size_t stride,
                                 t4::Orientation orientation)
{
    const std::string font = dejaVuSansPath();
    if (font.empty()) {
        return std::nullopt;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return std::nullopt;
    }
    FT_Face face = nullptr;
    // The size is set only once the face is open, so a failure can leave face either null or open.
    // The cleanup has to handle both before it releases the library.
    if (FT_New_Face(library, font.c_str(), 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
        return std::nullopt;
    }

    // Lines from the top margin down, glyph by glyph, clipped to the page.
    Raster page = whiteRaster(width, rows, stride, orientation);
    const int margin = 64;
    // Integer arithmetic: 24-pixel text advances 32 rows per line.
    const int lineStep = pixelSize * 4 / 3;
    for (int line = 0; line < lines; ++line) {
        const int baseline = margin + pixelSize + line * lineStep;
        // Baselines only grow, so once one falls below the page no later line can start on it.
        // Glyph rows that cross the page edge are clipped one at a time further down.
        if (baseline >= rows) {
            break;
        }
        int penX = margin;
        // The sample lines repeat when more lines are asked for than there are strings. A line
        // ends at its text's end or once the pen reaches the right margin.
        for (const char* c = kText[static_cast<size_t>(line) % std::size(kText)]; *c != '\0' && penX < width - margin; ++c) {
            // The cast through unsigned char keeps a negative char from turning into a huge
            // character code. The mono target yields one bit per pixel, which the bit test below
            // relies on.
            if (FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(*c)),
                             FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
                continue;
            }
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            for (unsigned gy = 0; gy < bitmap.rows; ++gy) {
                // bitmap_top is the height of the bitmap's first row above the baseline, so
                // subtracting it gives the top row on the page.
                const int y = baseline - slot->bitmap_top + static_cast<int>(gy);
                if (y < 0 || y >= rows) {
                    continue;
                }
                // The pitch is signed and may exceed the visible width, so the row offset is
                // computed in a signed type from the pitch and not from bitmap.width.
                const unsigned char* src = bitmap.buffer + static_cast<long>(gy) * bitmap.pitch;
                for (unsigned gx = 0; gx < bitmap.width; ++gx) {
                    const int x = penX + slot->bitmap_left + static_cast<int>(gx);
                    // A set bit in the glyph means ink, the reverse of the page. Only set bits are
                    // drawn, so overlapping glyph boxes do not erase each other.
                    if (x >= 0 && x < width && (src[gx / 8] & (0x80u >> (gx % 8))) != 0) {
                        page.setBlack(x, y);
                    }
                }
            }
            // FreeType gives the advance in 1/64 pixel; the shift turns it into whole pixels.
            penX += static_cast<int>(slot->advance.x >> 6);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return page;
}

Raster ditheredRaster(int width, int rows, size_t stride)
{
    // Gray levels 0..255 (255 white), Floyd-Steinberg error diffusion.
    Raster page = whiteRaster(width, rows, stride);
    // Pixel x keeps its error at index x + 1. The spare cell at each end takes what the first and
    // last pixels pass outwards, so the edges need no special case.
    std::vector<int> current(static_cast<size_t>(width) + 2, 0);
    std::vector<int> next(static_cast<size_t>(width) + 2, 0);
    for (int y = 0; y < rows; ++y) {
        // After the swap, next still holds the errors of the row just finished and must be cleared
        // before it collects new ones.
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.45;
            const double dy = y - rows * 0.4;
            const double radius = std::sqrt(dx * dx + dy * dy);
            double gray = 128.0 + 90.0 * std::sin(x / 97.0) * std::cos(y / 131.0) + 30.0 * std::cos(radius / 23.0);
            // Inside the disc the gray rises from 40 at the centre to nearly 140 at the rim,
            // replacing the wave pattern, whose values stay within 8 and 248.
            if (radius < 300.0) {
                gray = 40.0 + radius / 3.0;
            }
            const int level = static_cast<int>(gray) + current[static_cast<size_t>(x) + 1] / 16;
            const int chosen = level >= 128 ? 255 : 0;
            const int error = level - chosen;
            if (chosen == 0) {
                page.setBlack(x, y);
            }
            // The error is stored in sixteenths and divided when it is used. A level of 100 turns
            // black with error 100 and passes on 700 to the right and 300, 500 and 100 below,
            // together 16 times 100.
            current[static_cast<size_t>(x) + 2] += error * 7;
            next[static_cast<size_t>(x)] += error * 3;
            next[static_cast<size_t>(x) + 1] += error * 5;
            next[static_cast<size_t>(x) + 2] += error * 1;
        }
        std::swap(current, next);
    }
    return page;
}

Raster patternRaster(int width, int rows, uint8_t byte, size_t stride)
{
    Raster page = whiteRaster(width, rows, stride);
    for (int y = 0; y < rows; ++y) {
        // Fills the bytes of the pixel width only; stride padding stays 0xFF.
        std::fill(page.row(y), page.row(y) + (width + 7) / 8, byte);
    }
    return page;
}

Raster noiseRaster(int width, int rows, unsigned seed, int blackPercent, size_t stride,
                   t4::Orientation orientation)
{
    Raster page = whiteRaster(width, rows, stride, orientation);
    // xorshift32: cheap enough for whole pages in a debug build.
    uint32_t state = seed * 2654435761u + 1u;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The remainder lies in 0..99, so 0 percent gives no black pixel and 100 percent gives
            // nothing but black.
            if (static_cast<int>(state % 100u) < blackPercent) {
                page.setBlack(x, y);
            }
        }
    }
    return page;
}

std::vector<uint8_t> preparedRow(const uint8_t* row)
{
    std::vector<uint8_t> out(row, row + t4::kRowBytes);
    // Sets the top four bits and keeps the lower ones, so 0xAA becomes 0xFA. The caller's row is
    // not changed, since the work is done on a copy.
    out[0] |= 0xF0;
    return out;
}

std::vector<uint8_t> referenceRotatedRow(const Raster& landscape, int x)
{
    // Starts all black and sets the white pixels, so the result is the plain rotation, before the
    // first four pixels are forced white.
    std::vector<uint8_t> out(t4::kRowBytes, 0);
    for (int p = 0; p < t4::kRowPixels; ++p) {
        // Walks column x from the bottom row upwards: pixel 0 is row 1727 and pixel 1727 is row 0.
        // The raster must therefore have 1728 rows.
        if (landscape.pixel(x, t4::kRowPixels - 1 - p)) {
            out[static_cast<size_t>(p) / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
        }
    }
    return out;
}

} // namespace orvalis::testkit

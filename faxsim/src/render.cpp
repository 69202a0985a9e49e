/*
 * Draws text fields into a page raster, changing it in place. For each field the glyph cache is
 * parsed, the rectangle is cut to the page, the placeholders are filled, and a pen then walks the
 * text, drawing one glyph at a time. A field with an invalid cache or no visible area is skipped
 * without stopping the others. Ink is combined by exclusive-or, so where glyphs overlap their
 * pixels cancel.
 */
#include "internal.h"

#include <algorithm>
#include <cstdlib>

namespace faxsim {
namespace {

struct Clip {
    int left, top, right, bottom; // right and bottom exclusive
};

// Combines the glyph's ink into the page by exclusive-or, as the field's
// preview does, inside the clip rectangle.
void drawGlyph(Raster& page, const Clip& clip, const GlyphEntry& g, const uint8_t* bitmap, int x0, int y0)
{
    // The same row padding that parseGlyphCache checked against the glyph's size, so the reads
    // below stay within its bitmap.
    const int stride = (g.width + 31) / 32 * 4;
    for (int gy = 0; gy < g.height; ++gy) {
        const int y = y0 + gy;
        if (y < clip.top || y >= clip.bottom) {
            continue;
        }
        // Formed only for rows inside the clip, which must itself lie within the page.
        uint8_t* row = page.bits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.bytesPerRow);
        const uint8_t* src = bitmap + static_cast<std::size_t>(gy) * static_cast<std::size_t>(stride);
        for (int gx = 0; gx < g.width; ++gx) {
            // The highest bit is the leftmost pixel: gx 10 tests byte 1 with mask 0x20.
            if (!(src[gx >> 3] & (0x80u >> (gx & 7)))) {
                continue;
            }
            const int x = x0 + gx;
            if (x < clip.left || x >= clip.right) {
                continue;
            }
            row[x >> 3] = static_cast<uint8_t>(row[x >> 3] ^ (0x80u >> (x & 7)));
        }
    }
}

} // namespace

void drawFields(Raster& page, const std::vector<TextField>& fields,
                const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const TextField& field : fields) {
        GlyphCache cache;
        std::string error;
        // The size is tested first because parseGlyphCache reads a fixed number of bytes and is
        // not told how many there are.
        if (field.glyphCache.size() != kGlyphCacheBytes ||
            !parseGlyphCache(field.glyphCache.data(), field.glyphBitmaps.size(), cache, &error)) {
            continue;
        }
        // Corners may come in either order: left 300 and right 100 on a page 200 wide give 100 to
        // 200.
        const Clip clip{std::max(0, std::min(field.left, field.right)), std::max(0, std::min(field.top, field.bottom)),
                        std::min(page.width, std::max(field.left, field.right)),
                        std::min(page.rows, std::max(field.top, field.bottom))};
        if (clip.left >= clip.right || clip.top >= clip.bottom) {
            continue;
        }
        // Filled before the layout, so alignment measures the inserted values and a line feed in a
        // value starts a new line.
        const std::string text = fillPlaceholders(field.text, values);
        // The writing direction follows from the advances (a space, else
        // glyph 0): 0 left to right, 1 bottom to top, 2 upside down, 3 top
        // to bottom (a landscape page's text on the turned fax rows).
        const GlyphEntry& probe = cache.glyphs[(cache.glyphs[' '].incrementX || cache.glyphs[' '].incrementY) ? ' ' : 0];
        // A horizontal advance decides before a vertical one.
        const int direction = probe.incrementX > 0 ? 0
            : probe.incrementX < 0                 ? 2
            : probe.incrementY > 0                 ? 3
            : probe.incrementY < 0                 ? 1
                                                   : 0;
        const bool horizontal = direction == 0 || direction == 2;
        // Layout uses the uncut edges, so text of a field partly off the page keeps its place
        // instead of moving into the visible part.
        const int left = std::min(field.left, field.right);
        const int right = std::max(field.left, field.right);
        const int top = std::min(field.top, field.bottom);
        const int bottom = std::max(field.top, field.bottom);
        // Each line is placed by the field's alignment (0 left, 1 right, 2 centred)
        // along the direction of writing.
        const auto lineOffset = [&](std::size_t from) {
            if (cache.alignment != 1 && cache.alignment != 2) {
                return 0;
            }
            // Sums the advances up to the line's end. With room 200 and length 120, right
            // alignment shifts by 80 and centring by 40; a line that does not fit starts at the
            // edge.
            long long length = 0;
            for (std::size_t i = from; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i) {
                const GlyphEntry& g = cache.glyphs[static_cast<unsigned char>(text[i])];
                length += std::abs(static_cast<int>(horizontal ? g.incrementX : g.incrementY));
            }
            const long long room = horizontal ? right - left : bottom - top;
            if (length >= room) {
                return 0;
            }
            return static_cast<int>(cache.alignment == 1 ? room - length : (room - length) / 2);
        };
        long long x = 0;
        long long y = 0;
        const auto startLine = [&](std::size_t from, long long line) {
            const int offset = lineOffset(from);
            // The first line already lies one line height inside the field: with top 50 and height
            // 20, direction 0 puts the pen at y 70, then 90.
            const long long step = static_cast<long long>(cache.lineHeight) * (line + 1);
            switch (direction) {
            case 0:
                x = left + offset, y = top + step;
                break;
            case 2:
                x = right - offset, y = bottom - step;
                break;
            case 3:
                x = right - step, y = top + offset;
                break;
            default:
                x = left + step, y = bottom - offset;
                break;
            }
        };
        long long line = 0;
        startLine(0, 0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Skipped so that a carriage return and line feed pair makes one break.
            if (c == '\r') {
                continue;
            }
            if (c == '\n') {
                startLine(i + 1, ++line);
                continue;
            }
            const GlyphEntry& g = cache.glyphs[c];
            // Glyphs without ink, such as a space, still move the pen below.
            if (g.size > 0 && g.hasBitmap) {
                drawGlyph(page, clip, g, field.glyphBitmaps.data() + g.offset, static_cast<int>(x + g.originX),
                          static_cast<int>(y - g.originY));
            }
            x += g.incrementX;
            y += g.incrementY;
            // A runaway text (far past the page) ends the field.
            if (x > 1000000 || x < -1000000 || y > 1000000 || y < -1000000) {
                // Leaves the whole text, so later lines are dropped too.
                break;
            }
        }
    }
}

} // namespace faxsim

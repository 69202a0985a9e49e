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
    const int stride = (g.width + 31) / 32 * 4;
    for (int gy = 0; gy < g.height; ++gy) {
        const int y = y0 + gy;
        if (y < clip.top || y >= clip.bottom) {
            continue;
        }
        uint8_t* row = page.bits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.bytesPerRow);
        const uint8_t* src = bitmap + static_cast<std::size_t>(gy) * static_cast<std::size_t>(stride);
        for (int gx = 0; gx < g.width; ++gx) {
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
        if (field.glyphCache.size() != kGlyphCacheBytes ||
            !parseGlyphCache(field.glyphCache.data(), field.glyphBitmaps.size(), cache, &error)) {
            continue;
        }
        const Clip clip{std::max(0, std::min(field.left, field.right)), std::max(0, std::min(field.top, field.bottom)),
                        std::min(page.width, std::max(field.left, field.right)),
                        std::min(page.rows, std::max(field.top, field.bottom))};
        if (clip.left >= clip.right || clip.top >= clip.bottom) {
            continue;
        }
        const std::string text = fillPlaceholders(field.text, values);
        // Lines run from the top of the field, one line height apart; each is
        // placed by the field's alignment (0 left, 1 right, 2 centred).
        const auto lineOffset = [&](std::size_t from) {
            if (cache.alignment != 1 && cache.alignment != 2) {
                return 0;
            }
            long long width = 0;
            for (std::size_t i = from; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i) {
                width += std::abs(static_cast<int>(cache.glyphs[static_cast<unsigned char>(text[i])].incrementX));
            }
            const long long room = clip.right - clip.left;
            if (width >= room) {
                return 0;
            }
            return static_cast<int>(cache.alignment == 1 ? room - width : (room - width) / 2);
        };
        int baseline = clip.top + cache.lineHeight;
        int x = clip.left + lineOffset(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\r') {
                continue;
            }
            if (c == '\n') {
                baseline += cache.lineHeight;
                x = clip.left + lineOffset(i + 1);
                continue;
            }
            const GlyphEntry& g = cache.glyphs[c];
            if (g.size > 0 && g.hasBitmap) {
                drawGlyph(page, clip, g, field.glyphBitmaps.data() + g.offset, x + g.originX, baseline - g.originY);
            }
            x += g.incrementX;
            if (x > clip.right + 100000 || x < -100000) {
                break;
            }
        }
    }
}

} // namespace faxsim

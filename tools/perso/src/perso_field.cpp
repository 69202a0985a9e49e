/*
 * Keeps a field as a flat byte record and turns its text into placed, drawn glyphs. Accessors read
 * and write fixed slots of the record. updateKeys lists the "$" keys of the text back into it, and
 * rebuildCache makes glyphs from its face, size and flags. drawField has layoutText break, align
 * and place the text by the cache's metrics, then combines the bitmaps into a gray surface. The
 * setters refresh neither keys nor cache: call updateKeys after a new text, rebuildCache after a
 * new face, size, style or direction.
 */
#include "perso_field.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace perso {

int32_t readInt32(const uint8_t* p)
{
    // Each byte is widened to unsigned first, since one promoted to int and shifted by 24 could
    // run into the sign bit. 9C FF FF FF reads as -100.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void writeInt32(uint8_t* p, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int16_t readInt16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

void writeInt16(uint8_t* p, int16_t v)
{
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

void GlyphCache::clear()
{
    // offsets point into bitmaps, so the three are emptied together; with zero entries hasBitmap
    // is false and no stale offset is followed.
    bytes.fill(0);
    bitmaps.clear();
    offsets.fill(0);
}

int32_t alignmentCode(uint32_t flags)
{
    // The order settles conflicting flags: centre beats left, left beats right. 0x60 gives 2, 0x50
    // gives 0.
    if (flags & kAlignCenter)
        return 2;
    if (flags & kAlignLeft)
        return 0;
    if (flags & kAlignRight)
        return 1;
    return 0;
}

namespace {

std::string fieldText(const uint8_t* p, size_t size)
{
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
}

void setFieldText(uint8_t* p, size_t size, std::string_view text)
{
    // One byte stays free for the terminator: a 40-byte name is cut to 31 in the 32-byte face
    // field.
    const size_t n = std::min(text.size(), size - 1);
    // Clearing the whole field ends the text and wipes the rest of a longer one. For the same
    // reason text must not point into this field.
    std::memset(p, 0, size);
    std::memcpy(p, text.data(), n);
}

} // namespace

std::string PersoField::text() const
{
    return fieldText(record.data() + kTextOffset, kTextSize);
}

void PersoField::setText(std::string_view value)
{
    // Cut at the first zero byte, because text() stops there and would not return what follows.
    setFieldText(record.data() + kTextOffset, kTextSize, value.substr(0, value.find('\0')));
}

std::string PersoField::keys() const
{
    return fieldText(record.data() + kKeysOffset, kKeysSize);
}

std::string PersoField::face() const
{
    return fieldText(record.data() + kFaceOffset, kFaceSize);
}

void PersoField::setFace(std::string_view value)
{
    setFieldText(record.data() + kFaceOffset, kFaceSize, value.substr(0, value.find('\0')));
}

void PersoField::setDefaults()
{
    record.fill(0);
    cache.clear();
    setSize(kDefaultSize);
    setFace(kDefaultFace);
    setFlags(kDefaultFlags);
}

int PersoField::updateKeys()
{
    std::string list;
    int count = 0;
    // Keys and count are stored whatever the result, so after kKeysInvalid the record holds the
    // keys read before the bad one.
    const int result = parseKeys(text(), list, count);
    setFieldText(record.data() + kKeysOffset, kKeysSize, list);
    writeInt32(record.data() + kKeyCountOffset, count);
    return result;
}

bool PersoField::rebuildCache()
{
    const bool ok = buildGlyphCache(spec(), cache);
    std::memcpy(record.data() + kCacheOffset, cache.bytes.data(), kCacheSize);
    return ok;
}

// data must hold kRecordSize readable bytes. The cache ends up empty, so nothing can be drawn
// until rebuildCache has run.
void PersoField::adopt(const uint8_t* data)
{
    std::memcpy(record.data(), data, kRecordSize);
    // Stored bytes are outside input: every text ends inside its field, the
    // size and flags are clamped to what the tool can build, and the run-time
    // slots (font handle, glyph addresses) never carry a stored value.
    record[kKeysOffset + kKeysSize - 1] = 0;
    record[kTextOffset + kTextSize - 1] = 0;
    record[kFaceOffset + kFaceSize - 1] = 0;
    setSize(std::clamp(size(), kMinSize, kMaxSize));
    setFlags(flags() & kKnownFlags);
    std::memset(record.data() + kReservedOffset, 0, kCacheOffset - kReservedOffset);
    std::memset(record.data() + kCacheOffset, 0, kCacheSize);
    cache.clear();
    // Comes after the terminators are forced, because it reads the text; the stored key list and
    // count are replaced.
    updateKeys();
}

// reading is true from a "$" until its key ends. "Dear $NAME, pay $$5" gives "NAME\n", count 1 and
// kKeysFound: the comma ends NAME, and the second "$" of the pair stops reading. A key used twice
// is listed and counted twice.
int parseKeys(std::string_view text, std::string& keys, int& count)
{
    keys.clear();
    count = 0;
    if (text.empty())
        return kKeysEmptyText;
    bool reading = false;
    std::string key;
    // The terminating zero takes part: it ends the last key.
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        if (c == '$') {
            if (reading && key.empty() && i > 0 && text[i - 1] == '$') {
                reading = false; // "$$" stands for a dollar sign
                continue;
            }
            reading = true;
            key.clear();
            continue;
        }
        if (!reading)
            continue;
        const bool ends = c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '\'' || c == ',' ||
            c == '.' || c == ':';
        if (!ends) {
            key.push_back(c);
            continue;
        }
        reading = false;
        // The server reads a recipient's values as NAME="value": a key with
        // '=' or '"' could never be filled.
        if (key.empty() || key.find_first_of("=\"") != std::string::npos)
            return kKeysInvalid;
        // Leaves room for the line feed and the terminator. A key that does not fit is passed over
        // uncounted; a later, shorter one may still fit.
        if (keys.size() + key.size() + 1 < kKeysSize) {
            keys += key;
            keys.push_back('\n');
            ++count;
        }
    }
    return count > 0 ? kKeysFound : kKeysMissing;
}

namespace {

bool isBreak(char c)
{
    return c == '\n' || c == '\r';
}

// The length of a glyph along the line.
int32_t advanceOf(const GlyphCache& cache, unsigned char c, bool horizontal)
{
    return std::abs(horizontal ? cache.incrementX(c) : cache.incrementY(c));
}

} // namespace

std::vector<PlacedGlyph> layoutText(std::string_view source, const GlyphCache& cache, int direction, int32_t width,
                                    int32_t height)
{
    std::vector<PlacedGlyph> placed;
    const bool horizontal = direction == 0 || direction == 2;
    const int64_t room = horizontal ? width : height;
    const int32_t lineHeight = cache.lineHeight();

    // Wrapping: the most recent space of the line becomes a line feed; with
    // none, the character that overflows does (it is not drawn).
    std::string text(source);
    {
        int64_t sum = 0;
        size_t lineStart = 0;
        // With room 30 and steps of 10, "ab cd" overflows at c (sum 40): the space becomes a line
        // feed, i returns to it, and c is measured again on the new line. In "abcd" there is no
        // space, so d is overwritten.
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (isBreak(c)) {
                sum = 0;
                lineStart = i + 1;
                continue;
            }
            sum += advanceOf(cache, static_cast<unsigned char>(c), horizontal);
            if (sum <= room)
                continue;
            const size_t space = text.rfind(' ', i);
            if (space != std::string::npos && space >= lineStart && space < i) {
                text[space] = '\n';
                i = space;
            } else {
                text[i] = '\n';
            }
            sum = 0;
            lineStart = i + 1;
        }
    }

    const auto offsetOf = [&](size_t from) -> int32_t {
        const int32_t code = cache.alignment();
        if (code != 1 && code != 2)
            return 0;
        // An empty line takes the offset of the text after it; this does not show, as nothing is
        // drawn on it.
        while (from < text.size() && isBreak(text[from]))
            ++from;
        int64_t sum = 0;
        for (size_t i = from; i < text.size() && !isBreak(text[i]); ++i)
            sum += advanceOf(cache, static_cast<unsigned char>(text[i]), horizontal);
        if (sum >= room)
            return 0;
        // With room 100 and a line of 40, right alignment starts at 60, centring at 30.
        return static_cast<int32_t>(code == 1 ? room - sum : (room - sum) / 2);
    };

    // The first line and the step to the next, by the direction.
    int32_t x = 0;
    int32_t y = 0;
    const auto startLine = [&](size_t from, int line) {
        const int32_t offset = offsetOf(from);
        // x and y are the pen on the baseline. Lines stack down from the top (0), up from the
        // bottom (2), leftwards from the right edge (3) or rightwards from the left edge (1). At
        // line height 20 the first two lie 20 and 40 from that edge.
        switch (direction) {
        case 0:
            x = offset;
            y = lineHeight * (line + 1);
            break;
        case 2:
            x = width - offset;
            y = height - lineHeight * (line + 1);
            break;
        case 3:
            x = width - lineHeight * (line + 1);
            y = offset;
            break;
        default:
            x = lineHeight * (line + 1);
            y = height - offset;
            break;
        }
    };
    int line = 0;
    startLine(0, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
            continue;
        if (c == '\n') {
            startLine(i + 1, ++line);
            continue;
        }
        // A glyph without a bitmap still moves the pen. originY counts upwards while y grows
        // downwards, hence the subtraction.
        if (cache.hasBitmap(c))
            placed.push_back(PlacedGlyph{c, x + cache.originX(c), y - cache.originY(c)});
        x += cache.incrementX(c);
        y += cache.incrementY(c);
    }
    return placed;
}

void drawField(const PersoField& field, GraySurface& surface)
{
    if (!(field.flags() & kTransparent))
        for (int32_t y = 0; y < surface.height; ++y)
            std::memset(surface.bits + static_cast<size_t>(y) * static_cast<size_t>(surface.stride), 255,
                        static_cast<size_t>(surface.width));
    const GlyphCache& cache = field.cache;
    for (const PlacedGlyph& g : layoutText(field.text(), cache, field.spec().direction(), surface.width,
                                           surface.height)) {
        const int32_t w = cache.boxWidth(g.code);
        const int32_t h = cache.boxHeight(g.code);
        // Mono rows are padded to 32 bits: 10 pixels take 4 bytes, 33 take 8. A glyph needing more
        // than its recorded size is skipped rather than read past it.
        const size_t stride = static_cast<size_t>((w + 31) / 32 * 4);
        if (stride * static_cast<size_t>(h) > static_cast<size_t>(cache.glyphSize(g.code)))
            continue;
        const uint8_t* bits = cache.bitmap(g.code);
        // Clipped to the surface: glyphs near an edge keep their visible part.
        const int32_t y0 = std::max(0, -g.y);
        const int32_t y1 = std::min(h, surface.height - g.y);
        const int32_t x0 = std::max(0, -g.x);
        const int32_t x1 = std::min(w, surface.width - g.x);
        for (int32_t gy = y0; gy < y1; ++gy) {
            const uint8_t* src = bits + static_cast<size_t>(gy) * stride;
            uint8_t* out = surface.bits + static_cast<size_t>(g.y + gy) * static_cast<size_t>(surface.stride) + g.x;
            // The leftmost pixel is the high bit: gx 10 tests 0x20 of byte 1. Each set bit flips
            // its pixel, so two overlapping glyphs cancel out where both have ink.
            for (int32_t gx = x0; gx < x1; ++gx)
                if (src[gx >> 3] & (0x80u >> (gx & 7)))
                    out[gx] = out[gx] < 128 ? 255 : 0;
        }
    }
}

} // namespace perso

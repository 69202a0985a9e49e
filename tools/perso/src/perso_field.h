// The data of one personalization field: the 16,496-byte record saved in
// documents exactly as laid out below (little-endian), plus the glyph
// bitmaps, which live outside the record. Text, keys and face name are
// Windows-1252.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace perso {

// Record layout.
inline constexpr size_t kKeysOffset = 0; // keys, each followed by '\n', NUL-terminated
inline constexpr size_t kKeysSize = 4096;
inline constexpr size_t kTextOffset = 4096; // text, CR LF between lines
inline constexpr size_t kTextSize = 4096;
inline constexpr size_t kSizeOffset = 8192; // int32 points
inline constexpr size_t kFaceOffset = 8196;
inline constexpr size_t kFaceSize = 32;
inline constexpr size_t kFlagsOffset = 8228; // int32 style flags
inline constexpr size_t kReservedOffset = 8232; // 12 bytes, zero
inline constexpr size_t kFontHandleOffset = 8244; // written as 0
inline constexpr size_t kCacheOffset = 8248;
inline constexpr size_t kCacheSize = 8244;
inline constexpr size_t kKeyCountOffset = 16492; // int32
inline constexpr size_t kRecordSize = 16496;

// Glyph cache layout (also sent to the server).
inline constexpr size_t kCacheHeaderSize = 52;
inline constexpr size_t kCacheEntrySize = 32;
inline constexpr size_t kCacheLineHeight = 32;
inline constexpr size_t kCacheDescent = 36;
inline constexpr size_t kCacheAlignment = 40;
inline constexpr size_t kCachePlatform = 48;
inline constexpr int32_t kPlatformNtFamily = 2;

// Style flags.
enum StyleFlag : uint32_t {
    kHideFrame = 0x1,
    kBold = 0x2,
    kItalic = 0x4,
    kUnderline = 0x8,
    kAlignLeft = 0x10,
    kAlignCenter = 0x20,
    kAlignRight = 0x40,
    kCenterCompanion = 0x80, // set with centred alignment, cleared with the others
    kTransparent = 0x100,
    kDirectionShift = 9, // bits 9 and 10: quarter turns
    kDirectionMask = 0x600,
};
inline constexpr uint32_t kKnownFlags = 0x7FF;
inline constexpr uint32_t kDefaultFlags = 0x111;
inline constexpr int32_t kDefaultSize = 20;
inline constexpr const char* kDefaultFace = "Times New Roman";
// Sizes outside 1..400 points come only from damaged documents; they would
// build glyphs larger than any page.
inline constexpr int32_t kMinSize = 1;
inline constexpr int32_t kMaxSize = 400;

// Results of parseKeys.
enum KeyParse : int {
    kKeysInvalid = 1, // an empty key ("$" followed by a separator), or one holding '=' or '"'
    kKeysFound = 2,
    kKeysMissing = 3,
    kKeysEmptyText = 4,
};

int32_t readInt32(const uint8_t* p);
void writeInt32(uint8_t* p, int32_t v);
int16_t readInt16(const uint8_t* p);
void writeInt16(uint8_t* p, int16_t v);

// One glyph cache: the 8244 bytes as stored and sent (address slots 0) and
// the bitmaps of the glyphs whose size is not 0, in character order.
struct GlyphCache {
    std::array<uint8_t, kCacheSize> bytes{};
    std::vector<uint8_t> bitmaps;
    std::array<size_t, 256> offsets{}; // of each glyph's bitmap in bitmaps

    int32_t lineHeight() const { return readInt32(bytes.data() + kCacheLineHeight); }
    int32_t alignment() const { return readInt32(bytes.data() + kCacheAlignment); }
    const uint8_t* entry(unsigned code) const { return bytes.data() + kCacheHeaderSize + code * kCacheEntrySize; }
    int32_t glyphSize(unsigned code) const { return readInt32(entry(code)); }
    bool hasBitmap(unsigned code) const { return readInt32(entry(code) + 8) != 0 && glyphSize(code) > 0; }
    int32_t boxWidth(unsigned code) const { return readInt32(entry(code) + 12); }
    int32_t boxHeight(unsigned code) const { return readInt32(entry(code) + 16); }
    int32_t originX(unsigned code) const { return readInt32(entry(code) + 20); }
    int32_t originY(unsigned code) const { return readInt32(entry(code) + 24); }
    int16_t incrementX(unsigned code) const { return readInt16(entry(code) + 28); }
    int16_t incrementY(unsigned code) const { return readInt16(entry(code) + 30); }
    const uint8_t* bitmap(unsigned code) const { return bitmaps.data() + offsets[code]; }
    // Every size, count and address back to zero (done before each rebuild).
    void clear();
};

// What the glyphs are built from.
struct FontSpec {
    std::string face; // Windows-1252, at most 31 bytes
    int32_t size = kDefaultSize; // points
    uint32_t flags = kDefaultFlags;
    int direction() const { return static_cast<int>((flags & kDirectionMask) >> kDirectionShift); }
};

// The alignment code of the cache header: 0 left (also with no flag), 1 right, 2 centred.
int32_t alignmentCode(uint32_t flags);

// The in-memory field: the record and its glyph cache (mirrored into the
// record's cache bytes). Drawn on the user-interface thread.
struct PersoField {
    std::array<uint8_t, kRecordSize> record{};
    GlyphCache cache;

    std::string text() const;
    void setText(std::string_view text); // cut to 4095 bytes
    std::string keys() const;
    int32_t keyCount() const { return readInt32(record.data() + kKeyCountOffset); }
    int32_t size() const { return readInt32(record.data() + kSizeOffset); }
    void setSize(int32_t points) { writeInt32(record.data() + kSizeOffset, points); }
    std::string face() const;
    void setFace(std::string_view face); // cut to 31 bytes
    uint32_t flags() const { return static_cast<uint32_t>(readInt32(record.data() + kFlagsOffset)); }
    void setFlags(uint32_t flags) { writeInt32(record.data() + kFlagsOffset, static_cast<int32_t>(flags)); }
    FontSpec spec() const { return FontSpec{face(), size(), flags()}; }

    // The defaults of a new field: empty text and keys, 20 points, "Times New
    // Roman", flags 0x111.
    void setDefaults();
    // Parses the keys of the text into the record (see parseKeys).
    int updateKeys();
    // Rebuilds the glyph cache from the record's face, size and flags.
    bool rebuildCache();
    // Takes stored bytes: terminators forced, size clamped to 1..400, unknown
    // flags and the reserved, handle and cache bytes cleared, keys parsed again.
    void adopt(const uint8_t* data);
};

// Parses the keys of text (Windows-1252): "$" starts a key, "$$" stands for a
// dollar sign, NUL, tab, LF, CR, space, apostrophe, comma, full stop and colon
// end a key. keys receives each key and a '\n'; count their number.
int parseKeys(std::string_view text, std::string& keys, int& count);

// Builds the cache of the font description with FreeType (mono bitmaps, 96 dots per inch of
// the point size at the fine-resolution drawing scale, rotated by its
// direction). Thread-safe: FreeType, fontconfig and the caches already built
// are used under one lock, and cache receives a copy of its own. The cache is
// cleared first; false (with the glyphs built so far kept) when a glyph could
// not be fetched, or when no face is found. reuse false renders every glyph
// anew even when the same font was built before.
bool buildGlyphCache(const FontSpec& spec, GlyphCache& cache, bool reuse = true);

// The pixel height of the em at size points: 2 x size x 96 / 72, rounded.
int32_t emPixels(int32_t size);

// The face names offered by the dialog: the installed TrueType families.
std::vector<std::string> installedFaces();

// One glyph to draw: its code and where its origin lands.
struct PlacedGlyph {
    unsigned char code;
    int32_t x;
    int32_t y;
};

// Lays text out in the rectangle (width x height from 0, 0) as the field
// shows and sends it: wrapped at spaces (a word longer than the line loses
// the character at each forced break), lines placed by the direction and
// aligned by the cache's alignment code.
std::vector<PlacedGlyph> layoutText(std::string_view text, const GlyphCache& cache, int direction, int32_t width,
                                    int32_t height);

// A gray surface (0 black, 255 white) the glyphs are combined into.
struct GraySurface {
    uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t stride;
};

// Draws the field: white first unless transparent, then every glyph of the
// layout combined by exclusive-or, clipped to the surface.
void drawField(const PersoField& field, GraySurface& surface);

} // namespace perso

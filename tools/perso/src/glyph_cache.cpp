// The glyph cache through FreeType (mono rendering) with faces found by
// fontconfig. Neither library may be used from two threads at once on the
// same objects, so every call below runs under one lock.
#include "perso_field.h"

#include "orvalis/base/cp1252.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace perso {
namespace {

struct FontLibrary {
    std::mutex mutex;
    FT_Library library = nullptr;
    bool fontconfig = false;
    // Opened faces by (face name, bold, italic); kept for the run.
    std::map<std::tuple<std::string, bool, bool>, FT_Face> faces;

    ~FontLibrary()
    {
        for (auto& [key, face] : faces)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }

    bool start()
    {
        if (!fontconfig)
            fontconfig = FcInit() == FcTrue;
        if (!library && FT_Init_FreeType(&library) != 0)
            library = nullptr;
        return library && fontconfig;
    }

    // The face for a stored name: fontconfig's substitutions map the faces of
    // the Windows world (Times New Roman, Arial, Courier New) onto their
    // metric-compatible Liberation faces; an unknown name gets the default.
    FT_Face face(const std::string& name, bool bold, bool italic)
    {
        const auto key = std::make_tuple(name, bold, italic);
        if (auto it = faces.find(key); it != faces.end())
            return it->second;
        FcPattern* pattern = FcPatternCreate();
        if (!pattern)
            return nullptr;
        const std::string utf8 = orvalis::cp1252ToUtf8(name);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        FT_Face face = nullptr;
        if (match) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0)
                    face = nullptr;
            }
            FcPatternDestroy(match);
        }
        if (face)
            faces.emplace(key, face);
        return face;
    }
};

FontLibrary& fonts()
{
    static FontLibrary instance;
    return instance;
}

// One quarter-turn of the matrix {cos, -sin, sin, cos}, 16.16 fixed point.
FT_Matrix rotation(int direction)
{
    static const FT_Fixed kCos[4] = {0x10000, 0, -0x10000, 0};
    static const FT_Fixed kSin[4] = {0, 0x10000, 0, -0x10000};
    const int d = direction & 3;
    return FT_Matrix{kCos[d], -kSin[d], kSin[d], kCos[d]};
}

int16_t roundedAdvance(FT_Pos v)
{
    return static_cast<int16_t>(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6));
}

} // namespace

int32_t emPixels(int32_t size)
{
    // The fax is drawn at fine resolution: twice 96 dots per inch, whatever
    // the screen's own density.
    return static_cast<int32_t>((2LL * size * 96 + 36) / 72);
}

namespace {

bool renderGlyphCache(FontLibrary& lib, const FontSpec& spec, GlyphCache& cache);

// Caches already built, by what shapes the glyphs (face, size, bold, italic,
// underline, direction): a field is rebuilt on every load, copy, restyle and
// send, mostly with the same font. Bounded: it is emptied when full.
constexpr size_t kMaxBuiltCaches = 64;
using BuiltKey = std::tuple<std::string, int32_t, uint32_t>;

std::map<BuiltKey, GlyphCache>& builtCaches()
{
    static std::map<BuiltKey, GlyphCache> built;
    return built;
}

} // namespace

bool buildGlyphCache(const FontSpec& spec, GlyphCache& cache, bool reuse)
{
    cache.clear();
    FontLibrary& lib = fonts();
    std::lock_guard lock(lib.mutex);
    if (!reuse) {
        const bool ok = renderGlyphCache(lib, spec, cache);
        writeInt32(cache.bytes.data() + kCacheAlignment, alignmentCode(spec.flags));
        return ok;
    }
    const BuiltKey key{spec.face, std::clamp(spec.size, kMinSize, kMaxSize),
                       spec.flags & (kBold | kItalic | kUnderline | kDirectionMask)};
    auto& built = builtCaches();
    if (auto it = built.find(key); it != built.end()) {
        cache = it->second;
    } else {
        if (!renderGlyphCache(lib, spec, cache))
            return false;
        if (built.size() >= kMaxBuiltCaches)
            built.clear();
        built.emplace(key, cache);
    }
    writeInt32(cache.bytes.data() + kCacheAlignment, alignmentCode(spec.flags));
    return true;
}

namespace {

// Renders the 256 glyphs of spec into cache (cleared by the caller); false
// when the face or a glyph cannot be had, the glyphs before it kept.
bool renderGlyphCache(FontLibrary& lib, const FontSpec& spec, GlyphCache& cache)
{
    if (!lib.start())
        return false;
    const bool bold = spec.flags & kBold;
    const bool italic = spec.flags & kItalic;
    FT_Face face = lib.face(spec.face, bold, italic);
    if (!face)
        return false;
    const int32_t em = emPixels(std::clamp(spec.size, kMinSize, kMaxSize));
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0)
        return false;
    FT_Matrix matrix = rotation(spec.direction());
    FT_Vector origin{0, 0};
    FT_Set_Transform(face, &matrix, &origin);

    // Header: face name, line height, descent, alignment, platform.
    uint8_t* header = cache.bytes.data();
    std::memcpy(header, spec.face.data(), std::min<size_t>(spec.face.size(), 31));
    const FT_Size_Metrics& m = face->size->metrics;
    const int32_t ascent = static_cast<int32_t>((m.ascender + 63) >> 6);
    const int32_t descent = static_cast<int32_t>((-m.descender + 63) >> 6);
    writeInt32(header + kCacheLineHeight, ascent + descent);
    writeInt32(header + kCacheDescent, descent);
    writeInt32(header + kCacheAlignment, alignmentCode(spec.flags));
    writeInt32(header + kCachePlatform, kPlatformNtFamily);

    // Underline: a bar below the baseline over each glyph's advance
    // (horizontal text; rotated text is drawn without it).
    const bool underline = (spec.flags & kUnderline) && spec.direction() == 0;
    const int32_t barTop = std::max<int32_t>(1, static_cast<int32_t>(std::lround(-face->underline_position * em / double(face->units_per_EM))));
    const int32_t barHeight = std::max<int32_t>(
        1, static_cast<int32_t>(std::lround(face->underline_thickness * em / double(face->units_per_EM))));

    bool complete = true;
    for (unsigned code = 0; code < 256; ++code) {
        const FT_UInt index = FT_Get_Char_Index(face, orvalis::cp1252ToUnicode(static_cast<unsigned char>(code)));
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0 ||
            face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
            complete = false;
            break;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        int32_t width = static_cast<int32_t>(bm.width);
        int32_t rows = static_cast<int32_t>(bm.rows);
        int32_t left = slot->bitmap_left;
        int32_t top = slot->bitmap_top;
        const int16_t advanceX = roundedAdvance(slot->advance.x);
        const int16_t advanceY = static_cast<int16_t>(-roundedAdvance(slot->advance.y));
        // The box of the glyph with its underline.
        int32_t boxLeft = left, boxTop = top, boxRight = left + width, boxBottom = top - rows;
        if (underline && advanceX > 0) {
            boxLeft = std::min(boxLeft, 0);
            boxRight = std::max<int32_t>(boxRight, advanceX);
            boxTop = std::max(boxTop, -barTop);
            boxBottom = std::min(boxBottom, -barTop - barHeight);
        }
        // A glyph without ink (a space) sends no bitmap.
        bool ink = underline && advanceX > 0;
        for (int32_t y = 0; y < rows && !ink; ++y)
            for (int32_t x = 0; x < (width + 7) / 8 && !ink; ++x)
                ink = bm.buffer[static_cast<ptrdiff_t>(y) * bm.pitch + x] != 0;
        if (!ink) {
            boxRight = boxLeft;
            boxBottom = boxTop;
        }
        const int32_t boxWidth = boxRight - boxLeft;
        const int32_t boxRows = boxTop - boxBottom;
        const size_t stride = static_cast<size_t>((boxWidth + 31) / 32 * 4);
        const size_t bytes = boxWidth > 0 && boxRows > 0 ? stride * static_cast<size_t>(boxRows) : 0;
        uint8_t* entry = cache.bytes.data() + kCacheHeaderSize + code * kCacheEntrySize;
        writeInt32(entry, static_cast<int32_t>(bytes));
        writeInt32(entry + 4, 0); // the bitmaps live outside the cache
        writeInt32(entry + 8, bytes > 0 ? 1 : 0);
        writeInt32(entry + 12, bytes > 0 ? boxWidth : 0);
        writeInt32(entry + 16, bytes > 0 ? boxRows : 0);
        writeInt32(entry + 20, boxLeft);
        writeInt32(entry + 24, boxTop);
        writeInt16(entry + 28, advanceX);
        writeInt16(entry + 30, advanceY);
        cache.offsets[code] = cache.bitmaps.size();
        if (bytes == 0)
            continue;
        cache.bitmaps.resize(cache.bitmaps.size() + bytes, 0);
        uint8_t* out = cache.bitmaps.data() + cache.offsets[code];
        // FreeType's rows are padded to 16 bits: copy them into 32-bit rows.
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
            uint8_t* dst = out + static_cast<size_t>(y + (boxTop - top)) * stride;
            const int32_t shift = left - boxLeft;
            for (int32_t x = 0; x < width; ++x)
                if (src[x >> 3] & (0x80u >> (x & 7))) {
                    const int32_t tx = x + shift;
                    dst[tx >> 3] = static_cast<uint8_t>(dst[tx >> 3] | (0x80u >> (tx & 7)));
                }
        }
        if (underline && advanceX > 0)
            for (int32_t y = boxTop + barTop; y < boxTop + barTop + barHeight && y < boxRows; ++y)
                for (int32_t x = -boxLeft; x < -boxLeft + advanceX && x < boxWidth; ++x)
                    out[static_cast<size_t>(y) * stride + static_cast<size_t>(x >> 3)] |=
                        static_cast<uint8_t>(0x80u >> (x & 7));
    }
    return complete;
}

} // namespace

std::vector<std::string> installedFaces()
{
    FontLibrary& lib = fonts();
    std::lock_guard lock(lib.mutex);
    std::set<std::string> names;
    if (!lib.start())
        return {};
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* format = nullptr;
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                (std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0 &&
                 std::strcmp(reinterpret_cast<const char*>(format), "CFF") != 0))
                continue;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
                bool replaced = false;
                std::string name = orvalis::utf8ToCp1252(reinterpret_cast<const char*>(family), &replaced);
                if (!replaced && name.size() <= 31)
                    names.insert(name);
            }
        }
        FcFontSetDestroy(set);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    // The faces of documents made on Windows, which resolve to their
    // metric-compatible Liberation faces.
    names.insert({"Times New Roman", "Arial", "Courier New"});
    return {names.begin(), names.end()};
}

} // namespace perso

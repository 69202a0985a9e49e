// Plain text set in a monospaced face at 10 pt on an A4 sheet with margins,
// glyphs from FreeType in mono mode at the page's dots per inch.
#include "convert_internal.h"
#include "orvalis/convert/text_layout.h"

#include <cmath>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <mutex>

namespace orvalis::convert::detail {

namespace {

constexpr double kPointSize = 10.0;
// Baseline to baseline: 12 pt is about 32.67 dots at 196 dots per inch.
constexpr double kLineHeightPt = 12.0;
constexpr double kMarginSideMm = 20.0;
constexpr double kMarginTopMm = 15.0;
constexpr double kMarginBottomMm = 12.0;

// The file of the monospaced face fontconfig picks (DejaVu Sans Mono or Liberation Mono).
std::string monospaceFile(int& index)
{
    static std::once_flag once;
    static std::string file;
    static int faceIndex = 0;
    // The search runs once per process and its result is kept, even a failed one: `file` then
    // stays empty and convertText reports that no font is installed.
    std::call_once(once, [] {
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config)
            return;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
        // Spacing is a wish, not a filter: fontconfig returns the nearest face it has. The two
        // substitutions below have to come before the match.
        FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        if (match) {
            // The string belongs to `match`, so it is copied into `file` before the pattern is
            // destroyed.
            FcChar8* path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                file = reinterpret_cast<const char*>(path);
            // A collection file holds several faces; the index says which one. It stays 0 if the
            // pattern has none.
            FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
    });
    index = faceIndex;
    return file;
}

// Owns the FreeType handles. The face is released before the library that made it, and a null
// handle is skipped, so a half-finished start is cleaned up too.
struct Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

// Puts a one-bit glyph on the page with its top left corner at (left, top) and clips what falls
// outside. Clear glyph bits leave the page alone, so overlapping glyphs do not erase each other.
void drawGlyph(FaxPage& page, const FT_Bitmap& bitmap, int left, int top)
{
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        const int y = top + static_cast<int>(r);
        if (y < 0 || y >= page.header.rows)
            continue;
        // The pitch is a signed step in bytes and may include padding, so it cannot be worked out
        // from the width.
        const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch;
        uint8_t* dst = page.row(y);
        for (unsigned c = 0; c < bitmap.width; ++c) {
            // FreeType sets a bit for ink; the fax page clears one.
            if (!(src[c >> 3] & (0x80u >> (c & 7))))
                continue;
            const int x = left + static_cast<int>(c);
            if (x >= 0 && x < page.header.width)
                dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] & ~(0x80u >> (x & 7)));
        }
    }
}

} // namespace

// Sets text on portrait pages: first the margins and the cell size in dots, then the split into
// lines and pages, then the drawing. Pages made before a cancel stay in `pages`.
Failure convertText(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    int index = 0;
    const std::string file = monospaceFile(index);
    Face f;
    // The order matters, as each step needs the one before it; the first failure stops the chain.
    if (file.empty() || FT_Init_FreeType(&f.library) != 0 || FT_New_Face(f.library, file.c_str(), index, &f.face) != 0)
        return {ConvertStatus::Failed, "no monospaced font is installed"};
    const Target target = targetFor(false, options.resolution);
    // FreeType takes sizes in 1/64 pt, so 10 pt is 640. Given both resolutions, it shapes the
    // glyphs for dots that are not square.
    if (FT_Set_Char_Size(f.face, 0, static_cast<FT_F26Dot6>(kPointSize * 64), static_cast<FT_UInt>(target.dpiX),
                         static_cast<FT_UInt>(target.dpiY)) != 0)
        return {ConvertStatus::Failed, "the monospaced font cannot be sized"};

    // Geometry in dots: the A4 sheet centred on the page, margins inside it.
    const double dotsPerMmX = target.dpiX / 25.4;
    const double dotsPerMmY = target.dpiY / 25.4;
    // At 204 dots per inch A4 is about 1686.6 dots wide, so on a row of 1728 it starts at about
    // 20.7; with the 20 mm margin, text starts at dot 181.
    const double sheetLeft = (target.width - kA4WidthPt / 72.0 * target.dpiX) / 2.0;
    const double sheetTop = (target.rows - kA4HeightPt / 72.0 * target.dpiY) / 2.0;
    const int left = static_cast<int>(std::lround(sheetLeft + kMarginSideMm * dotsPerMmX));
    // sheetTop is negative when the raster is shorter than A4. The margin then counts from the
    // first row of the page, and the bottom limit likewise stays within the last.
    const int top = static_cast<int>(std::lround(std::max(sheetTop, 0.0) + kMarginTopMm * dotsPerMmY));
    const double bottom = std::min<double>(target.rows, target.rows - sheetTop) - kMarginBottomMm * dotsPerMmY;
    const double lineDots = kLineHeightPt / 72.0 * target.dpiY;
    FT_Load_Char(f.face, 'M', FT_LOAD_DEFAULT);
    // The advance of "M", in 1/64 dot, is the width of every cell; 12 dots stand in when the face
    // reports none.
    const long advance26 = f.face->glyph->advance.x > 0 ? f.face->glyph->advance.x : 64 * 12;
    const double usable = (kA4WidthPt / 72.0 * 25.4 - 2 * kMarginSideMm) * dotsPerMmX;
    TextLayoutOptions layout;
    // Between the margins lie about 170 mm, or 1365 dots. With an advance of 17 dots (1088/64)
    // that gives 80 columns.
    layout.columns = std::max(1, static_cast<int>(usable * 64 / static_cast<double>(advance26)));
    layout.linesPerPage = std::max(1, static_cast<int>((bottom - top) / lineDots));
    const auto ascender = static_cast<int>(f.face->size->metrics.ascender >> 6);

    const std::u32string text = decodeText(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<TextPage> laid = layoutText(text, layout);
    if (static_cast<int>(laid.size()) > kMaxPages)
        return {ConvertStatus::Failed, "the text makes more than " + std::to_string(kMaxPages) + " pages"};
    // Characters the face lacks are drawn as a question mark.
    const FT_UInt missing = FT_Get_Char_Index(f.face, '?');
    for (std::size_t p = 0; p < laid.size(); ++p) {
        auto page = createPage(target.width, target.rows, target.width / 8);
        if (!page)
            return {ConvertStatus::Failed, "not enough memory for the page"};
        page->header.resolution = target.resolution;
        for (std::size_t l = 0; l < laid[p].size(); ++l) {
            // Computed from the line number, so rounding does not add up: at fine, lines start 0,
            // 33, 65 and 98 dots below the top.
            const int baseline = top + static_cast<int>(std::lround(static_cast<double>(l) * lineDots)) + ascender;
            long pen26 = static_cast<long>(left) * 64;
            for (const char32_t c : laid[p][l]) {
                if (c != U' ') {
                    FT_UInt glyph = FT_Get_Char_Index(f.face, c);
                    if (glyph == 0)
                        glyph = missing;
                    // drawGlyph reads single bits, so a bitmap in another pixel mode is passed
                    // over. The pen still moves on, and the columns stay in line.
                    if (FT_Load_Glyph(f.face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0 &&
                        f.face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                        drawGlyph(*page, f.face->glyph->bitmap, static_cast<int>(pen26 >> 6) + f.face->glyph->bitmap_left,
                                  baseline - f.face->glyph->bitmap_top);
                }
                pen26 += advance26;
            }
        }
        pages.push_back(std::move(page));
        if (!reportProgress(options, static_cast<int>(p) + 1, static_cast<int>(laid.size())))
            return {ConvertStatus::Cancelled, "the conversion was cancelled"};
    }
    return {ConvertStatus::Ok, {}};
}

} // namespace orvalis::convert::detail

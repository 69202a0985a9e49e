#include "sample_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iterator>
#include <jpeglib.h>
#include <png.h>
#include <sstream>
#include <tiffio.h>
#include <unistd.h>
#include <utility>

namespace orvalis::convert::testing {

namespace {

// Removes the folder when the test program ends.
class ScratchCleanup : public ::testing::Environment {
public:
    explicit ScratchCleanup(std::filesystem::path dir)
        : m_dir(std::move(dir)) { }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
};

} // namespace

std::filesystem::path scratchFolder(const std::string& name)
{
    static const std::filesystem::path dir = [&] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        ::testing::AddGlobalTestEnvironment(new ScratchCleanup(d));
        return d;
    }();
    return dir;
}

namespace {

// A PDF file of the objects (object n is objects[n - 1]), object 1 the catalog.
std::string pdfFile(const std::vector<std::string>& objects)
{
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string streamObject(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

} // namespace

std::string makePdf(const std::vector<PdfPage>& pages)
{
    std::vector<std::string> objects; // object n is objects[n - 1]
    const int n = static_cast<int>(pages.size());
    // 1 catalog, 2 pages, 3 and 4 fonts, then page and content pairs.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += std::to_string(5 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    for (int i = 0; i < n; ++i) {
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", pages[static_cast<std::size_t>(i)].width,
                      pages[static_cast<std::size_t>(i)].height);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                          " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " + std::to_string(6 + 2 * i) +
                          " 0 R >>");
        objects.push_back(streamObject("", pages[static_cast<std::size_t>(i)].content));
    }
    return pdfFile(objects);
}

namespace {

// The file of the installed font of family in format ("TrueType", "CFF");
// empty when there is none.
std::string fontFile(const char* family, const char* format)
{
    std::string file;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>(format));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* path = nullptr;
    FcChar8* gotFamily = nullptr;
    FcChar8* gotFormat = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &gotFamily) == FcResultMatch &&
        FcPatternGetString(match, FC_FONTFORMAT, 0, &gotFormat) == FcResultMatch &&
        std::strcmp(reinterpret_cast<const char*>(gotFamily), family) == 0 &&
        std::strcmp(reinterpret_cast<const char*>(gotFormat), format) == 0)
        file = reinterpret_cast<const char*>(path);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// The glyph numbers of text's characters in the font file, as the
// hexadecimal string of two-byte codes an Identity-H font shows.
std::string glyphCodes(const std::string& file, const std::string& text)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library))
        return {};
    std::string hex = "<";
    FT_Face face = nullptr;
    if (!FT_New_Face(library, file.c_str(), 0, &face)) {
        for (const char c : text) {
            char code[8];
            std::snprintf(code, sizeof code, "%04X", FT_Get_Char_Index(face, static_cast<unsigned char>(c)));
            hex += code;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return hex + ">";
}

} // namespace

std::string makeFontKindsPdf(int pages)
{
    const std::string trueType = fontFile("DejaVu Sans", "TrueType");
    const std::string cidTrueType = fontFile("Liberation Serif", "TrueType");
    const std::string openType = fontFile("Nimbus Sans", "CFF");
    if (trueType.empty() || cidTrueType.empty() || openType.empty())
        return {};
    std::vector<std::string> objects;
    auto add = [&](std::string object) {
        objects.push_back(std::move(object));
        return std::to_string(objects.size()) + " 0 R";
    };
    const std::string widths = " /FirstChar 32 /LastChar 126 /Widths [" + [] {
        std::string w;
        for (int c = 32; c <= 126; ++c)
            w += "600 ";
        return w;
    }() +
        "] /Encoding /WinAnsiEncoding";
    auto descriptor = [&](const char* name, const char* key, const std::string& file) {
        return add("<< /Type /FontDescriptor /FontName /" + std::string(name) +
                   " /Flags 32 /FontBBox [-500 -300 1500 1000] /ItalicAngle 0 /Ascent 900 /Descent -250"
                   " /CapHeight 700 /StemV 80 /" +
                   key + " " + file + " >>");
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("pages"); // object 2, written when the pages are known
    const std::string tt = readFile(trueType);
    const std::string ttFile = add(streamObject("/Length1 " + std::to_string(tt.size()), tt));
    const std::string fontTT = add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans" + widths +
                                   " /FontDescriptor " + descriptor("DejaVuSans", "FontFile2", ttFile) + " >>");
    const std::string cid = readFile(cidTrueType);
    const std::string cidFile = add(streamObject("/Length1 " + std::to_string(cid.size()), cid));
    const std::string descendant =
        add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LiberationSerif /CIDSystemInfo << /Registry (Adobe)"
            " /Ordering (Identity) /Supplement 0 >> /DW 600 /CIDToGIDMap /Identity /FontDescriptor " +
            descriptor("LiberationSerif", "FontFile2", cidFile) + " >>");
    const std::string fontCID = add("<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSerif /Encoding /Identity-H"
                                    " /DescendantFonts [" +
                                    descendant + "] >>");
    const std::string otf = readFile(openType);
    const std::string otfFile = add(streamObject("/Subtype /OpenType", otf));
    const std::string fontOT = add("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular" + widths +
                                   " /FontDescriptor " + descriptor("NimbusSans-Regular", "FontFile3", otfFile) +
                                   " >>");
    // Type 3: a square (a) and a triangle (b).
    const std::string square = add(streamObject("", "1000 0 0 0 750 750 d1 0 0 750 750 re f"));
    const std::string triangle = add(streamObject("", "1000 0 0 0 750 750 d1 0 0 m 750 0 l 375 750 l f"));
    const std::string fontT3 =
        add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " +
            square + " /b " + triangle +
            " >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98"
            " /Widths [1000 1000] >>");
    const std::string helvetica = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string times = add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>");
    const std::string courier = add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>");
    const std::string resources = add("<< /Font << /TT " + fontTT + " /CID " + fontCID + " /OT " + fontOT + " /T3 " +
                                      fontT3 + " /HE " + helvetica + " /TI " + times + " /CO " + courier + " >> >>");
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        std::string c = "BT\n";
        for (int i = 0; i < 40; ++i) {
            const int size = 8 + (i * 3 + p) % 9;
            const std::string text =
                "Page " + std::to_string(p + 1) + " line " + std::to_string(i) + " The quick brown fox 0123456789";
            c += "1 0 0 1 40 " + std::to_string(780 - 18 * i) + " Tm ";
            const std::string s = std::to_string(size);
            switch ((i + p) % 7) {
            case 0: c += "/TT " + s + " Tf (" + text + ") Tj\n"; break;
            case 1: c += "/CID " + s + " Tf " + glyphCodes(cidTrueType, text) + " Tj\n"; break;
            case 2: c += "/OT " + s + " Tf (" + text + ") Tj\n"; break;
            case 3: c += "/T3 " + s + " Tf (ababbaab) Tj\n"; break;
            case 4: c += "/HE " + s + " Tf (" + text + ") Tj /TI " + s + " Tf 3 Tr ( hidden) Tj 0 Tr ( shown) Tj\n"; break;
            case 5: c += "/TI " + s + " Tf (" + text + ") Tj\n"; break;
            default: c += "/CO " + s + " Tf 2 Tr (" + text + ") Tj 0 Tr\n";
            }
        }
        c += "ET\n";
        if (p % 3 == 2)
            c += photoContent(300, 300, 200, 200);
        if (p % 4 == 1)
            c += "0.5 g 50 50 200 100 re f 0 g\n";
        const std::string content = add(streamObject("", c));
        kids += add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources " + resources +
                    " /Contents " + content + " >>") +
            " ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdfFile(objects);
}

std::string ruleContent(double xMm, double yMm, double lengthMm)
{
    char s[256];
    // PDF measures y upward from the bottom of the page, and the stroke is centred on it, half a
    // millimetre to each side. Butt caps (0 J) keep the length exact: xMm 10 with length 100 runs
    // from 28.3465 to 311.8110 points.
    std::snprintf(s, sizeof s, "q 0 G %.4f w 0 J %.4f %.4f m %.4f %.4f l S Q\n", 1.0 * kMmPt, xMm * kMmPt,
                  yMm * kMmPt, (xMm + lengthMm) * kMmPt, yMm * kMmPt);
    return s;
}

std::string textContent(const std::vector<std::string>& lines, double topPt)
{
    std::string s = "BT /F1 12 Tf 14 TL 72 " + std::to_string(topPt) + " Td\n";
    // Lines go into the PDF string unescaped, so backslashes and unbalanced parentheses must
    // arrive already escaped. T* moves down by the 14 points set with TL.
    for (const auto& l : lines)
        s += "(" + l + ") Tj T*\n";
    return s + "ET\n";
}

std::vector<uint8_t> photo(int width, int height)
{
    std::vector<uint8_t> g(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For 64 x 48 the disc is centred at (38.4, 19.2) with radius 9.6, where the
            // surrounding gradient is about 150 against the disc's 70.
            const double dx = x - width * 0.6, dy = y - height * 0.4;
            double v = 60 + 150.0 * x / width;
            if (dx * dx + dy * dy < (height * 0.2) * (height * 0.2))
                v = 70;
            g[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<uint8_t>(v);
        }
    return g;
}

std::string photoContent(double x, double y, double w, double h)
{
    const int iw = 64, ih = 48;
    const auto g = photo(iw, ih);
    std::string hex;
    static const char* digits = "0123456789ABCDEF";
    for (const uint8_t v : g) {
        hex += digits[v >> 4];
        hex += digits[v & 15];
    }
    char head[160];
    // An image fills the unit square, so the matrix scales it to w x h and moves it to (x, y). The
    // sample count stays 64 x 48 whatever the size; the ">" after the digits ends the hex data.
    std::snprintf(head, sizeof head, "q %.3f 0 0 %.3f %.3f %.3f cm\nBI /W %d /H %d /CS /G /BPC 8 /F /AHx ID\n", w, h,
                  x, y, iw, ih);
    return head + hex + ">\nEI Q\n";
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // as soon as the function returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path)
{
    // A file that can't be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFaxTiff(const std::filesystem::path& path, const std::vector<TiffPage>& pages, int compression)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    for (const auto& p : pages) {
        // Tags belong to one directory, and TIFFWriteDirectory starts a fresh one, so they are set
        // again for each page.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1728u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.rows));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, p.yres);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.rows));
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<uint8_t> row(216);
        for (int r = 0; r < p.rows; ++r) {
            // 1728 dots are 216 bytes. Inverting turns a white 0xFF into the 0x00 that
            // min-is-white expects; bits must hold rows x 216 bytes.
            for (int i = 0; i < 216; ++i)
                row[static_cast<std::size_t>(i)] = static_cast<uint8_t>(~p.bits[static_cast<std::size_t>(r) * 216 + static_cast<std::size_t>(i)]);
            if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(r), 0) < 0) {
                TIFFClose(t);
                return false;
            }
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

bool writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& gray)
{
    png_image image;
    // libpng's simplified API requires the opaque pointer to be null before the write.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    // Row stride 0 means tightly packed rows, so gray must hold width x height bytes.
    return png_image_write_to_file(&image, path.c_str(), 0, gray.data(), 0, nullptr) != 0;
}

bool writeJpeg(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& gray, int dpi)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // Picks defaults from in_color_space, so that is set first; it also resets the density, so the
    // dpi values must follow.
    jpeg_set_defaults(&c);
    c.density_unit = 1;
    c.X_density = static_cast<UINT16>(dpi);
    c.Y_density = static_cast<UINT16>(dpi);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(gray.data()) + static_cast<std::size_t>(c.next_scanline) * static_cast<std::size_t>(width);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

} // namespace orvalis::convert::testing

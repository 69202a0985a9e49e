// Real input files made by the tests: a small PDF writer, PostScript text,
// TIFF, PNG and JPEG through their libraries, and text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::convert::testing {

// A point is 1/72 inch; 100 mm is 283.46 points.
constexpr double kMmPt = 72.0 / 25.4;

struct PdfPage {
    double width = 595.276;
    double height = 841.89;
    std::string content; // the page's content stream
};
// A PDF of the given pages (Helvetica as /F1, Courier as /F2), written from scratch.
std::string makePdf(const std::vector<PdfPage>& pages);
// A PDF of A4 pages of text in fonts of every kind: embedded TrueType, CID
// TrueType (Identity-H) and OpenType (CFF) made from the installed fonts, a
// Type 3 font, and Helvetica, Times and Courier not embedded; lines in
// invisible text and outlined text, a picture on every third page, a gray
// square on every fourth. Empty when one of the installed fonts is missing.
std::string makeFontKindsPdf(int pages);
// Content: a horizontal rule of 100 mm, 1 mm thick, from (x mm, y mm).
std::string ruleContent(double xMm, double yMm, double lengthMm = 100.0);
// Content: lines of text in Helvetica 12 pt from the top.
std::string textContent(const std::vector<std::string>& lines, double topPt = 760.0);
// Content: a gray photo-like gradient image placed at (x, y) points, w x h points.
std::string photoContent(double x, double y, double w, double h);

// The test program's scratch folder, temp/NAME-PID: made on the first call,
// removed with all it holds when the tests end. One name a program.
std::filesystem::path scratchFolder(const std::string& name);

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// A bilevel TIFF page: 1728 dots wide, rows, bit 1 = black as TIFF's
// min-is-white stores it, coded with compression (COMPRESSION_CCITTFAX3/4).
struct TiffPage {
    int rows = 2256;
    float yres = 196.0f;
    std::vector<uint8_t> bits; // rows x 216 bytes, our convention (bit 1 = white)
};
bool writeFaxTiff(const std::filesystem::path& path, const std::vector<TiffPage>& pages, int compression);
// 8-bit gray pictures.
bool writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& gray);
bool writeJpeg(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& gray, int dpi);
// A smooth gradient with a dark disc: tones throughout.
std::vector<uint8_t> photo(int width, int height);

} // namespace orvalis::convert::testing

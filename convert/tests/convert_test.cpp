// The converter over real files made here: page count, orientation and true
// size of a 100 mm rule for each type; failures named by file and cause.
#include "orvalis/convert/convert.h"
#include "orvalis/convert/text_layout.h"
#include "sample_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <tiffio.h>
#include <unistd.h>

namespace orvalis::convert {
namespace {

namespace fs = std::filesystem;
using namespace testing;

fs::path scratch()
{
    return scratchFolder("orvalis-convert-tests");
}

// A clear bit is a black dot, and the leftmost dot of a byte is its highest bit. For x = 10 the
// byte is row[1] and the mask 0x80 >> 2 = 0x20. There is no range check, so x and y must lie
// inside the page.
bool black(const FaxPage& p, int x, int y)
{
    return !(p.row(y)[x >> 3] & (0x80u >> (x & 7)));
}

// The longest horizontal black run on the page, in dots.
int longestRun(const FaxPage& p)
{
    int best = 0;
    for (int y = 0; y < p.header.rows; ++y) {
        // The run starts again on each row. Black at the end of one row and at the start of the
        // next must not be added into one longer line.
        int run = 0;
        for (int x = 0; x < p.header.width; ++x) {
            run = black(p, x, y) ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

// Counts up to the width in the header, not the stride, so padding bits at the end of a row never
// add to the ink.
long inkCount(const FaxPage& p)
{
    long n = 0;
    for (int y = 0; y < p.header.rows; ++y)
        for (int x = 0; x < p.header.width; ++x)
            n += black(p, x, y);
    return n;
}

// Several tests depend on this layout: three pages, with the 100 mm rule (from 50, 140) on the
// first only. The length check reads page one, the poppler comparison takes the two text pages,
// and the progress and append tests expect exactly three.
std::string a4PdfWithRulePhoto()
{
    PdfPage p1, p2, p3;
    p1.content = textContent({"Quarterly report", "Sales rose in every region."}) + ruleContent(50, 140);
    p2.content = textContent({"Second page: the figures", "North 120  South 95  East 88  West 130",
                              "All amounts in thousands."});
    p3.content = textContent({"Third page: a photo"}) + photoContent(100, 300, 400, 300);
    return makePdf({p1, p2, p3});
}

std::string postScriptTwoPages()
{
    // The rule runs from 50 mm to 150 mm at a height of 140 mm and is 1 mm thick; kMmPt turns
    // millimetres into points. Line cap 0 ends the stroke exactly at its end points. A projecting
    // cap would add half the line width at each end, 1 mm in all, and go past the 0.5 mm
    // tolerance.
    char rule[200];
    std::snprintf(rule, sizeof rule, "%.4f setlinewidth 0 setlinecap %.4f %.4f moveto %.4f %.4f lineto stroke\n",
                  kMmPt, 50 * kMmPt, 140 * kMmPt, 150 * kMmPt, 140 * kMmPt);
    // The page size is set before anything is drawn, because setpagedevice starts a fresh page and
    // graphics state. The font survives showpage, so the second page selects none.
    return std::string("%!PS-Adobe-3.0\n<< /PageSize [595.276 841.89] >> setpagedevice\n") + rule +
        "/Helvetica findfont 20 scalefont setfont 72 700 moveto (PostScript page one) show showpage\n"
        "72 700 moveto (PostScript page two) show showpage\n";
}

// One input type: how the test makes the file and what it must become.
struct InputCase {
    const char* name;
    // Runs inside the test body and not when the table is built. The table is a static object, so
    // files made at that point would be written before any test starts, and the EXPECT checks in
    // the lambdas would have no test to report to.
    std::function<fs::path()> make;
    Resolution resolution;
    int pages;
    Orientation orientation;
    double ruleMm; // 0: no rule on the first page
    DocumentType type;
};

// GoogleTest prints a parameter through this operator. Without it a failed case would be shown as
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const InputCase& c)
{
    return os << c.name;
}

// The name is part of what is tested: its extension belongs to the input, and the failure tests
// expect the message to begin with it. Two callers using one name also share one path.
fs::path made(const char* name, const std::string& bytes)
{
    const fs::path p = scratch() / name;
    writeFile(p, bytes);
    return p;
}

std::vector<TiffPage> twoFaxPages()
{
    std::vector<TiffPage> pages(2);
    for (int n = 0; n < 2; ++n) {
        auto& p = pages[static_cast<std::size_t>(n)];
        // 216 bytes hold the 1728 dots of a fax row, and 0xFF makes all of them white. Drawing
        // then means clearing single bits.
        p.bits.assign(static_cast<std::size_t>(p.rows) * 216, 0xFF);
        // A 100 mm rule (803 dots) 8 rows high, and a diagonal that differs per page.
        for (int r = 1000; r < 1008; ++r)
            for (int x = 100; x < 100 + 803; ++x)
                p.bits[static_cast<std::size_t>(r) * 216 + static_cast<std::size_t>(x >> 3)] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
        for (int r = 0; r < p.rows; r += 3) {
            // Row 1200 gives dot 600 on the first page and 1000 on the second, so swapped or
            // repeated pages show up in the bit comparison. The modulo keeps the dot inside the
            // row. In the rule's rows, 1002 and 1005, the diagonal meets dots 501 and 502, or 901
            // and 902, which are black already, so the rule gets no longer.
            const int x = (r / 2 + n * 400) % 1728;
            p.bits[static_cast<std::size_t>(r) * 216 + static_cast<std::size_t>(x >> 3)] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
        }
    }
    return pages;
}

// Makes 132 lines: an accented one, a tabbed one and 130 numbered ones. The table expects three
// pages of it, which holds for 44 to 65 lines a page as long as no line wraps. A change of font
// size or margins in the converter can therefore change that expected count.
std::string longText()
{
    std::string t = "Élève à Noël : ça coûte 5 € — déjà payé.\n\tTabulated line.\n";
    for (int i = 1; i <= 130; ++i)
        t += "Line " + std::to_string(i) + " of a long letter, with words enough to be read.\n";
    return t;
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores only.
const InputCase kInputs[] = {
    {"pdf_3_pages_text_rule_photo", [] { return made("report.pdf", a4PdfWithRulePhoto()); }, kFine, 3, kPortrait,
     100.0, DocumentType::Pdf},
    {"pdf_normal_resolution", [] { return made("report-normal.pdf", a4PdfWithRulePhoto()); }, kNormal, 3, kPortrait,
     100.0, DocumentType::Pdf},
    {"pdf_landscape_page",
     [] {
         // The rule lies along the long side of this page, where the dots have the vertical
         // resolution. 100 mm is about 772 dots at 196 per inch, against 803 on a portrait page.
         PdfPage p{841.89, 595.276, textContent({"Landscape"}, 540) + ruleContent(50, 100)};
         return made("landscape.pdf", makePdf({p}));
     },
     kFine, 1, kLandscape, 100.0, DocumentType::Pdf},
    {"postscript_2_pages", [] { return made("letter.ps", postScriptTwoPages()); }, kFine, 2, kPortrait, 100.0,
     DocumentType::PostScript},
    {"tiff_g4_2_pages",
     [] {
         const fs::path p = scratch() / "received.tif";
         // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
         // lambda that returns a path. The same holds for the other makers here.
         EXPECT_TRUE(writeFaxTiff(p, twoFaxPages(), COMPRESSION_CCITTFAX4));
         return p;
     },
     kFine, 2, kPortrait, 100.0, DocumentType::Tiff},
    {"jpeg_photo_landscape",
     [] {
         // The picture is wider than high, and the page is expected to follow its shape; the 300
         // by 400 PNG below must come out as portrait. Neither has a rule, so their 0.0 skips the
         // length check.
         const fs::path p = scratch() / "photo.jpg";
         EXPECT_TRUE(writeJpeg(p, 800, 600, photo(800, 600), 100));
         return p;
     },
     kFine, 1, kLandscape, 0.0, DocumentType::Jpeg},
    {"png_portrait",
     [] {
         const fs::path p = scratch() / "scan.png";
         EXPECT_TRUE(writePng(p, 300, 400, photo(300, 400)));
         return p;
     },
     kFine, 1, kPortrait, 0.0, DocumentType::Png},
    {"utf8_text_with_accents", [] { return made("letter.txt", longText()); }, kFine, 3, kPortrait, 0.0,
     DocumentType::Text},
};

class RealInputs : public ::testing::TestWithParam<InputCase> { };

TEST_P(RealInputs, become_fax_pages_of_the_right_count_shape_and_size)
{
    const InputCase& c = GetParam();
    const fs::path path = c.make();
    EXPECT_EQ(detectFileType(path.string()), c.type);
    ConvertOptions options;
    options.resolution = c.resolution;
    int calls = 0;
    options.progress = [&](int, int) {
        ++calls;
        // Returning true lets the conversion go on; false would cancel it, as the progress test
        // does.
        return true;
    };
    ConvertResult r = convertFile(path.string(), options);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(static_cast<int>(r.pages.size()), c.pages);
    // A lower bound only: the callback has to come at least once per page, and extra calls are
    // accepted.
    EXPECT_GE(calls, c.pages);
    const int rows = c.resolution == kFine ? kFineRows : kNormalRows;
    for (std::size_t i = 0; i < r.pages.size(); ++i) {
        const FaxPage& p = *r.pages[i];
        EXPECT_EQ(p.header.pageNumber, static_cast<int>(i) + 1);
        EXPECT_EQ(p.header.orientation, c.orientation);
        EXPECT_EQ(p.header.resolution, c.resolution);
        // A landscape page is stored lying down: its width is the row count of the resolution, and
        // its rows number as many as the dots across a portrait page.
        EXPECT_EQ(p.header.width, c.orientation == kPortrait ? kFaxRowPixels : rows);
        EXPECT_EQ(p.header.rows, c.orientation == kPortrait ? rows : kFaxRowPixels);
        EXPECT_GT(inkCount(p), 100) << "page " << i + 1 << " is blank";
    }
    if (c.ruleMm > 0) {
        // Along x: 204 dots per inch on a portrait page; the vertical resolution on a landscape one.
        const double dpi = c.orientation == kPortrait ? 204.0 : (c.resolution == kFine ? 196.0 : 98.0);
        const double mm = longestRun(*r.pages[0]) * 25.4 / dpi;
        // Half a millimetre is about four dots at 204 per inch. That leaves room for rounding at
        // both ends, while using 196 in place of 204 would be off by about 4 mm and fail.
        EXPECT_NEAR(mm, c.ruleMm, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Convert, RealInputs, ::testing::ValuesIn(kInputs),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ConvertPdf, text_ink_matches_a_poppler_rendering_at_the_same_resolution)
{
    const fs::path pdf = made("ink.pdf", a4PdfWithRulePhoto());
    const fs::path out = scratch() / "ink";
    // The two resolutions must be those of the default options used below, or the ink counts
    // cannot be compared. Antialiasing is off so that poppler also decides each dot as black or
    // white.
    const std::string cmd = "pdftoppm -f 1 -l 2 -mono -aa no -aaVector no -rx 204 -ry 196 '" + pdf.string() + "' '" +
        out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ConvertResult r = convertFile(pdf.string(), {});
    ASSERT_TRUE(r.ok()) << r.message;
    for (int n = 1; n <= 2; ++n) {
        // pdftoppm pads the page number to the digits of the document's page count. With three
        // pages the files end in -1 and -2; with ten or more they would end in -01 and -02, and
        // this name would miss them.
        const std::string pbm = readFile(out.string() + "-" + std::to_string(n) + ".pbm");
        // P4 header: "P4\n<w> <h>\n", then rows padded to bytes, bit 1 = black.
        int w = 0, h = 0, used = 0;
        // The %n is not counted in the result, so a full match gives 2. It stores the length read
        // so far: for "P4\n1687 2292\n" that is 12, and the one newline after it puts the first
        // row at byte 13.
        ASSERT_EQ(std::sscanf(pbm.c_str(), "P4 %d %d%n", &w, &h, &used), 2);
        const std::size_t start = static_cast<std::size_t>(used) + 1;
        const std::size_t stride = static_cast<std::size_t>((w + 7) / 8);
        long ink = 0;
        // The cast matters where char is signed: 0x80 would widen to 0xFFFFFF80 and count 25 bits,
        // not 1. The check against the file size keeps a short file from being read past its end.
        for (std::size_t i = start; i < start + stride * static_cast<std::size_t>(h) && i < pbm.size(); ++i)
            ink += __builtin_popcount(static_cast<unsigned char>(pbm[i]));
        const long ours = inkCount(*r.pages[static_cast<std::size_t>(n - 1)]);
        // Must come before the ratio, which divides by this count.
        ASSERT_GT(ink, 0);
        EXPECT_NEAR(static_cast<double>(ours) / static_cast<double>(ink), 1.0, 0.05) << "page " << n;
    }
}

TEST(ConvertPdf, pages_are_the_same_drawn_one_by_one_and_on_several_threads)
{
    // The gray rectangle, the two other page sizes and, further down, a photo make neighbouring
    // pages differ in shape and drawing. State carried from one page to the next within a thread
    // would then change dots.
    PdfPage gray;
    gray.content = textContent({"Gray"}) + "0.5 g 100 100 300 200 re f\n";
    PdfPage landscape{841.89, 595.276, textContent({"Landscape"}, 540) + ruleContent(50, 100)};
    PdfPage legal{612, 1008, textContent({"Legal"}) + ruleContent(20, 20)};
    const std::string fontKinds = makeFontKindsPdf(12);
    ASSERT_FALSE(fontKinds.empty()) << "the fonts DejaVu Sans, Liberation Serif and Nimbus Sans (OpenType) are needed";
    const struct {
        fs::path pdf;
        std::size_t pages;
        int threads;
    } cases[] = {
        {made("threads.pdf", makePdf({PdfPage{595.276, 841.89, textContent({"One"})}, gray, landscape, legal, PdfPage{595.276, 841.89, photoContent(50, 50, 300, 300)}, PdfPage{595.276, 841.89, textContent({"Last"})}})), 6, 4},
        {made("font-kinds.pdf", fontKinds), 12, 8},
    };
    for (const auto& c : cases)
        for (const Resolution resolution : {kFine, kNormal}) {
            SCOPED_TRACE(c.pdf.filename().string() + (resolution == kFine ? " fine" : " normal"));
            ConvertOptions one;
            one.resolution = resolution;
            one.threads = 1;
            // A copy of the first options, so the thread count is the only difference between the
            // two conversions.
            ConvertOptions many = one;
            many.threads = c.threads;
            // The threads first: in a new test process they draw its first pages.
            const ConvertResult b = convertFile(c.pdf.string(), many);
            const ConvertResult a = convertFile(c.pdf.string(), one);
            ASSERT_TRUE(a.ok()) << a.message;
            ASSERT_TRUE(b.ok()) << b.message;
            ASSERT_EQ(a.pages.size(), c.pages);
            ASSERT_EQ(b.pages.size(), c.pages);
            for (std::size_t n = 0; n < a.pages.size(); ++n) {
                const FaxPage& pa = *a.pages[n];
                const FaxPage& pb = *b.pages[n];
                ASSERT_EQ(pa.header.width, pb.header.width);
                ASSERT_EQ(pa.header.rows, pb.header.rows);
                EXPECT_EQ(pa.header.orientation, pb.header.orientation);
                // Compares all bytes of the page, so one differing dot fails it. EXPECT lets the
                // loop go on and name each page that differs.
                EXPECT_EQ(pa.raster, pb.raster) << "page " << n + 1;
            }
        }
}

// The 1-bit drawing of black and white pages (with its own setting of glyph
// dots) against the gray drawing a tone elsewhere on the page brings: the
// same dots in the upper part of the page, where the texts are.
TEST(ConvertPdf, black_and_white_pages_come_out_as_the_gray_drawing_would_give_them)
{
    // Each line reaches another kind of glyph drawing: white on a black box, clipped, slanted,
    // outlined and hidden text. Mode 3 Tr paints nothing but still moves the text position, so the
    // Courier words start after the hidden one. The 0 g and the Q restore colour and clip for what
    // follows.
    const std::string texts = textContent({"Plain text, Helvetica 12", "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) +
        "0 g 60 560 300 60 re f 1 g BT /F1 30 Tf 70 575 Td (White on black) Tj ET 0 g\n"
        "q 60 480 120 40 re W n BT /F1 36 Tf 50 490 Td (Clipped glyphs) Tj ET Q\n"
        "BT /F1 20 Tf 1 0 0.3 1 300 640 Tm (Slanted) Tj ET\n"
        "BT 2 Tr /F1 24 Tf 300 700 Td (Outlined) Tj ET\n"
        "BT /F1 18 Tf 72 440 Td (Helvetica) Tj /F2 18 Tf 3 Tr ( hidden) Tj 0 Tr ( then Courier) Tj ET\n";
    PdfPage bilevel;
    bilevel.content = texts;
    PdfPage toned;
    // The texts are the same as on the first page, and only the gray square is added. It ends 150
    // points above the bottom, far below the lowest text at 440.
    toned.content = texts + "0.5 g 100 100 50 50 re f\n";
    const fs::path pdf = made("bilevel.pdf", makePdf({bilevel, toned}));
    for (const Resolution resolution : {kFine, kNormal}) {
        ConvertOptions o;
        o.resolution = resolution;
        const ConvertResult r = convertFile(pdf.string(), o);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(r.pages.size(), 2u);
        const FaxPage& a = *r.pages[0];
        const FaxPage& b = *r.pages[1];
        long ink = 0;
        // Rows down to 500 points from the top hold every text and nothing of the gray square.
        const int rows = static_cast<int>(500 * (resolution == kFine ? 196 : 98) / 72.0);
        for (int y = 0; y < rows; ++y) {
            // Compares the whole stride, padding included. ASSERT stops at the first differing
            // row, so one shift does not bring hundreds of messages.
            ASSERT_EQ(std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.stride)), 0) << "row " << y;
            for (int x = 0; x < a.header.width; ++x)
                ink += black(a, x, y);
        }
        // Two blank pages would also be equal. The black box alone is about 850 by 81 dots in
        // normal resolution, so real pages pass this easily.
        EXPECT_GT(ink, 10000);
    }
}

// A filled square in a PDF paint: the share of black dots inside it.
struct PaintCase {
    const char* name;
    const char* paint; // PDF operators setting the fill
    // Both limits are inclusive shares from 0 to 1. A pair of 1.0 and 1.0 demands that every dot
    // is black, 0.0 and 0.0 that none is.
    double minInk;
    double maxInk;
};
std::ostream& operator<<(std::ostream& os, const PaintCase& c)
{
    return os << c.name;
}

class Paints : public ::testing::TestWithParam<PaintCase> { };

TEST_P(Paints, are_kept_black_or_white_or_dithered)
{
    const PaintCase& c = GetParam();
    PdfPage page;
    page.content = textContent({"Paint"}) + c.paint + " 100 100 200 200 re f\n";
    const fs::path pdf = made((std::string("paint-") + c.name + ".pdf").c_str(), makePdf({page}));
    const ConvertResult r = convertFile(pdf.string(), {});
    ASSERT_TRUE(r.ok()) << r.message;
    const FaxPage& p = *r.pages.at(0);
    // The square's inside, 20 pt in from its edges: x 120..280 pt, 562..722 pt from the top.
    const int offX = (kFaxRowPixels - 1687) / 2;
    const int offY = 18;
    long ink = 0;
    long all = 0;
    // The offset is taken off because the page content sits 18 rows higher on the fax page: 562
    // points are row 1529 of the drawing and row 1511 here. The loops cover rows 1511 to 1946 and
    // dots 360 to 812. The 20 points left out keep a small shift of the square from bringing white
    // into the count.
    for (int y = static_cast<int>(562 * 196 / 72.0) - offY; y < static_cast<int>(722 * 196 / 72.0) - offY; ++y)
        for (int x = offX + static_cast<int>(120 * 204 / 72.0); x < offX + static_cast<int>(280 * 204 / 72.0); ++x) {
            ink += black(p, x, y);
            ++all;
        }
    const double share = static_cast<double>(ink) / static_cast<double>(all);
    EXPECT_GE(share, c.minInk);
    EXPECT_LE(share, c.maxInk);
}

// Tones close to black or white must come out solid, without scattered dots. Pure red has a gray
// of about 0.3 by the usual weights, so about 0.7 of its dots should be black. In the last case
// 0.5 G sets only the stroke colour, which must not make the filled square gray.
INSTANTIATE_TEST_SUITE_P(ConvertPdf, Paints,
                         ::testing::Values(PaintCase{"black", "0 g", 1.0, 1.0},
                                           PaintCase{"near_black_is_black", "0.05 g", 1.0, 1.0},
                                           PaintCase{"near_white_is_white", "0.98 g", 0.0, 0.0},
                                           PaintCase{"half_gray_dithered", "0.5 g", 0.4, 0.6},
                                           PaintCase{"red_dithered_as_its_gray", "1 0 0 rg", 0.55, 0.85},
                                           PaintCase{"cmyk_black", "0 0 0 1 k", 1.0, 1.0},
                                           PaintCase{"stroke_gray_leaves_the_black_fill", "0.5 G 0 g", 1.0, 1.0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ConvertTiff, fax_pages_are_taken_bit_for_bit)
{
    const auto pages = twoFaxPages();
    for (const int compression : {COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX3}) {
        const fs::path p = scratch() / ("bits-" + std::to_string(compression) + ".tif");
        ASSERT_TRUE(writeFaxTiff(p, pages, compression));
        ConvertResult r = convertFile(p.string(), {});
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(r.pages.size(), 2u);
        // The made pages need at least kFineRows rows of 216 bytes, since the comparison reads
        // that many from them. Any scaling, shift or dithering of a page already in fax format
        // would fail here.
        for (std::size_t n = 0; n < 2; ++n)
            for (int y = 0; y < kFineRows; ++y)
                ASSERT_EQ(std::memcmp(r.pages[n]->row(y), pages[n].bits.data() + static_cast<std::size_t>(y) * 216, 216), 0)
                    << "compression " << compression << " page " << n + 1 << " row " << y;
    }
}

TEST(ConvertTiff, a_normal_fax_page_doubles_its_rows_for_a_fine_document)
{
    std::vector<TiffPage> normal(1);
    normal[0].rows = kNormalRows;
    // Half the fine vertical resolution. This value tells the converter that each row stands for
    // two rows of a fine page.
    normal[0].yres = 98.0f;
    normal[0].bits.assign(static_cast<std::size_t>(kNormalRows) * 216, 0xFF);
    // Blackens dots 80 to 87 of row 500. Doubled, they must appear in rows 1000 and 1001.
    normal[0].bits[500 * 216 + 10] = 0x00;
    const fs::path p = scratch() / "normal.tif";
    ASSERT_TRUE(writeFaxTiff(p, normal, COMPRESSION_CCITTFAX3));
    ConvertResult r = convertFile(p.string(), {});
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0]->row(1000)[10], 0x00);
    EXPECT_EQ(r.pages[0]->row(1001)[10], 0x00);
    // 8 dots in 2 rows. The exact total also proves that nothing else on the page was blackened.
    EXPECT_EQ(inkCount(*r.pages[0]), 16);
}

TEST(ConvertText, windows_1252_and_utf8_give_the_same_pages)
{
    // The literal is split because a hex escape takes in every hex digit after it: \xA9 followed
    // directly by e would be read as one number too large for a char.
    const std::string utf8 = "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                             "e \xE2\x82\xAC 12\n";
    // The same words in single bytes, with 0x80 as the euro sign. The line ends in CR LF here and
    // in LF above, so equal pages also show that the two line endings are treated alike.
    const std::string cp1252 = "Cr\xE8me br\xFBl\xE9"
                               "e \x80 12\r\n";
    ConvertResult a = convertData(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), "a.txt", {});
    ConvertResult b = convertData(reinterpret_cast<const uint8_t*>(cp1252.data()), cp1252.size(), "b.txt", {});
    ASSERT_TRUE(a.ok() && b.ok()) << a.message << b.message;
    ASSERT_EQ(a.pages.size(), 1u);
    ASSERT_EQ(b.pages.size(), 1u);
    EXPECT_EQ(a.pages[0]->raster, b.pages[0]->raster);
    // Keeps the test from passing on two equally blank pages.
    EXPECT_GT(inkCount(*a.pages[0]), 200);
}

// A failing input: how it is made, the status and a word of the cause.
struct FailureCase {
    const char* name;
    std::function<fs::path()> make;
    ConvertStatus status;
    // Looked for anywhere in the message, so a new wording of the converter's messages must keep
    // this part.
    const char* cause;
};
std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

// Makes the plain file first and has Ghostscript write a copy that needs a password to open. The
// test that uses it depends on the gs program being installed.
fs::path encryptedPdf()
{
    const fs::path plain = made("plain.pdf", a4PdfWithRulePhoto());
    const fs::path locked = scratch() / "locked.pdf";
    const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOwnerPassword=owner "
                            "-sUserPassword=secret -sOutputFile='" +
        locked.string() + "' '" + plain.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return locked;
}

// Strings with zero bytes get an explicit length; without it "II*\0..." would end after three
// characters. The garbage files keep the first bytes of their type, so they must fail as damaged
// and not as unsupported.
const FailureCase kFailures[] = {
    {"damaged_pdf", [] { return made("damaged.pdf", "%PDF-1.4\n1 0 obj << /Type /Cat"); }, ConvertStatus::Damaged,
     "damaged"},
    {"encrypted_pdf", encryptedPdf, ConvertStatus::Encrypted, "encrypted"},
    {"truncated_png",
     [] {
         const fs::path p = scratch() / "full.png";
         EXPECT_TRUE(writePng(p, 200, 200, photo(200, 200)));
         // The first 120 bytes still hold the PNG signature and the header chunk, 33 bytes
         // together. The file is therefore recognised as PNG, and the error comes only when the
         // picture is read.
         return made("truncated.png", readFile(p).substr(0, 120));
     },
     ConvertStatus::Damaged, "cannot be read"},
    {"garbage_jpeg", [] { return made("garbage.jpg", std::string("\xFF\xD8\xFF\xE0garbage", 11)); },
     ConvertStatus::Damaged, "cannot be read"},
    {"garbage_tiff", [] { return made("garbage.tif", std::string("II*\0\xFF\xFF\xFF\x7F", 8)); },
     ConvertStatus::Damaged, "cannot be read"},
    {"looping_postscript", [] { return made("loop.ps", "%!PS\n{ 1 pop } loop\n"); }, ConvertStatus::TimedOut,
     "did not finish"},
    {"postscript_error", [] { return made("broken.ps", "%!PS\n/undefinedthing load exec\n"); },
     ConvertStatus::Damaged, "PostScript"},
    {"binary_file", [] { return made("program.bin", std::string("\x7F"
                                                                "ELF\x02\x01\x01\0\0\0",
                                                                10)); },
     ConvertStatus::Unsupported, "not a PDF"},
    {"empty_file", [] { return made("empty.pdf", ""); }, ConvertStatus::Unsupported, "empty"},
    {"missing_file", [] { return scratch() / "absent.pdf"; }, ConvertStatus::CannotRead, "cannot be read"},
};

class Failures : public ::testing::TestWithParam<FailureCase> { };

TEST_P(Failures, name_the_file_and_the_cause_and_give_no_pages)
{
    const FailureCase& c = GetParam();
    const fs::path path = c.make();
    ConvertOptions options;
    // The endless PostScript loop runs until this limit, so the limit sets how long that case
    // takes. The other cases get the same value.
    options.postScriptTimeout = std::chrono::milliseconds(1500);
    ConvertResult r = convertFile(path.string(), options);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_TRUE(r.pages.empty());
    // rfind from position 0 can only match at the very start, so this demands that the message
    // begins with the file name and a colon.
    EXPECT_EQ(r.message.rfind(path.filename().string() + ": ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.cause), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(Convert, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ConvertProgress, cancel_after_the_first_page_leaves_nothing)
{
    const fs::path pdf = made("cancel.pdf", a4PdfWithRulePhoto());
    ConvertOptions options;
    std::vector<std::pair<int, int>> seen;
    options.progress = [&](int done, int total) {
        seen.emplace_back(done, total);
        // False on the first call, where done is 1. The conversion must stop there, drop the page
        // already finished and make no further call.
        return done < 1;
    };
    ConvertResult r = convertFile(pdf.string(), options);
    EXPECT_EQ(r.status, ConvertStatus::Cancelled);
    EXPECT_TRUE(r.pages.empty());
    ASSERT_EQ(seen.size(), 1u);
    // The total of 3 has to be known when the first page is reported. A call with 0 done before it
    // would also fail, here and in the size check above.
    EXPECT_EQ(seen[0], std::make_pair(1, 3));
}

TEST(ConvertDocument, appended_pages_follow_the_last_page)
{
    FaxDocument doc;
    doc.appendPage(createBlankPage(kPortrait, kFine));
    const fs::path pdf = made("append.pdf", a4PdfWithRulePhoto());
    ConvertResult r = convertFile(pdf.string(), {});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(appendPages(doc, r.pages), 3);
    ASSERT_EQ(doc.pageCount(), 4);
    // page() counts from 1, while currentIndex() counts from 0. The last check means that the page
    // shown before the append stays the current one.
    for (int n = 1; n <= 4; ++n)
        EXPECT_NE(doc.page(n), nullptr);
    EXPECT_EQ(doc.currentIndex(), 0);
}

// Text layout rows: input, columns, lines per page, expected pages of lines.
struct LayoutCase {
    const char* name;
    std::u32string text;
    int columns;
    int lines;
    // One entry per page, each a list of its lines. {{}} is one page without lines, not an empty
    // list of pages.
    std::vector<TextPage> pages;
};
std::ostream& operator<<(std::ostream& os, const LayoutCase& c)
{
    return os << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> { };

TEST_P(Layout, wraps_and_pages)
{
    const auto& c = GetParam();
    TextLayoutOptions o;
    o.columns = c.columns;
    o.linesPerPage = c.lines;
    // Fixed for all rows. With stops every 4 columns, the tab after "a" fills columns 1 to 3,
    // which gives "a   b".
    o.tabWidth = 4;
    EXPECT_EQ(layoutText(c.text, o), c.pages);
}

// At 8 columns "one two three" breaks at the second space, and that space is dropped. A word
// longer than the line is cut at the column limit. The newline that ends "a\n\nb\n" closes the
// last line and adds no empty one.
INSTANTIATE_TEST_SUITE_P(
    Text, Layout,
    ::testing::Values(LayoutCase{"empty_text_one_blank_page", U"", 10, 3, {{}}},
                      LayoutCase{"wrap_at_last_space", U"one two three", 8, 5, {{U"one two", U"three"}}},
                      LayoutCase{"hard_wrap_long_word", U"abcdefghij", 4, 5, {{U"abcd", U"efgh", U"ij"}}},
                      LayoutCase{"tab_to_next_stop", U"a\tb", 10, 5, {{U"a   b"}}},
                      LayoutCase{"lines_flow_to_next_page", U"1\n2\n3\n4", 5, 3, {{U"1", U"2", U"3"}, {U"4"}}},
                      LayoutCase{"form_feed_new_page", U"a\fb", 5, 5, {{U"a"}, {U"b"}}},
                      LayoutCase{"blank_lines_kept", U"a\n\nb\n", 5, 5, {{U"a", U"", U"b"}}},
                      LayoutCase{"control_as_space", U"a\x01z", 5, 5, {{U"a z"}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TextDecoding, utf8_else_windows_1252)
{
    // The byte order mark is dropped and CR LF becomes a single LF.
    EXPECT_EQ(decodeText("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9\r\n"), U"été\n");
    // 0xE9 would open a three-byte UTF-8 sequence, but "t" cannot continue it, so the whole text
    // is read as Windows-1252. The lone CR also becomes LF.
    EXPECT_EQ(decodeText("\xE9t\xE9 \x80\r"), U"été €\n");
    // An overlong form is not UTF-8: the bytes are Windows-1252.
    EXPECT_EQ(decodeText("\xC0\xAF"), U"À¯");
}

} // namespace
} // namespace orvalis::convert

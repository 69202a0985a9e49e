// File > Export over real plug-ins: the PDF read back with the poppler tools,
// the fax TIFF read back with libtiff.
#include "orvalis/pelodesk/document_export.h"
#include "orvalis/pelodesk/tool_host.h"
#include "test_support.h"

#include <tiffio.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// The standard output of a command, empty when it cannot run.
std::string commandOutput(const std::string& command)
{
    std::string out;
    // popen goes through the shell, so quotes in the command work; only standard output is
    // captured.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    size_t got = 0;
    // A short read is appended by its real length, and 0 ends the loop at the end of the output.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), got);
    pclose(pipe);
    return out;
}

bool haveCommand(const std::string& name)
{
    // The shell's own lookup exits with 0 when the name is found; its output is discarded so that
    // only the status counts.
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A binary PBM (P4, 1 = black) read from a file.
struct Pbm {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
    // Rows are padded to whole bytes with the leftmost pixel in the highest bit. For x = 10 this
    // reads byte 1 of the row and shifts by 5. Coordinates are not checked, so the caller keeps
    // them inside the picture.
    bool black(int x, int y) const
    {
        const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
        return (bits[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
    }
};

// Any failure gives an empty Pbm with width 0, which the caller tests before it asks for pixels.
Pbm readPbm(const std::string& path)
{
    Pbm pbm;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> pbm.width >> pbm.height;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could eat
    // pixel bytes that happen to look like spaces.
    in.get();
    if (magic != "P4" || pbm.width <= 0 || pbm.height <= 0)
        return {};
    // A width of 1728 takes 216 bytes a row, so 2256 rows need 487296 bytes.
    pbm.bits.assign(static_cast<size_t>((pbm.width + 7) / 8) * static_cast<size_t>(pbm.height), 0);
    in.read(reinterpret_cast<char*>(pbm.bits.data()), static_cast<std::streamsize>(pbm.bits.size()));
    // A file shorter than its header promises sets the fail bit and counts as unreadable.
    return in ? pbm : Pbm{};
}

// Two pages, fine then normal, each with one object of the output-drawing tool.
class DocumentExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeProgramFolder(m_folder.path(), {"data_tool"});
        // Checked first because the lines below dereference what findModule returns.
        ASSERT_EQ(m_host.loadTools(m_folder.path(), nullptr, nullptr), 2);
        m_document.setToolHost(&m_host);
        // This reference is last used before the second page is appended, so it doesn't matter
        // whether appending moves the pages.
        FaxPage& fine = m_document.appendPage(createBlankPage(kPortrait, kFine));
        m_host.createObject(fine, *m_host.findModule(0x53), CadreRect{}, PageRect{100, 200, 300, 260});
        FaxPage& normal = m_document.appendPage(createBlankPage(kPortrait, kNormal));
        m_host.createObject(normal, *m_host.findModule(0x53), CadreRect{}, PageRect{800, 500, 1000, 540});
    }

    TempFolder m_folder;
    ToolHost m_host;
    FaxDocument m_document;
};

TEST_F(DocumentExportTest, pdf_has_one_page_per_fax_page_with_the_objects_at_the_page_resolution)
{
    // Without the poppler tools there is nothing to read the PDF back with, so the test is
    // skipped, not failed.
    if (!haveCommand("pdfinfo") || !haveCommand("pdftoppm"))
        GTEST_SKIP() << "pdfinfo/pdftoppm (poppler-utils) not installed";
    const std::string pdf = m_folder.file("out.pdf");
    ASSERT_EQ(exportDocumentPdf(m_document, m_host, pdf), 1);
    const std::string info = commandOutput("pdfinfo '" + pdf + "'");
    const size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    // The 6 is the length of "Pages:"; atoi skips the padding after it and stops at the line's
    // end.
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;

    struct Expect {
        int page;
        const char* resolution;
        int rows;
        PageRect ink;
    };
    // Each page is rasterised at its own fax resolution, so one output pixel is one fax pixel and
    // the ink rectangles apply unscaled. Both pages are equally tall on paper: 2256 / 196 and 1128
    // / 98 are about 11.5 inches.
    for (const Expect& e : {Expect{1, "-rx 204 -ry 196", 2256, {100, 200, 300, 260}},
                            Expect{2, "-rx 204 -ry 98", 1128, {800, 500, 1000, 540}}}) {
        SCOPED_TRACE(e.page);
        // With -singlefile the tool adds no page number, so the result is this prefix plus ".pbm".
        const std::string prefix = m_folder.file("page" + std::to_string(e.page));
        const std::string page = std::to_string(e.page);
        ASSERT_EQ(std::system(("pdftoppm -mono -singlefile " + std::string(e.resolution) + " -f " + page + " -l " +
                               page + " '" + pdf + "' '" + prefix + "'")
                                  .c_str()),
                  0);
        const Pbm pbm = readPbm(prefix + ".pbm");
        ASSERT_GT(pbm.width, 0);
        // PDF sizes are in 1/72 inch, and 1728 / 204 * 72 is about 609.9, so rounding may shift
        // the size by a pixel or so.
        EXPECT_NEAR(pbm.width, 1728, 2);
        EXPECT_NEAR(pbm.height, e.rows, 2);
        // The centres are (200, 230) on page 1 and (900, 520) on page 2, well away from edges that
        // rounding could move.
        const int midX = (e.ink.left + e.ink.right) / 2;
        const int midY = (e.ink.top + e.ink.bottom) / 2;
        EXPECT_TRUE(pbm.black(midX, midY)) << "the object is drawn";
        // Twenty pixels outside the rectangle is beyond any rounding: x = 80 on page 1, x = 780 on
        // page 2.
        EXPECT_FALSE(pbm.black(e.ink.left - 20, midY)) << "white beside it";
        EXPECT_FALSE(pbm.black(midX, e.ink.bottom + 20)) << "white below it";
        EXPECT_FALSE(pbm.black(1500, e.rows - 100)) << "white elsewhere";
    }
}

TEST_F(DocumentExportTest, tiff_holds_the_fax_pages_as_they_go_out)
{
    const std::string file = m_folder.file("out.tif");
    ASSERT_EQ(exportDocumentTiff(m_document, m_host, file), 1);
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Counting leaves the first directory current, so the loop can start reading page 1 at once.
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
    for (int number = 1; number <= 2; ++number) {
        SCOPED_TRACE(number);
        const FaxPage& page = *m_document.page(number);
        // TIFFGetField writes through untyped pointers, so these types must match the tags: 32
        // bits for the sizes, 16 for compression and photometric, float for the resolutions. A
        // missing size tag leaves the 0 in place and fails the comparison.
        uint32_t width = 0;
        uint32_t rows = 0;
        uint16_t compression = 0;
        uint16_t photometric = 0;
        float xres = 0;
        float yres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
        EXPECT_EQ(width, 1728u);
        EXPECT_EQ(rows, static_cast<uint32_t>(page.header.rows));
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX3);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_FLOAT_EQ(xres, 204.0f);
        EXPECT_FLOAT_EQ(yres, page.header.resolution == kFine ? 196.0f : 98.0f);

        int32_t stride = 0;
        // The reference is rendered by the tool host, and its stride is used to find each row
        // since it need not equal the TIFF's 216 bytes.
        const std::vector<uint8_t> expected = m_host.renderPageForOutput(page, false, &stride);
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        // 1728 pixels at one bit each are 216 bytes.
        ASSERT_EQ(line.size(), 216u);
        // Counted over the whole page so that a mismatch gives one failure, not one per byte.
        int differing = 0;
        for (uint32_t y = 0; y < rows; ++y) {
            // Rows are read from top to bottom because compressed strips are decoded in sequence.
            ASSERT_EQ(TIFFReadScanline(tif, line.data(), y, 0), 1);
            const uint8_t* want = expected.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
            // In the TIFF a 1 bit is black, in the rendered page it is white, so the decoded byte
            // is inverted first. The cast is needed because ~ works on int: a white 0x00 would
            // become -1 and never equal 0xFF.
            for (size_t i = 0; i < line.size(); ++i)
                differing += static_cast<uint8_t>(~line[i]) != want[i];
        }
        EXPECT_EQ(differing, 0) << "decoded rows equal the page as rendered for output";
        // Moves on to the second page; after that one there is no directory left and the call
        // would return 0.
        if (number == 1) {
            ASSERT_EQ(TIFFReadDirectory(tif), 1);
        }
    }
    TIFFClose(tif);
}

TEST_F(DocumentExportTest, empty_document_and_unwritable_file_fail)
{
    // The path is writable here, so the failure comes from having no pages.
    FaxDocument empty;
    EXPECT_EQ(exportDocumentPdf(empty, m_host, m_folder.file("empty.pdf")), 0);
    EXPECT_EQ(exportDocumentTiff(empty, m_host, m_folder.file("empty.tif")), 0);
    // The folder "missing" is never created, so a document that does have pages fails on opening
    // the file.
    EXPECT_EQ(exportDocumentTiff(m_document, m_host, m_folder.file("missing/out.tif")), 0);
    EXPECT_EQ(exportDocumentPdf(m_document, m_host, m_folder.file("missing/out.pdf")), 0);
}

} // namespace

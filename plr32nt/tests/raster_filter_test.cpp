// The raster filter's command emission over real CUPS raster streams written
// in the test with cupsRasterOpen/cupsRasterWriteHeader2.
#include "orvalis/plr32nt/plr32nt_data.h"
#include "orvalis/plr32nt/raster_to_orvalis.h"
#include "string_sink.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvalis::plr32nt {
namespace {

using namespace std::string_literals;

// A page to be written as raster. The defaults describe a valid fine page of ten blank rows, so a
// case names only what it changes.
struct PageSpec {
    unsigned xdpi = 204;
    unsigned ydpi = 196;
    unsigned bytesPerLine = 200;
    unsigned height = 10;
    cups_cspace_t space = CUPS_CSPACE_K;
    unsigned bits = 1;
    cups_orient_t orientation = CUPS_ORIENT_0;
    // The bytes of row y (bytesPerLine of them); all white when empty.
    std::function<std::vector<uint8_t>(unsigned y)> row = {};
};

// Writes the pages as a CUPS raster stream into a temporary file, then runs
// the filter over it.
FilterResult filterPages(const std::vector<PageSpec>& pages, std::string& out)
{
    // The same temporary file serves the writer and then the reader, and the descriptor stays open
    // until both are closed.
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    int fd = fileno(file);
    cups_raster_t* writer = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (const PageSpec& spec : pages) {
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        h.HWResolution[0] = spec.xdpi;
        h.HWResolution[1] = spec.ydpi;
        // The width is derived from the row length, so the header always passes the filter's size
        // check: 200 bytes at 1 bit, or 1600 bytes at 8 bits, both give 1600 dots.
        h.cupsWidth = spec.bytesPerLine * 8 / spec.bits;
        h.cupsHeight = spec.height;
        h.cupsBitsPerColor = spec.bits;
        h.cupsBitsPerPixel = spec.bits;
        h.cupsBytesPerLine = spec.bytesPerLine;
        h.cupsColorSpace = spec.space;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.Orientation = spec.orientation;
        EXPECT_TRUE(cupsRasterWriteHeader2(writer, &h));
        for (unsigned y = 0; y < spec.height; ++y) {
            std::vector<uint8_t> row = spec.row ? spec.row(y) : std::vector<uint8_t>();
            // Fills a short or empty row up with white, which is 0xFF in the W colour space and 0
            // in K.
            row.resize(spec.bytesPerLine, spec.space == CUPS_CSPACE_W ? 0xFF : 0x00);
            EXPECT_EQ(cupsRasterWritePixels(writer, row.data(), spec.bytesPerLine), spec.bytesPerLine);
        }
    }
    cupsRasterClose(writer);
    // The descriptor stands at the end after writing; the reader needs it back at the start.
    lseek(fd, 0, SEEK_SET);
    cups_raster_t* reader = cupsRasterOpen(fd, CUPS_RASTER_READ);
    StringSink sink;
    FilterResult result = rasterToOrvalis(reader, sink);
    cupsRasterClose(reader);
    std::fclose(file);
    out = sink.bytes;
    return result;
}

// Spells out the bytes that PageEncoder::begin should send, in order: resolution, paper,
// orientation, page start. They are literals, so a changed constant in the driver data makes the
// tests fail.
std::string pageStart(std::string_view select, bool landscape = false)
{
    return std::string(select) + "\033PF~" + (landscape ? "\033OL~" : "\033OP~") + "\033BP~";
}

struct EmissionCase {
    const char* name;
    PageSpec page;
    std::string expected; // the bytes between BD and ED
};

class FilterEmission : public testing::TestWithParam<EmissionCase> { };

TEST_P(FilterEmission, EmitsTheCommandsOfThePage)
{
    std::string out;
    FilterResult result = filterPages({GetParam().page}, out);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages, 1);
    // The whole output is compared, so a stray command or a surplus skip fails the case as well.
    EXPECT_EQ(out, "\033BD~" + GetParam().expected + "\033ED~");
}

// A row that is zero except at the given positions, each of which must be below size.
std::vector<uint8_t> bytesAt(std::initializer_list<std::pair<size_t, uint8_t>> at, size_t size = 200)
{
    std::vector<uint8_t> row(size, 0);
    for (auto [i, v] : at)
        row[i] = v;
    return row;
}

// The skips are in master units: 196 blank rows at 196 per inch give SL196, and so do 98 blank
// rows at 98 per inch, two units each. Expected row data with a zero byte needs the s suffix,
// because a plain literal would end at that zero.
INSTANTIATE_TEST_SUITE_P(
    Pages, FilterEmission,
    testing::Values(
        EmissionCase{"blank_fine_page_has_no_rows", PageSpec{}, pageStart("\033SR1~") + "\033EP~"},
        EmissionCase{"one_inch_blank_band_on_fine_page_is_sl196",
                     PageSpec{.height = 197,
                              .row = [](unsigned y) { return y == 196 ? bytesAt({{0, 0x80}}) : std::vector<uint8_t>{}; }},
                     pageStart("\033SR1~") + "\033SL196~\033SB1~\x80"s + "\033EP~"},
        EmissionCase{"normal_rows_skip_two_units_each",
                     PageSpec{.ydpi = 98,
                              .height = 99,
                              .row = [](unsigned y) { return y == 98 ? bytesAt({{1, 0xFF}}) : std::vector<uint8_t>{}; }},
                     pageStart("\033SR0~") + "\033SL196~\033SB2~\x00\xFF"s + "\033EP~"},
        EmissionCase{"trailing_white_bytes_are_not_sent",
                     PageSpec{.height = 1, .row = [](unsigned) { return bytesAt({{0, 0x01}, {2, 0x40}}); }},
                     pageStart("\033SR1~") + "\033SB3~\x01\x00\x40"s + "\033EP~"},
        EmissionCase{"row_longer_than_printable_width_is_cut_to_200_bytes",
                     PageSpec{.bytesPerLine = 216, .height = 1, .row = [](unsigned) { return std::vector<uint8_t>(216, 0xAA); }},
                     pageStart("\033SR1~") + "\033SB200~" + std::string(200, '\xAA') + "\033EP~"},
        EmissionCase{"row_at_102_dpi_is_cut_to_100_bytes",
                     PageSpec{.xdpi = 102, .ydpi = 98, .bytesPerLine = 101, .height = 2, .row = [](unsigned y) { return y == 1 ? std::vector<uint8_t>(101, 0x0F) : std::vector<uint8_t>{}; }},
                     pageStart("\033SR2~") + "\033SL2~\033SB100~" + std::string(100, '\x0F') + "\033EP~"},
        EmissionCase{"blank_rows_at_the_foot_send_nothing",
                     PageSpec{.height = 50, .row = [](unsigned y) { return y == 0 ? bytesAt({{0, 1}}) : std::vector<uint8_t>{}; }},
                     pageStart("\033SR1~") + "\033SB1~\x01"s + "\033EP~"},
        EmissionCase{"landscape_page_selects_ol",
                     PageSpec{.height = 1, .orientation = CUPS_ORIENT_90}, pageStart("\033SR1~", true) + "\033EP~"},
        EmissionCase{"white_colour_space_is_inverted",
                     PageSpec{.height = 1, .space = CUPS_CSPACE_W, .row = [](unsigned) { auto r = std::vector<uint8_t>(200, 0xFF); r[0] = 0x7F; return r; }},
                     pageStart("\033SR1~") + "\033SB1~\x80"s + "\033EP~"}),
    [](const testing::TestParamInfo<EmissionCase>& row) { return std::string(row.param.name); });

TEST(Filter, RowBeyondThePrintableHeightIsDropped)
{
    // Ghostscript renders 2257 rows at 196 lpi and 1129 at 98: the last is no part of the page.
    for (unsigned ydpi : {196u, 98u}) {
        const unsigned rows = static_cast<unsigned>(maxRows(static_cast<int>(ydpi)));
        // Both the last printable row and the one after it are black, so finding the row command
        // exactly once proves that the extra row was dropped and the last real one kept.
        PageSpec page{.ydpi = ydpi, .height = rows + 1, .row = [rows](unsigned y) { return y >= rows - 1 ? bytesAt({{0, 0x80}}) : std::vector<uint8_t>{}; }};
        std::string out;
        ASSERT_TRUE(filterPages({page}, out).ok);
        const std::string lastRow = "\033SB1~\x80"s;
        size_t first = out.find(lastRow);
        ASSERT_NE(first, std::string::npos) << ydpi;
        EXPECT_EQ(out.find(lastRow, first + 1), std::string::npos) << "the extra row was sent at " << ydpi;
        // The skip covers all rows before the last printable one: 2255 rows of one unit at 196,
        // and 1127 rows of two units, 2254, at 98.
        const int skip = (static_cast<int>(rows) - 1) * (196 / static_cast<int>(ydpi));
        EXPECT_NE(out.find("\033SL" + std::to_string(skip) + "~"), std::string::npos) << ydpi;
    }
}

TEST(Filter, EachPageCarriesItsOwnResolutionAndTheJobEndsOnce)
{
    std::string out;
    FilterResult result = filterPages({PageSpec{.height = 1}, PageSpec{.xdpi = 102, .ydpi = 98, .bytesPerLine = 100, .height = 1}}, out);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.pages, 2);
    // Each page opens with its own resolution command, while the document start and end appear
    // once around both. The blank rows leave nothing between page start and page end.
    EXPECT_EQ(out, "\033BD~" + pageStart("\033SR1~") + "\033EP~" + pageStart("\033SR2~") + "\033EP~\033ED~");
}

TEST(Filter, EmptyStreamIsAJobWithoutPages)
{
    std::string out;
    FilterResult result = filterPages({}, out);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.pages, 0);
    // The document start is written before the first header is read, so even a job without pages
    // has both its start and its end.
    EXPECT_EQ(out, "\033BD~\033ED~");
}

TEST(Filter, RefusesPagesThePrinterCannotTake)
{
    std::string out;
    // Only the resolution is wrong in this page and the next, and the message must name the
    // figures that were refused.
    FilterResult result = filterPages({PageSpec{.xdpi = 300, .ydpi = 300}}, out);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("300x300"), std::string::npos);
    // 196 across made every page 4 % narrower than its original.
    result = filterPages({PageSpec{.xdpi = 196, .ydpi = 196}}, out);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("196x196"), std::string::npos);

    // The resolution is a valid one here and the row length matches the width, so it is the 8-bit
    // depth that gets the page refused.
    result = filterPages({PageSpec{.bytesPerLine = 1600, .space = CUPS_CSPACE_K, .bits = 8}}, out);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("1-bit"), std::string::npos);
}

TEST(Filter, StopsWhenTheSinkFails)
{
    // Refuses the very first write. The null raster is never read, because the filter returns when
    // the document start cannot be written.
    class FullSink final : public ByteSink {
    public:
        bool write(const void*, size_t) override { return false; }
    } sink;
    EXPECT_FALSE(rasterToOrvalis(nullptr, sink).ok);
}

// The flag is first looked at after a page header has been read, so the stream must hold a page;
// with an empty one the job would end normally.
TEST(Filter, CancelledJobStopsBeforeThePage)
{
    FILE* file = std::tmpfile();
    int fd = fileno(file);
    cups_raster_t* writer = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = 204;
    h.HWResolution[1] = 196;
    // The smallest page that passes the header check: eight dots in one byte, and a single row.
    h.cupsWidth = 8;
    h.cupsHeight = 1;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
    h.cupsBytesPerLine = 1;
    h.cupsColorSpace = CUPS_CSPACE_K;
    cupsRasterWriteHeader2(writer, &h);
    unsigned char b = 0;
    cupsRasterWritePixels(writer, &b, 1);
    cupsRasterClose(writer);
    lseek(fd, 0, SEEK_SET);
    cups_raster_t* reader = cupsRasterOpen(fd, CUPS_RASTER_READ);
    // Already set before the filter starts, so the job stops at the first check, before the page
    // start is sent.
    std::atomic<bool> cancelled{true};
    StringSink sink;
    FilterResult result = rasterToOrvalis(reader, sink, &cancelled);
    cupsRasterClose(reader);
    std::fclose(file);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(sink.bytes.find("\033BP~"), std::string::npos);
}

} // namespace
} // namespace orvalis::plr32nt

// Whole pages coded as they go on the wire: row order, doubled normal rows,
// landscape rotation, the worst page, progress and refused shapes.
#include "../src/t4_page_coder.h"
#include "orvalis/codec/page_codec.h"
#include "orvalis/codec/t4_codec.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::t4 {
namespace {

using testkit::Raster;
using Bytes = std::vector<uint8_t>;

// Codes one fax row on its own as the reference for the page tests. The row must have kRowBytes
// readable bytes and is passed as rendered, since codeFaxRow itself forces the first four pixels
// white.
Bytes codedRow(const uint8_t* row)
{
    // codeFaxRow gets no size for its output, so the buffer starts at the longest coded row and is
    // cut to the returned length afterwards.
    Bytes out(kMaxCodedRowBytes);
    out.resize(codeFaxRow(row, out.data()));
    return out;
}

// The expected wire bytes from fax rows: each row coded, `copies` times.
Bytes expectedPage(const std::vector<Bytes>& faxRows, int copies)
{
    Bytes out;
    for (const Bytes& row : faxRows) {
        // A row is coded once and its bytes repeated, so copies sit side by side: rows A and B
        // with two copies give A A B B, not A B A B.
        const Bytes coded = codedRow(row.data());
        for (int i = 0; i < copies; ++i) {
            out.insert(out.end(), coded.begin(), coded.end());
        }
    }
    return out;
}

std::vector<Bytes> portraitRows(const Raster& page)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < page.rows; ++y) {
        // Takes kRowBytes from the start of each row and leaves the stride's padding out: with a
        // stride of 220, the last 4 bytes must not reach the coded page.
        rows.emplace_back(page.row(y), page.row(y) + kRowBytes);
    }
    return rows;
}

std::vector<Bytes> landscapeRows(const Raster& page)
{
    std::vector<Bytes> rows;
    // One fax row for each pixel column, left to right. The loop runs to the width and not to the
    // stride, so a page 1131 wide gives 1131 rows although its 142 bytes could hold 1136.
    for (int x = 0; x < page.width; ++x) {
        rows.push_back(testkit::referenceRotatedRow(page, x));
    }
    return rows;
}

// A fine landscape page with ink where the coder's edges fall: whole black
// columns (fax rows black but for their four white pixels) at the edges of
// byte columns, of 64-row bands and of the last band; single pixels next to
// the four forced-white pixels, at word edges and at the row's end; and a
// stretch of columns whose rendered rows alternate, so their fax rows are
// runs of one pixel.
Raster landscapeEdges(size_t stride)
{
    Raster page = testkit::whiteRaster(2256, 1728, stride, Orientation::Landscape);
    // 2256 is 35 x 64 + 16, so the last 64-row band starts at column 2240 and holds 16 rows; 2239
    // and 2240 lie on either side of that edge, and 2255 is the page's last column.
    for (const int x : {0, 7, 8, 63, 64, 255, 256, 257, 2239, 2240, 2247, 2255}) {
        for (int y = 0; y < 1728; ++y) {
            page.setBlack(x, y);
        }
    }
    // Fax pixel p of row x is rendered row 1727 - p.
    const int pixels[] = {0, 1, 3, 4, 5, 15, 16, 63, 64, 65, 127, 128, 1663, 1664, 1726, 1727};
    // Columns 300 to 315 get one black pixel each, columns 332 to 347 two. For i = 0 the pair is
    // pixels 0 and 15, for i = 15 it wraps round to pixels 1727 and 5. Pixels 0, 1 and 3 are among
    // the forced-white ones, so they must vanish from the coded row, while pixel 4 is the first
    // that stays.
    for (size_t i = 0; i < std::size(pixels); ++i) {
        const int x = 300 + static_cast<int>(i);
        page.setBlack(x, 1727 - pixels[i]);
        page.setBlack(x + 32, 1727 - pixels[i]);
        page.setBlack(x + 32, 1727 - pixels[(i + 5) % std::size(pixels)]);
    }
    for (int x = 1024; x < 1300; ++x) {
        // Starting at y = 0 blackens the odd fax pixels (the 0xAA pattern), starting at y = 1 the
        // even ones (0x55). Mixing them by x % 3 puts rows of 970 and 971 coded bytes next to each
        // other.
        for (int y = (x % 3 == 0 ? 0 : 1); y < 1728; y += 2) {
            page.setBlack(x, y);
        }
    }
    return page;
}

// One page and what it must become: faxRows counts rows before doubling, so the coded row count is
// faxRows x copies.
struct PageCase {
    const char* name;
    std::function<Raster()> make; // made when the test runs, not at start-up
    int faxRows;
    int copies;
};

class EncodePage : public testing::TestWithParam<PageCase> { };

TEST_P(EncodePage, CodesEveryFaxRowInOrderWithItsCopies)
{
    const PageCase& c = GetParam();
    const Raster page = c.make();
    CodedPage coded;
    // encodePage returns 1 on success; the checks below mean nothing without it, hence the
    // assertion.
    ASSERT_EQ(encodePage(page.view(), coded), 1);
    EXPECT_EQ(coded.faxRows(), c.faxRows);
    EXPECT_EQ(coded.codedRows(), c.faxRows * c.copies);
    const std::vector<Bytes> rows =
        page.orientation == Orientation::Portrait ? portraitRows(page) : landscapeRows(page);
    // Checks the reference itself first, so that a wrong row count in a table entry is reported as
    // such and not as a long byte difference.
    ASSERT_EQ(static_cast<int>(rows.size()), c.faxRows);
    const Bytes expected = expectedPage(rows, c.copies);
    EXPECT_EQ(Bytes(coded.bytes().begin(), coded.bytes().end()), expected);
    EXPECT_LE(coded.size(), coded.capacity());
    // Each build of the row coder this processor runs gives the same bytes.
    for (const detail::Isa isa : {detail::Isa::Portable, detail::Isa::Bmi2}) {
        // encodePageWith falls back to the portable coder on a processor that lacks the
        // instructions, so without this skip the Bmi2 pass would merely repeat the portable one
        // and seem to have tested it.
        if (!detail::rowCoderAvailable(isa)) {
            continue;
        }
        CodedPage with;
        ASSERT_EQ(detail::encodePageWith(page.view(), with, nullptr, isa), 1);
        EXPECT_EQ(Bytes(with.bytes().begin(), with.bytes().end()), expected) << "isa " << static_cast<int>(isa);
    }
}

// The noise arguments are width, rows, seed, percent black and stride. In this table copies is 2
// for the pages of 1128 fax rows and 1 for the others; 1131 rows, just above, go out once. Widths
// 1131, 5 and 20 leave 5, 3 and 4 unused bits in the last byte, which must not turn into fax rows.
INSTANTIATE_TEST_SUITE_P(
    Pages, EncodePage,
    testing::Values(
        PageCase{"portrait_fine_noise", [] { return testkit::noiseRaster(1728, 2256, 1, 20); }, 2256, 1},
        PageCase{"portrait_normal_rows_sent_twice", [] { return testkit::noiseRaster(1728, 1128, 2, 20); }, 1128, 2},
        PageCase{"portrait_in_memory_stride", [] { return testkit::noiseRaster(1728, 300, 3, 50, 220); }, 300, 1},
        PageCase{"landscape_fine_2256_rows",
                 [] { return testkit::noiseRaster(2256, 1728, 4, 10, 282, Orientation::Landscape); }, 2256, 1},
        PageCase{"landscape_normal_1128_rows_sent_twice",
                 [] { return testkit::noiseRaster(1128, 1728, 5, 10, 142, Orientation::Landscape); }, 1128, 2},
        PageCase{"landscape_width_not_a_byte_multiple",
                 [] { return testkit::noiseRaster(1131, 1728, 6, 10, 142, Orientation::Landscape); }, 1131, 1},
        PageCase{"landscape_dense_short_runs",
                 [] { return testkit::noiseRaster(2256, 1728, 7, 50, 282, Orientation::Landscape); }, 2256, 1},
        PageCase{"landscape_sparse_ink_in_memory_stride",
                 [] { return testkit::noiseRaster(2256, 1728, 8, 1, 284, Orientation::Landscape); }, 2256, 1},
        PageCase{"landscape_normal_in_memory_stride_sent_twice",
                 [] { return testkit::noiseRaster(1128, 1728, 9, 30, 144, Orientation::Landscape); }, 1128, 2},
        PageCase{"landscape_one_byte_column",
                 [] { return testkit::noiseRaster(5, 1728, 10, 30, 1, Orientation::Landscape); }, 5, 1},
        PageCase{"landscape_three_byte_columns",
                 [] { return testkit::noiseRaster(20, 1728, 11, 30, 3, Orientation::Landscape); }, 20, 1},
        PageCase{"landscape_edges_and_black_columns", [] { return landscapeEdges(282); }, 2256, 1},
        PageCase{"landscape_edges_in_memory_stride", [] { return landscapeEdges(284); }, 2256, 1},
        PageCase{"landscape_text",
                 [] {
                     std::optional<Raster> text = testkit::textRaster(2256, 1728, 36, 30, 282, Orientation::Landscape);
                     // Without FreeType or the font the case still runs, on a page of the same
                     // size, so the expected 2256 rows hold either way.
                     return text ? std::move(*text) : landscapeEdges(282);
                 },
                 2256, 1},
        PageCase{"landscape_worst_alternating_rendered_rows",
                 [] {
                     // Every fax row alternates from its fifth pixel on:
                     // the coded page nearly fills its buffer.
                     Raster page = testkit::whiteRaster(2256, 1728, 282, Orientation::Landscape);
                     // Fax pixel p comes from rendered row 1727 - p, so black even rows make the
                     // odd fax pixels black. Each fax row is then the 0xAA pattern, 970 coded
                     // bytes.
                     for (int y = 0; y < 1728; y += 2) {
                         std::fill(page.row(y), page.row(y) + 282, uint8_t{0});
                     }
                     return page;
                 },
                 2256, 1}),
    testkit::CaseName());

// A white row is one run of 1728: a 9-bit make-up code and the 8-bit code for 0, 17 bits, which
// byte alignment rounds up to 3 bytes. A page of 2256 coded rows is thus 6768 bytes.
TEST(EncodePageSizes, WhitePagesAreThreeBytesPerCodedRow)
{
    CodedPage coded;
    ASSERT_EQ(encodePage(testkit::whiteRaster(1728, 2256).view(), coded), 1);
    EXPECT_EQ(coded.size(), 2256u * 3);
    // The same CodedPage is used again on purpose: the size must be that of the new page alone,
    // not added to the last one.
    ASSERT_EQ(encodePage(testkit::whiteRaster(1728, 1128).view(), coded), 1);
    EXPECT_EQ(coded.size(), 2256u * 3) << "a normal page goes out as 2256 rows";
    // A width of 1128 needs 141 bytes; the 3 padding bytes of the 144-byte stride would show here
    // as 24 extra fax rows.
    ASSERT_EQ(encodePage(testkit::whiteRaster(1128, 1728, 144, Orientation::Landscape).view(), coded), 1);
    EXPECT_EQ(coded.codedRows(), 2256);
    EXPECT_EQ(coded.size(), 2256u * 3);
}

// A page of one repeated byte and the coded length of its rows. rows is the rendered count, so
// 1128 stands for a page whose rows are sent twice.
struct WorstCase {
    const char* name;
    int rows;
    uint8_t pattern;
    size_t bytesPerCodedRow;
};

class WorstPage : public testing::TestWithParam<WorstCase> { };

// Alternating pixels code to about 4.5 times the raw size; the buffer must
// hold that (a sanitizer build catches any write past it).
TEST_P(WorstPage, FitsInTheCodedPageBuffer)
{
    const WorstCase& c = GetParam();
    CodedPage coded;
    ASSERT_EQ(encodePage(testkit::patternRaster(1728, c.rows, c.pattern).view(), coded), 1);
    // The factor is 2256 for each case, as 1128 rows are doubled: 2256 x 970 is 2188320 bytes,
    // 2256 x 971 is 2190576.
    EXPECT_EQ(coded.size(), 2256u * c.bytesPerCodedRow);
    // 1461888 is 2256 rows x 216 bytes x 3.
    EXPECT_GT(coded.size(), 1461888u) << "larger than a raw-times-three buffer";
    EXPECT_LE(coded.size(), coded.capacity());
    // Equality holds because this CodedPage is fresh; one that had held a larger page would keep
    // its larger capacity.
    EXPECT_EQ(coded.capacity(), worstCodedPageBytes(c.rows));
}

// 0xAA (prepared 0xFA): white 5 (4 bits), then 862 black 1 (3 bits) and 861
// white 1 (6 bits): 7756 bits, 970 bytes. 0x55 (prepared 0xF5): white 4 then
// 862 pairs of black 1 and white 1: 7762 bits, 971 bytes.
INSTANTIATE_TEST_SUITE_P(Alternating, WorstPage,
                         testing::Values(WorstCase{"fine_from_white", 2256, 0xAA, 970},
                                         WorstCase{"fine_from_black", 2256, 0x55, 971},
                                         WorstCase{"normal_from_white_doubled", 1128, 0xAA, 970}),
                         testkit::CaseName());

TEST(EncodePageBuffer, IsReusedAndNeverShrunkBetweenPages)
{
    CodedPage coded;
    ASSERT_EQ(encodePage(testkit::patternRaster(1728, 2256, 0xAA).view(), coded), 1);
    const size_t capacity = coded.capacity();
    const uint8_t* buffer = coded.data();
    // The small page comes second: 100 white rows need 300 bytes, so the buffer of the worst page
    // must stay, at the same address and with the same capacity.
    ASSERT_EQ(encodePage(testkit::whiteRaster(1728, 100).view(), coded), 1);
    EXPECT_EQ(coded.size(), 300u);
    EXPECT_EQ(coded.capacity(), capacity);
    EXPECT_EQ(coded.data(), buffer);
    EXPECT_EQ(coded.faxRows(), 100);
}

TEST(EncodePageBuffer, CommitRefusesMoreThanTheRoomLeft)
{
    CodedPage coded;
    ASSERT_TRUE(coded.reserve(10));
    // The limit is the room left, not the capacity: 11 bytes do not fit in 10, 10 fit exactly, and
    // after that even 1 is refused. A refused commit leaves the size and row count as they were.
    EXPECT_FALSE(coded.commit(11, 1, 1));
    EXPECT_EQ(coded.size(), 0u);
    EXPECT_TRUE(coded.commit(10, 1, 1));
    EXPECT_FALSE(coded.commit(1, 1, 1));
    EXPECT_EQ(coded.size(), 10u);
    EXPECT_EQ(coded.faxRows(), 1);
}

// A view that must be refused. It does not own its pixels; they belong to kBits, or are null.
struct BadShape {
    const char* name;
    RasterView view;
};

class EncodePageRefuses : public testing::TestWithParam<BadShape> { };

TEST_P(EncodePageRefuses, ShapesThatAreNotFaxRows)
{
    CodedPage coded;
    // Codes a good page first, 30 bytes, so that the size of 0 at the end proves that the refusal
    // emptied the buffer.
    ASSERT_EQ(encodePage(testkit::whiteRaster(1728, 10).view(), coded), 1);
    EXPECT_EQ(faxRowCount(GetParam().view), -1);
    EXPECT_EQ(encodePage(GetParam().view, coded), -1);
    EXPECT_EQ(coded.size(), 0u) << "a refused page leaves the buffer empty";
}

// Kept at file scope because the views in the table below hold bare pointers into it and are used
// while the tests run.
const Bytes kBits(2256u * 2256u / 8 * 2, 0xFF);

// Fills in the fields without any check, so that shapes which no Raster would have can be written
// down.
RasterView viewOf(int width, int rows, size_t stride, Orientation orientation, const uint8_t* bits = kBits.data())
{
    RasterView v;
    v.bits = bits;
    v.width = width;
    v.rows = rows;
    v.stride = stride;
    v.orientation = orientation;
    return v;
}

// Companion values are chosen so that the named defect is the one met: 1600 pixels come with the
// 200 bytes they need, so the width is at fault, while 1728 pixels with 200 bytes are 16 bytes
// short.
INSTANTIATE_TEST_SUITE_P(
    Views, EncodePageRefuses,
    testing::Values(BadShape{"null_bits", viewOf(1728, 2256, 216, Orientation::Portrait, nullptr)},
                    BadShape{"portrait_not_1728_wide", viewOf(1600, 2256, 200, Orientation::Portrait)},
                    BadShape{"stride_shorter_than_a_row", viewOf(1728, 2256, 200, Orientation::Portrait)},
                    BadShape{"no_rows", viewOf(1728, 0, 216, Orientation::Portrait)},
                    BadShape{"more_fax_rows_than_the_limit", viewOf(1728, kMaxFaxRows + 1, 216, Orientation::Portrait)},
                    BadShape{"landscape_not_1728_rows", viewOf(2256, 1727, 282, Orientation::Landscape)},
                    BadShape{"landscape_wider_than_the_limit", viewOf(kMaxFaxRows + 8, 1728, 2049, Orientation::Landscape)},
                    BadShape{"unknown_orientation", viewOf(1728, 2256, 216, static_cast<Orientation>(2))}),
    testkit::CaseName());

// Keeps each reported row in order of arrival, but of the row counts just the latest.
class RecordingProgress : public EncodeProgress {
public:
    void rowReached(int row, int rowCount) override
    {
        rows.push_back(row);
        count = rowCount;
    }
    std::vector<int> rows;
    int count = 0;
};

// every is the step in fax rows, before doubling: 16 rows of a normal page are 32 coded rows, the
// same step on the wire as 32 rows of a fine one.
struct ProgressCase {
    const char* name;
    Raster page;
    int every;
};

class EncodeProgressSteps : public testing::TestWithParam<ProgressCase> { };

TEST_P(EncodeProgressSteps, ReportsRowZeroThenEveryStep)
{
    const ProgressCase& c = GetParam();
    RecordingProgress progress;
    CodedPage coded;
    ASSERT_EQ(encodePage(c.page.view(), coded, &progress), 1);
    std::vector<int> expected;
    // Stops below the row count, so no closing report is expected: 2256 rows in steps of 32 end at
    // 2240, and 1128 in steps of 16 end at 1120, 71 reports in both cases.
    for (int row = 0; row < coded.faxRows(); row += c.every) {
        expected.push_back(row);
    }
    EXPECT_EQ(progress.rows, expected);
    EXPECT_EQ(progress.count, coded.faxRows());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, EncodeProgressSteps,
    testing::Values(ProgressCase{"fine_every_32nd", testkit::whiteRaster(1728, 2256), 32},
                    ProgressCase{"normal_every_16th", testkit::whiteRaster(1728, 1128), 16},
                    ProgressCase{"landscape_normal_every_16th",
                                 testkit::whiteRaster(1128, 1728, 142, Orientation::Landscape), 16}),
    testkit::CaseName());

// --- Over the document model ---------------------------------------------------

TEST(EncodeFaxPage, CodesTheBlankPagesTheProgramCreates)
{
    struct Shape {
        Orientation orientation;
        Resolution resolution;
        int codedRows;
    };
    // All four shapes end at 2256 coded rows and 6768 bytes, the normal ones because their 1128
    // fax rows are doubled.
    for (const Shape s : {Shape{Orientation::Portrait, kFine, 2256}, Shape{Orientation::Portrait, kNormal, 2256},
                          Shape{Orientation::Landscape, kFine, 2256}, Shape{Orientation::Landscape, kNormal, 2256}}) {
        const auto page = createBlankPage(s.orientation == Orientation::Portrait ? kPortrait : kLandscape, s.resolution);
        ASSERT_NE(page, nullptr);
        CodedPage coded;
        ASSERT_EQ(encodeFaxPage(*page, coded), 1);
        EXPECT_EQ(coded.codedRows(), s.codedRows);
        EXPECT_EQ(coded.size(), 2256u * 3);
    }
}

TEST(EncodeFaxPage, LandscapeNormalPageGives1128FaxRowsEachTwice)
{
    auto page = createBlankPage(kLandscape, kNormal);
    ASSERT_NE(page, nullptr);
    // The 1128 pixels fill 141 bytes, so this stride has 3 bytes of padding, which the coder must
    // skip.
    ASSERT_EQ(page->stride, 144);
    // Ink in column 5 at the bottom row: fax row 5, pixel 0 (forced white)
    // and pixel 9 from row 1718.
    page->row(1727)[0] &= 0xFB;
    page->row(1718)[0] &= 0xFB;
    CodedPage coded;
    ASSERT_EQ(encodeFaxPage(*page, coded), 1);
    EXPECT_EQ(coded.faxRows(), 1128);
    EXPECT_EQ(coded.codedRows(), 2256);
    Bytes row5(kRowBytes, 0xFF);
    // The reference row keeps pixel 0 black and leaves it to codedRow to whiten it; what is coded
    // is white 9, black 1, white 1718. 0xBF clears the second bit of byte 1, pixel 9.
    row5[0] = 0x7F;
    row5[1] = 0xBF;
    const Bytes white = codedRow(Bytes(kRowBytes, 0xFF).data());
    const Bytes ink = codedRow(row5.data());
    Bytes expected;
    // Each row is appended twice in succession, so fax row 5 is found at coded rows 10 and 11.
    for (int x = 0; x < 1128; ++x) {
        const Bytes& r = x == 5 ? ink : white;
        expected.insert(expected.end(), r.begin(), r.end());
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(Bytes(coded.bytes().begin(), coded.bytes().end()), expected);
}

TEST(EncodeFaxPage, RefusesAPageWhoseRasterIsShorterThanItsHeader)
{
    auto page = createBlankPage(kPortrait, kFine);
    ASSERT_NE(page, nullptr);
    // One missing byte is enough: rasterView then gives null bits instead of a view that reaches
    // past the raster, and the encoder refuses null bits with -1.
    page->raster.resize(page->raster.size() - 1);
    EXPECT_EQ(rasterView(*page).bits, nullptr);
    CodedPage coded;
    EXPECT_EQ(encodeFaxPage(*page, coded), -1);
}

} // namespace
} // namespace orvalis::t4

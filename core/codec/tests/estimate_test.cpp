// The size and sending-time estimate of the document properties dialog.
#include "orvalis/codec/page_codec.h"
#include "orvalis/codec/t4_codec.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvalis::t4 {
namespace {

using testkit::Raster;

// Codes the row into a scratch buffer big enough for the longest coded row and keeps just the
// length, so the bytes are discarded on return.
size_t codedBytesOf(const uint8_t* row)
{
    std::vector<uint8_t> out(kMaxCodedRowBytes);
    return codeFaxRow(row, out.data());
}

// A portrait fine page with one black pixel (x = 100) on each listed row.
Raster inkedRows(int rows, const std::vector<int>& inked)
{
    // Pixel 100 lies well past the four pixels that coding forces white, so the ink on a listed
    // row survives. Duplicate entries change nothing, as setBlack only clears a bit.
    Raster page = testkit::whiteRaster(1728, rows);
    for (const int y : inked) {
        page.setBlack(100, y);
    }
    return page;
}

struct MeasureCase {
    const char* name;
    Raster page;
    int inkedRows; // rows that count bytes
    // Given for the case as fax rows: a normal page that is sent twice still counts each blank row
    // once, and white rows below the lowest ink are left out.
    int64_t blankRows; // white rows above the lowest inked row
};

class MeasurePage : public testing::TestWithParam<MeasureCase> { };

TEST_P(MeasurePage, CountsInkedRowsAndBlankRowsAboveTheLowestInk)
{
    const MeasureCase& c = GetParam();
    // Rows with a single black pixel at x = 100 all code to the same size.
    const Raster one = inkedRows(1, {0});
    // A measured row costs two bytes more than its coded form. Taking the coded size from
    // codeFaxRow keeps the expectation independent of the code table's details.
    const int64_t perRow = static_cast<int64_t>(codedBytesOf(one.row(0))) + 2;
    const PageMeasure m = measurePage(c.page.view());
    EXPECT_EQ(m.bytes, c.inkedRows * perRow);
    EXPECT_EQ(m.blankRows, c.blankRows);
}

Raster landscapeInk(int width, const std::vector<int>& columns)
{
    Raster page = testkit::whiteRaster(width, kRowPixels, 0, Orientation::Landscape);
    for (const int x : columns) {
        // Fax pixel p of a landscape page comes from row 1727 - p, so row 1627 puts the ink at
        // pixel 100. The row then codes to the same size as a portrait row from inkedRows, and one
        // perRow serves both orientations.
        page.setBlack(x, kRowPixels - 1 - 100); // fax pixel 100
    }
    return page;
}

// With ink on rows 10, 20 and 1000, the blank rows are 0..9 (10), 11..19 (9) and 21..999 (979),
// 998 in total; the rows after 1000 do not count. The normal page has ink on rows 0 and 1127,
// leaving rows 1..1126 blank.
INSTANTIATE_TEST_SUITE_P(
    Pages, MeasurePage,
    testing::Values(
        MeasureCase{"all_white_page", testkit::whiteRaster(1728, 2256), 0, 0},
        MeasureCase{"ink_on_the_top_row_only", inkedRows(2256, {0}), 1, 0},
        MeasureCase{"ink_on_the_bottom_row_only", inkedRows(2256, {2255}), 1, 2255},
        MeasureCase{"white_rows_between_inked_rows", inkedRows(2256, {10, 20, 1000}), 3, 10 + 9 + 979},
        MeasureCase{"normal_page_rows_counted_once", inkedRows(1128, {0, 1127}), 2, 1126},
        MeasureCase{"ink_only_in_the_forced_white_pixels",
                    [] {
                        Raster r = testkit::whiteRaster(1728, 2256);
                        // Pixel 3 is the last of the four forced white. The row therefore codes as
                        // white, and with no ink left on the page its blank row count is 0 as
                        // well, not 2255.
                        r.setBlack(3, 2255);
                        return r;
                    }(),
                    0, 0},
        MeasureCase{"landscape_ink_in_the_first_column", landscapeInk(2256, {0}), 1, 0},
        MeasureCase{"landscape_ink_in_the_last_column", landscapeInk(1128, {1127}), 1, 1127}),
    testkit::CaseName());

TEST(EstimateTimes, AllWhiteDocumentIsEightSecondsAPagePlus22)
{
    const std::vector<PageMeasure> pages(3);
    const SizeEstimate e = estimateFromMeasures(pages, 0);
    EXPECT_EQ(e.totalBytes, 0);
    EXPECT_EQ(e.currentPageBytes, 0);
    for (const int64_t s : e.seconds) {
        // Without bytes or blank rows only the fixed part remains, 24 + 22 = 46 seconds, so the
        // speed makes no difference.
        EXPECT_EQ(s, 3 * 8 + 22);
    }
}

TEST(EstimateTimes, DividesDroppingTheFractionAtEachSpeed)
{
    // T = 14399 + 1441 = 15840, B = 199 + 100 = 299, N = 2.
    const std::vector<PageMeasure> pages = {{14399, 199}, {1441, 100}};
    // The bytes must be summed before the division: page by page, 14399 / 1440 + 1441 / 1440 would
    // give 9 + 1 = 10 seconds, while 15840 / 1440 gives 11.
    const SizeEstimate e = estimateFromMeasures(pages, 1);
    EXPECT_EQ(e.totalBytes, 15840);
    EXPECT_EQ(e.blankRows, 299);
    EXPECT_EQ(e.currentPageBytes, 1441);
    const int64_t fixed = 2 * 8 + 299 / 100 + 22; // 40
    // Dropping the fraction matters at 1220 and 960, where 12.98 becomes 12 and 16.5 becomes 16.
    // The other four speeds divide 15840 exactly.
    const std::vector<int64_t> expected = {15840 / 1440 + fixed, 15840 / 1220 + fixed, 15840 / 960 + fixed,
                                           15840 / 720 + fixed, 15840 / 480 + fixed, 15840 / 240 + fixed};
    EXPECT_EQ(std::vector<int64_t>(e.seconds.begin(), e.seconds.end()), expected);
    EXPECT_EQ(e.seconds[0], 11 + 40);
    EXPECT_EQ(e.seconds[5], 66 + 40);
}

TEST(EstimateTimes, CurrentPageOutOfRangeReportsZero)
{
    const std::vector<PageMeasure> pages = {{500, 0}};
    // Index 1 is one past the single page and -1 lies before it. Both report 0 for the current
    // page, while the document total still holds its 500 bytes.
    EXPECT_EQ(estimateFromMeasures(pages, 1).currentPageBytes, 0);
    EXPECT_EQ(estimateFromMeasures(pages, -1).currentPageBytes, 0);
    EXPECT_EQ(estimateFromMeasures(pages, 1).totalBytes, 500);
}

// Pages handed out by index; a missing index cannot be rendered.
class FakeRenderer : public OutputPageSource {
public:
    bool renderPage(int pageIndex, RasterView& view) override
    {
        // Recorded before the lookup, so that a page which fails to render still shows up in the
        // list of requests.
        asked.push_back(pageIndex);
        const auto it = pages.find(pageIndex);
        if (it == pages.end()) {
            return false;
        }
        // The view points into the raster held by the map, so the entry must stay in place while
        // the caller reads it. On failure the view is left as it came.
        view = it->second.view();
        return true;
    }
    std::map<int, Raster> pages;
    std::vector<int> asked;
};

TEST(Estimate, APageThatCannotBeRenderedCountsZeroButStillCountsAsAPage)
{
    FakeRenderer renderer;
    renderer.pages.emplace(0, inkedRows(2256, {2255}));
    renderer.pages.emplace(2, inkedRows(1128, {0}));
    const SizeEstimate e = estimate(3, 2, renderer);
    // Each page is asked for once and in order, and the failure of page 1 does not stop the loop
    // before page 2.
    EXPECT_EQ(renderer.asked, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(e.pages, 3);
    const int64_t perRow = measurePage(inkedRows(1, {0}).view()).bytes;
    EXPECT_EQ(e.totalBytes, 2 * perRow);
    EXPECT_EQ(e.currentPageBytes, perRow);
    EXPECT_EQ(e.blankRows, 2255);
    // Page 1 adds no bytes but still costs its 8 seconds. The first 22 is 2255 / 100 from the
    // blank rows of page 0, the second is the fixed part.
    EXPECT_EQ(e.seconds[0], 2 * perRow / 1440 + 3 * 8 + 22 + 22);
}

TEST(EstimateDocument, MeasuresThePageRastersWithoutARenderer)
{
    FaxDocument document;
    document.appendPage(createBlankPage(kPortrait, kFine));
    document.appendPage(createBlankPage(kLandscape, kNormal));
    // Byte 140 covers columns 1120..1127, the last ones of an 1128-pixel width; the bytes after it
    // in the stride are padding. Row 0 is the far end of a fax row, so each of those eight rows
    // has ink at pixel 1727.
    document.pageAt(1)->row(0)[140] = 0x00; // top row, last byte column: fax rows 1120..1127
    const SizeEstimate e = estimateDocument(document, 1);
    EXPECT_EQ(e.pages, 2);
    EXPECT_GT(e.currentPageBytes, 0);
    // The blank portrait page contributes neither bytes nor blank rows, so the total equals the
    // second page alone.
    EXPECT_EQ(e.totalBytes, e.currentPageBytes);
    EXPECT_EQ(e.blankRows, 1120) << "fax rows 0..1119 lie above the inked last eight";
    EXPECT_EQ(e.seconds[0], e.totalBytes / 1440 + 2 * 8 + 1120 / 100 + 22);
}

TEST(EstimateDocument, UsesTheRendererWhenGiven)
{
    FaxDocument document;
    document.appendPage(createBlankPage(kPortrait, kFine));
    FakeRenderer renderer;
    renderer.pages.emplace(0, inkedRows(2256, {5}));
    const SizeEstimate e = estimateDocument(document, 0, &renderer);
    // The document's own page is blank, so a byte count above zero can come only from the
    // renderer's raster. Ink on row 5 costs the same as ink on row 0, since blank rows are counted
    // apart from bytes.
    EXPECT_EQ(e.currentPageBytes, measurePage(inkedRows(1, {0}).view()).bytes);
}

} // namespace
} // namespace orvalis::t4

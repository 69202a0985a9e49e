// The page and document model: geometry, the cadre list and page numbering.
#include "orvalis/doc/document.h"

#include "test_tools.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvalis {
namespace {

// One width and platform code with the stride expected for them. Code 4 pads a row to a multiple
// of 4 bytes, while the cases for codes 1 to 3 fit padding to 2 bytes: 1128 pixels take 141 bytes,
// which become 144 with code 4 and 142 with code 3.
struct StrideRow {
    const char* name;
    int32_t width;
    int code;
    int32_t stride;
};

class RowStride : public ::testing::TestWithParam<StrideRow> { };

TEST_P(RowStride, MatchesPaddingRule)
{
    EXPECT_EQ(rowStride(GetParam().width, GetParam().code), GetParam().stride);
}

// The 1728-pixel rows take 216 bytes, already a multiple of 4, so they give the same stride under
// either padding. The landscape and one-pixel rows are the ones that tell the two paddings apart.
INSTANTIATE_TEST_SUITE_P(Widths, RowStride,
                         ::testing::Values(StrideRow{"fax_row_code4", 1728, 4, 216}, StrideRow{"fax_row_code2", 1728, 2, 216},
                                           StrideRow{"fax_row_code0", 1728, 0, 216},
                                           StrideRow{"landscape_normal_code4", 1128, 4, 144},
                                           StrideRow{"landscape_normal_code3", 1128, 3, 142},
                                           StrideRow{"landscape_fine_code4", 2256, 4, 284},
                                           StrideRow{"landscape_fine_code1", 2256, 1, 282}, StrideRow{"one_pixel_code4", 1, 4, 4},
                                           StrideRow{"one_pixel_code2", 1, 2, 2}, StrideRow{"zero_width", 0, 4, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Platform, CodeIsNtFamily)
{
    EXPECT_EQ(platformCode(), 4);
    // Without a code the stride follows platformCode(): 141 bytes become 144, where 2-byte padding
    // would give 142.
    EXPECT_EQ(rowStride(1128), 144);
}

// The shape expected of a blank page. bytesPerRow counts the bytes that hold pixels and stride the
// distance between rows in memory, so the two differ only where the row is padded.
struct ShapeRow {
    const char* name;
    Orientation orientation;
    Resolution resolution;
    int32_t width, rows, bytesPerRow, stride;
};

class BlankPage : public ::testing::TestWithParam<ShapeRow> { };

TEST_P(BlankPage, HasShapeAndIsAllWhite)
{
    const ShapeRow& row = GetParam();
    auto page = createBlankPage(row.orientation, row.resolution);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->header.width, row.width);
    EXPECT_EQ(page->header.rows, row.rows);
    EXPECT_EQ(page->header.bytesPerRow, row.bytesPerRow);
    EXPECT_EQ(page->stride, row.stride);
    EXPECT_EQ(page->header.orientation, row.orientation);
    EXPECT_EQ(page->header.orientationCopy, row.orientation);
    EXPECT_EQ(page->header.resolution, row.resolution);
    // The raster includes the padding of every row, for instance 1728 * 144 bytes for a normal
    // landscape page, so the check for white below covers the padding bytes too.
    ASSERT_EQ(page->raster.size(), static_cast<std::size_t>(row.rows) * static_cast<std::size_t>(row.stride));
    EXPECT_TRUE(std::all_of(page->raster.begin(), page->raster.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Resolution changes the row count of a portrait page but the width of a landscape page, whose
// rows stay at 1728. Only the landscape rows need padding, 141 to 144 and 282 to 284.
INSTANTIATE_TEST_SUITE_P(Shapes, BlankPage,
                         ::testing::Values(ShapeRow{"portrait_normal", kPortrait, kNormal, 1728, 1128, 216, 216},
                                           ShapeRow{"portrait_fine", kPortrait, kFine, 1728, 2256, 216, 216},
                                           ShapeRow{"landscape_normal", kLandscape, kNormal, 1128, 1728, 141, 144},
                                           ShapeRow{"landscape_fine", kLandscape, kFine, 2256, 1728, 282, 284}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CreatePage, RejectsGeometryThatDoesNotFit)
{
    EXPECT_FALSE(createPage(0, 10, 1));
    EXPECT_FALSE(createPage(1728, 0, 216));
    EXPECT_FALSE(createPage(1728, 10, 217)); // wider than the stride
    EXPECT_FALSE(createPage(1728, 10, 215)); // narrower than the width
    // The least bytes per row is the width divided by 8, rounded down: 1727 gives 215, while 1728
    // gives 216 and makes 215 too few.
    EXPECT_TRUE(createPage(1727, 10, 215));
    EXPECT_FALSE(createPage(kMaxPageWidth + 8, 10, 1));
    EXPECT_FALSE(createPage(1728, kMaxPageRows + 1, 216));
    EXPECT_TRUE(createPage(1728, 1, 216));
}

// Starts each test with three pages tagged 100, 101 and 102, each holding one cadre with tool
// data. The tags show where a page went, and tool.live shows how many cadres still have their
// data.
class DocumentPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc.setToolHost(&host);
        for (int i = 0; i < 3; ++i) {
            auto page = createBlankPage(kPortrait, kNormal);
            page->header.reserved1 = 100 + i; // tag to follow the page
            Cadre* c = newCadre();
            tool.attach(c, {1, 2, 3});
            page->appendCadre(c);
            doc.appendPage(std::move(page));
        }
    }
    // Takes a page number counted from 1, as page() does. insertPage, removePage, takePage and
    // setCurrentIndex count from 0.
    int tagOf(int number) { return doc.page(number)->header.reserved1; }

    // The order of these members matters: tool refers into host, and doc is destroyed first, while
    // the host it was given still exists.
    test::TestHost host;
    test::BytesTool& tool = host.add(0x18);
    FaxDocument doc;
};

TEST_F(DocumentPages, AppendNumbersPagesAndCadres)
{
    ASSERT_EQ(doc.pageCount(), 3);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(tagOf(n), 99 + n);
        EXPECT_EQ(doc.page(n)->firstCadre->page, n);
        // Cadres point at the header inside their page, so that header must keep its address for
        // as long as the cadres are linked.
        EXPECT_EQ(doc.page(n)->firstCadre->pageHeader, &doc.page(n)->header);
    }
    EXPECT_EQ(doc.currentIndex(), 0);
}

TEST_F(DocumentPages, InsertMovesLaterPagesUp)
{
    auto page = createBlankPage(kLandscape, kFine);
    page->header.reserved1 = 7;
    // Index 1 puts the new page before the old page 2, so it becomes number 2 and the pages tagged
    // 101 and 102 move to 3 and 4.
    doc.insertPage(1, std::move(page));
    ASSERT_EQ(doc.pageCount(), 4);
    EXPECT_EQ(tagOf(1), 100);
    EXPECT_EQ(tagOf(2), 7);
    EXPECT_EQ(tagOf(3), 101);
    EXPECT_EQ(tagOf(4), 102);
    // A cadre carries its own copy of the page number, which has to be renewed whenever pages
    // shift.
    EXPECT_EQ(doc.page(4)->firstCadre->page, 4);
}

TEST_F(DocumentPages, RemoveFreesToolDataAndRenumbers)
{
    ASSERT_EQ(tool.live, 3);
    // The last page is made current, so removing the first must lower the index from 2 to 1 to
    // stay on the page tagged 102.
    doc.setCurrentIndex(2);
    EXPECT_TRUE(doc.removePage(0));
    EXPECT_EQ(tool.live, 2);
    ASSERT_EQ(doc.pageCount(), 2);
    EXPECT_EQ(tagOf(1), 101);
    EXPECT_EQ(tagOf(2), 102);
    EXPECT_EQ(doc.page(2)->firstCadre->page, 2);
    EXPECT_EQ(doc.currentIndex(), 1);
    // Two pages are left, so 2 is the first index past the end.
    EXPECT_FALSE(doc.removePage(2));
    EXPECT_FALSE(doc.removePage(-1));
    doc.clearPages();
    EXPECT_EQ(tool.live, 0);
    // An index of -1 means that the document has no current page.
    EXPECT_EQ(doc.currentIndex(), -1);
}

// Unlike removePage, takePage passes ownership to the caller and frees nothing, so the page can
// return with its cadres intact. Numbers and the current index of the remaining pages are still
// adjusted, and an index out of range gives null.
TEST_F(DocumentPages, TakeHandsThePageOverAndInsertPutsItBack)
{
    doc.setCurrentIndex(2);
    std::unique_ptr<FaxPage> taken = doc.takePage(1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(tool.live, 3) << "the taken page keeps its objects' tool data";
    EXPECT_EQ(taken->header.reserved1, 101);
    ASSERT_EQ(doc.pageCount(), 2);
    EXPECT_EQ(tagOf(2), 102);
    EXPECT_EQ(doc.page(2)->firstCadre->page, 2);
    EXPECT_EQ(doc.currentIndex(), 1);
    EXPECT_EQ(doc.takePage(2), nullptr);
    EXPECT_EQ(doc.takePage(-1), nullptr);
    // Back in as the first page: numbers and cadres follow.
    doc.insertPage(0, std::move(taken));
    EXPECT_EQ(tagOf(1), 101);
    EXPECT_EQ(tagOf(2), 100);
    EXPECT_EQ(tagOf(3), 102);
    EXPECT_EQ(doc.page(1)->firstCadre->page, 1);
    EXPECT_EQ(doc.page(1)->firstCadre->pageHeader, &doc.page(1)->header);
}

// Unlinking does not free a cadre, so the test frees b and c itself after taking them out.
// Removing b from the middle must join a and c in both directions, and removing c from the end
// must also move lastCadre back to a.
TEST(CadreList, KeepsStackingOrderThroughUnlink)
{
    FaxPage page;
    page.header.pageNumber = 5;
    Cadre* a = newCadre();
    Cadre* b = newCadre();
    Cadre* c = newCadre();
    page.appendCadre(a);
    page.appendCadre(b);
    page.appendCadre(c);
    EXPECT_EQ(page.cadreCount(), 3);
    EXPECT_EQ(c->page, 5);
    page.unlinkCadre(b);
    EXPECT_EQ(page.firstCadre, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->previous, a);
    page.unlinkCadre(c);
    EXPECT_EQ(page.lastCadre, a);
    EXPECT_EQ(a->next, nullptr);
    freeCadre(b);
    freeCadre(c);
}

} // namespace
} // namespace orvalis

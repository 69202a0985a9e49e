// Landscape pages into fax rows: a quarter turn clockwise, fax row x taken from
// column x read from the bottom row up.
#include "orvalis/codec/t4_codec.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::t4 {
namespace {

using testkit::Raster;

// A landscape page's width in pixels and its stride in bytes; the height is kRowPixels throughout,
// as it becomes the length of a fax row.
struct Shape {
    const char* name;
    int width;
    size_t stride;
};

class Rotation : public testing::TestWithParam<Shape> {
protected:
    // Noise with a fixed seed gives the same page on each run, and neighbouring columns that
    // differ, so that a row taken from the wrong column or read downwards does not match.
    Raster landscape(unsigned seed) const
    {
        return testkit::noiseRaster(GetParam().width, kRowPixels, seed, 30, GetParam().stride,
                                    Orientation::Landscape);
    }
};

TEST_P(Rotation, EveryFaxRowMatchesTheColumnReadUpwards)
{
    const Raster page = landscape(7);
    std::vector<uint8_t> row(kRowBytes);
    for (int x = 0; x < page.width; ++x) {
        ASSERT_TRUE(rotateRow(page.view(), x, row.data()));
        ASSERT_EQ(row, testkit::referenceRotatedRow(page, x)) << "fax row " << x;
    }
}

TEST_P(Rotation, ColumnBlocksGiveTheSameRowsAsSingleRows)
{
    const Raster page = landscape(11);
    // Eight rows set 300 bytes apart, wider than the 216 a row needs, so that a rotation which
    // ignored the output stride would put rows 1 to 7 in the wrong place.
    std::vector<uint8_t> block(8 * 300);
    // column counts bytes, not pixels: byte column c holds fax rows 8c to 8c + 7. Both widths are
    // multiples of 8, so no pixel column is left out.
    for (int column = 0; column < page.width / 8; ++column) {
        ASSERT_TRUE(rotateColumnBlock(page.view(), column, block.data(), 300));
        for (int k = 0; k < 8; ++k) {
            const std::vector<uint8_t> got(block.begin() + k * 300, block.begin() + k * 300 + kRowBytes);
            ASSERT_EQ(got, testkit::referenceRotatedRow(page, column * 8 + k)) << "fax row " << column * 8 + k;
        }
    }
}

TEST_P(Rotation, BandsOfEightColumnsGiveTheSameRowsAsSingleRows)
{
    // The last band of each shape is partial (282 and 141 columns are not
    // multiples of eight): the rows it holds must still be right.
    const Raster page = landscape(13);
    // The 0xA5 filling is neither white nor black, so bytes that the first band fails to write
    // show up as a difference.
    std::vector<uint8_t> band(static_cast<size_t>(kBandRows) * 300, 0xA5);
    for (int first = 0; first * 8 < page.width; first += kBandColumns) {
        ASSERT_TRUE(rotateColumnBand(page.view(), first, band.data(), 300));
        // The second condition ends the comparison at the page's width: at 2256 pixels the last
        // band starts at byte column 280 and has 16 real rows, at 1128 it starts at 136 and has
        // 40.
        for (int k = 0; k < kBandRows && first * 8 + k < page.width; ++k) {
            const auto at = band.begin() + k * 300;
            ASSERT_EQ(std::vector<uint8_t>(at, at + kRowBytes), testkit::referenceRotatedRow(page, first * 8 + k))
                << "fax row " << first * 8 + k;
        }
    }
}

TEST_P(Rotation, WideBandsGiveTheSameRowsAsSingleRows)
{
    // Bands of 32 columns, and of 13 (runs of eight and a rest); the last
    // band of each shape is partial, and rows past the width are left alone.
    const Raster page = landscape(29);
    const size_t stride = 300;
    // Neither size divides the page evenly: 282 byte columns leave a last band of 26 or 9, and 141
    // leave 13 or 11.
    for (const int columns : {kWideBandRows / 8, 13}) {
        std::vector<uint8_t> band(static_cast<size_t>(columns) * 8 * stride, 0xA5);
        for (int first = 0; first * 8 < page.width; first += columns) {
            ASSERT_TRUE(rotateColumns(page.view(), first, columns, band.data(), stride));
            for (int k = 0; k < columns * 8 && first * 8 + k < page.width; ++k) {
                const auto at = band.begin() + static_cast<long>(static_cast<size_t>(k) * stride);
                ASSERT_EQ(std::vector<uint8_t>(at, at + kRowBytes), testkit::referenceRotatedRow(page, first * 8 + k))
                    << columns << " columns, fax row " << first * 8 + k;
            }
        }
    }
}

// The strides leave 0, 2, 1 and 3 bytes after the pixels of a row, so both exact and padded rows
// are covered.
INSTANTIATE_TEST_SUITE_P(Landscape, Rotation,
                         testing::Values(Shape{"fine_rendered_stride_282", 2256, 282},
                                         Shape{"fine_in_memory_stride_284", 2256, 284},
                                         Shape{"normal_rendered_stride_142", 1128, 142},
                                         Shape{"normal_in_memory_stride_144", 1128, 144}),
                         testkit::CaseName());

// A black pixel in rendered coordinates and where it must land: faxRow equals blackX, and faxPixel
// is 1727 - blackY, so row 1720 becomes pixel 7.
struct CornerCase {
    const char* name;
    int blackX;
    int blackY;
    int faxRow;
    int faxPixel;
};

class RotationCorners : public testing::TestWithParam<CornerCase> { };

TEST_P(RotationCorners, OnePixelLandsWhereTheQuarterTurnPutsIt)
{
    const CornerCase& c = GetParam();
    Raster page = testkit::whiteRaster(2256, kRowPixels, 282, Orientation::Landscape);
    page.setBlack(c.blackX, c.blackY);
    std::vector<uint8_t> row(kRowBytes);
    // Rows without the pixel are checked too and must be all white. A new case needs its faxRow in
    // this list, or its black pixel is never looked for.
    for (int x : {0, 1, 7, 8, 2255}) {
        ASSERT_TRUE(rotateRow(page.view(), x, row.data()));
        std::vector<uint8_t> expected(kRowBytes, 0xFF);
        if (x == c.faxRow) {
            // The most significant bit is leftmost: pixel 1727 is byte 215, bit 7 from the left,
            // so that byte becomes 0xFE.
            expected[static_cast<size_t>(c.faxPixel) / 8] &= static_cast<uint8_t>(~(0x80u >> (c.faxPixel % 8)));
        }
        EXPECT_EQ(row, expected) << "fax row " << x;
    }
}

// Fax row 0 is the leftmost column read upwards from the bottom row.
INSTANTIATE_TEST_SUITE_P(
    FineLandscape, RotationCorners,
    testing::Values(CornerCase{"bottom_left_is_row_0_pixel_0", 0, 1727, 0, 0},
                    CornerCase{"top_left_is_row_0_last_pixel", 0, 0, 0, 1727},
                    CornerCase{"bottom_right_is_last_row_pixel_0", 2255, 1727, 2255, 0},
                    CornerCase{"second_column_eighth_row_from_bottom", 1, 1720, 1, 7},
                    CornerCase{"ninth_column_ninth_row_from_bottom", 8, 1719, 8, 8}),
    testkit::CaseName());

TEST(RotationLimits, RefusesColumnsAndViewsOutOfRange)
{
    const Raster page = testkit::whiteRaster(1128, kRowPixels, 142, Orientation::Landscape);
    // The 0x11 filling lets the end of the test prove that refused calls wrote nothing to row and
    // block.
    std::vector<uint8_t> row(kRowBytes, 0x11);
    std::vector<uint8_t> block(8 * kRowBytes, 0x11);
    EXPECT_FALSE(rotateRow(page.view(), -1, row.data()));
    EXPECT_FALSE(rotateRow(page.view(), 1128, row.data()));
    // Valid byte columns are 0 to 140. Column 141 exists in the 142-byte stride but is padding, so
    // the limit must come from the width.
    EXPECT_FALSE(rotateColumnBlock(page.view(), 141, block.data(), kRowBytes));
    EXPECT_FALSE(rotateColumnBlock(page.view(), 0, block.data(), kRowBytes - 1));
    std::vector<uint8_t> band(static_cast<size_t>(kBandRows) * kRowBytes);
    EXPECT_FALSE(rotateColumnBand(page.view(), 141, band.data(), kRowBytes));
    EXPECT_FALSE(rotateColumnBand(page.view(), -1, band.data(), kRowBytes));
    EXPECT_FALSE(rotateColumnBand(page.view(), 0, band.data(), kRowBytes - 1));
    EXPECT_FALSE(rotateColumns(page.view(), 141, 8, band.data(), kRowBytes));
    EXPECT_FALSE(rotateColumns(page.view(), -1, 8, band.data(), kRowBytes));
    // A band of no columns is refused, not taken as an empty success.
    EXPECT_FALSE(rotateColumns(page.view(), 0, 0, band.data(), kRowBytes));
    EXPECT_FALSE(rotateColumns(page.view(), 0, 8, band.data(), kRowBytes - 1));

    // Each view below is a copy of the good one with a single field changed, so that field alone
    // causes the refusal.
    RasterView portrait = page.view();
    portrait.orientation = Orientation::Portrait;
    EXPECT_FALSE(rotateRow(portrait, 0, row.data()));
    RasterView shortRows = page.view();
    shortRows.rows = 1727;
    EXPECT_FALSE(rotateRow(shortRows, 0, row.data()));
    RasterView narrowStride = page.view();
    // One byte less than the 141 that 1128 pixels need.
    narrowStride.stride = 140;
    EXPECT_FALSE(rotateColumnBlock(narrowStride, 0, block.data(), kRowBytes));
    EXPECT_EQ(row, std::vector<uint8_t>(kRowBytes, 0x11));
    EXPECT_EQ(block, std::vector<uint8_t>(8 * kRowBytes, 0x11));
}

} // namespace
} // namespace orvalis::t4

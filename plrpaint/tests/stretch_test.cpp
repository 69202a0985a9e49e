// StretchBW2Gray: gray reductions A and B, the plain stretch, and the
// handling of rectangles and surfaces.
#include "plrpaint_library.h"

#include <cstring>
#include <random>
#include <vector>

namespace plrpaint_test {
namespace {

// A 1-bit page (bit 1 = white) and an 8-bit gray image with guard bytes
// after the last row, so a write past the image shows.
struct MonoImage {
    int32_t width, height, stride;
    std::vector<uint8_t> bits;
    // The stride is rounded up to whole 32-bit words, so 40 pixels take 8 bytes. The 0xFF fill
    // makes a new page entirely white, and tests only clear the pixels they want black.
    MonoImage(int32_t w, int32_t h)
        : width(w), height(h), stride(((w + 31) / 32) * 4), bits(static_cast<size_t>(stride) * static_cast<size_t>(h), 0xFF)
    {
    }
    size_t index(int32_t byte, int32_t y) const
    {
        return static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(byte);
    }
    // Pixel 0 of a byte is its most significant bit: x = 10 lands in byte 1 under mask 0x20. There
    // is no bounds check, so x and y must lie inside the image.
    void set(int32_t x, int32_t y, bool white)
    {
        uint8_t& b = bits[index(x / 8, y)];
        const auto mask = static_cast<uint8_t>(0x80u >> (x % 8));
        b = static_cast<uint8_t>(white ? (b | mask) : (b & ~mask));
    }
    bool white(int32_t x, int32_t y) const
    {
        return (bits[index(x / 8, y)] >> (7 - x % 8)) & 1;
    }
    // The surface points into bits without owning it, so the image must outlive it and bits must
    // not be resized meanwhile.
    PLRSurface surface() { return PLRSurface{bits.data(), width, height, stride, PLR_FORMAT_MONO}; }
};

constexpr size_t kGuard = 64;
// Fill of every gray image before drawing. It equals gray 90, which a reduction may also produce,
// so finding it shows an unwritten pixel only where 90 is not a possible result.
constexpr uint8_t kUntouched = 0x5A;

struct GrayImage {
    int32_t width, height, stride;
    std::vector<uint8_t> bits;
    // Rows are padded to 4 bytes, so a width of 50 has a stride of 52. The guard follows the last
    // padded row and is left out of the surface's height.
    GrayImage(int32_t w, int32_t h)
        : width(w), height(h), stride(((w + 3) / 4) * 4), bits(static_cast<size_t>(stride) * static_cast<size_t>(h) + kGuard, kUntouched)
    {
    }
    size_t index(int32_t byte, int32_t y) const
    {
        return static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(byte);
    }
    uint8_t at(int32_t x, int32_t y) const { return bits[index(x, y)]; }
    // Looks only at the bytes after the last row; a write into row padding or into a neighbouring
    // pixel has to be caught by comparing pixels.
    bool guardIntact() const
    {
        for (size_t i = bits.size() - kGuard; i < bits.size(); ++i)
            if (bits[i] != kUntouched)
                return false;
        return true;
    }
    PLRSurface surface() { return PLRSurface{bits.data(), width, height, stride, PLR_FORMAT_GRAY8}; }
};

// A page of scattered black pixels on a mostly white ground.
MonoImage textPage(int32_t w, int32_t h, unsigned seed)
{
    MonoImage page(w, h);
    // The standard fixes the sequence of mt19937 for a seed, so a failing page comes back
    // identically on the next run.
    std::mt19937 rng(seed);
    // Three pixels of four white, whole bytes at a time.
    for (uint8_t& b : page.bits)
        b = static_cast<uint8_t>(rng() | rng());
    return page;
}

// Tests call initStretchAllign first to set the sizes, then stretch, then compare. The
// expectations read the position tables through ctx, so they follow the sizes set last.
class Stretch : public PaintTest {
protected:
    void stretch(MonoImage& src, GrayImage& dst, PLRRect screen, PLRRect* fax = nullptr)
    {
        PLRSurface s = src.surface();
        PLRSurface d = dst.surface();
        PLRRect out{};
        // The library writes the fax area even when it draws nothing, so a local rectangle takes
        // it when the test does not ask. The four trailing numbers are unnamed parameters there
        // and have no effect.
        lib.stretchBW2Gray(ctx, &s, &d, fax ? fax : &out, &screen, 0, 0, 0, 0);
    }
    // The expected gray of display pixel (x, y) when the area shrinks both
    // ways: white share of the page block between consecutive positions.
    uint8_t blockGray(const MonoImage& page, int32_t x, int32_t y) const
    {
        // The reduction walks the column and row counts, while this takes differences of
        // positions, so the two tables check each other. Entry x + 1 also exists for the last
        // column, where it holds the fax width.
        const int32_t x0 = ctx->screenToFaxColPositions[x], x1 = ctx->screenToFaxColPositions[x + 1];
        const int32_t y0 = ctx->screenToFaxRowPositions[y], y1 = ctx->screenToFaxRowPositions[y + 1];
        uint32_t white = 0;
        for (int32_t py = y0; py < y1; ++py)
            for (int32_t px = x0; px < x1; ++px)
                white += page.white(px, py);
        // Needs a block of at least one pixel, which holds only when the page is no smaller than
        // the display each way; a widened axis has equal neighbouring positions and would divide
        // by zero.
        return static_cast<uint8_t>(white * 255u / static_cast<uint32_t>((x1 - x0) * (y1 - y0)));
    }
    // Compares the half-open display rectangle r. All mismatches are counted but only the first
    // five are printed, so a broken reduction does not flood the log.
    void expectReductionA(const MonoImage& page, const GrayImage& out, PLRRect r)
    {
        int mismatches = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                if (out.at(x, y) != blockGray(page, x, y) && ++mismatches <= 5)
                    ADD_FAILURE() << "display pixel " << x << "," << y << ": " << int(out.at(x, y)) << " instead of "
                                  << int(blockGray(page, x, y));
        EXPECT_EQ(mismatches, 0);
        EXPECT_TRUE(out.guardIntact());
    }
};

struct BlockRow {
    const char* name;
    std::vector<int> whites; // 4 x 2 block, row-major, 1 = white
    int gray;
};

// Lets the test framework print a parameter by its name; it must stay in the namespace of BlockRow
// to be found by argument lookup.
std::ostream& operator<<(std::ostream& os, const BlockRow& row)
{
    return os << row.name;
}

class GrayOfABlock : public Stretch, public ::testing::WithParamInterface<BlockRow> { };

TEST_P(GrayOfABlock, IsTheWhiteShareTimes255RoundedDown)
{
    // One display pixel over a 4 x 2 page shrinks both ways, so the single output is the white
    // share of all eight pixels.
    ASSERT_EQ(lib.initStretchAllign(ctx, 1, 1, 4, 2), 1);
    MonoImage page(4, 2);
    for (int i = 0; i < 8; ++i)
        page.set(i % 4, i / 4, GetParam().whites[static_cast<size_t>(i)] != 0);
    GrayImage out(1, 1);
    stretch(page, out, {0, 0, 1, 1});
    EXPECT_EQ(out.at(0, 0), GetParam().gray);
    // Init leaves the header size at 0, so a 1 here shows that a gray reduction completed.
    EXPECT_EQ(ctx->grayInfo->header.width, 1);
    EXPECT_EQ(ctx->grayInfo->header.height, 1);
}

// The quotients are cut, not rounded: 3 * 255 / 8 = 95.6 gives 95, and 1 * 255 / 8 = 31.9 gives
// 31. The row names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, GrayOfABlock,
                         ::testing::Values(BlockRow{"all_white", {1, 1, 1, 1, 1, 1, 1, 1}, 255},
                                           BlockRow{"all_black", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
                                           BlockRow{"three_white_of_eight", {1, 0, 0, 1, 0, 0, 1, 0}, 95},
                                           BlockRow{"one_white_of_eight", {0, 0, 0, 0, 0, 0, 0, 1}, 31},
                                           BlockRow{"seven_white_of_eight", {1, 1, 1, 1, 0, 1, 1, 1}, 223}),
                         [](const ::testing::TestParamInfo<BlockRow>& row) { return std::string(row.param.name); });

TEST_F(Stretch, ReductionAOfAFinePageToTheDisplay)
{
    // 600 x 783: blocks of 2 or 3 pixels each way (the packed path).
    ASSERT_EQ(lib.initStretchAllign(ctx, 600, 783, 1728, 2256), 1);
    MonoImage page = textPage(1728, 2256, 1);
    GrayImage out(600, 783);
    PLRRect fax{};
    stretch(page, out, {0, 0, 600, 783}, &fax);
    EXPECT_EQ(fax, (PLRRect{0, 0, 1728, 2256}));
    expectReductionA(page, out, {0, 0, 600, 783});
    EXPECT_EQ(ctx->grayInfo->header.width, 600);
    EXPECT_EQ(ctx->grayInfo->header.height, 783);
}

TEST_F(Stretch, ReductionAWithLargeBlocks)
{
    // 37 x 41 over a page: blocks of 46 x 55 pixels (the general path).
    ASSERT_EQ(lib.initStretchAllign(ctx, 37, 41, 1728, 2256), 1);
    // 1728 / 37 is 46.7, so columns span 46 or 47 pixels, beyond the 8 that one packed word can
    // hold.
    MonoImage page = textPage(1728, 2256, 2);
    GrayImage out(37, 41);
    stretch(page, out, {0, 0, 37, 41});
    expectReductionA(page, out, {0, 0, 37, 41});
}

TEST_F(Stretch, ChangedAreaMatchesTheWholeDisplay)
{
    // Part of the display, starting at odd page columns, gives the same pixels
    // as the whole display, and nothing outside it is written.
    for (int32_t displayWidth : {600, 211}) {
        // Width 600 gives spans of at most 3 columns and takes the packed path; 211 gives spans of
        // 8 and 9 and takes the general one. Setting the sizes again replaces the tables of the
        // same context.
        ASSERT_EQ(lib.initStretchAllign(ctx, displayWidth, 783, 1728, 2256), 1);
        MonoImage page = textPage(1728, 2256, 3);
        GrayImage out(displayWidth, 783);
        // For width 600 the area runs from column 201 to 303 and starts at page column 579; for
        // 211 it runs from 71 to 108 and starts at 581. Neither start is a multiple of 8, so the
        // reduction begins inside a byte.
        const PLRRect area{displayWidth / 3 + 1, 101, displayWidth / 2 + 3, 180};
        PLRRect fax{};
        stretch(page, out, area, &fax);
        EXPECT_EQ(fax.left, ctx->screenToFaxColPositions[area.left]);
        EXPECT_EQ(fax.bottom, ctx->screenToFaxRowPositions[area.bottom]);
        expectReductionA(page, out, area);
        for (int32_t y = 0; y < 783; ++y)
            for (int32_t x = 0; x < displayWidth; ++x) {
                if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) {
                    ASSERT_EQ(out.at(x, y), kUntouched) << x << "," << y;
                }
            }
    }
}

TEST_F(Stretch, ReductionBWidensColumnsByTheCounts)
{
    // 5 display columns over 4 page columns: counts 1, 1, 0, 1, 1, so the
    // output takes page columns 0, 0, 0, 1, 2.
    ASSERT_EQ(lib.initStretchAllign(ctx, 5, 1, 4, 2), 1);
    MonoImage page(4, 2);
    // Column 0 white, column 1 black, column 2 half white, column 3 white.
    page.set(1, 0, false);
    page.set(1, 1, false);
    page.set(2, 1, false);
    GrayImage out(5, 1);
    stretch(page, out, {0, 0, 5, 1});
    EXPECT_EQ(out.at(0, 0), 255);
    EXPECT_EQ(out.at(1, 0), 255);
    EXPECT_EQ(out.at(2, 0), 255);
    EXPECT_EQ(out.at(3, 0), 0);
    // Page column 2 has one white row of two: 1 * 255 / 2 = 127. Page column 3 reaches no output,
    // because display column 0 does not advance the source.
    EXPECT_EQ(out.at(4, 0), 127);
    EXPECT_EQ(ctx->grayInfo->header.width, 5);
}

TEST_F(Stretch, SameSizeIsAPlainCopyWithoutGrayLevels)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 40, 30, 40, 30), 1);
    MonoImage page = textPage(40, 30, 4);
    GrayImage out(40, 30);
    stretch(page, out, {0, 0, 40, 30});
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(out.at(x, y), page.white(x, y) ? 255 : 0) << x << "," << y;
    // The plain stretch leaves the header as Init set it.
    EXPECT_EQ(ctx->grayInfo->header.width, 0); // no gray image was drawn
}

TEST_F(Stretch, WideningBothWaysRepeatsPixels)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 8, 6, 4, 3), 1);
    MonoImage page(4, 3);
    page.set(1, 2, false);
    GrayImage out(8, 6);
    stretch(page, out, {0, 0, 8, 6});
    // Each display pixel takes page pixel (x / 2, y / 2), so the black pixel at (1, 2) fills
    // columns 2 and 3 of rows 4 and 5.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(out.at(x, y), (x / 2 == 1 && y / 2 == 2) ? 0 : 255) << x << "," << y;
}

TEST_F(Stretch, ShrinkingOnlyAcrossKeepsThinLinesBlack)
{
    // Narrower but taller: plain stretch, where a black pixel wins its span.
    ASSERT_EQ(lib.initStretchAllign(ctx, 2, 4, 8, 2), 1);
    MonoImage page(8, 2);
    page.set(5, 0, false);
    GrayImage out(2, 4);
    stretch(page, out, {0, 0, 2, 4});
    EXPECT_EQ(out.at(0, 0), 255);
    // Display column 1 covers page columns 4 to 7, and the single black pixel at 5 decides it.
    // Display rows 0 and 1 both show page row 0; row 2 already shows page row 1, which is white.
    EXPECT_EQ(out.at(1, 0), 0);
    EXPECT_EQ(out.at(1, 1), 0);
    EXPECT_EQ(out.at(1, 2), 255);
}

TEST_F(Stretch, MonoDestinationTakesGraysAtHalf)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 2, 1, 4, 2), 1);
    MonoImage page(4, 2);
    page.set(0, 0, false); // left block 3 of 4 white: 191
    page.set(2, 0, false);
    page.set(3, 0, false);
    page.set(2, 1, false); // right block 1 of 4 white: 63
    MonoImage out(2, 1);
    // Calls the library directly because the stretch helper takes only a gray destination. A gray
    // of 128 or more sets the bit, so 191 becomes white and 63 black.
    PLRSurface s = page.surface();
    PLRSurface d = out.surface();
    const PLRRect screen{0, 0, 2, 1};
    PLRRect fax{};
    lib.stretchBW2Gray(ctx, &s, &d, &fax, &screen, 0, 0, 0, 0);
    EXPECT_TRUE(out.white(0, 0));
    EXPECT_FALSE(out.white(1, 0));
}

TEST_F(Stretch, InvalidSurfacesDrawNothingButGiveTheFaxArea)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 600, 783, 1728, 2256), 1);
    MonoImage page = textPage(1728, 2256, 5);
    MonoImage smallPage(100, 100);
    GrayImage out(600, 783);
    const PLRRect screen{10, 10, 100, 100};

    PLRSurface good = page.surface();
    PLRSurface dst = out.surface();
    PLRSurface noBits = good;
    noBits.bits = nullptr;
    PLRSurface shortStride = good;
    // A row of 1728 pixels needs 216 bytes, so a stride of 100 is refused.
    shortStride.stride = 100;
    PLRSurface graySource = out.surface();
    // The area reaches page column 288, past the 100 columns of this page.
    PLRSurface tooSmall = smallPage.surface();
    PLRSurface badFormat = dst;
    badFormat.format = 3;
    struct Case {
        const char* name;
        PLRSurface* src;
        PLRSurface* dst;
    } cases[] = {{"no_bits", &noBits, &dst}, {"short_stride", &shortStride, &dst}, {"gray_source", &graySource, &dst}, {"page_smaller_than_area", &tooSmall, &dst}, {"unknown_format", &good, &badFormat}, {"no_destination", &good, nullptr}};
    for (const Case& c : cases) {
        // No valid area has negative sides, so the checks below show that the rectangle was
        // written before the surfaces were refused.
        PLRRect fax{-1, -1, -1, -1};
        lib.stretchBW2Gray(ctx, c.src, c.dst, &fax, &screen, 0, 0, 0, 0);
        EXPECT_EQ(fax.left, ctx->screenToFaxColPositions[10]) << c.name;
        EXPECT_EQ(fax.bottom, ctx->screenToFaxRowPositions[100]) << c.name;
    }
    // One image serves all the cases, so a single stray write in any of them shows here, row
    // padding and guard included.
    for (uint8_t b : out.bits)
        ASSERT_EQ(b, kUntouched);
}

TEST_F(Stretch, DestinationSmallerThanTheAreaIsClipped)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 600, 783, 1728, 2256), 1);
    MonoImage page = textPage(1728, 2256, 6);
    GrayImage out(50, 40);
    // The area starts at column 20, so only the first 30 values of a row fit in the 50 columns,
    // and rows from 40 on are dropped whole.
    stretch(page, out, {20, 10, 600, 783});
    EXPECT_TRUE(out.guardIntact());
    EXPECT_EQ(out.at(49, 39), blockGray(page, 49, 39));
    EXPECT_EQ(out.at(19, 9), kUntouched);
    // Blocks here hold 4, 6 or 9 pixels, and no white count over these gives 90, so the comparison
    // cannot fail on a legitimate gray.
    EXPECT_NE(out.at(20, 10), kUntouched);
}

TEST_F(Stretch, RectangleBeyondTheTablesIsClamped)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 60, 78, 1728, 2256), 1);
    MonoImage page = textPage(1728, 2256, 7);
    GrayImage out(60, 78);
    PLRRect fax{};
    // The sides are clamped to 0 and to 60 x 78 before the tables are read, so the result is that
    // of the whole display.
    stretch(page, out, {-10, -10, 1000, 1000}, &fax);
    EXPECT_EQ(fax, (PLRRect{0, 0, 1728, 2256}));
    expectReductionA(page, out, {0, 0, 60, 78});
}

TEST_F(Stretch, EmptyRectangleDrawsNothing)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 60, 78, 1728, 2256), 1);
    MonoImage page = textPage(1728, 2256, 8);
    GrayImage out(60, 78);
    stretch(page, out, {30, 30, 30, 40});
    // A right side left of the left side gives a negative width, which ends the call just as the
    // zero width above does.
    stretch(page, out, {30, 40, 20, 50});
    for (size_t i = 0; i < out.bits.size(); ++i)
        ASSERT_EQ(out.bits[i], kUntouched);
}

} // namespace
} // namespace plrpaint_test

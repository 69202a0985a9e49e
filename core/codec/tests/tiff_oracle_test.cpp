// An independent check of the coder: libtiff's CCITTRLE decoder turns the
// coded rows of real pages (FreeType text, a dithered photo) back into the
// prepared raster bit for bit, and libtiff's encoder gives the same bytes.
// Rows of 1729 runs are left out: libtiff 4.5's decoder fails on them (the
// row coder tests check those against their expected codes).
#include "orvalis/codec/t4_codec.h"
#include "test_pages.h"
#include "tiff_oracle.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvalis::t4 {
namespace {

using testkit::Raster;
using Bytes = std::vector<uint8_t>;

// The fax rows of a page as they are coded: prepared (four leftmost pixels
// white), each repeated `copies` times, 216 bytes apart.
Bytes preparedFaxRows(const Raster& page, int copies)
{
    Bytes out;
    const int faxRows = faxRowCount(page.view());
    for (int r = 0; r < faxRows; ++r) {
        const Bytes row = page.orientation == Orientation::Portrait
            ? Bytes(page.row(r), page.row(r) + kRowBytes)
            : testkit::referenceRotatedRow(page, r);
        const Bytes prepared = testkit::preparedRow(row.data());
        for (int i = 0; i < copies; ++i) {
            out.insert(out.end(), prepared.begin(), prepared.end());
        }
    }
    return out;
}

// The first row (if any) at which two rasters of 216-byte rows differ.
int firstDifferentRow(const Bytes& a, const Bytes& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) {
            return static_cast<int>(i / kRowBytes);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()) / kRowBytes);
}

struct OracleCase {
    const char* name;
    std::function<std::optional<Raster>()> make;
};

class LibtiffOracle : public testing::TestWithParam<OracleCase> {
protected:
    void SetUp() override
    {
        // Pages are made once per binary run: two tests share each.
        static std::map<std::string, std::optional<Raster>> made;
        auto it = made.find(GetParam().name);
        if (it == made.end()) {
            it = made.emplace(GetParam().name, GetParam().make()).first;
        }
        ASSERT_TRUE(it->second.has_value()) << "cannot render the page (FreeType or DejaVu Sans missing?)";
        m_page = *it->second;
        ASSERT_EQ(encodePage(m_page.view(), m_coded), 1);
    }
    Raster m_page;
    CodedPage m_coded;
};

TEST_P(LibtiffOracle, DecodesTheCodedRowsBackToThePreparedRaster)
{
    const auto decoded = testkit::decodeWithLibtiff(m_coded.bytes(), m_coded.codedRows());
    ASSERT_TRUE(decoded.has_value()) << "libtiff reports a decoding error";
    const Bytes expected = preparedFaxRows(m_page, rowCopies(m_coded.faxRows()));
    ASSERT_EQ(decoded->size(), expected.size());
    EXPECT_EQ(firstDifferentRow(*decoded, expected), -1);
}

TEST_P(LibtiffOracle, LibtiffsEncoderGivesTheSameBytes)
{
    const Bytes prepared = preparedFaxRows(m_page, rowCopies(m_coded.faxRows()));
    const auto theirs = testkit::encodeWithLibtiff(prepared, m_coded.codedRows());
    ASSERT_TRUE(theirs.has_value());
    const Bytes ours(m_coded.bytes().begin(), m_coded.bytes().end());
    ASSERT_EQ(ours.size(), theirs->size());
    EXPECT_TRUE(ours == *theirs);
}

std::optional<Raster> textPage(int width, int rows, int lines, int pixelSize, size_t stride = 0,
                               Orientation orientation = Orientation::Portrait)
{
    return testkit::textRaster(width, rows, lines, pixelSize, stride, orientation);
}

INSTANTIATE_TEST_SUITE_P(
    RealPages, LibtiffOracle,
    testing::Values(
        OracleCase{"text_fine_50_lines", [] { return textPage(1728, 2256, 50, 30); }},
        OracleCase{"text_normal_doubled", [] { return textPage(1728, 1128, 25, 16); }},
        OracleCase{"text_large_glyphs", [] { return textPage(1728, 2256, 12, 120); }},
        OracleCase{"text_landscape_fine", [] { return textPage(2256, 1728, 30, 28, 282, Orientation::Landscape); }},
        OracleCase{"text_landscape_normal", [] { return textPage(1128, 1728, 30, 28, 142, Orientation::Landscape); }},
        OracleCase{"dithered_fine", [] { return std::optional<Raster>(testkit::ditheredRaster(1728, 2256)); }},
        OracleCase{"noise_sparse", [] { return std::optional<Raster>(testkit::noiseRaster(1728, 500, 9, 3)); }},
        OracleCase{"noise_dense", [] { return std::optional<Raster>(testkit::noiseRaster(1728, 500, 10, 50)); }},
        OracleCase{"white_page", [] { return std::optional<Raster>(testkit::whiteRaster(1728, 2256)); }},
        OracleCase{"black_page", [] { return std::optional<Raster>(testkit::patternRaster(1728, 64, 0x00)); }},
        OracleCase{"alternating_from_white", [] {
                       return std::optional<Raster>(testkit::patternRaster(1728, 16, 0xAA));
                   }},
        // Prepared, a row alternating from black has 1725 runs, not 1729.
        OracleCase{"alternating_from_black_prepared", [] {
                       return std::optional<Raster>(testkit::patternRaster(1728, 16, 0x55));
                   }}),
    testkit::CaseName());

TEST(TextPage, HasInkOnManyRows)
{
    // Guards the oracle against a renderer that silently draws nothing.
    const auto page = testkit::textRaster(1728, 2256, 50, 30);
    ASSERT_TRUE(page.has_value());
    int inked = 0;
    for (int y = 0; y < page->rows; ++y) {
        inked += measureFaxRow(page->row(y)).allWhite ? 0 : 1;
    }
    EXPECT_GT(inked, 1000);
}

} // namespace
} // namespace orvalis::t4

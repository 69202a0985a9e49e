// The pages of a document as the session codes them: a landscape page's fax
// rows, turned a band at a time, are the rows turned one by one.
#include "orvalis/net/document_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvalis {
namespace {

TEST(DocumentPagesCoding, LandscapeRowsAreTheRowsTurnedOneByOne)
{
    for (const Resolution resolution : {kFine, kNormal}) {
        FaxDocument document;
        auto page = createBlankPage(kLandscape, resolution);
        ASSERT_TRUE(page);
        // Strokes of several lengths, and the corners.
        uint32_t seed = 7;
        for (int32_t y = 0; y < page->header.rows; ++y) {
            uint8_t* row = page->row(y);
            for (int32_t x = 0; x < page->header.width; x += 1 + static_cast<int32_t>(seed % 37)) {
                seed = seed * 1103515245u + 12345u;
                if (seed % 5 == 0)
                    row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80u >> (x % 8)));
            }
        }
        page->row(0)[0] = 0x7F;
        page->row(page->header.rows - 1)[(page->header.width - 1) / 8] = 0xFE;
        const int32_t width = page->header.width;
        document.appendPage(std::move(page));

        DocumentPages pages(document);
        ASSERT_TRUE(pages.composePage(0, false));
        ASSERT_EQ(pages.faxRowCount(), width);
        // The same page as the coder's plain rotation sees it.
        const FaxPage& stored = *document.pageAt(0);
        std::vector<uint8_t> image(static_cast<size_t>(stored.header.rows) * ((static_cast<size_t>(width) + 15) / 16 * 2), 0xFF);
        const size_t stride = (static_cast<size_t>(width) + 15) / 16 * 2;
        for (int32_t y = 0; y < stored.header.rows; ++y)
            for (size_t i = 0; i < (static_cast<size_t>(width) + 7) / 8; ++i)
                image[static_cast<size_t>(y) * stride + i] = stored.row(y)[i];
        const t4::RasterView view{image.data(), width, stored.header.rows, stride, resolution, t4::Orientation::Landscape};
        std::vector<uint8_t> turned(t4::kRowBytes);
        std::vector<uint8_t> expected(SessionPages::kMaxCodedRowBytes);
        std::vector<uint8_t> coded(SessionPages::kMaxCodedRowBytes);
        // Out of order too: a row of another band, then back.
        std::vector<int> rows;
        for (int r = 0; r < width; ++r)
            rows.push_back(r);
        rows.push_back(3);
        rows.push_back(width - 1);
        for (const int r : rows) {
            ASSERT_TRUE(t4::rotateRow(view, r, turned.data()));
            const size_t n = t4::codeFaxRow(turned.data(), expected.data());
            ASSERT_EQ(pages.codeFaxRow(r, coded.data()), n) << "fax row " << r;
            ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<long>(n), coded.begin()))
                << "fax row " << r;
        }
        pages.releasePage();
    }
}

} // namespace
} // namespace orvalis

// The pages of a document as the session codes them: a landscape page's fax
// rows, turned a band at a time, are the rows turned one by one; readers for
// coder threads code what the pages themselves code, and call the object
// tools one at a time.
#include "orvalis/net/document_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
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

// Objects that blacken the first pixel of row page-number and notice
// overlapping calls.
class OverlapCheckingObjects final : public PageObjects {
public:
    void drawObjects(const FaxPage& page, uint8_t* image, size_t stride) override
    {
        enter();
        image[static_cast<size_t>(page.header.pageNumber) * stride] &= 0x7F;
        leave();
    }
    bool sendObjectData(const FaxPage&, const NetInterface&, void*, std::string*) override
    {
        enter();
        leave();
        return true;
    }
    std::atomic<bool> overlapped{false};

private:
    void enter()
    {
        if (m_inside.exchange(true))
            overlapped.store(true);
        // Long enough for another thread to come in if nothing kept it out.
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
    }
    void leave() { m_inside.store(false); }
    std::atomic<bool> m_inside{false};
};

// Every coded fax row of page index.
std::vector<std::vector<uint8_t>> codedRows(SessionPages& pages, int index)
{
    std::vector<std::vector<uint8_t>> rows;
    if (!pages.composePage(index, false))
        return rows;
    std::vector<uint8_t> row(SessionPages::kMaxCodedRowBytes);
    for (int r = 0; r < pages.faxRowCount(); ++r) {
        const size_t n = pages.codeFaxRow(r, row.data());
        rows.emplace_back(row.begin(), row.begin() + static_cast<long>(n));
    }
    pages.releasePage();
    return rows;
}

TEST(DocumentPagesCoding, ReadersCodeThePagesAndCallTheToolsOneAtATime)
{
    FaxDocument document;
    for (int p = 0; p < 6; ++p) {
        auto page = createBlankPage(p % 3 == 2 ? kLandscape : kPortrait, p % 2 ? kNormal : kFine);
        ASSERT_TRUE(page);
        for (int32_t y = p; y < page->header.rows; y += 7 + p)
            page->row(y)[(y / 3) % 200] = static_cast<uint8_t>(0x0F << (p % 4));
        document.appendPage(std::move(page));
    }
    OverlapCheckingObjects objects;
    DocumentPages pages(document, &objects);
    std::vector<std::vector<std::vector<uint8_t>>> expected;
    for (int p = 0; p < 6; ++p)
        expected.push_back(codedRows(pages, p));

    std::vector<std::unique_ptr<SessionPages>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(pages.openReader());
        ASSERT_TRUE(readers.back());
    }
    std::vector<std::vector<std::vector<std::vector<uint8_t>>>> got(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < readers.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round)
                for (int p = static_cast<int>(i); p < 6; p += 3)
                    got[i].push_back(codedRows(*readers[i], p));
        });
    // The session's thread talks through the tools meanwhile.
    for (int k = 0; k < 50; ++k)
        EXPECT_TRUE(pages.sendObjectData(k % 6, NetInterface{}, nullptr, nullptr));
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(objects.overlapped.load());
    for (size_t i = 0; i < readers.size(); ++i) {
        ASSERT_EQ(got[i].size(), 6u);
        for (size_t k = 0; k < got[i].size(); ++k) {
            const size_t p = i + 3 * (k % 2);
            EXPECT_EQ(got[i][k], expected[p]) << "reader " << i << ", page " << p + 1;
        }
    }
}

} // namespace
} // namespace orvalis

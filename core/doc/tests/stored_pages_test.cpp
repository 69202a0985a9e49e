// Pages whose rows stay in their file until used: what opening reads, pages
// read, dropped and read again, edits kept, saving over the open file.
#include "orvalis/doc/file_bytes.h"
#include "orvalis/doc/plr_format.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/scripted_messages.h"
#include "test_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace orvalis {
namespace {

// Counts the bytes read through it.
class CountingBytes final : public FileBytes {
public:
    explicit CountingBytes(std::shared_ptr<FileBytes> inner)
        : m_inner(std::move(inner)) { }
    uint64_t size() const override { return m_inner->size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t n) const override
    {
        read += n;
        return m_inner->readAt(offset, buffer, n);
    }
    mutable std::atomic<uint64_t> read{0};

private:
    std::shared_ptr<FileBytes> m_inner;
};

// A page whose pixels depend on its number, so pages cannot be mixed up.
std::unique_ptr<FaxPage> patternPage(Orientation o, Resolution r, int seed)
{
    auto page = createBlankPage(o, r);
    for (int32_t y = 0; y < page->header.rows; y += 7)
        for (int32_t x = 0; x < page->header.bytesPerRow; x += 5)
            page->row(y)[x] = static_cast<uint8_t>(seed * 31 + y + x);
    return page;
}

class StoredPages : public ::testing::Test {
protected:
    StoredPages()
        : messages(sink, "Orvalis")
    {
    }

    // Saves pages of the given shapes (page n gets pattern n) to name.
    std::string make(const std::string& name, int count)
    {
        FaxDocument doc;
        doc.setToolHost(&host);
        for (int n = 1; n <= count; ++n) {
            auto page = patternPage(n % 3 == 2 ? kLandscape : kPortrait, n % 2 ? kFine : kNormal, n);
            if (n == 2) {
                Cadre* c = newCadre();
                c->type = 0x18;
                line.attach(c, std::vector<uint8_t>(16, 7));
                page->appendCadre(c);
            }
            doc.appendPage(std::move(page));
        }
        const std::string path = dir.file(name);
        EXPECT_EQ(writeDocument(path, doc, &host, nullptr), 1);
        return path;
    }

    // The raster of page n as it is made, for comparison.
    static std::vector<uint8_t> expected(int n)
    {
        auto page = patternPage(n % 3 == 2 ? kLandscape : kPortrait, n % 2 ? kFine : kNormal, n);
        return page->raster.bytes();
    }

    test::TempDir dir;
    test::TestHost host;
    test::BytesTool& line = host.add(0x18);
    ScriptedMessageSink sink{[](const std::string& m) { ADD_FAILURE() << m; }};
    Messages messages;
};

TEST_F(StoredPages, OpeningReadsHeadersAndObjectsOnly)
{
    const int count = 120;
    const std::string path = make("long.plr", count);
    auto bytes = std::make_shared<CountingBytes>(FileBytes::open(path));
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(bytes, doc, &host, messages), LoadStatus::Ok);
    ASSERT_EQ(doc.pageCount(), count);
    // Header, then per page its chunk and page headers and the next chunk
    // header; page 2's object record and data.
    const uint64_t atOpen = bytes->read;
    EXPECT_LE(atOpen, 48u + count * (16u + 36u + 16u) + 368u + 16u + 16u);
    for (const auto& page : doc.heldPages())
        EXPECT_FALSE(page->raster.inMemory());
    EXPECT_EQ(doc.page(2)->cadreCount(), 1);

    // Using a page reads its rows alone.
    EXPECT_EQ(doc.page(100)->raster, expected(100));
    EXPECT_EQ(bytes->read - atOpen, 1128u * 216u); // page 100 is a normal page
    EXPECT_TRUE(doc.page(100)->raster.inMemory());
    EXPECT_FALSE(doc.page(99)->raster.inMemory());
}

TEST_F(StoredPages, DroppedPagesReadBackTheSame)
{
    const std::string path = make("doc.plr", 6);
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(path, doc, &host, messages), LoadStatus::Ok);
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        FaxPage& page = *doc.page(n);
        const std::vector<uint8_t> first = page.raster.bytes();
        EXPECT_EQ(first, expected(n)); // padding of landscape rows white too
        EXPECT_TRUE(page.raster.drop());
        EXPECT_FALSE(page.raster.inMemory());
        EXPECT_TRUE(page.raster.drop()); // nothing left to drop
        EXPECT_EQ(page.raster, first);
        // Without keeping the page: the same rows from the file as from memory.
        const auto rowBytes = static_cast<std::size_t>((page.header.width + 7) / 8);
        std::vector<uint8_t> fromMemory(static_cast<std::size_t>(page.header.rows) * rowBytes);
        std::vector<uint8_t> fromFile(fromMemory.size());
        ASSERT_TRUE(page.copyRows(fromMemory.data(), rowBytes, rowBytes));
        ASSERT_TRUE(page.raster.drop());
        ASSERT_TRUE(page.copyRows(fromFile.data(), rowBytes, rowBytes));
        EXPECT_FALSE(page.raster.inMemory());
        EXPECT_EQ(fromFile, fromMemory);
    }
}

TEST_F(StoredPages, ChangedPagesAreNeverDropped)
{
    const std::string path = make("doc.plr", 3);
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(path, doc, &host, messages), LoadStatus::Ok);
    // Changed through a row, through the bytes, and replaced whole.
    doc.page(1)->row(100)[50] ^= 0xFF;
    doc.page(2)->raster[0] ^= 0x01;
    doc.page(3)->raster.assign(doc.page(3)->raster.size(), 0x00);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_FALSE(doc.page(n)->raster.drop()) << n;
        EXPECT_TRUE(doc.page(n)->raster.inMemory()) << n;
        EXPECT_NE(doc.page(n)->raster, expected(n)) << n;
    }
    EXPECT_EQ(doc.page(1)->row(100)[50], static_cast<uint8_t>(expected(1)[100 * 216 + 50] ^ 0xFF));
    // A created page has no file to go back to.
    auto blank = createBlankPage(kPortrait, kFine);
    EXPECT_FALSE(blank->raster.drop());
}

TEST_F(StoredPages, SavingOverTheOpenFileKeepsEveryPage)
{
    const std::string path = make("doc.plr", 5);
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(path, doc, &host, messages), LoadStatus::Ok);
    doc.page(4)->row(10)[20] = 0x0F; // one page changed, the others still in the file
    std::vector<uint8_t> changed = doc.page(4)->raster.bytes();
    ASSERT_FALSE(doc.page(2)->raster.inMemory());
    ASSERT_EQ(writeDocument(path, doc, &host, nullptr), 1);
    EXPECT_FALSE(doc.page(2)->raster.inMemory()); // saved without being kept

    // The open document still reads its pages as they were opened; the saved
    // file holds the same document.
    FaxDocument again;
    again.setToolHost(&host);
    ASSERT_EQ(loadDocument(path, again, &host, messages), LoadStatus::Ok);
    ASSERT_EQ(again.pageCount(), 5);
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> want = n == 4 ? changed : expected(n);
        EXPECT_EQ(doc.page(n)->raster, want);
        EXPECT_EQ(again.page(n)->raster, want);
        EXPECT_EQ(again.page(n)->header.orientation, doc.page(n)->header.orientation);
    }
    EXPECT_EQ(again.page(2)->cadreCount(), 1);
    // Saved twice over, the second time from pages read after the first.
    ASSERT_TRUE(doc.page(1)->raster.drop());
    ASSERT_EQ(writeDocument(path, doc, &host, nullptr), 1);
    FaxDocument third;
    third.setToolHost(&host);
    ASSERT_EQ(loadDocument(path, third, &host, messages), LoadStatus::Ok);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(third.page(n)->raster, n == 4 ? changed : expected(n)) << n;
}

TEST_F(StoredPages, PagesOutliveTheirDocumentAndReadFromThreads)
{
    const std::string path = make("doc.plr", 4);
    std::vector<std::unique_ptr<FaxPage>> pages;
    {
        FaxDocument doc;
        doc.setToolHost(&host);
        ASSERT_EQ(loadDocument(path, doc, &host, messages), LoadStatus::Ok);
        for (auto& page : doc.heldPages())
            page->releaseCadres(&host);
        pages = std::move(doc.heldPages());
        doc.heldPages().clear();
    }
    std::filesystem::remove(path); // the open file stays readable
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (std::size_t i = 0; i < pages.size(); ++i)
                if (pages[i]->raster == expected(static_cast<int>(i) + 1))
                    ++good;
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(good, 16);
}

TEST_F(StoredPages, AFileCutShortAfterOpeningGivesNoRows)
{
    const std::string path = make("doc.plr", 2);
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(path, doc, &host, messages), LoadStatus::Ok);
    std::filesystem::resize_file(path, 200); // rewritten in place by somebody else
    std::vector<uint8_t> out(2256 * 216);
    FaxPage& page = *doc.page(1);
    EXPECT_FALSE(page.copyRows(out.data(), 216, 216));
    EXPECT_FALSE(page.raster.inMemory());
    // Shown as a white page of its size, never a short raster; but neither
    // copied, dropped nor saved as if it were the page.
    EXPECT_EQ(page.raster.size(), 2256u * 216u);
    EXPECT_TRUE(std::all_of(page.raster.begin(), page.raster.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(page.raster.unreadable());
    EXPECT_FALSE(page.copyRows(out.data(), 216, 216));
    EXPECT_FALSE(page.raster.drop());
    EXPECT_EQ(writeDocument(dir.file("copy.plr"), doc, &host, nullptr), 0);
    // A raster put in its place is the page again.
    page.raster.assign(page.raster.size(), 0x00);
    EXPECT_FALSE(page.raster.unreadable());
    EXPECT_TRUE(page.copyRows(out.data(), 216, 216));
}

} // namespace
} // namespace orvalis

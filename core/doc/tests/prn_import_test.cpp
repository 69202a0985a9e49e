// Printer output import: commands, geometry, inversion, doubling, odd streams.
#include "orvalis/doc/prn_import.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/scripted_messages.h"
#include "test_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace orvalis {
namespace {

// Builds a printer-language stream command by command.
class Job {
public:
    // The "BD" command with no argument comes out as the four bytes ESC, 'B', 'D', '~', the
    // introducer that import() checks for and then steps over.
    Job() { cmd("BD"); }
    // Appends ESC, a two-letter name, the argument text and a closing '~'. Two characters are
    // copied from name whatever its length, so it must hold at least two. Returning *this lets a
    // stream be written as one chain.
    Job& cmd(const char* name, const std::string& arg = {})
    {
        m_bytes.push_back(0x1B);
        m_bytes.insert(m_bytes.end(), name, name + 2);
        m_bytes.insert(m_bytes.end(), arg.begin(), arg.end());
        m_bytes.push_back('~');
        return *this;
    }
    Job& cmd(const char* name, int arg) { return cmd(name, std::to_string(arg)); }
    // Sends "SB" with the byte count as its argument, then the data itself. The data has no '~'
    // after it, so the count is what tells the reader where the next command starts.
    Job& row(const std::vector<uint8_t>& data)
    {
        cmd("SB", static_cast<int>(data.size()));
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    // Adds bytes with no framing, for streams that cmd() cannot produce: stray characters, cut-off
    // rows and overlong arguments.
    Job& raw(const std::string& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

    // Imports the stream after its introducer.
    std::unique_ptr<FaxDocument> import() const
    {
        auto doc = std::make_unique<FaxDocument>();
        EXPECT_TRUE(isPrinterOutput(m_bytes.data(), m_bytes.size()));
        ByteReader reader(m_bytes.data() + 4, m_bytes.size() - 4);
        importPrinterPages(reader, *doc);
        // The comparison lives in its own void function because gtest's ASSERT macros return
        // without a value, which this function could not do.
        expectSameWhenStored(*doc);
        return doc;
    }

    // The same stream read with its pages left in the file gives the same
    // pages, each decoded from its commands only when used.
    void expectSameWhenStored(const FaxDocument& read) const
    {
        FaxDocument stored;
        // This call takes the whole stream plus the offset 4, where the reader above was given a
        // pointer already moved past the introducer.
        importStoredPrinterPages(FileBytes::inMemory(m_bytes), 4, stored);
        ASSERT_EQ(stored.pageCount(), read.pageCount());
        EXPECT_EQ(stored.currentIndex(), read.currentIndex());
        for (int n = 1; n <= read.pageCount(); ++n) {
            // The stored page is taken from heldPages() so that it can be inspected while its
            // raster is still out of memory; n counts from 1 and the container from 0.
            FaxPage& page = *stored.heldPages()[static_cast<std::size_t>(n - 1)];
            const FaxPage& want = *read.page(n);
            // Must come before the raster comparison, which needs the dots; drop() at the end then
            // checks that the raster can be released again.
            EXPECT_FALSE(page.raster.inMemory()) << n;
            // A bytewise comparison covers the complete header, so a field added later is checked
            // too. It also means that padding or unset fields must match in both import paths.
            EXPECT_EQ(std::memcmp(&page.header, &want.header, sizeof want.header), 0) << n;
            EXPECT_EQ(page.stride, want.stride) << n;
            EXPECT_TRUE(page.raster == want.raster) << n;
            EXPECT_TRUE(page.raster.drop()) << n;
        }
    }

private:
    std::vector<uint8_t> m_bytes;
};

// White is a set bit, so a blank row is 216 bytes of 0xFF, which is 1728 dots at 8 to the byte.
bool rowIsWhite(const FaxPage& page, int32_t y)
{
    return std::all_of(page.row(y), page.row(y) + 216, [](uint8_t b) { return b == 0xFF; });
}

// Returns the index of the topmost row with a dark dot, or -1 when the page is entirely white.
int firstDarkRow(const FaxPage& page)
{
    for (int32_t y = 0; y < page.header.rows; ++y)
        if (!rowIsWhite(page, y))
            return y;
    return -1;
}

// One "SL" case: sr and sl are the arguments sent, the rest is what the page must show. With SR 1
// the skip counts rows of a 2256-row page; with SR 0 or 2 it counts half rows of an 1128-row page.
struct SkipRow {
    const char* name;
    int sr;
    int sl;
    int32_t rows;
    int32_t resolution;
    // Expected row of the single inked line, or -1 if the skip carried it off the page.
    int darkRow;
};

class SkipAndResolution : public ::testing::TestWithParam<SkipRow> { };

TEST_P(SkipAndResolution, PlacesTheRowBelowTheSkip)
{
    const SkipRow& p = GetParam();
    // SR is sent before BP here, so these cases also require a resolution set outside a page to
    // apply to the page that follows.
    auto doc = Job().cmd("SR", p.sr).cmd("BP").cmd("OP").cmd("SL", p.sl).row({0xFF}).cmd("EP").cmd("ED").import();
    ASSERT_EQ(doc->pageCount(), 1);
    const FaxPage& page = *doc->page(1);
    EXPECT_EQ(page.header.width, 1728);
    EXPECT_EQ(page.header.rows, p.rows);
    EXPECT_EQ(page.header.bytesPerRow, 216);
    EXPECT_EQ(page.header.resolution, p.resolution);
    EXPECT_EQ(page.header.orientation, 0);
    EXPECT_EQ(page.header.pageNumber, 1);
    EXPECT_EQ(firstDarkRow(page), p.darkRow);
}

// Worked values: 392 at SR 0 gives row 196, and 393 / 2 also gives 196 because the fraction is
// lost. SR 2 reports resolution 0, the same as SR 0. A skip of -40 leaves the row at 0, while 5000
// puts it beyond row 2255 and nothing is drawn.
INSTANTIATE_TEST_SUITE_P(Jobs, SkipAndResolution,
                         ::testing::Values(SkipRow{"fine_skip_392", 1, 392, 2256, 1, 392}, SkipRow{"normal_skip_halved", 0, 392, 1128, 0, 196},
                                           SkipRow{"odd_skip_drops_fraction", 0, 393, 1128, 0, 196},
                                           SkipRow{"doubled_is_normal", 2, 10, 1128, 0, 5},
                                           SkipRow{"negative_skip_is_zero", 1, -40, 2256, 1, 0},
                                           SkipRow{"skip_past_the_end", 1, 5000, 2256, 1, -1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PrnImport, RowIsInvertedFromByteEight)
{
    auto doc = Job().cmd("SR", 1).cmd("BP").row({0x80, 0x01, 0x00, 0xFF}).cmd("EP").import();
    const FaxPage& page = *doc->page(1);
    const uint8_t* row = page.row(0);
    // The first 8 bytes are a 64-dot left margin that stays white; row data starts at byte 8.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(row[i], 0xFF) << i;
    // The stream uses 1 for black and the page uses 1 for white, so 0x80 becomes 0x7F and 0x01
    // becomes 0xFE.
    EXPECT_EQ(row[8], 0x7F);
    EXPECT_EQ(row[9], 0xFE);
    EXPECT_EQ(row[10], 0xFF);
    EXPECT_EQ(row[11], 0x00);
    // Four bytes were sent, filling bytes 8 to 11; the remainder of the row keeps its white fill.
    EXPECT_EQ(row[12], 0xFF);
    EXPECT_TRUE(rowIsWhite(page, 1));
}

TEST(PrnImport, DoublingWidensEachDotKeepingOrder)
{
    // 100 bytes double to 200, which occupy bytes 8 to 207 of the row.
    std::vector<uint8_t> data(100, 0x00);
    data[0] = 0xA0; // 1010 0000 -> 1100 1100 0000 0000
    data[1] = 0x01; // 0000 0001 -> 0000 0000 0000 0011
    data[99] = 0xFF;
    auto doc = Job().cmd("SR", 2).cmd("BP").row(data).cmd("EP").import();
    const uint8_t* row = doc->page(1)->row(0);
    EXPECT_EQ(row[8], static_cast<uint8_t>(~0xCC));
    EXPECT_EQ(row[9], 0xFF);
    EXPECT_EQ(row[10], 0xFF);
    EXPECT_EQ(row[11], static_cast<uint8_t>(~0x03));
    // Source byte 99 lands at 8 + 2 * 99 = 206 and 207, the last pair written; the 8 bytes after
    // it are right margin.
    EXPECT_EQ(row[206], 0x00);
    EXPECT_EQ(row[207], 0x00);
    for (int i = 208; i < 216; ++i)
        EXPECT_EQ(row[i], 0xFF) << i;
}

TEST(PrnImport, LongRowKeepsWhatFitsAndReadsTheRest)
{
    // 250 bytes are 42 more than the 208 that fit after the margin. The surplus must still be
    // consumed, or its bytes would be read as commands.
    std::vector<uint8_t> data(250, 0xFF);
    auto doc = Job().cmd("SR", 1).cmd("BP").row(data).row({0x0F}).cmd("EP").import();
    const FaxPage& page = *doc->page(1);
    EXPECT_EQ(page.row(0)[207], 0x00);
    EXPECT_EQ(page.row(0)[215], 0x00); // 208 bytes fit: up to byte 215
    EXPECT_EQ(page.row(1)[8], 0xF0); // the next SB was found after the dropped bytes
}

TEST(PrnImport, RowsPastTheLastAreIgnored)
{
    Job job;
    // At SR 0 a skip of 2254 half rows lands on row 1127, the last of 1128. The first row is drawn
    // there and the next two fall past the end.
    job.cmd("SR", 0).cmd("BP").cmd("SL", 2 * 1127);
    job.row({0xFF}).row({0xFF}).row({0xFF});
    auto doc = job.cmd("EP").import();
    EXPECT_EQ(firstDarkRow(*doc->page(1)), 1127);
}

TEST(PrnImport, ResolutionOfTheFirstRowSizesThePage)
{
    // The page height is fixed by the SR in force at the first row; the later SR 1 changes how
    // skips are counted but not the size.
    auto doc = Job().cmd("BP").cmd("SR", 0).row({0xFF}).cmd("SR", 1).cmd("SL", 10).row({0xFF}).cmd("EP").import();
    const FaxPage& page = *doc->page(1);
    EXPECT_EQ(page.header.rows, 1128);
    EXPECT_EQ(page.header.resolution, 0);
    // The later SR1 makes SL count whole rows.
    EXPECT_FALSE(rowIsWhite(page, 0));
    EXPECT_TRUE(rowIsWhite(page, 1));
    // The first row left the position at 1, and 10 whole rows more gives 11. Counted in half rows
    // it would have been 6.
    EXPECT_FALSE(rowIsWhite(page, 11));
}

TEST(PrnImport, PagesArriveInOrderAndLandscapeStaysPortrait)
{
    // The first page carries "OL" and "PF", the second "OL" and "XX" with an argument. None of
    // them may disturb the rows, and both pages must still report orientation 0.
    auto doc = Job()
                   .cmd("SR", 1)
                   .cmd("BP")
                   .cmd("OL")
                   .cmd("PF")
                   .row({0x01})
                   .cmd("EP")
                   .cmd("SR", 0)
                   .cmd("BP")
                   .cmd("OL")
                   .cmd("XX", 5)
                   .cmd("SL", 4)
                   .row({0x02})
                   .cmd("EP")
                   .cmd("ED")
                   .import();
    ASSERT_EQ(doc->pageCount(), 2);
    EXPECT_EQ(doc->page(1)->header.rows, 2256);
    EXPECT_EQ(doc->page(2)->header.rows, 1128);
    EXPECT_EQ(doc->page(1)->header.orientation, 0);
    EXPECT_EQ(doc->page(2)->header.orientationCopy, 0);
    // SL 4 at SR 0 is two rows, so the unfamiliar "XX" before it was passed over together with its
    // argument.
    EXPECT_EQ(firstDarkRow(*doc->page(2)), 2);
    EXPECT_EQ(doc->currentIndex(), 0);
}

// A stream and the number of pages it must yield. Cases are built by chaining on the temporary
// from onePage(); cmd() returns an lvalue reference, so std::move is needed to move the bytes
// instead of copying them.
struct StreamRow {
    const char* name;
    Job job;
    int pages;
};

class StreamEnds : public ::testing::TestWithParam<StreamRow> { };

TEST_P(StreamEnds, KeepsOnlyPagesThatBegan)
{
    EXPECT_EQ(GetParam().job.import()->pageCount(), GetParam().pages);
}

// A complete one-page stream without "ED", so that cases can append more commands after it.
Job onePage()
{
    Job j;
    j.cmd("SR", 1).cmd("BP").row({0xFF}).cmd("EP");
    return j;
}

// The end of the input closes an open page and keeps it, even in the middle of a row: SB 50
// followed by two bytes still counts. "ED" stops reading, keeping an open page if it has rows and
// dropping it if not. A stray byte is harmless between pages but ends an open one; the row after
// it then starts a page without needing "BP", which makes three.
INSTANTIATE_TEST_SUITE_P(Streams, StreamEnds,
                         ::testing::Values(StreamRow{"end_right_after_ep", onePage(), 1},
                                           StreamRow{"ends_inside_a_page", std::move(onePage().cmd("BP").row({0x01})), 2},
                                           StreamRow{"ends_inside_a_row", std::move(onePage().cmd("BP").cmd("SB", 50).raw("ab")), 2},
                                           StreamRow{"ed_after_ep", std::move(onePage().cmd("ED").cmd("BP").row({1}).cmd("EP")), 1},
                                           StreamRow{"ed_keeps_a_page_with_rows", std::move(onePage().cmd("BP").row({1}).cmd("ED")), 2},
                                           StreamRow{"ed_drops_a_page_without_rows", std::move(onePage().cmd("BP").cmd("ED")), 1},
                                           StreamRow{"stray_byte_between_pages", std::move(onePage().raw("\n").cmd("BP").row({1}).cmd("EP")), 2},
                                           StreamRow{"stray_byte_ends_a_page", std::move(onePage().cmd("BP").row({1}).raw("x").row({1}).cmd("EP")), 3},
                                           StreamRow{"page_without_rows_is_white", std::move(onePage().cmd("BP").cmd("SR", 1).cmd("EP")), 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PrnImport, PageWithoutRowsIsWhiteOfItsResolution)
{
    // No row arrives to settle the size, so the SR received inside the page must still be the one
    // used when "EP" closes it.
    auto doc = Job().cmd("BP").cmd("SR", 1).cmd("EP").import();
    ASSERT_EQ(doc->pageCount(), 1);
    EXPECT_EQ(doc->page(1)->header.rows, 2256);
    EXPECT_EQ(doc->page(1)->header.resolution, 1);
    EXPECT_EQ(firstDarkRow(*doc->page(1)), -1);
}

// A raw argument for "SL" and the row it must lead to. SR 1 is used so that the number read equals
// the row index.
struct ArgRow {
    const char* name;
    std::string arg;
    int darkRow; // with SR1, the skip in rows
};

class Arguments : public ::testing::TestWithParam<ArgRow> { };

TEST_P(Arguments, ConvertLikeLeadingDigits)
{
    auto doc = Job().cmd("SR", 1).cmd("BP").cmd("SL", GetParam().arg).row({0xFF}).cmd("EP").import();
    EXPECT_EQ(firstDarkRow(*doc->page(1)), GetParam().darkRow);
}

// Conversion stops at the first character that is not a digit, so "7x9" gives 7, and text without
// leading digits gives 0. "0000000020" has exactly ten characters, the longest argument that is
// taken whole.
INSTANTIATE_TEST_SUITE_P(Skips, Arguments,
                         ::testing::Values(ArgRow{"plain", "12", 12}, ArgRow{"empty", "", 0}, ArgRow{"not_numeric", "ab", 0},
                                           ArgRow{"digits_then_letters", "7x9", 7}, ArgRow{"leading_plus", "+3", 3},
                                           ArgRow{"negative", "-3", 0}, ArgRow{"ten_digits_clamped", "0000000020", 20}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PrnImport, ElevenCharacterArgumentIsCutAndSwallowsOne)
{
    // "00000000051~": the argument is the first ten characters (5), the '1'
    // is swallowed and the '~' that follows is a stray byte: the page ends.
    Job job;
    // The \x1b escape ends at 'S' because that is not a hexadecimal digit; a name starting with A
    // to F would be absorbed into it.
    job.cmd("SR", 1).cmd("BP").raw("\x1bSL00000000051~").row({0xFF}).cmd("EP");
    auto doc = job.import();
    ASSERT_EQ(doc->pageCount(), 2);
    EXPECT_EQ(firstDarkRow(*doc->page(1)), -1);
    // The skip of 5 ended with the first page, so the row opens the second page at row 0.
    EXPECT_EQ(firstDarkRow(*doc->page(2)), 0);
}

// Fixture for imports from real files. Members are initialised in declaration order, and sink must
// stay above messages because the constructor hands it over.
class PrnFile : public ::testing::Test {
protected:
    PrnFile()
        : messages(sink, "Orvalis 2.2") { }
    // Records the titles and counts the added pages, so tests can check what the importer reported
    // as well as what it returned.
    struct Titles : PrnImportObserver {
        std::vector<std::string> titles;
        int pages = 0;
        void setTitle(const std::string& t) override { titles.push_back(t); }
        void pageAdded(FaxDocument&, FaxPage&) override { ++pages; }
    } observer;
    test::TempDir dir;
    // The callback turns a message it receives into a test failure; tests that want a message
    // announce it first with expect().
    ScriptedMessageSink sink{[](const std::string& m) { ADD_FAILURE() << m; }};
    Messages messages;
};

TEST_F(PrnFile, ImportsAFileWhateverItsName)
{
    const std::string path = dir.file("job.plr");
    test::writeFile(path, onePage().cmd("ED").bytes());
    EXPECT_TRUE(isPrinterOutputFile(path));
    FaxDocument doc;
    EXPECT_EQ(importPrinterOutput(path, doc, messages, &observer), ImportStatus::Ok);
    EXPECT_EQ(doc.pageCount(), 1);
    EXPECT_EQ(observer.pages, 1);
    // For this ".plr" file the title carries the full path, whereas the missing ".prn" file
    // further down is titled by its bare name, without directory or extension.
    EXPECT_EQ(observer.titles, std::vector<std::string>{"Orvalis 2.2 - " + path});
}

TEST_F(PrnFile, PagesStayInTheFileUntilUsed)
{
    const std::string path = dir.file("job.prn");
    Job job = onePage();
    job.cmd("SR", 0).cmd("BP").cmd("SL", 20).row({0x0F, 0xF0}).cmd("EP").cmd("ED");
    test::writeFile(path, job.bytes());
    FaxDocument doc;
    ASSERT_EQ(importPrinterOutput(path, doc, messages, &observer), ImportStatus::Ok);
    ASSERT_EQ(doc.pageCount(), 2);
    // Both checks have to precede doc.page(2), since using a page is what brings its dots into
    // memory.
    EXPECT_FALSE(doc.heldPages()[0]->raster.inMemory());
    EXPECT_FALSE(doc.heldPages()[1]->raster.inMemory());
    // The watcher's capture may be removed once it is open.
    std::filesystem::remove(path);
    // The file's name is already gone here, so the rows must come through the handle opened during
    // import.
    const FaxPage& second = *doc.page(2);
    EXPECT_EQ(second.header.rows, 1128);
    // SL 20 at SR 0 is 10 rows; the data 0x0F, 0xF0 then appears inverted as 0xF0, 0x0F.
    EXPECT_EQ(firstDarkRow(second), 10);
    EXPECT_EQ(second.row(10)[8], 0xF0);
    EXPECT_EQ(second.row(10)[9], 0x0F);
}

TEST_F(PrnFile, MissingFileShowsMessage120)
{
    // Expectations are set before the call, because the message is shown while the import runs.
    sink.expect(120, kIdOk);
    FaxDocument doc;
    EXPECT_EQ(importPrinterOutput(dir.file("none.prn"), doc, messages, &observer), ImportStatus::OpenFailed);
    EXPECT_EQ(observer.titles, std::vector<std::string>{"Orvalis 2.2 - none"});
}

TEST_F(PrnFile, WrongIntroducerShowsMessage121)
{
    const std::string path = dir.file("bad.prn");
    // Right length and letters, but '!' stands where the closing '~' belongs, so the contents are
    // refused despite the ".prn" name.
    test::writeFile(path, {0x1B, 'B', 'D', '!'});
    EXPECT_FALSE(isPrinterOutputFile(path));
    sink.expect(121, kIdOk);
    FaxDocument doc;
    EXPECT_EQ(importPrinterOutput(path, doc, messages), ImportStatus::BadFormat);
    EXPECT_EQ(doc.pageCount(), 0);
}

struct DriverRow {
    const char* name;
    int sr; // resolution command
    int rows; // rows of the driver's page
    int bytes; // bytes of a full driver row (200, or 100 at 98 dpi)
    int inkPercent; // share of rows that carry ink
};

class DriverPages : public ::testing::TestWithParam<DriverRow> { };

// A page sent as the driver sends it (blank rows as skips, inked rows cut
// after their last inked byte) imports to exactly its dots, inverted, from byte 8.
TEST_P(DriverPages, ImportToTheirDotsBitForBit)
{
    const DriverRow& p = GetParam();
    // A fixed seed makes the generated pages the same on each run, so a failure can be repeated.
    // The unsigned arithmetic wraps modulo 2^32 by definition.
    uint32_t seed = 2024;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::vector<uint8_t>> page(static_cast<std::size_t>(p.rows));
    for (auto& row : page) {
        row.assign(static_cast<std::size_t>(p.bytes), 0);
        // Chooses inked rows by percentage, then gives about one byte in three a random value. A
        // chosen row can still turn out all zero, and the loop below then treats it as blank.
        if (static_cast<int>(next() % 100) < p.inkPercent)
            for (auto& b : row)
                b = (next() >> 24) % 3 == 0 ? static_cast<uint8_t>(next() >> 16) : 0;
    }
    Job job;
    job.cmd("SR", p.sr).cmd("BP").cmd("OP").cmd("PF");
    // Skips are halved outside SR 1, so three blank rows are sent as SL 3 at SR 1 but as SL 6 at
    // SR 0 or 2.
    const int unitsPerRow = p.sr == 1 ? 1 : 2;
    int blank = 0;
    for (const auto& row : page) {
        // Trailing zero bytes are not sent; the importer must leave that part of the row white.
        std::size_t used = row.size();
        while (used > 0 && row[used - 1] == 0)
            --used;
        if (used == 0) {
            ++blank;
            continue;
        }
        // Blank rows are saved up and sent as one skip just before the next inked row. Those at
        // the bottom of the page are never sent and rely on the white fill.
        if (blank > 0)
            job.cmd("SL", blank * unitsPerRow);
        blank = 0;
        job.row({row.begin(), row.begin() + static_cast<std::ptrdiff_t>(used)});
    }
    auto doc = job.cmd("EP").cmd("ED").import();
    ASSERT_EQ(doc->pageCount(), 1);
    const FaxPage& out = *doc->page(1);
    ASSERT_EQ(out.header.rows, p.sr == 1 ? 2256 : 1128);
    int mismatches = 0;
    for (int y = 0; y < p.rows && y < out.header.rows; ++y)
        for (int x = 0; x < p.bytes * 8; ++x) {
            const bool black = page[static_cast<std::size_t>(y)][static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1;
            // Dot x belongs after the 64-dot margin. With SR 2 it covers two dots: x = 3 maps to
            // 70 and 71, and k visits both.
            const int ox = p.sr == 2 ? 64 + 2 * x : 64 + x;
            for (int k = 0; k < (p.sr == 2 ? 2 : 1); ++k) {
                const int px = ox + k;
                const bool white = out.row(y)[px / 8] >> (7 - px % 8) & 1;
                // The source bit means black and the page bit means white, so equal values are a
                // mismatch. Counting them gives one failure instead of one per dot.
                mismatches += white == black;
            }
        }
    EXPECT_EQ(mismatches, 0);
    // For "short_page", rows 300 to 2255 were never sent and must be white.
    for (int y = p.rows; y < out.header.rows; ++y)
        ASSERT_TRUE(rowIsWhite(out, y)) << y;
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverPages,
                         ::testing::Values(DriverRow{"fine_text_like", 1, 2256, 200, 30}, DriverRow{"fine_dense", 1, 2256, 200, 100},
                                           DriverRow{"normal_sparse", 0, 1128, 200, 10}, DriverRow{"draft_doubled", 2, 1128, 100, 50},
                                           DriverRow{"short_page", 1, 300, 200, 50}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PrnImport, StopsAtThePageLimit)
{
    Job job;
    // A bare "EP" with no "BP" before it still yields a page, which makes this the shortest way to
    // go over the limit. Since import() also runs the stored path, the limit is checked there too.
    for (int i = 0; i < kMaxImportPages + 5; ++i)
        job.cmd("EP");
    EXPECT_EQ(job.import()->pageCount(), kMaxImportPages);
}

TEST(PrnImport, ShortInputIsNotPrinterOutput)
{
    // One byte short of the introducer: the letters match, but the closing '~' is absent.
    const uint8_t three[] = {0x1B, 'B', 'D'};
    EXPECT_FALSE(isPrinterOutput(three, 3));
}

} // namespace
} // namespace orvalis

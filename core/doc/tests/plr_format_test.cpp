// The ".plr" format: byte layout, save and load rules, damaged files.
#include "orvalis/doc/plr_format.h"

#include "orvalis/base/messages.h"
#include "orvalis/base/scripted_messages.h"
#include "test_tools.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sys/stat.h>

namespace orvalis {
namespace {

using test::le32;

// Nearly every field gets a value of its own, so that two swapped fields would show up at the
// checked offsets. The numbers passed to le32 are byte offsets within the 368-byte record.
TEST(CadreRecord, FieldsSitAtTheirFileOffsets)
{
    Cadre c{};
    c.handleFlags = 0x7FE;
    c.displayRect = {1, 2, 3, 4};
    c.selectionOffsets = {5, 6, 7, 8};
    c.left = 10;
    c.top = 20;
    c.right = 300;
    c.bottom = 400;
    c.page = 2;
    c.type = 0x20;
    c.hitCode = 0x200;
    c.selected = 1;
    c.hover = 1;
    c.locked = 1;
    c.moved = 1;
    std::snprintf(c.toolFileName, sizeof c.toolFileName, "LIGNE.dll");
    c.next = &c; // run-time slots must not leak into the file
    c.toolData = &c;

    std::vector<uint8_t> b(kCadreRecordSize);
    encodeCadre(c, b.data());
    // Offsets 0 and 360 must read as zero although next and toolData were set above, since an
    // address means nothing once the record is in a file.
    EXPECT_EQ(le32(b, 0), 0u);
    EXPECT_EQ(le32(b, 8), 0x7FEu);
    EXPECT_EQ(le32(b, 12), 1u);
    // The display rectangle fills bytes 12 to 27, so 24 is its bottom. Bytes 28 to 31 lie between
    // it and the selection offsets, which start at 32.
    EXPECT_EQ(le32(b, 24), 4u);
    EXPECT_EQ(le32(b, 32), 5u);
    EXPECT_EQ(le32(b, 48), 10u);
    EXPECT_EQ(le32(b, 60), 400u);
    EXPECT_EQ(le32(b, 64), 2u);
    EXPECT_EQ(le32(b, 68), 0x20u);
    EXPECT_EQ(le32(b, 72), 0x200u);
    EXPECT_EQ(le32(b, 88), 1u); // moved
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[100])), "LIGNE.dll");
    EXPECT_EQ(le32(b, 360), 0u);

    Cadre back{};
    decodeCadre(b.data(), &back);
    EXPECT_EQ(back.type, 0x20u);
    EXPECT_EQ(back.bottom, 400);
    EXPECT_EQ(back.selectionOffsets.bottom, 8);
    // Decoding leaves the links and tool data null. They belong to the running program and are
    // filled in when the cadre joins a page and its tool reads the data.
    EXPECT_EQ(back.next, nullptr);
    EXPECT_EQ(back.toolData, nullptr);
    EXPECT_STREQ(back.toolFileName, "LIGNE.dll");
}

// With every byte of the record set to 'A' the name field holds no terminating zero. Decoding must
// put one in the last byte, or string functions would run on into the fields after the name.
TEST(CadreRecord, UnterminatedToolNameIsCutInMemory)
{
    std::vector<uint8_t> b(kCadreRecordSize, 'A');
    Cadre c{};
    decodeCadre(b.data(), &c);
    EXPECT_EQ(std::strlen(c.toolFileName), ORV_TOOL_FILE_NAME_SIZE - 1u);
}

// A document of two pages with tools, saved and loaded in a temporary folder.
class PlrFile : public ::testing::Test {
protected:
    PlrFile()
        : messages(sink, "Orvalis 2.2") { }

    // Adds a page with cadres of the line tool carrying the given data.
    FaxPage& addPage(FaxDocument& doc, Orientation o, Resolution r, int cadres)
    {
        doc.setToolHost(&host); // so the document frees the objects' data
        auto page = createBlankPage(o, r);
        for (int k = 0; k < cadres; ++k) {
            Cadre* c = newCadre();
            c->type = 0x18;
            // Position and data both depend on k, so tests can tell the cadres apart: the second
            // one has left 10 and sixteen data bytes of value 2.
            c->left = 10 * k;
            std::snprintf(c->toolFileName, sizeof c->toolFileName, "LIGNE.dll");
            line.attach(c, std::vector<uint8_t>(16, static_cast<uint8_t>(k + 1)));
            page->appendCadre(c);
        }
        return doc.appendPage(std::move(page));
    }

    // Saves under the temporary folder and returns the full path. The fixture itself is passed as
    // the owner, which lets a test check that the value reaches the tool through line.lastOwner.
    std::string save(FaxDocument& doc, const std::string& name = "doc.plr")
    {
        const std::string path = dir.file(name);
        EXPECT_EQ(writeDocument(path, doc, &host, this), 1);
        return path;
    }

    test::TempDir dir;
    // The host must come before line, which refers to the tool registered in it for type 0x18.
    test::TestHost host;
    test::BytesTool& line = host.add(0x18);
    // Whatever the sink reports through this callback fails the test, so a test that provokes a
    // message has to announce it with sink.expect beforehand. The sink is declared before messages
    // because messages is built on it.
    ScriptedMessageSink sink{[](const std::string& m) { ADD_FAILURE() << m; }};
    Messages messages;
};

// Each chunk starts with 16 bytes, four words for type, payload size, magic and an extra value. An
// empty document is thus a 16 + 32 byte header chunk and a 16-byte end chunk, 64 bytes in all.
// Loading it is refused with NoHeader and message 123, the same result as for a file whose header
// cannot be read.
TEST_F(PlrFile, EmptyDocumentIsHeaderAndEndAndDoesNotLoad)
{
    FaxDocument doc;
    const auto bytes = test::readFile(save(doc));
    ASSERT_EQ(bytes.size(), 16u + 32u + 16u);
    EXPECT_EQ(le32(bytes, 0), 1u);
    EXPECT_EQ(le32(bytes, 4), 32u);
    EXPECT_EQ(le32(bytes, 8), 0x09FA18BDu);
    EXPECT_EQ(le32(bytes, 16), 0u); // page count
    EXPECT_EQ(le32(bytes, 20), 4u); // platform code
    EXPECT_EQ(le32(bytes, 32), 1u);
    EXPECT_EQ(le32(bytes, 36), 1u);
    EXPECT_EQ(le32(bytes, 40), 2u);
    EXPECT_EQ(le32(bytes, 48), 3u); // end chunk
    EXPECT_EQ(le32(bytes, 52), 0u);

    sink.expect(123, kIdOk);
    FaxDocument back;
    EXPECT_EQ(loadDocument(dir.file("doc.plr"), back, &host, messages), LoadStatus::NoHeader);
}

// The extra word of a page chunk is its number of cadres. That of a cadre chunk has the cadre's
// position on the page, counted from 1, in the upper 16 bits and the page number in the lower, so
// the third cadre of page 2 gets 0x00030002.
TEST_F(PlrFile, ChunkExtrasCountCadresAndNameThem)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 0);
    addPage(doc, kPortrait, kNormal, 3);
    const auto bytes = test::readFile(save(doc));

    // The first page chunk follows the 16 + 32 bytes of the header chunk.
    const std::size_t page1 = 48;
    EXPECT_EQ(le32(bytes, page1), 2u);
    EXPECT_EQ(le32(bytes, page1 + 4), 36u + 1128u * 216u);
    EXPECT_EQ(le32(bytes, page1 + 12), 0u);
    // A page without cadres is followed directly by the next page chunk.
    const std::size_t page2 = page1 + 16 + 36 + 1128 * 216;
    EXPECT_EQ(le32(bytes, page2), 2u);
    EXPECT_EQ(le32(bytes, page2 + 12), 3u);
    std::size_t at = page2 + 16 + 36 + 1128 * 216;
    for (uint32_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(le32(bytes, at), 4u);
        // The payload is the 368-byte record followed directly by the tool's 16 bytes of data.
        EXPECT_EQ(le32(bytes, at + 4), 368u + 16u);
        EXPECT_EQ(le32(bytes, at + 12), k << 16 | 2u);
        at += 16 + 368 + 16;
    }
    // Steps back over one whole cadre chunk to read the extra word of the last one.
    EXPECT_EQ(le32(bytes, at - 16 - 368 - 16 + 12), 0x00030002u);
    EXPECT_EQ(le32(bytes, at), 3u);
    EXPECT_EQ(bytes.size(), at + 16);
}

TEST_F(PlrFile, RoundTripKeepsRasterHeaderAndObjects)
{
    FaxDocument doc;
    FaxPage& p1 = addPage(doc, kPortrait, kFine, 2);
    p1.row(0)[0] = 0x00;
    // The first and the last byte of the page are marked, so a row lost or shifted at either end
    // would show.
    p1.row(2255)[215] = 0x5A;
    FaxPage& p2 = addPage(doc, kLandscape, kNormal, 1);
    // Byte 140 is the last that holds pixels in a landscape row of 141 bytes. The three bytes
    // after it are padding and are not stored.
    p2.row(1727)[140] = 0x81;
    // Set so that the check after saving proves that a successful save clears the flag.
    doc.setModified(true);
    const std::string path = save(doc);
    EXPECT_EQ(doc.path(), path);
    EXPECT_FALSE(doc.modified());
    EXPECT_EQ(line.lastOwner, this);

    FaxDocument back;
    back.setToolHost(&host);
    ASSERT_EQ(loadDocument(path, back, &host, messages, 77), LoadStatus::Ok);
    ASSERT_EQ(back.pageCount(), 2);
    // Portrait rows have no padding, so the whole rasters can be compared.
    EXPECT_EQ(back.page(1)->raster, p1.raster);
    EXPECT_EQ(back.page(2)->header.width, 1128);
    EXPECT_EQ(back.page(2)->header.orientation, 1);
    EXPECT_EQ(back.page(2)->header.orientationCopy, 1);
    EXPECT_EQ(back.page(2)->header.bytesPerRow, 141);
    EXPECT_EQ(back.page(2)->stride, 144);
    EXPECT_EQ(back.page(2)->row(1727)[140], 0x81);
    // The number given to loadDocument is handed on to the tool's Read when the tool knows the
    // object's type.
    EXPECT_EQ(line.lastWindowOrSize, 77);

    ASSERT_EQ(back.page(1)->cadreCount(), 2);
    const Cadre* second = back.page(1)->lastCadre;
    EXPECT_EQ(second->left, 10);
    EXPECT_EQ(second->page, 1);
    EXPECT_EQ(second->pageHeader, &back.page(1)->header);
    // The module and instance are not taken from the file. The loader sets them from the tool it
    // found for the cadre's type.
    EXPECT_EQ(second->tool, line.module());
    EXPECT_EQ(second->toolInstance, line.instance());
    EXPECT_EQ(*static_cast<std::vector<uint8_t>*>(second->toolData), std::vector<uint8_t>(16, 2));
}

// Memory rows are 144 bytes apart but only 141 are written, so a writer that dumps the raster as
// it stands would break the format. Each row is filled with its own number and its padding with 0,
// so the byte at offset 141 is 1 only if row 1 follows row 0 without a gap.
TEST_F(PlrFile, LandscapeRowsAreStoredUnpadded)
{
    FaxDocument doc;
    FaxPage& page = addPage(doc, kLandscape, kNormal, 0);
    for (int32_t y = 0; y < page.header.rows; ++y) {
        std::fill(page.row(y), page.row(y) + 141, static_cast<uint8_t>(y));
        std::fill(page.row(y) + 141, page.row(y) + 144, 0x00); // padding
    }
    const auto bytes = test::readFile(save(doc));
    EXPECT_EQ(bytes.size(), 48u + 16u + 36u + 1728u * 141u + 16u);
    const std::size_t rows = 48 + 16 + 36;
    EXPECT_EQ(bytes[rows + 140], 0);
    EXPECT_EQ(bytes[rows + 141], 1); // row 1 follows at once
}

// Chunk-level edits of a saved two-page document.
std::vector<uint8_t> chunk(uint32_t type, uint32_t extra, const std::vector<uint8_t>& payload, uint32_t magic = kPlrMagic)
{
    std::vector<uint8_t> b;
    test::putLe32(b, type);
    // The size word is taken from the payload, so a chunk built here is consistent in itself.
    // Damage has to come from a bad payload or from cutting the finished file.
    test::putLe32(b, static_cast<uint32_t>(payload.size()));
    test::putLe32(b, magic);
    test::putLe32(b, extra);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Eight words make the 32-byte payload. The fixed ones match what the writer puts out, which lets
// a file built here be compared byte for byte with a saved one.
std::vector<uint8_t> headerPayload(uint32_t pages, uint32_t platform = 4)
{
    std::vector<uint8_t> b;
    for (uint32_t v : {pages, platform, 0u, 0u, 1u, 1u, 2u, 0u})
        test::putLe32(b, v);
    return b;
}

// Builds a page record with its rows unpadded, every byte set to fill. The defaults give 2 rows of
// 2 bytes, so the payload is 36 + 4 bytes. The width should be a multiple of 8, since width / 8
// rounds down.
std::vector<uint8_t> pagePayload(int32_t number, uint8_t fill, int32_t width = 16, int32_t rows = 2)
{
    PageHeader h{width, rows, width / 8, 0, 0, number, 0, 0, 0};
    std::vector<uint8_t> b(kPageHeaderSize);
    encodePageHeader(h, b.data());
    b.insert(b.end(), static_cast<std::size_t>(rows * (width / 8)), fill);
    return b;
}

std::vector<uint8_t> cadrePayload(uint32_t type, const std::vector<uint8_t>& data)
{
    Cadre c{};
    c.type = type;
    c.left = 3;
    // The record says page 1 whichever page chunk it is placed after.
    c.page = 1;
    std::snprintf(c.toolFileName, sizeof c.toolFileName, "Shape.dll");
    std::vector<uint8_t> b(kCadreRecordSize);
    encodeCadre(c, b.data());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Joins the chunks in the order of the arguments. The comma fold runs from left to right, so the
// argument order is the file order.
template <typename... Parts>
std::vector<uint8_t> concat(const Parts&... parts)
{
    std::vector<uint8_t> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

// Pages are placed by the number in their header, not by their order in the file, and a cadre
// belongs to the page chunk it follows. The cadre here comes after page 2 and must still be there
// once page 1 has been put in front.
TEST_F(PlrFile, DescendingPageOrderLoadsInNumberOrder)
{
    const auto bytes = concat(chunk(1, 0, headerPayload(3, 2)), chunk(2, 0, pagePayload(3, 0x33)),
                              chunk(2, 1, pagePayload(2, 0x22)), chunk(4, 0x10002, cadrePayload(0x18, {9, 9})),
                              chunk(2, 0, pagePayload(1, 0x11)), chunk(3, 0, {}));
    test::writeFile(dir.file("desc.plr"), bytes);
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(dir.file("desc.plr"), doc, &host, messages), LoadStatus::Ok);
    ASSERT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.page(1)->row(0)[0], 0x11);
    EXPECT_EQ(doc.page(2)->row(1)[1], 0x22);
    EXPECT_EQ(doc.page(3)->row(0)[0], 0x33);
    EXPECT_EQ(doc.page(2)->cadreCount(), 1);
    EXPECT_EQ(doc.page(1)->cadreCount(), 0);
    EXPECT_EQ(doc.page(2)->stride, 4); // 16 pixels padded to 32 bits
}

// Every page read goes in front of all earlier ones. The fill byte is the page number modulo 256,
// so page 3000 holds 184. The file has no end chunk, which must not lead to a message once all the
// pages counted in the header have been read.
TEST_F(PlrFile, ManyPagesInReverseOrder)
{
    std::vector<uint8_t> bytes = chunk(1, 0, headerPayload(3000));
    for (int32_t n = 3000; n >= 1; --n) {
        const auto c = chunk(2, 0, pagePayload(n, static_cast<uint8_t>(n)));
        bytes.insert(bytes.end(), c.begin(), c.end());
    }
    test::writeFile(dir.file("many.plr"), bytes);
    FaxDocument doc;
    ASSERT_EQ(loadDocument(dir.file("many.plr"), doc, &host, messages), LoadStatus::Ok);
    ASSERT_EQ(doc.pageCount(), 3000);
    for (int32_t n : {1, 2, 1500, 2999, 3000})
        EXPECT_EQ(doc.page(n)->row(1)[1], static_cast<uint8_t>(n)) << n;
}

// The tool registered under code 0 takes objects whose own type has no tool. Message 124 names the
// type, and the fallback must keep type, name and data as they were so that saving gives back the
// identical file.
TEST_F(PlrFile, UnknownObjectSurvivesLoadAndSaveUnchanged)
{
    test::BytesTool& unknown = host.add(0);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    const auto bytes = concat(chunk(1, 0, headerPayload(1)), chunk(2, 1, pagePayload(1, 0xFF, 1728, 4)),
                              chunk(4, 0x10001, cadrePayload(0x27, data)), chunk(3, 0, {}));
    test::writeFile(dir.file("in.plr"), bytes);

    sink.expect(124, kIdOk, "(code = 0x27)");
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(dir.file("in.plr"), doc, &host, messages, 99), LoadStatus::Ok);
    ASSERT_EQ(doc.page(1)->cadreCount(), 1);
    const Cadre* c = doc.page(1)->firstCadre;
    EXPECT_EQ(c->type, 0x27u);
    EXPECT_EQ(c->tool, unknown.module());
    EXPECT_EQ(unknown.lastWindowOrSize, 5); // the data size instead of the window

    EXPECT_EQ(writeDocument(dir.file("out.plr"), doc, &host, nullptr), 1);
    EXPECT_EQ(test::readFile(dir.file("out.plr")), bytes);
}

// No tool is registered under code 0 here, so the object of type 0x40 cannot be kept. Its three
// data bytes still have to be passed over, or the next chunk header would be read from the wrong
// place.
TEST_F(PlrFile, ObjectsWithoutAnyToolAreSkippedWithTheirData)
{
    const auto bytes = concat(chunk(1, 0, headerPayload(1)), chunk(2, 2, pagePayload(1, 0xFF)),
                              chunk(4, 0x10001, cadrePayload(0x40, {7, 7, 7})),
                              chunk(4, 0x20001, cadrePayload(0x18, {8})), chunk(3, 0, {}));
    test::writeFile(dir.file("in.plr"), bytes);
    sink.expect(124, kIdOk, "0x40");
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(dir.file("in.plr"), doc, &host, messages), LoadStatus::Ok);
    ASSERT_EQ(doc.page(1)->cadreCount(), 1);
    EXPECT_EQ(doc.page(1)->firstCadre->type, 0x18u);
}

// A tool that is found but cannot read stops the loading of objects for that page. The second
// cadre of page 1 is therefore lost although its own tool would work, while page 2 is loaded as
// usual. Read is never called on the unreadable tool, and no message is shown.
TEST_F(PlrFile, ToolWithoutReadEndsThePageObjects)
{
    test::BytesTool& perso = host.add(0x20);
    perso.readable = false;
    const auto bytes = concat(chunk(1, 0, headerPayload(2)), chunk(2, 2, pagePayload(1, 0xFF)),
                              chunk(4, 0x10001, cadrePayload(0x20, {1})), chunk(4, 0x20001, cadrePayload(0x18, {2})),
                              chunk(2, 1, pagePayload(2, 0xFF)), chunk(4, 0x10002, cadrePayload(0x18, {3})),
                              chunk(3, 0, {}));
    test::writeFile(dir.file("in.plr"), bytes);
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(dir.file("in.plr"), doc, &host, messages), LoadStatus::Ok);
    EXPECT_EQ(doc.page(1)->cadreCount(), 0);
    EXPECT_EQ(doc.page(2)->cadreCount(), 1);
    EXPECT_EQ(perso.reads, 0);
}

// An object without data is dropped without calling Read, and the page goes on with the next one.
// This is milder than a tool that cannot read, which ends the page's objects. The count of one
// read belongs to the second cadre.
TEST_F(PlrFile, ObjectOfAFoundToolWithoutDataIsDropped)
{
    const auto bytes = concat(chunk(1, 0, headerPayload(1)), chunk(2, 2, pagePayload(1, 0xFF)),
                              chunk(4, 0x10001, cadrePayload(0x18, {})),
                              chunk(4, 0x20001, cadrePayload(0x18, {8})), chunk(3, 0, {}));
    test::writeFile(dir.file("in.plr"), bytes);
    FaxDocument doc;
    doc.setToolHost(&host);
    ASSERT_EQ(loadDocument(dir.file("in.plr"), doc, &host, messages), LoadStatus::Ok);
    EXPECT_EQ(doc.page(1)->cadreCount(), 1);
    EXPECT_EQ(line.reads, 1);
}

TEST_F(PlrFile, FailedReadEndsThatPageOnly)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 2);
    addPage(doc, kPortrait, kNormal, 2);
    const std::string path = save(doc);
    doc.clearPages();

    // The first Read fails: page 1 loses both objects, page 2 keeps its own.
    struct FailFirst : test::BytesTool {
        using BytesTool::BytesTool;
        int32_t Read(intptr_t w, Cadre* c, const void* d, int32_t n) override
        {
            // Only the first call fails. This relies on the base Read counting failed calls too,
            // since otherwise reads would stay at 0 and page 2 would fail as well.
            failRead = reads == 0;
            return BytesTool::Read(w, c, d, n);
        }
    };
    auto tool = std::make_unique<FailFirst>(0x18);
    // Hands out the failing tool for type 0x18 in place of the fixture's line tool. Both the tool
    // and this host are declared before the loaded document, so they outlive it and can still free
    // its objects' data.
    struct OneHost : CadreToolHost {
        CadreTool* t;
        CadreTool* findTool(uint32_t code) override { return code == 0x18 ? t : nullptr; }
        CadreTool* toolOf(const Cadre&) override { return t; }
    } oneHost;
    oneHost.t = tool.get();
    FaxDocument back;
    back.setToolHost(&oneHost);
    ASSERT_EQ(loadDocument(path, back, &oneHost, messages), LoadStatus::Ok);
    ASSERT_EQ(back.pageCount(), 2);
    // The failed read also ends the page, so the second cadre of page 1 is not tried.
    EXPECT_EQ(back.page(1)->cadreCount(), 0);
    EXPECT_EQ(back.page(2)->cadreCount(), 2);
}

struct DamageRow {
    const char* name;
    std::size_t cutAt; // file truncated to this many bytes (0: use the edit)
    LoadStatus status;
    int pages; // pages kept
    bool corruptedNote; // "Corrupted file" shown
};

// PlrFile is already a gtest Test, so the parameter comes from WithParamInterface. TestWithParam
// would add a second Test base.
class DamagedFile : public PlrFile, public ::testing::WithParamInterface<DamageRow> { };

// Damage in the header or the first page makes the load fail with no pages. Once the first page is
// complete the load succeeds with the whole pages read so far, and a shortfall against the
// header's page count is reported as a corrupted file.
TEST_P(DamagedFile, KeepsWhatCanBeRead)
{
    // Three pages of 16 x 2 pixels: header 48 bytes, each page 16 + 36 + 4 bytes.
    const auto bytes = concat(chunk(1, 0, headerPayload(3)), chunk(2, 0, pagePayload(1, 1)),
                              chunk(2, 0, pagePayload(2, 2)), chunk(2, 0, pagePayload(3, 3)), chunk(3, 0, {}));
    const DamageRow& row = GetParam();
    // cutAt is the number of bytes kept from the start, so 0 writes an empty file.
    test::writeFile(dir.file("bad.plr"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(row.cutAt)));
    if (row.status == LoadStatus::NoHeader)
        sink.expect(123, kIdOk);
    if (row.corruptedNote)
        sink.expect(-1, kIdOk, "Corrupted file");
    FaxDocument doc;
    EXPECT_EQ(loadDocument(dir.file("bad.plr"), doc, &host, messages), row.status);
    EXPECT_EQ(doc.pageCount(), row.pages);
}

// Each page takes 56 bytes, so 48 + 2 * 56 = 160 ends right after page 2, and 54 more bytes reach
// halfway into the four row bytes of page 3. A partly read page is dropped. A missing end chunk
// alone is not reported, because all three pages are there.
INSTANTIATE_TEST_SUITE_P(Cuts, DamagedFile,
                         ::testing::Values(DamageRow{"empty_file", 0, LoadStatus::NoHeader, 0, false},
                                           DamageRow{"header_record_cut", 40, LoadStatus::NoHeader, 0, false},
                                           DamageRow{"first_page_rows_cut", 48 + 16 + 36 + 2, LoadStatus::InvalidFirstPage, 0, false},
                                           DamageRow{"third_page_missing", 48 + 2 * 56, LoadStatus::Ok, 2, true},
                                           DamageRow{"third_page_rows_cut", 48 + 2 * 56 + 16 + 36 + 2, LoadStatus::Ok, 2, true},
                                           DamageRow{"end_chunk_missing", 48 + 3 * 56, LoadStatus::Ok, 3, false},
                                           DamageRow{"whole_file", 48 + 3 * 56 + 16, LoadStatus::Ok, 3, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlrFile, CorruptPageHeadersAreRejected)
{
    // bytes per row wider than the memory stride, and a negative row count.
    PageHeader wide{16, 2, 9, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> p(kPageHeaderSize);
    encodePageHeader(wide, p.data());
    // Two rows of 9 bytes are supplied, so the payload agrees with its header. The page is refused
    // because 16 pixels have a stride of only 4 bytes, and 9 would run over into the following
    // rows.
    p.resize(p.size() + 18, 0);
    test::writeFile(dir.file("wide.plr"), concat(chunk(1, 0, headerPayload(1)), chunk(2, 0, p), chunk(3, 0, {})));
    FaxDocument doc;
    EXPECT_EQ(loadDocument(dir.file("wide.plr"), doc, &host, messages), LoadStatus::InvalidFirstPage);

    // A header that claims more rows than the file holds does not allocate them all.
    PageHeader tall{1728, 16384, 216, 0, 0, 1, 0, 0, 0};
    encodePageHeader(tall, p.data());
    // Only the 36-byte header is left, while it claims 16384 * 216 bytes of rows, about 3.5
    // million.
    p.resize(kPageHeaderSize);
    test::writeFile(dir.file("tall.plr"), concat(chunk(1, 0, headerPayload(1)), chunk(2, 0, p)));
    EXPECT_EQ(loadDocument(dir.file("tall.plr"), doc, &host, messages), LoadStatus::InvalidFirstPage);
}

// Rows in the file are unpadded whatever platform wrote them, and the stride in memory follows the
// running program. A 1128-pixel row thus goes from 141 to 144 bytes under every code, even for
// code 3, where rowStride itself would give 142. Byte 140 of row 2 is the last row byte in the
// file, so it would be wrong if padding were expected between the rows.
TEST_F(PlrFile, PlatformCodeOfTheWriterIsNotUsed)
{
    for (uint32_t code : {0u, 1u, 2u, 3u, 4u, 77u}) {
        test::writeFile(dir.file("p.plr"), concat(chunk(1, 0, headerPayload(1, code)), chunk(2, 0, pagePayload(1, 0xAB, 1128, 3)), chunk(3, 0, {})));
        FaxDocument doc;
        ASSERT_EQ(loadDocument(dir.file("p.plr"), doc, &host, messages), LoadStatus::Ok) << code;
        EXPECT_EQ(doc.page(1)->stride, 144);
        EXPECT_EQ(doc.page(1)->row(2)[140], 0xAB);
    }
}

// The first save must succeed before the tool is made to fail, so that there is a file to lose.
// The added page makes the new content differ from the old. After the failure the old bytes
// remain, the document still counts as modified and the folder holds just the one file.
TEST_F(PlrFile, FailedSaveLeavesThePreviousFileIntact)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 1);
    const std::string path = save(doc);
    const auto before = test::readFile(path);

    addPage(doc, kPortrait, kFine, 1);
    doc.setModified(true);
    line.failWrite = true;
    EXPECT_EQ(writeDocument(path, doc, &host, nullptr), 0);
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_TRUE(doc.modified());
    // No temporary file is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1);
}

// An empty path and one of 261 characters are refused before any file is created, so createFailed
// stays false. A missing folder is a real creation failure and sets it. In all three cases the
// document keeps its empty path.
TEST_F(PlrFile, SaveRejectsBadPathsAndReportsCreateFailure)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 0);
    bool createFailed = false;
    EXPECT_EQ(writeDocument("", doc, &host, nullptr, &createFailed), 0);
    EXPECT_FALSE(createFailed);
    EXPECT_EQ(writeDocument(std::string(261, 'a'), doc, &host, nullptr, &createFailed), 0);
    EXPECT_FALSE(createFailed);
    EXPECT_TRUE(doc.path().empty());
    const std::string missing = dir.file("no/such/folder/doc.plr");
    EXPECT_EQ(writeDocument(missing, doc, &host, nullptr, &createFailed), 0);
    EXPECT_TRUE(createFailed);
    EXPECT_TRUE(doc.path().empty());
}

// Here the file could be created and it is the tool that fails afterwards. A document without a
// path then takes the new one even though no file remains, unlike after a refused path or a failed
// creation.
TEST_F(PlrFile, FailedSaveSetsAnEmptyPath)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 1);
    line.failWrite = true;
    EXPECT_EQ(writeDocument(dir.file("x.plr"), doc, &host, nullptr), 0);
    EXPECT_EQ(doc.path(), dir.file("x.plr"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.plr")));
}

// The cursor is opened with a page index counted from 0. next returns 1 with a cadre and its data
// size, 0 when the page has no more cadres and -1 when no valid cadre chunk follows. After each 1
// the caller must read the data before calling next again, because next carries on from the
// current place in the file.
TEST_F(PlrFile, CadreCursorWalksOnePage)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 0);
    addPage(doc, kPortrait, kNormal, 2);
    const std::string path = save(doc);

    auto first = CadreCursor::open(path, 0);
    ASSERT_TRUE(first);
    Cadre c{};
    uint32_t size = 99;
    EXPECT_EQ(first->next(&c, &size), 0);

    auto cursor = CadreCursor::open(path, 1);
    ASSERT_TRUE(cursor);
    ASSERT_EQ(cursor->next(&c, &size), 1);
    EXPECT_EQ(size, 16u);
    // The buffer must have the size that next reported, here 16 bytes.
    std::vector<uint8_t> data(size);
    EXPECT_EQ(cursor->data(data.data()), 1);
    EXPECT_EQ(data, std::vector<uint8_t>(16, 1));
    ASSERT_EQ(cursor->next(&c, &size), 1);
    EXPECT_EQ(c.left, 10);
    // Not reading the data makes the next header garbage.
    EXPECT_EQ(cursor->next(&c, &size), -1);

    // The file has two pages, so 1 is the last valid index.
    EXPECT_FALSE(CadreCursor::open(path, 2));
    EXPECT_FALSE(CadreCursor::open(path, -1));
}

} // namespace
} // namespace orvalis

namespace orvalis {
namespace {

// findPage takes a page number counted from 1, unlike CadreCursor::open. The three pages differ in
// size, so the reader cannot reach one by multiplying a fixed page length, and their cadre counts
// of 1, 0 and 2 show that the right chunk was found.
TEST_F(PlrFile, FindPageWorksFromAnyPosition)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 1);
    addPage(doc, kLandscape, kFine, 0);
    addPage(doc, kPortrait, kFine, 2);
    const std::string path = save(doc);
    FileHeader fh;
    auto reader = PlrReader::findHeader(path, &fh);
    ASSERT_TRUE(reader);
    EXPECT_EQ(fh.pageCount, 3u);
    PageHeader h;
    uint32_t cadres = 0;
    // Each search starts where the last left off: inside a page's rows.
    for (int32_t n : {2, 1, 3, 3, 1, 2}) {
        ASSERT_EQ(reader->findPage(n, &h, &cadres), 1) << n;
        EXPECT_EQ(h.pageNumber, n);
        EXPECT_EQ(cadres, n == 1 ? 1u : n == 2 ? 0u
                                               : 2u);
    }
    EXPECT_EQ(reader->findPage(0, &h, &cadres), -1);
    EXPECT_EQ(reader->findPage(4, &h, &cadres), -1);
}

} // namespace
} // namespace orvalis

namespace orvalis {
namespace {

// Saving to a link must replace the content of the file it points to. Putting a new file in the
// link's own place would turn the link into a regular file and leave real.plr with its single
// page. The mode 0640, read and write for the owner and read for the group, has to survive as
// well.
TEST_F(PlrFile, SaveKeepsModeAndWritesThroughALink)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 0);
    const std::string real = save(doc, "real.plr");
    ::chmod(real.c_str(), 0640);
    const std::string link = dir.file("link.plr");
    std::filesystem::create_symlink(real, link);

    addPage(doc, kPortrait, kNormal, 0);
    ASSERT_EQ(writeDocument(link, doc, &host, nullptr), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // Loading by the real path proves that the second page went into the target.
    FaxDocument back;
    ASSERT_EQ(loadDocument(real, back, &host, messages), LoadStatus::Ok);
    EXPECT_EQ(back.pageCount(), 2);
}

// saveDocument shows message 224 only when the file cannot be created. The second save reaches the
// tool and fails there, and since nothing is announced to the sink for it, a message would fail
// the test.
TEST_F(PlrFile, SaveShowsMessage224WhenTheFileCannotBeCreated)
{
    FaxDocument doc;
    addPage(doc, kPortrait, kNormal, 0);
    sink.expect(224, kIdOk);
    EXPECT_EQ(saveDocument(dir.file("no/dir/x.plr"), doc, &host, nullptr, messages), 0);
    // A failing tool is not a creation failure: no message.
    addPage(doc, kPortrait, kNormal, 1);
    line.failWrite = true;
    EXPECT_EQ(saveDocument(dir.file("x.plr"), doc, &host, nullptr, messages), 0);
}

} // namespace
} // namespace orvalis

// The tool host over real plug-ins loaded with dlopen: loading rules, object
// creation, drawing onto 1-bit pages, output rendering, and saving and
// loading through the tools.
#include "orvalis/pelodesk/tool_host.h"
#include "test_support.h"

#include "orvalis/base/messages.h"
#include "orvalis/doc/plr_format.h"

#include <cstring>
#include <fstream>
#include <iterator>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

// Pixels are packed eight to a byte with the leftmost in the highest bit, and a cleared bit is
// black. For x = 10 that is byte 1, shifted right by 5. The point must lie on the page, as nothing
// is checked.
bool black(const FaxPage& page, int x, int y)
{
    return !((page.row(y)[x >> 3] >> (7 - (x & 7))) & 1);
}

// The target points into the page's own raster, so whatever is drawn through it changes the page.
// Take it after the page is made and do not use it once the raster has been replaced.
MonoTarget targetOf(FaxPage& page)
{
    return {page.raster.data(), page.header.width, page.header.rows, page.stride, page.header.resolution,
            page.header.orientation};
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector.
std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ToolHostTest : public ::testing::Test {
protected:
    // Call it once per test: the links it makes in the folder must not exist yet. The result
    // counts Unknown.so too, so one accepted plug-in gives 2 and one rejected plug-in gives 1.
    int load(std::initializer_list<std::string> tools, bool withUnknown = true)
    {
        makeProgramFolder(m_folder.path(), tools, withUnknown);
        return m_host.loadTools(m_folder.path(), nullptr, nullptr);
    }

    // Declared before the host, so the plug-in files are removed only after the host that loaded
    // them is gone.
    TempFolder m_folder;
    ToolHost m_host;
};

TEST_F(ToolHostTest, plugin_with_only_init_gets_a_command_and_bare_objects)
{
    ASSERT_EQ(load({"only_init"}), 2);
    std::vector<ToolModule*> tools = m_host.commandTools();
    ASSERT_EQ(tools.size(), 1u);
    // The command id is 33793 plus the plug-in's type code, here 33793 + 80 = 33873. Unknown.so
    // was loaded too but is not among the command tools.
    EXPECT_EQ(tools[0]->commandId, 33793 + 0x50);
    EXPECT_STREQ(tools[0]->fileName, "only_init.so");
    EXPECT_EQ(m_host.findByCommand(33793 + 0x50), tools[0]);

    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    Cadre* object = m_host.createObject(page, *tools[0], CadreRect{1, 2, 3, 4}, PageRect{10, 10, 50, 50});
    ASSERT_NE(object, nullptr);
    // A plug-in that offers nothing but its init function supplies no data for its objects, so the
    // object is bare.
    EXPECT_EQ(object->toolData, nullptr);
    EXPECT_EQ(object->type, 0x50u);
    EXPECT_EQ(object->handleFlags, 0x7FEu);
    EXPECT_STREQ(object->toolFileName, "only_init.so");
    MonoTarget target = targetOf(page);
    // The result 0 says that the tool drew nothing; the white pixel inside the object's rectangle
    // confirms it.
    EXPECT_EQ(m_host.drawObject(target, *object, PageRect{0, 0, 1728, 2256}), 0);
    EXPECT_FALSE(black(page, 20, 20));

    // Saved as a bare record: the cadre chunk is exactly 368 bytes long.
    std::string path = m_folder.file("bare.plr");
    ASSERT_EQ(writeDocument(path, document, &m_host, nullptr), 1);
    std::vector<char> bytes = fileBytes(path);
    // The first four terms make 100 bytes and the raster is 2256 rows of 216 bytes, 487296 in all,
    // so the cadre chunk begins at offset 487396.
    size_t cadreChunk = 16 + 32 + 16 + 36 + 2256 * 216;
    ASSERT_GE(bytes.size(), cadreChunk + 16);
    uint32_t type, length;
    // The chunk starts with its type and then its length, four bytes each. memcpy is used because
    // the offset in the buffer need not suit a uint32_t.
    std::memcpy(&type, bytes.data() + cadreChunk, 4);
    std::memcpy(&length, bytes.data() + cadreChunk + 4, 4);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(length, 368u);
}

// A tool that allocates data for its objects must also be able to free it. Only Unknown.so is
// left, hence the 1.
TEST_F(ToolHostTest, init_data_without_free_data_is_rejected)
{
    EXPECT_EQ(load({"no_free"}), 1);
    EXPECT_EQ(m_host.findModule(0x51), nullptr);
}

// A tool that could save its data but not load it again is refused in the same way, again leaving
// only Unknown.so.
TEST_F(ToolHostTest, write_without_read_is_rejected)
{
    EXPECT_EQ(load({"write_no_read"}), 1);
    EXPECT_EQ(m_host.findModule(0x52), nullptr);
}

TEST_F(ToolHostTest, ten_plugins_stop_at_the_ninth_with_message_102)
{
    int result = load({"plain_1", "plain_10", "plain_2", "plain_3", "plain_4", "plain_5", "plain_6", "plain_7",
                       "plain_8", "plain_9"});
    EXPECT_EQ(result, kToolsTooMany);
    // The error code does not mean that nothing was loaded: nine modules stay registered.
    EXPECT_EQ(m_host.modules().size(), 9u);
    ScriptedMessageSink sink = scriptedSink();
    sink.expect(102, kIdOk);
    Messages messages(sink, "Orvalis 2.2.13.4 EN");
    ToolHost::reportLoadResult(result, messages);
    EXPECT_EQ(sink.shown().at(0).style, kMbOk | kMbIconExclamation);
}

// Without Unknown.so the other plug-ins are not kept either, even though only_init loads well in
// other tests.
TEST_F(ToolHostTest, missing_unknown_loads_no_tool_and_shows_101)
{
    EXPECT_EQ(load({"only_init"}, false), kToolsNoUnknown);
    EXPECT_TRUE(m_host.modules().empty());
    ScriptedMessageSink sink = scriptedSink();
    sink.expect(101, kIdOk);
    Messages messages(sink, "Orvalis 2.2.13.4 EN");
    ToolHost::reportLoadResult(kToolsNoUnknown, messages);
}

TEST_F(ToolHostTest, unknown_is_registered_last_in_the_list)
{
    ASSERT_EQ(load({"only_init", "data_tool"}), 3);
    std::vector<ToolModule*> list = m_host.modules();
    EXPECT_EQ(list.back()->typeCode, 0);
    EXPECT_STREQ(list.back()->fileName, "Unknown.so");
    // The modules are also chained through next, in the same order as the list.
    EXPECT_EQ(list.front()->next, list[1]);
}

// When the tool leaves the page untouched, drawObject calls the given function once with a frame
// to outline and still returns 0.
TEST_F(ToolHostTest, tool_drawing_nothing_gets_an_outline_one_pixel_inside)
{
    ASSERT_EQ(load({"blank_tool"}), 2);
    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    Cadre* object =
        m_host.createObject(page, *m_host.findModule(0x54), CadreRect{}, PageRect{100, 200, 300, 400});
    MonoTarget target = targetOf(page);
    PageRect frame{};
    int calls = 0;
    EXPECT_EQ(m_host.drawObject(target, *object, PageRect{0, 0, 1728, 2256},
                                [&](const PageRect& r) {
                                    frame = r;
                                    ++calls;
                                }),
              0);
    EXPECT_EQ(calls, 1);
    // Only two sides move: the top goes from 200 to 201 and the right from 300 to 299, while left
    // and bottom stay at 100 and 400.
    EXPECT_EQ(frame.left, 100);
    EXPECT_EQ(frame.top, 201);
    EXPECT_EQ(frame.right, 299);
    EXPECT_EQ(frame.bottom, 400);
}

// One page shape to draw on; the name becomes the end of the test's name and must be unique in the
// suite.
struct DrawCase {
    const char* name;
    Orientation orientation;
    Resolution resolution;
};

class DrawOnPage : public ToolHostTest, public ::testing::WithParamInterface<DrawCase> { };

// The clip ends at x = 35 and so cuts the object, which would reach 40. Neither edge falls on a
// byte boundary, so partly covered bytes are tested, and the same rectangle must come out for each
// orientation and resolution.
TEST_P(DrawOnPage, object_covers_exactly_its_page_rectangle_within_the_clip)
{
    ASSERT_EQ(load({"data_tool"}), 2);
    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& page = document.appendPage(createBlankPage(GetParam().orientation, GetParam().resolution));
    Cadre* object = m_host.createObject(page, *m_host.findModule(0x53), CadreRect{}, PageRect{10, 20, 40, 33});
    MonoTarget target = targetOf(page);
    ASSERT_EQ(m_host.drawObject(target, *object, PageRect{0, 0, 35, 1000}), 1);
    for (int y = 15; y < 40; ++y)
        for (int x = 5; x < 45; ++x) {
            // Right and bottom edges are exclusive: columns 10 to 34 and rows 20 to 32 are black.
            // The loops reach at least five pixels beyond on each side to catch stray ink.
            bool inside = x >= 10 && x < 35 && y >= 20 && y < 33;
            EXPECT_EQ(black(page, x, y), inside) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DrawOnPage,
                         ::testing::Values(DrawCase{"fine_portrait", kPortrait, kFine},
                                           DrawCase{"normal_portrait", kPortrait, kNormal},
                                           DrawCase{"normal_landscape", kLandscape, kNormal},
                                           DrawCase{"fine_landscape", kLandscape, kFine}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two objects lie on different rows, one from a tool that takes part in output and one from a
// screen-only tool. The rendered copy shows the first and leaves the second out.
TEST_F(ToolHostTest, output_draws_only_tools_with_output_bit_and_pads_to_16_bits)
{
    ASSERT_EQ(load({"data_tool", "screen_tool"}), 3);
    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& page = document.appendPage(createBlankPage(kLandscape, kNormal));
    m_host.createObject(page, *m_host.findModule(0x53), CadreRect{}, PageRect{0, 0, 8, 1});
    m_host.createObject(page, *m_host.findModule(0x55), CadreRect{}, PageRect{0, 5, 8, 6});
    int32_t stride = 0;
    std::vector<uint8_t> image = m_host.renderPageForOutput(page, false, &stride);
    // A landscape row at normal resolution has 1128 pixels, which is 141 bytes, and is padded to
    // an even 142.
    EXPECT_EQ(stride, 142);
    ASSERT_EQ(image.size(), 1728u * 142u);
    EXPECT_EQ(image[0], 0x00);
    EXPECT_EQ(image[5 * 142], 0xFF);
    EXPECT_FALSE(black(page, 0, 0)) << "the page raster itself is untouched";
}

// Renders the same page once from memory and once while its raster is still in the file. Both
// images must agree, and rendering must not pull the raster into memory.
TEST_F(ToolHostTest, output_of_a_page_still_in_its_file_leaves_it_there)
{
    ASSERT_EQ(load({"data_tool"}), 2);
    FaxDocument saved;
    saved.setToolHost(&m_host);
    FaxPage& landscape = saved.appendPage(createBlankPage(kLandscape, kNormal));
    landscape.row(3)[140] = 0x0F; // the last byte of a 141-byte row, 144 apart in memory
    m_host.createObject(landscape, *m_host.findModule(0x53), CadreRect{}, PageRect{0, 0, 8, 1});
    int32_t stride = 0;
    const std::vector<uint8_t> fromMemory = m_host.renderPageForOutput(landscape, false, &stride);
    const std::string path = m_folder.file("stored.plr");
    ASSERT_EQ(writeDocument(path, saved, &m_host, nullptr), 1);

    ScriptedMessageSink sink = scriptedSink();
    Messages messages(sink, "Orvalis");
    FaxDocument document;
    document.setToolHost(&m_host);
    ASSERT_EQ(loadDocument(path, document, &m_host, messages), LoadStatus::Ok);
    // Looks at the held page directly; the assertion below makes sure that its raster is still in
    // the file, since the comparison would prove nothing otherwise.
    const FaxPage& page = *document.heldPages()[0];
    ASSERT_FALSE(page.raster.inMemory());
    // The marked last byte of row 3 would land elsewhere if the rows were read with the wrong
    // distance between them.
    EXPECT_EQ(m_host.renderPageForOutput(page, false, &stride), fromMemory);
    EXPECT_FALSE(page.raster.inMemory());
}

// The session's hook: what the transmission sees of a page's objects.
struct NetLog {
    static std::vector<std::pair<void*, std::string>> sent;
    // The hook takes a plain function pointer, which cannot carry an object, so the log is static.
    // Each call keeps the window it was given and the text.
    static int32_t send(void* window, void*, const char* text)
    {
        sent.emplace_back(window, text);
        return 200;
    }
};
std::vector<std::pair<void*, std::string>> NetLog::sent;

// Four tools each put one object on a row of their own. Drawing and sending pick from them
// separately by their output bits.
TEST_F(ToolHostTest, page_objects_hook_draws_output_bit_0_and_sends_output_bit_1)
{
    ASSERT_EQ(load({"data_tool", "screen_tool", "net_tool", "net_screen_tool"}), 5);
    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    m_host.createObject(page, *m_host.findModule(0x53), CadreRect{}, PageRect{0, 0, 8, 1});
    m_host.createObject(page, *m_host.findModule(0x55), CadreRect{}, PageRect{0, 2, 8, 3});
    m_host.createObject(page, *m_host.findModule(0x58), CadreRect{}, PageRect{0, 4, 8, 5});
    m_host.createObject(page, *m_host.findModule(0x59), CadreRect{}, PageRect{0, 6, 8, 7});
    // Called through the PageObjects interface, not the host's own methods. The caller supplies
    // the image and its row length.
    PageObjects& hook = m_host;
    std::vector<uint8_t> image(2256u * 216u, 0xFF);
    hook.drawObjects(page, image.data(), 216);
    EXPECT_EQ(image[0], 0x00) << "output bit 0: drawn";
    EXPECT_EQ(image[2 * 216], 0xFF) << "screen only: not drawn";

    // The log is shared by the whole program, so it is emptied before counting.
    NetLog::sent.clear();
    // The window 7 is a marker: the hook must replace it with the address of the transport, as
    // checked below.
    NetInterface net{reinterpret_cast<void*>(7), NetLog::send, nullptr, nullptr};
    int transport = 0;
    EXPECT_TRUE(hook.sendObjectData(page, net, &transport, nullptr));
    ASSERT_EQ(NetLog::sent.size(), 1u) << "only the tool with output bit 1";
    EXPECT_EQ(NetLog::sent[0].first, &transport) << "the transport is the tool's window";
    EXPECT_EQ(NetLog::sent[0].second, "OBJECT 0x58");
}

TEST_F(ToolHostTest, type_codes_have_the_hosts_names)
{
    EXPECT_STREQ(toolTypeName(0x18), "Line");
    EXPECT_STREQ(toolTypeName(0x20), "Perso");
    EXPECT_STREQ(toolTypeName(0x27), "Shape");
    EXPECT_STREQ(toolTypeName(0), "Unknown");
    // A code without a name gives an empty string, not a null pointer, which EXPECT_STREQ would
    // tell apart.
    EXPECT_STREQ(toolTypeName(0x77), "");
}

// Only row 3 has ink. Rows 2 and 3 form a pair and both come out black, while row 4 belongs to the
// next pair and stays white. The number of rows is not halved.
TEST_F(ToolHostTest, forced_normal_merges_line_pairs_keeping_black)
{
    ASSERT_EQ(load({"data_tool"}), 2);
    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    m_host.createObject(page, *m_host.findModule(0x53), CadreRect{}, PageRect{0, 3, 8, 4});
    // The stride is not asked for, and a null pointer is accepted for it.
    std::vector<uint8_t> image = m_host.renderPageForOutput(page, true, nullptr);
    EXPECT_EQ(image[2 * 216], 0x00);
    EXPECT_EQ(image[3 * 216], 0x00);
    EXPECT_EQ(image[4 * 216], 0xFF);
}

TEST_F(ToolHostTest, empty_page_check_finds_the_blank_page)
{
    ASSERT_EQ(load({"data_tool"}), 2);
    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& first = document.appendPage(createBlankPage(kPortrait, kFine));
    m_host.createObject(first, *m_host.findModule(0x53), CadreRect{}, PageRect{100, 100, 108, 101});
    // The page's raster is blank and its only ink is an object, so objects must count as ink. One
    // blank page added below is enough to turn the answer to false.
    EXPECT_TRUE(m_host.pagesHaveInk(document, kFine));
    document.appendPage(createBlankPage(kPortrait, kFine));
    EXPECT_FALSE(m_host.pagesHaveInk(document, kFine));
}

// A document holding an object of type 0x27 whose plug-in is missing.
void writeShapeDocument(const std::string& path, ToolHost& host, const unsigned char* block)
{
    // An assertion that fails in this helper ends only the helper, not the test that called it.
    FaxDocument document;
    document.setToolHost(&host);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    // Created through Unknown, whose type code is 0, and then relabelled below as type 0x27 with
    // its own file name. The saved file thus looks like one from a program that had the plug-in.
    Cadre* object = host.createObject(page, *host.findModule(0), CadreRect{5, 6, 7, 8}, PageRect{100, 120, 400, 300});
    object->type = 0x27;
    std::snprintf(object->toolFileName, sizeof object->toolFileName, "Shape.dll");
    // Gives Unknown the object's data through its Read function, so that saving writes these bytes
    // back. The block must hold 100 bytes.
    ASSERT_EQ(host.findTool(0)->Read(100, object, block, 100), 1);
    ASSERT_EQ(writeDocument(path, document, &host, nullptr), 1);
}

TEST_F(ToolHostTest, object_of_a_missing_tool_survives_load_and_save_byte_for_byte)
{
    ASSERT_EQ(load({"data_tool"}), 2);
    unsigned char block[100];
    // Runs from 255 down to 156, so no two bytes are equal and a shifted or shortened copy would
    // show.
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(255 - i);
    std::string original = m_folder.file("shape.plr");
    writeShapeDocument(original, m_host, block);

    ScriptedMessageSink sink = scriptedSink();
    // Loading must warn that the tool is missing and name its type; the load itself still
    // succeeds.
    sink.expect(124, kIdOk, "0x27");
    Messages messages(sink, "Orvalis 2.2.13.4 EN");
    FaxDocument document;
    document.setToolHost(&m_host);
    ASSERT_EQ(loadDocument(original, document, &m_host, messages), LoadStatus::Ok);
    // Pages are numbered from 1.
    FaxPage* page = document.page(1);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->firstCadre, nullptr);
    Cadre& object = *page->firstCadre;
    EXPECT_EQ(object.type, 0x27u);
    // Unknown takes charge of the object, while the type and file name keep the values from the
    // file, which saving needs.
    EXPECT_EQ(object.tool, m_host.findModule(0));
    EXPECT_STREQ(object.toolFileName, "Shape.dll");

    // The placeholder is drawn (hatch ink inside the rectangle only).
    MonoTarget target = targetOf(*page);
    // Drawing puts the hatch into the page's own raster. The raster therefore has to be made white
    // again before saving, or the two files would differ.
    ASSERT_EQ(m_host.drawObject(target, object, PageRect{0, 0, 1728, 2256}), 1);
    int ink = 0;
    for (int y = 120; y < 300; ++y)
        for (int x = 100; x < 400; ++x)
            ink += black(*page, x, y);
    EXPECT_GT(ink, 1000);
    // Columns 99 and 400 are the first ones outside, because the right edge is exclusive.
    EXPECT_FALSE(black(*page, 99, 150));
    EXPECT_FALSE(black(*page, 400, 150));

    // Saved back: the same file, byte for byte (rectangles, type, name, data).
    page->raster.assign(page->raster.size(), 0xFF);
    std::string copy = m_folder.file("copy.plr");
    ASSERT_EQ(writeDocument(copy, document, &m_host, nullptr), 1);
    EXPECT_EQ(fileBytes(copy), fileBytes(original));
}

TEST_F(ToolHostTest, object_with_an_absurd_rectangle_from_a_file_is_not_drawn)
{
    ASSERT_EQ(load({"data_tool"}), 2);
    FaxDocument document;
    document.setToolHost(&m_host);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kNormal));
    Cadre* object = m_host.createObject(page, *m_host.findModule(0x53), CadreRect{}, PageRect{0, 0, 10, 10});
    // The object is created with a valid rectangle and then changed to what a file might hold. The
    // width of 4000000000 does not fit in a 32-bit int, so simple subtraction would overflow.
    object->left = -2000000000;
    object->right = 2000000000;
    object->top = 5;
    object->bottom = 2147483647;
    MonoTarget target = targetOf(page);
    EXPECT_EQ(m_host.drawObject(target, *object, PageRect{0, 0, 1728, 1128}), 0);
    // The point lies inside both the rectangle and the clip, so ink here would show that the
    // object was drawn after all.
    EXPECT_FALSE(black(page, 5, 6));
}

} // namespace

// The Perso tool: the real plug-in loaded as the host loads it (exports,
// module values, the saved record, reading damaged records, the glyph cache,
// drawing, the VTEXT exchange) and its field model and dialog linked directly.
#include "perso_field.h"
#include "properties.h"

#include "orvalis/tools/orvalis_tool.h"
#include "tool_exports.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QToolButton>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace perso;

std::string pluginPath()
{
    // The environment variable wins over the path compiled in, so the same test binary can be run
    // against another stage folder.
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    return std::string(stage ? stage : PERSO_STAGE_DIR) + "/Tools/perso.so";
}

// Gives null for a name the plug-in does not export. T must be the pointer type that belongs to
// the name, since nothing checks the cast.
template <typename T>
T bound(void* handle, const char* name)
{
    return reinterpret_cast<T>(dlsym(handle, name));
}

// The plug-in with its module initialised and one object with data.
class PersoTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes a plug-in with an unresolved function fail here and not in the middle of
        // a test. RTLD_LOCAL keeps its symbols apart from the field model that is linked into this
        // program as well.
        m_handle = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        // The module starts with a pattern and not with zeros, so a value that Init leaves out is
        // seen as wrong by the test of the module values.
        std::memset(&m_module, 0x5A, sizeof m_module);
        ASSERT_EQ(bound<ToolInitFn>(m_handle, "Init")(&m_module, nullptr, nullptr), 1);
        initData = bound<ToolInitDataCadreFn>(m_handle, "InitDataCadre");
        freeData = bound<ToolFreeDataCadreFn>(m_handle, "FreeDataCadre");
        copyData = bound<ToolCopyDataCadreFn>(m_handle, "CopyDataCadre");
        read = bound<ToolReadFn>(m_handle, "Read");
        write = bound<ToolWriteFn>(m_handle, "Write");
        dataSize = bound<ToolGetDataSizeFn>(m_handle, "GetDataSize");
        keys = bound<ToolGetPersoKeysFn>(m_handle, "GetPersoKeys");
        update = bound<ToolUpdateDataFn>(m_handle, "UpdateData");
        draw = bound<ToolDrawCadreFn>(m_handle, "DrawCadre");
        info = bound<ToolGetCadreInfoFn>(m_handle, "GetCadreInfo");
        netData = bound<ToolQueryNetDataFn>(m_handle, "QueryNetData");
        m_page = PageHeader{1728, 2256, 216, 0, 1, 1, 0, 0, 0};
        // The page header is set before InitDataCadre receives the object. The rectangle, 500 by
        // 30 page pixels, is the one the expected VTEXT lines further down are worked out from.
        object.pageHeader = &m_page;
        object.left = 100;
        object.top = 50;
        object.right = 600;
        object.bottom = 80;
        CadreRect r{100, 50, 600, 80};
        ASSERT_EQ(initData(m_module.privateData, &object, &r), 1);
    }
    void TearDown() override
    {
        // The function pointers are still null when SetUp() stopped at loading. The data is freed
        // before Destroy because the call still needs the module's privateData.
        if (freeData)
            freeData(m_module.privateData, &object);
        if (auto destroy = bound<ToolDestroyFn>(m_handle, "Destroy"))
            destroy(&m_module, nullptr);
    }
    // The object was made inside the plug-in but is used through the class linked here, so both
    // must be built from the same perso_field.h.
    PersoField& field() { return *static_cast<PersoField*>(object.toolData); }
    std::vector<uint8_t> saved()
    {
        // The buffer is filled with 0xEE so that a byte Write skips does not pass for a written
        // zero.
        std::vector<uint8_t> bytes(static_cast<size_t>(dataSize(m_module.privateData, &object)), 0xEE);
        EXPECT_EQ(write(m_module.privateData, nullptr, &object, bytes.data()), 1);
        return bytes;
    }
    void setText(const std::string& text)
    {
        field().setText(text);
        // Setting the text changes only the model; UpdateData then lets the plug-in catch up
        // before the test saves, draws or sends.
        update(object.toolData, &object);
    }

    void* m_handle = nullptr;
    ToolModule m_module{};
    PageHeader m_page{};
    Cadre object{};
    ToolInitDataCadreFn initData = nullptr;
    ToolFreeDataCadreFn freeData = nullptr;
    ToolCopyDataCadreFn copyData = nullptr;
    ToolReadFn read = nullptr;
    ToolWriteFn write = nullptr;
    ToolGetDataSizeFn dataSize = nullptr;
    ToolGetPersoKeysFn keys = nullptr;
    ToolUpdateDataFn update = nullptr;
    ToolDrawCadreFn draw = nullptr;
    ToolGetCadreInfoFn info = nullptr;
    ToolQueryNetDataFn netData = nullptr;
};

TEST_F(PersoTool, exports_exactly_its_fifteen_names)
{
    const std::set<std::string> exported = orvalis::tool_testkit::exportedFunctions(pluginPath());
    ASSERT_FALSE(exported.empty());
    const std::set<std::string> expected{"Init", "Destroy", "Read", "Write",
                                         "Properties", "DrawCadre", "InitDataCadre", "FreeDataCadre",
                                         "GetCadreInfo", "QueryNetData", "QueryCreate", "CopyDataCadre",
                                         "GetDataSize", "GetPersoKeys", "UpdateData"};
    // The sets must be equal, so a helper that becomes visible by accident fails the test just
    // like a missing function.
    EXPECT_EQ(exported, expected);
}

TEST_F(PersoTool, init_fills_the_module_values)
{
    EXPECT_EQ(m_module.typeCode, 0x20);
    EXPECT_EQ(m_module.outputFlags, 2);
    // Bit 0x2 is set in this value; it is the one that the dialog's check box 1001 clears and sets
    // on the object.
    EXPECT_EQ(m_module.handleFlags, 0x87FA);
    EXPECT_EQ(m_module.pointNodeCount, 0);
    EXPECT_EQ(m_module.spareFlag1, 1);
    EXPECT_EQ(m_module.spareFlag2, 1);
    EXPECT_STREQ(m_module.menuName, "Perso");
    EXPECT_STREQ(m_module.description, "Create perso");
    EXPECT_STREQ(m_module.tooltipName, "Perso");
    EXPECT_STREQ(m_module.extraText, "");
    EXPECT_NE(m_module.privateData, nullptr);
}

TEST_F(PersoTool, a_new_field_saves_its_16496_bytes_in_their_layout)
{
    setText("Dear $NAME,");
    const std::vector<uint8_t> bytes = saved();
    // The record holds the key list at 0, the text at 4096, the size at 8192, the face at 8196 and
    // the flags at 8228. The glyph table starts at 8248 and takes 8244 bytes: a head of 52 and 256
    // entries of 32. The key count follows at 16492, which gives 16496 in total.
    ASSERT_EQ(bytes.size(), 16496u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[0]), "NAME\n");
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[4096]), "Dear $NAME,");
    EXPECT_EQ(readInt32(&bytes[8192]), 20);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[8196]), "Times New Roman");
    EXPECT_EQ(readInt32(&bytes[8228]), 0x111);
    for (size_t i = 8232; i < 8248; ++i)
        EXPECT_EQ(bytes[i], 0) << "reserved and font handle byte " << i;
    // The face stands in the record twice: once as the field's setting and once at the head of the
    // glyph table.
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[8248]), "Times New Roman");
    EXPECT_GT(readInt32(&bytes[8248 + 32]), 0) << "line height";
    EXPECT_EQ(readInt32(&bytes[8248 + 48]), 2) << "platform";
    size_t withBitmap = 0;
    for (unsigned c = 0; c < 256; ++c) {
        const uint8_t* e = &bytes[8248 + 52 + c * 32];
        // An entry begins with the size of its bitmap, followed by an address slot. An address
        // means nothing outside the process that made it, so it is saved as zero.
        EXPECT_EQ(readInt32(e + 4), 0) << "address slot of glyph " << c;
        withBitmap += readInt32(e) > 0;
    }
    EXPECT_GT(withBitmap, 150u);
    EXPECT_EQ(readInt32(&bytes[16492]), 1);
}

TEST_F(PersoTool, saved_bytes_read_back_into_the_same_bytes)
{
    setText("Your code: $CODE\r\nSee you, $NAME.");
    // The flags become 0x3A2, centred text in direction 1, so the round trip covers more than the
    // default settings.
    field().setFlags(0x1A2 | (1u << 9));
    update(object.toolData, &object);
    const std::vector<uint8_t> first = saved();
    // The copy starts without data and gets it from Read, so the test has to free it itself;
    // TearDown() knows only the fixture's object.
    Cadre copy{};
    copy.pageHeader = &m_page;
    ASSERT_EQ(read(m_module.privateData, 0, &copy, first.data(), static_cast<int32_t>(first.size())), 1);
    std::vector<uint8_t> second(first.size());
    ASSERT_EQ(write(m_module.privateData, nullptr, &copy, second.data()), 1);
    // The whole record is compared, glyph table included, so the table after reading must match
    // the saved one byte for byte.
    EXPECT_EQ(first, second);
    char list[ORV_PERSO_KEYS_SIZE];
    EXPECT_EQ(keys(m_module.privateData, list, &copy), 2);
    // Keys are listed in the order of the text, each followed by a line feed. The carriage return
    // ends CODE and the full stop ends NAME.
    EXPECT_STREQ(list, "CODE\nNAME\n");
    freeData(m_module.privateData, &copy);
}

// Damaged records: what Read makes of them.
struct ReadRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*damage)(std::vector<uint8_t>&);
    int32_t size;
    std::string text;
    int32_t keyCount;
};

class PersoRead : public PersoTool, public ::testing::WithParamInterface<ReadRow> { };

TEST_P(PersoRead, reads_damaged_records_safely)
{
    setText("Dear $NAME");
    std::vector<uint8_t> bytes = saved();
    GetParam().damage(bytes);
    Cadre loaded{};
    loaded.pageHeader = &m_page;
    // A damaged record of full length is still accepted and repaired; refusal is for one that is
    // too short.
    ASSERT_EQ(read(m_module.privateData, 0, &loaded, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    auto* f = static_cast<PersoField*>(loaded.toolData);
    EXPECT_EQ(f->size(), GetParam().size);
    EXPECT_EQ(f->text(), GetParam().text);
    EXPECT_EQ(f->keyCount(), GetParam().keyCount);
    // The loaded field is written again to see what became of the parts the model does not show,
    // such as the handle, the addresses and the last byte of each string.
    std::vector<uint8_t> again(16496);
    write(m_module.privateData, nullptr, &loaded, again.data());
    EXPECT_EQ(readInt32(&again[8244]), 0);
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_EQ(readInt32(&again[8248 + 52 + c * 32 + 4]), 0);
    EXPECT_EQ(again[4095], 0);
    EXPECT_EQ(again[8227], 0);
    // Flag bits above the lowest eleven must be gone. Bits 9 and 10, the direction, are the
    // highest that may survive.
    EXPECT_EQ(readInt32(&again[8228]) & ~0x7FF, 0);
    freeData(m_module.privateData, &loaded);
}

// The size ends up between 1 and 400: 0 and -5 give 1, 100000 gives 400. A text of 4096 letters
// without a terminator keeps 4095, because the last byte must be zero. The key count is worked out
// from the text again, so a stored 77 turns into 1 for "Dear $NAME".
INSTANTIATE_TEST_SUITE_P(
    Records, PersoRead,
    ::testing::Values(
        ReadRow{"as_saved", [](std::vector<uint8_t>&) {}, 20, "Dear $NAME", 1},
        ReadRow{"size_zero_becomes_one", [](std::vector<uint8_t>& b) { writeInt32(&b[8192], 0); }, 1, "Dear $NAME", 1},
        ReadRow{"huge_size_clamped_to_400", [](std::vector<uint8_t>& b) { writeInt32(&b[8192], 100000); }, 400,
                "Dear $NAME", 1},
        ReadRow{"negative_size_becomes_one", [](std::vector<uint8_t>& b) { writeInt32(&b[8192], -5); }, 1,
                "Dear $NAME", 1},
        ReadRow{"text_without_terminator_is_cut",
                [](std::vector<uint8_t>& b) { std::memset(&b[4096], 'A', 4096); }, 20, std::string(4095, 'A'), 0},
        ReadRow{"stale_key_count_recomputed", [](std::vector<uint8_t>& b) { writeInt32(&b[16492], 77); }, 20,
                "Dear $NAME", 1},
        ReadRow{"garbage_handle_and_addresses_dropped",
                [](std::vector<uint8_t>& b) {
                    writeInt32(&b[8244], 0x12345678);
                    for (unsigned c = 0; c < 256; ++c)
                        writeInt32(&b[8248 + 52 + c * 32 + 4], 0x0BADF00D);
                    // Fills the 32 bytes of the face up to the last one, so the name has no
                    // terminator of its own and byte 8227 must be set to zero on reading.
                    std::memset(&b[8196], 'x', 32);
                    writeInt32(&b[8228], -1);
                },
                20, "Dear $NAME", 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PersoTool, read_refuses_a_short_record)
{
    std::vector<uint8_t> bytes = saved();
    Cadre loaded{};
    // One byte less than the record size is enough for a refusal. The object then has no data, so
    // there is nothing to free.
    EXPECT_EQ(read(m_module.privateData, 0, &loaded, bytes.data(), 16495), 0);
    EXPECT_EQ(loaded.toolData, nullptr);
}

// Key parsing.
struct KeyRow {
    const char* name;
    std::string text;
    int result;
    std::string keys;
};

class PersoKeys : public ::testing::TestWithParam<KeyRow> { };

TEST_P(PersoKeys, parses_the_placeholders)
{
    std::string list;
    int count = -1;
    EXPECT_EQ(parseKeys(GetParam().text, list, count), GetParam().result);
    EXPECT_EQ(list, GetParam().keys);
}

// A dollar starts a key and two in a row are a plain dollar, so "5$$" holds no key. In "$A$B" the
// second dollar starts over and A is lost. A dollar before a space, or a key with = or a quote in
// it, makes the text invalid and leaves the list empty. Empty text has its own result, apart from
// text without keys.
INSTANTIATE_TEST_SUITE_P(
    Texts, PersoKeys,
    ::testing::Values(KeyRow{"one_key_before_a_comma", "Dear $NAME,", kKeysFound, "NAME\n"},
                      KeyRow{"double_dollar_is_a_dollar", "Price: 5$$", kKeysMissing, ""},
                      KeyRow{"lone_dollar_is_invalid", "Total $ due", kKeysInvalid, ""},
                      KeyRow{"second_dollar_restarts_the_key", "$A$B", kKeysFound, "B\n"},
                      KeyRow{"two_keys_in_order", "Dear $NAME, your code is $CODE", kKeysFound, "NAME\nCODE\n"},
                      KeyRow{"key_at_line_end", "$FIRST\r\n$LAST", kKeysFound, "FIRST\nLAST\n"},
                      KeyRow{"empty_text", "", kKeysEmptyText, ""},
                      KeyRow{"no_dollar_at_all", "Hello", kKeysMissing, ""},
                      KeyRow{"key_with_equals_refused", "Hi $A=B", kKeysInvalid, ""},
                      KeyRow{"key_with_quote_refused", "Hi $A\"B", kKeysInvalid, ""},
                      KeyRow{"high_byte_key_kept", "Ch\xE8r $PR\xC9NOM", kKeysFound, "PR\xC9NOM\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// The glyph cache.
TEST(GlyphCache, twelve_points_is_32_pixels_at_the_fine_scale_whatever_the_screen)
{
    // The scale is 8 pixels to 3 points: 12 points give 32 and 20 points give 53.3, cut to 53.
    EXPECT_EQ(emPixels(12), 32);
    EXPECT_EQ(emPixels(20), 53);
    GlyphCache cache;
    ASSERT_TRUE(buildGlyphCache(FontSpec{"Arial", 12, 0x10}, cache));
    // Liberation Sans (Arial's metric twin): 'H' stands about 0.72 em tall.
    EXPECT_NEAR(cache.boxHeight('H'), 23, 1);
    EXPECT_EQ(cache.originY('H'), cache.boxHeight('H')) << "origin y is the bitmap top";
    EXPECT_GT(cache.incrementX('H'), 0);
    EXPECT_EQ(cache.incrementY('H'), 0);
    EXPECT_FALSE(cache.hasBitmap(' ')) << "a glyph without ink sends no bitmap";
    EXPECT_EQ(cache.glyphSize(' '), 0);
    // A space still moves the pen, though it has no bitmap; without the advance the words would
    // run together.
    EXPECT_GT(cache.incrementX(' '), 0);
    EXPECT_TRUE(cache.hasBitmap(0x80)) << "the euro sign of Windows-1252";
    // The line height is the number at offset 32 of the table, which lands at 8248 + 32 in the
    // saved record.
    EXPECT_EQ(cache.lineHeight(), readInt32(cache.bytes.data() + 32));
}

struct DirectionRow {
    const char* name;
    int direction;
    int incXSign;
    int incYSign;
};

class GlyphDirection : public ::testing::TestWithParam<DirectionRow> { };

TEST_P(GlyphDirection, advances_follow_the_quarter_turns_with_y_down)
{
    GlyphCache cache;
    ASSERT_TRUE(buildGlyphCache(FontSpec{"Courier New", 12, 0x10u | (unsigned(GetParam().direction) << 9)}, cache));
    // Yields 1, 0 or -1, so the rows state which way the pen moves and not the advance of a
    // certain font.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(cache.incrementX('M')), GetParam().incXSign);
    EXPECT_EQ(sign(cache.incrementY('M')), GetParam().incYSign);
}

// One step of the direction is a quarter turn counterclockwise. As y grows downwards, text that
// runs up the page has a negative y advance.
INSTANTIATE_TEST_SUITE_P(Turns, GlyphDirection,
                         ::testing::Values(DirectionRow{"left_to_right", 0, 1, 0},
                                           DirectionRow{"bottom_to_top", 1, 0, -1},
                                           DirectionRow{"upside_down", 2, -1, 0},
                                           DirectionRow{"top_to_bottom", 3, 0, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(GlyphCache, a_rebuild_leaves_nothing_of_the_previous_cache)
{
    GlyphCache fresh;
    // With false the font is rendered anew and not copied from an earlier build, which is what
    // this comparison needs.
    ASSERT_TRUE(buildGlyphCache(FontSpec{"Arial", 10, 0x10}, fresh, false));
    GlyphCache reused;
    // The bigger face goes in first, so bytes or bitmaps it left behind would show once the
    // smaller font is built into the same cache.
    ASSERT_TRUE(buildGlyphCache(FontSpec{"Times New Roman", 48, 0x12}, reused, false));
    ASSERT_TRUE(buildGlyphCache(FontSpec{"Arial", 10, 0x10}, reused, false));
    EXPECT_EQ(reused.bytes, fresh.bytes);
    EXPECT_EQ(reused.bitmaps, fresh.bitmaps);
    // A font built before comes as a copy equal to a new rendering, with the
    // alignment asked for.
    GlyphCache copied;
    ASSERT_TRUE(buildGlyphCache(FontSpec{"Arial", 10, 0x10}, copied));
    ASSERT_TRUE(buildGlyphCache(FontSpec{"Arial", 10, 0x40}, copied));
    EXPECT_EQ(copied.bitmaps, fresh.bitmaps);
    // The alignment is a number in the table: 0 for left, 1 for right and 2 for centred. It is the
    // one part that may differ between two builds of the same font, so it is set back to 0 before
    // the tables are compared.
    EXPECT_EQ(copied.alignment(), 1);
    writeInt32(copied.bytes.data() + kCacheAlignment, 0);
    EXPECT_EQ(copied.bytes, fresh.bytes);
}

TEST(GlyphCache, windows_faces_resolve_to_their_liberation_twins)
{
    // The metric twins have the same advances: compare with the Liberation names.
    for (auto [windows, liberation] : {std::pair{"Times New Roman", "Liberation Serif"},
                                       std::pair{"Arial", "Liberation Sans"},
                                       std::pair{"Courier New", "Liberation Mono"}}) {
        GlyphCache a;
        GlyphCache b;
        ASSERT_TRUE(buildGlyphCache(FontSpec{windows, 12, 0x10}, a));
        ASSERT_TRUE(buildGlyphCache(FontSpec{liberation, 12, 0x10}, b));
        // The bitmaps are compared and not the tables, because a table also carries a face name.
        EXPECT_EQ(a.bitmaps, b.bitmaps) << windows;
    }
}

// Layout and drawing.
TEST(PersoLayout, a_word_longer_than_the_field_loses_the_character_at_each_break)
{
    PersoField f;
    f.setDefaults();
    f.setFace("Courier New");
    f.setText("ABCDEFGHIJ");
    f.rebuildCache();
    const int32_t advance = f.cache.incrementX('A');
    const auto placed = layoutText(f.text(), f.cache, 0, advance * 4, 400);
    std::string drawn;
    for (const auto& g : placed)
        drawn.push_back(static_cast<char>(g.code));
    EXPECT_EQ(drawn, "ABCDFGHI") << "E and J each became a break";
    EXPECT_EQ(placed[4].y - placed[0].y, f.cache.lineHeight());
}

TEST(PersoLayout, a_space_becomes_the_break)
{
    PersoField f;
    f.setDefaults();
    f.setFace("Courier New");
    f.setText("AB CD");
    f.rebuildCache();
    const int32_t advance = f.cache.incrementX('A');
    const auto placed = layoutText(f.text(), f.cache, 0, advance * 4, 400);
    // The space itself is not placed, so four glyphs remain of five characters and index 2 is the
    // C.
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[2].x - f.cache.originX('C'), 0) << "C starts the second line";
    // A placed glyph carries the corner of its bitmap. Adding origin y gives the baseline, so
    // letters of different height can be compared by line.
    EXPECT_EQ((placed[2].y + f.cache.originY('C')) - (placed[0].y + f.cache.originY('A')), f.cache.lineHeight());
}

struct PlacementRow {
    const char* name;
    uint32_t flags;
    // Negative values are codes and not positions, because line height and text width are known
    // only after the font is built. The lambda in the test turns them into pixels.
    int32_t expectX; // of the first line's origin, before the glyph's own origin x
    int32_t expectY;
};

class PersoPlacement : public ::testing::TestWithParam<PlacementRow> { };

TEST_P(PersoPlacement, first_glyph_starts_where_the_direction_and_alignment_say)
{
    PersoField f;
    f.setDefaults();
    f.setFace("Courier New");
    f.setText("MM");
    f.setFlags(GetParam().flags);
    f.rebuildCache();
    const int32_t lh = f.cache.lineHeight();
    // One of the two advances is zero in each direction, so the size of their sum is the advance
    // along the line.
    const int32_t two = 2 * std::abs(f.cache.incrementX('M') + f.cache.incrementY('M'));
    const auto placed = layoutText(f.text(), f.cache, f.spec().direction(), 400, 300);
    ASSERT_EQ(placed.size(), 2u);
    // In the field of 400 by 300, -1 is one line height, -2 and -3 are the width and the height
    // less one line height, -4 is the start of right-aligned text and -5 that of centred text. If
    // MM were 40 pixels wide, -4 would give 360 and -5 would give 180. Other values stand for
    // themselves.
    const auto value = [&](int32_t v) { return v == -1 ? lh : v == -2 ? 400 - lh
                                            : v == -3                 ? 300 - lh
                                            : v == -4                 ? 400 - two
                                            : v == -5                 ? (400 - two) / 2
                                                                      : v; };
    EXPECT_EQ(placed[0].x - f.cache.originX('M'), value(GetParam().expectX));
    EXPECT_EQ(placed[0].y + f.cache.originY('M'), value(GetParam().expectY));
}

// The starting corner goes round with the direction. Direction 1 starts at the bottom, one line
// height in from the left; direction 3 starts at the top, one line height in from the right;
// direction 2 starts at the right edge, one line height up from the bottom.
INSTANTIATE_TEST_SUITE_P(
    Fields, PersoPlacement,
    ::testing::Values(PlacementRow{"left_aligned_baseline_one_line_down", 0x10, 0, -1},
                      PlacementRow{"right_aligned", 0x40, -4, -1},
                      PlacementRow{"centred", 0xA0, -5, -1},
                      PlacementRow{"no_alignment_flag_is_left", 0x0, 0, -1},
                      PlacementRow{"direction_1_from_left_plus_line_height_at_bottom", 0x10 | (1u << 9), -1, 300},
                      PlacementRow{"direction_3_from_right_minus_line_height_at_top", 0x10 | (3u << 9), -2, 0},
                      PlacementRow{"direction_2_from_right_at_bottom", 0x10 | (2u << 9), 400, -3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PersoTool, draw_combines_glyphs_by_exclusive_or_clipped_to_the_surface)
{
    setText("$X");
    // A black surface shows the exclusive or: ink that was simply painted black would leave no
    // trace on it.
    std::vector<uint8_t> gray(200 * 60, 0);
    ToolSurface surface{nullptr, gray.data(), 200, 60, 200};
    CadreRect r{0, 0, 200, 60};
    ASSERT_EQ(draw(m_module.privateData, &surface, &r, &object), 1);
    size_t white = 0;
    for (uint8_t v : gray)
        white += v == 255;
    EXPECT_GT(white, 0u) << "ink on black turns white";
    // A tiny surface: the glyphs are cut, nothing is written outside.
    std::vector<uint8_t> small(8 * 4 + 64, 0x77);
    // The surface is the first 32 bytes; the 64 after it are a guard. The rectangle passed below
    // is still 200 by 60, so the clipping has to come from the size of the surface.
    ToolSurface tiny{nullptr, small.data(), 8, 4, 8};
    EXPECT_EQ(draw(m_module.privateData, &tiny, &r, &object), 1);
    for (size_t i = 32; i < small.size(); ++i)
        ASSERT_EQ(small[i], 0x77);
}

TEST_F(PersoTool, describes_the_field_in_the_status_bar)
{
    char text[ORV_CADRE_INFO_SIZE];
    ASSERT_EQ(info(m_module.privateData, text, &object), 1);
    // These are the settings of a field that nobody has edited, so a change to the defaults shows
    // up here as well.
    EXPECT_STREQ(text, "Personalization: Font = Times New Roman, Size = 20, Alignment = Left,    (Transparent).");
}

// The VTEXT exchange through a recording NetInterface.
struct Wire {
    std::vector<std::string> commands;
    std::vector<uint8_t> bytes;
    int announceReply = 200;
    int finalReply = 200;
};
// The callbacks below ignore their context arguments and reach the recording through this pointer.
// It is set by send() and refers to the fixture's own Wire.
Wire* g_wire = nullptr;

int32_t wireCommand(void*, void*, const char* text)
{
    g_wire->commands.emplace_back(text);
    return g_wire->announceReply;
}
int32_t wireReply(void*, void*)
{
    return g_wire->finalReply;
}
int32_t wireBytes(void*, void*, const void* b, int32_t n)
{
    auto p = static_cast<const uint8_t*>(b);
    // Appends, so the comparison does not depend on how many calls the plug-in splits its data
    // into.
    g_wire->bytes.insert(g_wire->bytes.end(), p, p + n);
    return n;
}

class PersoNet : public PersoTool {
protected:
    int send()
    {
        g_wire = &wire;
        // The order of the members counts: announcement, final reply, raw bytes.
        NetInterface net{nullptr, wireCommand, wireReply, wireBytes};
        return netData(m_module.privateData, nullptr, &object, &net);
    }
    Wire wire;
};

TEST_F(PersoNet, a_normal_page_field_is_announced_in_fine_lines_then_text_cache_and_bitmaps)
{
    m_page = PageHeader{1728, 1128, 216, 0, 0, 1, 0, 0, 0};
    setText("Dear $NAME");
    ASSERT_EQ(send(), 1);
    const GlyphCache& cache = field().cache;
    ASSERT_EQ(wire.commands.size(), 1u);
    // The object's rows 50 to 80 on a normal page become fax rows 100 to 160, while the columns
    // stay. The fifth number is the length of bitmaps and glyph table together; the last is the
    // length of the text, 10 for "Dear $NAME".
    EXPECT_EQ(wire.commands[0],
              "VTEXT 100 100 600 160 " + std::to_string(cache.bitmaps.size() + 8244) + " 10");
    // The text goes out without a terminator, since its length was announced. The receiver can
    // tell the parts apart by their order and these lengths alone.
    std::vector<uint8_t> expected{'D', 'e', 'a', 'r', ' ', '$', 'N', 'A', 'M', 'E'};
    expected.insert(expected.end(), cache.bytes.begin(), cache.bytes.end());
    expected.insert(expected.end(), cache.bitmaps.begin(), cache.bitmaps.end());
    EXPECT_EQ(wire.bytes, expected);
}

TEST_F(PersoNet, a_refused_announcement_sends_nothing_more_and_fails)
{
    setText("Dear $NAME");
    // After this reply the receiver does not expect data, so bytes sent anyway would be taken for
    // something else.
    wire.announceReply = 501;
    EXPECT_EQ(send(), 0);
    EXPECT_TRUE(wire.bytes.empty());
}

TEST_F(PersoNet, a_refused_field_fails)
{
    setText("Dear $NAME");
    // Here the announcement is accepted and the refusal comes with the final reply, so success
    // can't be reported on the strength of the first answer.
    wire.finalReply = 501;
    EXPECT_EQ(send(), 0);
}

struct LandscapeRow {
    const char* name;
    int32_t resolution;
    int32_t width;
    std::string announced;
};

class PersoLandscape : public PersoNet, public ::testing::WithParamInterface<LandscapeRow> { };

TEST_P(PersoLandscape, field_is_announced_on_the_turned_rows_with_turned_glyphs)
{
    // On a landscape page the width is the long side and changes with the resolution, while the
    // 1728 pixels of height become the fax width.
    m_page = PageHeader{GetParam().width, 1728, GetParam().width / 8, 1, GetParam().resolution, 1, 1, 0, 0};
    setText("Dear $NAME");
    ASSERT_EQ(send(), 1);
    ASSERT_EQ(wire.commands.size(), 1u);
    // Only the start of the line is compared, as the lengths after it depend on the font. The
    // columns are 1728 - 80 = 1648 and 1728 - 50 = 1678; the rows are the object's 100 to 600,
    // doubled on a normal page.
    EXPECT_EQ(wire.commands[0].substr(0, GetParam().announced.size()), GetParam().announced);
    // The glyphs run down the fax rows (top to bottom), whatever the field shows.
    const uint8_t* cache = wire.bytes.data() + 10;
    const uint8_t* m = cache + 52 + 'M' * 32;
    EXPECT_EQ(readInt16(m + 28), 0);
    EXPECT_GT(readInt16(m + 30), 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, PersoLandscape,
                         ::testing::Values(LandscapeRow{"fine", 1, 2256, "VTEXT 1648 100 1678 600 "},
                                           LandscapeRow{"normal", 0, 1128, "VTEXT 1648 200 1678 1200 "}),
                         [](const auto& row) { return std::string(row.param.name); });

// Properties: the attempts around the dialog.
class ScriptedUi final : public PropertiesUi {
public:
    std::vector<std::string> texts; // what the user leaves in the text box, one per dialog
    std::vector<int> messages;
    int dialogs = 0;
    void runDialog(PropertiesContext& c) override
    {
        // Asking for one dialog more than the script holds throws and fails the test, so the
        // number of attempts is checked as well.
        c.field->setText(texts.at(static_cast<size_t>(dialogs++)));
    }
    void message(int id) override { messages.push_back(id); }
};

TEST(PersoProperties, attempts_end_as_the_keys_say)
{
    struct Case {
        std::vector<std::string> texts;
        int result;
        std::vector<int> messages;
    };
    // A text with a key ends the call after one dialog, and so does an empty one, with 0 and no
    // message. Two failed attempts give a message each and end with 0; a failed one followed by a
    // good one leaves its message and ends with 1.
    const Case cases[] = {
        {{"Dear $NAME"}, 1, {}},
        {{""}, 0, {}},
        {{"no key", "still none"}, 0, {kMsgCodeMissing, kMsgCodeMissing}},
        {{"Total $ due", "Dear $NAME"}, 1, {kMsgInvalidCode}},
    };
    for (const Case& c : cases) {
        PersoField f;
        f.setDefaults();
        PropertiesContext context{nullptr, &f, {}, nullptr, nullptr};
        ScriptedUi ui;
        ui.texts = c.texts;
        EXPECT_EQ(runProperties(ui, context), c.result) << c.texts[0];
        EXPECT_EQ(ui.messages, c.messages) << c.texts[0];
    }
    // A context without a field must not open the dialog; the empty script would throw if it did.
    PropertiesContext none;
    ScriptedUi ui;
    EXPECT_EQ(runProperties(ui, none), 1);
    EXPECT_EQ(ui.messages, std::vector<int>{kMsgNoProperty});
}

int g_callbacks = 0;
int32_t countCallback(int32_t, int32_t)
{
    return ++g_callbacks;
}

TEST(PersoDialog, typed_text_is_stored_as_windows_1252_and_the_user_told_once)
{
    PersoField f;
    f.setDefaults();
    f.rebuildCache();
    PageHeader page{1728, 2256, 216, 0, 1, 1, 0, 0, 0};
    Cadre object{};
    object.pageHeader = &page;
    object.handleFlags = 0x87FA;
    // The dialog keeps a reference to this context. The context, the object and the page are
    // declared before the dialog, so they outlive it.
    PropertiesContext context{&object, &f, {100, 100, 900, 200}, countCallback, nullptr};
    int told = 0;
    PropertiesDialog dialog(context, [&] { ++told; });
    EXPECT_EQ(dialog.objectName(), "PROPERTIEPAGE1");
    auto* text = dialog.findChild<QPlainTextEdit*>("1002");
    ASSERT_NE(text, nullptr);
    // Set back to zero after the dialog is built, so that the count belongs to the edit that
    // follows.
    g_callbacks = 0;
    text->setPlainText(QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC \xE2\x86\x92 $NAME\nbye"));
    // The euro sign fits in one byte, the arrow has none and turns into "?", and the line feed is
    // stored as CR LF.
    EXPECT_EQ(f.text(), "Caf\xE9 \x80 ? $NAME\r\nbye");
    EXPECT_EQ(told, 1);
    EXPECT_GT(g_callbacks, 0);
    // The way back restores the single line feed but not the arrow, which was lost when the text
    // was stored.
    EXPECT_EQ(textForEditing(f.text()), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC ? $NAME\nbye"));

    dialog.findChild<QToolButton*>("1010")->click();
    // The mask picks the alignment bits. The glyph cache must follow at once with its own number
    // for centred, 2, because that table is sent with the field.
    EXPECT_EQ(f.flags() & 0xF0, 0xA0u);
    EXPECT_EQ(f.cache.alignment(), 2);
    dialog.findChild<QToolButton*>("1016")->click();
    EXPECT_EQ(f.spec().direction(), 1);
    // The turn must reach the glyphs and not just the flags: in direction 1 the pen moves up the
    // page.
    EXPECT_LT(f.cache.incrementY('M'), 0);
    auto* hide = dialog.findChild<QCheckBox*>("1001");
    EXPECT_TRUE(hide->isChecked()) << "a new field hides its frame";
    // The object began with 0x87FA, where this bit is set, so the dialog has brought it in line
    // with the field's flag. The bit is the opposite of the check box: hidden means clear.
    EXPECT_EQ(object.handleFlags & 0x2, 0u);
    hide->setChecked(false);
    EXPECT_EQ(object.handleFlags & 0x2, 0x2u);
    EXPECT_FALSE(f.flags() & kHideFrame);
    hide->setChecked(true);
    EXPECT_EQ(object.handleFlags & 0x2, 0u);
}

TEST(PersoDialog, text_is_cut_to_4095_bytes_of_windows_1252)
{
    // Starts as true so that the check below proves the function writes false when nothing was
    // replaced.
    bool replaced = true;
    const std::string cut = textForField(QString(5000, QChar(0xE9)), &replaced);
    // The character takes one byte in Windows-1252, so 5000 of them are cut to 4095. The text has
    // 4096 bytes in the record, which leaves one for the terminator.
    EXPECT_EQ(cut.size(), 4095u);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(textForField(QString("a\nb"), &replaced), "a\r\nb");
}

} // namespace

#include "hive_file.h"

#include <gtest/gtest.h>

namespace orvalis::hive {
namespace {

Model sample()
{
    Model m;
    m.keys.push_back({"Software\\Tessaly\\Orvalis",
                      {{"zeta", std::string("last letter, first value")},
                       {"alpha", uint32_t{4294967295u}},
                       {"", std::string("the default value")},
                       {"quote\"back\\slash", std::string("line\nbreak\ttab \x01 \x7f")},
                       {"accent", std::string("Op\xC3\xA9ration \xE2\x82\xAC")}}});
    m.keys.push_back({"Orvalis\\var", {{"AppName", std::string("Orvalis")}}});
    m.keys.push_back({"Empty\\Key", {}});
    return m;
}

TEST(HiveFile, SerializedTextParsesBackToTheSameKeysInTheSameOrder)
{
    Model original = sample();
    std::string text = serialize(original);
    Model back;
    std::string error;
    ASSERT_TRUE(parse(text, back, error)) << error << "\n" << text;
    ASSERT_EQ(back.keys.size(), original.keys.size());
    for (size_t k = 0; k < original.keys.size(); ++k) {
        EXPECT_EQ(back.keys[k].path, original.keys[k].path);
        ASSERT_EQ(back.keys[k].values.size(), original.keys[k].values.size()) << original.keys[k].path;
        for (size_t v = 0; v < original.keys[k].values.size(); ++v) {
            EXPECT_EQ(back.keys[k].values[v].name, original.keys[k].values[v].name);
            EXPECT_EQ(back.keys[k].values[v].data, original.keys[k].values[v].data)
                << original.keys[k].values[v].name;
        }
    }
}

TEST(HiveFile, BytesThatAreNotUtf8AreWrittenAsLatin1)
{
    Model m;
    m.keys.push_back({"K", {{"name", std::string("caf\xE9 \xC3")}}});
    Model back;
    std::string error;
    ASSERT_TRUE(parse(serialize(m), back, error)) << error;
    EXPECT_EQ(std::get<std::string>(back.keys[0].values[0].data), "caf\xC3\xA9 \xC3\x83");
}

TEST(HiveFile, HandWrittenTablesIntegersAndOtherTypes)
{
    const char* text = R"(# written by hand
[Software.Tessaly.Lumwatch]
SplashScreen = 1
negative = -1
tooBig = 4294967296
ratio = 0.5
flag = true
list = [1, 2]
name = "x"

["SOFTWARE\\Tessaly\\kestport"]
path = "/var/spool/orvalis"
)";
    Model m;
    std::string error;
    ASSERT_TRUE(parse(text, m, error)) << error;
    ASSERT_EQ(m.keys.size(), 2u);
    EXPECT_EQ(m.keys[0].path, "Software\\Tessaly\\Lumwatch");
    ASSERT_EQ(m.keys[0].values.size(), 3u) << "floats, booleans, arrays and out-of-range integers are skipped";
    EXPECT_EQ(m.keys[0].values[0].data, RegistryData(uint32_t{1}));
    EXPECT_EQ(m.keys[0].values[1].data, RegistryData(uint32_t{0xFFFFFFFFu}));
    EXPECT_EQ(m.keys[0].values[2].name, "name");
    EXPECT_EQ(m.keys[1].path, "SOFTWARE\\Tessaly\\kestport");
    EXPECT_TRUE(m.exists("Software\\Tessaly"));
    EXPECT_FALSE(m.exists("Software\\Tess"));
    EXPECT_EQ(m.children("Software"), std::vector<std::string>{"Tessaly"});
}

TEST(HiveFile, InvalidTomlIsReportedWithItsLine)
{
    Model m;
    m.keys.push_back({"stale", {}});
    std::string error;
    EXPECT_FALSE(parse("[ok]\nvalue = 1\nbroken = \"unterminated\n", m, error));
    EXPECT_TRUE(m.keys.empty());
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

TEST(HiveFile, EraseTakesTheKeyAndEverythingBelowButNotItsNamesakes)
{
    Model m;
    m.keys = {{"A", {}}, {"A\\B", {}}, {"A\\B\\C", {}}, {"A\\BB", {}}};
    EXPECT_TRUE(m.erase("A\\B"));
    ASSERT_EQ(m.keys.size(), 2u);
    EXPECT_EQ(m.keys[1].path, "A\\BB");
    EXPECT_FALSE(m.erase("A\\B"));
}

} // namespace
} // namespace orvalis::hive

namespace orvalis::hive {
namespace {

struct ScanRow {
    const char* name;
    const char* text;
    bool accepted;
};

class NonAsciiText : public ::testing::TestWithParam<ScanRow> {};

// Non-ASCII text is fine inside strings and comments; where the parser
// expects whitespace it is refused before the parser sees it.
TEST_P(NonAsciiText, IsAcceptedOnlyWhereTheParserHandlesIt)
{
    Model m;
    std::string error;
    EXPECT_EQ(parse(GetParam().text, m, error), GetParam().accepted) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NonAsciiText,
    ::testing::Values(
        ScanRow{"in_basic_string", "[\"K\"]\n\"n\" = \"Op\xC3\xA9ration\"\n", true},
        ScanRow{"in_quoted_key", "[\"Cl\xC3\xA9\"]\n\"\xC3\xA9t\xC3\xA9\" = 1\n", true},
        ScanRow{"in_comment", "# r\xC3\xA9glages\n[\"K\"]\n", true},
        ScanRow{"in_literal_strings", "[K]\na = 'caf\xC3\xA9'\nb = '''\n\xC3\xA9'''\n", true},
        ScanRow{"multi_line_string_ending_in_quotes", "[K]\na = \"\"\"x\xC3\xA9\"\"\"\"\"\nb = 1\n", true},
        ScanRow{"byte_order_mark", "\xEF\xBB\xBF[K]\na = 1\n", true},
        ScanRow{"after_table_header", "[\"K\"]\xC3\xA9rat = 1\n", false},
        ScanRow{"no_break_space_before_equals", "[K]\na\xC2\xA0= 1\n", false},
        ScanRow{"after_a_backslash", "[K]\na = \"\\\xC3\xA9\"\n", false},
        ScanRow{"after_line_ending_backslash", "[K]\na = \"\"\"x\\\n  \xC3\xA9\"\"\"\n", false},
        ScanRow{"after_multi_line_string", "[K]\na = \"\"\"x\"\"\" \xC3\xA9\n", false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvalis::hive

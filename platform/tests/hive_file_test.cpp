/*
 * Checks the TOML text form of registry hives in both directions: models are serialized and parsed
 * back, and hand-written texts are parsed and their keys looked up. Two parameterized tables feed
 * the parser and the depth counter, one text per row. A parse answers in three ways that the tests
 * compare: the boolean result, the model it fills and the error text, which failing assertions
 * also print. A refused text must leave the model empty, even if it held keys before the call.
 */
#include "hive_file.h"

#include <gtest/gtest.h>

namespace orvalis::hive {
namespace {

// Shared by the round trip and by the depth table, which expects its serialized form to nest
// exactly 2 levels. A value added here must keep to that depth.
Model sample()
{
    Model m;
    // zeta stands before alpha so that a round trip that sorted the names would fail. The other
    // entries need quoting or escaping: an empty name, a quote and a backslash in a name, and
    // control characters in a value.
    m.keys.push_back({"Software\\Tessaly\\Orvalis",
                      {{"zeta", std::string("last letter, first value")},
                       {"alpha", uint32_t{4294967295u}},
                       {"", std::string("the default value")},
                       {"quote\"back\\slash", std::string("line\nbreak\ttab \x01 \x7f")},
                       {"accent", std::string("Op\xC3\xA9ration \xE2\x82\xAC")}}});
    m.keys.push_back({"Orvalis\\var", {{"AppName", std::string("Orvalis")}}});
    // A key without values must survive the round trip as well, so its header has to be written
    // even with nothing below it.
    m.keys.push_back({"Empty\\Key", {}});
    return m;
}

TEST(HiveFile, SerializedTextParsesBackToTheSameKeysInTheSameOrder)
{
    Model original = sample();
    std::string text = serialize(original);
    Model back;
    std::string error;
    ASSERT_TRUE(parse(text, back, error)) << error << "\n"
                                          << text;
    // The sizes are asserted, not just expected, because the loops index both models with the
    // original's bounds.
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
    // Both stray bytes become the character of the same number: E9 turns into C3 A9, and the lone
    // C3 at the end into C3 83.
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
    // SplashScreen, negative and name remain. tooBig is 4294967296, one more than 32 bits can
    // hold, and is dropped without failing the parse.
    ASSERT_EQ(m.keys[0].values.size(), 3u) << "floats, booleans, arrays and out-of-range integers are skipped";
    EXPECT_EQ(m.keys[0].values[0].data, RegistryData(uint32_t{1}));
    // Negative integers are kept as their 32-bit two's complement, so -1 reads as 0xFFFFFFFF.
    EXPECT_EQ(m.keys[0].values[1].data, RegistryData(uint32_t{0xFFFFFFFFu}));
    EXPECT_EQ(m.keys[0].values[2].name, "name");
    EXPECT_EQ(m.keys[1].path, "SOFTWARE\\Tessaly\\kestport");
    // No header names Software\\Tessaly itself; it exists because longer paths run through it.
    // Only whole path parts count, so Software\\Tess does not.
    EXPECT_TRUE(m.exists("Software\\Tessaly"));
    EXPECT_FALSE(m.exists("Software\\Tess"));
    EXPECT_EQ(m.children("Software"), std::vector<std::string>{"Tessaly"});
}

TEST(HiveFile, InvalidTomlIsReportedWithItsLine)
{
    Model m;
    // A key left from earlier use, to show that a failed parse empties the model instead of
    // leaving old content in it.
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
    // Takes A\\B and A\\B\\C. A\\BB shares the leading characters but not the separator after
    // them, so it stays and moves to index 1, behind A. A second erase finds nothing and returns
    // false.
    EXPECT_TRUE(m.erase("A\\B"));
    ASSERT_EQ(m.keys.size(), 2u);
    EXPECT_EQ(m.keys[1].path, "A\\BB");
    EXPECT_FALSE(m.erase("A\\B"));
}

} // namespace
} // namespace orvalis::hive

namespace orvalis::hive {
namespace {

// One text for the parser. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct ScanRow {
    const char* name;
    const char* text;
    bool accepted;
    const char* value; // the value "a" of key "K" when accepted
};

class NonAsciiText : public ::testing::TestWithParam<ScanRow> { };

// Characters the parser's whitespace test cannot take (U+00E9, U+3005,
// U+FEF7) read
// back unchanged inside strings, keys and comments, and are refused as
// invalid elsewhere, without undefined behaviour.
TEST_P(NonAsciiText, ReadsBackUnchangedOrIsRefused)
{
    Model m;
    std::string error;
    ASSERT_EQ(parse(GetParam().text, m, error), GetParam().accepted) << error;
    // Refused rows carry a null value and end here, as there is nothing to read back.
    if (GetParam().value) {
        const RegistryValue* v = m.value("K", "a");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::get<std::string>(v->data), GetParam().value);
    }
}

// Two accepted rows return less than stands between their quotes, as TOML prescribes: the newline
// right after an opening ''' is dropped, and a backslash at a line's end swallows the newline and
// the indentation, leaving x directly before the accented letter.
INSTANTIATE_TEST_SUITE_P(
    Rows, NonAsciiText,
    ::testing::Values(
        ScanRow{"in_basic_string", "[\"K\"]\n\"a\" = \"Op\xC3\xA9ration \xE3\x80\x85\"\n", true,
                "Op\xC3\xA9ration \xE3\x80\x85"},
        ScanRow{"arabic_presentation_form", "[K]\na = \"\xEF\xBB\xB7\"\n", true, "\xEF\xBB\xB7"},
        ScanRow{"presentation_form_after_header", "[K]\xEF\xBB\xB7\na = 1\n", false, nullptr},
        ScanRow{"in_comment", "# r\xC3\xA9glages\n[K]\na = 'caf\xC3\xA9'\n", true, "caf\xC3\xA9"},
        ScanRow{"in_multi_line_literal", "[K]\na = '''\n\xC3\xA9'''\n", true, "\xC3\xA9"},
        ScanRow{"after_line_ending_backslash", "[K]\na = \"\"\"x\\\n  \xC3\xA9\"\"\"\n", true, "x\xC3\xA9"},
        ScanRow{"plane_fifteen_text_stays", "[K]\na = \"\xF3\xB0\x80\x80\"\n", true, "\xF3\xB0\x80\x80"},
        ScanRow{"after_table_header", "[\"K\"]\xC3\xA9rat = 1\n", false, nullptr},
        ScanRow{"after_a_number", "[K]\na = 0\"Op\xC3\xA9\"\n", false, nullptr},
        ScanRow{"after_a_backslash", "[K]\na = \"\\\xC3\xA9\"\n", false, nullptr},
        ScanRow{"after_multi_line_string", "[K]\na = \"\"\"x\"\"\" \xC3\xA9\n", false, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// Every character of the basic plane where whitespace belongs and inside a
// string: refused or read back, never undefined behaviour (the sanitizer
// build checks that).
TEST(HiveFile, EveryBasicPlaneCharacterIsSafeBothInAndOutOfStrings)
{
    // Encodes U+0080 to U+FFFF only, in two or three bytes; ASCII would come out wrong. U+3005
    // gives E0|3, 80|0 and 80|5, that is E3 80 85.
    auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (c & 0x3F));
        return out;
    };
    int unchanged = 0;
    int checked = 0;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form, so 65408 - 2048 = 63360
        // characters are checked.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        ++checked;
        Model m;
        std::string error;
        // The result is ignored on purpose: a character after the header may be refused or
        // accepted, and the call only has to return.
        parse("[K]" + utf8(c) + "\na = 1\n", m, error);
        // The order of the conditions matters: the value is looked up only after a successful
        // parse and dereferenced only once it is known to be there.
        if (parse("[K]\na = \"" + utf8(c) + "\"\n", m, error) && m.value("K", "a") &&
            std::get<std::string>(m.value("K", "a")->data) == utf8(c))
            ++unchanged;
    }
    EXPECT_EQ(unchanged, checked);
}

TEST(HiveFile, NamesWithTheseCharactersReadBack)
{
    Model m;
    std::string error;
    ASSERT_TRUE(parse("[\"Cl\xC3\xA9\"]\n\"\xC3\xA9t\xC3\xA9\" = 1\n", m, error)) << error;
    ASSERT_EQ(m.keys.size(), 1u);
    EXPECT_EQ(m.keys[0].path, "Cl\xC3\xA9");
    EXPECT_EQ(m.keys[0].values[0].name, "\xC3\xA9t\xC3\xA9");
}

// How deep a text nests, as the reader bounds it, and what it is.
struct DepthCase {
    const char* name;
    std::string text;
    size_t depth;
};

// GoogleTest calls this to show a parameter, so a failure names the row instead of dumping the
// struct.
void PrintTo(const DepthCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds a key of the given number of parts: 3 gives a.a.a. Both 0 and 1 give a single a.
std::string dotted(size_t parts)
{
    std::string key = "a";
    for (size_t i = 1; i < parts; ++i)
        key += ".a";
    return key;
}

class Depth : public ::testing::TestWithParam<DepthCase> { };

TEST_P(Depth, CountsHeadersDottedKeysAndInlineValues)
{
    EXPECT_EQ(nestingDepth(GetParam().text), GetParam().depth);
}

// Header parts, key parts and each open bracket or brace add up along the deepest path. In
// inline_table_below_a_key that is a, b, brace, c, brace, d: 6. The double brackets of an array of
// tables add nothing, so a, b and c make 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, Depth,
    ::testing::Values(
        DepthCase{"settings_as_written", serialize(sample()), 2},
        DepthCase{"dotted_header", "[a.b.\"c.d\".'e']\nx = 1\n", 5},
        DepthCase{"dotted_key_below_a_header", "[a.b]\nc.d.e = 1\n", 5},
        DepthCase{"inline_table_below_a_key", "[a]\nb = { c = { d = 1 } }\n", 6},
        DepthCase{"dots_in_strings_and_comments_count_nothing",
                  "[\"a.b.c\"]\n# x.y.z.w\nv = \"1.2.3\"\nm = \"\"\"\n[p.q.r.s.t]\n\"\"\"\nl = '''x.y'''\n", 2},
        DepthCase{"array_of_tables", "[[a.b]]\nc = 1\n", 3},
        DepthCase{"nested_arrays", "x = [[1], [[2]]]\n", 4},
        DepthCase{"header_of_sixty_five_parts", "[" + dotted(65) + "]\n", 65}),
    [](const ::testing::TestParamInfo<DepthCase>& row) { return std::string(row.param.name); });

TEST(HiveFile, KeysNestedBeyondTheBoundAreRefusedNotRecursedInto)
{
    Model model;
    std::string error;
    // The header's parts and the key v count together, so one part below the bound is the deepest
    // header that may still hold a value. The last text in the loop has one part more and is
    // refused.
    EXPECT_TRUE(parse("[" + dotted(kMaxNestingDepth - 1) + "]\nv = 1\n", model, error)) << error;
    EXPECT_EQ(model.keys.size(), 1u);
    // Deep enough to overflow the stack of a reader that recursed per level.
    for (const std::string& text : {"[" + dotted(100000) + "]\n", dotted(100000) + " = 1\n",
                                    "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n",
                                    "[" + dotted(kMaxNestingDepth) + "]\nv = 1\n"}) {
        EXPECT_FALSE(parse(text, model, error));
        EXPECT_NE(error.find("nested deeper than 64"), std::string::npos) << error;
        // The accepted text above left a key in the model, so the first refusal also has to clear
        // it.
        EXPECT_TRUE(model.keys.empty());
    }
}

} // namespace
} // namespace orvalis::hive

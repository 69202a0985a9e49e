/*
 * Checks both directions of the conversion. A table of texts covers the way to Windows-1252, with
 * valid, unmappable and malformed input and the expected replacement flag. Two further tests send
 * all 256 bytes through UTF-8 and back, and pin single characters at the edges of the mapping.
 */
#include "orvalis/base/cp1252.h"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

// name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct Row {
    const char* name;
    std::string utf8;
    std::string cp1252;
    bool replaced;
};

class Cp1252Conversion : public ::testing::TestWithParam<Row> { };

TEST_P(Cp1252Conversion, Utf8ToCp1252)
{
    bool replaced = false;
    EXPECT_EQ(utf8ToCp1252(GetParam().utf8, &replaced), GetParam().cp1252);
    EXPECT_EQ(replaced, GetParam().replaced);
}

// Some literals are split because a hex escape takes in every hex digit that follows: "\x805"
// would be one escape, not the byte 0x80 and a 5. Malformed input costs one question mark per
// refused byte, hence two for C0 AF.
INSTANTIATE_TEST_SUITE_P(
    Texts, Cp1252Conversion,
    ::testing::Values(Row{"ascii", "Dear $NAME,", "Dear $NAME,", false},
                      Row{"e_acute_latin1_range", "caf\xC3\xA9", "caf\xE9", false},
                      Row{"euro_sign_0x80", "\xE2\x82\xAC"
                                            "5",
                          "\x80"
                          "5",
                          false},
                      Row{"oe_ligature_and_quotes", "\xC5\x93\xE2\x80\x9C", "\x9C\x93", false},
                      Row{"outside_character_becomes_question_mark", "a\xE2\x86\x92"
                                                                     "b",
                          "a?b", true},
                      Row{"astral_character_one_question_mark", "\xF0\x9F\x98\x80", "?", true},
                      Row{"stray_continuation_byte", "a\x80z", "a?z", true},
                      Row{"cut_sequence_at_end", "a\xC3", "a?", true},
                      Row{"overlong_slash_refused", "\xC0\xAF", "??", true},
                      Row{"surrogate_refused", "\xED\xA0\x80", "???", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Cp1252, EveryByteRoundTripsThroughUtf8)
{
    // Holds a zero byte at the front, so the text must travel with its length and not as a C
    // string.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Starts as true so that the check below proves the call wrote false.
    bool replaced = true;
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all), &replaced), all);
    EXPECT_FALSE(replaced);
}

TEST(Cp1252, HighBytesAreTheirWindowsCharacters)
{
    EXPECT_EQ(cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(cp1252ToUtf8("\xE9"), "\xC3\xA9");
    EXPECT_EQ(cp1252ToUnicode(0x9F), U'\u0178');
    EXPECT_EQ(unicodeToCp1252(U'\u2192'), -1);
    EXPECT_EQ(unicodeToCp1252(U'\u0081'), 0x81); // undefined byte kept as its C1 control
}

} // namespace
} // namespace orvalis

// NormalizeFaxNumber: the universal form and the invalid-number prompt.
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

// One row of the table. The name becomes part of the test's own name, so it must be unique and
// hold only letters, digits and underscores. The input is a std::string because some rows are
// built by concatenation.
struct NormalizeRow {
    const char* name;
    const char* code;
    std::string input;
    int result;
    std::string expected; // the number after the call (the input when invalid)
};

// GoogleTest prints a parameter through this operator, so a failing row shows its name and not a
// dump of its bytes.
std::ostream& operator<<(std::ostream& os, const NormalizeRow& row)
{
    return os << row.name;
}

class NormalizeTable : public ::testing::TestWithParam<NormalizeRow> {
protected:
    // The flag is a global that outlives each test. Left set, it would make the rows with result 0
    // raise a message box.
    void SetUp() override { PromptInvalidNumbers = false; }
    // Declared before messages, which is built from it: members are constructed in declaration
    // order.
    ScriptedMessageSink sink{[](const std::string& failure) { ADD_FAILURE() << failure; }};
    Messages messages{sink, "Orvalis 2.2"};
};

TEST_P(NormalizeTable, GivesUniversalForm)
{
    const NormalizeRow& row = GetParam();
    std::string number = row.input;
    // No row has an empty input, so the last argument has no influence here.
    EXPECT_EQ(NormalizeFaxNumber(messages, row.code, number, 0), row.result);
    EXPECT_EQ(number, row.expected);
}

// As long as the cut in NormalizeFaxNumber, and without a leading zero, so that with code 44 it
// reaches the branch that puts the code in front of the whole number.
const std::string k63Digits(63, '7');

// The order of the rules decides several rows. "(0)1 34 04 36 15" first becomes 0134043615, then
// its zero gives way to +33. After a leading "+" the zero of "(0)" is an ordinary digit and stays.
// "(0033)" loses its parentheses first and then matches the 00 rule. A code other than 33 accepts
// whatever is left, so "fax" gives a bare +44, while with 33 only nine digits pass without a
// prefix.
INSTANTIATE_TEST_SUITE_P(
    Rules, NormalizeTable,
    ::testing::Values(
        NormalizeRow{"national_spaced", "33", "01 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"national_dotted", "33", "01.34.04.36.15", 1, "+33134043615"},
        NormalizeRow{"trunk_zero_in_parentheses", "33", "(0)1 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"double_zero_international", "33", "0033 1 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"code_in_parentheses", "33", "(33) 1 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"code_in_parentheses_unspaced", "33", "(33)1 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"plus_international", "33", "+33 1 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"nine_digits_france", "33", "1 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"plus_keeps_digit_in_parentheses", "33", "+33 (0)1 34 04 36 15", 1, "+330134043615"},
        NormalizeRow{"eight_digits_invalid", "33", "34 04 36 15", 0, "34 04 36 15"},
        NormalizeRow{"ten_digits_without_zero_invalid", "33", "1234567890", 0, "1234567890"},
        NormalizeRow{"nine_digits_other_code", "44", "134043615", 1, "+44134043615"},
        NormalizeRow{"any_digits_other_code", "44", "12345", 1, "+4412345"},
        NormalizeRow{"two_numbers_make_one", "33", "01 34 04 36 15, 01 34 04 36 16", 1, "+331340436150134043616"},
        NormalizeRow{"no_digit_invalid_france", "33", "fax", 0, "fax"},
        NormalizeRow{"no_digit_other_code", "44", "fax", 1, "+44"},
        NormalizeRow{"lone_plus", "33", "+", 1, "+"},
        NormalizeRow{"second_plus_and_letters_dropped", "33", "+33 a+1 34-04/36 15", 1, "+33134043615"},
        NormalizeRow{"double_zero_in_parentheses", "33", "(0033) 1 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"closing_parenthesis_alone_dropped", "33", "01) 34 04 36 15", 1, "+33134043615"},
        NormalizeRow{"national_cut_after_63_digits", "33", "0" + k63Digits + "999", 1, "+33" + k63Digits},
        NormalizeRow{"other_code_cut_after_63_digits", "44", k63Digits + "999", 1, "+44" + k63Digits},
        NormalizeRow{"international_never_cut", "33", "+" + k63Digits + "999", 1, "+" + k63Digits + "999"},
        NormalizeRow{"code_only_digits_count", " 4-4 ", "134043615", 1, "+44134043615"},
        NormalizeRow{"empty_code_reads_as_france", "", "0134043615", 1, "+33134043615"},
        NormalizeRow{"code_cut_at_15_characters", "1234567890123456", "012", 1, "+12345678901234512"}),
    [](const ::testing::TestParamInfo<NormalizeRow>& row) { return std::string(row.param.name); });

class NormalizePrompt : public ::testing::Test {
protected:
    void SetUp() override { PromptInvalidNumbers = false; }
    // Some of these tests end with the flag set, which must not leak into tests that use another
    // fixture.
    void TearDown() override { PromptInvalidNumbers = false; }
    // Takes the text by value, so literals can be passed; the normalized number is dropped and
    // only the result is checked.
    int normalize(std::string text, const char* code = "33")
    {
        return NormalizeFaxNumber(messages, code, text, 0);
    }
    ScriptedMessageSink sink{[](const std::string& failure) { ADD_FAILURE() << failure; }};
    Messages messages{sink, "Orvalis 2.2"};
};

TEST_F(NormalizePrompt, EmptyTextGivesTheEmptyResultWithoutMessage)
{
    PromptInvalidNumbers = true;
    std::string empty;
    EXPECT_EQ(NormalizeFaxNumber(messages, "33", empty, 0), 0);
    // For empty text the last argument comes back unchanged as the result, before the prompt is
    // considered.
    EXPECT_EQ(NormalizeFaxNumber(messages, "33", empty, 1), 1);
    EXPECT_TRUE(sink.shown().empty());
    EXPECT_TRUE(PromptInvalidNumbers);
}

TEST_F(NormalizePrompt, NoPromptWhileTheFlagIsClear)
{
    EXPECT_EQ(normalize("123"), 0);
    EXPECT_TRUE(sink.shown().empty());
}

TEST_F(NormalizePrompt, YesStopsFurtherPrompts)
{
    PromptInvalidNumbers = true;
    // The box shows "12 34" with its space, because the stripped digits replace the caller's text
    // only on success.
    sink.expect(61, kIdYes, "Fax number [12 34]");
    EXPECT_EQ(normalize("12 34"), 0);
    EXPECT_FALSE(PromptInvalidNumbers);
    EXPECT_EQ(normalize("5678"), 0); // no second box
    ASSERT_EQ(sink.shown().size(), 1u);
    EXPECT_EQ(sink.shown()[0].caption, "Orvalis 2.2");
    EXPECT_EQ(sink.shown()[0].style, unsigned{kMbYesNo | kMbIconStop});

    // The next crossposting dialog sets the flag again.
    PromptInvalidNumbers = true;
    sink.expect(61, kIdNo);
    EXPECT_EQ(normalize("999"), 0);
}

TEST_F(NormalizePrompt, NoPromptsAgainAtTheNextInvalidNumber)
{
    PromptInvalidNumbers = true;
    sink.expect(61, kIdNo, "[12]");
    sink.expect(61, kIdNo, "[34]");
    EXPECT_EQ(normalize("12"), 0);
    // The leading zero makes this number national, so the call returns before it reaches the
    // prompt.
    EXPECT_EQ(normalize("01 34 04 36 15"), 1); // valid: no box
    EXPECT_EQ(normalize("34"), 0);
    EXPECT_TRUE(PromptInvalidNumbers);
}

TEST_F(NormalizePrompt, PromptShowsTheFirst127CharactersAsPassed)
{
    PromptInvalidNumbers = true;
    // Only the digits 12 survive, which is invalid with code 33. The cut at 127 falls within the
    // 200 x characters.
    const std::string passed = std::string(200, 'x') + "%s%n 12";
    sink.expect(61, kIdNo);
    EXPECT_EQ(normalize(passed), 0);
    ASSERT_EQ(sink.shown().size(), 1u);
    // The brackets on both sides pin the length: a cut one character earlier or later would not
    // match.
    EXPECT_NE(sink.shown()[0].text.find("[" + passed.substr(0, 127) + "]"), std::string::npos);
}

TEST_F(NormalizePrompt, UnattendedClearsTheFlagAndShowsNothing)
{
    messages.setUnattended(true);
    PromptInvalidNumbers = true;
    // Unattended mode is tested before the number is looked at, so even a valid number clears the
    // flag.
    EXPECT_EQ(normalize("01 34 04 36 15"), 1);
    EXPECT_FALSE(PromptInvalidNumbers);
    PromptInvalidNumbers = true;
    EXPECT_EQ(normalize("12"), 0);
    EXPECT_FALSE(PromptInvalidNumbers);
    EXPECT_TRUE(sink.shown().empty());
}

TEST(RecipientLine, NumberThenPersonalization)
{
    // The personalization brings its own leading space; recipientLine adds no separator.
    EXPECT_EQ(recipientLine({"+33134043615", " NOM=\"Dupont\""}), "+33134043615 NOM=\"Dupont\"");
    EXPECT_EQ(recipientLine({"+33134043615", ""}), "+33134043615");
}

TEST(RecipientLine, PersonalizationFieldsAppendUntilTheTextIsFull)
{
    Recipient r{"+33134043615", ""};
    ASSERT_TRUE(appendPersonalization(r, "NOM", "Dupont"));
    // Quotes and line breaks would end the value or the line: left out.
    ASSERT_TRUE(appendPersonalization(r, "VILLE", "\"Le\r\n Mans\""));
    // An empty value still yields a field with its two quotes.
    ASSERT_TRUE(appendPersonalization(r, "VIDE", ""));
    EXPECT_EQ(recipientLine(r), "+33134043615 NOM=\"Dupont\" VILLE=\"Le Mans\" VIDE=\"\"");

    // A field is appended whole or not at all: exactly full fits, one more character does not.
    Recipient full{"+33134043615", ""};
    // The 5 are the space, the one-letter name, the equals sign and the two quotes, so the field
    // fills the text exactly.
    const std::string value(kPersonalizationMax - 5, 'x');
    ASSERT_TRUE(appendPersonalization(full, "A", value));
    EXPECT_EQ(full.personalization.size(), kPersonalizationMax);
    EXPECT_FALSE(appendPersonalization(full, "B", ""));
    Recipient over{"+33134043615", ""};
    // The longer name brings the total to kPersonalizationMax + 1. The size is checked before
    // anything is written, so the text stays empty.
    EXPECT_FALSE(appendPersonalization(over, "AB", value));
    EXPECT_TRUE(over.personalization.empty());
    // Dropped characters do not count against the room.
    EXPECT_TRUE(appendPersonalization(over, "A", value + "\"\"\r\n"));
}

} // namespace
} // namespace orvalis

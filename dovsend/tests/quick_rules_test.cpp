// The number rule, the country code field, the phone book and the magnifier.
#include "orvalis/dovsend/quick_rules.h"

#include <gtest/gtest.h>

namespace orvalis::dovsend {
namespace {

// The number under test takes two steps: typed and countryCode go through rewriteNumber, and valid
// is the verdict of numberValid on that result, not on what was typed.
struct NumberCase {
    // Becomes the suffix of the test's name, so googletest needs it unique and made of letters,
    // digits and underscores.
    const char* name;
    const char* typed;
    const char* countryCode;
    const char* rewritten;
    bool valid;
};

class NumberRule : public ::testing::TestWithParam<NumberCase> { };

TEST_P(NumberRule, rewrites_and_validates)
{
    const NumberCase& c = GetParam();
    const std::string rewritten = rewriteNumber(c.typed, c.countryCode);
    EXPECT_EQ(rewritten, c.rewritten);
    EXPECT_EQ(numberValid(rewritten), c.valid);
}

// The rows pin the lengths: after +33 the 12 characters of "+33140000001" pass while 11 and 13
// fail, yet "+44207946" passes with 9. A national "0301234567" loses its 0 and gains "+49"; an
// empty country code gives "+33". "0123" stays as typed and is then refused.
INSTANTIATE_TEST_SUITE_P(
    Dovsend, NumberRule,
    ::testing::Values(NumberCase{"national_with_empty_country_code", "0140000001", "", "+33140000001", true},
                      NumberCase{"prefix_00_and_country_code", "0033140000001", "", "+33140000001", true},
                      NumberCase{"national_with_other_country_code", "0301234567", "49", "+49301234567", true},
                      NumberCase{"plus33_eleven_characters", "+3314000000", "", "+3314000000", false},
                      NumberCase{"plus33_thirteen_characters", "+331400000012", "", "+331400000012", false},
                      NumberCase{"second_character_zero", "+0123456", "", "+0123456", false},
                      NumberCase{"other_country_with_spaces", "+44 20 7946", "", "+44207946", true},
                      NumberCase{"four_characters_left_as_typed", "0123", "", "0123", false},
                      NumberCase{"short_with_letters", "+4a4", "", "+44", false},
                      NumberCase{"plus_inside_removed", "01+40000001", "", "+3314000000"
                                                                           "1",
                                 true},
                      NumberCase{"separators_removed", "01.40.00.00.01", "", "+33140000001", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CountryCode, keeps_digits_only_and_five_at_most)
{
    EXPECT_EQ(countryCodeDigits("+33"), "33");
    EXPECT_EQ(countryCodeDigits("1 (876)"), "1876");
    // Digits past the fifth are cut from the end, so the leading ones survive.
    EXPECT_EQ(countryCodeDigits("1234567"), "12345");
    // A leading "+" would otherwise make "++33..." numbers.
    EXPECT_EQ(rewriteNumber("0140000001", countryCodeDigits("+33")), "+33140000001");
}

TEST(AccountText, removes_blanks_and_special_characters)
{
    // The dot is absent from the removed characters, which lets a host name pass unchanged in the
    // next check.
    EXPECT_EQ(cleanAccountText(" jd;upont&(x)\t[y]{z}^?*#~\r\n"), "jdupontxyz");
    EXPECT_EQ(cleanAccountText("fax.example.net"), "fax.example.net");
}

TEST(PhoneBook, entries_sorted_by_name_long_lines_skipped_and_stops_at_a_line_without_plus)
{
    // 200 characters push this entry over the length limit; it is dropped and reading goes on.
    const std::string longName(200, 'x');
    const std::string text = "+33140000001\tZoe\n"
                             "+33140000002\t" +
        longName + "\n"
                   "+33140000003\tAlain\n"
                   "+33140000004 no tab\n"
                   "+49301234567\tMartin\r\n"
                   "Not a number\tStopped\n"
                   "+33140000009\tAfter\n";
    // Only a line that does not start with "+" ends the reading, so the well-formed "After" is
    // lost, while the line without a tab is merely skipped and Martin is still found.
    const auto entries = parsePhoneBook(text);
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Alain");
    EXPECT_EQ(entries[0].number, "+33140000003");
    // The line ended in "\r\n"; the carriage return must not stay in the name.
    EXPECT_EQ(entries[1].name, "Martin");
    EXPECT_EQ(entries[2].name, "Zoe");
}

TEST(PhoneBook, last_line_without_line_feed_is_not_offered)
{
    const auto entries = parsePhoneBook("+33140000001\tZoe\n+33140000002\tYann");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Zoe");
}

TEST(PhoneBook, shown_line_has_name_left_and_number_at_the_end_and_gives_the_number_back)
{
    const std::string line = phoneBookLine({"Alain", "+33140000003"});
    EXPECT_EQ(line.size(), kPhoneBookEntryWidth);
    EXPECT_EQ(line.substr(0, 5), "Alain");
    // 12 is the length of "+33140000003", so the number must touch the right edge with no padding
    // after it.
    EXPECT_EQ(line.substr(line.size() - 12), "+33140000003");
    EXPECT_EQ(numberOfLine(line), "+33140000003");
}

TEST(Magnifier, fine_page_source_is_banner_sized_and_centred_on_the_point)
{
    // Preview 216 x 282 over a 1728 x 2256 page: scale 8.
    const SourceRect r = magnifierSource(108, 141, 216, 282, 1728, 2256, true, 520, 90);
    // 108 * 8 = 864 and 141 * 8 = 1128 give the centre; half of 520 x 90 is taken off to reach the
    // top left corner.
    EXPECT_EQ(r, (SourceRect{864 - 260, 1128 - 45, 520, 90}));
}

TEST(Magnifier, normal_page_source_is_half_as_high)
{
    const SourceRect r = magnifierSource(108, 141, 216, 282, 1728, 1128, false, 520, 90);
    // 1128 rows over 282 make the vertical scale 4, so the centre is 141 * 4 = 564. The height is
    // 90 / 2 = 45, and its half rounds down to 22.
    EXPECT_EQ(r, (SourceRect{864 - 260, 564 - 22, 520, 45}));
}

TEST(Magnifier, source_stays_inside_the_page_at_the_corners)
{
    EXPECT_EQ(magnifierSource(0, 0, 216, 282, 1728, 2256, true, 520, 90), (SourceRect{0, 0, 520, 90}));
    // Point (215, 281) maps to (1720, 1124); centring would start at 1460 and 1102, so both are
    // pulled back to 1208 and 1083, where the rectangle just touches the page's edges.
    EXPECT_EQ(magnifierSource(215, 281, 216, 282, 1728, 1128, false, 520, 90),
              (SourceRect{1728 - 520, 1128 - 45, 520, 45}));
}

} // namespace
} // namespace orvalis::dovsend

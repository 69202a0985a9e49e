// The recipients file of the command-line sender and the filtering pass.
#include "orvalis/recipients/recipients_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orvalis {
namespace {

// Rewinds first, so the result is the whole list wherever reading stood before.
std::vector<std::string> lines(RecipientList& list)
{
    std::vector<std::string> out;
    list.rewind();
    for (const char* l = list.nextLine(); l; l = list.nextLine())
        out.push_back(l);
    return out;
}

// A recipient list built from a file's text, French numbers by default.
class RecipientsFile : public ::testing::Test {
protected:
    int build(const std::string& text, const NumberTable* burnt = nullptr, bool allowDuplicates = false)
    {
        // The source only refers to the stream; it can be a local because the whole list is built
        // before build returns.
        std::istringstream in(text);
        return readRecipientsFile(messages, in, "33", burnt, allowDuplicates, list, counts);
    }

    // Declared before messages, which is constructed with it.
    SilentMessageSink sink;
    Messages messages{sink, "Orvalis"};
    RecipientList list;
    RecipientCounts counts;
};

TEST_F(RecipientsFile, numbers_are_normalized_and_fields_become_personalization)
{
    // Of the five lines two are kept. The blank one counts as a line but not as invalid, "12" is
    // invalid, and the last normalizes to the number of the first and is left out as a duplicate.
    ASSERT_EQ(build("0140000001\tNAME=Ada Lovelace\tCITY=Paris\n"
                    "+44 20 7946 0000;NAME=Bob\n"
                    "\n"
                    "12\tNAME=too short\n"
                    "0140000001\tNAME=again\n"),
              1);
    EXPECT_EQ(lines(list), (std::vector<std::string>{"+33140000001 NAME=\"Ada Lovelace\" CITY=\"Paris\"", "+442079460000 NAME=\"Bob\""}));
    EXPECT_EQ(counts.lines, 5);
    EXPECT_EQ(counts.kept, 2);
    EXPECT_EQ(counts.invalid, 1);
    EXPECT_EQ(counts.duplicates, 1);
}

TEST_F(RecipientsFile, duplicates_are_kept_when_allowed)
{
    ASSERT_EQ(build("+33140000001\n+33140000001\n", nullptr, true), 1);
    EXPECT_EQ(list.count(), 2);
    // Allowing duplicates changes what is listed, not what is counted.
    EXPECT_EQ(counts.duplicates, 1);
}

TEST_F(RecipientsFile, burnt_numbers_are_left_out_and_counted_once)
{
    NumberTablePtr burnt(CreateNumberTable(messages, 16, 16));
    // The result 0 says that the number was not in the table before.
    ASSERT_EQ(AddTelDoublons(messages, burnt.get(), "+33140000002"), 0);
    // No filter is passed here, so the test relies on the default of excludeBurnt leaving these
    // lines out.
    ASSERT_EQ(build("+33140000001\n+33140000002\n+33140000002\n", burnt.get()), 1);
    EXPECT_EQ(lines(list), std::vector<std::string>{"+33140000001"});
    EXPECT_EQ(counts.burnt, 1); // the burnt number that is not a duplicate
    EXPECT_EQ(counts.burntDuplicates, 1);
    EXPECT_EQ(counts.duplicates, 1); // its second line counts as a duplicate
}

TEST_F(RecipientsFile, quotes_and_breaks_in_values_cannot_end_a_field)
{
    // The value starts after the first equals sign and loses its three quotes, so X= stays inside
    // NAME and does not become a field.
    ASSERT_EQ(build("+33140000001\tNAME=a\"b\" X=\"y\n"), 1);
    EXPECT_EQ(lines(list), std::vector<std::string>{"+33140000001 NAME=\"ab X=y\""});
}

TEST_F(RecipientsFile, a_nul_byte_reads_as_a_space_and_cannot_cut_a_line)
{
    // The length 29 is given because a plain literal would end at its first NUL byte. The last
    // column reads as "A B=x" and is dropped for the space in its name.
    ASSERT_EQ(build(std::string("+33140000001;NAME=Bo\0b;A\0B=x\n", 29)), 1);
    EXPECT_EQ(lines(list), std::vector<std::string>{"+33140000001 NAME=\"Bo b\""});
}

TEST_F(RecipientsFile, a_number_longer_than_a_record_holds_is_invalid_not_cut)
{
    // 20 characters in universal form: cutting it would dial another number.
    ASSERT_EQ(build("+3314000000123456789\n+331400000012345678\n"), 1);
    // This number has 19 characters and still fits.
    EXPECT_EQ(lines(list), std::vector<std::string>{"+331400000012345678"});
    EXPECT_EQ(counts.invalid, 1);
}

TEST_F(RecipientsFile, a_field_that_does_not_fit_is_dropped_whole)
{
    // The 11 is what surrounds big: 5 characters for ` A=""` and 6 for the whole of ` C="z"`.
    // After A exactly 6 are free, too few for the 25 of B.
    const std::string big(kPersonalizationMax - 11, 'x');
    ASSERT_EQ(build("+33140000001;A=" + big + ";B=" + std::string(20, 'y') + ";C=z\n"), 1);
    const auto got = lines(list);
    ASSERT_EQ(got.size(), 1u);
    // B would end the text in the middle of its value: it goes, C still fits.
    EXPECT_EQ(got[0], "+33140000001 A=\"" + big + "\" C=\"z\"");
    // 12 is the length of the number in front of the personalization.
    EXPECT_EQ(got[0].size() - 12, kPersonalizationMax); // exactly full
}

// The pass itself, over records given directly.
class Filter : public ::testing::Test {
protected:
    int run(std::vector<std::string> numbers, const NumberTable* burnt = nullptr)
    {
        // The source captures next and numbers by reference, which holds because the pass ends
        // before run returns.
        size_t next = 0;
        const RecordSource source = [&](Recipient& r) {
            if (next == numbers.size())
                return RecordStatus::End;
            r.number = numbers[next++];
            // An empty string in numbers stands for an empty line.
            return r.number.empty() ? RecordStatus::Empty : RecordStatus::Recipient;
        };
        return buildRecipientList(messages, source, burnt, filter, list, counts);
    }

    SilentMessageSink sink;
    Messages messages{sink, "Orvalis"};
    RecipientFilter filter;
    RecipientList list;
    RecipientCounts counts;
};

TEST_F(Filter, a_block_keeps_its_lines_and_still_counts_the_others)
{
    filter.useBlock = true;
    filter.blockFrom = 3;
    filter.blockTo = 5;
    ASSERT_EQ(run({"+331", "+332", "+333", "+331", "+335", "+336", "+336"}), 1);
    // +331 is met first outside the block: inside it, it is listed once.
    EXPECT_EQ(lines(list), (std::vector<std::string>{"+333", "+331", "+335"}));
    EXPECT_EQ(counts.duplicates, 2);
    EXPECT_EQ(counts.lines, 7);
}

TEST_F(Filter, a_block_with_a_zero_bound_is_off)
{
    filter.useBlock = true;
    filter.blockFrom = 2;
    filter.blockTo = 0;
    // With blockFrom alone in force the first line would be missing.
    ASSERT_EQ(run({"+331", "+332", "+333"}), 1);
    EXPECT_EQ(list.count(), 3);
}

TEST_F(Filter, burnt_numbers_stay_when_not_managed)
{
    NumberTablePtr burnt(CreateNumberTable(messages, 16, 16));
    ASSERT_EQ(AddTelDoublons(messages, burnt.get(), "+332"), 0);
    filter.excludeBurnt = false;
    // The second +332 is left out as a duplicate, not as a burnt number; the empty record only
    // adds to the line count.
    ASSERT_EQ(run({"+331", "+332", "", "+332"}, burnt.get()), 1);
    EXPECT_EQ(lines(list), (std::vector<std::string>{"+331", "+332"}));
    EXPECT_EQ(counts.burnt, 1);
    EXPECT_EQ(counts.burntDuplicates, 1);
    EXPECT_EQ(counts.lines, 4);
}

} // namespace
} // namespace orvalis

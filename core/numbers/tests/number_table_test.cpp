// NumberTable: hashing into buckets, exact membership, growth and failures.
#include "number_table.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace orvalis {
namespace {

// Checks a NumberTable from the outside, through AddTelDoublons and TestBrules, and from the
// inside, through the used and capacity fields of its buckets. Adding to a table gives 0 for a new
// number, 1 for one already stored and -1 on failure; TestBrules looks up without storing. A
// separate table of rows pins the bucket computation. To make allocations fail, tests swap the
// global detail::numberRealloc for a hook with a countdown; the fixture keeps the original pointer
// and puts it back after each test.
class NumberTableTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test body early, so a failing hook does not reach the
    // next test.
    void TearDown() override { detail::numberRealloc = m_realloc; }

    NumberTablePtr create(int buckets = kNumberTableBuckets, int capacity = kNumberTableInitialCapacity)
    {
        return NumberTablePtr(CreateNumberTable(messages, buckets, capacity));
    }
    const NumberBucket& bucketOf(const NumberTable& table, std::string_view number)
    {
        return table.buckets[numberBucketIndex(number, table.bucketCount)];
    }

    ScriptedMessageSink sink{[](const std::string& failure) { ADD_FAILURE() << failure; }};
    Messages messages{sink, "Orvalis 2.2"};
    detail::NumberReallocFn m_realloc = detail::numberRealloc;
};

// A twelve-character number and its first eleven characters in one bucket of
// 4096: the case where a substring search would take one for the other.
struct PrefixPair {
    std::string shorter;
    std::string longer;
};

PrefixPair prefixPairInOneBucket()
{
    // No end condition: the loop runs until a pair is found. Appending digit d turns value v into
    // 10v + d, and both are wrapped to 32 bits before the modulo, so the search compares real
    // indexes instead of solving for one.
    for (long long base = 3313404361LL;; ++base) {
        const std::string shorter = "+" + std::to_string(base);
        for (char d = '0'; d <= '9'; ++d) {
            const std::string longer = shorter + d;
            if (numberBucketIndex(shorter, kNumberTableBuckets) == numberBucketIndex(longer, kNumberTableBuckets))
                return {shorter, longer};
        }
    }
}

struct BucketRow {
    const char* name;
    const char* number;
    int32_t buckets;
    int index;
};

std::ostream& operator<<(std::ostream& os, const BucketRow& row)
{
    return os << row.name;
}

class BucketIndex : public ::testing::TestWithParam<BucketRow> { };

TEST_P(BucketIndex, FromTheWrappedDigitValue)
{
    EXPECT_EQ(numberBucketIndex(GetParam().number, GetParam().buckets), GetParam().index);
}

// 4294967297 is 2^32 + 1 and wraps to 1; 4294967295 wraps to -1 and becomes 1. 2147483648 wraps to
// -2^31, whose positive value does not fit in 32 signed bits; it must still give 2^31 modulo 3,
// which is 2. For +33134043615 the wrapped value is -1225694753, made positive and taken modulo
// 4096: 3617.
INSTANTIATE_TEST_SUITE_P(
    Hashing, BucketIndex,
    ::testing::Values(BucketRow{"small_value", "+4097", 4096, 1},
                      BucketRow{"lone_plus_is_zero", "+", 4096, 0},
                      BucketRow{"stops_at_first_non_digit", "+12a34", 4096, 12},
                      BucketRow{"wraps_modulo_2_pow_32", "+4294967297", 4096, 1},
                      BucketRow{"negative_wrapped_value_made_positive", "+4294967295", 4096, 1},
                      BucketRow{"most_negative_value", "+2147483648", 4096, 0},
                      BucketRow{"most_negative_value_odd_bucket_count", "+2147483648", 3, 2},
                      BucketRow{"french_number", "+33134043615", 4096, 3617}),
    [](const ::testing::TestParamInfo<BucketRow>& row) { return std::string(row.param.name); });

TEST_F(NumberTableTest, AddingTwiceGivesZeroThenOne)
{
    auto table = create();
    ASSERT_TRUE(table);
    EXPECT_EQ(AddTelDoublons(messages, table.get(), "+33134043615"), 0);
    EXPECT_EQ(AddTelDoublons(messages, table.get(), "+33134043615"), 1);
    EXPECT_EQ(numberTableSize(table.get()), 1);
    EXPECT_EQ(TestBrules(messages, table.get(), "+33134043615"), 1);
    EXPECT_EQ(TestBrules(messages, table.get(), "+33134043616"), 0);
}

TEST_F(NumberTableTest, PrefixOfAStoredNumberIsADifferentNumber)
{
    const PrefixPair pair = prefixPairInOneBucket();
    ASSERT_EQ(pair.shorter.size(), 11u);

    // Duplicates: the shorter after the longer is no duplicate, and the reverse.
    auto doublons = create();
    // Longer first is the case a substring search gets wrong: the text of the shorter number is
    // already in the bucket.
    EXPECT_EQ(AddTelDoublons(messages, doublons.get(), pair.longer), 0);
    EXPECT_EQ(AddTelDoublons(messages, doublons.get(), pair.shorter), 0);
    EXPECT_EQ(AddTelDoublons(messages, doublons.get(), pair.longer), 1);
    EXPECT_EQ(AddTelDoublons(messages, doublons.get(), pair.shorter), 1);

    // Burnt: a stored longer number burns neither its prefix nor the reverse.
    auto burnt = create();
    EXPECT_EQ(AddTelDoublons(messages, burnt.get(), pair.longer), 0);
    EXPECT_EQ(TestBrules(messages, burnt.get(), pair.shorter), 0);
    EXPECT_EQ(TestBrules(messages, burnt.get(), pair.longer), 1);
    EXPECT_EQ(TestBrules(messages, burnt.get(), "+3"), 0);
    auto burntShort = create();
    EXPECT_EQ(AddTelDoublons(messages, burntShort.get(), pair.shorter), 0);
    EXPECT_EQ(TestBrules(messages, burntShort.get(), pair.longer), 0);
}

TEST_F(NumberTableTest, NoTable)
{
    EXPECT_EQ(AddTelDoublons(messages, nullptr, "+33134043615"), 0);
    EXPECT_EQ(TestBrules(messages, nullptr, "+33134043615"), 0);
    // Without a table the format is not checked either: the missing + gives 0 and no message.
    EXPECT_EQ(TestBrules(messages, nullptr, "33134043615"), 0);
    DestroyNumberTable(nullptr);
    EXPECT_EQ(numberTableSize(nullptr), 0);
}

TEST_F(NumberTableTest, BadFormatShowsMessage166EvenUnattended)
{
    auto table = create();
    messages.setUnattended(true);
    // Box 166 appears although unattended is set, unlike box 165 for a failed creation, which
    // stays hidden then.
    sink.expect(166, kIdOk, "Bad fax number format\n\n33134043615");
    EXPECT_EQ(AddTelDoublons(messages, table.get(), "33134043615"), -1);
    sink.expect(166, kIdOk, "\n\n0134");
    EXPECT_EQ(TestBrules(messages, table.get(), "0134"), -1);
    sink.expect(166, kIdOk);
    EXPECT_EQ(AddTelDoublons(messages, table.get(), ""), -1);
    EXPECT_EQ(numberTableSize(table.get()), 0);
}

TEST_F(NumberTableTest, TestBrulesRefusesNumbersOf64Characters)
{
    auto table = create();
    // The plus counts: 62 digits make 63 characters, the longest TestBrules looks up.
    // AddTelDoublons does not share that limit, so n64 is stored and its lookup still gives 0.
    const std::string n63 = "+" + std::string(62, '1');
    const std::string n64 = n63 + "1";
    ASSERT_EQ(AddTelDoublons(messages, table.get(), n64), 0);
    ASSERT_EQ(AddTelDoublons(messages, table.get(), n63), 0);
    EXPECT_EQ(TestBrules(messages, table.get(), n63), 1);
    sink.expect(-1, kIdOk, "TestBrules\n\nstr>63");
    EXPECT_EQ(TestBrules(messages, table.get(), n64), 0);
    ASSERT_EQ(sink.shown().size(), 1u);
    EXPECT_EQ(sink.shown()[0].style, unsigned{kMbOk | kMbIconStop});
    EXPECT_EQ(sink.shown()[0].caption, "Orvalis 2.2");
}

TEST_F(NumberTableTest, BucketReachingItsCapacityGrowsBeforeTheNextNumber)
{
    // One bucket of 12 bytes: two numbers of 5 characters and their zeros fill it.
    auto table = create(1, 12);
    ASSERT_EQ(AddTelDoublons(messages, table.get(), "+1234"), 0);
    EXPECT_EQ(table->buckets[0].capacity, 12u);
    ASSERT_EQ(AddTelDoublons(messages, table.get(), "+5678"), 0);
    EXPECT_EQ(table->buckets[0].used, 12u);
    // Exactly full is allowed: growth waits for the number that does not fit.
    EXPECT_EQ(table->buckets[0].capacity, 12u);
    EXPECT_EQ(table->buckets[0].text[11], '\0');

    ASSERT_EQ(AddTelDoublons(messages, table.get(), "+9"), 0);
    // The number +9 and its zero need 3 bytes; 12 + 3 = 15 exceeds 12, so the capacity doubles to
    // 24.
    EXPECT_EQ(table->buckets[0].capacity, 24u);
    EXPECT_EQ(table->buckets[0].used, 15u);
    EXPECT_EQ(table->buckets[0].text[14], '\0');
    for (const char* n : {"+1234", "+5678", "+9"})
        EXPECT_EQ(TestBrules(messages, table.get(), n), 1) << n;
}

TEST_F(NumberTableTest, LongNumberInATinyBucketDoublesUntilItFits)
{
    auto table = create(1, 1);
    const std::string number = "+" + std::string(40, '5');
    ASSERT_EQ(AddTelDoublons(messages, table.get(), number), 0);
    // 41 characters and a zero need 42 bytes; doubling from 1 first reaches that at 64.
    EXPECT_EQ(table->buckets[0].capacity, 64u);
    EXPECT_EQ(TestBrules(messages, table.get(), number), 1);
}

TEST_F(NumberTableTest, ManyNumbersInOneBucketStayExact)
{
    // Every number in bucket 0 of 4096, most of them prefixes of others.
    auto table = create();
    // Multiples of 4096 leave remainder 0, and the largest, 4096 * 4999 = 20475904, does not wrap.
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(AddTelDoublons(messages, table.get(), "+" + std::to_string(4096 * i)), 0) << i;
    EXPECT_GT(bucketOf(*table, "+0").count, 4000u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(TestBrules(messages, table.get(), "+" + std::to_string(4096 * i)), 1) << i;
        ASSERT_EQ(AddTelDoublons(messages, table.get(), "+" + std::to_string(4096 * i)), 1) << i;
    }
    // 409 is not a multiple of 4096, so this looks in bucket 409, not in bucket 0.
    EXPECT_EQ(TestBrules(messages, table.get(), "+409"), 0);
    EXPECT_EQ(TestBrules(messages, table.get(), "+40960"), 1);
    // 409600000 is 4096 * 100000: bucket 0 again, beyond the stored range, with stored numbers
    // such as +4096000 as its prefixes.
    EXPECT_EQ(TestBrules(messages, table.get(), "+409600000"), 0);
    EXPECT_EQ(numberTableSize(table.get()), 5000);
}

TEST_F(NumberTableTest, CreateRefusesEmptySizes)
{
    // Zero sizes are reported like a failed allocation. The index is taken modulo the bucket
    // count, and doubling a capacity of 0 would stay at 0.
    sink.expect(165, kIdOk, "Memory allocation error\nwhile initializing the duplicates");
    EXPECT_EQ(CreateNumberTable(messages, 0, 1024), nullptr);
    sink.expect(165, kIdOk);
    EXPECT_EQ(CreateNumberTable(messages, 4096, 0), nullptr);
}

// Allocation hooks: the Nth allocation from now on fails.
int g_allocationsLeft = 0;
// Follows realloc's contract: on failure it returns nullptr and leaves block untouched. With the
// counter at 1, one call succeeds and the next fails; the counter then goes on below zero, so
// later calls fail too.
void* failingRealloc(void* block, size_t size)
{
    if (g_allocationsLeft-- <= 0)
        return nullptr;
    return std::realloc(block, size);
}

TEST_F(NumberTableTest, CreateFailingShowsMessage165)
{
    detail::numberRealloc = failingRealloc;
    // 0 fails the first allocation, 1 the one after it, when a first block is already held.
    for (int left : {0, 1}) {
        g_allocationsLeft = left;
        sink.expect(165, kIdOk);
        EXPECT_EQ(CreateNumberTable(messages, 4096, 1024), nullptr);
    }
    // Unattended: nothing shown, still no table.
    messages.setUnattended(true);
    g_allocationsLeft = 0;
    EXPECT_EQ(CreateNumberTable(messages, 4096, 1024), nullptr);
}

TEST_F(NumberTableTest, GrowthFailingShowsMessage119AndKeepsTheBucket)
{
    auto table = create(1, 12);
    ASSERT_EQ(AddTelDoublons(messages, table.get(), "+1234"), 0);
    ASSERT_EQ(AddTelDoublons(messages, table.get(), "+5678"), 0);
    // Copies the used bytes, zeros included, so the later comparison covers the whole bucket text.
    const std::string before(table->buckets[0].text, table->buckets[0].used);

    detail::numberRealloc = failingRealloc;
    {
        g_allocationsLeft = 0;
        sink.expect(119, kIdOk, "Memory allocation problem for the management of the duplicates");
        EXPECT_EQ(AddTelDoublons(messages, table.get(), "+9"), -1);
        EXPECT_EQ(std::string(table->buckets[0].text, table->buckets[0].used), before);
        EXPECT_EQ(table->buckets[0].capacity, 12u);
        EXPECT_EQ(TestBrules(messages, table.get(), "+9"), 0);
        EXPECT_EQ(TestBrules(messages, table.get(), "+5678"), 1);
    }
    detail::numberRealloc = m_realloc;
    EXPECT_EQ(AddTelDoublons(messages, table.get(), "+9"), 0);
    EXPECT_EQ(numberTableSize(table.get()), 3);
}

TEST_F(NumberTableTest, IndexGrowthFailingAlsoKeepsTheBucket)
{
    // 8 numbers fill the first index to half; the 9th needs a bigger one.
    auto table = create(1, 1024);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(AddTelDoublons(messages, table.get(), "+" + std::to_string(i)), 0);
    detail::numberRealloc = failingRealloc;
    g_allocationsLeft = 0;
    sink.expect(119, kIdOk);
    EXPECT_EQ(AddTelDoublons(messages, table.get(), "+8"), -1);
    detail::numberRealloc = m_realloc;
    EXPECT_EQ(numberTableSize(table.get()), 8);
    // Lookups still go through the old index, which the failed growth must leave in place.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(TestBrules(messages, table.get(), "+" + std::to_string(i)), 1);
    EXPECT_EQ(AddTelDoublons(messages, table.get(), "+8"), 0);
}

} // namespace
} // namespace orvalis

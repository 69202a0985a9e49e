// LoadBurntNumbers: the burnt-numbers file into a number table.
#include "number_table.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvalis {
namespace {

// Checks LoadBurntNumbers end to end: a test writes a small file into its own folder, loads it
// into a table and asks TestBrules which numbers are in it. A scripted sink turns its failures
// into test failures and keeps status texts and boxes for inspection. The global
// PromptInvalidNumbers is cleared before and after each test, so a test that wants the
// invalid-number box must set it first.
class BurntNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        PromptInvalidNumbers = false;
        m_dir = std::filesystem::path(::testing::TempDir()) /
            ("burnt-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        PromptInvalidNumbers = false;
        std::filesystem::remove_all(m_dir);
    }
    std::string writeFile(const std::string& content)
    {
        const auto path = m_dir / "burnt.txt";
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its path is returned. Binary mode keeps the line endings exactly as the test gives them.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    NumberTablePtr load(const std::string& path, const char* code = "33")
    {
        return NumberTablePtr(LoadBurntNumbers(messages, code, path));
    }
    // TestBrules can also give 0 or -1, and both read as not burnt here.
    bool burnt(const NumberTable* table, const char* number) { return TestBrules(messages, table, number) == 1; }

    std::filesystem::path m_dir;
    ScriptedMessageSink sink{[](const std::string& failure) { ADD_FAILURE() << failure; }};
    Messages messages{sink, "Orvalis 2.2"};
};

TEST_F(BurntNumbers, EmptyPathGivesAnEmptyTableWithoutError)
{
    auto table = load("");
    ASSERT_TRUE(table);
    EXPECT_EQ(numberTableSize(table.get()), 0);
    EXPECT_EQ(sink.statusTexts(1), std::vector<std::string>{"Loading burnt numbers file"});
    EXPECT_TRUE(sink.statusTexts(2).empty());
}

TEST_F(BurntNumbers, MissingFileGivesNoTableAndAStatusError)
{
    EXPECT_FALSE(load((m_dir / "missing.txt").string()));
    EXPECT_EQ(sink.statusTexts(2), std::vector<std::string>{"Error while opening burnt numbers file"});
    EXPECT_TRUE(sink.shown().empty());
}

TEST_F(BurntNumbers, FolderIsNoFile)
{
    // On Linux a folder can be opened for reading and fails only at the first read, so the open
    // alone does not tell a folder from a file.
    EXPECT_FALSE(load(m_dir.string()));
    EXPECT_EQ(sink.statusTexts(2), std::vector<std::string>{"Error while opening burnt numbers file"});
}

TEST_F(BurntNumbers, EveryFormNormalizedDuplicatesOnce)
{
    // Six lines hold a number, but 0033134043615 spells the first one again, so five remain. 012
    // loses its trunk zero and becomes +3312, and the last line counts without a newline.
    auto table = load(writeFile("01 34 04 36 15\n"
                                "+33 1 34 04 36 16\r\n"
                                "\n"
                                "0033134043615\n"
                                "(0)1.34.04.36.17\n"
                                "012\n"
                                "134043618"));
    ASSERT_TRUE(table);
    EXPECT_EQ(numberTableSize(table.get()), 5);
    for (const char* n : {"+33134043615", "+33134043616", "+33134043617", "+3312", "+33134043618"})
        EXPECT_TRUE(burnt(table.get(), n)) << n;
    EXPECT_FALSE(burnt(table.get(), "+33134043619"));
}

TEST_F(BurntNumbers, InvalidLinesPromptWhileTheFlagIsSetAndBlankLinesNever)
{
    PromptInvalidNumbers = true;
    // The answer No keeps the flag, so the next invalid line asks again; Yes clears it, so 99 is
    // dropped without a box.
    sink.expect(61, kIdNo, "[1234]");
    sink.expect(61, kIdYes, "[not a number]");
    auto table = load(writeFile("1234\n\n\r\nnot a number\n01 34 04 36 15\n99\n"));
    ASSERT_TRUE(table);
    EXPECT_EQ(numberTableSize(table.get()), 1);
    EXPECT_FALSE(PromptInvalidNumbers);
}

TEST_F(BurntNumbers, OtherCountryCodeApplies)
{
    auto table = load(writeFile("0134043615\n134043615\n"), "44");
    ASSERT_TRUE(table);
    EXPECT_TRUE(burnt(table.get(), "+44134043615"));
    EXPECT_EQ(numberTableSize(table.get()), 1);
}

TEST_F(BurntNumbers, ProgressEvery1024Lines)
{
    std::string content;
    // 1000 + i stays at four digits up to 3099, so each line is a distinct valid ten-digit number,
    // and 2100 lines pass 1024 and 2048 but not 3072.
    for (int i = 0; i < 2100; ++i)
        content += "01 40 00 " + std::to_string(1000 + i) + "\n";
    auto table = load(writeFile(content));
    ASSERT_TRUE(table);
    EXPECT_EQ(numberTableSize(table.get()), 2100);
    EXPECT_EQ(sink.statusTexts(2), (std::vector<std::string>{"Loading burnt numbers file - 1024", "Loading burnt numbers file - 2048"}));
}

TEST_F(BurntNumbers, LongLineIsCutAt255Characters)
{
    // The digits beyond character 255 belong to the cut line and are dropped;
    // the following line is read as a line of its own.
    std::string longLine = "01 34 04 36 15" + std::string(241, ' ') + "99";
    // 14 characters and 241 spaces make 255, so 99 starts just past the cut; kept, it would give
    // +3313404361599.
    ASSERT_EQ(longLine.size(), 257u);
    auto table = load(writeFile(longLine + "\n0134043616\n"));
    ASSERT_TRUE(table);
    EXPECT_EQ(numberTableSize(table.get()), 2);
    EXPECT_TRUE(burnt(table.get(), "+33134043615"));
    EXPECT_TRUE(burnt(table.get(), "+33134043616"));
}

TEST_F(BurntNumbers, LineOfExactly255CharactersIsWhole)
{
    // The last digit sits at character 255: a cut one earlier would store +3313404361 instead.
    std::string line = std::string(245, ' ') + "0134043615";
    ASSERT_EQ(line.size(), 255u);
    std::istringstream in(line + "\n0134043616");
    NumberTablePtr table(CreateNumberTable(messages, kNumberTableBuckets, kNumberTableInitialCapacity));
    EXPECT_EQ(readBurntNumbers(messages, "33", in, table.get()), 2);
    EXPECT_TRUE(burnt(table.get(), "+33134043615"));
    EXPECT_TRUE(burnt(table.get(), "+33134043616"));
}

TEST_F(BurntNumbers, BurntNumberDoesNotBurnItsPrefix)
{
    // A burnt number and its first characters in the same bucket.
    std::string longer;
    std::string shorter;
    // The break leaves only the inner loop; the outer one ends because longer is now filled. The
    // pair must share a bucket, since a lookup searches one bucket only.
    for (long long base = 331340436LL; longer.empty(); ++base) {
        const std::string prefix = "+" + std::to_string(base);
        for (int tail = 10; tail < 100; ++tail)
            if (numberBucketIndex(prefix, kNumberTableBuckets) ==
                numberBucketIndex(prefix + std::to_string(tail), kNumberTableBuckets)) {
                shorter = prefix;
                longer = prefix + std::to_string(tail);
                break;
            }
    }
    auto table = load(writeFile(longer + "\n"));
    ASSERT_TRUE(table);
    EXPECT_TRUE(burnt(table.get(), longer.c_str()));
    EXPECT_FALSE(burnt(table.get(), shorter.c_str()));
}

} // namespace
} // namespace orvalis

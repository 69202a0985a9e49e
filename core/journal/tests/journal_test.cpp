// The journal of sent faxes: entries from start to end, the search, the
// bounded page copies, and an entry whose program died.
#include "orvalis/journal/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace orvalis {
namespace {

// Gives each test a directory of its own, named after the process and the test, so that parallel
// runs do not share a database. SetUp clears what a killed run may have left. It does not create
// the "sub" folder, so opening the journal has to cope with a missing parent.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("journal-test-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        path = (m_dir / "sub" / "sent-faxes.sqlite").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // By default every pid counts as alive, so unfinished entries stay Running unless a test
    // passes its own check.
    std::unique_ptr<Journal> open(Journal::ProcessAlive alive = [](int64_t) { return true; })
    {
        std::string error;
        auto journal = Journal::open(path, &error, std::move(alive));
        EXPECT_TRUE(journal) << error;
        return journal;
    }

    static JournalEntry mailing(std::vector<std::string> lines, std::string document = "offer.plr")
    {
        JournalEntry e;
        e.program = "pelodesk";
        e.document = std::move(document);
        e.pages = 2;
        e.fine = true;
        e.priority = 1;
        e.server = "127.0.0.1";
        for (auto& line : lines)
            e.recipients.push_back({std::move(line), -1});
        return e;
    }

    std::string path;

private:
    std::filesystem::path m_dir;
};

TEST_F(JournalTest, entry_keeps_what_was_sent_and_its_outcome)
{
    auto journal = open();
    const std::vector<uint8_t> plr(5000, 0x5A);
    // The first line carries a field after the number; number() must give back the part before it
    // alone.
    const int64_t id = journal->begin(mailing({"+33140000001 NOM=\"Dupont\"", "+33140000013"}), plr);
    ASSERT_GT(id, 0);
    EXPECT_EQ(journal->entry(id)->state, JournalState::Running);

    JournalResult r;
    r.state = JournalState::NotDelivered;
    r.uniqueId = "U123";
    r.duration = 95;
    r.speed = 9600;
    r.price = "0.30 EUR";
    // Outcomes go to recipients by position: the first gets 0 and needs nothing more, the second
    // gets 2 and is due for a resend.
    r.outcomes = {0, 2};
    ASSERT_TRUE(journal->finish(id, r));
    ASSERT_TRUE(journal->attachStatement(id, {'%', 'P', 'D', 'F'}));

    const auto e = journal->entry(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state, JournalState::NotDelivered);
    EXPECT_EQ(e->uniqueId, "U123");
    EXPECT_EQ(e->duration, 95);
    EXPECT_EQ(e->speed, 9600);
    EXPECT_EQ(e->price, "0.30 EUR");
    EXPECT_GT(e->finished, 0);
    EXPECT_TRUE(e->fine);
    EXPECT_EQ(e->pages, 2);
    ASSERT_EQ(e->recipients.size(), 2u);
    EXPECT_EQ(e->recipients[0].number(), "+33140000001");
    EXPECT_EQ(e->recipients[0].outcome, 0);
    EXPECT_FALSE(e->recipients[0].needsResend());
    EXPECT_TRUE(e->recipients[1].needsResend());
    EXPECT_EQ(journal->pages(id), plr);
    EXPECT_EQ(journal->statement(id)->size(), 4u);
    EXPECT_TRUE(e->hasPages);
    EXPECT_TRUE(e->hasStatement);
}

TEST_F(JournalTest, page_copy_from_a_file_is_kept_byte_for_byte)
{
    auto journal = open();
    // Larger than one piece of the copy, and not a multiple of it.
    std::vector<uint8_t> plr(3 * 65536 + 123);
    // i * 7 repeats every 256 bytes, so without the second term all pieces of 65536 bytes would
    // look alike and a repeated or swapped one would pass. With it byte 0 is 0 and byte 65536 is
    // 1.
    for (std::size_t i = 0; i < plr.size(); ++i)
        plr[i] = static_cast<uint8_t>(i * 7 + i / 65536);
    const std::string file = path + ".copy";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(plr.data(), 1, plr.size(), f), plr.size());
        // Closing flushes the buffered bytes, so the journal reads the complete file.
        std::fclose(f);
    }
    const int64_t id = journal->beginFromFile(mailing({"+33140000001"}), file);
    ASSERT_GT(id, 0);
    EXPECT_EQ(journal->pages(id), plr);
    // No file, or none given: the entry without a page copy.
    const int64_t none = journal->beginFromFile(mailing({"+33140000002"}), path + ".missing");
    ASSERT_GT(none, 0);
    EXPECT_FALSE(journal->pages(none).has_value());
    EXPECT_GT(journal->beginFromFile(mailing({"+33140000003"}), ""), 0);
}
TEST_F(JournalTest, a_short_outcome_list_gives_its_last_value_to_the_rest)
{
    auto journal = open();
    const int64_t id = journal->begin(mailing({"+331", "+332", "+333"}), {});
    JournalResult r;
    r.state = JournalState::Failed;
    r.outcomes = {4};
    ASSERT_TRUE(journal->finish(id, r));
    const auto e = journal->entry(id);
    ASSERT_TRUE(e);
    for (const JournalRecipient& rec : e->recipients)
        EXPECT_EQ(rec.outcome, 4);
    // Only one entry was begun in this fresh database, so id + 100 names none and finish must
    // report that.
    EXPECT_FALSE(journal->finish(id + 100, r)) << "a missing entry";
}

TEST_F(JournalTest, search_finds_numbers_names_and_documents_newest_first)
{
    auto journal = open();
    const int64_t a = journal->begin(mailing({"+33140000001 NOM=\"Dupont\""}, "prices.plr"), {});
    const int64_t b = journal->begin(mailing({"+33299999999 NOM=\"Martin\""}, "offer.plr"), {});
    const auto all = journal->list();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, b);
    // The lower-case word finds "Dupont", so case does not matter; "2999" matches inside
    // +33299999999, and "prices" occurs only in a document name.
    EXPECT_EQ(journal->list("dupont").at(0).id, a);
    EXPECT_EQ(journal->list("2999").at(0).id, b);
    EXPECT_EQ(journal->list("prices").size(), 1u);
    EXPECT_TRUE(journal->list("nobody").empty());
}

TEST_F(JournalTest, page_copies_are_bounded_oldest_first_and_statements_stay)
{
    auto journal = open();
    // Four copies of 10000 bytes make 40000. Dropping one leaves 30000, still too much; dropping
    // two leaves 20000, so the two newest stay. The 12000 bytes of statements do not count: with
    // them the total would be 32000 and a third copy would have to go.
    journal->setMaxPageBytes(25000);
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        const int64_t id = journal->begin(mailing({"+3314000000" + std::to_string(i)}), std::vector<uint8_t>(10000, static_cast<uint8_t>(i)));
        JournalResult r;
        r.state = JournalState::Accepted;
        EXPECT_TRUE(journal->finish(id, r));
        EXPECT_TRUE(journal->attachStatement(id, std::vector<uint8_t>(3000, 1)));
        ids.push_back(id);
    }
    journal->trimPages();
    EXPECT_LE(journal->pageBytes(), 25000);
    EXPECT_FALSE(journal->pages(ids[0]));
    EXPECT_FALSE(journal->pages(ids[1]));
    EXPECT_TRUE(journal->pages(ids[2]));
    EXPECT_TRUE(journal->pages(ids[3]));
    for (int64_t id : ids)
        EXPECT_TRUE(journal->statement(id)) << id;
    // Trimming takes the page copy alone; the entry itself can still be read.
    EXPECT_FALSE(journal->entry(ids[0])->hasPages);
}

TEST_F(JournalTest, running_entry_of_a_dead_program_reads_interrupted)
{
    int64_t id = 0;
    {
        auto journal = open();
        JournalEntry e = mailing({"+33140000001"});
        // The first journal takes every pid for alive and shows Running. The second, opened on the
        // same file after the first is closed, is told that 999999 is dead, and the unfinished
        // entry reads Interrupted.
        e.pid = 999999;
        id = journal->begin(e, {});
        EXPECT_EQ(journal->entry(id)->state, JournalState::Running);
    }
    auto journal = open([](int64_t pid) { return pid != 999999; });
    EXPECT_EQ(journal->entry(id)->state, JournalState::Interrupted);
}

TEST_F(JournalTest, kill_in_the_middle_of_writing_leaves_an_intact_database)
{
    {
        // Creates the database before the fork. The returned journal is destroyed at once, so no
        // open SQLite connection is carried into the child, which must open its own.
        open();
    }
    // The child writes one byte once its first begin has returned an id, so the parent kills it
    // only when at least one entry is stored.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opens the journal directly because a failed expectation in the child would not reach the
        // parent's test result. The child leaves through _exit, which skips the test framework's
        // cleanup, or is killed in the endless loop.
        std::string error;
        auto journal = Journal::open(path, &error);
        if (!journal)
            ::_exit(3);
        bool told = false;
        for (int i = 0;; ++i) {
            // Large page copies keep the child writing nearly all the time, so the kill is likely
            // to fall inside a write.
            const int64_t id = journal->begin(mailing({"+3314000" + std::to_string(i)}), std::vector<uint8_t>(200000, 7));
            if (!told && id > 0) {
                told = true;
                const char c = 'x';
                if (::write(ready[1], &c, 1) != 1)
                    ::_exit(4);
            }
        }
    }
    ::close(ready[1]);
    // The parent has closed its own write end, so if the child exits early the read returns 0 and
    // the test fails instead of hanging.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells the kill from an early exit with 3 or 4. The wait before it also reaps the child, so
    // its pid is gone when the journal is opened with the real process check.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto journal = open(Journal::systemProcessAlive);
    EXPECT_TRUE(journal->integrityOk());
    const auto entries = journal->list();
    ASSERT_FALSE(entries.empty());
    for (const JournalEntry& e : entries)
        EXPECT_EQ(e.state, JournalState::Interrupted) << e.id;
}

TEST(JournalPath, follows_the_environment)
{
    auto env = [](const std::map<std::string, std::string>& values) {
        return [values](const char* name) -> const char* {
            auto it = values.find(name);
            return it == values.end() ? nullptr : it->second.c_str();
        };
    };
    // ORVALIS_ROOT goes before HOME and uses its data folder, XDG_DATA_HOME goes before HOME, and
    // HOME alone leads to .local/share.
    EXPECT_EQ(Journal::defaultPath(env({{"ORVALIS_ROOT", "/r"}, {"HOME", "/h"}})), "/r/data/sent-faxes.sqlite");
    EXPECT_EQ(Journal::defaultPath(env({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})), "/x/orvalis/sent-faxes.sqlite");
    EXPECT_EQ(Journal::defaultPath(env({{"HOME", "/h"}})), "/h/.local/share/orvalis/sent-faxes.sqlite");
}

// Opening must give no journal and an error text. The test runs without the fixture, so it names
// and removes its file itself.
TEST(JournalPath, a_file_that_is_not_a_database_is_refused)
{
    const auto file = std::filesystem::temp_directory_path() / ("not-a-journal-" + std::to_string(::getpid()));
    {
        FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("this is not SQLite at all, just some text that is long enough to look like a header.......", f);
        std::fclose(f);
    }
    std::string error;
    EXPECT_FALSE(Journal::open(file.string(), &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove(file);
}

} // namespace
} // namespace orvalis

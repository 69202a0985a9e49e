// Filing accepted jobs: the store (across restarts), the jobs kept in memory
// and each recipient's TIFF copy with its personalization drawn in.
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace faxsim {
namespace {

using test::blackPixels;
using test::blockGlyphs;
using test::codeOf;
using test::Glyphs;
using test::kAlice;
using test::openMainSession;
using test::RawClient;
using test::readFollowUpEnd;
using test::sendWhitePageTo;
using test::SessionTest;
using test::vtext;
using Clock = std::chrono::steady_clock;

TEST_F(SessionTest, MemoryKeepsTheLatestJobsOnly)
{
    // With room for two, the third job pushes out the first. The remaining jobs are listed oldest
    // first, and dropping one from memory leaves its files alone.
    m_config.jobsKept = 2;
    Server& server = start();
    for (int i = 0; i < 3; ++i) {
        RawClient c(server.port());
        openMainSession(c);
        ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
        ASSERT_EQ(codeOf(c.command("END")), 200);
    }
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].uniqueId, "FX00000002");
    EXPECT_EQ(jobs[1].uniqueId, "FX00000003");
    EXPECT_EQ(jobs[1].pages.size(), 1u);
    // The first job's copy is still on disk.
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "received" / "FX00000001"));
}

// The copies are written after the client was answered: with the filing held
// (each job's announcement waits on a gate), every client still gets its
// UniqueId and the closing END's reply; the stop then files every job, those
// still queued included, before it returns.
TEST_F(SessionTest, FilingFollowsTheReplyAndTheStopFilesEveryQueuedJob)
{
    std::mutex mutex;
    std::condition_variable gate;
    bool open = false;
    std::size_t announced = 0;
    m_config.onJobAccepted = [&](const ReceivedJob&) {
        std::unique_lock lock(mutex);
        gate.wait(lock, [&] { return open; });
        ++announced;
    };
    Server& server = start();
    // More jobs than filing threads, so some are still queued at the stop.
    constexpr int kJobs = 8;
    std::vector<std::string> ids;
    for (int i = 0; i < kJobs; ++i) {
        RawClient c(server.port());
        openMainSession(c);
        ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
        char id[16];
        std::snprintf(id, sizeof id, "FX%08d", i + 1);
        ids.emplace_back(id);
        ASSERT_EQ(c.command("END"), "200 " + ids.back());
        ASSERT_EQ(codeOf(c.command("END")), 200);
    }
    EXPECT_FALSE(server.waitForFiled(1, std::chrono::milliseconds(0)));

    std::thread stopper([&] { server.stop(); });
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    gate.notify_all();
    stopper.join();
    EXPECT_EQ(announced, static_cast<std::size_t>(kJobs));
    EXPECT_TRUE(server.waitForFiled(kJobs, std::chrono::milliseconds(0)));
    for (const std::string& id : ids) {
        const auto copy = m_dir.path() / "received" / id / "0001_+33123456789.tif";
        ASSERT_TRUE(std::filesystem::exists(copy)) << copy;
        EXPECT_EQ(test::readTiff(copy).size(), 1u) << copy;
    }
    // The sessions were recorded once their jobs were filed.
    EXPECT_EQ(server.sessionLog().size(), static_cast<std::size_t>(kJobs));
}

TEST_F(SessionTest, StoreSurvivesARestart)
{
    {
        Server& server = start();
        RawClient c(server.port());
        openMainSession(c);
        ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
        ASSERT_EQ(c.command("END"), "200 FX00000001");
        // Stopped explicitly, so that the second server starts from what the first one left in the
        // store.
        server.stop();
    }
    Server& again = start();
    // One page to one recipient was charged before the restart. A server that took the balance
    // from the configuration again would show the full amount.
    EXPECT_EQ(again.balanceCents("alice", "team"), kAlice.balanceCents - m_config.pricePerPageCents);
    RawClient c(again.port());
    openMainSession(c);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    // The numbering goes on from the stored job. Starting over would give a second job the
    // identifier FX00000001.
    EXPECT_EQ(c.command("END"), "200 FX00000002");
}

TEST_F(SessionTest, PersonalizationIsDrawnIntoEachRecipientsCopy)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    const Glyphs g = blockGlyphs();
    // The field is sent before the page and becomes part of it. Its text keeps the $NAME
    // placeholder, which is filled in separately for each recipient from the values on that
    // recipient's line.
    EXPECT_EQ(codeOf(vtext(c, 100, 200, 900, 260, "Dear $NAME,", g)), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c, "+33123456789 NAME=\"Dupont\""));
    EXPECT_EQ(codeOf(c.command("SENDTO +33123456788 NAME=\"Al\"")), 200);
    EXPECT_EQ(codeOf(c.command("END")), 200);
    c.close();
    lastLog();
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages[0].fields.size(), 1u);
    // The job holds the text as it was sent, with the placeholder unfilled, because the two
    // recipients have different names.
    EXPECT_EQ(jobs[0].pages[0].fields[0].text, "Dear $NAME,");
    EXPECT_EQ(jobs[0].pages[0].fields[0].top, 200);

    // "Dear Dupont," has 11 inked characters, "Dear Al," 7: 64 pixels each,
    // all inside the field, starting at its left edge one line height down.
    const auto first = test::readTiff(jobs[0].recipients[0].tiffPath);
    const auto second = test::readTiff(jobs[0].recipients[1].tiffPath);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(blackPixels(first[0].bits, 100, 200, 900, 260), 11 * 64);
    // The same count over the whole page as inside the field shows that no pixel was drawn
    // elsewhere.
    EXPECT_EQ(blackPixels(first[0].bits, 0, 0, 1728, 2256), 11 * 64);
    EXPECT_EQ(blackPixels(second[0].bits, 100, 200, 900, 260), 7 * 64);
    EXPECT_TRUE(test::isBlack(first[0].bits, 100, 204)); // baseline 212, glyph top 204
    // Together with the line above this fixes the top edge exactly: row 204 is inked and row 203
    // is not.
    EXPECT_FALSE(test::isBlack(first[0].bits, 100, 203));
    // The received page itself stays as sent.
    EXPECT_TRUE(jobs[0].pages[0].raster.bits == test::whitePage(2256));
}

TEST_F(SessionTest, PersonalizationFollowsTheFieldsAlignment)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    Glyphs right = blockGlyphs();
    const int32_t alignRight = 1;
    // The alignment is a 32-bit value at byte 40 of the glyph cache. It is copied in bytewise
    // because the cache is a plain byte buffer.
    std::memcpy(&right.cache[40], &alignRight, 4);
    Glyphs centred = blockGlyphs();
    const int32_t alignCentre = 2;
    std::memcpy(&centred.cache[40], &alignCentre, 4);
    // "AB" is 20 pixels of advance: right-aligned in 100..300 it starts at 280,
    // centred at 190; the second line "A" at 290 and 195.
    EXPECT_EQ(codeOf(vtext(c, 100, 100, 300, 140, "AB\r\nA", right)), 200);
    EXPECT_EQ(codeOf(vtext(c, 100, 300, 300, 340, "AB\r\nA", centred)), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    const auto pages = endListAndReadFirstCopy(c);
    ASSERT_EQ(pages.size(), 1u);
    const auto& bits = pages[0].bits;
    EXPECT_TRUE(test::isBlack(bits, 280, 104));
    // Each pair checks the first inked column and the blank one left of it, so an error of a
    // single pixel shows.
    EXPECT_FALSE(test::isBlack(bits, 279, 104));
    // The second line lies 12 rows below the first, one line height, so its glyphs begin at 116
    // instead of 104.
    EXPECT_TRUE(test::isBlack(bits, 290, 116));
    EXPECT_FALSE(test::isBlack(bits, 289, 116));
    EXPECT_TRUE(test::isBlack(bits, 190, 304));
    EXPECT_FALSE(test::isBlack(bits, 189, 304));
    EXPECT_TRUE(test::isBlack(bits, 195, 316));
    EXPECT_FALSE(test::isBlack(bits, 194, 316));
    // Three glyphs in each of the two fields, 64 pixels each.
    EXPECT_EQ(blackPixels(bits, 0, 0, 1728, 2256), 6 * 64);
}

TEST_F(SessionTest, PersonalizationIsClippedToItsField)
{
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    // The field is 28 by 6 pixels in the bottom right corner of the page. Six characters need 60
    // pixels of width and a glyph is 8 rows high, so the text overruns both the field and the page
    // itself.
    EXPECT_EQ(codeOf(vtext(c, 1700, 2250, 1728, 2256, "WWWWWW", blockGlyphs())), 200);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    const auto pages = endListAndReadFirstCopy(c);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(blackPixels(pages[0].bits, 0, 0, 1728, 2250), 0);
    // The rows above the field and the columns left of it together cover the whole page except the
    // field, so no ink may lie outside.
    EXPECT_EQ(blackPixels(pages[0].bits, 0, 0, 1700, 2256), 0);
}

} // namespace
} // namespace faxsim

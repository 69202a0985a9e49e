// The polling of the capture folder: when a scan happens, which files it
// takes and in what order, the moved names, and the log of moves and starts.
#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/watcher.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

namespace orvalis::lumwatch::test {
namespace {

// Drives the folder watcher by calling tick by hand on real folders, with a settable clock, an
// in-memory registry and a launcher that records instead of starting programs. A test places
// files, sets the folder's modification time afterwards, sets the clock and ticks, then compares
// the launches, the log text and what is left on disk. Three things decide whether a tick looks
// into the folder: a change of its path or time, work left over from the last scan, and a clock
// still close to the folder's own second. The tables at the end check the naming, logging and
// ordering functions without a watcher.
class Watcher : public testing::Test {
protected:
    void SetUp() override
    {
        // Moved names carry local time, and the expected stamps such as 20040305140327 are UTC.
        useUtc();
        // The path is empty when the temporary folder could not be made. Going on would then work
        // on "/in" and "/out" at the root of the file system; a fatal failure here keeps the test
        // body from running.
        ASSERT_FALSE(m_root.path().empty());
        m_in = m_root.path() + "/in";
        m_out = m_root.path() + "/out";
        ASSERT_TRUE(writeWatchProfile(m_registry, m_in, m_out, "/opt/orvalis/pelodesk"));
        m_clock.value = kMarch5;
    }

    // Files placed, then the folder's time set to t; the clock a minute later
    // so no scan repeats unless a test says so.
    void place(const std::vector<std::string>& names, std::time_t t)
    {
        // Each file holds its own name as content, so a test can tell which file ended up under a
        // moved name.
        for (const std::string& n : names)
            writeFile(m_in + "/" + n, n);
        // Has to follow the writes, since creating a file sets the folder's time to the present.
        setFolderTime(m_in, t);
        m_clock.value = t + 60;
    }

    // Returns what was logged since the last call and empties the log, so a test can call it
    // between ticks to look at one tick alone.
    std::string takeLog()
    {
        std::string all;
        for (const std::string& l : m_log)
            all += l;
        m_log.clear();
        return all;
    }

    // The two lines that open a logged scan. The ".prn" is fixed, so a test with another extension
    // or folder spells its header out.
    std::string header() const { return m_in + " MODIFIED !!!\r\nSearch " + m_in + "/*.prn \r\n"; }

    // Declared first, so it is destroyed last and the folder outlives the watcher.
    TempFolder m_root;
    std::string m_in;
    std::string m_out;
    MemoryRegistry m_registry;
    FakeClock m_clock;
    RecordingLauncher m_launcher;
    std::vector<std::string> m_log;
    // Declared last because it is built on the members above and its callback appends to m_log.
    // SetUp writes the profile after this construction, so the watcher has to read it while
    // ticking, and tests can change the profile between ticks.
    FolderWatcher m_watcher{m_registry, m_clock, m_launcher, [this](const std::string& t) { m_log.push_back(t); }};
};

TEST_F(Watcher, missing_folder_logs_get_status_failed_at_every_tick)
{
    // Replaces the folder that SetUp stored; the other profile values stay.
    EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, kProfileKey, "path_in", m_root.path() + "/absent"));
    m_watcher.tick();
    m_watcher.tick();
    // The failure is logged again at the second tick, not just when it first appears.
    EXPECT_EQ(takeLog(), "GetStatus failed\r\nGetStatus failed\r\n");
}

TEST_F(Watcher, complete_file_is_moved_under_the_time_stamped_name_and_started)
{
    place({"3-job-12.prn"}, kMarch5 - 100);
    // Overrides the clock that place set, as the moved name's stamp is taken from it: kMarch5
    // gives 20040305140327.
    m_clock.value = kMarch5;
    m_watcher.tick();

    std::string moved = m_out + "/20040305140327-3-job-12.prn";
    EXPECT_EQ(takeLog(), header() + "FOUND : " + m_in + "/3-job-12.prn\r\n" + "EXECUTE /opt/orvalis/pelodesk " + moved + " OK\r\n");
    EXPECT_FALSE(fs::exists(m_in + "/3-job-12.prn"));
    EXPECT_EQ(readFile(moved), "3-job-12.prn");
    ASSERT_EQ(m_launcher.calls.size(), 1u);
    EXPECT_EQ(m_launcher.calls[0].program, "/opt/orvalis/pelodesk");
    EXPECT_EQ(m_launcher.calls[0].argument, moved);
    // The program is started in the output folder, where the moved file lies.
    EXPECT_EQ(m_launcher.calls[0].folder, m_out);
    // The time kept is the one read before the scan. The move has since changed the folder's real
    // time, which is not what is recorded here.
    EXPECT_EQ(m_watcher.lastFolderTime(), kMarch5 - 100);
}

TEST_F(Watcher, scans_only_when_the_folder_time_changes)
{
    place({}, kMarch5);
    m_watcher.tick();
    // The first scan logs its header even though the folder is empty.
    EXPECT_EQ(takeLog(), header());

    // A file whose arrival left the folder's time as it was is not seen.
    writeFile(m_in + "/0-job-1.prn");
    setFolderTime(m_in, kMarch5);
    m_watcher.tick();
    m_watcher.tick();
    EXPECT_EQ(takeLog(), "");
    EXPECT_TRUE(m_launcher.calls.empty());

    // One second of difference is enough, and the file that was passed over is now found.
    setFolderTime(m_in, kMarch5 + 1);
    m_watcher.tick();
    EXPECT_EQ(m_launcher.calls.size(), 1u);
    EXPECT_EQ(m_watcher.lastFolderTime(), kMarch5 + 1);
}

TEST_F(Watcher, takes_only_regular_files_ending_with_the_extension)
{
    fs::create_directory(m_in + "/folder.prn");
    // The link's target is a regular file with the right extension, created on the next line, so
    // the link is left alone for being a link and not because it leads nowhere.
    fs::create_symlink(m_root.path() + "/elsewhere.prn", m_in + "/link.prn");
    writeFile(m_root.path() + "/elsewhere.prn");
    // The near misses: no extension, the extension not at the end, another name altogether, and
    // capitals, which do not match since case counts.
    place({"3-job-12", "4-job-13.prn.part", ".kst-counter", "5-job-14.PRN", "6-job-15.prn"}, kMarch5);
    m_watcher.tick();

    ASSERT_EQ(m_launcher.calls.size(), 1u);
    // The stamp reads 14:04:27 because place puts the clock 60 seconds after kMarch5.
    EXPECT_EQ(m_launcher.calls[0].argument, m_out + "/20040305140427-6-job-15.prn");
    // The job still being written, and everything else, stays.
    for (const char* n : {"3-job-12", "4-job-13.prn.part", ".kst-counter", "5-job-14.PRN", "folder.prn", "link.prn"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(m_in + "/" + n))) << n;
}

TEST_F(Watcher, file_without_the_extension_is_taken_once_renamed_with_it)
{
    place({"7-job-30"}, kMarch5);
    m_watcher.tick();
    EXPECT_TRUE(m_launcher.calls.empty());

    fs::rename(m_in + "/7-job-30", m_in + "/7-job-30.prn");
    // The rename set the folder's time to the present; a chosen value that differs from kMarch5
    // keeps the test independent of the real date.
    setFolderTime(m_in, kMarch5 + 5);
    m_clock.value = kMarch5 + 60;
    m_watcher.tick();
    ASSERT_EQ(m_launcher.calls.size(), 1u);
    // The content is the old name that place wrote, which shows that the renamed file itself was
    // taken.
    EXPECT_EQ(readFile(m_launcher.calls[0].argument), "7-job-30");
}

TEST_F(Watcher, empty_extension_takes_nothing)
{
    EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, kProfileKey, "extent", ""));
    place({"3-job-12", "3-job-11.prn"}, kMarch5);
    m_watcher.tick();
    EXPECT_EQ(takeLog(), m_in + " MODIFIED !!!\r\nSearch " + m_in + "/* \r\n");
    EXPECT_TRUE(m_launcher.calls.empty());
    EXPECT_TRUE(fs::exists(m_in + "/3-job-12"));
}

TEST_F(Watcher, files_are_taken_in_job_order)
{
    // Sorted as text, "10-job-3" would come before "2-job-9" and "2-job-10" before "2-job-9". The
    // expected order compares the counter as a number first, then the job.
    place({"10-job-3.prn", "2-job-9.prn", "1-job-20.prn", "2-job-10.prn"}, kMarch5);
    m_watcher.tick();
    std::vector<std::string> order;
    // Cuts off the stamp, 14 digits and a hyphen, which makes 15 characters.
    for (const auto& c : m_launcher.calls)
        order.push_back(fs::path(c.argument).filename().string().substr(15));
    EXPECT_EQ(order, (std::vector<std::string>{"1-job-20.prn", "2-job-9.prn", "2-job-10.prn", "10-job-3.prn"}));
}

TEST_F(Watcher, a_full_folder_is_taken_a_bounded_number_of_files_per_tick)
{
    std::vector<std::string> names;
    // Five files more than one scan takes. The first is "0-job-1.prn", and the counters rise with
    // the index, so names is already in job order.
    for (int i = 0; i < kMaxFilesPerScan + 5; ++i)
        names.push_back(std::to_string(i) + "-job-" + std::to_string(i + 1) + ".prn");
    place(names, kMarch5 - 60);
    m_clock.value = kMarch5;
    m_watcher.tick();
    EXPECT_EQ(m_launcher.calls.size(), static_cast<size_t>(kMaxFilesPerScan));
    // The moves changed the folder; the rest follow at the next tick even
    // when its time is put back.
    setFolderTime(m_in, kMarch5 - 60);
    // Five files are left and the folder's time equals the one already scanned, so this scan can
    // only come from the watcher knowing that it stopped at its limit.
    m_watcher.tick();
    EXPECT_EQ(m_launcher.calls.size(), names.size());
    // The highest counter comes last, so the order holds across the two ticks.
    EXPECT_EQ(fs::path(m_launcher.calls.back().argument).filename().string().substr(15), names.back());
}

// The stamp alone does not make a moved name unique; the original name behind it keeps the two
// apart.
TEST_F(Watcher, two_files_of_one_second_share_the_prefix)
{
    place({"0-job-7.prn", "1-job-8.prn"}, kMarch5 - 1);
    m_clock.value = kMarch5;
    m_watcher.tick();
    ASSERT_EQ(m_launcher.calls.size(), 2u);
    EXPECT_EQ(m_launcher.calls[0].argument, m_out + "/20040305140327-0-job-7.prn");
    EXPECT_EQ(m_launcher.calls[1].argument, m_out + "/20040305140327-1-job-8.prn");
}

TEST_F(Watcher, files_already_there_are_taken_at_the_first_tick)
{
    // The folder's time lies decades before kMarch5. A first tick has nothing to compare it with,
    // so an old folder is scanned as well.
    place({"0-job-1.prn"}, 1000);
    m_watcher.tick();
    EXPECT_EQ(m_launcher.calls.size(), 1u);
}

TEST_F(Watcher, missing_output_folder_is_logged_and_stops_the_scan)
{
    fs::remove(m_out);
    place({"0-job-1.prn", "1-job-2.prn"}, kMarch5 - 60);
    m_clock.value = kMarch5;
    m_watcher.tick();

    std::string source = m_in + "/0-job-1.prn";
    std::string destination = m_out + "/20040305140327-0-job-1.prn";
    // 2 is ENOENT, here for the output folder. The log ends there, with no FOUND line for the
    // second file: a fault in the output folder would hit the next file too, so the scan stops.
    EXPECT_EQ(takeLog(), header() + "FOUND : " + source + "\r\n" + "\r\n- MOVE " + source + "\r\n    TO " + destination + "\r\n= FAILED 2\r\n");
    EXPECT_TRUE(m_launcher.calls.empty());
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(fs::exists(m_in + "/1-job-2.prn"));

    // The files wait for the next change of the folder.
    m_watcher.tick();
    EXPECT_EQ(takeLog(), "");
    fs::create_directory(m_out);
    setFolderTime(m_in, kMarch5 - 30);
    m_watcher.tick();
    // Both files are taken, so the first was not set aside for a failure that had nothing to do
    // with it.
    EXPECT_EQ(m_launcher.calls.size(), 2u);
}

TEST_F(Watcher, move_never_replaces_a_file_of_the_moved_name)
{
    std::string destination = m_out + "/20040305140327-0-job-1.prn";
    // Takes the exact name that the move will want, which depends on the clock being set to
    // kMarch5 below.
    writeFile(destination, "earlier capture");
    place({"0-job-1.prn"}, kMarch5 - 60);
    m_clock.value = kMarch5;
    m_watcher.tick();
    // 17 is EEXIST: the move has to fail on an existing destination, where a plain rename would
    // replace it silently.
    EXPECT_NE(takeLog().find("= FAILED 17\r\n"), std::string::npos);
    EXPECT_EQ(readFile(destination), "earlier capture");
    EXPECT_TRUE(fs::exists(m_in + "/0-job-1.prn"));
}

TEST_F(Watcher, output_folder_that_is_not_absolute_fails_the_move)
{
    for (const char* out : {"", "relative/out"}) {
        EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, kProfileKey, "path_out", out));
        // The length of the text shifts the folder's time, by 0 for "" and by 12 for
        // "relative/out". With equal times, the second round would not be scanned.
        place({"0-job-1.prn"}, kMarch5 - 60 + static_cast<int>(std::string(out).size()));
        m_watcher.tick();
        // 22 is EINVAL.
        EXPECT_NE(takeLog().find("= FAILED 22\r\n"), std::string::npos) << out;
        EXPECT_TRUE(fs::exists(m_in + "/0-job-1.prn"));
    }
    EXPECT_TRUE(m_launcher.calls.empty());
}

TEST_F(Watcher, failed_start_is_logged_and_the_scan_goes_on)
{
    // The launcher hands out queued results in order and then reports success, so the first start
    // fails with 2 and the second succeeds.
    m_launcher.results = {LaunchResult{2, 0}};
    place({"0-job-1.prn", "1-job-2.prn"}, kMarch5 - 60);
    m_clock.value = kMarch5;
    m_watcher.tick();
    std::string log = takeLog();
    EXPECT_NE(log.find("EXECUTE /opt/orvalis/pelodesk " + m_out +
                       "/20040305140327-0-job-1.prn FAILED (The specified file was not found.)\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("EXECUTE /opt/orvalis/pelodesk " + m_out + "/20040305140327-1-job-2.prn OK\r\n"),
              std::string::npos);
    // The moved file stays in the output folder.
    EXPECT_TRUE(fs::exists(m_out + "/20040305140327-0-job-1.prn"));
}

// Folder times are compared in whole seconds, so a change later in the scanned second leaves no
// trace in them. The watcher has to look again while the clock is that close.
TEST_F(Watcher, file_completed_later_in_the_scanned_second_is_taken_at_the_next_tick)
{
    place({"0-job-1.prn"}, kMarch5);
    m_clock.value = kMarch5; // the scan runs in the folder's own second
    m_watcher.tick();
    EXPECT_EQ(m_launcher.calls.size(), 1u);
    // Drops the first scan's lines, so the comparison below sees the repeated scan alone.
    takeLog();

    // Renamed with its extension in the same second: the folder's time stays.
    writeFile(m_in + "/1-job-2.prn");
    setFolderTime(m_in, kMarch5);
    m_watcher.tick();
    ASSERT_EQ(m_launcher.calls.size(), 2u);
    // A repeated scan that does find a file logs its header again.
    EXPECT_EQ(takeLog(), header() + "FOUND : " + m_in + "/1-job-2.prn\r\nEXECUTE /opt/orvalis/pelodesk " + m_out + "/20040305140327-1-job-2.prn OK\r\n");

    // A repeated scan that finds nothing logs nothing; once the clock has
    // left the folder's second (and the next), scans wait for a change. (The
    // move itself changed the folder: its time is put back.)
    setFolderTime(m_in, kMarch5);
    m_clock.value = kMarch5 + 1;
    m_watcher.tick();
    m_clock.value = kMarch5 + 2;
    m_watcher.tick();
    // The clock now stands two seconds past the folder's time, so this file goes unseen until that
    // time changes.
    writeFile(m_in + "/2-job-3.prn");
    setFolderTime(m_in, kMarch5);
    m_watcher.tick();
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(m_launcher.calls.size(), 2u);
}

TEST_F(Watcher, a_new_watched_folder_is_scanned_even_with_the_same_time)
{
    place({}, kMarch5);
    m_watcher.tick();
    std::string other = m_root.path() + "/other";
    fs::create_directory(other);
    writeFile(other + "/0-job-1.prn");
    // Gives both folders the same time, so the change of path is the sole reason to scan.
    setFolderTime(other, kMarch5);
    EXPECT_TRUE(m_registry.writeString(Hive::CurrentUser, kProfileKey, "path_in", other));
    m_watcher.tick();
    EXPECT_EQ(m_launcher.calls.size(), 1u);
}

TEST_F(Watcher, a_file_that_cannot_be_moved_is_set_aside_and_the_scan_goes_on)
{
    // First in job order, and too long a name once the time stamp is added.
    const std::string blocker = "0-" + std::string(240, 'x') + ".prn";
    // The first name has 2 + 240 + 4 = 246 bytes, which Linux allows. The stamp's 15 make it 261,
    // beyond the usual limit of 255 for one name, so the move fails with 36, ENAMETOOLONG.
    place({blocker, "1-job-2.prn", "2-job-3.prn"}, kMarch5 - 60);
    m_clock.value = kMarch5;
    m_watcher.tick();

    const std::string source = m_in + "/" + blocker;
    std::string log = takeLog();
    EXPECT_NE(log.find("\r\n- MOVE " + source + "\r\n    TO " + m_out + "/20040305140327-" + blocker +
                       "\r\n= FAILED 36\r\nSET ASIDE : " + source + " (taken again once it changes)\r\n"),
              std::string::npos)
        << log;
    // The opposite of the missing output folder: this fault belongs to one file, so the scan
    // passes on to the next.
    ASSERT_EQ(m_launcher.calls.size(), 2u) << "the captures behind it are taken";
    EXPECT_EQ(m_launcher.calls[1].argument, m_out + "/20040305140327-2-job-3.prn");
    EXPECT_TRUE(fs::exists(source));

    // Later scans pass it by without a word while it stays as it was.
    writeFile(m_in + "/3-job-4.prn");
    // A new folder time makes sure that a scan does run; without one, the silence about the file
    // would prove nothing.
    setFolderTime(m_in, kMarch5 - 30);
    m_watcher.tick();
    ASSERT_EQ(m_launcher.calls.size(), 3u);
    log = takeLog();
    EXPECT_EQ(log.find(blocker), std::string::npos) << log;
}

TEST_F(Watcher, a_set_aside_file_is_taken_again_once_it_changes)
{
    writeFile(m_out + "/20040305140327-0-job-1.prn", "earlier capture");
    place({"0-job-1.prn"}, kMarch5 - 60);
    m_clock.value = kMarch5;
    m_watcher.tick();
    EXPECT_NE(takeLog().find("= FAILED 17\r\nSET ASIDE : "), std::string::npos);

    // A second later the stamp would end in 28 and the destination would be free. The file stays
    // where it is because it was set aside, not because of another clash.
    m_clock.value = kMarch5 + 1;
    setFolderTime(m_in, kMarch5 - 50);
    m_watcher.tick();
    EXPECT_TRUE(m_launcher.calls.empty()) << "unchanged: still aside";

    // New content changes the file's size and times, which ends its being set aside. With the new
    // stamp the move now succeeds and the earlier capture stays untouched.
    writeFile(m_in + "/0-job-1.prn", "written again");
    setFolderTime(m_in, kMarch5 - 40);
    m_watcher.tick();
    ASSERT_EQ(m_launcher.calls.size(), 1u);
    EXPECT_EQ(readFile(m_launcher.calls[0].argument), "written again");
    EXPECT_EQ(readFile(m_out + "/20040305140327-0-job-1.prn"), "earlier capture");
}

TEST_F(Watcher, a_file_written_in_place_is_taken_once_stable_for_two_ticks)
{
    place({}, kMarch5 - 60);
    m_watcher.tick();
    takeLog();
    // Another program writes straight into the watched folder.
    writeInPlace(m_in + "/5-job-6.prn", "first half");
    setFolderTime(m_in, kMarch5 - 50);
    // The first look can only note the file's size and time; there is nothing yet to compare them
    // with.
    m_watcher.tick();
    EXPECT_TRUE(m_launcher.calls.empty()) << "taken while it may still grow";

    // Still growing: its size and time changed since the last tick (the
    // folder's time did not: every tick looks while a file waits).
    std::ofstream(m_in + "/5-job-6.prn", std::ios::app) << " and the rest";
    // The size differs from the one noted at the last tick, so the wait starts over from the new
    // state.
    m_watcher.tick();
    EXPECT_TRUE(m_launcher.calls.empty());

    // Nothing changed since the tick before. Two looks in a row agree, and the file is taken.
    m_watcher.tick();
    ASSERT_EQ(m_launcher.calls.size(), 1u);
    EXPECT_EQ(readFile(m_launcher.calls[0].argument), "first half and the rest");
    const std::string log = takeLog();
    // The first and last position being equal means that there is no second FOUND line from the
    // ticks spent waiting.
    EXPECT_EQ(log.find("FOUND : "), log.rfind("FOUND : ")) << "found once, when complete\n"
                                                           << log;
}

TEST_F(Watcher, names_are_logged_escaped_so_no_line_is_split)
{
    // Holds a line feed, a carriage return, a tab, a control byte and a backslash. Logged raw, the
    // text after the line feed would read like a log line of its own.
    const std::string name = "0-job-1\nEXECUTE forged OK\r\t\x01\\.prn";
    place({name}, kMarch5 - 60);
    m_clock.value = kMarch5;
    m_watcher.tick();
    ASSERT_EQ(m_launcher.calls.size(), 1u);
    EXPECT_EQ(m_launcher.calls[0].argument, m_out + "/20040305140327-" + name) << "the file keeps its name";
    // The form expected in the log: the backslash is doubled as well, so that a real one cannot be
    // mistaken for the start of an escape.
    const std::string shown = "0-job-1\\nEXECUTE forged OK\\r\\t\\x01\\\\.prn";
    // The FOUND and the EXECUTE line both carry the escaped form.
    EXPECT_EQ(takeLog(), header() + "FOUND : " + m_in + "/" + shown + "\r\n" + "EXECUTE /opt/orvalis/pelodesk " + m_out + "/20040305140327-" + shown + " OK\r\n");
}

TEST(MovedName, follows_the_time_stamped_form)
{
    // There is no fixture here to set the time zone.
    useUtc();
    EXPECT_EQ(movedName("/out", "3-job-12.prn", kMarch5), "/out/20040305140327-3-job-12.prn");
    // A trailing slash on the folder is not doubled, and the root keeps its single one.
    EXPECT_EQ(movedName("/out/", "3-job-12.prn", kMarch5), "/out/20040305140327-3-job-12.prn");
    EXPECT_EQ(movedName("/", "a.prn", kMarch5), "/20040305140327-a.prn");
}

TEST(TrayNotification, names_the_mouse_events_and_skips_moves)
{
    EXPECT_EQ(trayNotificationLine(1, 0x205), "Tray notification: ID=1, lEvent=0x0205 WM_RBUTTONUP\r\n");
    EXPECT_EQ(trayNotificationLine(1, 0x203), "Tray notification: ID=1, lEvent=0x0203 WM_LBUTTONDBLCLK\r\n");
    // 521 is 0x209; the number is logged as four hexadecimal digits.
    EXPECT_EQ(trayNotificationLine(7, 521), "Tray notification: ID=7, lEvent=0x0209 WM_MBUTTONDBLCLK\r\n");
    EXPECT_EQ(trayNotificationLine(1, 0x400), "Tray notification: ID=1, lEvent=0x0400 (Unknown)\r\n");
    // 512 is 0x200, a mouse move. It gives an empty text, since moving over the icon would
    // otherwise flood the log.
    EXPECT_EQ(trayNotificationLine(1, 512), "");
}

// text is the part of the log line that follows the argument, without the line end.
struct LaunchRow {
    const char* name;
    LaunchResult result;
    const char* text;
};

// Rows print as their names in test listings.
void PrintTo(const LaunchRow& row, std::ostream* os)
{
    *os << row.name;
}

class LaunchLine : public testing::TestWithParam<LaunchRow> { };

TEST_P(LaunchLine, names_the_outcome)
{
    EXPECT_EQ(launchLogLine("/p/pelodesk", "/out/x.prn", GetParam().result),
              std::string("EXECUTE /p/pelodesk /out/x.prn ") + GetParam().text + "\r\n");
}

// The first number of a result selects the text. The second is looked at for kLaunchOtherFailure,
// where it is an errno value and the system's own message is used: EIO gives "Input/output error".
// The bytes \xc2\xae are the registered sign in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchLine,
    testing::Values(
        LaunchRow{"out_of_resources", {0, 0}, "FAILED (The operating system is out of memory or resources.)"},
        LaunchRow{"file_not_found", {2, 0}, "FAILED (The specified file was not found.)"},
        LaunchRow{"path_not_found", {3, 0}, "FAILED (The specified path was not found.)"},
        LaunchRow{"access_denied", {5, 0}, "FAILED (The operating system denied access to the specified file.)"},
        LaunchRow{"no_memory", {8, 0}, "FAILED (There was not enough memory to complete the operation.)"},
        LaunchRow{"invalid_program", {11, 0}, "FAILED (The .exe file is invalid (non-Win32\xc2\xae .exe or error in .exe image).)"},
        LaunchRow{"sharing_violation", {26, 0}, "FAILED (A sharing violation occurred.)"},
        LaunchRow{"association_invalid", {27, 0}, "FAILED (The file name association is incomplete or invalid.)"},
        LaunchRow{"dde_timeout", {28, 0}, "FAILED (The DDE transaction could not be completed because the request timed out.)"},
        LaunchRow{"dde_failed", {29, 0}, "FAILED (The DDE transaction failed.)"},
        LaunchRow{"dde_busy", {30, 0}, "FAILED (The DDE transaction could not be completed because other DDE transactions were being "
                                       "processed.)"},
        LaunchRow{"no_association", {31, 0}, "FAILED (There is no application associated with the given file name extension. This error will "
                                             "also be returned if you attempt to print a file that is not printable.)"},
        LaunchRow{"library_not_found", {32, 0}, "FAILED (The specified dynamic-link library was not found.)"},
        LaunchRow{"other_failure_names_the_error", {kLaunchOtherFailure, EIO}, "FAILED (Input/output error)"},
        LaunchRow{"started", {kLaunchOk, 0}, "OK"}),
    [](const testing::TestParamInfo<LaunchRow>& row) { return std::string(row.param.name); });

// a is the name that has to come first.
struct OrderRow {
    const char* name;
    const char* a;
    const char* b;
};

// Rows print as their names in test listings.
void PrintTo(const OrderRow& row, std::ostream* os)
{
    *os << row.name;
}

class CaptureOrder : public testing::TestWithParam<OrderRow> { };

TEST_P(CaptureOrder, first_comes_before_second)
{
    EXPECT_TRUE(captureOrderLess(GetParam().a, GetParam().b));
    // The reverse has to be false as well: sorting needs a strict order, and a comparison that is
    // true both ways would break it.
    EXPECT_FALSE(captureOrderLess(GetParam().b, GetParam().a));
}

// Runs of digits compare by value, so 9 comes before 10 although "9" is greater than "1" as text.
// "007" and "7" have the same value, and the tie is settled by text, where "0" comes before "7";
// otherwise two different names would count as equal. A name that is the beginning of another
// comes first.
INSTANTIATE_TEST_SUITE_P(Rows, CaptureOrder,
                         testing::Values(OrderRow{"counter_by_value", "9-job-1.prn", "10-job-1.prn"},
                                         OrderRow{"job_id_by_value", "2-job-9.prn", "2-job-10.prn"},
                                         OrderRow{"leading_zero_is_a_tie_broken_by_text", "007.prn", "7.prn"},
                                         OrderRow{"text_by_bytes", "a.prn", "b.prn"},
                                         OrderRow{"prefix_first", "a", "a.prn"}),
                         [](const testing::TestParamInfo<OrderRow>& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvalis::lumwatch::test

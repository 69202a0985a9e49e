// The capture backend's job steps: names, counter, the user's folder and every
// failure path with the monitor's texts and captions.
#include "orvalis/kestport/kst_backend.h"
#include "orvalis/base/scripted_messages.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvalis::kst {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one, so a test of empty content
// also has to check through files() that the name is there.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A job's data as the backend reads it: a file descriptor at offset 0.
int inputOf(const std::string& data)
{
    // The data lives in an anonymous memory file, so no input file turns up under m_root. The
    // check below is an EXPECT because ASSERT needs a function returning void.
    int fd = memfd_create("job", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // The write left the offset at the end; without this rewind the job would read end of input at
    // once and look empty.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The effective uid is taken because new files get that owner, which the ownership checks compare
// with. It needs a password entry for that uid.
JobOwner currentUser()
{
    struct passwd* pw = getpwuid(geteuid());
    return JobOwner{pw->pw_name, pw->pw_uid, pw->pw_gid};
}

// Gives each test a fresh folder, an in-memory registry with "path" set to that folder and "ext"
// set to ".prn", and the current user as the job's owner. Tests then spoil one of these and look
// at the status, the messages and the files left.
class Capture : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kst-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        // mkdtemp makes the folder 0700. The test that becomes "nobody" has to pass through it to
        // reach that user's own folder.
        fs::permissions(m_root, fs::perms(0755));
        m_owner = currentUser();
        EXPECT_TRUE(m_registry.writeString(Hive::LocalMachine, kKey, "path", m_root.string()));
        EXPECT_TRUE(m_registry.writeString(Hive::LocalMachine, kKey, "ext", ".prn"));
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Runs one job from start to end without a cancel flag and returns the backend's status.
    // becomeOwner keeps its default, so the tests that need it, or a flag, fill in JobOptions
    // themselves.
    int run(int jobId, const std::string& data, MessageSink& sink)
    {
        JobOptions options;
        options.jobId = jobId;
        options.owner = m_owner;
        int fd = inputOf(data);
        int status = runJob(m_registry, sink, options, fd);
        close(fd);
        return status;
    }
    fs::path userFolder() const { return m_root / m_owner.name; }
    // The names in the user's folder without the counter file, sorted by the set, so tests can
    // compare them whatever order the directory gives. A folder that was never made gives an empty
    // set.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        // directory_iterator throws on a missing folder, and jobs that fail early may not have
        // made it.
        if (fs::exists(userFolder())) {
            for (const auto& e : fs::directory_iterator(userFolder()))
                names.insert(e.path().filename().string());
        }
        names.erase(kCounterFile);
        return names;
    }

    fs::path m_root;
    JobOwner m_owner;
    MemoryRegistry m_registry;
    // What the sink reports through this callback fails the test but lets it run on, so the later
    // checks on files still give their results.
    ScriptedMessageSink m_sink{[](const std::string& f) { ADD_FAILURE() << f; }};
};

// A capture is named counter, "-job-", job id, extension. The counter starts at 0 in a new folder
// and goes on with the next job, so jobs 7 and 8 become 0-job-7.prn and 1-job-8.prn.
TEST_F(Capture, JobsLandUnderCounterAndJobIdWithTheExtension)
{
    EXPECT_EQ(run(7, "\033BD~first\033ED~", m_sink), kBackendOk);
    EXPECT_EQ(run(8, "\033BD~second\033ED~", m_sink), kBackendOk);
    EXPECT_EQ(files(), (std::set<std::string>{"0-job-7.prn", "1-job-8.prn"}));
    EXPECT_EQ(readAll(userFolder() / "0-job-7.prn"), "\033BD~first\033ED~");
    EXPECT_EQ(readAll(userFolder() / "1-job-8.prn"), "\033BD~second\033ED~");

    struct stat st;
    ASSERT_EQ(stat(userFolder().c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
    // would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, m_owner.uid);
    ASSERT_EQ(stat((userFolder() / "0-job-7.prn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Half a job never gets the extension: the watcher would hand it to the
// editor as if it were whole.
using namespace std::string_literals;

struct CutShortCase {
    const char* name;
    // A std::string and not a char pointer, because page data may hold zero bytes; the row with
    // \x00 uses the s suffix so that its literal is not cut there.
    std::string data;
};

// GoogleTest finds this overload by the argument's namespace; without it a failing row would be
// printed as raw bytes.
void PrintTo(const CutShortCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutShort : public Capture, public testing::WithParamInterface<CutShortCase> { };

TEST_P(CutShort, KeepsItsNameWithoutExtensionAndFailsWithAMessage)
{
    // Expected texts are parts of the shown ones: the real second message goes on with " without
    // extension". The reason comes first, then the place of the file.
    m_sink.expect(-1, kIdOk, "cut short");
    m_sink.expect(-1, kIdOk, "The unfinished job stays in " + (userFolder() / "0-job-3").string());
    EXPECT_EQ(run(3, GetParam().data, m_sink), kBackendCancel);
    // Also proves that the file exists for the row without data, where the content check below
    // would pass on a missing file.
    EXPECT_EQ(files(), std::set<std::string>{"0-job-3"});
    EXPECT_EQ(readAll(userFolder() / "0-job-3"), GetParam().data);
}

// A job is whole when its last bytes are the closing command \033ED~. One missing "~" is enough to
// make it unfinished, and so is a complete \033ED~ with more data after it. The row names become
// part of the test names, so they may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, CutShort,
    testing::Values(CutShortCase{"no_byte_at_all", ""},
                    CutShortCase{"cut_mid_page", "\033BD~\033SR1~\033PF~\033OP~\033BP~\033SB3~\x80\x00\xff\033SB2~\x01"s},
                    CutShortCase{"cut_after_the_last_page", "\033BD~\033SR1~\033BP~\033SB1~\x80\033EP~"},
                    CutShortCase{"cut_inside_the_closing_ed", "\033BD~\033BP~\033EP~\033ED"},
                    CutShortCase{"ed_in_the_middle_only", "\033BD~\033ED~\033BP~"}),
    [](const testing::TestParamInfo<CutShortCase>& row) { return std::string(row.param.name); });

TEST_F(Capture, JobWhoseClosingEdCameInASmallLastReadIsWhole)
{
    // The closing command split across reads: the tail is kept across them.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        const std::string first = "\033BD~\033BP~\033EP~\033E";
        bool ok = ::write(fds[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
        // Two reads: the rest goes once the backend has read the first part.
        int unread = 0;
        ok = ok && orvalis::testkit::waitUntil([&] { return ::ioctl(fds[1], FIONREAD, &unread) == 0 && unread == 0; });
        ok = ok && ::write(fds[1], "D~", 2) == 2;
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    JobOptions options;
    options.jobId = 6;
    options.owner = m_owner;
    EXPECT_EQ(runJob(m_registry, m_sink, options, fds[0]), kBackendOk);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(files(), std::set<std::string>{"0-job-6.prn"});
}

TEST_F(Capture, AFileOfTheCaptureNameIsNeverReused)
{
    fs::create_directory(userFolder());
    fs::permissions(userFolder(), fs::perms(0700));
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // job runs. The name is the one job 5 would take with counter 0, before any extension; the job
    // moves on to counter 1 instead.
    std::ofstream(userFolder() / "0-job-5") << "stale";
    EXPECT_EQ(run(5, "new\033ED~", m_sink), kBackendOk);
    EXPECT_EQ(readAll(userFolder() / "0-job-5"), "stale");
    EXPECT_EQ(readAll(userFolder() / "1-job-5.prn"), "new\033ED~");
}

TEST_F(Capture, CancelledJobKeepsItsNameWithoutExtension)
{
    JobOptions options;
    options.jobId = 9;
    options.owner = m_owner;
    // Set before the job starts. The data ends in a closing command, so the cancellation alone
    // keeps the extension away.
    std::atomic<bool> cancelled{true};
    int fd = inputOf("\033BD~partial\033ED~");
    m_sink.expect(-1, kIdOk, "The job was cancelled");
    m_sink.expect(-1, kIdOk, "The unfinished job stays in");
    EXPECT_EQ(runJob(m_registry, m_sink, options, fd, &cancelled), kBackendCancel);
    close(fd);
    EXPECT_EQ(files(), std::set<std::string>{"0-job-9"});
}

TEST_F(Capture, CancelAfterTheLastReadStillKeepsTheExtensionAway)
{
    // SIGTERM between the last read and the end: the flag is read once more.
    class CancelAtEnd final : public MessageSink {
    public:
        // Takes any message, unlike m_sink, and keeps the texts so that the test can check which
        // came first.
        int messageBox(int, std::string_view text, std::string_view, unsigned) override
        {
            shown.emplace_back(text);
            return kIdOk;
        }
        void statusText(int, std::string_view) override { }
        std::vector<std::string> shown;
    } sink;
    JobOptions options;
    options.jobId = 10;
    options.owner = m_owner;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string whole = "\033BD~\033BP~\033EP~\033ED~";
    // Written before anyone reads, which works because these few bytes fit in the pipe's buffer.
    ASSERT_EQ(::write(fds[1], whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    // The flag becomes true once the whole job is read and before end of
    // input: a thread sets it when the pipe is empty, then closes the pipe.
    std::atomic<bool> cancelled{false};
    // Waits until FIONREAD reports no unread bytes, which means runJob has taken the whole job and
    // is about to wait for more.
    std::thread closer([&] {
        // The limit ends the loop when runJob returns without reading everything; otherwise join()
        // would wait forever.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Starts above 0 so that the loop reaches its first ioctl, which then puts in the real
        // count.
        int pending = 1;
        while (pending > 0 && std::chrono::steady_clock::now() < end && ioctl(fds[1], FIONREAD, &pending) == 0)
            std::this_thread::yield();
        // The flag has to be set before the close: runJob sees end of input after the close, so by
        // then the cancellation is already visible.
        cancelled = true;
        close(fds[1]);
    });
    EXPECT_EQ(runJob(m_registry, sink, options, fds[0], &cancelled), kBackendCancel);
    // The thread uses fds and cancelled by reference, so it has to end before the read end is
    // closed and the locals go away.
    closer.join();
    close(fds[0]);
    EXPECT_EQ(files(), std::set<std::string>{"0-job-10"});
    ASSERT_FALSE(sink.shown.empty());
    EXPECT_EQ(sink.shown[0], "The job was cancelled");
}

// Eight processes print with the same job id into the same folder at once, so nothing but the
// counter can keep their names apart.
TEST_F(Capture, CountersStayDistinctAcrossProcesses)
{
    constexpr int kJobs = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < kJobs; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SilentMessageSink silent;
            // The child works on its own copy of the fixture but on the same folder on disk. _exit
            // hands the status to the parent and skips TearDown, which would remove the folder
            // under the other children.
            _exit(run(1, "job " + std::to_string(i) + "\033ED~", silent));
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kBackendOk);
    }
    // The counters must be 0 to 7 without a gap or a repeat. Which child gets which number is
    // open, so the contents are not compared.
    std::set<std::string> expected;
    for (int i = 0; i < kJobs; ++i)
        expected.insert(std::to_string(i) + "-job-1.prn");
    EXPECT_EQ(files(), expected);
}

// One failure path: how the store or the folder is spoiled, the messages
// expected in order (text, caption), and the files left in the user's folder.
struct FailureCase {
    const char* name;
    // Runs after SetUp and before the job, so it changes a setup that would otherwise succeed.
    std::function<void(MemoryRegistry&, const fs::path& root, const fs::path& userFolder)> spoil;
    std::vector<std::pair<std::string, std::string>> messages;
    // Without the counter file, which files() leaves out.
    std::set<std::string> left;
};

class CaptureFailure : public Capture, public testing::WithParamInterface<FailureCase> { };

// The last message of a failed end: where the job stays.
const std::pair<std::string, std::string> kLeft{"The unfinished job stays in ", "KST Monitor (EndDoc)"};

// What stays depends on how far the job came: a failure while starting leaves no capture, while
// one at the end leaves the data as 0-job-4 and adds a message saying where it is.
TEST_P(CaptureFailure, ShowsTheMonitorsTextsAndDeletesTheJob)
{
    const FailureCase& c = GetParam();
    c.spoil(m_registry, m_root, userFolder());
    for (const auto& [text, caption] : c.messages)
        m_sink.expect(-1, kIdOk, text);
    EXPECT_EQ(run(4, "\033BD~data\033ED~", m_sink), kBackendCancel);
    std::vector<ScriptedMessageSink::Shown> shown = m_sink.shown();
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(shown.size(), c.messages.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        // The table is written before the temporary folder has a name, so its rows hold just the
        // start of this message; the full text is put together here.
        if (c.messages[i].first == kLeft.first)
            EXPECT_EQ(shown[i].text, kLeft.first + (userFolder() / "0-job-4").string() + " without extension");
        else
            EXPECT_EQ(shown[i].text, c.messages[i].first);
        // The caption tells which step failed: StartDoc, TemporaryFile or EndDoc.
        EXPECT_EQ(shown[i].caption, c.messages[i].second);
    }
    EXPECT_EQ(files(), c.left);
}

// A file that cannot be created gives two messages in this order: this one, then the one from
// TemporaryFile.
const std::pair<std::string, std::string> kCantCreate{"Can't create file", "KST Monitor (StartDoc)"};
const std::pair<std::string, std::string> kTempFile{"pTempFile", "KST Monitor (TemporaryFile)"};

// Rows up to the symlink fail while the job starts and leave nothing. The rows from missing_ext on
// fail at its end, after the data is written, so they expect kLeft last and 0-job-4 in the folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, CaptureFailure,
    testing::Values(
        FailureCase{"missing_key", [](MemoryRegistry& r, const fs::path&, const fs::path&) { r.deleteKey(Hive::LocalMachine, kKey); }, {{"RegOpenKeyA HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\\kestport error in StartDoc", "KST Monitor (StartDoc)"}}, {}},
        FailureCase{"missing_path", [](MemoryRegistry& r, const fs::path&, const fs::path&) { r.deleteValue(Hive::LocalMachine, kKey, "path"); }, {{"RegQueryValueExA\nImpossible d'acceder au registre path.", "KST Monitor (StartDoc)"}}, {}},
        FailureCase{"relative_path_is_refused",
                    [](MemoryRegistry& r, const fs::path&, const fs::path&) { EXPECT_TRUE(r.writeString(Hive::LocalMachine, kKey, "path", "spool")); },
                    {{"RegQueryValueExA\nImpossible d'acceder au registre path.", "KST Monitor (StartDoc)"}},
                    {}},
        FailureCase{"path_longer_than_259_characters",
                    [](MemoryRegistry& r, const fs::path&, const fs::path&) {
                        // The slash and 259 letters make 260 characters, one more than the limit.
                        EXPECT_TRUE(r.writeString(Hive::LocalMachine, kKey, "path", "/" + std::string(259, 'p')));
                    },
                    {{"RegQueryValueExA\nImpossible d'acceder au registre path.", "KST Monitor (StartDoc)"}},
                    {}},
        FailureCase{"capture_name_longer_than_127_characters",
                    [](MemoryRegistry& r, const fs::path& root, const fs::path&) {
                        // The root has 20 characters, so with a slash and 120 letters the folder
                        // has 141. That passes the limit of 259 for "path" but is over 127 before
                        // the capture's name is added.
                        fs::path deep = root / std::string(120, 'd');
                        // The folder has to exist, so that the length is the one thing wrong.
                        fs::create_directory(deep);
                        EXPECT_TRUE(r.writeString(Hive::LocalMachine, kKey, "path", deep.string()));
                    },
                    {{"StringCbPrintf Failed\nSTRSAFE_E_INSUFFICIENT_BUFFER", "KST Monitor (StartDoc)"}},
                    {}},
        FailureCase{"missing_folder",
                    [](MemoryRegistry& r, const fs::path& root, const fs::path&) {
                        // The backend makes the user's folder but not the folder that "path"
                        // names.
                        EXPECT_TRUE(r.writeString(Hive::LocalMachine, kKey, "path", (root / "absent").string()));
                    },
                    {kCantCreate, kTempFile},
                    {}},
        FailureCase{"unwritable_folder",
                    [](MemoryRegistry& r, const fs::path& root, const fs::path&) {
                        // Not even root can make a folder inside a plain file.
                        std::ofstream(root / "plain") << "x";
                        EXPECT_TRUE(r.writeString(Hive::LocalMachine, kKey, "path", (root / "plain").string()));
                    },
                    {kCantCreate, kTempFile},
                    {}},
        FailureCase{"user_folder_is_a_symlink",
                    [](MemoryRegistry&, const fs::path& root, const fs::path& user) {
                        // The target exists and can be written, so the link itself is the reason
                        // for the refusal. files() follows the link, so the empty set also shows
                        // that nothing was written through it.
                        fs::create_directory(root / "elsewhere");
                        fs::create_directory_symlink(root / "elsewhere", user);
                    },
                    {kCantCreate, kTempFile},
                    {}},
        FailureCase{"missing_ext", [](MemoryRegistry& r, const fs::path&, const fs::path&) { r.deleteValue(Hive::LocalMachine, kKey, "ext"); }, {{"RegQueryValueExW\nImpossible d'acceder au registre ext.", "KST Monitor (EndDoc)"}, kLeft}, {"0-job-4"}},
        FailureCase{"empty_ext", [](MemoryRegistry& r, const fs::path&, const fs::path&) { EXPECT_TRUE(r.writeString(Hive::LocalMachine, kKey, "ext", "")); }, {{"RegQueryValueExW\nregistre ext vide !", "KST Monitor (EndDoc)"}, kLeft}, {"0-job-4"}},
        FailureCase{"ext_leading_out_of_the_folder",
                    [](MemoryRegistry& r, const fs::path&, const fs::path&) { EXPECT_TRUE(r.writeString(Hive::LocalMachine, kKey, "ext", "/../../x")); },
                    {{"StringCbPrintf Failed\nSTRSAFE_E_INVALID_PARAMETER", "KST Monitor (EndDoc)"}, kLeft},
                    {"0-job-4"}},
        FailureCase{"existing_final_name",
                    [](MemoryRegistry&, const fs::path&, const fs::path& user) {
                        fs::create_directory(user);
                        fs::permissions(user, fs::perms(0700));
                        // With counter 0, job 4 and ".prn" this is the name the job would get at
                        // its end. The name without extension is still free, so the job starts
                        // normally and fails at the rename.
                        std::ofstream(user / "0-job-4.prn") << "earlier";
                    },
                    {{"MoveFile Failed", "KST Monitor (EndDoc)"}, kLeft},
                    {"0-job-4", "0-job-4.prn"}}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST_F(Capture, ExistingFinalNameIsLeftUnchanged)
{
    fs::create_directory(userFolder());
    fs::permissions(userFolder(), fs::perms(0700));
    std::ofstream(userFolder() / "0-job-4.prn") << "earlier";
    // The messages of this case are checked in the existing_final_name row; here the contents of
    // both files matter.
    SilentMessageSink silent;
    EXPECT_EQ(run(4, "later\033ED~", silent), kBackendCancel);
    EXPECT_EQ(readAll(userFolder() / "0-job-4.prn"), "earlier");
    EXPECT_EQ(readAll(userFolder() / "0-job-4"), "later\033ED~");
}

TEST_F(Capture, KeyGoneAtJobEndNamesTheKey)
{
    // Just records texts and captions; the test deletes the key itself, further down.
    class DropKeyOnWrite final : public MessageSink {
    public:
        int messageBox(int, std::string_view text, std::string_view caption, unsigned) override
        {
            shown.emplace_back(std::string(text), std::string(caption));
            return kIdOk;
        }
        void statusText(int, std::string_view) override { }
        std::vector<std::pair<std::string, std::string>> shown;
    } sink;
    JobOptions options;
    options.jobId = 2;
    options.owner = m_owner;
    // The steps are called one by one, because runJob would leave no moment between writing and
    // ending in which to delete the key.
    CaptureJob job(m_registry, sink);
    ASSERT_TRUE(job.startDoc(options));
    ASSERT_TRUE(job.write("abc", 3));
    m_registry.deleteKey(Hive::LocalMachine, kKey);
    // endDoc opens the key again for "ext" and does not rely on what startDoc found, so a key lost
    // during the job fails it here.
    EXPECT_FALSE(job.endDoc());
    ASSERT_EQ(sink.shown.size(), 2u);
    // Differs from the missing_key row, where the start of a job names RegOpenKeyA and StartDoc.
    EXPECT_EQ(sink.shown[0].first, "RegOpenKeyW HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\\kestport error in EndDoc");
    EXPECT_EQ(sink.shown[0].second, "KST Monitor (EndDoc)");
    EXPECT_EQ(sink.shown[1].first, "The unfinished job stays in " + (userFolder() / "0-job-2").string() + " without extension");
    EXPECT_EQ(files(), std::set<std::string>{"0-job-2"});
}

TEST_F(Capture, UserFolderOfAnotherOwnerIsRefused)
{
    // Giving a folder away with chown takes root. The owner in m_owner is then root too, so uid
    // 65534 is someone else.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    fs::create_directory(userFolder());
    ASSERT_EQ(chown(userFolder().c_str(), 65534, 65534), 0);
    m_sink.expect(-1, kIdOk, "Can't create file");
    m_sink.expect(-1, kIdOk, "pTempFile");
    EXPECT_EQ(run(4, "data", m_sink), kBackendCancel);
    // Checks the folder directly, because files() would hide a counter file and not even that may
    // be written here.
    EXPECT_TRUE(fs::is_empty(userFolder()));
}

TEST_F(Capture, AsRootTheJobIsWrittenByItsUserOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become the job's user";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    JobOwner owner{nobody->pw_name, nobody->pw_uid, nobody->pw_gid};
    // Giving up root cannot be undone in a process, so a child does it; the parent stays root for
    // the checks and for TearDown.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SilentMessageSink silent;
        JobOptions options;
        options.jobId = 11;
        options.owner = owner;
        options.becomeOwner = true;
        int fd = inputOf("secret\033ED~");
        // The child exits with this status if both its real and effective uid are the owner's by
        // then, and with 99 otherwise, so a job that worked but stayed root still fails the test.
        int status = runJob(m_registry, silent, options, fd);
        // The child must not be root any more.
        _exit(getuid() == owner.uid && geteuid() == owner.uid ? status : 99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kBackendOk);
    fs::path folder = m_root / owner.name;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // m_root belongs to root with mode 0755, so "nobody" could not have made this folder; it has
    // to be made and handed over before root is given up.
    EXPECT_EQ(st.st_uid, owner.uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((folder / "0-job-11.prn").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner.uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Who a job belongs to, from what CUPS says about its sender.
struct OwnerCase {
    const char* name;
    // In the order claimed user name, AUTH_UID, AUTH_USERNAME, AUTH_INFO_REQUIRED, as main fills
    // them; nullptr stands for a variable that is not set.
    JobIdentity job;
    int uid; // -1: the job has no owner
    // Part of the reason expected from resolveOwner; unused when the job has an owner.
    const char* whyPart;
};

void PrintTo(const OwnerCase& c, std::ostream* os)
{
    *os << c.name;
}

class Owner : public testing::TestWithParam<OwnerCase> { };

TEST_P(Owner, IsTheUserThePrintServerAuthenticated)
{
    const OwnerCase& c = GetParam();
    std::string why;
    std::optional<JobOwner> owner = resolveOwner(c.job, &why);
    if (c.uid < 0) {
        EXPECT_FALSE(owner);
        EXPECT_NE(why.find(c.whyPart), std::string::npos) << why;
    } else {
        // Fatal, because the next line reads through the optional.
        ASSERT_TRUE(owner) << why;
        EXPECT_EQ(owner->uid, static_cast<uid_t>(c.uid));
    }
}

// The authenticated uid counts first, then the authenticated name: 65534 wins over "root". The
// name counts for nothing when AUTH_INFO_REQUIRED is "username,password", as it then belongs to
// the device's login. A uid such as "12x" is refused and does not fall back to the claimed name.
INSTANTIATE_TEST_SUITE_P(
    Senders, Owner,
    testing::Values(
        OwnerCase{"local_user_by_peer_credentials", {"nobody", "65534", "nobody", "none"}, 65534, ""},
        OwnerCase{"authenticated_uid_outweighs_the_claimed_name", {"root", "65534", "root", "none"}, 65534, ""},
        OwnerCase{"root_authenticated_by_name", {"root", nullptr, "root", "none"}, 0, ""},
        // lp -U victim through a server that authenticates nobody.
        OwnerCase{"claimed_name_alone_is_never_taken", {"root", nullptr, nullptr, "none"}, -1, "was not authenticated"},
        OwnerCase{"claimed_name_without_any_environment", {"root", nullptr, nullptr, nullptr}, -1, "was not authenticated"},
        OwnerCase{"device_credentials_are_no_authentication", {"root", nullptr, "root", "username,password"}, -1, "was not authenticated"},
        OwnerCase{"unknown_authenticated_name", {"x", nullptr, "no-such-user-of-orvalis", "none"}, -1, "unknown user"},
        OwnerCase{"name_leading_out_of_the_folder", {"x", nullptr, "../etc", "none"}, -1, "unknown user"},
        OwnerCase{"bad_uid", {"root", "12x", nullptr, "none"}, -1, "bad authenticated uid"}),
    [](const testing::TestParamInfo<OwnerCase>& row) { return std::string(row.param.name); });

TEST(BackendMessages, BecomeErrorLinesHeldUntilFlush)
{
    BackendMessageSink sink(false);
    // The text has a line break, which must come out as a space: CUPS reads a backend's stderr
    // line by line, and a second line would lose its ERROR prefix.
    sink.messageBox(-1, "RegQueryValueExW\nregistre ext vide !", "KST Monitor (EndDoc)", kMbOk);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    sink.flush(fds[1]);
    sink.flush(fds[1]); // held lines go out once
    // With the write end closed, the read returns 0 instead of blocking if flush wrote nothing.
    close(fds[1]);
    char buf[256] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "ERROR: KST Monitor (EndDoc): RegQueryValueExW registre ext vide !\n");
}

// Runs the command through the shell and returns its standard output. The status is the raw one
// from pclose, and for a pipeline it is that of the last command.
std::string runProgram(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    *status = pclose(pipe);
    return out;
}

TEST(Program, WithoutArgumentsPrintsItsDeviceLine)
{
    int status = -1;
    std::string out = runProgram(std::string(ORVALIS_TEST_KST), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, deviceLine() + "\n");
    // rfind from position 0 tests for a prefix: the device class and URI with which a CUPS device
    // line begins.
    EXPECT_EQ(out.rfind("direct kst:/ ", 0), 0u);
}

TEST(Program, JobOfAnUnauthenticatedSenderIsRefusedWithTheReasonAsLastLine)
{
    // An empty folder as ORVALIS_ROOT keeps the machine's own settings out of the test.
    char tmpl[] = "/tmp/kst-root-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    int status = -1;
    // env -u removes both variables even when the test's own environment has them. Five arguments
    // and no file make the program read the job from stdin. The redirections send stderr into the
    // pipe and drop stdout, in that order. The status is that of tail, so the message is what gets
    // checked.
    std::string out = runProgram("echo data | env -u AUTH_UID -u AUTH_USERNAME ORVALIS_ROOT=" + std::string(tmpl) + " " +
                                     ORVALIS_TEST_KST + " 12 root title 1 '' 2>&1 >/dev/null | tail -n 1",
                                 &status);
    fs::remove_all(tmpl);
    EXPECT_EQ(out.rfind("ERROR: KST Monitor (StartDoc): the job's user \"root\" was not authenticated", 0), 0u) << out;
}

TEST(Program, WithoutItsKeyFailsTheJobWithTheMessageAsLastLine)
{
    char tmpl[] = "/tmp/kst-root-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    int status = -1;
    // AUTH_USERNAME gets the job past the owner check, so that the missing key in the empty root
    // is what fails it.
    std::string out = runProgram("echo data | AUTH_USERNAME=root ORVALIS_ROOT=" + std::string(tmpl) + " " + ORVALIS_TEST_KST +
                                     " 12 root title 1 '' 2>&1 >/dev/null | tail -n 1",
                                 &status);
    fs::remove_all(tmpl);
    EXPECT_EQ(out, "ERROR: KST Monitor (StartDoc): RegOpenKeyA HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\\kestport error in StartDoc\n");
}

} // namespace
} // namespace orvalis::kst

// Moving captures and starting programs for real: the path handed over as one
// argument, the working folder, and each start failure with its table value.
#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/system.h"
#include "orvalis/lumwatch/watcher.h"
#include "test_support.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace orvalis::lumwatch::test {
namespace {

// Waits for the recording program's file.
std::string waitForRecord(const std::string& path)
{
    testkit::waitUntil([&] { return fs::exists(path); });
    return readFile(path);
}

// Polls reap() until the launcher lists no running program, so a test does not end with a child
// still using its temporary folder.
void waitForChildren(PosixLauncher& launcher)
{
    testkit::waitUntil([&] {
        launcher.reap();
        return launcher.running().empty();
    });
}

// Gives each test a temporary folder, a launcher and a record path. The path is passed in the
// environment, which started programs inherit, so the recording program knows where to write what
// it received.
class Launch : public testing::Test {
protected:
    void SetUp() override
    {
        // If no temporary folder could be made, the paths below would point into the root folder,
        // so the test stops here.
        ASSERT_FALSE(m_root.path().empty());
        m_record = m_root.path() + "/record.txt";
        setenv("LUMWATCH_RECORD", m_record.c_str(), 1);
    }
    // The variable belongs to the whole test process and would otherwise be seen by later tests.
    void TearDown() override { unsetenv("LUMWATCH_RECORD"); }

    // Writes a file and then sets its mode, given in octal such as 0755, so the result does not
    // depend on the umask. Returns the full path.
    std::string script(const std::string& name, const std::string& text, unsigned mode)
    {
        std::string path = m_root.path() + "/" + name;
        writeFile(path, text);
        fs::permissions(path, fs::perms(mode));
        return path;
    }

    // Declared before m_launcher and therefore destroyed after it.
    TempFolder m_root;
    std::string m_record;
    PosixLauncher m_launcher;
};

TEST_F(Launch, path_reaches_the_program_as_one_argument_in_the_output_folder)
{
    // Spaces, quotes and shell syntax in the capture's name stay one argument.
    std::string in = m_root.path() + "/in";
    std::string out = m_root.path() + "/out folder";
    fs::create_directory(in);
    fs::create_directory(out);
    // If this name passed through a shell, the quotes would vanish, the semicolon would split the
    // command and the substitution would create a file "pwned". The checks at the end look for
    // that file in both folders.
    std::string name = "1-job-2 \"x\" $(touch pwned); 'y'.prn";
    writeFile(in + "/" + name, "job");

    MemoryRegistry registry;
    // The watcher gets its whole setup from the registry, so the test writes a profile instead of
    // passing settings.
    registry.writeValues(Hive::CurrentUser, kProfileKey,
                         {{"path_in", in}, {"extent", std::string(".prn")}, {"path_out", out}, {"exec", std::string(LUMWATCH_RECORD_PROGRAM)}});
    SystemClock clock;
    std::string log;
    FolderWatcher watcher(registry, clock, m_launcher, [&](const std::string& t) { log += t; });
    // One tick is enough to move the capture and start the program.
    watcher.tick();

    std::string record = waitForRecord(m_record);
    ASSERT_EQ(fs::directory_iterator(out) == fs::directory_iterator(), false);
    // The moved file's name is read back from the folder, so the test does not depend on how the
    // watcher names it.
    std::string moved = fs::directory_iterator(out)->path().string();
    // argc is 2, the program itself plus one path. The working folder has a space in its name,
    // which must survive as well.
    EXPECT_EQ(record, "cwd=" + out + "\nargc=2\narg=" + moved + "\n");
    EXPECT_NE(log.find("EXECUTE " + std::string(LUMWATCH_RECORD_PROGRAM) + " " + moved + " OK\r\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(out + "/pwned"));
    EXPECT_FALSE(fs::exists(in + "/pwned"));
    waitForChildren(m_launcher);
    EXPECT_TRUE(m_launcher.running().empty());
}

TEST_F(Launch, program_without_a_slash_is_found_in_path)
{
    std::string bin = m_root.path() + "/bin";
    fs::create_directory(bin);
    fs::copy_file(LUMWATCH_RECORD_PROGRAM, bin + "/recorder");
    // Copied into a string, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    // The argument names a file that does not exist. The launcher is expected to pass it on
    // without looking.
    LaunchResult r = m_launcher.launch("recorder", "/out/a.prn", m_root.path());
    // PATH is needed only while the program is looked up, so it is restored before any check runs.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(r.code, kLaunchOk);
    EXPECT_EQ(waitForRecord(m_record), "cwd=" + m_root.path() + "\nargc=2\narg=/out/a.prn\n");
    waitForChildren(m_launcher);
}

// Both programs start successfully, so the count of 1 comes from the exit status of /bin/false and
// not from a failed start.
TEST_F(Launch, wait_all_counts_the_programs_that_failed)
{
    ASSERT_EQ(m_launcher.launch("/bin/true", "/out/a.prn", m_root.path()).code, kLaunchOk);
    ASSERT_EQ(m_launcher.launch("/bin/false", "/out/b.prn", m_root.path()).code, kLaunchOk);
    EXPECT_EQ(m_launcher.waitAll(), 1);
    EXPECT_TRUE(m_launcher.running().empty());
}

// The arrangements that gives_the_table_value can build before the launch. A new value needs a
// case in its switch and a row in the table.
enum class Setup {
    None,
    MissingFolder,
    MissingFile,
    NoExecuteBits,
    Folder,
    NoInterpreterLine,
    MissingInterpreter,
    OpenForWriting,
    MissingWorkFolder,
    Empty,
    NotInPath
};

// One row of the table. The name also becomes part of the test's name, so it must be unique and
// use only letters, digits and underscores.
struct FailureRow {
    const char* name;
    Setup setup;
    int code;
};

// Rows print as their names in test listings.
void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

class LaunchFailure : public Launch, public testing::WithParamInterface<FailureRow> { };

TEST_P(LaunchFailure, gives_the_table_value)
{
    std::string program;
    // The working folder is valid by default, so in the other cases only the program can make the
    // start fail.
    std::string folder = m_root.path();
    // Stays -1 unless a case opens the program file, which tells the code after the launch whether
    // there is something to close.
    int writer = -1;
    switch (GetParam().setup) {
    case Setup::MissingFolder: program = m_root.path() + "/no/such/pelodesk"; break;
    case Setup::MissingFile: program = m_root.path() + "/pelodesk"; break;
    case Setup::NoExecuteBits: program = script("document.txt", "#!/bin/sh\n", 0644); break;
    case Setup::Folder: program = m_root.path(); break;
    case Setup::NoInterpreterLine:
        // The execute bits are set, but the content is neither a binary the kernel knows nor a
        // script with a #! line, so the failure comes from the format and not from permissions.
        program = script("noline", "\x7f"
                                   "garbage",
                         0755);
        break;
    case Setup::MissingInterpreter: program = script("script", "#!/no/such/interpreter\n", 0755); break;
    case Setup::OpenForWriting:
        program = script("busy", "#!/bin/sh\n", 0755);
        // Linux refuses to execute a file that is open for writing, so the descriptor has to stay
        // open until launch has returned. O_CLOEXEC keeps it from being passed on to a started
        // program.
        writer = open(program.c_str(), O_WRONLY | O_CLOEXEC);
        break;
    case Setup::MissingWorkFolder:
        // The program itself is fine here, so the expected 3 can only come from the missing
        // working folder.
        program = LUMWATCH_RECORD_PROGRAM;
        folder = m_root.path() + "/gone";
        break;
    case Setup::Empty: break;
    case Setup::NotInPath: program = "no-such-program-of-lumwatch"; break;
    case Setup::None: program = LUMWATCH_RECORD_PROGRAM; break;
    }
    LaunchResult r = m_launcher.launch(program, "/out/x.prn", folder);
    if (writer >= 0)
        close(writer);
    EXPECT_EQ(r.code, GetParam().code) << "error " << r.error;
    waitForChildren(m_launcher);
}

// A missing folder, a missing file and a missing interpreter all make exec report ENOENT, yet the
// rows expect 3, 2 and 32. The launcher has to tell these apart itself rather than translate the
// error number alone.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchFailure,
    testing::Values(FailureRow{"started", Setup::None, kLaunchOk},
                    FailureRow{"folder_of_the_program_missing", Setup::MissingFolder, 3},
                    FailureRow{"program_missing", Setup::MissingFile, 2},
                    FailureRow{"document_without_execute_bits", Setup::NoExecuteBits, 31},
                    FailureRow{"a_folder", Setup::Folder, 5},
                    FailureRow{"not_a_program", Setup::NoInterpreterLine, 11},
                    FailureRow{"interpreter_missing", Setup::MissingInterpreter, 32},
                    FailureRow{"program_open_for_writing", Setup::OpenForWriting, 26},
                    FailureRow{"working_folder_missing", Setup::MissingWorkFolder, 3},
                    FailureRow{"no_program_configured", Setup::Empty, 2},
                    FailureRow{"not_in_path", Setup::NotInPath, 2}),
    [](const testing::TestParamInfo<FailureRow>& row) { return std::string(row.param.name); });

// An error without a table value gives kLaunchOtherFailure and keeps the original number in error,
// so it can still be reported. ENOMEM and EAGAIN have values of their own, 8 and 0, which makes 0
// a failure code here.
TEST(LaunchFailureMapping, unlisted_error_keeps_its_number)
{
    LaunchResult r = launchFailure("/bin/true", EIO);
    EXPECT_EQ(r.code, kLaunchOtherFailure);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(launchFailure("/x", ENOMEM).code, 8);
    EXPECT_EQ(launchFailure("/x", EAGAIN).code, 0);
}

// The second attempt comes from the same process and still fails, so the lock belongs to the open
// descriptor and not to the process. Closing the descriptor releases it, although the lock file
// may remain.
TEST(InstanceLock, is_held_by_one_descriptor_at_a_time)
{
    TempFolder root;
    std::string path = root.path() + "/lumwatch.lock";
    int first = takeInstanceLock(path);
    ASSERT_GE(first, 0);
    EXPECT_EQ(takeInstanceLock(path), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(first);
    int again = takeInstanceLock(path);
    EXPECT_GE(again, 0);
    close(again);
    // Never through a symlink.
    fs::create_symlink(root.path() + "/elsewhere", root.path() + "/link.lock");
    // The link points to a file that does not exist. Taking the lock must fail and must not create
    // the target either.
    EXPECT_EQ(takeInstanceLock(root.path() + "/link.lock"), -1);
    EXPECT_FALSE(fs::exists(root.path() + "/elsewhere"));
}

class Move : public testing::Test {
protected:
    TempFolder m_root;
};

// A plain rename would silently replace an existing target. moveFile must return EEXIST instead
// and leave both files as they were, so no earlier capture is overwritten.
TEST_F(Move, renames_within_a_file_system_and_refuses_an_existing_name)
{
    std::string a = m_root.path() + "/a.prn";
    std::string b = m_root.path() + "/b.prn";
    writeFile(a, "first");
    EXPECT_EQ(moveFile(a, b), 0);
    EXPECT_EQ(readFile(b), "first");
    EXPECT_FALSE(fs::exists(a));

    writeFile(a, "second");
    EXPECT_EQ(moveFile(a, b), EEXIST);
    EXPECT_EQ(readFile(b), "first");
    EXPECT_EQ(readFile(a), "second");
    EXPECT_EQ(moveFile(m_root.path() + "/none.prn", b), ENOENT);
}

TEST_F(Move, copy_then_remove_keeps_the_data_and_refuses_an_existing_name)
{
    std::string a = m_root.path() + "/a.prn";
    std::string b = m_root.path() + "/b.prn";
    // 300000 bytes are 73 blocks of 4096 and a rest of 992, so the copy has to handle many blocks
    // and a partial one at the end.
    std::string data(300000, '\x1b');
    writeFile(a, data);
    EXPECT_EQ(copyThenRemove(a, b), 0);
    EXPECT_EQ(readFile(b), data);
    EXPECT_FALSE(fs::exists(a));

    writeFile(a, "second");
    EXPECT_EQ(copyThenRemove(a, b), EEXIST);
    EXPECT_EQ(readFile(b), data);
    // The source may be removed only after a successful copy, so a refused one must leave it in
    // place.
    EXPECT_TRUE(fs::exists(a));
}

// Makes a file impossible to remove: an immutable file for root (who
// ignores folder permissions), a read-only folder for other users; undone
// by the destructor.
class Unremovable {
public:
    explicit Unremovable(const std::string& file)
        : m_file(file), m_folder(fs::path(file).parent_path().string())
    {
        if (geteuid() == 0) {
            int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            // The current flags are read first so that only the immutable bit is added and others
            // on the file survive. Where the file system does not support this, ok() stays false.
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                m_immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0)
                close(fd);
            m_ok = m_immutable;
        } else {
            // Removing a file needs write permission on its folder, not on the file itself, so
            // 0555 on the folder is enough.
            fs::permissions(m_folder, fs::perms(0555));
            m_ok = true;
        }
    }
    // Undoes the block so that the temporary folder can be deleted afterwards. For root it acts
    // only if the flag was really set.
    ~Unremovable()
    {
        if (m_immutable) {
            int fd = open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                close(fd);
        } else if (geteuid() != 0) {
            fs::permissions(m_folder, fs::perms(0755));
        }
    }
    // A copy would lift the block as soon as it was destroyed, while the original still counted on
    // it.
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_file;
    std::string m_folder;
    bool m_immutable = false;
    bool m_ok = false;
};

TEST_F(Move, copy_whose_source_cannot_be_removed_is_taken_back)
{
    std::string sub = m_root.path() + "/sub";
    fs::create_directory(sub);
    writeFile(sub + "/a.prn", "x");
    // Declared outside the block so the result outlives the guard, which has to be gone before the
    // test folder is cleaned up. The guard's destructor also runs when the test skips.
    int error = 0;
    {
        Unremovable guard(sub + "/a.prn");
        if (!guard.ok())
            GTEST_SKIP() << "no way to make a file unremovable here";
        error = copyThenRemove(sub + "/a.prn", m_root.path() + "/b.prn");
    }
    // A read-only folder gives EACCES and an immutable file gives EPERM, depending on which way
    // the guard used.
    EXPECT_TRUE(error == EACCES || error == EPERM) << error;
    // The target lies outside the blocked folder, so the finished copy can be deleted again.
    // Otherwise the job would exist twice.
    EXPECT_FALSE(fs::exists(m_root.path() + "/b.prn"));
    EXPECT_TRUE(fs::exists(sub + "/a.prn"));
}

TEST_F(Move, a_copy_shorter_or_longer_than_its_source_is_taken_back)
{
    // A kernel file claims 4096 bytes and holds a few: the copy cannot match.
    const char* odd = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    // The test relies on this exact size, so it is skipped where the file is absent or reports
    // another one.
    if (stat(odd, &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << "no file whose size differs from its contents here";
    std::string b = m_root.path() + "/b.prn";
    // The mismatch between the bytes copied and the size reported must surface as EIO, with the
    // partial target removed and the source kept.
    EXPECT_EQ(copyThenRemove(odd, b), EIO);
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(odd));
}

TEST_F(Move, across_file_systems_when_the_machine_has_a_second_one)
{
    struct stat here, shm;
    // Different device numbers show that the two paths are on different file systems. There rename
    // fails with EXDEV, so moveFile can succeed only by copying.
    if (stat(m_root.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    std::string a = m_root.path() + "/a.prn";
    // The process id keeps test runs going on at the same time from using the same name in the
    // shared folder.
    std::string b = "/dev/shm/lumwatch-move-" + std::to_string(getpid()) + ".prn";
    writeFile(a, "across");
    EXPECT_EQ(moveFile(a, b), 0);
    EXPECT_EQ(readFile(b), "across");
    EXPECT_FALSE(fs::exists(a));
    // This file lies outside the temporary folder, so it has to be removed by hand.
    fs::remove(b);
}

} // namespace
} // namespace orvalis::lumwatch::test

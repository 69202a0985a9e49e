/*
 * Checks a registry kept in TOML files, one file per hive and two for the classes hive, through
 * the files themselves as well as through the reads. Each store test works in its own temporary
 * folder; open() builds a registry on it and gathers reported problems in the fixture, so a test
 * can write, open again and compare. The tests cover types and sizes, text encoding, key
 * structure, damaged or foreign files, leftover temporary files, the merged classes hive, and two
 * processes writing at once. The path test reads the environment alone and touches no hive file.
 */
#include "orvalis/platform/toml_registry.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvalis {
namespace {

using orvalis::testing::readWholeFile;
using orvalis::testing::ScopedEnv;
using orvalis::testing::TempFolder;
using orvalis::testing::writeWholeFile;

const char* kKey = "Software\\Tessaly\\Orvalis";

class TomlStore : public ::testing::Test {
protected:
    // Each call gives a new registry on the same folder, as a later program run would have. The
    // callback holds the fixture's address, so the registry must not outlive the test; reports
    // from all registries of one test add up in problems.
    TomlRegistry open()
    {
        return TomlRegistry(HivePaths::underRoot(root.path()),
                            [this](const std::string& path, const std::string& problem) {
                                problems.push_back(path + ": " + problem);
                            });
    }

    // Matches ".tmp-" anywhere in the name, for whichever hive. Directory order is unspecified, so
    // a caller that compares several names has to sort them.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root.path()))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    }

    TempFolder root;
    std::vector<std::string> problems;
};

TEST_F(TomlStore, ValuesSurviveInTheFileWithTheirTypesAndSizes)
{
    {
        // The inner scope ends the writing registry before the next one opens, so the values read
        // below have to come from the files.
        TomlRegistry registry = open();
        ASSERT_TRUE(registry.writeValues(Hive::CurrentUser, kKey,
                                         {{"pseudo", std::string("alice")}, {"expert", uint32_t{1}}, {"AutoSendReturn", uint32_t{0xFFFFFFFFu}}}));
        ASSERT_TRUE(registry.writeString(Hive::LocalMachine, "SOFTWARE\\Tessaly\\kestport", "ext", "prn"));
    }
    TomlRegistry registry = open();
    // The last argument is the caller's buffer size with the terminating zero counted. A value
    // that does not fit is refused whole, not cut short.
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 6), "alice");
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 5), std::nullopt)
        << "five letters and the zero need six bytes";
    EXPECT_EQ(registry.readDword(Hive::CurrentUser, kKey, "expert"), 1u);
    // The largest 32-bit value has to come back unsigned; passing through a signed 32-bit integer
    // would turn it into -1.
    EXPECT_EQ(registry.readDword(Hive::CurrentUser, kKey, "AutoSendReturn"), 0xFFFFFFFFu);
    // A read of the wrong type gives nothing in either direction: text is not parsed as a number,
    // and a number is not printed as text.
    EXPECT_EQ(registry.readDword(Hive::CurrentUser, kKey, "pseudo"), std::nullopt);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "expert", 100), std::nullopt);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, "software\\tessaly\\orvalis", "pseudo", 100), std::nullopt)
        << "key names keep their case";
    EXPECT_EQ(registry.readString(Hive::LocalMachine, "SOFTWARE\\Tessaly\\kestport", "ext", 260), "prn");
    EXPECT_EQ(registry.readString(Hive::CurrentUser, "SOFTWARE\\Tessaly\\kestport", "ext", 260), std::nullopt)
        << "hives are separate files";
    EXPECT_TRUE(std::filesystem::exists(root.file("machine.toml")));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(problems.empty());
}

// Strings are Windows-1252 for the programs and UTF-8 in the file.
TEST_F(TomlStore, TextIsWindows1252InTheProgramAndUtf8InTheFile)
{
    {
        TomlRegistry registry = open();
        ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "text", "caf\xE9 5\x80"));
    }
    const std::string file = readWholeFile(root.file("user.toml"));
    // Byte E9 becomes the two bytes C3 A9 and byte 80, the euro sign, the three bytes E2 82 AC.
    // That makes 3 + 2 + 1 + 1 + 3 = 10 bytes in the file for 7 in the program.
    EXPECT_NE(file.find("caf\xC3\xA9 5\xE2\x82\xAC"), std::string::npos) << file;
    TomlRegistry registry = open();
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "text", 100), "caf\xE9 5\x80");
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "text", 8), "caf\xE9 5\x80")
        << "seven bytes of Windows-1252 and the zero, though the file holds ten";
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "text", 7), std::nullopt);

    // A character outside Windows-1252, written into the file by hand, reads as "?".
    writeWholeFile(root.file("user.toml"), "[\"Software\\\\Tessaly\\\\Orvalis\"]\ntext = \"a\xE2\x86\x92"
                                           "b\"\n");
    // The arrow takes three bytes in the file but is one character, so a single "?" replaces it.
    TomlRegistry again = open();
    EXPECT_EQ(again.readString(Hive::CurrentUser, kKey, "text", 100), "a?b");
}

TEST_F(TomlStore, UserHiveIsPrivateToTheUser)
{
    TomlRegistry registry = open();
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "passwd", "orvpw1:xyz"));
    struct stat st { };
    ASSERT_EQ(::stat(root.file("user.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TomlStore, KeysValuesAndDeletionKeepOrderAndStructure)
{
    TomlRegistry registry = open();
    const std::string t = std::string(kKey) + "\\template";
    // "x" is written before "a" so that the valueNames() check below can tell the order of writing
    // from alphabetical order.
    ASSERT_TRUE(registry.writeValues(Hive::CurrentUser, t + "\\p1\\f0", {{"x", uint32_t{3}}, {"a", uint32_t{4}}}));
    ASSERT_TRUE(registry.createKey(Hive::CurrentUser, t + "\\p2"));
    // This goes back to p1 after p2 was made; p1 must still be listed first. Neither t nor p1 is
    // written directly: they exist through the keys below them.
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, t + "\\p1\\f1", "text", "Nom"));
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "pseudo", "bob"));

    EXPECT_TRUE(registry.keyExists(Hive::CurrentUser, t));
    EXPECT_EQ(registry.subKeys(Hive::CurrentUser, t), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(registry.subKeys(Hive::CurrentUser, t + "\\p1"), (std::vector<std::string>{"f0", "f1"}));
    EXPECT_EQ(registry.valueNames(Hive::CurrentUser, t + "\\p1\\f0"), (std::vector<std::string>{"x", "a"}));

    // Deleting a key takes its whole subtree along, while the values of its parent stay, as the
    // read of "pseudo" shows.
    ASSERT_TRUE(registry.deleteKey(Hive::CurrentUser, t));
    EXPECT_FALSE(registry.keyExists(Hive::CurrentUser, t + "\\p1\\f0"));
    EXPECT_FALSE(registry.keyExists(Hive::CurrentUser, t));
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 17), "bob");
    EXPECT_TRUE(registry.deleteKey(Hive::CurrentUser, t)) << "a key that is gone stays gone";

    // Unlike deleteKey(), deleteValue() reports false when there is nothing to delete. Removing
    // the last value leaves the key itself in place, empty.
    EXPECT_TRUE(registry.deleteValue(Hive::CurrentUser, kKey, "pseudo"));
    EXPECT_FALSE(registry.deleteValue(Hive::CurrentUser, kKey, "pseudo"));
    EXPECT_TRUE(registry.keyExists(Hive::CurrentUser, kKey));

    EXPECT_FALSE(registry.createKey(Hive::CurrentUser, ""));
    // The C++ literal stands for A, two backslashes and B, so the level between the backslashes
    // has no name.
    EXPECT_FALSE(registry.writeString(Hive::CurrentUser, "A\\\\B", "v", "x")) << "an empty level is no key";
}

TEST_F(TomlStore, DamagedHiveReadsAsEmptyIsReportedOnceAndIsKeptAsideAtTheNextWrite)
{
    // The table name is the whole key path in quotes, with each backslash escaped once for TOML
    // and once more for C++. The header line is well formed; the missing quote after alice and the
    // doubled equals sign spoil the file, and then even the key in the header must not be seen.
    const std::string damaged = "[\"Software\\\\Tessaly\\\\Orvalis\"]\npseudo = \"alice\nexpert = = 1\n";
    writeWholeFile(root.file("user.toml"), damaged);
    TomlRegistry registry = open();

    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 17), std::nullopt);
    EXPECT_FALSE(registry.keyExists(Hive::CurrentUser, kKey));
    EXPECT_TRUE(registry.isDamaged(root.file("user.toml")));
    ASSERT_EQ(problems.size(), 1u) << "reported once, not on every read";
    EXPECT_NE(problems[0].find("not valid TOML"), std::string::npos);
    EXPECT_EQ(readWholeFile(root.file("user.toml")), damaged) << "reading never changes the file";

    // The write starts from an empty hive, so the unreadable file is first moved to a
    // "user.toml.damaged-" name where its content can still be recovered.
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "pseudo", "bob"));
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        if (entry.path().filename().string().rfind("user.toml.damaged-", 0) == 0)
            aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readWholeFile(aside[0]), damaged);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 17), "bob");
    // The mark belongs to the file now in place, so it clears once a valid hive has been written
    // there.
    EXPECT_FALSE(registry.isDamaged(root.file("user.toml")));
}

TEST_F(TomlStore, HiveNestedTooDeepIsADamagedHiveNotACrash)
{
    // Twenty thousand parts overflowed the stack of every program that read the hive.
    std::string deep = "[a";
    for (int i = 0; i < 20000; ++i)
        deep += ".a";
    // The header now has 20001 parts, the first "a" and 20000 more, far beyond the limit of 64
    // named in the report.
    deep += "]\nv = 1\n";
    writeWholeFile(root.file("user.toml"), deep);
    TomlRegistry registry = open();

    EXPECT_FALSE(registry.keyExists(Hive::CurrentUser, "a"));
    EXPECT_EQ(registry.readDword(Hive::CurrentUser, "a", "v"), std::nullopt);
    EXPECT_TRUE(registry.isDamaged(root.file("user.toml")));
    ASSERT_EQ(problems.size(), 1u) << "reported once";
    EXPECT_NE(problems[0].find("nested deeper than 64"), std::string::npos) << problems[0];

    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "pseudo", "bob"));
    // Counts a file only when its content equals the original, so 1 means a single copy was set
    // aside, and unaltered.
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        if (entry.path().filename().string().rfind("user.toml.damaged-", 0) == 0)
            aside += readWholeFile(entry.path().string()) == deep ? 1 : 0;
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 17), "bob");
}

TEST_F(TomlStore, TemporaryFilesOfAKilledWriterGoAtTheNextWrite)
{
    TomlRegistry registry = open();
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "pseudo", "alice"));
    // What a writer killed between its temporary file and the rename leaves.
    writeWholeFile(root.file("user.toml.tmp-4242"), "[half]\n");
    // The cleanup takes names made of the hive's file name, ".tmp-" and digits, whether or not the
    // file is empty.
    writeWholeFile(root.file("user.toml.tmp-99999999"), "");
    // Names that only look alike are someone else's: kept.
    writeWholeFile(root.file("user.toml.tmp-notes"), "mine");
    writeWholeFile(root.file("machine.toml.tmp-4242"), "");
    // Only the user hive is written here, so the machine hive's temporary file must survive
    // although its suffix is a number.
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "pseudo", "bob"));
    std::vector<std::string> left = leftovers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"machine.toml.tmp-4242", "user.toml.tmp-notes"}));
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 17), "bob");
}

TEST_F(TomlStore, SomethingElseInTheHivesPlaceNeitherHangsNorIsLost)
{
    // Opening a FIFO for reading normally blocks until a writer appears, so a registry that simply
    // opened the path would hang this test.
    ASSERT_EQ(::mkfifo(root.file("machine.toml").c_str(), 0600), 0);
    TomlRegistry registry = open();
    EXPECT_EQ(registry.readString(Hive::LocalMachine, "SOFTWARE\\Tessaly\\kestport", "path", 260), std::nullopt);
    EXPECT_EQ(problems.size(), 1u);
    ASSERT_TRUE(registry.writeString(Hive::LocalMachine, "SOFTWARE\\Tessaly\\kestport", "path", "/var/spool/kst"));
    EXPECT_EQ(registry.readString(Hive::LocalMachine, "SOFTWARE\\Tessaly\\kestport", "path", 260), "/var/spool/kst");
    int kept = 0;
    // Checking the file type shows that the FIFO itself was renamed, not replaced by an ordinary
    // file under the new name.
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        if (entry.path().filename().string().rfind("machine.toml.damaged-", 0) == 0 && entry.is_fifo())
            ++kept;
    EXPECT_EQ(kept, 1);
}

TEST_F(TomlStore, ClassesRootReadsThePerUserFileFirst)
{
    writeWholeFile(root.file("classes.toml"),
                   "[\"Orvalis\\\\var\"]\nAppName = \"Orvalis\"\nEntrepriseName = \"Tessaly\"\n");
    writeWholeFile(root.file("user-classes.toml"), "[\"Orvalis\\\\var\"]\nAppName = \"Mine\"\n");
    TomlRegistry registry = open();
    // The two files are merged value by value: AppName is in both and the user's wins, while
    // EntrepriseName is found in the system file alone. valueNames() lists the shared name once.
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, "Orvalis\\var", "AppName", 256), "Mine");
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, "Orvalis\\var", "EntrepriseName", 256), "Tessaly");
    EXPECT_EQ(registry.valueNames(Hive::ClassesRoot, "Orvalis\\var"),
              (std::vector<std::string>{"AppName", "EntrepriseName"}));

    ASSERT_TRUE(registry.writeString(Hive::ClassesRoot, "Orvalis\\var", "HelpUrl", "http://help.test/"));
    EXPECT_NE(readWholeFile(root.file("classes.toml")).find("HelpUrl"), std::string::npos)
        << "a writable system file takes the writes";
    // Both files hold a key below "Orvalis"; had one been left out, "Orvalis\var" would still show
    // through from it.
    ASSERT_TRUE(registry.deleteKey(Hive::ClassesRoot, "Orvalis"));
    EXPECT_FALSE(registry.keyExists(Hive::ClassesRoot, "Orvalis\\var")) << "deleting acts on both files";
}

TEST(HivePathsTest, OrvalisRootMovesEveryHiveUnderOneFolder)
{
    ScopedEnv root("ORVALIS_ROOT", "/srv/demo");
    HivePaths rooted = HivePaths::fromEnvironment();
    EXPECT_EQ(rooted.currentUser, "/srv/demo/user.toml");
    EXPECT_EQ(rooted.localMachine, "/srv/demo/machine.toml");
    EXPECT_EQ(rooted.classesRoot, "/srv/demo/classes.toml");
    EXPECT_EQ(rooted.userClassesRoot, "/srv/demo/user-classes.toml");

    root.set(nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", "/home/u/.cfg");
    HivePaths plain = HivePaths::fromEnvironment();
    EXPECT_EQ(plain.currentUser, "/home/u/.cfg/orvalis/user.toml");
    EXPECT_EQ(plain.localMachine, "/etc/orvalis/machine.toml");
    EXPECT_EQ(plain.classesRoot, "/etc/orvalis/classes.toml");
    // Under one root the two classes files share a folder and need different names; here they lie
    // in separate folders and are both called classes.toml.
    EXPECT_EQ(plain.userClassesRoot, "/home/u/.cfg/orvalis/classes.toml");
}

// Two programs writing the same hive at the same time: every write re-reads
// the hive under its lock, so neither loses the other's values.
TEST_F(TomlStore, TwoProcessesWritingAThousandValuesEachLoseNone)
{
    constexpr int kValues = 1000;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child opens its own registry after the fork and passes no callback, since
            // anything it added to problems would stay in its own memory. It leaves through
            // _exit(), which runs no destructors; otherwise it would remove the temporary folder
            // the parent and the other child still use.
            TomlRegistry registry(HivePaths::underRoot(root.path()), {});
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                // The process number in the name keeps the two sets apart, p0_0 to p0_999 and p1_0
                // to p1_999, so 2000 names must remain and a lower count means lost writes.
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                if (!registry.writeDword(Hive::CurrentUser, kKey, name, static_cast<uint32_t>(i)))
                    ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the hive is read. The exit status has a meaning only if
    // the child exited by itself, hence WIFEXITED first.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    TomlRegistry registry = open();
    EXPECT_EQ(registry.valueNames(Hive::CurrentUser, kKey).size(), 2u * kValues);
    int missing = 0;
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kValues; ++i)
            if (registry.readDword(Hive::CurrentUser, kKey, "p" + std::to_string(p) + "_" + std::to_string(i)) !=
                static_cast<uint32_t>(i))
                ++missing;
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(problems.empty());
}

} // namespace
} // namespace orvalis

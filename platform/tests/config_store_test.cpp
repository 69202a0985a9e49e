// The configuration store over the real hive files and the real password
// protection.
#include "orvalis/base/scripted_messages.h"
#include "orvalis/config/settings.h"
#include "orvalis/platform/sodium_password.h"
#include "orvalis/platform/toml_registry.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

using orvalis::testing::readWholeFile;
using orvalis::testing::TempFolder;
using orvalis::testing::writeWholeFile;

// Writes what set-up leaves in the system hive: the branding and the program
// folder. False when a write failed.
bool writeSetUpValues(Registry& registry, const std::string& programFolder)
{
    return registry.writeValues(Hive::ClassesRoot, kBrandingKey,
                                {{"AppName", std::string("Orvalis")}, {"EntrepriseName", std::string("Tessaly")}}) &&
        registry.writeString(Hive::ClassesRoot, kProgramFolderKey, kProgramFolderValue, programFolder);
}

// One run of the program against the hives: its messages (none expected),
// folders and branding. Reading the settings makes the program folder the
// current one; each call puts the test's folder back.
struct ProgramRun {
    int load(Registry& registry, PasswordProtection& protection, Settings& settings)
    {
        const int status = loadConfiguration(registry, protection, folders, messages, branding, settings);
        std::filesystem::current_path(cwd);
        return status;
    }
    void read(Registry& registry, PasswordProtection& protection, Settings& settings)
    {
        readSettings(registry, branding, protection, folders, messages, settings);
        std::filesystem::current_path(cwd);
    }

    ScriptedMessageSink sink{[](const std::string& f) { ADD_FAILURE() << f; }};
    Messages messages{sink, ""};
    const std::filesystem::path cwd = std::filesystem::current_path();
    SystemFolders folders;
    Branding branding;
};

// The configuration store over the real hive files and the real protection:
// a plain-text password reads as it stands and is protected at the next exit.
TEST(PasswordInHive, PlainTextIsReadAndWrittenBackProtected)
{
    TempFolder root;
    TomlRegistry registry(HivePaths::underRoot(root.path()));
    SodiumPasswordProtection protection(root.file("data/password.key"));
    ASSERT_TRUE(writeSetUpValues(registry, root.path()));
    const std::string key = "Software\\Tessaly\\Orvalis";
    ASSERT_TRUE(registry.writeString(Hive::CurrentUser, key, "passwd", "plainpw"));

    ProgramRun run;
    Settings settings;
    ASSERT_EQ(run.load(registry, protection, settings), 1);
    EXPECT_EQ(settings.passwd, "plainpw");
    EXPECT_TRUE(settings.rememberPassword);

    ASSERT_EQ(writeSettings(registry, run.branding, protection, settings), 1);
    auto stored = registry.readString(Hive::CurrentUser, key, "passwd", 512);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(protection.isProtected(*stored));
    EXPECT_EQ(readWholeFile(root.file("user.toml")).find("plainpw"), std::string::npos);

    Settings again;
    run.read(registry, protection, again);
    EXPECT_EQ(again.passwd, "plainpw");

    // Another user's key: the password reads as empty, as when none was kept.
    SodiumPasswordProtection stranger(root.file("stranger/password.key"));
    Settings lost;
    run.read(registry, stranger, lost);
    EXPECT_EQ(lost.passwd, "");
    EXPECT_FALSE(lost.rememberPassword);
}

// A damaged settings file: the run starts with the first-start values, and
// the exit writes a new file while the damaged one stays beside it.
TEST(DamagedSettingsFile, StartsWithDefaultsAndIsKeptAtExit)
{
    TempFolder root;
    const std::string damaged = "[\"Software\\\\Tessaly\\\\Orvalis\"]\npseudo = \"alice\ngfa = [\n";
    writeWholeFile(root.file("user.toml"), damaged);
    std::vector<std::string> problems;
    TomlRegistry registry(HivePaths::underRoot(root.path()),
                          [&](const std::string&, const std::string& problem) { problems.push_back(problem); });
    SodiumPasswordProtection protection(root.file("data/password.key"));
    ASSERT_TRUE(writeSetUpValues(registry, root.path()));

    ProgramRun run;
    Settings settings;
    ASSERT_EQ(run.load(registry, protection, settings), 1);
    EXPECT_EQ(settings.pseudo, "pseudo");
    EXPECT_EQ(settings.gfa, "gfa");
    ASSERT_FALSE(problems.empty());

    ASSERT_EQ(writeSettings(registry, run.branding, protection, settings), 1);
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        if (entry.path().filename().string().rfind("user.toml.damaged-", 0) == 0 &&
            readWholeFile(entry.path().string()) == damaged)
            ++kept;
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(registry.valueNames(Hive::CurrentUser, "Software\\Tessaly\\Orvalis").size(), 30u);
}

} // namespace
} // namespace orvalis

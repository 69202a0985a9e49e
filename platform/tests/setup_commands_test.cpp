#include "orvalis/config/settings.h"
#include "orvalis/platform/setup_commands.h"
#include "orvalis/platform/toml_registry.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace orvalis {
namespace {

using orvalis::testing::readWholeFile;
using orvalis::testing::TempFolder;

class SetupCommandTest : public ::testing::Test {
protected:
    int run(std::vector<std::string> args)
    {
        SetupContext context{registry, out, err, "/opt/orvalis"};
        return runSetup(context, args);
    }

    MemoryRegistry registry;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(SetupCommandTest, BrandingDefaultsMakeAWorkingBranding)
{
    ASSERT_EQ(run({"branding"}), 0) << err.str();
    Branding branding;
    ASSERT_EQ(readBranding(registry, branding), 1);
    EXPECT_EQ(branding.appName, "Orvalis");
    EXPECT_EQ(branding.entrepriseName, "Tessaly");
    EXPECT_EQ(branding.caption, "Orvalis 2.2.13.4 EN");
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, kProgramFolderKey, "path", 260), "/opt/orvalis");
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", 260), "xdg-open");
    EXPECT_EQ(registry.valueNames(Hive::ClassesRoot, kBrandingKey),
              (std::vector<std::string>{"AppName", "EntrepriseName"}))
        << "optional values are written only when given";
}

TEST_F(SetupCommandTest, OptionsOverrideAndTheOpenerIsKept)
{
    registry.writeString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", "firefox");
    ASSERT_EQ(run({"branding", "--app-name", "FaxPro", "--entreprise-name", "Acme", "--program-folder", "/usr/lib/fax",
                   "--help-url", "http://help.test/", "--recharge-mailing", "http://credit.test/"}),
              0)
        << err.str();
    Branding branding;
    ASSERT_EQ(readBranding(registry, branding), 1);
    EXPECT_EQ(branding.settingsKey, "Software\\Acme\\FaxPro");
    EXPECT_EQ(branding.helpUrl, "http://help.test/");
    EXPECT_EQ(branding.rechargeMailing, "http://credit.test/");
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, kProgramFolderKey, "path", 260), "/usr/lib/fax");
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", 260), "firefox");
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
};

class SetupRefuses : public SetupCommandTest, public ::testing::WithParamInterface<BadArguments> { };

TEST_P(SetupRefuses, WithExitCodeTwoAndWritesNothing)
{
    EXPECT_EQ(run(GetParam().args), 2);
    EXPECT_FALSE(registry.keyExists(Hive::ClassesRoot, "Orvalis"));
    EXPECT_FALSE(err.str().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetupRefuses,
    ::testing::Values(BadArguments{"no_command", {}}, BadArguments{"unknown_command", {"frobnicate"}},
                      BadArguments{"unknown_option", {"branding", "--colour", "red"}},
                      BadArguments{"missing_value", {"branding", "--app-name"}},
                      BadArguments{"empty_app_name", {"branding", "--app-name", ""}},
                      BadArguments{"name_too_long", {"branding", "--entreprise-name", std::string(256, 'x')}}),
    [](const auto& row) { return std::string(row.param.name); });

int runSelfTest(SetupContext& context, const std::vector<std::string>& args)
{
    context.out << "selftest " << args.size();
    return 0;
}

const SetupCommandRegistration kSelfTest{{"selftest", "a command registered from outside", &runSelfTest}};

TEST_F(SetupCommandTest, RegisteredCommandsJoinTheTable)
{
    auto commands = setupCommands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_STREQ(commands[0].name, "branding");
    EXPECT_EQ(run({"selftest", "a", "b"}), 0);
    EXPECT_EQ(out.str(), "selftest 2");
    out.str("");
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.str().find("selftest"), std::string::npos);
}

// The staged program: writes the classes hive under ORVALIS_ROOT, with the
// staged program folder as the default.
TEST(SetupProgram, BrandingUnderOrvalisRoot)
{
    TempFolder root;
    const std::string program = ORVALIS_SETUP_PROGRAM;
    const std::string stage = std::filesystem::path(program).parent_path().string();
    std::vector<std::string> env = {"ORVALIS_ROOT=" + root.path()};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ORVALIS_ROOT=", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program, "branding", "--app-name", "Orvalis Demo"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    TomlRegistry registry(HivePaths::underRoot(root.path()));
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, kBrandingKey, "AppName", 256), "Orvalis Demo");
    auto folder = registry.readString(Hive::ClassesRoot, kProgramFolderKey, "path", 260);
    ASSERT_TRUE(folder);
    EXPECT_EQ(std::filesystem::canonical(*folder), std::filesystem::canonical(stage));
    EXPECT_FALSE(std::filesystem::exists(root.file("user.toml")));
}

} // namespace
} // namespace orvalis

/*
 * Runs setup commands against a registry in memory and compares exit codes, output and the values
 * written. The tests go through one helper that builds the context from the fixture's registry and
 * streams, so what a command wrote can be read back afterwards with the same functions the
 * settings layer offers. The refusal table and the custom command table reuse that helper with
 * other arguments.
 */
#include "orvalis/config/settings.h"
#include "orvalis/platform/setup_commands.h"
#include "orvalis/platform/toml_registry.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvalis {
namespace {

class SetupCommandTest : public ::testing::Test {
protected:
    // Without a second argument the table holds the branding command alone; the last check in this
    // file relies on that. The span owns nothing, so a table passed in must live until the call
    // returns.
    int run(const std::vector<std::string>& args, std::span<const SetupCommand> commands = {&kBrandingSetupCommand, 1})
    {
        SetupContext context{registry, out, err, "/opt/orvalis"};
        return runSetup(context, commands, args);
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
    // No folder was given, so the one in the context is written.
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, kProgramFolderKey, "path", 260), "/opt/orvalis");
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", 260), "xdg-open");
    EXPECT_EQ(registry.valueNames(Hive::ClassesRoot, kBrandingKey),
              (std::vector<std::string>{"AppName", "EntrepriseName"}))
        << "optional values are written only when given";
}

TEST_F(SetupCommandTest, OptionsOverrideAndTheOpenerIsKept)
{
    // An opener set beforehand must survive, whereas the defaults test, starting with none, gets
    // xdg-open.
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", "firefox"));
    ASSERT_EQ(run({"branding", "--app-name", "FaxPro", "--entreprise-name", "Acme", "--program-folder", "/usr/lib/fax",
                   "--help-url", "http://help.test/", "--recharge-mailing", "http://credit.test/"}),
              0)
        << err.str();
    Branding branding;
    ASSERT_EQ(readBranding(registry, branding), 1);
    // The settings key is put together from both names, the company before the program.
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

// Takes the parameter through WithParamInterface because SetupCommandTest is already a Test;
// TestWithParam would bring in a second Test base.
class SetupRefuses : public SetupCommandTest, public ::testing::WithParamInterface<BadArguments> { };

TEST_P(SetupRefuses, WithExitCodeTwoAndWritesNothing)
{
    EXPECT_EQ(run(GetParam().args), 2);
    EXPECT_FALSE(registry.keyExists(Hive::ClassesRoot, "Orvalis"));
    EXPECT_FALSE(err.str().empty());
}

// missing_value ends right after the option, while empty_app_name does give a value, but an empty
// one. Both must be refused, as must a name of 256 characters.
INSTANTIATE_TEST_SUITE_P(
    Rows, SetupRefuses,
    ::testing::Values(BadArguments{"no_command", {}}, BadArguments{"unknown_command", {"frobnicate"}},
                      BadArguments{"unknown_option", {"branding", "--colour", "red"}},
                      BadArguments{"missing_value", {"branding", "--app-name"}},
                      BadArguments{"empty_app_name", {"branding", "--app-name", ""}},
                      BadArguments{"name_too_long", {"branding", "--entreprise-name", std::string(256, 'x')}}),
    [](const auto& row) { return std::string(row.param.name); });

// Reports how many arguments it received: for selftest a b that is 2, which shows that the
// command's own name is not passed on.
int runSelfTest(SetupContext& context, const std::vector<std::string>& args)
{
    context.out << "selftest " << args.size();
    return 0;
}

TEST_F(SetupCommandTest, TheGivenTableIsTheTable)
{
    const SetupCommand commands[] = {
        kBrandingSetupCommand,
        {"selftest", "a command from another family", &runSelfTest},
    };
    EXPECT_EQ(run({"selftest", "a", "b"}, commands), 0);
    EXPECT_EQ(out.str(), "selftest 2");
    // Emptied first, or the selftest left by the previous run would satisfy the search in the help
    // text below.
    out.str("");
    EXPECT_EQ(run({"--help"}, commands), 0);
    EXPECT_NE(out.str().find("branding"), std::string::npos);
    EXPECT_NE(out.str().find("selftest"), std::string::npos);
    EXPECT_EQ(run({"selftest"}), 2) << "a command outside the table is unknown";
}

} // namespace
} // namespace orvalis

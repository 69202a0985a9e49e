// Account addresses, the help command split and the credit fallbacks.
#include "orvalis/pelodesk/web_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace orvalis;
using namespace orvalis::pelodesk;

namespace {

// Stands in for a real launcher: it keeps each argument list in call order and reports success, so
// the tests can check exactly what would have been started without running anything.
class RecordingLauncher final : public Launcher {
public:
    std::vector<std::vector<std::string>> started;
    bool spawn(const std::vector<std::string>& argv) override
    {
        started.push_back(argv);
        return true;
    }
};

TEST(WebPages, balance_address_is_built_from_server_user_and_group)
{
    Settings s;
    s.server = "S";
    s.pseudo = "U";
    s.gfa = "G";
    EXPECT_EQ(balanceAddress(s), "http://S/cgi-bin/solde.cgi?PSEUDO=U&GFA=G");
    // UNIQUE is the fixed value 2 here, while the after-mailing address below puts its second
    // argument there.
    EXPECT_EQ(acknowledgementAddress(s), "http://S/cgi-bin/stat.cgi?PSEUDO=U&GFA=G&UNIQUE=2");
    s.postMailingUrl = "http://S/after.cgi";
    // This address starts from postMailingUrl as given; the server setting is not used to build
    // it.
    EXPECT_EQ(afterMailingAddress(s, "A1"), "http://S/after.cgi?PSEUDO=U&GFA=G&UNIQUE=A1");
}

TEST(WebPages, user_values_cannot_add_parameters)
{
    Settings s;
    s.server = "fax.example";
    s.pseudo = "bob&GFA=admin";
    s.gfa = "a b/é";
    // The separators & and = inside a value become %26 and %3D, so the query keeps its two
    // parameters. A space becomes %20 rather than +, and é is encoded as its two UTF-8 bytes.
    EXPECT_EQ(balanceAddress(s), "http://fax.example/cgi-bin/solde.cgi?PSEUDO=bob%26GFA%3Dadmin&GFA=a%20b%2F%C3%A9");
    // No postMailingUrl is set, so only the query remains. An unescaped # would start a fragment
    // and cut the value short, hence %23.
    EXPECT_EQ(afterMailingAddress(s, "1#x"),
              "?PSEUDO=bob%26GFA%3Dadmin&GFA=a%20b%2F%C3%A9&UNIQUE=1%23x");
}

TEST(WebPages, web_page_opens_through_xdg_open_as_one_argument)
{
    RecordingLauncher launcher;
    OpenWebPage(launcher, "http://h/x?a=1;rm -rf /");
    ASSERT_EQ(launcher.started.size(), 1u);
    // The spaces and the semicolon stay inside one argument; nothing splits the address into words
    // or commands.
    EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", "http://h/x?a=1;rm -rf /"}));
}

struct SplitCase {
    const char* name;
    const char* command;
    std::vector<std::string> words;
};

class SplitCommand : public ::testing::TestWithParam<SplitCase> { };

TEST_P(SplitCommand, words_as_the_opener_gets_them)
{
    EXPECT_EQ(splitCommand(GetParam().command), GetParam().words);
}

// Quotes group words and are removed, and a run of spaces makes no empty word. The last case has
// 16 letters, so o and p are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommand,
    ::testing::Values(SplitCase{"quoted_program_and_option", "\"/opt/my browser/run\" -nohome", {"/opt/my browser/run", "-nohome"}},
                      SplitCase{"placeholder_kept_as_a_word", "firefox  %1", {"firefox", "%1"}},
                      SplitCase{"only_spaces", "   ", {}},
                      SplitCase{"at_most_14_words", "a b c d e f g h i j k l m n o p", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WebPages, help_starts_the_registered_command_with_the_address_last)
{
    MemoryRegistry registry;
    RecordingLauncher launcher;
    OpenHelp(launcher, registry, "http://help");
    EXPECT_TRUE(launcher.started.empty()) << "nothing without a registered command";
    // The empty value name stands for the key's default value, where the opener command is looked
    // up.
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, "htmlfile\\shell\\open\\command", "", "\"/usr/bin/my browser\" -new"));
    OpenHelp(launcher, registry, "http://help");
    ASSERT_EQ(launcher.started.size(), 1u);
    // The address is appended after the command's own options, and the quoted program path stays
    // one word despite its space.
    EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"/usr/bin/my browser", "-new", "http://help"}));
}

TEST(WebPages, credit_account_falls_back_to_info_then_to_the_text)
{
    Branding b;
    b.rechargeMailing = "http://pay";
    EXPECT_TRUE(creditAccountAction(b).openPage);
    b.rechargeMailing = "Call us to buy credit";
    b.info = "http://info";
    // A rechargeMailing that is not a web address cannot be opened, so info is tried next.
    EXPECT_EQ(creditAccountAction(b).address, "http://info");
    b.info = "HTTP://info";
    CreditAction action = creditAccountAction(b);
    EXPECT_FALSE(action.openPage);
    EXPECT_EQ(action.text, "Call us to buy credit");
}

TEST(WebPages, credit_account_without_any_setting_says_what_it_is_for)
{
    Branding b;
    b.supportEmail = "help@tessaly.example";
    CreditAction action = creditAccountAction(b);
    // With neither rechargeMailing nor info set, the action carries a built-in text that includes
    // the support address.
    EXPECT_FALSE(action.openPage);
    EXPECT_NE(action.text.find("credit to your fax account"), std::string::npos) << action.text;
    EXPECT_NE(action.text.find("help@tessaly.example"), std::string::npos) << action.text;
}

// Help opens the guide shipped in the program folder (the build stages it).
TEST(WebPages, help_opens_the_user_guide_of_the_program_folder)
{
    // The environment variable takes precedence over the folder compiled into the test, so the
    // same binary can check another staged folder.
    const char* stage = std::getenv("ORVALIS_STAGE_DIR");
    const std::string folder = stage ? stage : PELODESK_STAGE_DIR;
    // This must be an ASSERT: the content checks and the first OpenUserGuide call below need a
    // readable guide.
    ASSERT_EQ(::access(userGuidePath(folder).c_str(), R_OK), 0) << "the build stages " << userGuidePath(folder);
    std::ifstream guide(userGuidePath(folder));
    std::string html((std::istreambuf_iterator<char>(guide)), {});
    for (const char* part : {"id=\"printing\"", "id=\"editing\"", "id=\"sending\"", "id=\"settings\"",
                             "id=\"troubleshooting\""})
        EXPECT_NE(html.find(part), std::string::npos) << part;

    MemoryRegistry registry;
    RecordingLauncher launcher;
    // The registry is left empty on purpose: a local guide goes to xdg-open and needs no
    // registered opener command.
    EXPECT_TRUE(OpenUserGuide(launcher, registry, folder, ""));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", "file://" + userGuidePath(folder)}));
    // Without the guide, the branding's address; without both, nothing.
    EXPECT_TRUE(OpenUserGuide(launcher, registry, "/nonexistent", "http://help"));
    // Had the second call started nothing, the last entry would still be the guide's file address
    // and this check would fail.
    EXPECT_EQ(launcher.started.back().back(), "http://help");
    EXPECT_FALSE(OpenUserGuide(launcher, registry, "/nonexistent", ""));
}

TEST(WebPages, spawn_starts_a_real_program_without_a_shell)
{
    SpawnLauncher launcher;
    // The program true ignores its arguments and succeeds; without a shell the $(...) text is an
    // ordinary argument. An empty list names no program and is refused.
    EXPECT_TRUE(launcher.spawn({"true", "$(touch /nonexistent)"}));
    EXPECT_FALSE(launcher.spawn({}));
}

} // namespace

// The profile, the configuration dialog's proposals and OK, and the folder
// browser's checks.
#include "orvalis/lumwatch/profile.h"
#include "orvalis/base/scripted_messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>

namespace orvalis::lumwatch::test {
namespace {

// Checks the values that the configuration proposes on open, what accept writes back, and which
// folders the form and browse checks let through. Most of it runs against one in-memory registry
// per test: a test seeds values, calls open, edits the returned fields, queues the answers to the
// questions it expects, then calls accept and reads the registry again. Answers have to be queued
// before the call that shows the message. The fixed user name and folders given here explain
// expected strings such as "/var/spool/orvalis/alice". The output folder and browse tests work on
// real folders under a temporary root.
ConfigEnvironment alice()
{
    return ConfigEnvironment{"alice", "/home/alice/.local/share/orvalis/lumwatch", "/opt/stage"};
}

// googletest builds a new fixture for each test, so a test starts with an empty registry and an
// empty message script.
class Config : public testing::Test {
protected:
    // Seeds the backend's pair as given, without tidying it: the path is the parent folder, to
    // which open adds the user name. Tests that need half a pair write the single value
    // themselves.
    void monitor(const std::string& path, const std::string& ext)
    {
        m_registry.writeValues(Hive::LocalMachine, kMonitorKey, {{"path", path}, {"ext", ext}});
    }
    // An absent value comes back as "<missing>", so a failed comparison tells it apart from a
    // value that was written empty.
    std::string profile(const char* name)
    {
        return m_registry.readString(Hive::CurrentUser, kProfileKey, name, kProfileValueSize).value_or("<missing>");
    }
    std::string monitorValue(const char* name)
    {
        return m_registry.readString(Hive::LocalMachine, kMonitorKey, name, 300).value_or("<missing>");
    }

    // The registry and the sink are declared before the configuration because it is built on both,
    // and members are initialised in declaration order. Tests seed the registry after that point,
    // and open still sees the values.
    MemoryRegistry m_registry;
    // ADD_FAILURE marks the test as failed without ending it, so the checks that follow still run.
    ScriptedMessageSink m_messages{[](const std::string& f) { ADD_FAILURE() << f; }};
    Configuration m_config{m_registry, m_messages, alice()};
};

TEST_F(Config, empty_profile_reads_as_empty_values)
{
    Profile p = readProfile(m_registry);
    EXPECT_EQ(p.pathIn, "");
    EXPECT_EQ(p.extent, "");
    EXPECT_EQ(p.pathOut, "");
    EXPECT_EQ(p.exec, "");
    EXPECT_EQ(p.splashScreen, 0u);
}

TEST_F(Config, proposes_the_backend_folder_of_the_user_the_data_folder_and_the_staged_program)
{
    // The seed is untidy on purpose: the trailing slash must not be doubled when "alice" is added,
    // and "prn" must gain its dot.
    monitor("/var/spool/orvalis/", "prn");
    ConfigFields f = m_config.open();
    EXPECT_EQ(f.pathIn, "/var/spool/orvalis/alice");
    EXPECT_EQ(f.extent, ".prn");
    EXPECT_EQ(f.pathOut, "/home/alice/.local/share/orvalis/lumwatch");
    // With no program folder in the registry, the environment's "/opt/stage" is used and
    // "pelodesk" is added to it.
    EXPECT_EQ(f.exec, "/opt/stage/pelodesk");
}

TEST_F(Config, proposes_the_installed_program_of_the_registry)
{
    // This value has to win over the environment's "/opt/stage", which the fixture sets as well.
    EXPECT_TRUE(m_registry.writeString(Hive::ClassesRoot, kProgramFolderKey, "path", "/usr/lib/orvalis"));
    EXPECT_EQ(m_config.open().exec, "/usr/lib/orvalis/pelodesk");
}

TEST_F(Config, profile_values_win_and_the_extension_is_shown_with_one_dot)
{
    monitor("/var/spool/orvalis", ".prn");
    // The four values differ from what the monitor key and the environment would give, so a
    // proposal taken from the wrong source shows up. "..ps" is stored with two dots and must be
    // shown as ".ps".
    m_registry.writeValues(Hive::CurrentUser, kProfileKey,
                           {{"path_in", std::string("/in")}, {"extent", std::string("..ps")}, {"path_out", std::string("/out")}, {"exec", std::string("/bin/viewer")}});
    ConfigFields f = m_config.open();
    EXPECT_EQ(f.pathIn, "/in");
    EXPECT_EQ(f.extent, ".ps");
    EXPECT_EQ(f.pathOut, "/out");
    EXPECT_EQ(f.exec, "/bin/viewer");
}

// A run of leading dots shrinks to one and a missing dot is added, so "..prn" and "prn" both give
// ".prn". With no other character left, the result is a lone ".", not an empty string.
TEST(ShownExtension, keeps_exactly_one_dot)
{
    EXPECT_EQ(shownExtension("..prn"), ".prn");
    EXPECT_EQ(shownExtension("prn"), ".prn");
    EXPECT_EQ(shownExtension(".prn"), ".prn");
    EXPECT_EQ(shownExtension(""), ".");
    EXPECT_EQ(shownExtension("..."), ".");
}

TEST_F(Config, an_extension_already_set_stays_as_set)
{
    // With no monitor key, the proposal would be ".tmp", so ".prn" can only have come from the
    // profile.
    ASSERT_TRUE(m_registry.writeString(Hive::CurrentUser, kProfileKey, "extent", ".prn"));
    EXPECT_EQ(m_config.open().extent, ".prn");
}

TEST_F(Config, missing_monitor_key_is_not_reported_and_ok_asks_nothing)
{
    ConfigFields f = m_config.open();
    EXPECT_EQ(f.pathIn, "");
    EXPECT_EQ(f.extent, ".tmp") << "the suite's capture extension is proposed";
    f.pathIn = "/in";
    EXPECT_TRUE(m_config.accept(f));
    EXPECT_EQ(profile("path_in"), "/in");
    EXPECT_EQ(profile("extent"), ".tmp");
    // OK writes the profile but must not create the backend's key where there was none.
    EXPECT_FALSE(m_registry.keyExists(Hive::LocalMachine, kMonitorKey));
}

TEST_F(Config, unreadable_monitor_path_is_reported)
{
    // Writing "ext" alone makes the key exist with "path" absent. That is the difference from the
    // previous test: an absent key passes silently, an incomplete one is reported.
    EXPECT_TRUE(m_registry.writeString(Hive::LocalMachine, kMonitorKey, "ext", ".prn"));
    m_messages.expect(-1, kIdOk, "Cannot read the printer backend's capture folder (kestport \"path\").");
    ConfigFields f = m_config.open();
    EXPECT_EQ(f.pathIn, "");
    // With a monitor value unknown, OK writes the profile and asks nothing.
    f.pathIn = "/elsewhere";
    EXPECT_TRUE(m_config.accept(f));
    EXPECT_EQ(monitorValue("ext"), ".prn");
    EXPECT_EQ(m_messages.shown().at(0).caption, "Lumwatch");
}

// The comparison has to allow for the user name: the field holds "/var/spool/orvalis/alice" while
// the backend holds "/var/spool/orvalis", and the two count as equal.
TEST_F(Config, same_folder_and_extension_ask_nothing)
{
    monitor("/var/spool/orvalis", ".prn");
    ConfigFields f = m_config.open();
    EXPECT_TRUE(m_config.accept(f));
    EXPECT_EQ(profile("path_in"), "/var/spool/orvalis/alice");
    EXPECT_EQ(profile("extent"), ".prn");
    EXPECT_EQ(profile("path_out"), "/home/alice/.local/share/orvalis/lumwatch");
    EXPECT_EQ(profile("exec"), "/opt/stage/pelodesk");
}

TEST_F(Config, empty_fields_take_the_monitor_values)
{
    monitor("/var/spool/orvalis", ".prn");
    ConfigFields f = m_config.open();
    // Cleared after open, so accept itself must fill the fields in. The folder comes back with the
    // user name added, not as the bare monitor path.
    f.pathIn.clear();
    f.extent.clear();
    EXPECT_TRUE(m_config.accept(f));
    EXPECT_EQ(profile("path_in"), "/var/spool/orvalis/alice");
    EXPECT_EQ(profile("extent"), ".prn");
}

TEST_F(Config, difference_answered_no_changes_only_the_profile)
{
    monitor("/var/spool/orvalis", ".prn");
    ConfigFields f = m_config.open();
    f.extent = ".cap";
    m_messages.expect(-1, kIdNo, "Warning: Lumwatch's settings and the printer backend's (kestport) differ.\nChange the backend's settings too?");
    // No is an answer to the question about the backend, not a cancel: accept still returns true
    // and the profile gets ".cap".
    EXPECT_TRUE(m_config.accept(f));
    EXPECT_EQ(monitorValue("ext"), ".prn");
    EXPECT_EQ(profile("extent"), ".cap");
    EXPECT_EQ(m_messages.shown().at(0).style, kMbYesNo | kMbIconQuestion);
}

TEST_F(Config, difference_answered_yes_writes_the_monitor_values)
{
    monitor("/var/spool/orvalis", ".prn");
    ConfigFields f = m_config.open();
    f.pathIn = "/srv/capture/alice";
    f.extent = ".cap";
    // Part of the question is enough here; its full wording is checked in the test for the answer
    // No.
    m_messages.expect(-1, kIdYes, "settings and the printer backend's (kestport) differ");
    EXPECT_TRUE(m_config.accept(f));
    // A last name equal to the user's is cut off for the backend, so "/srv/capture/alice" is
    // stored there as "/srv/capture", while the profile keeps the whole path.
    EXPECT_EQ(monitorValue("path"), "/srv/capture");
    EXPECT_EQ(monitorValue("ext"), ".cap");
    EXPECT_EQ(profile("path_in"), "/srv/capture/alice");
}

TEST_F(Config, folder_not_named_after_the_user_becomes_the_backend_folder)
{
    monitor("/var/spool/orvalis", ".prn");
    ConfigFields f = m_config.open();
    f.pathIn = "/srv/faxes";
    m_messages.expect(-1, kIdYes, "settings and the printer backend's (kestport) differ");
    EXPECT_TRUE(m_config.accept(f));
    // "/srv/faxes" does not end in the user name, so the backend gets it as typed and the profile
    // gets "/alice" added. Either way the profile's folder is the backend's folder plus the user
    // name.
    EXPECT_EQ(monitorValue("path"), "/srv/faxes");
    EXPECT_EQ(profile("path_in"), "/srv/faxes/alice");
}

// Stands outside the fixture because the data folder must lie under a temporary root, while the
// fixture's environment names a fixed one.
TEST(ConfigOutput, missing_output_folder_is_created_private_on_ok)
{
    TempFolder root;
    MemoryRegistry registry;
    ScriptedMessageSink messages([](const std::string& f) { ADD_FAILURE() << f; });
    std::string data = root.path() + "/share/orvalis/lumwatch";
    Configuration configuration(registry, messages, ConfigEnvironment{"alice", data, "/opt/stage"});
    ConfigFields f = configuration.open();
    EXPECT_EQ(f.pathOut, data);
    EXPECT_TRUE(configuration.accept(f));
    ASSERT_TRUE(fs::is_directory(data));
    // The mask keeps the nine permission bits and drops the others, such as a set-group-ID bit
    // inherited from the parent folder. What remains must be 0700.
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Config, values_beyond_the_backend_limits_are_not_written)
{
    monitor("/var/spool/orvalis", ".prn");
    ConfigFields f = m_config.open();
    // A dot and 31 letters make 32 characters, more than the backend's key takes but not too much
    // for the profile.
    f.extent = "." + std::string(31, 'x');
    // Two messages in this order: the question, then, after Yes, the report of the failed write.
    // accept returns true all the same.
    m_messages.expect(-1, kIdYes, "settings and the printer backend's (kestport) differ");
    m_messages.expect(-1, kIdOk, "Cannot write the printer backend's capture folder and extension (kestport \"path\" and \"ext\").");
    EXPECT_TRUE(m_config.accept(f));
    EXPECT_EQ(monitorValue("ext"), ".prn");
    EXPECT_EQ(profile("extent"), f.extent);
}

// The last field is the answer expected from isValidFolderForm for the folder.
struct FormRow {
    const char* name;
    const char* folder;
    bool valid;
};

// Rows print as their names in test listings.
void PrintTo(const FormRow& row, std::ostream* os)
{
    *os << row.name;
}

class FolderForm : public testing::TestWithParam<FormRow> { };

TEST_P(FolderForm, follows_the_rules)
{
    // The folder is streamed because a row prints as its name, which would leave the tested text
    // out of a failure report.
    EXPECT_EQ(isValidFolderForm(GetParam().folder), GetParam().valid) << GetParam().folder;
}

// A valid form starts with a slash and does not end in one, except for the root itself, and has no
// empty names. A name may not begin or end with a space, a tab or a dot, though it may hold them
// inside: "/home/al ice/fax.in" passes, "/home/alice/.config" does not. Row names become part of
// the test names, so keep them unique and to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, FolderForm,
    testing::Values(FormRow{"root", "/", true}, FormRow{"two_levels", "/var/spool", true},
                    FormRow{"inner_space_and_dot", "/home/al ice/fax.in", true},
                    FormRow{"windows_characters_are_names_here", "/srv/a:b*c", true},
                    FormRow{"empty", "", false}, FormRow{"relative", "var/spool", false},
                    FormRow{"trailing_slash", "/var/spool/", false}, FormRow{"empty_name", "/var//spool", false},
                    FormRow{"leading_space", "/var/ spool", false}, FormRow{"trailing_space", "/var/spool ", false},
                    FormRow{"leading_tab", "/var/\tspool", false}, FormRow{"trailing_tab", "/var\t/spool", false},
                    FormRow{"leading_dot", "/home/alice/.config", false},
                    FormRow{"trailing_dot", "/home/alice/fax.", false}, FormRow{"dot_dot", "/var/..", false},
                    FormRow{"dot", "/var/./spool", false}),
    [](const testing::TestParamInfo<FormRow>& row) { return std::string(row.param.name); });

// acceptBrowsedFolder looks at and changes the real file system, hence the temporary root. It
// returns 1 when the folder is taken and 0 when the browser should stay open.
class Browse : public testing::Test {
protected:
    TempFolder m_root;
    ScriptedMessageSink m_messages{[](const std::string& f) { ADD_FAILURE() << f; }};
};

TEST_F(Browse, existing_folder_is_taken)
{
    EXPECT_EQ(acceptBrowsedFolder(m_root.path(), m_messages), 1);
}

TEST_F(Browse, invalid_folder_is_refused_with_its_message)
{
    // The folder exists, and the trailing slash alone makes it invalid, so the form is judged
    // before existence and no creation is offered.
    std::string folder = m_root.path() + "/";
    m_messages.expect(-1, kIdOk, "The folder:\n\n" + folder + "\n\nis invalid. Please reenter.");
    EXPECT_EQ(acceptBrowsedFolder(folder, m_messages), 0);
    EXPECT_EQ(m_messages.shown().at(0).style, kMbOk | kMbIconExclamation);
}

TEST_F(Browse, missing_folder_answered_no_stays_open)
{
    std::string folder = m_root.path() + "/new";
    m_messages.expect(-1, kIdNo,
                      "The folder:\n\n" + folder + "\n\ndoes not exist. Do you want the folder to be created?");
    EXPECT_EQ(acceptBrowsedFolder(folder, m_messages), 0);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Browse, missing_folder_answered_yes_is_created_level_by_level)
{
    // Three levels are missing, and one Yes covers them together.
    std::string folder = m_root.path() + "/a/b/c";
    m_messages.expect(-1, kIdYes, "does not exist");
    EXPECT_EQ(acceptBrowsedFolder(folder, m_messages), 1);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(Browse, folder_that_cannot_be_created_is_reported)
{
    // A regular file in the place of a parent folder makes creation fail whatever rights the test
    // runs with; a folder without write permission would not stop root.
    writeFile(m_root.path() + "/file");
    std::string folder = m_root.path() + "/file/sub";
    m_messages.expect(-1, kIdYes, "does not exist");
    m_messages.expect(-1, kIdOk, "The folder:\n\n" + folder + "\n\ncan not be created. Please double check.");
    EXPECT_EQ(acceptBrowsedFolder(folder, m_messages), 0);
}

} // namespace
} // namespace orvalis::lumwatch::test

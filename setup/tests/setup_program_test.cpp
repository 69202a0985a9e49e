// The staged orvalis-setup program, run as a user runs it.
#include "orvalis/config/settings.h"
#include "orvalis/platform/toml_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the built setup program as a child process and checks its exit code, its output and the
// hive files it leaves behind. Each test makes a TempRoot and passes its path to runSetupProgram,
// which hands it to the child as ORVALIS_ROOT, so the settings under test stay in a folder of
// their own. The branding test then opens the same folder through TomlRegistry in this process to
// read back what the child stored.
extern char** environ;

namespace orvalis {
namespace {

// A private folder for one test's hives, removed with its contents.
class TempRoot {
public:
    TempRoot()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvalis-setup-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        m_path = made ? made : "";
    }
    ~TempRoot()
    {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the test run.
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    // A copy would delete the folder while the other object still uses it.
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The status stays -1 when the program could not be started or did not exit normally, for example
// when a signal ended it.
struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs the program with ORVALIS_ROOT=root and the given arguments; its
// standard output and error are collected in one text.
ProgramRun runSetupProgram(const std::string& root, std::vector<std::string> args)
{
    const std::string program = ORVALIS_SETUP_PROGRAM;
    std::vector<std::string> env = {"ORVALIS_ROOT=" + root};
    // An inherited ORVALIS_ROOT is left out, so the child sees one value, the test's own.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ORVALIS_ROOT=", 0) != 0)
            env.emplace_back(*e);
    // envp and argv point into the strings of env and args, so neither vector may change from here
    // until the spawn is done.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ProgramRun run;
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[4096];
    // Reading to end of file comes before waitpid, since a child facing a full pipe could not
    // exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // The spawn result is tested first: after a failed spawn pid names no child to wait for.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// Writes the classes hive under ORVALIS_ROOT, with the staged program folder
// as the default.
TEST(SetupProgram, BrandingUnderOrvalisRoot)
{
    TempRoot root;
    const std::string stage = std::filesystem::path(ORVALIS_SETUP_PROGRAM).parent_path().string();
    ProgramRun run = runSetupProgram(root.path(), {"branding", "--app-name", "Orvalis Demo"});
    EXPECT_EQ(run.status, 0) << run.output;

    TomlRegistry registry(HivePaths::underRoot(root.path()));
    EXPECT_EQ(registry.readString(Hive::ClassesRoot, kBrandingKey, "AppName", 256), "Orvalis Demo");
    auto folder = registry.readString(Hive::ClassesRoot, kProgramFolderKey, "path", 260);
    ASSERT_TRUE(folder);
    // Both paths are made canonical, so symbolic links or a different spelling of the same folder
    // do not matter.
    EXPECT_EQ(std::filesystem::canonical(*folder), std::filesystem::canonical(stage));
    // Branding must write to the classes hive without creating a user hive.
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/user.toml"));
}

// One program holds both families: platform's branding and the installer's
// install and uninstall.
TEST(SetupProgram, HelpListsEverySubcommand)
{
    TempRoot root;
    ProgramRun run = runSetupProgram(root.path(), {"--help"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The two spaces on each side keep "install" from being found inside "uninstall".
    for (const char* name : {"branding", "install", "uninstall"})
        EXPECT_NE(run.output.find(std::string("  ") + name + "  "), std::string::npos) << name << "\n"
                                                                                       << run.output;
}

} // namespace
} // namespace orvalis

// The password in a real keyring: a private session bus and gnome-keyring
// started by the test in a private home, through the real settings layer;
// and the key-file form when there is no bus or no keyring on it.
#include "orvalis/base/scripted_messages.h"
#include "wait_until.h"
#include "orvalis/config/settings.h"
#include "orvalis/platform/keyring_password.h"
#include "orvalis/platform/sodium_password.h"
#include "orvalis/platform/toml_registry.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using orvalis::testing::readWholeFile;
using orvalis::testing::TempFolder;

const std::string kKey = "Software\\Tessaly\\Orvalis";

bool onPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process: its pid, stdin fed with input and closed, stdout to
// outFd (or /dev/null), the environment extended with env.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
            int outFd)
{
    int in[2];
    if (::pipe(in) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives a test that died
        ::dup2(in[0], 0);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(outFd >= 0 ? outFd : null, 1);
        ::dup2(null, 2);
        ::close(in[1]);
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    if (!input.empty())
        (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return pid;
}

void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// A private session bus with gnome-keyring on it, its login keyring open.
// One for the whole suite; every test keeps its own scope in it.
class PrivateKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!onPath("gnome-keyring-daemon") || !onPath("dbus-daemon"))
            return;
        if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            saved = before;
        home = new TempFolder;
        std::string runtime = home->file("run");
        ::mkdir(runtime.c_str(), 0700);
        int out[2];
        if (::pipe(out) != 0)
            return;
        busPid = spawn({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, {}, {}, out[1]);
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        address = line;
        if (address.empty())
            return;
        // The keyring calls go over the process's session bus: this one.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        keyringPid = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                           {"HOME=" + home->path(), "XDG_RUNTIME_DIR=" + runtime,
                            "XDG_DATA_HOME=" + home->file("data"), "XDG_CONFIG_HOME=" + home->file("config"),
                            "DBUS_SESSION_BUS_ADDRESS=" + address},
                           "test-login\n", -1);
        // The keyring answers once it has taken its name and opened the
        // login keyring.
        auto probe = makeSecretServiceStore(address);
        ready = orvalis::testkit::waitUntil([&] { return probe->available(); });
    }
    static void TearDownTestSuite()
    {
        stop(keyringPid);
        stop(busPid);
        if (saved)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        delete home;
        home = nullptr;
    }
    void SetUp() override
    {
        if (!onPath("gnome-keyring-daemon"))
            GTEST_SKIP() << "gnome-keyring-daemon is not installed (Debian package gnome-keyring)";
        if (!onPath("dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus)";
        ASSERT_TRUE(ready) << "the private keyring did not come up on " << address;
    }

    // The programs' protection over the private keyring or another store.
    std::unique_ptr<KeyringPasswordProtection> protection(std::unique_ptr<SecretStore> store)
    {
        return std::make_unique<KeyringPasswordProtection>(
            std::move(store), std::make_unique<SodiumPasswordProtection>(root.file("data/password.key")), scope);
    }
    std::unique_ptr<KeyringPasswordProtection> withKeyring() { return protection(makeSecretServiceStore(address)); }
    std::unique_ptr<KeyringPasswordProtection> withoutKeyring() { return protection(makeSecretServiceStore("")); }

    // Saves the password through the settings layer and reads it back with
    // a fresh run; returns what the settings file holds.
    std::string save(PasswordProtection& p, const std::string& password, bool remember = true)
    {
        Settings settings;
        load(p, settings);
        settings.passwd = password;
        settings.rememberPassword = remember;
        EXPECT_EQ(writeSettings(registry, branding, p, settings), 1);
        return registry.readString(Hive::CurrentUser, kKey, "passwd", 512).value_or("<none>");
    }
    std::string read(PasswordProtection& p)
    {
        Settings settings;
        load(p, settings);
        return settings.passwd;
    }
    void load(PasswordProtection& p, Settings& settings)
    {
        ScriptedMessageSink sink{[](const std::string& f) { ADD_FAILURE() << f; }};
        Messages messages{sink, ""};
        SystemFolders folders;
        const auto cwd = std::filesystem::current_path();
        EXPECT_EQ(loadConfiguration(registry, p, folders, messages, branding, settings), 1);
        std::filesystem::current_path(cwd);
    }

    static inline TempFolder* home = nullptr;
    static inline std::string address;
    static inline std::optional<std::string> saved;
    static inline pid_t busPid = -1;
    static inline pid_t keyringPid = -1;
    static inline bool ready = false;

    TempFolder root;
    std::string scope = root.path();
    TomlRegistry registry{HivePaths::underRoot(root.path())};
    Branding branding;
    bool setUp = registry.writeValues(Hive::ClassesRoot, kBrandingKey,
                                      {{"AppName", std::string("Orvalis")}, {"EntrepriseName", std::string("Tessaly")}}) &&
        registry.writeString(Hive::ClassesRoot, kProgramFolderKey, kProgramFolderValue, root.path()) &&
        registry.createKey(Hive::CurrentUser, kKey);
};

TEST_F(PrivateKeyring, KeyringTakesThePasswordAndTheSettingsFileOnlyTheMarker)
{
    ASSERT_TRUE(setUp);
    auto keyring = withKeyring();
    EXPECT_EQ(save(*keyring, "s3cret-pw"), kKeyringMarker);
    EXPECT_EQ(readWholeFile(root.file("user.toml")).find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(makeSecretServiceStore(address)->lookup(scope), "s3cret-pw") << "the keyring holds it";
    EXPECT_EQ(read(*withKeyring()), "s3cret-pw") << "a new run reads it back from the keyring";

    EXPECT_EQ(save(*keyring, "changed"), kKeyringMarker);
    EXPECT_EQ(read(*withKeyring()), "changed");

    // Another settings root of the same user has its own entry.
    EXPECT_EQ(makeSecretServiceStore(address)->lookup(scope + "-other"), std::nullopt);

    // No longer remembered: gone from the settings file and the keyring.
    EXPECT_EQ(save(*keyring, "changed", false), "");
    EXPECT_EQ(makeSecretServiceStore(address)->lookup(scope), std::nullopt);
    EXPECT_EQ(read(*keyring), "");
}

TEST_F(PrivateKeyring, MovesIntoTheKeyringAndBackWithoutLosingIt)
{
    ASSERT_TRUE(setUp);
    // Saved while no keyring is there: the key-file form.
    std::string stored = save(*withoutKeyring(), "moving-pw");
    EXPECT_EQ(stored.rfind(kPasswordPrefix, 0), 0u) << stored;
    EXPECT_EQ(stored.find("moving-pw"), std::string::npos);

    // A keyring appears: the key-file value still reads, the next save moves it in.
    auto keyring = withKeyring();
    EXPECT_EQ(read(*keyring), "moving-pw");
    Settings settings;
    load(*keyring, settings);
    ASSERT_EQ(writeSettings(registry, branding, *keyring, settings), 1);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "passwd", 512), kKeyringMarker);
    EXPECT_EQ(read(*withKeyring()), "moving-pw");

    // The keyring is gone: the value waits for it (never lost, never the
    // plain text) and a password saved meanwhile takes the key-file form.
    auto gone = withoutKeyring();
    EXPECT_EQ(read(*gone), "") << "unreadable without its keyring";
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "passwd", 512), kKeyringMarker);
    EXPECT_EQ(read(*withKeyring()), "moving-pw") << "back with the keyring";

    Settings back;
    load(*keyring, back);
    stored = save(*gone, back.passwd);
    EXPECT_EQ(stored.rfind(kPasswordPrefix, 0), 0u) << stored;
    EXPECT_EQ(read(*gone), "moving-pw");
    EXPECT_EQ(read(*keyring), "moving-pw") << "the key-file form reads with a keyring too";
}

// A store that is there but refuses to keep the secret, or gives back
// something else: the key-file form is written instead, nothing is lost.
class FailingStore final : public SecretStore {
public:
    explicit FailingStore(bool keeps)
        : m_keeps(keeps) { }
    bool available() override { return true; }
    bool store(std::string_view, std::string_view secret) override
    {
        m_secret = "damaged-" + std::string(secret);
        return m_keeps;
    }
    std::optional<std::string> lookup(std::string_view) override { return m_secret; }
    bool clear(std::string_view) override { return true; }

private:
    bool m_keeps;
    std::string m_secret;
};

TEST_F(PrivateKeyring, AKeyringWriteThatDoesNotHoldFallsBackToTheKeyFile)
{
    ASSERT_TRUE(setUp);
    for (bool keeps : {false, true}) {
        auto p = protection(std::make_unique<FailingStore>(keeps));
        std::string stored = save(*p, "kept-pw");
        EXPECT_EQ(stored.rfind(kPasswordPrefix, 0), 0u) << "keeps=" << keeps << ": " << stored;
        EXPECT_EQ(read(*withoutKeyring()), "kept-pw");
    }
}

// No keyring to be had: no bus address, a bus socket nobody listens on, a
// bus without a keyring. Each answers at once, and the key-file form is used.
TEST(NoKeyring, FallsBackQuicklyToTheKeyFile)
{
    TempFolder folder;
    std::vector<std::string> addresses = {"", "unix:path=" + folder.file("no-bus")};
    pid_t bus = -1;
    if (onPath("dbus-daemon")) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        bus = spawn({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, {}, {}, out[1]);
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        addresses.push_back(line);
    }
    for (const std::string& address : addresses) {
        KeyringPasswordProtection p(makeSecretServiceStore(address, 2s),
                                    std::make_unique<SodiumPasswordProtection>(folder.file("password.key")),
                                    folder.path());
        const auto start = std::chrono::steady_clock::now();
        auto stored = p.protect("no-keyring");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << address;
        ASSERT_TRUE(stored) << address;
        EXPECT_EQ(stored->rfind(kPasswordPrefix, 0), 0u) << address;
        EXPECT_EQ(p.unprotect(*stored), "no-keyring");
        EXPECT_EQ(p.unprotect(kKeyringMarker), std::nullopt) << "a marker without its keyring reads as missing";
        EXPECT_TRUE(p.isProtected(kKeyringMarker));
    }
    stop(bus);
}

} // namespace
} // namespace orvalis

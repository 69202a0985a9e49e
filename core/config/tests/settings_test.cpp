/*
 * Checks how the configuration store reads its branding, finds the program folder, and reads and
 * writes the user settings, with no real registry, keyring or file system. The ConfigStore fixture
 * holds an in-memory registry, a reversible password protection, recorded folders and a scripted
 * message sink. Most cases store raw values under the settings key, read them into a fresh
 * Settings, then write that back and look at the raw values again. The registry lives as long as
 * one test, so a second read in the same test sees what the first write left.
 */
#include "orvalis/config/settings.h"
#include "orvalis/base/build_info.h"
#include "orvalis/base/scripted_messages.h"
#include "refusing_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace orvalis {
namespace {

// Spelled out rather than taken from the branding, so a wrong derivation shows up. It must match
// the names stored by writeBranding: company first, then application.
const char* kKey = "Software\\Tessaly\\Orvalis";

// A reversible stand-in for the sodium protection: "fake1:" + the reversed
// text. A stored value "fake1:#..." stands for one that does not open.
class FakeProtection final : public PasswordProtection {
public:
    // When set, protect gives nullopt, as a protection without a usable key does.
    bool failProtect = false;

    std::optional<std::string> protect(std::string_view plain) override
    {
        if (failProtect)
            return std::nullopt;
        return "fake1:" + std::string(plain.rbegin(), plain.rend());
    }
    // A value shorter than six bytes gives a shorter piece that cannot equal the prefix, so an
    // empty or short plain password is simply unprotected.
    bool isProtected(std::string_view stored) const override { return stored.substr(0, 6) == "fake1:"; }
    std::optional<std::string> unprotect(std::string_view stored) override
    {
        // The prefix is cut off unchecked, so isProtected must have been true before: substr
        // throws for a value under six bytes, and "secret" would come out empty.
        std::string_view body = stored.substr(6);
        if (!body.empty() && body[0] == '#')
            return std::nullopt;
        return std::string(body.rbegin(), body.rend());
    }
};

// Folders held as plain data: a file exists when its full path is in the set. Changing folder is
// recorded in changedTo but leaves current alone, so each later read starts its search from the
// same place.
class FakeFolders final : public ProcessFolders {
public:
    std::string current = "/home/u/docs";
    std::set<std::string> files;
    std::vector<std::string> changedTo;

    std::string currentFolder() override { return current; }
    bool fileExists(const std::string& path) override { return files.count(path) != 0; }
    bool setCurrentFolder(const std::string& path) override
    {
        changedTo.push_back(path);
        return true;
    }
    std::string tempFolder() override { return "/tmp"; }
    // Empty means unknown, so by default the running program's folder offers no way out of the
    // search.
    std::string running;
    std::string runningFolder() override { return running; }
};

// Stores the two required names, three of the optional texts and the program folder. The branding
// values left out do not make readBranding fail.
void writeBranding(Registry& registry)
{
    EXPECT_TRUE(registry.writeValues(Hive::ClassesRoot, kBrandingKey,
                                     {{"AppName", std::string("Orvalis")},
                                      {"EntrepriseName", std::string("Tessaly")},
                                      {"Copyright", std::string("(c) Tessaly")},
                                      {"Info", std::string("http://www.tessaly.test/")},
                                      {"System", std::string("Linux")}}));
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, kProgramFolderKey, kProgramFolderValue, "/opt/orvalis"));
}

class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeBranding(registry);
        ASSERT_EQ(readBranding(registry, branding), 1);
    }

    // Starts from a new Settings each time, so a value missing from the registry shows its default
    // and not the result of an earlier read.
    Settings read()
    {
        Settings settings;
        readSettings(registry, branding, protection, folders, messages, settings);
        return settings;
    }

    MemoryRegistry registry;
    FakeProtection protection;
    FakeFolders folders;
    // Whatever the sink reports becomes a test failure. It is declared before messages, which is
    // constructed from it.
    ScriptedMessageSink sink{[](const std::string& f) { ADD_FAILURE() << f; }};
    Messages messages{sink, "Orvalis 2.2.13.4 EN"};
    Branding branding;
};

TEST_F(ConfigStore, BrandingBuildsTheDerivedNames)
{
    EXPECT_EQ(branding.caption, "Orvalis 2.2.13.4 EN");
    EXPECT_EQ(branding.buildLine, std::string("Orvalis 2.2.13.4 EN ") + buildDate());
    EXPECT_EQ(branding.aboutText, "Orvalis 2.2.13.4 EN\nLinux\n(c) Tessaly\n\nhttp://www.tessaly.test/");
    EXPECT_EQ(branding.package, "2.2");
    EXPECT_EQ(branding.settingsKey, kKey);
}

// The same registry is filled step by step: no key, then the application name alone, then a
// company name one byte too long, since 256 characters need 257 bytes with the terminating zero.
// That last state also makes loadConfiguration fail.
TEST(Branding, MissingKeyOrRequiredValueFailsAndLoadShowsMessage219)
{
    MemoryRegistry registry;
    Branding branding;
    EXPECT_EQ(readBranding(registry, branding), 0);
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, kBrandingKey, "AppName", "Orvalis"));
    EXPECT_EQ(readBranding(registry, branding), 0);
    EXPECT_TRUE(registry.writeString(Hive::ClassesRoot, kBrandingKey, "EntrepriseName", std::string(256, 'x')));
    EXPECT_EQ(readBranding(registry, branding), 0) << "a 256-byte name does not fit its 256-byte buffer";

    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    Messages messages(sink, "");
    sink.expect(219, kIdOk, "Vital information is missing");
    FakeProtection protection;
    FakeFolders folders;
    Settings settings;
    EXPECT_EQ(loadConfiguration(registry, protection, folders, messages, branding, settings), 0);
    ASSERT_EQ(sink.shown().size(), 1u);
    EXPECT_EQ(sink.shown()[0].style, unsigned(kMbOk | kMbIconExclamation));
    // readSettings makes some folder current even when it finds none, so an empty list shows that
    // it did not run.
    EXPECT_TRUE(folders.changedTo.empty()) << "settings are not read after a branding failure";
}

TEST_F(ConfigStore, FirstStartShowsDefaultsAndWritesEveryValueInTableOrder)
{
    Settings s = read();
    EXPECT_EQ(s.pseudo, "pseudo");
    EXPECT_EQ(s.gfa, "gfa");
    EXPECT_EQ(s.flid, "NOTRE SOCIETE");
    EXPECT_EQ(s.defaultCountryCode, "33");
    EXPECT_EQ(s.passwd, "");
    EXPECT_FALSE(s.rememberPassword);
    EXPECT_EQ(s.server, "127.0.0.1");
    EXPECT_EQ(s.speederFlag, 1u);
    EXPECT_EQ(s.loginKey, "KWTZ");
    EXPECT_EQ(s.txtPelorinPath, "/opt/orvalis");
    EXPECT_EQ(s.tmpPelorinPath, "/tmp");
    EXPECT_FALSE(registry.keyExists(Hive::CurrentUser, kKey)) << "reading creates nothing";

    ASSERT_EQ(writeSettings(registry, branding, protection, s), 1);
    // The values that are read but not written, such as PostMailingUrl and the busy-resend limits,
    // are absent from this list.
    const std::vector<std::string> order = {
        "burnfile", "pseudo", "passwd", "gfa", "server", "flid", "DefaultCountryCode", "expert", "PPP",
        "BusyAgain", "AutoSend", "EmailAckFlag", "AutoSendReturn", "AutoMailingFile", "LastFax", "LastUnique",
        "LastEmail", "LastTitreEmail", "LastCommentaire", "EmailAck", "AckPrinterName", "GridOn",
        "MailingUrgent", "SpeederFlag", "txtPelorinPath", "plrPelorinPath", "anuPelorinPath", "tmpPelorinPath",
        "WSAerror", "LoginKey"};
    EXPECT_EQ(registry.valueNames(Hive::CurrentUser, kKey), order);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "pseudo", 17), "pseudo");
    EXPECT_EQ(registry.readDword(Hive::CurrentUser, kKey, "SpeederFlag"), 1u);
    // Size 5 is the four letters and the terminating zero.
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "LoginKey", 5), "KWTZ");
}

TEST_F(ConfigStore, AutoSendIsActedOnOnceAndWrittenBackAsZero)
{
    registry.writeValues(Hive::CurrentUser, kKey,
                         {{"AutoSend", uint32_t{1}}, {"AutoMailingFile", std::string("/home/u/list.txt")}});
    Settings s = read();
    EXPECT_EQ(s.autoSend, 1u);
    EXPECT_EQ(s.autoMailingFile, "/home/u/list.txt");
    // A negative result is stored as its 32-bit pattern, so -1 comes back as 0xFFFFFFFF below.
    s.autoSendReturn = -1;
    ASSERT_EQ(writeSettings(registry, branding, protection, s), 1);

    Settings next = read();
    EXPECT_EQ(next.autoSend, 0u);
    EXPECT_EQ(next.autoMailingFile, "");
    EXPECT_EQ(registry.readDword(Hive::CurrentUser, kKey, "AutoSendReturn"), 0xFFFFFFFFu);
    EXPECT_EQ(next.autoSendReturn, 0) << "AutoSendReturn is written, never read";
}

TEST_F(ConfigStore, StoredValuesOverrideDefaultsAndUnusableOnesFallBack)
{
    // One value per rule. String sizes count the terminating zero: 16 characters fit the 17 bytes
    // of pseudo, 17 do not fit gfa, and five letters need six bytes where LoginKey has five.
    registry.writeValues(Hive::CurrentUser, kKey,
                         {{"DefaultCountryCode", std::string()},
                          {"pseudo", std::string(16, 'p')},
                          {"gfa", std::string(17, 'g')},
                          {"server", uint32_t{7}},
                          {"expert", std::string("1")},
                          {"SpeederFlag", uint32_t{0}},
                          {"GridOn", uint32_t{1}},
                          {"LoginKey", std::string("ABCDE")},
                          {"PostMailingUrl", std::string("http://after.test/")}});
    Settings s = read();
    EXPECT_EQ(s.defaultCountryCode, "33") << "an empty country code reads as 33";
    EXPECT_EQ(s.pseudo, std::string(16, 'p'));
    EXPECT_EQ(s.gfa, "gfa") << "a 17-character group does not fit";
    EXPECT_EQ(s.server, "127.0.0.1") << "a number where a string belongs reads as missing";
    EXPECT_EQ(s.expert, 0u) << "a string where a number belongs reads as missing";
    EXPECT_EQ(s.speederFlag, 0u);
    EXPECT_EQ(s.gridOn, 1u);
    EXPECT_EQ(s.loginKey, "KWTZ") << "five letters do not fit the 5-byte key";
    EXPECT_EQ(s.postMailingUrl, "http://after.test/");

    // The stored address survives only because writing replaces single values and does not empty
    // the key first.
    ASSERT_EQ(writeSettings(registry, branding, protection, s), 1);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "PostMailingUrl", 260), "http://after.test/")
        << "PostMailingUrl is not written, the stored one stays";
}

struct PasswordRow {
    const char* name;
    std::string stored;
    std::string expected;
};

// Adds parameters through WithParamInterface because ConfigStore is already a Test; TestWithParam
// would bring in that base a second time.
class StoredPassword : public ConfigStore, public ::testing::WithParamInterface<PasswordRow> { };

// The size limit applies to the plain password, not to its stored form. The remember flag has no
// value of its own: it follows from whether a non-empty password was read.
TEST_P(StoredPassword, ReadsWithinSeventeenBytesAfterUnprotecting)
{
    EXPECT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "passwd", GetParam().stored));
    Settings s = read();
    EXPECT_EQ(s.passwd, GetParam().expected);
    EXPECT_EQ(s.rememberPassword, !GetParam().expected.empty());
}

// With the prefix, sixteen letters make 22 stored bytes and still read, as the plain text needs 17
// with its zero. Seventeen letters need 18 and read as empty, protected or not.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredPassword,
    ::testing::Values(PasswordRow{"plain_text", "secret", "secret"},
                      PasswordRow{"plain_sixteen_chars", std::string(16, 'a'), std::string(16, 'a')},
                      PasswordRow{"plain_seventeen_chars", std::string(17, 'a'), ""},
                      PasswordRow{"protected", "fake1:terces", "secret"},
                      PasswordRow{"protected_sixteen_chars", "fake1:" + std::string(16, 'b'), std::string(16, 'b')},
                      PasswordRow{"protected_seventeen_chars", "fake1:" + std::string(17, 'b'), ""},
                      PasswordRow{"damaged_protected", "fake1:#garbage", ""},
                      PasswordRow{"empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConfigStore, PlainPasswordIsWrittenBackProtectedAndOnlyWhenRemembered)
{
    EXPECT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "passwd", "secret"));
    Settings s = read();
    ASSERT_EQ(writeSettings(registry, branding, protection, s), 1);
    // Read with 512 bytes because the stored form may be longer than the password's own 17-byte
    // limit.
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "passwd", 512), "fake1:terces");
    EXPECT_EQ(read().passwd, "secret");

    // The password itself stays in the settings; the cleared flag alone makes the write replace
    // the protected value with an empty one.
    s.rememberPassword = false;
    ASSERT_EQ(writeSettings(registry, branding, protection, s), 1);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "passwd", 512), "");

    // Set again so that the empty result below comes from the failed protection and not from the
    // flag.
    s.rememberPassword = true;
    protection.failProtect = true;
    ASSERT_EQ(writeSettings(registry, branding, protection, s), 1);
    EXPECT_EQ(registry.readString(Hive::CurrentUser, kKey, "passwd", 512), "")
        << "a password that cannot be protected is not stored as plain text";
}

// The registry value is present from the start, so the first read also shows that the current
// folder wins over it.
TEST_F(ConfigStore, ProgramFolderBesideTheProgramThenFromTheRegistryThenMessage202)
{
    folders.files.insert("/home/u/docs/pelodesk");
    Settings beside = read();
    EXPECT_EQ(beside.programFolder, "/home/u/docs");
    EXPECT_EQ(beside.logoFile, "/home/u/docs/logo.bmp");

    folders.files.clear();
    Settings registered = read();
    EXPECT_EQ(registered.programFolder, "/opt/orvalis");
    EXPECT_EQ(registered.plrPelorinPath, "/opt/orvalis");

    registry.deleteValue(Hive::ClassesRoot, kProgramFolderKey, kProgramFolderValue);
    sink.expect(202, kIdOk, "folder not found in the settings");
    Settings lost = read();
    EXPECT_EQ(lost.programFolder, ".");
    EXPECT_EQ(lost.logoFile, "./logo.bmp");
    // The fallback "." is made current too, like a folder that was found.
    EXPECT_EQ(folders.changedTo, (std::vector<std::string>{"/home/u/docs", "/opt/orvalis", "."}));
}

TEST_F(ConfigStore, InstalledProgramStartedElsewhereFindsItsOwnFolderWithoutTheRegistry)
{
    registry.deleteValue(Hive::ClassesRoot, kProgramFolderKey, kProgramFolderValue);
    folders.running = "/usr/lib/orvalis";
    folders.files.insert("/usr/lib/orvalis/pelodesk");
    EXPECT_EQ(read().programFolder, "/usr/lib/orvalis");

    // A known running folder is not enough: without the program file in it, the search goes on to
    // the message.
    folders.files.clear();
    folders.running = "/usr/bin";
    sink.expect(202, kIdOk, "folder not found in the settings");
    EXPECT_EQ(read().programFolder, ".");
}

TEST_F(ConfigStore, KeyThatCannotBeCreatedWritesNothing)
{
    // A hive that cannot be written.
    MemoryRegistry inner;
    testkit::RefusingRegistry readOnly(inner);
    // Refuses whatever name it is asked about, so not even the key can be created.
    readOnly.refuse = [](std::string_view) { return true; };
    EXPECT_EQ(writeSettings(readOnly, branding, protection, Settings{}), 0);
    EXPECT_FALSE(readOnly.keyExists(Hive::CurrentUser, kKey));
}

TEST_F(ConfigStore, LoadConfigurationSetsTheCaptionAndReadsTheSettings)
{
    EXPECT_TRUE(registry.writeString(Hive::CurrentUser, kKey, "pseudo", "alice"));
    // Starts with an empty caption, unlike the fixture's messages, so the caption seen below must
    // have been set by the load.
    Messages fresh(sink, "");
    Branding b;
    Settings s;
    ASSERT_EQ(loadConfiguration(registry, protection, folders, fresh, b, s), 1);
    EXPECT_EQ(fresh.caption(), "Orvalis 2.2.13.4 EN");
    EXPECT_EQ(s.pseudo, "alice");
}

// The limit is the caller's: 200 characters fit 256 bytes although they exceed the main program's
// 17, and 300 do not. An empty password must bypass protect, which would otherwise give the bare
// prefix.
TEST(StoredPasswordHelpers, QuickSenderSizeAndEmptyPassword)
{
    FakeProtection protection;
    EXPECT_EQ(readStoredPassword("fake1:" + std::string(200, 'x'), protection, 256), std::string(200, 'x'));
    EXPECT_EQ(readStoredPassword(std::string(300, 'x'), protection, 256), "");
    EXPECT_EQ(storedPassword("", protection), "");
}

} // namespace
} // namespace orvalis

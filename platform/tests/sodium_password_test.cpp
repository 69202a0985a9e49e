/*
 * Checks that text sealed with a key file opens again with that key and not with another, that a
 * key others can read is refused in both directions, that damaged text reads as missing, and where
 * the environment puts the key file. The fixture gives each store test a fresh temporary folder,
 * so the key comes into being with the first protect() call. The table-driven test reuses that
 * fixture and applies one damage function per row to newly sealed text.
 */
#include "orvalis/platform/sodium_password.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvalis {
namespace {

using orvalis::testing::readWholeFile;
using orvalis::testing::ScopedEnv;
using orvalis::testing::TempFolder;

class PasswordStore : public ::testing::Test {
protected:
    // Declaration order matters: keyPath is built from folder, and protection from keyPath.
    TempFolder folder;
    std::string keyPath = folder.file("data/password.key");
    SodiumPasswordProtection protection{keyPath};
};

TEST_F(PasswordStore, ProtectedTextOpensWithTheSameKeyOnly)
{
    auto sealed = protection.protect("s3cret");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->rfind(kPasswordPrefix, 0), 0u);
    EXPECT_EQ(sealed->find("s3cret"), std::string::npos);
    EXPECT_TRUE(protection.isProtected(*sealed));
    EXPECT_NE(*protection.protect("s3cret"), *sealed) << "every protection draws a fresh nonce";
    EXPECT_EQ(protection.unprotect(*sealed), "s3cret");
    EXPECT_EQ(SodiumPasswordProtection(keyPath).unprotect(*sealed), "s3cret") << "the key file persists";

    // protect() gives this second store a key of its own, so the refusal below comes from the
    // wrong key and not from a missing one.
    SodiumPasswordProtection otherUser(folder.file("other/password.key"));
    ASSERT_TRUE(otherUser.protect("x"));
    EXPECT_EQ(otherUser.unprotect(*sealed), std::nullopt);
}

TEST_F(PasswordStore, KeyFileIsPrivateAndAnExposedOneIsNeverUsedNorReplaced)
{
    auto sealed = protection.protect("s3cret");
    ASSERT_TRUE(sealed);
    struct stat st { };
    ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(folder.file("data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder made for the key is private";

    // A key placed in an existing folder leaves that folder's mode alone.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // mkdtemp() makes the folder 0700, so without the change to 0755 a tightened mode could not be
    // told from an untouched one.
    ASSERT_TRUE(SodiumPasswordProtection(folder.file("beside.key")).protect("x"));
    ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    std::string key = readWholeFile(keyPath);
    // 0644 lets group and others read the key; from then on old text must not open and new text
    // must not be sealed.
    ASSERT_EQ(::chmod(keyPath.c_str(), 0644), 0);
    EXPECT_EQ(protection.unprotect(*sealed), std::nullopt);
    EXPECT_EQ(protection.protect("new"), std::nullopt);
    EXPECT_EQ(readWholeFile(keyPath), key) << "the exposed key is left as it was";
}

struct DamageRow {
    const char* name;
    std::string (*damage)(const std::string& sealed);
};

// PasswordStore already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DamagedPassword : public PasswordStore, public ::testing::WithParamInterface<DamageRow> { };

TEST_P(DamagedPassword, ReadsAsMissing)
{
    auto sealed = protection.protect("s3cret");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(protection.unprotect(GetParam().damage(*sealed)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedPassword,
    ::testing::Values(
        DamageRow{"flipped_character",
                  [](const std::string& s) {
                      std::string d = s;
                      // An 'A' becomes 'B' and anything else becomes 'A', so the character differs
                      // whatever the sealed text holds there.
                      d[d.size() / 2] = d[d.size() / 2] == 'A' ? 'B' : 'A';
                      return d;
                  }},
        DamageRow{"truncated", [](const std::string& s) { return s.substr(0, s.size() - 6); }},
        DamageRow{"prefix_only", [](const std::string&) { return std::string(kPasswordPrefix); }},
        DamageRow{"not_base64", [](const std::string&) { return std::string(kPasswordPrefix) + "!!!!****"; }},
        DamageRow{"huge", [](const std::string& s) { return s + std::string(8000, 'A'); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PasswordKeyPath, FollowsOrvalisRoot)
{
    ScopedEnv root("ORVALIS_ROOT", "/srv/demo");
    EXPECT_EQ(passwordKeyPathFromEnvironment(), "/srv/demo/data/password.key");
    // With the root variable gone the path falls back to XDG_DATA_HOME and gains an "orvalis"
    // level.
    root.set(nullptr);
    ScopedEnv data("XDG_DATA_HOME", "/home/u/.data");
    EXPECT_EQ(passwordKeyPathFromEnvironment(), "/home/u/.data/orvalis/password.key");
}

} // namespace
} // namespace orvalis

// The environment orvalis_add_gtest gives every test binary: fails when it
// did not arrive (see cmake/Orvalis.cmake).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// An unset variable reads as empty, because a std::string must not be built from a null pointer.
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isFolder(const std::string& path, mode_t* mode = nullptr)
{
    struct stat info { };
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Written only on success, and cut down to the permission bits so that it can be compared with
    // a plain octal number.
    if (mode)
        *mode = info.st_mode & 0777;
    return true;
}

TEST(TestEnvironment, QtRunsOffscreen)
{
    EXPECT_EQ(variable("QT_QPA_PLATFORM"), "offscreen");
}

TEST(TestEnvironment, TheFoldersOfTheTreeArrive)
{
    const std::string source = variable("ORVALIS_SOURCE_DIR");
    struct stat info { };
    // Looks for a known file, which proves more than that some folder exists at that path.
    EXPECT_EQ(::stat((source + "/cmake/Orvalis.cmake").c_str(), &info), 0) << "ORVALIS_SOURCE_DIR=" << source;
    EXPECT_TRUE(isFolder(variable("ORVALIS_BINARY_DIR"))) << "ORVALIS_BINARY_DIR=" << variable("ORVALIS_BINARY_DIR");
    EXPECT_TRUE(isFolder(variable("ORVALIS_STAGE_DIR"))) << "ORVALIS_STAGE_DIR=" << variable("ORVALIS_STAGE_DIR");
}

TEST(TestEnvironment, ThePrivateRuntimeFolderIsTheTestsOwn)
{
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    mode_t mode = 0;
    // Ends the test on failure, since mode holds no real value unless the folder was found.
    ASSERT_TRUE(isFolder(runtime, &mode)) << "XDG_RUNTIME_DIR=" << runtime;
    // Full access for the owner and none for others, as the XDG base directory rules demand of
    // this folder.
    EXPECT_EQ(mode, 0700u);
    EXPECT_EQ(runtime, variable("ORVALIS_BINARY_DIR") + "/test-runtime");
}

} // namespace

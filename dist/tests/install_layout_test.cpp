// The installed layout: cmake --install of this build into a staging folder
// (DESTDIR, prefix /usr), every file where the desktop, CUPS and other
// programs look for it, with its type, mode and owner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Installs the build once into a staging folder and checks the result in two ways: a table of
// expected paths gives one case per row, and single tests hand installed files to the desktop and
// packaging tools or look at their bytes. A global environment runs the install before the first
// test and keeps the folder and exit status in static members. Every test asserts that status
// first, so a failed install is reported as such. The table is built before the folder exists, so
// its paths are relative and are joined to the staging root inside the tests.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts a program without a shell, so paths need no quoting, and waits for it. The result is its
// exit code, or -1 when it could not be started, could not be waited for or was ended by a signal.
int run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    // Taken by reference because argv must point into the strings of args, which live until the
    // program has ended.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The name is looked up on PATH. Passing environ lets the child see variables the tests set
    // just before, such as DESTDIR and PKG_CONFIG_PATH.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One staging install for every case of the binary.
class InstalledTree : public ::testing::Environment {
public:
    static fs::path root;
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's folder.
        root = fs::temp_directory_path() / ("orvalis-install-" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same id would let stale files pass as
        // installed.
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("DESTDIR", root.c_str(), 1);
        // ORVALIS_BINARY_DIR must be set when the tests run, because a std::string cannot be made
        // from a null pointer. DESTDIR goes in front of the prefix, so files land under root/usr
        // and not in the system's own /usr.
        status = run({ORVALIS_CMAKE_COMMAND, "--install", std::getenv("ORVALIS_BINARY_DIR"), "--prefix", "/usr"});
        ::unsetenv("DESTDIR");
    }
    // Runs after failed tests too, so the staged files are gone once the program ends.
    void TearDown() override { fs::remove_all(root); }
    static int status;
};
fs::path InstalledTree::root;
// Starts as a failure, so the tests cannot pass if the install never ran.
int InstalledTree::status = -1;
// Registers the environment before main runs; the variable exists only to make that call.
// GoogleTest owns the object and deletes it.
const auto* const kInstalled = ::testing::AddGlobalTestEnvironment(new InstalledTree);

enum class Kind {
    File,
    Link,
    Folder
};

// One expected file, link or folder. The name becomes the end of a test name, so it must be unique
// and hold only letters, digits and underscores.
struct Entry {
    const char* name;
    // Relative to the staging root and without a leading slash: joining an absolute path to root
    // would drop root and check the real system.
    std::string path;
    Kind kind;
    unsigned mode; // permission bits (libraries 0644 as Debian has them); unused for a link
    const char* target = nullptr; // a link's target
};

std::string lib(const char* file)
{
    // The library folder differs between systems: with "lib64" the file library is expected at
    // usr/lib64/libPLRFile.so.
    return std::string("usr/") + ORVALIS_INSTALL_LIBDIR + "/" + file;
}

// The hicolor theme's sizes at which every program has a drawn icon.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr const char* kIconPrograms[] = {"pelodesk", "dovsend", "lumwatch"};

std::string iconPath(const char* program, int size)
{
    // Size 48 of dovsend gives usr/share/icons/hicolor/48x48/apps/orvalis-dovsend.png.
    const std::string s = std::to_string(size);
    return "usr/share/icons/hicolor/" + s + "x" + s + "/apps/orvalis-" + program + ".png";
}

// Adds a row for each program at each size, 3 * 8 = 24, to the rows written out by hand.
std::vector<Entry> withIcons(std::vector<Entry> layout)
{
    static std::vector<std::string> names; // the rows keep pointers to these
    // Room for all names is taken at once: if the vector grew, its strings would move, and a short
    // string keeps its characters inside itself, so the pointers in earlier rows would dangle. A
    // second call would exceed this room.
    names.reserve(std::size(kIconSizes) * std::size(kIconPrograms));
    for (const char* program : kIconPrograms) {
        for (int size : kIconSizes) {
            std::string name = program;
            // Turns the ASCII small letter into a capital, so the row reads "PelodeskIcon16" like
            // those in the table.
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
            names.push_back(name + "Icon" + std::to_string(size));
            layout.push_back({names.back().c_str(), iconPath(program, size), Kind::File, 0644});
        }
    }
    return layout;
}

// Links carry mode 0, which is not compared. The 0700 of the backend matters: CUPS runs a backend
// as root only when group and others have no access to it.
const std::vector<Entry> kLayout = withIcons({
    {"PelodeskInTheProgramFolder", "usr/lib/orvalis/pelodesk", Kind::File, 0755},
    {"PelodeskOnThePath", "usr/bin/pelodesk", Kind::Link, 0, "../lib/orvalis/pelodesk"},
    {"LumwatchInTheProgramFolder", "usr/lib/orvalis/lumwatch", Kind::File, 0755},
    {"LumwatchOnThePath", "usr/bin/lumwatch", Kind::Link, 0, "../lib/orvalis/lumwatch"},
    {"SetupInTheProgramFolder", "usr/lib/orvalis/orvalis-setup", Kind::File, 0755},
    {"SetupOnThePath", "usr/bin/orvalis-setup", Kind::Link, 0, "../lib/orvalis/orvalis-setup"},
    {"InstallerLibraryBesideSetup", "usr/lib/orvalis/libinstall.so", Kind::File, 0644},
    {"FaxsendInTheProgramFolder", "usr/lib/orvalis/faxsend", Kind::File, 0755},
    {"FaxsendOnThePath", "usr/bin/faxsend", Kind::Link, 0, "../lib/orvalis/faxsend"},
    {"DovsendInTheProgramFolder", "usr/lib/orvalis/dovsend", Kind::File, 0755},
    {"DovsendOnThePath", "usr/bin/dovsend", Kind::Link, 0, "../lib/orvalis/dovsend"},
    {"DovsendPictures", "usr/lib/orvalis/res", Kind::Folder, 0755},
    {"Plrtool", "usr/bin/plrtool", Kind::File, 0755},
    {"FaxServiceSimulator", "usr/bin/faxsim", Kind::File, 0755},
    {"DisplayScaling", "usr/lib/orvalis/DLLS/PLRPaint.so", Kind::File, 0644},
    {"UnknownTool", "usr/lib/orvalis/DLLS/Unknown.so", Kind::File, 0644},
    {"ToolHost", "usr/lib/orvalis/DLLS/ToolHost.so", Kind::File, 0644},
    {"ToolsFolder", "usr/lib/orvalis/Tools", Kind::Folder, 0755},
    {"PersoTool", "usr/lib/orvalis/Tools/perso.so", Kind::File, 0644},
    {"LineTool", "usr/lib/orvalis/Tools/Ligne.so", Kind::File, 0644},
    {"GuideForHelp", "usr/lib/orvalis/help/index.html", Kind::File, 0644},
    {"GuideInTheDocumentation", "usr/share/doc/orvalis/index.html", Kind::File, 0644},
    {"BackendRunsAsRoot", "usr/lib/cups/backend/kst", Kind::File, 0700},
    {"RasterFilter", "usr/lib/cups/filter/rastertoorvalis", Kind::File, 0755},
    {"PdfFilter", "usr/lib/cups/filter/pdftoorvalis", Kind::File, 0755},
    {"PrinterDescription", "usr/share/ppd/orvalis/Orvalis.ppd", Kind::File, 0644},
    {"SetupSourceBackend", "usr/lib/orvalis/printer/kst", Kind::File, 0700},
    {"SetupSourceFilter", "usr/lib/orvalis/printer/rastertoorvalis", Kind::File, 0755},
    {"SetupSourcePdfFilter", "usr/lib/orvalis/printer/pdftoorvalis", Kind::File, 0755},
    {"SetupSourceDescription", "usr/lib/orvalis/printer/Orvalis.ppd", Kind::File, 0644},
    {"FileLibrary", lib("libPLRFile.so"), Kind::File, 0644},
    {"FileLibraryHeader", "usr/include/orvalis/plrfile/plrfile.h", Kind::File, 0644},
    {"FileLibraryPkgConfig", lib("pkgconfig/orvalis-plrfile.pc"), Kind::File, 0644},
    {"PelodeskMenuEntry", "usr/share/applications/orvalis-pelodesk.desktop", Kind::File, 0644},
    {"DovsendMenuEntry", "usr/share/applications/orvalis-dovsend.desktop", Kind::File, 0644},
    {"LumwatchMenuEntry", "usr/share/applications/orvalis-lumwatch.desktop", Kind::File, 0644},
    {"PelodeskIcon", "usr/share/icons/hicolor/scalable/apps/orvalis-pelodesk.svg", Kind::File, 0644},
    {"DovsendIcon", "usr/share/icons/hicolor/scalable/apps/orvalis-dovsend.svg", Kind::File, 0644},
    {"LumwatchIcon", "usr/share/icons/hicolor/scalable/apps/orvalis-lumwatch.svg", Kind::File, 0644},
    {"FaxDocumentType", "usr/share/mime/packages/orvalis-fax.xml", Kind::File, 0644},
    {"DebianCopyright", "usr/share/doc/orvalis/copyright", Kind::File, 0644},
    {"DebianChangelog", "usr/share/doc/orvalis/changelog.gz", Kind::File, 0644},
    {"LumwatchAtLogin", "etc/xdg/autostart/orvalis-lumwatch.desktop", Kind::File, 0644},
});

class InstallLayout : public ::testing::TestWithParam<Entry> { };

TEST_P(InstallLayout, IsInstalledWithItsModeAndOwner)
{
    ASSERT_EQ(InstalledTree::status, 0) << "cmake --install failed";
    const Entry& e = GetParam();
    const fs::path path = InstalledTree::root / e.path;
    struct stat st { };
    // lstat looks at the link itself; stat would follow it and report the program behind it.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path << " is missing";
    // Staged files belong to whoever runs the tests, so the owner is compared with the current
    // user and not with root.
    EXPECT_EQ(st.st_uid, ::geteuid()) << path;
    switch (e.kind) {
    case Kind::Link: {
        ASSERT_TRUE(S_ISLNK(st.st_mode)) << path << " is not a link";
        // The stored text is compared, so a link must be relative as in the table; that way it
        // leads to the program both in the staging folder and on a real system.
        EXPECT_EQ(fs::read_symlink(path).string(), e.target);
        // is_regular_file follows the link, so this fails when the target was not installed.
        EXPECT_TRUE(fs::is_regular_file(path)) << path << " points nowhere";
        // Leaves before the mode check, since a link's own permission bits say nothing about the
        // program.
        return;
    }
    case Kind::Folder:
        ASSERT_TRUE(S_ISDIR(st.st_mode)) << path;
        break;
    case Kind::File:
        ASSERT_TRUE(S_ISREG(st.st_mode)) << path;
        break;
    }
    // The mask 07777 keeps the set-user-id, set-group-id and sticky bits, so 04755 does not pass
    // for 0755.
    EXPECT_EQ(st.st_mode & 07777, e.mode) << path << std::oct << " has mode " << (st.st_mode & 07777);
}

// Names each case after its row, so a failure shows "Plrtool" at the end of the test name and not
// an index.
INSTANTIATE_TEST_SUITE_P(Usr, InstallLayout, ::testing::ValuesIn(kLayout),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(InstallLayout, PkgConfigFileNamesTheInstalledLibraryAndHeaders)
{
    ASSERT_EQ(InstalledTree::status, 0);
    // pkg-config is pointed at the folder that holds the staged .pc file, and the sysroot variable
    // puts the staging root in front of the paths it gives.
    const fs::path pc = InstalledTree::root / lib("pkgconfig/orvalis-plrfile.pc");
    ::setenv("PKG_CONFIG_PATH", pc.parent_path().c_str(), 1);
    ::setenv("PKG_CONFIG_SYSROOT_DIR", InstalledTree::root.c_str(), 1);
    // The exit code is the answer. Both variables are removed afterwards so that later child
    // processes do not inherit them.
    EXPECT_EQ(run({"pkg-config", "--exists", "orvalis-plrfile"}), 0);
    ::unsetenv("PKG_CONFIG_SYSROOT_DIR");
    ::unsetenv("PKG_CONFIG_PATH");
}

TEST(DesktopIntegration, MenuAndAutostartEntriesPassTheValidator)
{
    ASSERT_EQ(InstalledTree::status, 0);
    // The validator reports errors through its exit code. EXPECT lets the remaining entries be
    // checked after one fails.
    for (const char* entry :
         {"usr/share/applications/orvalis-pelodesk.desktop", "usr/share/applications/orvalis-dovsend.desktop",
          "usr/share/applications/orvalis-lumwatch.desktop", "etc/xdg/autostart/orvalis-lumwatch.desktop"})
        EXPECT_EQ(run({"desktop-file-validate", (InstalledTree::root / entry).string()}), 0) << entry;
}

// Each drawn icon is a PNG of its folder's size, with something drawn in it.
TEST(DesktopIntegration, IconsArePicturesOfTheirFoldersSize)
{
    ASSERT_EQ(InstalledTree::status, 0);
    for (const char* program : kIconPrograms) {
        for (int size : kIconSizes) {
            const fs::path png = InstalledTree::root / iconPath(program, size);
            std::ifstream in(png, std::ios::binary);
            // The first 24 bytes of a PNG hold the signature (8), the length and type of the first
            // chunk (4 + 4), then width and height (4 + 4).
            std::string head(24, '\0');
            ASSERT_TRUE(in.read(head.data(), 24)) << png;
            ASSERT_EQ(head.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << png;
            ASSERT_EQ(head.substr(12, 4), "IHDR") << png;
            // PNG numbers are big-endian: 00 00 01 00 is 256. The casts keep a byte of 0x80 or
            // more from being extended as a negative char.
            auto number = [&head](size_t at) {
                return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
                    (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
            };
            EXPECT_EQ(number(16), static_cast<unsigned>(size)) << png << " width";
            EXPECT_EQ(number(20), static_cast<unsigned>(size)) << png << " height";
            // An empty transparent square compresses to a few dozen bytes.
            EXPECT_GT(fs::file_size(png), 100u) << png << " looks empty";
        }
    }
}

TEST(DesktopIntegration, FaxDocumentTypeIsKnownByNameAndByTheFileMagic)
{
    ASSERT_EQ(InstalledTree::status, 0);
    // update-mime-database writes its results into the folder it is given and reads the types from
    // its packages subfolder, so it gets a folder of its own apart from the installed files.
    const fs::path mime = InstalledTree::root / "mime";
    fs::create_directories(mime / "packages");
    fs::copy_file(InstalledTree::root / "usr/share/mime/packages/orvalis-fax.xml", mime / "packages/orvalis-fax.xml");
    ASSERT_EQ(run({"update-mime-database", mime.string()}), 0);

    auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened gives an empty string, which makes the searches below fail.
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A globs2 line begins with a weight, which the search leaves out.
    EXPECT_NE(text(mime / "globs2").find("application/x-orvalis-fax:*.plr"), std::string::npos);
    // The chunk header's magic 0x09FA18BD, little-endian at byte 8.
    const std::string magic = text(mime / "magic");
    // The 60 is the priority of the rule, which the tool writes in front of the type.
    EXPECT_NE(magic.find("[60:application/x-orvalis-fax]"), std::string::npos);
    // The length 9 is given because the text holds a NUL byte, at which a plain literal would end.
    // After ">8=" come the value's length, 4, as two big-endian bytes, and then the four bytes of
    // the value.
    EXPECT_NE(magic.find(std::string(">8=\0\4\xbd\x18\xfa\x09", 9)), std::string::npos);
}

} // namespace

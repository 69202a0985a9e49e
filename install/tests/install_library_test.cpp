// libinstall.so's exports, the Qt progress dialog's queued steps and the CUPS
// spooler's file side.
#include "fake_spooler.h"
#include "orvalis/install/cups_spooler.h"
#include "orvalis/install/qt_install_window.h"
#include "orvalis/base/scripted_messages.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace orvalis::install {
namespace {

namespace fs = std::filesystem;

// The static is built on the first call and shared by later ones, as Qt allows one application
// object per process. QApplication holds argc by reference and uses argv for its whole life, so
// both are static too.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "install_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// Runs the same install twice, once through the Qt host and once through a plain recording host,
// and compares the spooler calls. The dialog may change how steps are run but not which calls they
// make or in what order.
TEST(QtProgress, RunsEachStepQueuedAfterThePreviousOne)
{
    app();
    FakeSpooler spooler;
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    sink.expect(-1, kIdOk, "Install printer driver OK");
    QtChainHost host(nullptr);
    EXPECT_EQ(installPrinter(Family::Win2000, spooler, sink, host, std::nullopt), 1);
    EXPECT_TRUE(host.stepsQueued());

    // The reference run serves for its call list and return value, so its sink drops what it is
    // told and the expected message carries no text.
    RecordingHost reference;
    ScriptedMessageSink referenceSink([](const std::string&) {});
    FakeSpooler referenceSpooler;
    referenceSink.expect(-1, kIdOk);
    EXPECT_EQ(installPrinter(Family::Win2000, referenceSpooler, referenceSink, reference, std::nullopt), 1);
    // The dialog shows the text and the position each step leaves behind.
    std::vector<std::pair<std::string, int>> shown;
    // Texts become std::string so that the pairs compare with plain literals and gtest can print
    // them when they differ.
    for (const auto& [text, position] : host.shown())
        shown.emplace_back(text.toStdString(), position);
    // Has to be an ASSERT: front() and back() on an empty vector are undefined.
    ASSERT_FALSE(shown.empty());
    // The Linux meaning of each step, not the chain's Windows texts.
    EXPECT_EQ(shown.back(), (std::pair<std::string, int>{"done", 100}));
    EXPECT_EQ(shown.front(), (std::pair<std::string, int>{"begin the installation", 0}));
    EXPECT_EQ(spooler.calls, referenceSpooler.calls);
}

// Makes AddPrinter fail with code 5 and follows that number through: the message must carry "error
// 5", its caption must name the call, and the result turns from 1 to 0.
TEST(QtProgress, FailingStepClosesTheDialogAndGivesZero)
{
    app();
    FakeSpooler spooler;
    spooler.failures["AddPrinter"] = 5;
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    sink.expect(-1, kIdOk, "error 5");
    QtChainHost host(nullptr);
    EXPECT_EQ(installPrinter(Family::Win2000, spooler, sink, host, std::nullopt), 0);
    // The text shown last belongs to the step that failed, so nothing after it was displayed, not
    // even the closing "done".
    EXPECT_EQ(host.shown().back().first.toStdString(), "add the printer Orvalis to CUPS");
    EXPECT_EQ(sink.shown()[0].caption, "INSTALL 2000 AddPrinter");
}

// Runs a shell command and returns its standard output; error output is included just when the
// command itself adds 2>&1. The status is the raw one from pclose, so a caller wanting the exit
// code applies WEXITSTATUS: exit code 1 arrives as 256.
std::string runCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buf[512];
    // The buffer is not null-terminated, so exactly the n bytes read are appended. A count of zero
    // ends the loop, and pclose then waits for the command to finish.
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    *status = pclose(pipe);
    return out;
}

// Compares whole sets, so a symbol leaking out of the library fails the test just as a missing
// entry does.
TEST(Exports, LibraryExportsExactlyTheFourEntries)
{
    int status = -1;
    // -D reads the dynamic symbol table, the one dlsym searches. --defined-only drops imports,
    // whose lines have no address and would shift the three fields read below.
    std::string out = runCommand("nm -D --defined-only '" ORVALIS_TEST_LIBINSTALL "'", &status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // The linker's own markers are no exports of ours.
        static const std::set<std::string> linker{"_init", "_fini", "__bss_start", "_edata", "_end"};
        // Upper-case letters are nm's global symbols: T code, D and B writable data, R constants,
        // W weak. Lines of other types are passed over.
        if (!linker.count(name) && (type == "T" || type == "D" || type == "B" || type == "R" || type == "W"))
            exported.insert(name);
    }
    EXPECT_EQ(exported, (std::set<std::string>{"GetPrinterDir", "Install", "UninstInitialize", "UninstUnInitialize"}));
}

TEST(Exports, GetPrinterDirAndUninstUnInitializeThroughDlopen)
{
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/install-drivers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("ORVALIS_CUPS_DRIVERDIR", tmpl, 1);
    setenv("ORVALIS_HEADLESS", "1", 1);
    // RTLD_NOW resolves undefined symbols here, so a missing dependency fails with dlerror's text
    // and not in the middle of a later call.
    void* lib = dlopen(ORVALIS_TEST_LIBINSTALL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Entry = int (*)(void*, void*, const char*);
    using DirEntry = int (*)(void*, void*, char*);
    // These two are looked up but not called; Install is run by the Qt dialog test further down.
    for (const char* name : {"Install", "UninstInitialize"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    auto uninit = reinterpret_cast<Entry>(dlsym(lib, "UninstUnInitialize"));
    auto dir = reinterpret_cast<DirEntry>(dlsym(lib, "GetPrinterDir"));
    ASSERT_NE(uninit, nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(uninit(nullptr, nullptr, "ignored"), 0);
    // Starts with other text, so the comparison below passes only if the call really wrote the
    // folder name.
    char buffer[255] = "junk";
    EXPECT_EQ(dir(nullptr, nullptr, buffer), 0);
    EXPECT_STREQ(buffer, tmpl);
    // The library stays loaded: libcups keeps per-thread state it would orphan.
    unsetenv("ORVALIS_CUPS_DRIVERDIR");
    // The environment belongs to the whole process; left set, it would reach tests that run later.
    unsetenv("ORVALIS_HEADLESS");
    fs::remove_all(tmpl);
}

// Gives a test its own folder tree: src holds the files to install, each containing its own name,
// and serverbin has the backend and filter folders CUPS would have.
class CupsFiles : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/install-cups-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "src");
        fs::create_directories(root / "serverbin/backend");
        fs::create_directories(root / "serverbin/filter");
        for (const char* f : {"kst", "rastertoorvalis", "pdftoorvalis", "plr32nt.so", "Orvalis.ppd"})
            std::ofstream(root / "src" / f) << f;
        config.serverBin = (root / "serverbin").string();
        // This folder is not created here, so a copy into it succeeds only if the spooler makes
        // it.
        config.driverDir = (root / "drivers").string();
    }
    void TearDown() override { fs::remove_all(root); }
    // The mask drops the file type bits: a regular file's 0100755 becomes 0755. A missing file
    // gives 0, which matches none of the expected modes.
    mode_t modeOf(const fs::path& p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    fs::path root;
    CupsConfig config;
};

// The result depends on both folder and name: kestport.dll stays in src as kst, but under the
// system directory it becomes the CUPS backend. Case does not matter, since RASDD.DLL and
// rasdd.dll give the same filter.
TEST_F(CupsFiles, ChainNamesStandForThePrintersLinuxFiles)
{
    CupsSpooler spooler(config);
    const std::string src = (root / "src").string();
    const std::string drivers = config.driverDir;
    EXPECT_EQ(spooler.linuxPath(src + "/kestport.dll"), src + "/kst");
    EXPECT_EQ(spooler.linuxPath(*spooler.systemDirectory() + "/kestport.dll"), config.serverBin + "/backend/kst");
    EXPECT_EQ(spooler.linuxPath(src + "/RASDD.DLL"), src + "/rastertoorvalis");
    EXPECT_EQ(spooler.linuxPath(drivers + "/rasdd.dll"), config.serverBin + "/filter/rastertoorvalis");
    EXPECT_EQ(spooler.linuxPath(drivers + "/RASDDUI.DLL"), drivers + "/Orvalis.ppd");
    EXPECT_EQ(spooler.linuxPath(drivers + "/plr32nt.dll"), drivers + "/plr32nt.so");
    // A name with no Linux counterpart maps to an empty path.
    EXPECT_EQ(spooler.linuxPath(src + "/RASDDUI.GID"), "");
    EXPECT_FALSE(spooler.fileExists(src + "/RASDDUI.HLP"));
    // No file of this name was created; the answer is true because Orvalis.ppd, which it stands
    // for, is in src.
    EXPECT_TRUE(spooler.fileExists(src + "/RASDDUI.DLL"));
}

TEST_F(CupsFiles, CopiesGiveTheBackendAndFilterTheModesCupsWants)
{
    // The copies come first because the two registrations below depend on the files being in
    // place; the next test shows them failing without.
    CupsSpooler spooler(config);
    const std::string src = (root / "src").string();
    ASSERT_TRUE(spooler.copyFile(src + "/kestport.dll", *spooler.systemDirectory() + "/kestport.dll"));
    ASSERT_TRUE(spooler.copyFile(src + "/RASDD.DLL", config.driverDir + "/RASDD.DLL"));
    ASSERT_TRUE(spooler.copyFile(src + "/RASDDUI.DLL", config.driverDir + "/RASDDUI.DLL"));
    // CUPS runs a backend with no group or other permissions as root, hence 0700. Filters run as
    // an ordinary user and need 0755.
    EXPECT_EQ(modeOf(root / "serverbin/backend/kst"), 0700u);
    EXPECT_EQ(modeOf(root / "serverbin/filter/rastertoorvalis"), 0755u);
    EXPECT_EQ(modeOf(root / "serverbin/filter/pdftoorvalis"), 0755u) << "the PDF filter comes with the raster filter";
    EXPECT_EQ(modeOf(root / "drivers/Orvalis.ppd"), 0644u);
    EXPECT_TRUE(spooler.addMonitor("KST", kNtEnvironment, "kestport.dll"));
    // plr32nt.dll is named here although this test never copied it, and the registration is still
    // expected to succeed.
    DriverInfo driver{3, "Orvalis", kNtEnvironment, config.driverDir + "/rasdd.dll", config.driverDir + "/plr32nt.dll",
                      config.driverDir + "/rasddui.dll"};
    EXPECT_TRUE(spooler.addPrinterDriver(driver));

    EXPECT_FALSE(spooler.copyFile(src + "/absent.dll", config.driverDir + "/absent.dll"));
    EXPECT_EQ(spooler.lastError(), kErrorFileNotFound);
}

TEST_F(CupsFiles, MissingBackendFailsTheMonitorRegistration)
{
    // Nothing has been copied, so the backend folder exists but is empty, and the driver's files
    // are absent as well.
    CupsSpooler spooler(config);
    EXPECT_FALSE(spooler.addMonitor("KST", kNtEnvironment, "kestport.dll"));
    EXPECT_NE(spooler.lastErrorText().find("backend"), std::string::npos);
    DriverInfo driver{3, "Orvalis", kNtEnvironment, config.driverDir + "/rasdd.dll", config.driverDir + "/plr32nt.dll",
                      config.driverDir + "/rasddui.dll"};
    EXPECT_FALSE(spooler.addPrinterDriver(driver));
    EXPECT_EQ(spooler.lastError(), kErrorFileNotFound);
}

TEST_F(CupsFiles, UnreachableServerFailsWithItsText)
{
    // The server is set before the spooler is built from the config. A loopback port without a
    // listener refuses at once, so the test does not sit through a timeout.
    config.server = "127.0.0.1";
    config.port = 9; // discard: nothing listens there in the tests
    CupsSpooler spooler(config);
    EXPECT_FALSE(spooler.openPrinter("Orvalis"));
    EXPECT_FALSE(spooler.lastErrorText().empty());
}

} // namespace
} // namespace orvalis::install

namespace orvalis::install {
namespace {

// The staged orvalis-setup run in a private root whose CUPS server does not
// answer (nothing listens on the discard port: the chain fails at its first
// request), with the CUPS folders inside the root.
class SetupCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup = std::string(ORVALIS_TEST_STAGE_DIR) + "/orvalis-setup";
        // Skipping happens before the folder is made, and gtest still calls TearDown, which is why
        // that checks for an empty root.
        if (access(setup.c_str(), X_OK) != 0)
            GTEST_SKIP() << "orvalis-setup is not built in this tree";
        char tmpl[] = "/tmp/install-setup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // A prefix of assignments, ending in a space, that the shell applies to the one command it
        // precedes. The test process keeps its own environment.
        env = "ORVALIS_ROOT=" + root + " ORVALIS_HEADLESS=1 CUPS_SERVER=127.0.0.1:9 ORVALIS_CUPS_SERVERBIN=" + root +
            "/serverbin ORVALIS_CUPS_DRIVERDIR=" + root + "/drivers ";
    }
    void TearDown() override
    {
        if (!root.empty())
            fs::remove_all(root);
    }

    std::string setup;
    std::string root;
    std::string env;
};

// orvalis-setup install: the backend's values and folder, then the chain.
TEST_F(SetupCommand, InstallWritesPathAndExtBeforeRunningTheChain)
{
    int status = -1;
    std::string out = runCommand(env + setup + " install --path " + root + "/spool/capture --ext .prn 2>&1", &status);
    // Exit code 1 means the chain failed; 2, checked further down, means the arguments were
    // refused.
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("INSTALL 2000 AddMonitor"), std::string::npos) << out;
    // The folder and the stored values exist although the chain failed at AddMonitor, which shows
    // they were written before it ran.
    EXPECT_TRUE(fs::is_directory(root + "/spool/capture"));
    std::ifstream hive(root + "/machine.toml");
    std::stringstream text;
    text << hive.rdbuf();
    EXPECT_NE(text.str().find(root + "/spool/capture"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(".prn"), std::string::npos) << text.str();

    out = runCommand(env + setup + " install --path relative/folder 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    out = runCommand(env + setup + " uninstall extra 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("'extra'"), std::string::npos) << out;
}

// Without --ext the capture extension is ".tmp", the one the editor treats as
// a captured job; the output says what is done in Linux terms.
TEST_F(SetupCommand, InstallDefaultsToTmpSaysWhatItDoesAndHelps)
{
    int status = -1;
    std::string out = runCommand(env + setup + " install --path " + root + "/spool/capture 2>&1", &status);
    EXPECT_NE(out.find("set the capture folder " + root + "/spool/capture and the extension .tmp"), std::string::npos)
        << out;
    // The output gives the position in a three-character field, then the same Linux text the
    // dialog shows for that step.
    EXPECT_NE(out.find("[  0] begin the installation"), std::string::npos) << out;
    EXPECT_EQ(out.find("kestport.dll"), std::string::npos) << out;
    std::ifstream hive(root + "/machine.toml");
    std::stringstream text;
    text << hive.rdbuf();
    // The quotes are part of the search, so the extension must be stored as a whole value.
    EXPECT_NE(text.str().find("\".tmp\""), std::string::npos) << text.str();

    // Installed again without --ext, an extension set before stays.
    out = runCommand(env + setup + " install --path " + root + "/spool/capture --ext .prn 2>&1", &status);
    out = runCommand(env + setup + " install --path " + root + "/spool/capture 2>&1", &status);
    EXPECT_NE(out.find("and the extension .prn"), std::string::npos) << out;

    for (const char* help : {" install --help", " uninstall --help", " --help"}) {
        out = runCommand(env + setup + help + " 2>&1", &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << help << ": " << out;
        EXPECT_NE(out.find("usage: orvalis-setup"), std::string::npos) << out;
    }
    // The shell takes 2>&1 as a redirection, so --ext really is the last argument and has no
    // value.
    out = runCommand(env + setup + " install --ext 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("--ext needs a value"), std::string::npos) << out;
    out = runCommand(env + setup + " install --bogus 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("unknown option '--bogus'"), std::string::npos) << out;
}

// The machine keeps what install set: the capture folder set before when no
// --path is given, and the mark that the printer is meant to be there (even
// when CUPS did not answer), which uninstall removes.
TEST_F(SetupCommand, InstallMarksThePrinterWantedAndKeepsTheFolderSetBefore)
{
    // Reads the file afresh on each call, so a check sees what the latest command left behind.
    auto machine = [this] {
        std::ifstream hive(root + "/machine.toml");
        std::stringstream text;
        text << hive.rdbuf();
        return text.str();
    };
    int status = -1;
    std::string out = runCommand(env + setup + " install --path " + root + "/spool/mine 2>&1", &status);
    EXPECT_NE(machine().find("\"Printer\" = 1"), std::string::npos) << machine();
    out = runCommand(env + setup + " install 2>&1", &status);
    // The trailing "and" pins the end of the folder name, so a longer one such as mine2 would not
    // match.
    EXPECT_NE(out.find("set the capture folder " + root + "/spool/mine and"), std::string::npos) << out;
    EXPECT_NE(machine().find(root + "/spool/mine"), std::string::npos) << machine();

    out = runCommand(env + setup + " uninstall 2>&1", &status);
    // Searches for the key without its value: uninstall has to remove the entry, not set it to 0.
    // The capture folder stays.
    EXPECT_EQ(machine().find("\"Printer\""), std::string::npos) << machine();
    EXPECT_NE(machine().find(root + "/spool/mine"), std::string::npos) << machine();
}

} // namespace
} // namespace orvalis::install

#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

namespace orvalis::install {
namespace {

// With a QApplication, Install shows the progress dialog 103 and its boxes as
// Qt windows; here every box is answered as soon as it shows.
TEST(Exports, InstallWithAnApplicationRunsTheChainInTheQtDialog)
{
    app();
    char tmpl[] = "/tmp/install-qt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    // Headless mode would keep the dialog from showing, and the variable may come from the
    // caller's environment.
    unsetenv("ORVALIS_HEADLESS");
    setenv("CUPS_SERVER", "127.0.0.1:9", 1); // nothing listens: AddMonitor is the first step to fail
    setenv("ORVALIS_CUPS_SERVERBIN", (root + "/serverbin").c_str(), 1);
    setenv("ORVALIS_CUPS_DRIVERDIR", (root + "/drivers").c_str(), 1);
    void* lib = dlopen(ORVALIS_TEST_LIBINSTALL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto install = reinterpret_cast<int (*)(void*, void*, const char*)>(dlsym(lib, "Install"));
    ASSERT_NE(install, nullptr);

    // The timer's lambda holds these by reference. They are declared before the timer, so they
    // outlive it.
    std::vector<std::string> boxes;
    bool dialogSeen = false;
    int lastPosition = -1;
    // install() returns only when the chain is over, so the windows can be observed only from a
    // timer fired by the event loop running inside that call.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (w->objectName() == "103") {
                dialogSeen = true;
                if (auto* bar = w->findChild<QProgressBar*>("1000"))
                    lastPosition = bar->value();
            }
            // Accepting ends the box's own event loop; without it install() would wait forever. It
            // also hides the box, so the next tick does not record it twice.
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxes.push_back(box->windowTitle().toStdString());
                box->accept();
            }
        }
    });
    watcher.start(10);
    EXPECT_EQ(install(nullptr, nullptr, nullptr), 0);
    watcher.stop();
    EXPECT_TRUE(dialogSeen);
    // The last value a tick saw, short of the 100 a complete run reaches.
    EXPECT_EQ(lastPosition, 55);
    // Comparing the whole list also proves that no second box follows the failure.
    EXPECT_EQ(boxes, std::vector<std::string>{"INSTALL 2000 AddMonitor"});
    unsetenv("CUPS_SERVER");
    fs::remove_all(root);
}

} // namespace
} // namespace orvalis::install

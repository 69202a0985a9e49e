// The installer's chains, sequences and removal against the fake spooler.
#include "fake_spooler.h"
#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orvalis::install {
namespace {

using Shown = std::vector<std::pair<std::string, int>>;

// Holds a fresh fake spooler, message sink and host for each test. A test first changes
// spooler.files, printers or failures, then lists the boxes it expects in their order, and calls
// install() last, because the chain runs to its end inside that call. What happened is then read
// from spooler, sink and host.window.
class Chain : public testing::Test {
protected:
    void SetUp() override
    {
        // The setup's source folder holds the Windows 2000 files.
        for (const char* f : {"kestport.dll", "plr32nt.dll", "RASDD.DLL", "RASDDUI.DLL", "RASDDUI.GID", "RASDDUI.HLP"})
            spooler.files.insert(std::string("/src/") + f);
    }
    // Runs the whole chain and returns its result, 1 or 0. The default source is the folder filled
    // in SetUp; std::nullopt stands for an installation without a source folder.
    int install(Family family, std::optional<std::string> source = "/src")
    {
        return installPrinter(family, spooler, sink, host, std::move(source));
    }
    // The titles of the boxes in the order they were shown, so comparing the whole vector also
    // proves that no further box came up.
    std::vector<std::string> captions() const
    {
        std::vector<std::string> out;
        for (const auto& s : sink.shown())
            out.push_back(s.caption);
        return out;
    }

    FakeSpooler spooler;
    // Whatever the sink reports through this callback becomes a test failure, so the tests need no
    // check of their own for it.
    ScriptedMessageSink sink{[](const std::string& f) { ADD_FAILURE() << f; }};
    RecordingHost host;
};

// The position runs twice: 0 to 6 over the file copies, then again from 0 to 100 over the
// registration. Since no old printer exists, the chain goes from opening it at 10 straight to 50,
// without the removal steps between. The last two rows have the same text because the position
// moves on to 100 while "ClosePrinter" is still shown.
const Shown kFresh2000 = {
    {"Begin install", 0},
    {"Copy kestport.dll", 1},
    {"Copy plr32nt.dll", 2},
    {"Copy RASDD.DLL", 3},
    {"Copy RASDDUI.DLL", 4},
    {"Copy RASDDUI.GID", 5},
    {"Copy RASDDUI.HLP", 6},
    {"Uninstall previous driver", 0},
    {"Open previous printer", 10},
    {"Install new printer", 50},
    {"AddMonitor", 55},
    {"GetPrinterDriverDirectory", 70},
    {"AddPrinterDriver", 75},
    {"AddPrinter", 85},
    {"ClosePrinter", 95},
    {"ClosePrinter", 100},
};

// The reference run for this family: nothing is installed yet and no operation fails, so the lists
// checked here are the full ones that the other tests shorten or vary.
TEST_F(Chain, Windows2000FreshInstallCopiesRegistersAndCreatesThePrinterOnKst)
{
    sink.expect(-1, kIdOk, "Install printer driver OK");
    EXPECT_EQ(install(Family::Win2000), 1);
    EXPECT_EQ(host.window.caption, "Install Printer driver for 2000");
    EXPECT_EQ(host.window.shown, kFresh2000);
    EXPECT_EQ(captions(), std::vector<std::string>{"INSTALL NT"});

    // The monitor's library goes to the system folder and the other five files to the driver
    // folder. The fake's two different paths, /system and /drivers, make a mix-up visible.
    EXPECT_EQ(spooler.callsOf("CopyFile"),
              (std::vector<std::string>{"CopyFile /src/kestport.dll -> /system/kestport.dll",
                                        "CopyFile /src/plr32nt.dll -> /drivers/plr32nt.dll",
                                        "CopyFile /src/RASDD.DLL -> /drivers/RASDD.DLL",
                                        "CopyFile /src/RASDDUI.DLL -> /drivers/RASDDUI.DLL",
                                        "CopyFile /src/RASDDUI.GID -> /drivers/RASDDUI.GID",
                                        "CopyFile /src/RASDDUI.HLP -> /drivers/RASDDUI.HLP"}));
    EXPECT_EQ(spooler.callsOf("AddMonitor"), std::vector<std::string>{"AddMonitor KST|Windows NT x86|kestport.dll"});
    EXPECT_TRUE(spooler.callsOf("AddPort").empty()) << "the monitor provides KST: itself";
    // Asserted rather than expected: with an empty vector the element access below would be
    // undefined.
    ASSERT_EQ(spooler.drivers.size(), 1u);
    EXPECT_EQ(spooler.drivers[0].version, 3u);
    // The driver is registered with lower-case names while the copies above keep RASDD.DLL in
    // capitals. Windows file names ignore case, so both mean the same file; a comparison of these
    // strings does not.
    EXPECT_EQ(spooler.drivers[0].driverPath, "/drivers/rasdd.dll");
    EXPECT_EQ(spooler.drivers[0].dataFile, "/drivers/plr32nt.dll");
    EXPECT_EQ(spooler.drivers[0].configFile, "/drivers/rasddui.dll");
    ASSERT_EQ(spooler.added.size(), 1u);
    const PrinterInfo& p = spooler.added[0];
    EXPECT_EQ(p.name, "Orvalis");
    EXPECT_EQ(p.port, "KST:");
    EXPECT_EQ(p.driver, "Orvalis");
    EXPECT_EQ(p.comment, "Orvalis");
    EXPECT_EQ(p.printProcessor, "Winprint");
    EXPECT_EQ(p.dataType, "RAW");
    EXPECT_EQ(p.attributes, 0x1042u);
}

// The state after an earlier installation: the printer exists, the six target files are in place
// and the monitor is registered. The run has to remove and recreate the printer but leave the
// files alone.
TEST_F(Chain, SecondInstallationRemovesTheOldPrinterAndKeepsCopiedFiles)
{
    spooler.printers.insert("Orvalis");
    for (const char* f : {"/system/kestport.dll", "/drivers/plr32nt.dll", "/drivers/RASDD.DLL", "/drivers/RASDDUI.DLL",
                          "/drivers/RASDDUI.GID", "/drivers/RASDDUI.HLP"})
        spooler.files.insert(f);
    // AddMonitor fails with this code in the fake, yet the chain takes it as success, which is why
    // no error box is expected.
    spooler.failures["AddMonitor"] = kErrorPrintMonitorAlreadyInstalled;
    sink.expect(-1, kIdOk, "Install printer driver OK");
    EXPECT_EQ(install(Family::Win2000), 1);
    // A copy is skipped when its target exists, although the source files are there too.
    EXPECT_TRUE(spooler.callsOf("CopyFile").empty());
    // The old printer is closed after its deletion, the new one at the end.
    EXPECT_EQ(spooler.callsOf("ClosePrinter Orvalis").size(), 2u);
    for (const char* call : {"SetPrinter(PURGE) Orvalis", "DeletePrinter Orvalis", "DeletePrinterDriver Windows NT x86|Orvalis", "DeletePort KST",
                             "DeleteMonitor Windows NT x86|KST"})
        EXPECT_EQ(spooler.callsOf(call).size(), 1u) << call;
    // The fake refuses to add a name it still holds, so this also depends on DeletePrinter having
    // erased the old entry before AddPrinter put it back.
    EXPECT_EQ(spooler.printers.count("Orvalis"), 1u);
    Shown expectedMiddle = {{"Open previous printer", 10}, {"Purge printer", 15}, {"Delete printer", 25}, {"Close printer", 30}, {"Delete printer driver", 35}, {"Delete port", 40}, {"Delete port monitor", 45}, {"Install new printer", 50}};
    Shown shown = host.window.shown;
    // std::search wants the eight rows as one unbroken run, so an extra, missing or swapped
    // removal step fails the test. The copies before and the registration after do not matter
    // here.
    auto at = std::search(shown.begin(), shown.end(), expectedMiddle.begin(), expectedMiddle.end());
    EXPECT_NE(at, shown.end());
}

// Without a folder the copy phase ends after its first step: row 1 is the first copy and row 2 is
// already the uninstall heading, where a run with a source shows six copy rows. The registration
// still takes place.
TEST_F(Chain, WithoutSourceFolderEveryCopyIsSkipped)
{
    sink.expect(-1, kIdOk, "Install printer driver OK");
    EXPECT_EQ(install(Family::Win2000, std::nullopt), 1);
    EXPECT_TRUE(spooler.callsOf("CopyFile").empty());
    // Guards the accesses to rows 1 and 2 below.
    ASSERT_GE(host.window.shown.size(), 3u);
    EXPECT_EQ(host.window.shown[1], (std::pair<std::string, int>{"Copy kestport.dll", 1}));
    EXPECT_EQ(host.window.shown[2], (std::pair<std::string, int>{"Uninstall previous driver", 0}));
    EXPECT_EQ(spooler.added.size(), 1u);
}

// Two of the six source files are gone, which leaves 6 - 2 = 4 copies. The chain finds this out
// through fileExists(), so the missing ones leave no entry in calls, and the one expected box
// shows that nobody is told.
TEST_F(Chain, Windows2000SkipsMissingSourceFilesSilently)
{
    spooler.files.erase("/src/RASDDUI.GID");
    spooler.files.erase("/src/RASDDUI.HLP");
    sink.expect(-1, kIdOk, "Install printer driver OK");
    EXPECT_EQ(install(Family::Win2000), 1);
    EXPECT_EQ(spooler.callsOf("CopyFile").size(), 4u);
}

// Here a missing source file is fatal, unlike in the Windows 2000 chain. The copies come before
// the removal, so a stop at copy 5 leaves the existing printer as it was; the empty OpenPrinter
// list proves that it was not even looked up.
TEST_F(Chain, XpMissingHelpIndexEndsBeforeTheOldPrinterIsTouched)
{
    spooler.printers.insert("Orvalis");
    spooler.files.erase("/src/RASDDUI.GID");
    sink.expect(-1, kIdOk);
    EXPECT_EQ(install(Family::Xp), 0);
    EXPECT_EQ(captions(), std::vector<std::string>{"INSTALL XP, rasddui.gid introuvable"});
    EXPECT_TRUE(spooler.callsOf("OpenPrinter").empty());
    EXPECT_EQ(host.window.caption, "Install Printer driver");
    EXPECT_EQ(host.window.shown.back(), (std::pair<std::string, int>{"Copy RASDDUI.GID", 5}));
}

// This family registers the same library under a different monitor name, KESTPORT instead of KST.
// Removal has to use the matching name, which the Uninstall tests check.
TEST_F(Chain, XpRegistersKestportAndEndsWithItsOwnCaption)
{
    sink.expect(-1, kIdOk, "Install printer driver OK");
    EXPECT_EQ(install(Family::Xp), 1);
    EXPECT_EQ(spooler.callsOf("AddMonitor"), std::vector<std::string>{"AddMonitor KESTPORT|Windows NT x86|kestport.dll"});
    EXPECT_EQ(captions(), std::vector<std::string>{"INSTALL XP"});
}

// This family has a monitor library of its own, and its monitor does not bring the port along, so
// the chain adds PLR32 itself. The printer is then attached to "PLR32:", with the colon that
// AddPort goes without.
TEST_F(Chain, Nt4AddsItsPortThroughThePlr32Monitor)
{
    // Added here because the files put in place by SetUp do not include it.
    spooler.files.insert("/src/plr32mon.dll");
    sink.expect(-1, kIdOk, "Install printer driver OK");
    EXPECT_EQ(install(Family::Nt4), 1);
    EXPECT_EQ(host.window.caption, "Install Printer driver");
    EXPECT_EQ(host.window.shown[1], (std::pair<std::string, int>{"Copy plr32mon.dll", 1}));
    EXPECT_EQ(spooler.callsOf("CopyFile")[0], "CopyFile /src/plr32mon.dll -> /system/plr32mon.dll");
    EXPECT_EQ(spooler.callsOf("AddMonitor"), std::vector<std::string>{"AddMonitor PLR32|Windows NT x86|plr32mon.dll"});
    EXPECT_EQ(spooler.callsOf("AddPort"), std::vector<std::string>{"AddPort PLR32"});
    ASSERT_EQ(spooler.added.size(), 1u);
    EXPECT_EQ(spooler.added[0].port, "PLR32:");
    // Looks for text and position together: the extra step sits at 65, between AddMonitor at 55
    // and GetPrinterDriverDirectory at 70.
    auto addPort = std::find(host.window.shown.begin(), host.window.shown.end(), std::pair<std::string, int>{"AddPort", 65});
    EXPECT_NE(addPort, host.window.shown.end());
}

// One failing operation of the Windows 2000 chain: its error caption, whether
// the chain goes on, and the last text line shown.
struct FailingStep {
    const char* name;
    // Used as a key of FakeSpooler::failures, so it may be a bare operation name or carry the
    // detail of one particular call.
    const char* operation;
    int error;
    // The removal steps run when there is an old printer to open, so rows that fail one of them
    // need this set.
    bool printerExists;
    const char* caption; // nullptr: no box
    bool goesOn;
    // Compared when the chain stops; rows that go on leave it empty.
    const char* lastText;
};

class ChainFailure : public Chain, public testing::WithParamInterface<FailingStep> { };

// Derives the boxes, the result and the last text from one row. For add_monitor_ends, with error
// 126 and goesOn false, that is one box "error 126" titled "INSTALL 2000 AddMonitor", the result 0
// and "AddMonitor" as the last text. A row that goes on gets the closing success box as well and
// the result 1.
TEST_P(ChainFailure, ShowsTheSystemTextUnderTheStepsCaption)
{
    const FailingStep& f = GetParam();
    spooler.failures[f.operation] = f.error;
    if (f.printerExists)
        spooler.printers.insert("Orvalis");
    if (f.caption)
        sink.expect(-1, kIdOk, "error " + std::to_string(f.error));
    // Queued after the error box, since a chain that goes on reports success at its very end.
    if (f.goesOn)
        sink.expect(-1, kIdOk, "Install printer driver OK");
    EXPECT_EQ(install(Family::Win2000), f.goesOn ? 1 : 0);
    std::vector<std::string> expected;
    if (f.caption)
        expected.push_back(f.caption);
    if (f.goesOn)
        expected.push_back("INSTALL NT");
    EXPECT_EQ(captions(), expected);
    if (f.caption) {
        // Index 0 is the error box, as it comes before any success box. The mask leaves just the
        // icon bits of the style.
        EXPECT_EQ(sink.shown()[0].style & kMbIconMask, unsigned(kMbIconExclamation));
    }
    if (!f.goesOn) {
        EXPECT_EQ(host.window.shown.back().first, f.lastText);
    }
}

// The rows fall into three kinds: failures that show a box and go on, failures that show a box and
// stop, and failures or error codes that pass without a box. The copy row names one exact copy,
// because a bare "CopyFile" would fail all six and show six boxes. In the ClosePrinter row there
// is no old printer, so the failing call is the one that closes the new printer.
INSTANTIATE_TEST_SUITE_P(
    Steps, ChainFailure,
    testing::Values(
        FailingStep{"copy_fails_and_goes_on", "CopyFile /src/RASDD.DLL -> /drivers/RASDD.DLL", 5, false, "INSTALL 2000 copy RASDD.DLL", true, ""},
        FailingStep{"system_folder_unknown_goes_on", "GetSystemDirectory", 3, false, "INSTALL 2000 GetSystemDirectory", true, ""},
        FailingStep{"purge_ends", "SetPrinter(PURGE)", 5, true, "INSTALL 2000 SetPrinter(PURGE)", false, "Purge printer"},
        FailingStep{"delete_printer_ends", "DeletePrinter", 5, true, "INSTALL 2000 DeletePrinter", false, "Delete printer"},
        FailingStep{"delete_driver_goes_on", "DeletePrinterDriver", 3001, true, "INSTALL 2000 DeletePrinterDriver", true, ""},
        FailingStep{"delete_port_is_ignored", "DeletePort", 5, true, nullptr, true, ""},
        FailingStep{"delete_monitor_is_ignored", "DeleteMonitor", 5, true, nullptr, true, ""},
        FailingStep{"monitor_in_use_counts_as_success", "AddMonitor", kErrorPrintMonitorInUse, false, nullptr, true, ""},
        FailingStep{"add_monitor_ends", "AddMonitor", 126, false, "INSTALL 2000 AddMonitor", false, "AddMonitor"},
        FailingStep{"driver_already_installed_counts_as_success", "AddPrinterDriver", kErrorPrinterDriverAlreadyInstalled, false, nullptr, true, ""},
        FailingStep{"add_driver_ends", "AddPrinterDriver", 2, false, "INSTALL 2000 AddPrinterDriver", false, "AddPrinterDriver"},
        FailingStep{"add_printer_ends", "AddPrinter", 1797, false, "INSTALL 2000 AddPrinter", false, "AddPrinter"},
        FailingStep{"close_printer_ends", "ClosePrinter", 6, false, "INSTALL 2000 ClosePrinter", false, "ClosePrinter"}),
    [](const testing::TestParamInfo<FailingStep>& row) { return std::string(row.param.name); });

// kestport.dll goes to the system folder, so five of the six copies ask for the driver folder and
// go on after their box. The registration asks once more and cannot do without it: 5 + 1 = 6
// boxes, and the printer is not added.
TEST_F(Chain, DriverFolderUnknownAtTheEndStopsTheChain)
{
    spooler.driverDir.reset();
    // Five copy steps report the folder, then step 23 ends the chain.
    for (int i = 0; i < 6; ++i)
        sink.expect(-1, kIdOk);
    EXPECT_EQ(install(Family::Win2000), 0);
    std::vector<std::string> c = captions();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c.front(), "INSTALL 2000 GetPrinterDriverDirectory");
    EXPECT_EQ(c.back(), "INSTALL 2000 GetPrinterDriverDirectory");
    EXPECT_TRUE(spooler.added.empty());
}

// These systems are installed without the step-by-step window. The announcement comes first, then
// a box for each of the four failed copies, which makes the five captions checked below. The
// copies fail, yet the driver and the printer are still registered and the result is 1.
TEST_F(Chain, Windows9xInstallsItsOwnDriverOnLpt1)
{
    for (const char* f : {"pelod32.drv", "unidrv.dll", "unidrv.hlp", "iconlib.dll"})
        spooler.files.insert(std::string("/src/") + f);
    spooler.failures["CopyFile"] = 5;
    sink.expect(-1, kIdOk, "Install 95/98/Me printer driver");
    for (int i = 0; i < 4; ++i)
        sink.expect(-1, kIdOk, "error 5");
    EXPECT_EQ(install(Family::Win9x), 1);
    EXPECT_EQ(captions(), (std::vector<std::string>{"INSTALL.DLL", "INSTALL 98 copy pelod32.drv Failed", "INSTALL 98 copy unidrv.dll Failed", "INSTALL 98 copy unidrv.hlp Failed", "INSTALL 98 copy iconlib.dll Failed"}));
    ASSERT_EQ(spooler.drivers.size(), 1u);
    EXPECT_EQ(spooler.drivers[0].environment, "Windows 4.0");
    // The folder comes from the fake as "/drivers" and is joined to the file name with a
    // backslash, hence the mixed separators.
    EXPECT_EQ(spooler.drivers[0].driverPath, "/drivers\\PELOD22.DRV");
    EXPECT_EQ(spooler.drivers[0].version, 1024u);
    ASSERT_EQ(spooler.added.size(), 1u);
    EXPECT_EQ(spooler.added[0].port, "LPT1:");
    EXPECT_EQ(spooler.added[0].comment, "Fax over IP");
    EXPECT_EQ(spooler.added[0].attributes, 0x40u);
    EXPECT_TRUE(host.window.shown.empty()) << "no progress window on these systems";
}

// Both errors show a box, but they differ in the result: an existing printer, shown as error 1802,
// gives 1, and error 5 gives 0. The driver files of this family are not in /src here, so no copy
// boxes come between.
TEST_F(Chain, Windows9xExistingPrinterCountsAsInstalled)
{
    spooler.failures["AddPrinter"] = kErrorPrinterAlreadyExists;
    sink.expect(-1, kIdOk, "Install 95/98/Me printer driver");
    sink.expect(-1, kIdOk, "error 1802");
    EXPECT_EQ(install(Family::Win9x), 1);
    spooler.failures["AddPrinter"] = 5;
    sink.expect(-1, kIdOk, "Install 95/98/Me printer driver");
    sink.expect(-1, kIdOk, "error 5");
    EXPECT_EQ(install(Family::Win9x), 0);
    EXPECT_EQ(captions().back(), "INSTALL 95 AddPrinter");
}

// Both families get a message and the result 1, although nothing is installed. The empty call list
// shows that the spooler is not asked at all.
TEST_F(Chain, SystemsWithoutThePrinterSaySo)
{
    sink.expect(-1, kIdOk, "Can't install printer for Win32s");
    EXPECT_EQ(install(Family::Win32s), 1);
    sink.expect(-1, kIdOk, "Can't install printer for this system");
    EXPECT_EQ(install(Family::OtherNt), 1);
    EXPECT_EQ(captions(), (std::vector<std::string>{"Install printer driver", "Install printer driver"}));
    EXPECT_TRUE(spooler.calls.empty());
}

// Comparing the whole call list fixes the order. The printer is deleted and its handle closed
// before the driver goes, since Windows refuses to delete a driver that a printer still uses, and
// the port goes before its monitor.
TEST(Uninstall, Windows2000RemovesPrinterDriverPortAndMonitor)
{
    FakeSpooler spooler;
    spooler.printers.insert("Orvalis");
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    EXPECT_EQ(uninstallPrinter(Family::Win2000, spooler, sink), 1);
    EXPECT_EQ(spooler.calls, (std::vector<std::string>{"OpenPrinter Orvalis", "SetPrinter(PURGE) Orvalis", "DeletePrinter Orvalis", "ClosePrinter Orvalis", "DeletePrinterDriver Windows NT x86|Orvalis", "DeletePort KST", "DeleteMonitor Windows NT x86|KST"}));
    EXPECT_TRUE(spooler.printers.empty());
}

// A missing printer is no error: there is no box and the result is 1. The driver removal is
// skipped together with the printer steps, while port and monitor are removed regardless, the
// monitor under this family's own name.
TEST(Uninstall, WithoutThePrinterOnlyPortAndMonitorAreRemoved)
{
    FakeSpooler spooler;
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    EXPECT_EQ(uninstallPrinter(Family::Xp, spooler, sink), 1);
    EXPECT_EQ(spooler.calls,
              (std::vector<std::string>{"OpenPrinter Orvalis", "DeletePort KST", "DeleteMonitor Windows NT x86|KESTPORT"}));
}

// A failed deletion ends the removal, so the port is left in place. Spooler and sink are made anew
// in each round, which keeps shown()[0] the box of the family being tested.
TEST(Uninstall, FailureShowsTheFamilysCaptionAndGivesZero)
{
    for (auto [family, caption] : {std::pair{Family::Win2000, "INSTALL NT DeletePrinter"},
                                   std::pair{Family::Xp, "INSTALL XP DeletePrinter"}}) {
        FakeSpooler spooler;
        spooler.printers.insert("Orvalis");
        spooler.failures["DeletePrinter"] = 5;
        ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
        sink.expect(-1, kIdOk, "error 5");
        EXPECT_EQ(uninstallPrinter(family, spooler, sink), 0);
        EXPECT_EQ(sink.shown()[0].caption, caption);
        EXPECT_TRUE(spooler.callsOf("DeletePort").empty());
    }
}

// Unlike the families above, this one returns 1 even after a failure. The last call is the close,
// so the printer handle is released and neither port nor monitor is touched after the failed
// purge.
TEST(Uninstall, Windows9xFailuresCloseAndGiveOne)
{
    FakeSpooler spooler;
    spooler.printers.insert("Orvalis");
    spooler.failures["SetPrinter(PURGE)"] = 5;
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    sink.expect(-1, kIdOk, "error 5");
    EXPECT_EQ(uninstallPrinter(Family::Win9x, spooler, sink), 1);
    EXPECT_EQ(sink.shown()[0].caption, "INSTALL 95 SetPrinter(PURGE)");
    EXPECT_EQ(spooler.calls.back(), "ClosePrinter Orvalis");

    sink.expect(-1, kIdOk, "Can't uninstall printer on Win32s");
    EXPECT_EQ(uninstallPrinter(Family::Win32s, spooler, sink), 1);
}

// The result is 0 in all three cases, so a caller can tell success from failure by the buffer
// alone: a path, or an empty string.
TEST(PrinterDir, FillsTheBufferOrEmptiesItWithABox)
{
    FakeSpooler spooler;
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    char buffer[255];
    EXPECT_EQ(getPrinterDir(spooler, sink, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/drivers");

    spooler.failures["GetPrinterDriverDirectory"] = 5;
    sink.expect(-1, kIdOk, "error 5");
    EXPECT_EQ(getPrinterDir(spooler, sink, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(sink.shown()[0].caption, "Error INSTALL.DLL GetPrinterDriverDirectory");
    EXPECT_EQ(sink.shown()[0].style & kMbIconMask, unsigned(kMbIconInformation));

    // The failure has to be cleared first, or the call would end there again and not reach the
    // length check. The path is then 1 + 300 = 301 characters, too long for 255 bytes with its
    // terminator, and the buffer is emptied instead of getting a cut-off path.
    spooler.failures.clear();
    spooler.driverDir = "/" + std::string(300, 'd');
    sink.expect(-1, kIdOk);
    EXPECT_EQ(getPrinterDir(spooler, sink, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(Headless, PrintsTheCaptionAndEachStepWithItsPosition)
{
    FakeSpooler spooler;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    // Messages and steps are written to the same stream, so the test can check their order as
    // well, such as the success message right after "[100] done".
    StreamMessageSink messages(out);
    HeadlessChainHost host(out);
    EXPECT_EQ(installPrinter(Family::Win2000, spooler, messages, host, std::nullopt), 1);
    // Closing flushes the stream and brings text and size up to date; before that they may not
    // cover all the output. The buffer then belongs to the caller, who copies it and frees it.
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    // What is done on Linux, never the Windows file names of the steps.
    EXPECT_EQ(printed.rfind("Install the printer Orvalis (CUPS)\n[  0] begin the installation\n"
                            "[  1] install the CUPS backend kst\n",
                            0),
              0u)
        << printed;
    EXPECT_NE(printed.find("[ 55] check the CUPS backend kst\n"), std::string::npos);
    EXPECT_NE(printed.find("[ 85] add the printer Orvalis to CUPS\n"), std::string::npos);
    EXPECT_NE(printed.find("[100] done\nINSTALL NT: Install printer driver OK\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(".dll"), std::string::npos) << printed;
}

} // namespace
} // namespace orvalis::install

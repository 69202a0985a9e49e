// The PPD and plr32nt.so against the minidriver data they are built from.
#include "orvalis/plr32nt/plr32nt_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvalis::plr32nt {
namespace {

std::string ppdPath()
{
    return ORVALIS_TEST_PPD;
}

std::string libraryPath()
{
    return ORVALIS_TEST_PLR32NT_SO;
}

std::string runCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    *status = pclose(pipe);
    return out;
}

TEST(DriverData, DisplayNamesFillInTheDotsPerInch)
{
    // The true figures of the pages made: 8 dots per millimetre across (102
    // for the doubled dots of SR2), and the two normal ones told apart.
    EXPECT_EQ(displayName(kResolutions[0]), "NORMAL (102 * 98)");
    EXPECT_EQ(displayName(kResolutions[1]), "FIN (204 * 196)");
    EXPECT_EQ(displayName(kResolutions[2]), "NORMAL (204 * 98)");
    EXPECT_STREQ(stringText(kModelNameId), "Orvalis");
    EXPECT_EQ(stringText(2), nullptr);
    EXPECT_EQ(maxRowBytes(204), 200);
    EXPECT_EQ(maxRowBytes(102), 100);
    EXPECT_EQ(maxRows(196), 2256);
    EXPECT_EQ(maxRows(98), 1128);
}

TEST(DriverData, PpdListsTheResolutionsInTheModelsOrder)
{
    std::ifstream in(ppdPath());
    ASSERT_TRUE(in) << ppdPath();
    std::regex option(R"(^\*Resolution (\d+)x(\d+)dpi/([^:]+): "<</HWResolution\[(\d+) (\d+)\]/cupsBitsPerColor 1/cupsColorSpace 3)");
    std::vector<std::string> names;
    std::string line;
    bool a4Area = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, option)) {
            const Resolution& r = kResolutions[names.size() % 3];
            EXPECT_EQ(std::stoi(m[1]), r.xdpi);
            EXPECT_EQ(std::stoi(m[2]), r.ydpi);
            EXPECT_EQ(std::stoi(m[4]), r.xdpi);
            EXPECT_EQ(std::stoi(m[5]), r.ydpi);
            names.push_back(m[3]);
        }
        if (line.rfind("*ImageableArea A4/A4:", 0) == 0) {
            double l = 0, b = 0, r = 0, t = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "*ImageableArea A4/A4: \"%lf %lf %lf %lf\"", &l, &b, &r, &t), 4);
            // The printable area in master units, to within a hundredth of a point.
            const double kPointAcross = 0.01 * kMasterUnitsAcross / 72, kPointDown = 0.01 * kMasterUnitsDown / 72;
            EXPECT_NEAR(l * kMasterUnitsAcross / 72, kMarginLeft, kPointAcross);
            EXPECT_NEAR(b * kMasterUnitsDown / 72, kMarginBottom, kPointDown);
            EXPECT_NEAR((r - l) * kMasterUnitsAcross / 72, kPrintableWidth, kPointAcross);
            EXPECT_NEAR((t - b) * kMasterUnitsDown / 72, kPrintableHeight, kPointDown);
            // Where the A4 sheet (595 points) falls in the fax row once the
            // import puts the printable area from dot 64: centred, to a dot.
            const double sheetLeft = kRowDataStartDots - l * kMasterUnitsAcross / 72;
            const double sheetRight = sheetLeft + 595.0 * kMasterUnitsAcross / 72;
            EXPECT_NEAR(sheetLeft, kFaxRowDots - sheetRight, 1.0);
            EXPECT_LE((r - l) * kMasterUnitsAcross / 72, kFaxRowDots - kRowDataStartDots);
            a4Area = true;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{displayName(kResolutions[0]), displayName(kResolutions[1]), displayName(kResolutions[2])}));
    EXPECT_TRUE(a4Area);
}

TEST(DriverData, PpdPassesCupstestppd)
{
    int status = -1;
    std::string out = runCommand("command -v cupstestppd >/dev/null 2>&1 || echo missing", &status);
    if (out.find("missing") != std::string::npos)
        GTEST_SKIP() << "cupstestppd is not installed (package cups-client)";
    // The filter is installed with the printer, not with the test: its absence is only a warning.
    out = runCommand("cupstestppd -W filters '" + ppdPath() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("PASS"), std::string::npos) << out;
}

TEST(DriverData, LibraryExportsOnlyBInitProcWhichReturnsTrue)
{
    void* lib = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using InitProc = int (*)(void*, void*);
    auto init = reinterpret_cast<InitProc>(dlsym(lib, "bInitProc"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(nullptr, lib), 1);
    dlclose(lib);

    int status = -1;
    std::string out = runCommand("nm -D --defined-only '" + libraryPath() + "'", &status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // The fuzz build's coverage instrumentation adds the bounds of its
        // sections: they are the linker's, not the library's.
        if (name.starts_with("__start___sancov_") || name.starts_with("__stop___sancov_"))
            continue;
        if (type == "T" || type == "D" || type == "B" || type == "R")
            exported.insert(name);
    }
    EXPECT_EQ(exported, std::set<std::string>{"bInitProc"});
}

} // namespace
} // namespace orvalis::plr32nt

// PLRPaint exports, the context, the tables and the coordinate conversions.
#include "plrpaint_library.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <vector>

// Checks the paint library from outside and from inside. One test compares its exported symbols
// with a fixed list, read by running nm on the shared object; the others call it through the
// fixture's lib table and look straight into the context behind ctx. InitStretchAllign fills
// position and count tables for a screen size and a fax size, and the point and rectangle
// conversions are then checked against those tables, so each such test sets its own sizes first.
extern char** environ;

namespace plrpaint_test {
namespace {

// The defined dynamic symbols of a shared object, as nm lists them.
std::set<std::string> definedDynamicSymbols(const std::string& path)
{
    // An empty set comes back when the pipe or the spawn fails. It cannot equal the expected
    // names, so a missing nm fails the test instead of passing it.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string nm = "nm", dyn = "-D", defined = "--defined-only";
    std::string target = path;
    char* argv[] = {nm.data(), dyn.data(), defined.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "nm", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would not see end of file
    // after nm exits.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // in write while the parent waited for it.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (rc != 0)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines with fewer than three fields are skipped. A version suffix is cut at the first
        // '@', so name@@V1 gives name; without one, find returns npos and the whole name stays.
        if (fields >> address >> type >> name)
            names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

TEST(PLRPaintExports, ExactlyTheEightNames)
{
    const Library& l = library();
    ASSERT_NE(l.module, nullptr) << l.path << ": " << l.error;
    for (const char* name : {"Init", "Destroy", "InitStretchAllign", "intScreenToFax", "intFaxToScreen",
                             "rectScreenToFax", "rectFaxToScreen", "StretchBW2Gray"})
        EXPECT_NE(dlsym(l.module, name), nullptr) << name;
    // dlsym on a handle also searches the libraries it depends on, so the loop above shows that
    // the names resolve, and the nm list shows that this object defines them and nothing else.
    const std::set<std::string> expected{"Init", "Destroy", "InitStretchAllign",
                                         "intScreenToFax", "intFaxToScreen", "rectScreenToFax",
                                         "rectFaxToScreen", "StretchBW2Gray"};
    EXPECT_EQ(definedDynamicSymbols(l.path), expected);
    EXPECT_EQ(dlsym(l.module, "build"), nullptr);
}

using Context = PaintTest;

TEST_F(Context, InitBuildsTheDefaultTablesAndThePalette)
{
    EXPECT_EQ(ctx->platformKind, 4);
    EXPECT_EQ(ctx->screenWidth, 100);
    EXPECT_EQ(ctx->screenHeight, 100);
    EXPECT_EQ(ctx->faxWidth, 1728);
    EXPECT_EQ(ctx->faxHeight, 2256);
    // Entry n, one past the last screen unit, holds the full fax size, and entry n + 1 repeats it;
    // the next line reads that repeated entry for the rows.
    EXPECT_EQ(ctx->screenToFaxColPositions[100], 1728);
    EXPECT_EQ(ctx->screenToFaxRowPositions[101], 2256);
    EXPECT_EQ(ctx->faxToScreenColPositions[1728], 100);

    const PLRBitmapInfoHeader& h = ctx->grayInfo->header;
    static_assert(sizeof(PLRBitmapInfoHeader) == 40);
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.width, 0);
    EXPECT_EQ(h.height, 0);
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bitCount, 8);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(h.sizeImage, 0u);
    EXPECT_EQ(h.clrUsed, 256u);
    EXPECT_EQ(h.clrImportant, 256u);
    for (int i : {0, 1, 127, 255}) {
        const PLRRgbQuad& c = ctx->grayInfo->colors[i];
        EXPECT_EQ(c.blue, i);
        EXPECT_EQ(c.green, i);
        EXPECT_EQ(c.red, i);
        EXPECT_EQ(c.reserved, 0);
    }
}

TEST_F(Context, DestroyClearsTheHandle)
{
    lib.destroy(&ctx);
    EXPECT_EQ(ctx, nullptr);
    lib.destroy(&ctx); // a cleared handle is ignored
    // Here the pointer to the handle is itself null, unlike the call above, which passes the
    // address of a null handle.
    lib.destroy(nullptr);
}

TEST_F(Context, NullHandleDoesNothing)
{
    EXPECT_EQ(lib.initStretchAllign(nullptr, 10, 10, 10, 10), 0);
    // The odd start values show that a refused call leaves its outputs untouched rather than
    // zeroing them.
    int32_t x = -7, y = -7;
    lib.intScreenToFax(nullptr, 1, 1, &x, &y);
    lib.intFaxToScreen(nullptr, 1, 1, &x, &y);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(y, -7);
    PLRRect in{1, 2, 3, 4}, out{-1, -1, -1, -1};
    lib.rectScreenToFax(nullptr, &in, &out);
    lib.rectFaxToScreen(nullptr, &in, &out);
    EXPECT_EQ(out.left, -1);
    lib.stretchBW2Gray(nullptr, nullptr, nullptr, &out, &in, 0, 0, 0, 0);
    EXPECT_EQ(out.left, -1);
    EXPECT_EQ(lib.init(nullptr), 0);
}

TEST_F(Context, RefusedSizesKeepThePreviousTables)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 4, 4, 10, 10), 1);
    EXPECT_EQ(lib.initStretchAllign(ctx, -1, 4, 10, 10), 0);
    EXPECT_EQ(lib.initStretchAllign(ctx, 4, 4, 10, (1 << 24) + 1), 0);
    EXPECT_EQ(ctx->screenWidth, 4);
    // Converting a point proves that the table contents survived as well as the stored sizes: with
    // 4 over 10, unit 1 lies at 2.5 and its entry is 3.
    int32_t x = 0, y = 0;
    lib.intScreenToFax(ctx, 1, 1, &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
}

// One case for both axes. For n screen units and m fax units the lists hold n + 2 positions, n + 1
// counts and m + 2 positions back, so the closing entries are compared too.
struct BuildRow {
    const char* name;
    int32_t screen;
    int32_t fax;
    std::vector<int32_t> screenToFaxPositions;
    std::vector<int32_t> screenToFaxCounts;
    std::vector<int32_t> faxToScreenPositions;
};

// Lets GoogleTest print a failing parameter by its name; it must stay in the namespace of BuildRow
// to be found.
std::ostream& operator<<(std::ostream& os, const BuildRow& row)
{
    return os << row.name;
}

class BuildTables : public PaintTest, public ::testing::WithParamInterface<BuildRow> { };

TEST_P(BuildTables, SpreadsUnitsAsTheRecurrenceGives)
{
    const BuildRow& row = GetParam();
    // The same numbers for columns and for rows.
    ASSERT_EQ(lib.initStretchAllign(ctx, row.screen, row.screen, row.fax, row.fax), 1);
    const auto n = static_cast<size_t>(row.screen);
    const auto m = static_cast<size_t>(row.fax);
    EXPECT_EQ(std::vector<int32_t>(ctx->screenToFaxColPositions, ctx->screenToFaxColPositions + n + 2),
              row.screenToFaxPositions);
    EXPECT_EQ(std::vector<int32_t>(ctx->screenToFaxColCounts, ctx->screenToFaxColCounts + n + 1),
              row.screenToFaxCounts);
    EXPECT_EQ(std::vector<int32_t>(ctx->faxToScreenColPositions, ctx->faxToScreenColPositions + m + 2),
              row.faxToScreenPositions);
    EXPECT_EQ(std::vector<int32_t>(ctx->screenToFaxRowPositions, ctx->screenToFaxRowPositions + n + 2),
              row.screenToFaxPositions);
    EXPECT_EQ(std::vector<int32_t>(ctx->screenToFaxRowCounts, ctx->screenToFaxRowCounts + n + 1),
              row.screenToFaxCounts);
    EXPECT_EQ(std::vector<int32_t>(ctx->faxToScreenRowPositions, ctx->faxToScreenRowPositions + m + 2),
              row.faxToScreenPositions);
}

// Entries are i * m / n rounded to nearest, halves up. For 4 over 10 that is 0, 2.5, 5, 7.5, 10,
// giving 0, 3, 5, 8, 10 and then 10 again; the counts are the differences 3, 2, 3, 2 and a closing
// 0. Shrinking gives zero counts: in 5 over 4, units 2 and 3 both start at 2. With an empty side,
// the two closing entries still hold the other side's size.
INSTANTIATE_TEST_SUITE_P(
    Tables, BuildTables,
    ::testing::Values(
        BuildRow{"four_screen_over_ten_fax", 4, 10, {0, 3, 5, 8, 10, 10}, {3, 2, 3, 2, 0}, {0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4}},
        BuildRow{"five_screen_over_four_fax", 5, 4, {0, 1, 2, 2, 3, 4, 4}, {1, 1, 0, 1, 1, 0}, {0, 1, 3, 4, 5, 5}},
        BuildRow{"same_size_is_identity", 3, 3, {0, 1, 2, 3, 3}, {1, 1, 1, 0}, {0, 1, 2, 3, 3}},
        BuildRow{"empty_screen", 0, 3, {3, 3}, {0}, {0, 0, 0, 0, 0}},
        BuildRow{"empty_page", 2, 0, {0, 0, 0, 0}, {0, 0, 0}, {2, 2}}),
    [](const ::testing::TestParamInfo<BuildRow>& row) { return std::string(row.param.name); });

TEST_F(Context, CountsAreTheStepsOfThePositionsForAnySizes)
{
    for (int32_t n : {1, 2, 7, 100, 599, 600, 1728})
        for (int32_t m : {1, 3, 10, 783, 1728, 2256}) {
            ASSERT_EQ(lib.initStretchAllign(ctx, n, n, m, m), 1);
            int64_t total = 0;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t step = ctx->screenToFaxColPositions[i + 1] - ctx->screenToFaxColPositions[i];
                ASSERT_EQ(ctx->screenToFaxColCounts[i], step) << n << " over " << m << " at " << i;
                // Rounding may move an entry by half a unit at most; the small extra allows for
                // floating-point error in the exact value.
                ASSERT_LE(std::abs(ctx->screenToFaxColPositions[i] - static_cast<double>(i) * m / n), 0.5 + 1e-9);
                total += step;
            }
            ASSERT_EQ(total, m);
        }
}

TEST_F(Context, PointConversions)
{
    // Columns and rows get different sizes, so mixing up the axes would show: column 2 of 4 over
    // 10 is 5, row 3 of 5 over 4 is 2.
    ASSERT_EQ(lib.initStretchAllign(ctx, 4, 5, 10, 4), 1);
    int32_t x = -1, y = -1;
    lib.intScreenToFax(ctx, 2, 3, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 2);
    // Fax column 6 is 2.4 screen units and gives 2; fax row 2 is 2.5 and gives 3.
    lib.intFaxToScreen(ctx, 6, 2, &x, &y);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
    // Outside the tables: the nearest entry, never a read beyond them.
    lib.intScreenToFax(ctx, -5, 1000, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 4);
}

TEST_F(Context, RectFaxToScreenLooksRightAndBottomUpOneFurther)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 4, 4, 10, 10), 1);
    const PLRRect fax{2, 3, 5, 6};
    PLRRect screen{};
    // Right and bottom are read one entry further than given: bottom 6 reads entry 7, which is 3,
    // where entry 6 would give 2. Right 5 reads entry 6, which is 2 like entry 5, so the bottom
    // edge is what shows the extra step.
    lib.rectFaxToScreen(ctx, &fax, &screen);
    // fax-to-screen positions 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4
    EXPECT_EQ(screen, (PLRRect{1, 1, 2, 3}));

    // In this direction the edges are looked up as they are: 1, 1, 3, 4 give 3, 3, 8, 10.
    const PLRRect screenIn{1, 1, 3, 4};
    PLRRect faxOut{};
    lib.rectScreenToFax(ctx, &screenIn, &faxOut);
    EXPECT_EQ(faxOut, (PLRRect{3, 3, 8, 10}));
}

TEST_F(Context, RoundTripWidensByAtMostOnePixel)
{
    ASSERT_EQ(lib.initStretchAllign(ctx, 600, 783, 1728, 2256), 1);
    int widened = 0;
    for (int32_t a = 0; a < 590; a += 7) {
        // The largest a is 588, so right reaches 597 of 600 and bottom 599 of 783, and no edge is
        // clamped.
        const PLRRect screen{a, a, a + 9, a + 11};
        PLRRect fax{}, back{};
        lib.rectScreenToFax(ctx, &screen, &fax);
        lib.rectFaxToScreen(ctx, &fax, &back);
        EXPECT_EQ(back.left, screen.left);
        EXPECT_EQ(back.top, screen.top);
        // The extra step can push an edge up by one but not down. Right edge 79 lies at 227.52 and
        // becomes fax 228; the way back reads entry 229, at 79.51, and gives 80.
        EXPECT_GE(back.right - screen.right, 0);
        EXPECT_LE(back.right - screen.right, 1);
        EXPECT_GE(back.bottom - screen.bottom, 0);
        EXPECT_LE(back.bottom - screen.bottom, 1);
        widened += (back.right != screen.right) + (back.bottom != screen.bottom);
    }
    // At least one edge must widen, or the upper limits above would hold without the case they are
    // meant for.
    EXPECT_GT(widened, 0);
}

} // namespace
} // namespace plrpaint_test

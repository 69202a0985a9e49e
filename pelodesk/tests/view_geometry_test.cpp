// Display geometry, scroll steps, grid and the temporary-document rule.
#include "orvalis/pelodesk/ad_panel.h"
#include "orvalis/pelodesk/command_table.h"
#include "orvalis/pelodesk/view_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace orvalis::pelodesk;

namespace {

TEST(ViewGeometry, normal_portrait_page_doubles_its_rows_in_zoom)
{
    // With the last two fields at 0 and 0 the height doubles, 1128 to 2256. A last field of 1
    // doubles the width instead, and a third field of 1 leaves the size alone.
    Size corrected = correctedPageSize({1728, 1128, 0, 0});
    EXPECT_EQ(corrected, (Size{1728, 2256}));
    EXPECT_EQ(displaySize(Zoom, {700, 500}, corrected), (Size{1728, 2256}));
    EXPECT_EQ(correctedPageSize({1128, 1728, 0, 1}), (Size{2256, 1728}));
    EXPECT_EQ(correctedPageSize({1728, 2256, 1, 0}), (Size{1728, 2256}));
}

TEST(ViewGeometry, full_page_on_a_wide_window_leaves_background_on_the_right)
{
    // The tighter side decides and the other is truncated: 800 * 1728 / 2256 = 612.8 gives 612,
    // leaving 388 columns free. In the 400 by 900 window the width decides: 400 * 2256 / 1728 =
    // 522.2 gives 522.
    Size display = displaySize(FullPage, {1000, 800}, {1728, 2256});
    EXPECT_EQ(display, (Size{612, 800}));
    Size tall = displaySize(FullPage, {400, 900}, {1728, 2256});
    EXPECT_EQ(tall, (Size{400, 522}));
}

TEST(ViewGeometry, negative_maxima_are_kept)
{
    // A window larger than the page gives maxima below zero, here -273 and -245, and they are not
    // raised to 0.
    std::optional<ScrollMaxima> m = scrollMaxima(kBothBars, {2000, 2500}, {1728, 2256});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->horizontal, 1728 - 1 - 2000);
    EXPECT_EQ(m->vertical, 2256 - 1 - 2500);
    EXPECT_FALSE(scrollMaxima(kNoBars, {2000, 2500}, {1728, 2256}));
    // Arguments are position, change and maximum. When the maximum is negative the lower bound of
    // 0 wins, so 15 against -3 ends at 0.
    EXPECT_EQ(clampScroll(10, 5, -3), 0);
}

TEST(ViewGeometry, vertical_line_step_is_0_up_to_a_maximum_of_31)
{
    // The step fits a whole division by 32, so a short scroll range gives no line movement at all.
    EXPECT_EQ(verticalLineStep(31), 0);
    EXPECT_EQ(verticalLineStep(32), 1);
    EXPECT_EQ(verticalPageStep(800), 100);
    EXPECT_EQ(horizontalLineStep(800), 50);
    EXPECT_EQ(horizontalPageStep(800), 400);
    EXPECT_EQ(clampScroll(1650, 100, 1655), 1655);
    EXPECT_EQ(clampScroll(10, -100, 1655), 0);
}

TEST(ViewGeometry, grid_steps_and_drawing_steps)
{
    std::optional<GridSteps> wide = gridDisplaySteps({600, 783}, 5.0, 5.0);
    ASSERT_TRUE(wide);
    // 600 * 5 / 210 = 14.2857: the width counts as 210 units.
    EXPECT_NEAR(wide->x, 14.2857, 1e-3);
    EXPECT_DOUBLE_EQ(gridDrawStep(wide->x), wide->x);
    std::optional<GridSteps> narrow = gridDisplaySteps({100, 130}, 5.0, 5.0);
    ASSERT_TRUE(narrow);
    EXPECT_NEAR(narrow->x, 2.38095, 1e-4);
    // A step too narrow to draw is widened for drawing only: 2.38095 becomes four times as large,
    // while 14.2857 above is kept.
    EXPECT_NEAR(gridDrawStep(narrow->x), 9.5238, 1e-3);
    // A zero step yields no grid instead of a division by zero.
    EXPECT_FALSE(gridDisplaySteps({600, 783}, 0.0, 5.0));
}

TEST(ViewGeometry, snap_to_grid_unless_shift_and_ctrl)
{
    GridSteps steps{14.2857, 10.0};
    EXPECT_EQ(SnapToGrid({20, 26}, false, steps), (Point{14, 30}));
    EXPECT_EQ(SnapToGrid({20, 26}, true, steps), (Point{20, 26}));
}

TEST(ViewGeometry, page_rectangles_scale_by_truncation)
{
    // 200 * 800 / 2256 = 70.9 becomes 70, where rounding would give 71.
    EXPECT_EQ(pageToDisplay({100, 200, 1728, 2256}, {612, 800}, 1728, 2256), (Rect{35, 70, 612, 800}));
}

// `name` becomes the suffix of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct TmpCase {
    const char* name;
    const char* path;
    bool temporary;
};
class TemporaryPath : public ::testing::TestWithParam<TmpCase> { };
TEST_P(TemporaryPath, rule)
{
    EXPECT_EQ(isTemporaryPath(GetParam().path), GetParam().temporary);
}
// The ending must be lower-case ".tmp" with at least one character before it, hence the pair of
// four and five characters.
INSTANTIATE_TEST_SUITE_P(Cases, TemporaryPath,
                         ::testing::Values(TmpCase{"captured_job", "/var/spool/1-job-2.tmp", true},
                                           TmpCase{"five_characters", "a.tmp", true},
                                           TmpCase{"four_characters", ".tmp", false},
                                           TmpCase{"upper_case", "job.TMP", false},
                                           TmpCase{"document", "fax.plr", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CommandTable, ids_are_unique_and_toolbar_commands_exist)
{
    std::set<int> ids;
    for (const CommandSpec& c : commandTable())
        EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    for (int id : mainToolbarLayout()) {
        // A 0 in the layout is no command, so it is not looked up, yet it counts towards the 15
        // entries.
        if (id) {
            EXPECT_NE(findCommand(id), nullptr) << id;
        }
    }
    EXPECT_EQ(mainToolbarLayout().size(), 15u);
    for (int id : {2, 40102, 40121, 4, 40094, 40095, 40093, 40096, 50150, 50151})
        EXPECT_TRUE(findCommand(id)->available) << id;
}

// Zoom steps from the scale shown, on or off the ladder, kept at its ends.
TEST(ZoomSteps, from_the_scale_shown_to_the_next_step_within_the_ends)
{
    // Between two steps the direction picks the neighbour: 0.3 goes up to 1/3 or down to 0.25.
    // Beyond the ends both directions lead to the nearest end, so 9.0 gives 4.0 even when zooming
    // in.
    struct Row {
        double shown;
        int direction;
        double expected;
    } rows[] = {
        {1.0, 1, 1.25},
        {1.0, -1, 0.75},
        {0.3, 1, 1.0 / 3.0},
        {0.3, -1, 0.25},
        {1.0 / 3.0, 1, 0.5},
        {0.3335, -1, 0.25}, // within a hair of a step: that step
        {4.0, 1, 4.0},
        {9.0, 1, 4.0},
        {0.25, -1, 0.25},
        {0.1, -1, 0.25},
        {0.1, 1, 0.25},
        {9.0, -1, 4.0},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(zoomStep(r.shown, r.direction), r.expected) << r.shown << " " << r.direction;
    EXPECT_TRUE(std::is_sorted(zoomLadder().begin(), zoomLadder().end()));
    EXPECT_EQ(zoomedSize({1728, 2256}, 0.5), (Size{864, 1128}));
    EXPECT_EQ(zoomedSize({1728, 2256}, 2.0 / 3.0), (Size{1152, 1504}));
    // 3 * 0.25 = 0.75 comes out as 1, not 0, so this tiny page keeps a visible size.
    EXPECT_EQ(zoomedSize({3, 3}, 0.25), (Size{1, 1}));
}

TEST(AdPanel, images_rotate_one_to_four_and_back)
{
    AdPanel panel;
    EXPECT_EQ(panel.objectName(), "WinPelorinPubClass");
    // The first image is recorded before any tick, so four ticks give five names and the last
    // shows the wrap to the start.
    std::vector<QString> seen{panel.imageName()};
    // tick() is called by hand, so nothing waits for real time; `second` only counts the rounds.
    for (int second = 10; second <= 40; second += 10) {
        panel.tick();
        seen.push_back(panel.imageName());
    }
    EXPECT_EQ(seen, (std::vector<QString>{"IMAGEPUB1", "IMAGEPUB2", "IMAGEPUB3", "IMAGEPUB4", "IMAGEPUB1"}));
    EXPECT_EQ(AdPanel::kIntervalMs, 10000);
}

} // namespace

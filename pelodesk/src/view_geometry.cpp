/*
 * Turns a page's stored shape and a client area into the sizes, scroll ranges and grid steps
 * needed to show the page. correctedPageSize comes first: its result is what displaySize,
 * zoomedSize and scrollMaxima take as corrected. The scroll maxima then feed the vertical steps
 * and clampScroll. The functions share no state beyond the constant zoom ladder. displaySize and
 * scrollMaxima divide by corrected sides, which must therefore not be zero.
 */
#include "orvalis/pelodesk/view_geometry.h"

#include <algorithm>
#include <iterator>

namespace orvalis::pelodesk {

int scrollBarSetFor(DisplayMode mode)
{
    switch (mode) {
    case Zoom:
        return kBothBars;
    case PageWidth:
        return kVerticalBar;
    case FullPage:
        break;
    }
    return kNoBars;
}

Size correctedPageSize(const PageShape& page)
{
    if (page.resolution == 1)
        return {page.width, page.rows};
    if (page.orientation == 1)
        return {2 * page.width, page.rows};
    return {page.width, 2 * page.rows};
}

Size displaySize(DisplayMode mode, Size client, Size corrected)
{
    Size display = client;
    switch (mode) {
    // The side that would stick out decides. For an 800 by 600 client and a 1700 by 2200 page, 800
    // * 2200 / 1700 = 1035 exceeds 600, so the height stays 600 and the width becomes 463.
    case FullPage:
        // Products in 64 bits: a large client area times a page size overflows 32.
        if (static_cast<int64_t>(client.height) <
            static_cast<int64_t>(client.width) * corrected.height / corrected.width)
            display.width = static_cast<int32_t>(static_cast<int64_t>(client.height) * corrected.width /
                                                 corrected.height);
        else
            display.height = static_cast<int32_t>(static_cast<int64_t>(client.width) * corrected.height /
                                                  corrected.width);
        break;
    case Zoom:
        display = corrected;
        break;
    case PageWidth:
        display.height = static_cast<int32_t>(static_cast<double>(corrected.height) *
                                              (static_cast<double>(client.width) / corrected.width));
        break;
    }
    return display;
}

namespace {
constexpr double kZoomLadder[] = {0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
} // namespace

std::span<const double> zoomLadder()
{
    return kZoomLadder;
}

double zoomStep(double shown, int direction)
{
    // A scale within a hair of a step counts as that step.
    constexpr double kNear = 1e-3;
    // Going up from 0.9995 gives 1.25, since 1.0 is not above 1.0005. Past either end the last
    // step on that side is returned, and a direction of 0 counts as down.
    if (direction > 0) {
        for (double step : kZoomLadder)
            if (step > shown + kNear)
                return step;
        return kZoomLadder[std::size(kZoomLadder) - 1];
    }
    for (auto it = std::rbegin(kZoomLadder); it != std::rend(kZoomLadder); ++it)
        if (*it < shown - kNear)
            return *it;
    return kZoomLadder[0];
}

Size zoomedSize(Size corrected, double scale)
{
    // Adding 0.5 before the cast rounds to the nearest pixel; the floor of 1 keeps a small scale
    // from giving an empty side.
    auto scaled = [scale](int32_t v) { return std::max(1, static_cast<int32_t>(v * scale + 0.5)); };
    return {scaled(corrected.width), scaled(corrected.height)};
}

std::optional<ScrollMaxima> scrollMaxima(int scrollBarSet, Size client, Size corrected)
{
    if (scrollBarSet == kVerticalBar) {
        double ratio = static_cast<double>(corrected.height) / corrected.width;
        // The last row, not the row count: an 800 by 600 client and a 1700 by 2200 page give 1034,
        // hence a maximum of 434.
        auto full = static_cast<int32_t>(client.width * ratio - 1.0);
        return ScrollMaxima{0, full - client.height};
    }
    if (scrollBarSet == kBothBars)
        return ScrollMaxima{corrected.width - 1 - client.width, corrected.height - 1 - client.height};
    return std::nullopt;
}

int32_t verticalLineStep(int32_t verticalMax)
{
    return verticalMax / 32;
}
int32_t verticalPageStep(int32_t verticalMax)
{
    return verticalMax / 8;
}
int32_t horizontalLineStep(int32_t clientWidth)
{
    return clientWidth / 16;
}
int32_t horizontalPageStep(int32_t clientWidth)
{
    return clientWidth / 2;
}

int32_t clampScroll(int32_t position, int32_t delta, int32_t maximum)
{
    int64_t moved = static_cast<int64_t>(position) + delta;
    moved = std::min<int64_t>(moved, maximum);
    // The floor comes after the ceiling, so the negative maximum of a page smaller than the client
    // still ends at 0.
    moved = std::max<int64_t>(moved, 0);
    return static_cast<int32_t>(moved);
}

std::optional<GridSteps> gridDisplaySteps(Size display, double mmX, double mmY)
{
    if (mmX == 0.0 || mmY == 0.0)
        return std::nullopt;
    return GridSteps{display.width * mmX / 210.0, display.height * mmY / 297.0};
}

double gridDrawStep(double step)
{
    // A non-positive step would never reach 5: leave it, callers skip it.
    if (step <= 0.0)
        return step;
    // Doubling keeps each drawn line on a grid line: 1.3 becomes 2.6, then 5.2.
    while (step < 5.0)
        step *= 2.0;
    return step;
}

Point SnapToGrid(Point point, bool shiftAndCtrl, GridSteps steps)
{
    if (shiftAndCtrl || steps.x <= 0.0 || steps.y <= 0.0)
        return point;
    auto snap = [](int32_t v, double step) {
        // The inner cast picks a whole number of steps, the outer one drops the fraction: 7 with a
        // step of 2.5 gives 3 steps, 7.5, so 7.
        return static_cast<int32_t>(static_cast<int32_t>(v / step + 0.5) * step);
    };
    return {snap(point.x, steps.x), snap(point.y, steps.y)};
}

Rect pageToDisplay(Rect page, Size display, int32_t pageWidth, int32_t pageRows)
{
    if (pageWidth == 0 || pageRows == 0)
        return page;
    auto scale = [](int32_t v, int32_t d, int32_t p) {
        return static_cast<int32_t>(static_cast<int64_t>(v) * d / p);
    };
    return {scale(page.left, display.width, pageWidth), scale(page.top, display.height, pageRows),
            scale(page.right, display.width, pageWidth), scale(page.bottom, display.height, pageRows)};
}

bool isTemporaryPath(std::string_view path)
{
    // The comparison is case-sensitive, and five characters are the least, so ".tmp" alone does
    // not count.
    return path.size() >= 5 && path.substr(path.size() - 4) == ".tmp";
}

} // namespace orvalis::pelodesk

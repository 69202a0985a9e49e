// The page view's geometry: how a fax page maps onto the window in each
// display mode, the scroll ranges and steps, the snapping grid and the
// temporary-document rule. Plain functions over plain values, no windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvalis::pelodesk {

enum DisplayMode : int {
    FullPage = 0,
    Zoom = 1,
    PageWidth = 2
};

// Scroll bar set: bit 0 vertical, bit 1 horizontal.
enum ScrollBarSet : int {
    kNoBars = 0,
    kVerticalBar = 1,
    kBothBars = 3
};

// The scroll bar set the main window sends with each mode (0, 3, 1).
int scrollBarSetFor(DisplayMode mode);

// A page as the view sees it: Wp x Hp pixels, resolution 1 fine / 0 normal,
// orientation 0 portrait / 1 landscape.
struct PageShape {
    int32_t width = 0;
    int32_t rows = 0;
    int32_t resolution = 0;
    int32_t orientation = 0;
};

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The corrected page size W x H: a normal page's axis across fax lines is
// doubled (rows for portrait, columns for landscape) to keep proportions.
Size correctedPageSize(const PageShape& page);

// The display image size for a mode and client area. corrected.width must be
// non-zero (the rebuild stops before this otherwise).
Size displaySize(DisplayMode mode, Size client, Size corrected);

// The zoom mode's scales, smallest first: the steps of Zoom in and Zoom out.
std::span<const double> zoomLadder();
// The scale one step above (direction > 0) or below the scale shown (which
// need not be on the ladder: the full-page scale, say); kept within the
// ladder's ends.
double zoomStep(double shown, int direction);
// The display size of the zoom mode at a scale (at least 1 x 1).
Size zoomedSize(Size corrected, double scale);

// Scroll maxima (display pixels, may be negative) for a scroll bar set.
struct ScrollMaxima {
    int32_t horizontal = 0;
    int32_t vertical = 0;
    bool operator==(const ScrollMaxima&) const = default;
};
// std::nullopt for set 0: the ranges are left as they were.
std::optional<ScrollMaxima> scrollMaxima(int scrollBarSet, Size client, Size corrected);

// Scroll steps: vertical line = max / 32, page = max / 8; horizontal line =
// client width / 16, page = client width / 2.
int32_t verticalLineStep(int32_t verticalMax);
int32_t verticalPageStep(int32_t verticalMax);
int32_t horizontalLineStep(int32_t clientWidth);
int32_t horizontalPageStep(int32_t clientWidth);
// A position moved by delta and kept within 0..maximum (maximum may be negative: 0 wins below).
int32_t clampScroll(int32_t position, int32_t delta, int32_t maximum);

// Grid: display steps from millimetre steps over a page taken as 210 x 297 mm.
struct GridSteps {
    double x = 0.0;
    double y = 0.0;
};
// std::nullopt when either millimetre step is 0 (no grid, steps unchanged).
std::optional<GridSteps> gridDisplaySteps(Size display, double mmX, double mmY);
// The step the dots are drawn with: doubled until at least 5 display pixels.
double gridDrawStep(double step);
// Snaps a display point unless both Shift and Ctrl are held.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};
Point SnapToGrid(Point point, bool shiftAndCtrl, GridSteps steps);

// A display rectangle from a page rectangle by integer scaling (truncated).
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const Rect&) const = default;
};
Rect pageToDisplay(Rect page, Size display, int32_t pageWidth, int32_t pageRows);

// A captured print job: at least 5 characters, ending in ".tmp" (case-sensitive).
bool isTemporaryPath(std::string_view path);

} // namespace orvalis::pelodesk

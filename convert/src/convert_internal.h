// Shared pieces of the converters: the target page geometry, gray images and
// their placement on a fax page.
#pragma once

#include "orvalis/convert/convert.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvalis::convert::detail {

// An A4 sheet in points (1/72 inch), portrait.
constexpr double kA4WidthPt = 595.276;
constexpr double kA4HeightPt = 841.89;

// Defensive limit: a decoded image of more pixels is refused, so a small
// damaged file cannot ask for gigabytes of memory.
constexpr std::size_t kMaxSourcePixels = std::size_t{120} * 1000 * 1000;

// The fax page a source page becomes: raster size and dots per inch along x and y.
struct Target {
    Orientation orientation = kPortrait;
    Resolution resolution = kFine;
    int32_t width = kFaxRowPixels;
    int32_t rows = kFineRows;
    double dpiX = 204.0;
    double dpiY = 196.0;
};
Target targetFor(bool landscape, Resolution resolution);

// 8-bit gray, 0 black, 255 white, rows packed.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The scale that brings a sheet of w x h points onto the A4 sheet of the
// target's orientation: at most 1 (a smaller sheet keeps its size) unless
// fill is set (then the sheet is enlarged to fill it too).
double sheetScale(double widthPt, double heightPt, bool landscape, bool fill = false);

// Resizes gray to w x h (area average when shrinking, nearest when growing).
GrayImage resize(const GrayImage& source, int width, int height);

// A fax page of target with image centred on it: pure black and white source
// pixels (text, rules) are taken as they are, gray ones are dithered by error
// diffusion. nullptr when memory runs out.
std::unique_ptr<FaxPage> pageFromGray(const GrayImage& image, const Target& target);

// The parts each type's converter fills: the result carries status and message.
struct Failure {
    ConvertStatus status;
    std::string cause;
};

// Defensive limit: documents of more pages are refused (a fax of a thousand
// pages is a mistake, and each page holds half a megabyte).
constexpr int kMaxPages = 1000;

using Pages = std::vector<std::unique_ptr<FaxPage>>;

// Each returns an empty cause on success (pages filled), else the failure.
Failure convertPdf(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages);
Failure convertPostScript(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages);
Failure convertPng(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages);
Failure convertJpeg(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages);
Failure convertTiff(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages);
Failure convertText(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages);

// An image of known physical size (dots per inch, 0 when unknown) as one page.
Failure imagePage(const GrayImage& image, double dpiX, double dpiY, const ConvertOptions& options, Pages& pages);

// Calls the progress callback; false when it asks to cancel.
bool reportProgress(const ConvertOptions& options, int done, int total);

} // namespace orvalis::convert::detail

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

// Lays a width x height gray picture, row after row, centred on a white page
// of the target's geometry, as pageFromGray does. Runs of eight pure black or
// white pixels are packed a machine word at a time; only tones go through
// the error diffusion, pixel by pixel.
class RowPlacer {
public:
    RowPlacer(FaxPage& page, const Target& target, int width, int height);
    // The next source row: width gray pixels (0 black, 255 white). With
    // alpha (width coverage values, 0 = nothing drawn) the row is first laid
    // over white paper.
    void row(const uint8_t* gray, const uint8_t* alpha = nullptr);
    // The next source row already in black and white: (width + 7) / 8 bytes,
    // bit 1 = white, the leftmost pixel in the high bit.
    void bilevelRow(const uint8_t* bits);

private:
    uint8_t tones(const uint8_t* gray, const uint8_t* alpha, int sx, int n);
    void blit(uint8_t* dst, int firstByte, int lastByte) const;
    void place(int first, int last);

    FaxPage& m_page;
    int m_width;
    int m_offX;
    int m_offY;
    int m_rows;
    int m_dstBytes;
    int m_sy = 0;
    std::vector<uint8_t> m_bits; // the row packed, bit 1 = white, source pixel 0 first
    std::vector<int> m_err; // this row's diffused error, index = pixel + 1
    std::vector<int> m_next; // the next row's
    bool m_errDirty = false;
    bool m_nextDirty = false;
};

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

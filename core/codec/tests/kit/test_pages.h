// Pages for the coder's tests and benchmark: white, text rendered with
// FreeType, a dithered photo and simple patterns, in the document convention
// (1 bit per pixel, most significant bit leftmost, 1 = white).
#pragma once

#include "orvalis/codec/t4_codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvalis::testkit {

// A raster owned by the test: rows x stride bytes.
struct Raster {
    int width = 0;
    int rows = 0;
    size_t stride = 0;
    t4::Orientation orientation = t4::Orientation::Portrait;
    std::vector<uint8_t> bits;

    uint8_t* row(int y) { return bits.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int y) const { return bits.data() + static_cast<size_t>(y) * stride; }
    bool pixel(int x, int y) const; // true = white
    void setBlack(int x, int y);
    t4::RasterView view() const;
};

// An all-white raster; stride 0 means the width in whole bytes.
Raster whiteRaster(int width, int rows, size_t stride = 0,
                   t4::Orientation orientation = t4::Orientation::Portrait);

// The DejaVu Sans font file of fonts-dejavu-core, or empty when it is missing.
std::string dejaVuSansPath();

// `lines` lines of running text drawn with FreeType (1-bit glyphs) from the
// top margin down, `pixelSize` pixels high; nullopt when FreeType or the font
// cannot be loaded. Works for portrait and landscape shapes.
std::optional<Raster> textRaster(int width, int rows, int lines, int pixelSize, size_t stride = 0,
                                 t4::Orientation orientation = t4::Orientation::Portrait);

// A synthetic photo (smooth shading with circles) dithered by error diffusion.
Raster ditheredRaster(int width, int rows, size_t stride = 0);

// Every row filled with the same byte (0xAA: alternating from white; 0x55:
// alternating from black).
Raster patternRaster(int width, int rows, uint8_t byte, size_t stride = 0);

// Pseudo-random pixels from a fixed seed, with `blackPercent` percent black.
Raster noiseRaster(int width, int rows, unsigned seed, int blackPercent, size_t stride = 0,
                   t4::Orientation orientation = t4::Orientation::Portrait);

// A row with the first four pixels forced white, as it is coded.
std::vector<uint8_t> preparedRow(const uint8_t* row);

// Names the rows of a table-driven test by their `name` member.
struct CaseName {
    template <class Param>
    std::string operator()(const Param& info) const
    {
        return info.param.name;
    }
};

// Fax row x of a landscape raster, pixel by pixel from its definition: pixel
// p is column x of row 1727 - p.
std::vector<uint8_t> referenceRotatedRow(const Raster& landscape, int x);

} // namespace orvalis::testkit

namespace orvalis::t4 {
namespace {

// Prints a table row of a test by its name instead of its bytes.
template <class Case>
requires requires(const Case& c)
{
    std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace
} // namespace orvalis::t4

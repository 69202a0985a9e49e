/*
 * Turns received coded pages into bitmaps and writes bitmaps to a multi-page Group 3 fax TIFF.
 * Both functions share the Raster convention that a set bit is white, which writeFaxTiff inverts
 * for the file. It asks its source for one page at a time into a reused Raster, so a long document
 * need not be in memory as bitmaps all at once.
 */
#include "internal.h"

#include "orvalis/faxsim/t4_decoder.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace faxsim {

// Sets only bits and rows; width and bytesPerRow keep Raster's defaults. On failure the rows
// before the bad one remain in out: a 2257th row gives false with 2256 rows kept.
bool decodeReceivedPage(const ReceivedPage& page, Raster& out)
{
    // Every page arrives in fine resolution: 2256 rows at most.
    constexpr int kPageRows = 2256;
    out = Raster{};
    const DecodeResult result = decodePage(page.coded.data(), page.coded.size(), out.bits, kPageRows);
    out.rows = result.rows;
    return result.ok;
}

bool writeFaxTiff(const std::filesystem::path& file, std::size_t count, const RasterSource& source, std::string* error)
{
    // libtiff reports through process-wide handlers; the status is enough here.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    if (!tif) {
        *error = "cannot create " + file.string();
        return false;
    }
    // The page number tag holds 16-bit values, so the total is capped at 65535.
    const auto pageCount = static_cast<uint16_t>(std::min<std::size_t>(count, 0xFFFF));
    bool ok = true;
    uint16_t pageNumber = 0;
    std::vector<uint8_t> row(static_cast<std::size_t>(kFaxRowBytes));
    Raster page;
    for (std::size_t index = 0; index < count; ++index) {
        // A page that is unavailable or has no rows is left out without failing the file.
        // Numbering closes the gap: if index 1 is skipped, indexes 0 and 2 become pages 0 and 1.
        if (!source(index, page) || page.rows <= 0) {
            continue;
        }
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.rows));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // Zero selects one-dimensional coding. The tag belongs to the fax codec, so the
        // compression must be set before it.
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.rows));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, pageNumber, pageCount);
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "faxsim");
        // The raster keeps 1 = white; the stored image is min-is-white (0 = white).
        for (int y = 0; ok && y < page.rows; ++y) {
            const uint8_t* src = page.bits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.bytesPerRow);
            // Reads kFaxRowBytes from every row, so the source must supply rows at least that
            // wide. A byte 0x0F, four black then four white pixels, is stored as 0xF0.
            for (std::size_t i = 0; i < row.size(); ++i) {
                row[i] = static_cast<uint8_t>(~src[i]);
            }
            ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
        }
        // Completes this page's directory; the tags set in the next round belong to a new one.
        ok = ok && TIFFWriteDirectory(tif) == 1;
        ++pageNumber;
        if (!ok) {
            break;
        }
    }
    TIFFClose(tif);
    if (!ok) {
        *error = "cannot write " + file.string();
    }
    return ok;
}

} // namespace faxsim

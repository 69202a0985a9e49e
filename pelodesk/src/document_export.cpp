/*
 * Writes a fax document to a PDF or a multi-page TIFF file. Both exporters take the pages in order
 * from 1, have the host render each to a 1-bit raster, and stop at the first failure. The PDF
 * draws the raster as an image on a page sized from the fax resolution, while the TIFF first
 * brings it into 1728-pixel fax rows and compresses those. They return 1 on success and 0
 * otherwise, and a failure while pages are being written deletes the partial file.
 */
#include "orvalis/pelodesk/document_export.h"

#include "orvalis/codec/t4_codec.h"
#include "orvalis/doc/document.h"
#include "orvalis/pelodesk/tool_host.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvalis::pelodesk {

namespace {

constexpr double kAcrossDpi = 204.0;
constexpr double kFineDpi = 196.0;
constexpr double kNormalDpi = 98.0;

// Any resolution value other than kFine counts as normal.
double downDpi(const FaxPage& page)
{
    return page.header.resolution == kFine ? kFineDpi : kNormalDpi;
}

bool isLandscape(const FaxPage& page)
{
    return page.header.orientation == kLandscape;
}

// The page's size in points. A landscape page's rows run along the fax's
// 204 dpi axis and its columns along the line axis.
QSizeF pageSizePoints(const FaxPage& page)
{
    // A portrait page of 1728 by 1078 pixels at normal resolution is 1728 / 204 * 72, about 610
    // points wide, and 1078 / 98 * 72 = 792 points high.
    const double xDpi = isLandscape(page) ? downDpi(page) : kAcrossDpi;
    const double yDpi = isLandscape(page) ? kAcrossDpi : downDpi(page);
    return {page.header.width / xDpi * 72.0, page.header.rows / yDpi * 72.0};
}

// The rendered page as a 1-bit image (index 0 black, 1 white, as the raster).
QImage monoImage(const FaxPage& page, const std::vector<uint8_t>& bits, int32_t stride)
{
    // Comes back null if the size is not positive or the memory cannot be had; the caller treats
    // that as a failed page.
    QImage image(page.header.width, page.header.rows, QImage::Format_Mono);
    if (image.isNull())
        return image;
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // QImage pads its rows to 32 bits, so the two row lengths can differ and the rows are copied
    // singly. A width of 1000 pixels needs 125 bytes but takes 128 in the image.
    const auto rowBytes = static_cast<size_t>(std::min<qsizetype>(stride, image.bytesPerLine()));
    for (int32_t y = 0; y < page.header.rows; ++y)
        std::memcpy(image.scanLine(y), bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride), rowBytes);
    return image;
}

// The page's fax rows (216 bytes each, 1 = white) as they go out: portrait
// rows cut or padded to 1728 pixels, landscape pages turned a quarter.
bool faxRows(const FaxPage& page, const std::vector<uint8_t>& bits, int32_t stride, std::vector<uint8_t>& rows,
             int& count)
{
    if (isLandscape(page)) {
        t4::RasterView view{bits.data(), page.header.width, page.header.rows, static_cast<size_t>(stride),
                            page.header.resolution, t4::Orientation::Landscape};
        // Each column of a landscape raster becomes one fax row, so a page 2156 pixels wide gives
        // 2156 rows.
        count = page.header.width;
        // Clears what the previous page left in the reused buffer and starts all rows white.
        rows.assign(static_cast<size_t>(count) * kFaxRowBytes, 0xFF);
        for (int x = 0; x < count; ++x) {
            if (!t4::rotateRow(view, x, rows.data() + static_cast<size_t>(x) * kFaxRowBytes))
                return false;
        }
        return true;
    }
    count = page.header.rows;
    rows.assign(static_cast<size_t>(count) * kFaxRowBytes, 0xFF);
    const auto copy = static_cast<size_t>(std::min(stride, kFaxRowBytes));
    for (int y = 0; y < count; ++y) {
        uint8_t* out = rows.data() + static_cast<size_t>(y) * kFaxRowBytes;
        std::memcpy(out, bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride), copy);
        // Pixels past the page's width stay white.
        if (page.header.width < kFaxRowPixels) {
            // The copied bytes can carry zero bits beyond the width, which would come out black.
            // For width 1001 the loop starts in byte 125 with mask 0x40, leaving the last real
            // pixel, 0x80, alone.
            for (int x = page.header.width; x < kFaxRowPixels; ++x)
                out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
        }
    }
    return true;
}

void removeFile(const std::string& path)
{
    std::remove(path.c_str());
}

} // namespace

int exportDocumentPdf(const FaxDocument& document, ToolHost& host, const std::string& path)
{
    if (document.pageCount() <= 0)
        return 0;
    // The inner block destroys the painter and the writer before removeFile runs, since some
    // systems refuse to delete an open file.
    bool ok = true;
    {
        QPdfWriter writer(QString::fromStdString(path));
        writer.setCreator(QStringLiteral("Pelodesk"));
        writer.setResolution(600);
        const FaxPage* first = document.page(1);
        if (!first)
            return 0;
        // Must precede painter.begin(), which starts the first page. The orientation stays
        // Portrait even for landscape pages, as the width and height already carry the turn.
        writer.setPageLayout(QPageLayout(QPageSize(pageSizePoints(*first), QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer))
            return 0;
        for (int number = 1; ok && number <= document.pageCount(); ++number) {
            const FaxPage* page = document.page(number);
            if (!page) {
                ok = false;
                break;
            }
            if (number > 1) {
                // A layout set while painting applies from the next page on, so it has to come
                // before newPage().
                writer.setPageLayout(QPageLayout(QPageSize(pageSizePoints(*page), QPageSize::Point),
                                                 QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
                ok = writer.newPage();
            }
            int32_t stride = 0;
            const std::vector<uint8_t> bits = host.renderPageForOutput(*page, false, &stride);
            const QImage image = bits.empty() ? QImage() : monoImage(*page, bits, stride);
            if (image.isNull()) {
                ok = false;
                break;
            }
            // Stretches the image over the whole page, which evens out the unequal fax
            // resolutions: 612 points are 8.5 inches, or 5100 pixels at 600 dpi.
            const QRectF target = writer.pageLayout().fullRectPixels(writer.resolution());
            painter.drawImage(target, image);
        }
        // end() stands first so that it runs after a failed page too; the other order would skip
        // it.
        ok = painter.end() && ok;
    }
    if (!ok)
        removeFile(path);
    return ok ? 1 : 0;
}

int exportDocumentTiff(const FaxDocument& document, ToolHost& host, const std::string& path)
{
    const int count = document.pageCount();
    if (count <= 0)
        return 0;
    // libtiff reports through process-wide handlers; the status is enough here.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return 0;
    bool ok = true;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> line(kFaxRowBytes);
    for (int number = 1; ok && number <= count; ++number) {
        const FaxPage* page = document.page(number);
        int32_t stride = 0;
        const std::vector<uint8_t> bits = page ? host.renderPageForOutput(*page, false, &stride) : std::vector<uint8_t>{};
        int rowCount = 0;
        // A null page leaves bits empty, and that test comes first, so page is not dereferenced
        // here.
        if (bits.empty() || !faxRows(*page, bits, stride, rows, rowCount) || rowCount <= 0) {
            ok = false;
            break;
        }
        // Tags belong to the current directory and TIFFWriteDirectory starts a fresh one, so the
        // full set is repeated for each page.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kFaxRowPixels));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rowCount));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // No option bits: one-dimensional coding, without fill bits before the end-of-line codes.
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page forms a single strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowCount));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(kAcrossDpi));
        // Holds for landscape pages as well, because faxRows has already turned them so that rows
        // follow the line axis.
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(downDpi(*page)));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // TIFF counts pages from 0: the first of three is stored as 0 of 3.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(number - 1), static_cast<uint16_t>(count));
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "Pelodesk");
        // The raster keeps 1 = white; the stored image is min-is-white (0 = white).
        for (int y = 0; ok && y < rowCount; ++y) {
            const uint8_t* src = rows.data() + static_cast<size_t>(y) * kFaxRowBytes;
            // Inverts into a separate buffer: a white byte 0xFF is written as 0x00.
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = static_cast<uint8_t>(~src[i]);
            ok = TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) == 1;
        }
        // Closes this page's directory, but only if all of its rows were written.
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    // Runs on success and failure alike, and before the removal, so the file is no longer open
    // when it is deleted.
    TIFFClose(tif);
    if (!ok)
        removeFile(path);
    return ok ? 1 : 0;
}

} // namespace orvalis::pelodesk

// Pictures: PNG through libpng, JPEG through libjpeg, TIFF (any number of
// pages) through libtiff. A TIFF page already at fax geometry (1728 dots,
// one bit) is taken bit for bit.
#include "convert_internal.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace orvalis::convert::detail {

Failure convertPng(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    png_image image;
    // libpng's simplified API requires a zeroed structure with the version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return {ConvertStatus::Damaged, std::string("the image cannot be read (") + image.message + ")"};
    // The header alone gives the size, so an oversized picture is refused before its pixels are
    // allocated. The product is formed in size_t, and the early return must free what the begin
    // call allocated.
    if (static_cast<std::size_t>(image.width) * image.height > kMaxSourcePixels) {
        png_image_free(&image);
        return {ConvertStatus::Failed, "the image is too large"};
    }
    // Asking for 8-bit gray makes libpng convert colour, palette and 16-bit pictures itself,
    // giving one byte per pixel as GrayImage expects.
    image.format = PNG_FORMAT_GRAY;
    GrayImage gray;
    gray.width = static_cast<int>(image.width);
    gray.height = static_cast<int>(image.height);
    gray.pixels.resize(PNG_IMAGE_SIZE(image));
    // The output has no alpha channel, so transparent areas are blended onto white, the colour of
    // the paper.
    const png_color white = {255, 255, 255};
    if (!png_image_finish_read(&image, &white, gray.pixels.data(), 0, nullptr))
        return {ConvertStatus::Damaged, std::string("the image cannot be read (") + image.message + ")"};
    // Zero stands for an unknown resolution: no density is read from the PNG.
    Failure f = imagePage(gray, 0, 0, options, pages);
    if (f.status == ConvertStatus::Ok && !reportProgress(options, 1, 1))
        return {ConvertStatus::Cancelled, "the conversion was cancelled"};
    return f;
}

namespace {

struct JpegError {
    // Must stay the first member: jpegFail casts the jpeg_error_mgr pointer back to the whole
    // structure.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would exit the process. It must not return to libjpeg,
// so it saves the message and jumps back to the setjmp in decodeJpeg.
[[noreturn]] void jpegFail(j_common_ptr info)
{
    auto* e = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, e->text);
    std::longjmp(e->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise print to stderr. They do not
// stop the decoding; only errors, through jpegFail, do.
void jpegQuiet(j_common_ptr, int) { }

// Decodes into gray (already sized by the caller after the header); plain C
// data only between setjmp and longjmp.
bool decodeJpeg(const uint8_t* data, std::size_t size, uint8_t* (*grow)(void*, int, int), void* user, double* dpi,
                char* why)
{
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    err.text[0] = 0;
    // Returns 0 when first called and nonzero after jpegFail's longjmp. A longjmp runs no
    // destructors, so this function must not gain locals that need them, such as a std::vector or
    // std::string.
    if (setjmp(err.jump)) {
        // The text is copied out because err lives in this frame. It fits: why is 32 bytes longer
        // than JMSG_LENGTH_MAX.
        std::strcpy(why, err.text);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Must be set between reading the header and starting the decompression. One component per
    // pixel makes a row exactly output_width bytes, which the row address below relies on.
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    // The output size is settled only once decompression has started. The callback keeps the
    // vector in the caller's frame, out of reach of the jump.
    uint8_t* out = grow(user, static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    if (!out) {
        std::strcpy(why, "the image is too large");
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        // libjpeg advances output_scanline itself, so the address moves on by one row on each
        // pass.
        JSAMPROW row = out + static_cast<std::size_t>(info.output_scanline) * info.output_width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    dpi[0] = dpi[1] = 0;
    // Unit 1 is dots per inch and 2 dots per centimetre: 118 per centimetre becomes 299.72 dpi.
    // Any other unit gives only an aspect ratio, so both values stay 0, meaning unknown.
    if (info.density_unit == 1 || info.density_unit == 2) {
        const double f = info.density_unit == 2 ? 2.54 : 1.0;
        dpi[0] = info.X_density * f;
        dpi[1] = info.Y_density * f;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

uint8_t* growGray(void* user, int w, int h)
{
    auto* g = static_cast<GrayImage*>(user);
    // The factors are widened before multiplying: 65535 x 65535 would overflow an int. A null
    // return makes decodeJpeg give up.
    if (w <= 0 || h <= 0 || static_cast<std::size_t>(w) * static_cast<std::size_t>(h) > kMaxSourcePixels)
        return nullptr;
    g->width = w;
    g->height = h;
    g->pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 255);
    return g->pixels.data();
}

} // namespace

Failure convertJpeg(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    GrayImage gray;
    double dpi[2] = {0, 0};
    char why[JMSG_LENGTH_MAX + 32] = {0};
    if (!decodeJpeg(data, size, growGray, &gray, dpi, why))
        return {ConvertStatus::Damaged, std::string("the image cannot be read (") + why + ")"};
    Failure f = imagePage(gray, dpi[0], dpi[1], options, pages);
    if (f.status == ConvertStatus::Ok && !reportProgress(options, 1, 1))
        return {ConvertStatus::Cancelled, "the conversion was cancelled"};
    return f;
}

namespace {

// A TIFF read from memory through libtiff's client callbacks.
struct MemoryTiff {
    const uint8_t* data;
    toff_t size;
    // Read position, moved by tiffRead and tiffSeek.
    toff_t pos = 0;
    std::string error;
};

tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t n)
{
    auto* m = static_cast<MemoryTiff*>(h);
    // Reads are cut at the end of the data: with size 100 and pos 90, a request for 50 bytes gives
    // 10. The short count tells libtiff that the data has ended.
    const toff_t left = m->pos < m->size ? m->size - m->pos : 0;
    const auto take = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
    std::memcpy(buf, m->data + m->pos, take);
    m->pos += take;
    return static_cast<tsize_t>(take);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t)
{
    return 0;
}
toff_t tiffSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<MemoryTiff*>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size
                                                                   : 0;
    // The position is not limited to the data; tiffRead finds nothing left there and returns 0.
    m->pos = base + off;
    return m->pos;
}
int tiffClose(thandle_t)
{
    // Nothing to release: the bytes belong to the caller of convertTiff.
    return 0;
}
toff_t tiffSize(thandle_t h)
{
    return static_cast<MemoryTiff*>(h)->size;
}
int tiffMap(thandle_t, tdata_t*, toff_t*)
{
    // 0 means no mapping is offered, so libtiff goes through tiffRead.
    return 0;
}
void tiffUnmap(thandle_t, tdata_t, toff_t) { }

int tiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* m = static_cast<MemoryTiff*>(user);
    // Only the first message is kept, as later ones are often consequences of it.
    if (m->error.empty())
        m->error = text;
    // Nonzero marks the message as handled, so libtiff does not pass it on to its global handler.
    return 1;
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Resolution class of a fax TIFF page from its vertical resolution.
Resolution faxClass(float yres, uint16_t unit)
{
    const double dpi = unit == RESUNIT_CENTIMETER ? yres * 2.54 : yres;
    // 147 lies midway between the two fax resolutions, 98 and 196 lines per inch. For example, 77
    // lines per centimetre is 195.58 dpi and fine, 38.5 is 97.79 and normal. A missing resolution
    // arrives as 0 and counts as normal.
    return dpi > 147 ? kFine : kNormal;
}

// One page at fax geometry copied row for row (bit 1 = white), rows doubled
// or folded (AND keeps every black dot) when its resolution is the other one.
Failure faxPage(TIFF* tif, uint32_t rows, uint16_t photometric, Resolution source, const ConvertOptions& options,
                Pages& pages)
{
    // Always portrait, because the 1728 dots that qualify a page for this path are the portrait
    // row width.
    const Target target = targetFor(false, options.resolution);
    auto page = createPage(target.width, target.rows, target.width / 8);
    if (!page)
        return {ConvertStatus::Failed, "not enough memory for the page"};
    page->header.resolution = target.resolution;
    // The extra kFaxRowBytes guarantee that the loops below can touch a full fax row whatever
    // scanline size libtiff reports.
    std::vector<uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)) + kFaxRowBytes);
    for (uint32_t r = 0; r < rows; ++r) {
        if (TIFFReadScanline(tif, line.data(), r, 0) < 0)
            return {ConvertStatus::Damaged, "the image is damaged (a row cannot be decoded)"};
        // In this photometric a 1 bit is black, so the row is inverted to the fax page's 1 =
        // white.
        if (photometric == PHOTOMETRIC_MINISWHITE)
            for (int i = 0; i < kFaxRowBytes; ++i)
                line[static_cast<std::size_t>(i)] = static_cast<uint8_t>(~line[static_cast<std::size_t>(i)]);
        auto put = [&](int64_t y, bool fold) {
            if (y < 0 || y >= target.rows)
                return;
            uint8_t* dst = page->row(static_cast<int32_t>(y));
            for (int i = 0; i < kFaxRowBytes; ++i)
                dst[i] = fold ? static_cast<uint8_t>(dst[i] & line[static_cast<std::size_t>(i)])
                              : line[static_cast<std::size_t>(i)];
        };
        if (source == target.resolution) {
            // Equal resolutions: source row r is target row r.
            put(r, false);
        } else if (source == kNormal) {
            // Normal to fine: row 5 fills rows 10 and 11, so the page keeps its height on paper.
            put(int64_t{2} * r, false);
            put(int64_t{2} * r + 1, false);
        } else {
            // Fine to normal: rows 4 and 5 both go to row 2. The even row is copied and the odd
            // one ANDed into it, so rows must be handled in ascending order.
            put(r / 2, (r & 1) != 0);
        }
    }
    pages.push_back(std::move(page));
    return {ConvertStatus::Ok, {}};
}

} // namespace

Failure convertTiff(const uint8_t* data, std::size_t size, const ConvertOptions& options, Pages& pages)
{
    // Declared before closer, and so destroyed after it: TIFFClose still uses the callbacks with
    // this object.
    MemoryTiff mem{data, static_cast<toff_t>(size), 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffError, &mem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarning, &mem);
    // The m in the mode turns memory mapping off. The options can be freed right after the call,
    // as libtiff copies the handlers it needs.
    TIFF* tif = TIFFClientOpenExt("image", "rm", &mem, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                  tiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    // libtiff's own first message, when there is one, takes precedence over the general wording
    // given here.
    auto damaged = [&](const std::string& what) {
        return Failure{ConvertStatus::Damaged,
                       "the image cannot be read (" + (mem.error.empty() ? what : mem.error) + ")"};
    };
    if (!tif)
        return damaged("not a readable TIFF");
    // Closes the TIFF on each of the many returns below, and also when an allocation throws.
    struct Closer {
        TIFF* t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};
    const int count = static_cast<int>(TIFFNumberOfDirectories(tif));
    if (count <= 0 || count > kMaxPages)
        return damaged("no readable page");
    for (int n = 0; n < count; ++n) {
        if (!TIFFSetDirectory(tif, static_cast<tdir_t>(n)))
            return damaged("page " + std::to_string(n + 1) + " cannot be found");
        uint32_t w = 0, h = 0;
        // These starting values stand when a tag is absent, since TIFFGetField leaves its output
        // untouched then.
        uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
        float xres = 0, yres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
        // Checked before any pixel memory is requested; the general path needs 4 bytes per pixel
        // for rgba alone.
        if (w == 0 || h == 0 || static_cast<std::size_t>(w) * h > kMaxSourcePixels)
            return damaged("page " + std::to_string(n + 1) + " has no valid size");
        const Resolution cls = faxClass(yres, unit);
        const uint32_t classRows = cls == kFine ? kFineRows : kNormalRows;
        // The row limit depends on the class: 1100 rows at 98 dpi are copied directly, while 1500
        // rows at 98 dpi exceed a normal page and go through imagePage instead.
        const bool fax = w == kFaxRowPixels && bps == 1 && spp == 1 &&
            (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
            h <= classRows;
        Failure f{ConvertStatus::Ok, {}};
        if (fax) {
            f = faxPage(tif, h, photometric, cls, options, pages);
        } else {
            std::vector<uint32_t> rgba(static_cast<std::size_t>(w) * h);
            // Handles the other bit depths, colour models and compressions libtiff supports. The
            // orientation argument puts the top row first, as GrayImage is read; the final 0 makes
            // libtiff continue past decoding errors where it can.
            if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
                return damaged("page " + std::to_string(n + 1) + " cannot be decoded");
            GrayImage gray;
            gray.width = static_cast<int>(w);
            gray.height = static_cast<int>(h);
            gray.pixels.resize(rgba.size());
            for (std::size_t i = 0; i < rgba.size(); ++i) {
                const uint32_t p = rgba[i];
                const uint32_t a = TIFFGetA(p);
                // The weights add up to 1000, so white stays 255 and black stays 0.
                const uint32_t lum = (299 * TIFFGetR(p) + 587 * TIFFGetG(p) + 114 * TIFFGetB(p)) / 1000;
                gray.pixels[i] = static_cast<uint8_t>((lum * a + 255 * (255 - a)) / 255);
            }
            double dx = unit == RESUNIT_CENTIMETER ? xres * 2.54 : xres;
            double dy = unit == RESUNIT_CENTIMETER ? yres * 2.54 : yres;
            // Without a unit the two numbers express only a ratio, so the physical size is passed
            // on as unknown.
            if (unit == RESUNIT_NONE)
                dx = dy = 0;
            f = imagePage(gray, dx, dy, options, pages);
        }
        if (f.status != ConvertStatus::Ok)
            return f;
        // Asked after every page, the last included, so a cancel at that point still discards the
        // whole conversion.
        if (!reportProgress(options, n + 1, count))
            return {ConvertStatus::Cancelled, "the conversion was cancelled"};
    }
    return {ConvertStatus::Ok, {}};
}

} // namespace orvalis::convert::detail

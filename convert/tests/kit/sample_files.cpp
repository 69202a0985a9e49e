#include "sample_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <png.h>
#include <sstream>
#include <tiffio.h>
#include <unistd.h>
#include <utility>

namespace orvalis::convert::testing {

namespace {

// Removes the folder when the test program ends.
class ScratchCleanup : public ::testing::Environment {
public:
    explicit ScratchCleanup(std::filesystem::path dir)
        : m_dir(std::move(dir)) { }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
};

} // namespace

std::filesystem::path scratchFolder(const std::string& name)
{
    static const std::filesystem::path dir = [&] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        ::testing::AddGlobalTestEnvironment(new ScratchCleanup(d));
        return d;
    }();
    return dir;
}

std::string makePdf(const std::vector<PdfPage>& pages)
{
    std::vector<std::string> objects; // object n is objects[n - 1]
    const int n = static_cast<int>(pages.size());
    // 1 catalog, 2 pages, 3 font, then page and content pairs.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < n; ++i) {
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", pages[static_cast<std::size_t>(i)].width,
                      pages[static_cast<std::size_t>(i)].height);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                          " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        const std::string& c = pages[static_cast<std::size_t>(i)].content;
        objects.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
    }
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string ruleContent(double xMm, double yMm, double lengthMm)
{
    char s[256];
    std::snprintf(s, sizeof s, "q 0 G %.4f w 0 J %.4f %.4f m %.4f %.4f l S Q\n", 1.0 * kMmPt, xMm * kMmPt,
                  yMm * kMmPt, (xMm + lengthMm) * kMmPt, yMm * kMmPt);
    return s;
}

std::string textContent(const std::vector<std::string>& lines, double topPt)
{
    std::string s = "BT /F1 12 Tf 14 TL 72 " + std::to_string(topPt) + " Td\n";
    for (const auto& l : lines)
        s += "(" + l + ") Tj T*\n";
    return s + "ET\n";
}

std::vector<uint8_t> photo(int width, int height)
{
    std::vector<uint8_t> g(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.6, dy = y - height * 0.4;
            double v = 60 + 150.0 * x / width;
            if (dx * dx + dy * dy < (height * 0.2) * (height * 0.2))
                v = 70;
            g[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<uint8_t>(v);
        }
    return g;
}

std::string photoContent(double x, double y, double w, double h)
{
    const int iw = 64, ih = 48;
    const auto g = photo(iw, ih);
    std::string hex;
    static const char* digits = "0123456789ABCDEF";
    for (const uint8_t v : g) {
        hex += digits[v >> 4];
        hex += digits[v & 15];
    }
    char head[160];
    std::snprintf(head, sizeof head, "q %.3f 0 0 %.3f %.3f %.3f cm\nBI /W %d /H %d /CS /G /BPC 8 /F /AHx ID\n", w, h,
                  x, y, iw, ih);
    return head + hex + ">\nEI Q\n";
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFaxTiff(const std::filesystem::path& path, const std::vector<TiffPage>& pages, int compression)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    for (const auto& p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1728u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.rows));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, p.yres);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.rows));
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<uint8_t> row(216);
        for (int r = 0; r < p.rows; ++r) {
            for (int i = 0; i < 216; ++i)
                row[static_cast<std::size_t>(i)] = static_cast<uint8_t>(~p.bits[static_cast<std::size_t>(r) * 216 + static_cast<std::size_t>(i)]);
            if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(r), 0) < 0) {
                TIFFClose(t);
                return false;
            }
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

bool writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& gray)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&image, path.c_str(), 0, gray.data(), 0, nullptr) != 0;
}

bool writeJpeg(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& gray, int dpi)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.density_unit = 1;
    c.X_density = static_cast<UINT16>(dpi);
    c.Y_density = static_cast<UINT16>(dpi);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(gray.data()) + static_cast<std::size_t>(c.next_scanline) * static_cast<std::size_t>(width);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

} // namespace orvalis::convert::testing

// The PDF filter: the job's settings from the PPD and its options, and its
// output against Ghostscript's cups raster of the same PDF through the raster
// filter (same commands, the same black within a dot), without a CUPS server.
#include "orvalis/doc/document.h"
#include "orvalis/doc/prn_import.h"
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/pdf_to_orvalis.h"
#include "sample_files.h"
#include "string_sink.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvalis::plr32nt {
namespace {

namespace fs = std::filesystem;
namespace kit = convert::testing;

// One job's options and the resolution they should give; xdpi and ydpi are not looked at when ok
// is false.
struct SettingsCase {
    const char* name;
    const char* ppd; // "ppd" for the printer's PPD, else none
    const char* options;
    bool ok;
    int xdpi;
    int ydpi;
};
// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const SettingsCase& c)
{
    return os << c.name;
}

class Settings : public ::testing::TestWithParam<SettingsCase> { };

TEST_P(Settings, come_from_the_ppd_and_the_jobs_options)
{
    const SettingsCase& c = GetParam();
    PdfPrintSettings s;
    std::string why;
    // Any ppd text other than "ppd" becomes a null path, which exercises the defaults used without
    // a PPD.
    const bool ok = pdfPrintSettings(std::string(c.ppd) == "ppd" ? ORVALIS_TEST_PPD : nullptr, c.options, s, why);
    ASSERT_EQ(ok, c.ok) << why;
    if (!ok) {
        // An unknown resolution and an unreadable one must both be refused with the same wording,
        // and a refused case has no settings worth checking.
        EXPECT_NE(why.find("unsupported resolution"), std::string::npos) << why;
        return;
    }
    ASSERT_NE(s.resolution, nullptr);
    EXPECT_EQ(s.resolution->xdpi, c.xdpi);
    EXPECT_EQ(s.resolution->ydpi, c.ydpi);
    // The PPD's ImageableArea "15.18 6.24 579.88 834.98".
    EXPECT_NEAR(s.areaLeft, 15.18, 1e-3);
    EXPECT_NEAR(s.areaTop, 834.98, 1e-3);
    const convert::PrintArea area = printArea(s);
    // The area is counted in dots, eight to a byte: 200 bytes give 1600 dots at 204 dpi, 100 bytes
    // give 800 at 102.
    EXPECT_EQ(area.width, maxRowBytes(c.xdpi) * 8);
    EXPECT_EQ(area.rows, maxRows(c.ydpi));
}

INSTANTIATE_TEST_SUITE_P(
    PdfFilter, Settings,
    ::testing::Values(SettingsCase{"ppd_default_fine", "ppd", "", true, 204, 196},
                      SettingsCase{"option_normal", "ppd", "Resolution=204x98dpi", true, 204, 98},
                      SettingsCase{"option_half_width", "ppd", "Resolution=102x98dpi copies=2", true, 102, 98},
                      SettingsCase{"other_options_kept_out", "ppd", "PageSize=A4 job-sheets=none", true, 204, 196},
                      SettingsCase{"without_ppd_the_models_default", "none", nullptr, true, 204, 196},
                      SettingsCase{"without_ppd_the_option", "none", "Resolution=204x98dpi", true, 204, 98},
                      SettingsCase{"foreign_resolution_refused", "none", "Resolution=300x300dpi", false, 0, 0},
                      SettingsCase{"garbage_resolution_refused", "none", "Resolution=fine", false, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

fs::path scratch()
{
    return kit::scratchFolder("orvalis-pdf-filter");
}

// Filled rectangles in PDF points (origin bottom left).
struct Box {
    double x, y, w, h;
};
// One inner list per page. The boxes stand well apart, so the search window around one does not
// pick up another, and the one at 20,20 lies close to the left and bottom edges of the printable
// area, where an offset error would show.
const std::vector<std::vector<Box>> kSheets = {
    {{72, 650, 144, 72}, {360, 200, 100, 200}, {100, 500, 100 * kit::kMmPt, 1 * kit::kMmPt}},
    {{200, 400, 200, 100}, {20, 20, 50, 30}},
};

std::string rectanglesPdf()
{
    std::vector<kit::PdfPage> pages;
    // Each page carries a line of text near the top besides its boxes; "re f" adds a rectangle to
    // the path and fills it.
    for (const auto& boxes : kSheets) {
        kit::PdfPage p;
        p.width = 595;
        p.height = 842;
        p.content = kit::textContent({"Orvalis test page"}, 780);
        for (const Box& b : boxes)
            p.content += std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.w) + " " +
                std::to_string(b.h) + " re f\n";
        pages.push_back(p);
    }
    return kit::makePdf(pages);
}

// Ghostscript's cups device with the printer's PPD, as gstoraster runs it,
// into the raster filter.
bool throughGhostscript(const fs::path& pdf, const Resolution& r, std::string& out)
{
    const fs::path raster = scratch() / "gs.ras";
    // The PPD variable is set for this one command only. Colour space 3 is CUPS_CSPACE_K, so with
    // one bit per colour the raster is of the kind pageRefusal accepts.
    const std::string cmd = "PPD='" ORVALIS_TEST_PPD "' gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=a4 -r" +
        std::to_string(r.xdpi) + "x" + std::to_string(r.ydpi) +
        " -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1 -sOutputFile='" + raster.string() + "' '" +
        pdf.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return false;
    const int fd = open(raster.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    StringSink sink;
    FilterResult result;
    {
        // The inner scope destroys the reader before the descriptor it reads from is closed.
        BlockRasterReader reader(fd);
        result = rasterToOrvalis(reader, sink);
    }
    close(fd);
    out = sink.bytes;
    return result.ok;
}

// The commands of a stream without the row data and skips.
std::vector<std::string> commands(const std::string& stream)
{
    // Walks the stream from escape to tilde. A malformed stream returns a single message instead
    // of a list, so the comparison in the test fails with a readable cause.
    std::vector<std::string> out;
    for (size_t i = 0; i < stream.size();) {
        if (stream[i] != '\033')
            return {"not a command at " + std::to_string(i)};
        const size_t end = stream.find('~', i);
        if (end == std::string::npos)
            return {"unterminated command"};
        const std::string c = stream.substr(i + 1, end - i - 1);
        i = end + 1;
        // Row data can itself contain escape or tilde bytes, so it is jumped over by its length:
        // after "SB3~" the next command is looked for three bytes further on. SL has no data and
        // is just left out.
        if (c.rfind("SB", 0) == 0)
            i += std::stoul(c.substr(2));
        else if (c.rfind("SL", 0) != 0)
            out.push_back(c);
    }
    return out;
}

void import(const std::string& stream, FaxDocument& doc)
{
    // The first four bytes are the document start, "\033BD~", which is passed over before the
    // pages are imported. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_GE(stream.size(), 4u);
    ByteReader reader(reinterpret_cast<const uint8_t*>(stream.data()) + 4, stream.size() - 4);
    importPrinterPages(reader, doc);
}

struct Bounds {
    // Starts out empty: minimums above any dot and maximums at -1, so maxX below 0 means that no
    // black was found.
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
};

// The black bounding box around box's expected place on an imported page.
Bounds blackAround(const FaxPage& page, const Box& b, const Resolution& r)
{
    // A 102 dpi dot covers two dots of the imported row, so its column is doubled when the bit is
    // looked up, while the bounds stay in printer dots.
    const int across = r.xdpi == 102 ? 2 : 1;
    // Points become dots relative to the printable area's left and top edges, with y turned over
    // because PDF counts upwards. The box at 72,650 of 144 by 72 points, at 204x196, runs from
    // about dot 161 to 569 and from row 307.6 to 503.6.
    const double left = (b.x - 15.18) * r.xdpi / 72, right = (b.x + b.w - 15.18) * r.xdpi / 72;
    const double top = (834.98 - b.y - b.h) * r.ydpi / 72, bottom = (834.98 - b.y) * r.ydpi / 72;
    Bounds out;
    // Six extra dots on each side let a box that is slightly too large or displaced show its true
    // edge instead of being clipped to the expected one.
    for (int y = std::max(0, int(top) - 6); y < std::min(page.header.rows, int(bottom) + 6); ++y)
        for (int d = std::max(0, int(left) - 6); d < int(right) + 6; ++d) {
            const int x = kRowDataStartDots + d * across;
            // On an imported page a cleared bit is black, and the highest bit of a byte is its
            // leftmost dot.
            if (x < kFaxRowDots && !(page.row(y)[x >> 3] & (0x80 >> (x & 7)))) {
                out.minX = std::min(out.minX, d);
                out.maxX = std::max(out.maxX, d);
                out.minY = std::min(out.minY, y);
                out.maxY = std::max(out.maxY, y);
            }
        }
    return out;
}

class Geometry : public ::testing::TestWithParam<Resolution> { };

// Sends one PDF down both routes, directly and through Ghostscript and the raster filter, then
// compares the commands and the place of each box on the imported pages.
TEST_P(Geometry, matches_ghostscript_through_the_raster_filter)
{
    if (std::system("command -v gs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Ghostscript is not installed (package ghostscript)";
    const Resolution r = GetParam();
    const fs::path pdf = scratch() / "boxes.pdf";
    kit::writeFile(pdf, rectanglesPdf());
    std::string reference;
    ASSERT_TRUE(throughGhostscript(pdf, r, reference));

    PdfPrintSettings settings;
    std::string why;
    ASSERT_TRUE(pdfPrintSettings(ORVALIS_TEST_PPD,
                                 ("Resolution=" + std::to_string(r.xdpi) + "x" + std::to_string(r.ydpi) + "dpi").c_str(),
                                 settings, why))
        << why;
    const std::string bytes = kit::readFile(pdf);
    StringSink sink;
    std::vector<int> pagesSeen;
    // The page callback is a plain function pointer, so the lambda cannot capture; it reaches the
    // local vector through this static pointer, which is set anew on each run.
    static std::vector<int>* seen = nullptr;
    seen = &pagesSeen;
    const FilterResult result = pdfToOrvalis(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings,
                                             sink, 0, [](int page) { seen->push_back(page); });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pages, 2);
    EXPECT_EQ(pagesSeen, (std::vector<int>{1, 2}));
    // Row data and skips are left out here, as the two renderers may differ by a dot at an edge;
    // the boxes below are compared with that tolerance.
    EXPECT_EQ(commands(sink.bytes), commands(reference));

    FaxDocument ours;
    FaxDocument theirs;
    import(sink.bytes, ours);
    import(reference, theirs);
    ASSERT_EQ(ours.pageCount(), 2);
    ASSERT_EQ(theirs.pageCount(), 2);
    for (int p = 0; p < 2; ++p) {
        const FaxPage& a = *ours.pageAt(p);
        const FaxPage& b = *theirs.pageAt(p);
        EXPECT_EQ(a.header.rows, b.header.rows);
        EXPECT_EQ(a.header.resolution, b.header.resolution);
        for (const Box& box : kSheets[static_cast<size_t>(p)]) {
            SCOPED_TRACE(testing::Message() << "page " << p + 1 << " box at " << box.x << "," << box.y);
            const Bounds o = blackAround(a, box, r);
            const Bounds t = blackAround(b, box, r);
            // Stops if either route drew nothing here; two empty bounds would otherwise agree with
            // each other and pass.
            ASSERT_GE(o.maxX, 0);
            ASSERT_GE(t.maxX, 0);
            EXPECT_LE(std::abs(o.minX - t.minX), 1);
            EXPECT_LE(std::abs(o.maxX - t.maxX), 1);
            EXPECT_LE(std::abs(o.minY - t.minY), 1);
            EXPECT_LE(std::abs(o.maxY - t.maxY), 1);
        }
    }
}

// Runs the comparison once for each resolution of the model, with names such as 204x196.
INSTANTIATE_TEST_SUITE_P(PdfFilter, Geometry, ::testing::ValuesIn(kResolutions),
                         [](const auto& row) {
                             return std::to_string(row.param.xdpi) + "x" + std::to_string(row.param.ydpi);
                         });

TEST(PdfFilter, damaged_pdf_fails_the_job_with_its_cause)
{
    PdfPrintSettings settings;
    std::string why;
    ASSERT_TRUE(pdfPrintSettings(nullptr, nullptr, settings, why));
    // The text breaks off inside its first object, so there is no page to draw: the job must fail
    // with a cause and report no pages.
    const std::string damaged = "%PDF-1.4\n1 0 obj << /Type /Cat";
    StringSink sink;
    const FilterResult result =
        pdfToOrvalis(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), settings, sink);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("damaged"), std::string::npos) << result.error;
    EXPECT_EQ(result.pages, 0);
}

} // namespace
} // namespace orvalis::plr32nt

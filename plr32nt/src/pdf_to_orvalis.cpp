/*
 * Turns a PDF in memory into a job in the printer language. pdfPrintSettings comes first and
 * settles the resolution and the area's corner, which printArea completes with a size in dots and
 * rows. pdfToOrvalis then lets convert::printPdf draw the pages and passes the rows of each
 * through a PageEncoder of its own to the sink. BD goes out before the first page and ED after the
 * last; a job that fails gets no ED.
 */
#include "orvalis/plr32nt/pdf_to_orvalis.h"

// The PPD interface is the one filters have (CUPS marks it deprecated for
// clients, which should ask the server instead).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace orvalis::plr32nt {

namespace {

// The ImageableArea's left and top of the PPD's A4 sheet, in points: the
// model's margins of 43 dots at 204 per inch and the sheet's 842-point
// height less 7.02 points.
constexpr double kAreaLeft = 15.18;
constexpr double kAreaTop = 834.98;

const Resolution* resolutionNamed(const char* name)
{
    int x = 0;
    int y = 0;
    char tail[4] = {};
    // "204x196dpi" gives the three fields 204, 196 and "dpi"; "204x196" gives two and is refused.
    // tail holds three characters and the terminator.
    if (!name || std::sscanf(name, "%dx%d%3s", &x, &y, tail) != 3 || std::strcmp(tail, "dpi") != 0)
        return nullptr;
    return findResolution(x, y);
}

} // namespace

bool pdfPrintSettings(const char* ppdPath, const char* options, PdfPrintSettings& settings, std::string& why)
{
    settings = {};
    settings.resolution = findResolution(204, 196);
    settings.areaLeft = kAreaLeft;
    settings.areaTop = kAreaTop;
    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options ? options : "", 0, &parsed);
    const char* chosen = cupsGetOption("Resolution", count, parsed);
    // Copied into a string, as the option list is freed and the PPD closed before the name is
    // used.
    std::string resolution = chosen ? chosen : "";
    if (ppdPath && *ppdPath) {
        std::unique_ptr<ppd_file_t, void (*)(ppd_file_t*)> ppd(ppdOpenFile(ppdPath), ppdClose);
        if (ppd) {
            // Defaults are marked first so that the job's options replace them. The marked choice
            // then takes the place of the plain option value; a PPD that does not open leaves that
            // value and the model's area in force.
            ppdMarkDefaults(ppd.get());
            cupsMarkOptions(ppd.get(), count, parsed);
            if (const ppd_choice_t* c = ppdFindMarkedChoice(ppd.get(), "Resolution"))
                resolution = c->choice;
            if (const ppd_size_t* size = ppdPageSize(ppd.get(), nullptr)) {
                settings.areaLeft = size->left;
                settings.areaTop = size->top;
            }
        }
    }
    cupsFreeOptions(count, parsed);
    if (!resolution.empty()) {
        settings.resolution = resolutionNamed(resolution.c_str());
        if (!settings.resolution) {
            why = "unsupported resolution " + resolution;
            return false;
        }
    }
    return true;
}

// settings.resolution must not be null. 204 by 196 gives 200 * 8 = 1600 dots and 2256 rows, 102 by
// 98 gives 800 and 1128.
convert::PrintArea printArea(const PdfPrintSettings& settings)
{
    convert::PrintArea area;
    area.xdpi = settings.resolution->xdpi;
    area.ydpi = settings.resolution->ydpi;
    area.left = settings.areaLeft;
    area.top = settings.areaTop;
    area.width = maxRowBytes(settings.resolution->xdpi) * 8;
    area.rows = maxRows(settings.resolution->ydpi);
    return area;
}

FilterResult pdfToOrvalis(const uint8_t* data, size_t size, const PdfPrintSettings& settings, ByteSink& sink,
                          int threads, void (*onPage)(int page))
{
    FilterResult result;
    if (!settings.resolution) {
        result.error = "no resolution";
        return result;
    }
    if (!sink.write(kBeginDoc.data(), kBeginDoc.size())) {
        result.error = "cannot write the job";
        return result;
    }
    bool written = true;
    const convert::PrintResult printed =
        convert::printPdf(data, size, printArea(settings), threads, [&](const convert::PrintedPage& page) {
            // The sheet is portrait: pdftopdf has turned landscape pages.
            PageEncoder encoder(sink, *settings.resolution, false);
            written = encoder.begin();
            const auto stride = static_cast<size_t>(page.stride);
            for (int y = 0; written && y < page.rows; ++y)
                written = encoder.row(page.bits.data() + static_cast<size_t>(y) * stride, stride);
            // Flushed before onPage, so a page is reported only once the sink has accepted all of
            // it.
            written = written && encoder.end() && sink.flush();
            if (written && onPage)
                onPage(page.number);
            return written;
        });
    result.pages = printed.pages;
    // Checked before printed.ok(): the callback sets written, so a sink failure is reported as
    // such and not with the PDF's message.
    if (!written) {
        result.error = "cannot write the job";
        return result;
    }
    if (!printed.ok()) {
        result.error = printed.message;
        return result;
    }
    if (!sink.write(kEndDoc.data(), kEndDoc.size()) || !sink.flush()) {
        result.error = "cannot write the job";
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace orvalis::plr32nt

#pragma GCC diagnostic pop

// The PDF filter's core: the pages of a PDF (as CUPS hands it on after
// pdftopdf) drawn into the printable area of the printer's sheet and written
// in the printer language, command for command as rastertoorvalis writes
// the raster Ghostscript draws of the same PDF: the same resolution, the
// same area (the PPD's ImageableArea, 1 dot at the top-left corner being the
// raster's first), the same page commands. The program pdftoorvalis is a
// thin main over pdfToOrvalis().
#pragma once

#include "orvalis/convert/convert.h"
#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvalis::plr32nt {

// What a job prints with: the resolution of the model's list and the
// printable area in points.
struct PdfPrintSettings {
    const Resolution* resolution = nullptr;
    double areaLeft = 0; // the ImageableArea's left edge, points from the sheet's left
    double areaTop = 0; // its top edge, points up from the sheet's bottom
};

// The settings of a job: the PPD's defaults (ppdPath may be null: then the
// model's own defaults, which the PPD states too) with the job's options
// (CUPS's "name=value ..." string, may be null or empty) marked over them.
// False with why when the chosen resolution is not one of the model's.
bool pdfPrintSettings(const char* ppdPath, const char* options, PdfPrintSettings& settings, std::string& why);

// The area pdfToOrvalis draws each page into for settings.
convert::PrintArea printArea(const PdfPrintSettings& settings);

// Writes BD, every page of the PDF in data and ED to sink. threads as for
// convert::printPdf. onPage is called after each page (for "PAGE:" lines).
FilterResult pdfToOrvalis(const uint8_t* data, size_t size, const PdfPrintSettings& settings, ByteSink& sink,
                          int threads = 0, void (*onPage)(int page) = nullptr);

} // namespace orvalis::plr32nt

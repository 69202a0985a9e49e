// Conversion of outside documents (PDF, PostScript, PNG, JPEG, TIFF, plain
// text) into fax pages at a document's resolution. Links no Qt.
//
// A source page is laid on an A4 sheet as the printer "Orvalis" lays it: the
// sheet at true size (204 dots per inch across), centred in the 1728-dot row
// and in the page's rows; a larger source page is scaled down to the A4 sheet
// without distortion. Landscape sources give landscape pages (the raster as
// displayed, 2256 or 1128 dots wide and 1728 rows).
#pragma once

#include "orvalis/doc/document.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::convert {

enum class DocumentType {
    Unknown,
    Plr, // the suite's own ".plr" document (not converted here)
    PrinterOutput, // a captured print job (not converted here)
    Pdf,
    PostScript,
    Png,
    Jpeg,
    Tiff,
    Text,
};

// The type of a document judged by its first bytes (never by its name).
[[nodiscard]] DocumentType detectType(const uint8_t* data, std::size_t size);
// The type of the file at path; Unknown when it cannot be read.
[[nodiscard]] DocumentType detectFileType(const std::string& path);
// True for the types convertFile turns into pages.
[[nodiscard]] bool isConvertible(DocumentType type);
// A short lower-case name ("PDF", "PostScript", "text", ...).
[[nodiscard]] const char* typeName(DocumentType type);

enum class ConvertStatus {
    Ok,
    CannotRead, // the file cannot be opened or read
    Unsupported, // not a type this converter takes
    Damaged, // the file is damaged or truncated
    Encrypted, // a password-protected PDF
    TimedOut, // the interpreter did not finish in time (PostScript that loops)
    Cancelled, // the progress callback asked to stop
    Failed, // anything else (a helper program missing, out of memory, ...)
};

// Told after each page: pages done and the total when known (0 otherwise).
// Returning false cancels the conversion. Called on the converting thread.
using ProgressCallback = std::function<bool(int done, int total)>;

struct ConvertOptions {
    Resolution resolution = kFine;
    ProgressCallback progress;
    // The PostScript interpreter: program name (looked up in PATH) and how long it may run.
    std::string ghostscript = "gs";
    std::chrono::milliseconds postScriptTimeout{60000};
    // PDF pages drawn at the same time, each on a thread of its own: 0 (the
    // default) one per processor (at most 8, and at most one a page), 1 one
    // by one on the calling thread. The pages come out the same either way.
    int threads = 0;
};

struct ConvertResult {
    ConvertStatus status = ConvertStatus::Failed;
    // For a failure: the file name and the cause, ready to show ("report.pdf: ...").
    std::string message;
    // For Ok: the pages in order, numbered 1..n; empty on any failure (nothing half-made).
    std::vector<std::unique_ptr<FaxPage>> pages;
    bool ok() const { return status == ConvertStatus::Ok; }
};

// Converts the file at path. Never throws.
[[nodiscard]] ConvertResult convertFile(const std::string& path, const ConvertOptions& options);
// Converts bytes already in memory; name is used in messages only. Never throws.
[[nodiscard]] ConvertResult convertData(const uint8_t* data, std::size_t size, const std::string& name,
                                        const ConvertOptions& options);

// A PDF drawn as a printer draws it: the printable area of each sheet, its
// top-left corner left points from the sheet's left edge and top points up
// from its bottom edge (PostScript's ImageableArea), width dots by rows at
// the printer's dots per inch. The sheet is the page's media box (turned as
// the page says). Tones are dithered as convertFile dithers them.
struct PrintArea {
    double xdpi = 204;
    double ydpi = 196;
    double left = 0;
    double top = 0;
    int width = 0;
    int rows = 0;
};

// One printed sheet: rows of stride bytes, bit 1 = black, the leftmost dot
// in the high bit; dots beyond width are white.
struct PrintedPage {
    int number = 0;
    int width = 0;
    int rows = 0;
    int stride = 0;
    std::vector<uint8_t> bits;
};

struct PrintResult {
    ConvertStatus status = ConvertStatus::Failed;
    std::string message; // the cause of a failure
    int pages = 0; // pages handed to onPage
    bool ok() const { return status == ConvertStatus::Ok; }
};

// Draws every page of the PDF in data into area and hands the sheets to
// onPage in page order (false from it stops: status Cancelled). threads as
// ConvertOptions::threads (several draw a few pages ahead of onPage, which
// runs on the calling thread). Never throws.
[[nodiscard]] PrintResult printPdf(const uint8_t* data, std::size_t size, const PrintArea& area, int threads,
                                   const std::function<bool(const PrintedPage&)>& onPage);

// Appends converted pages to document (numbers follow its last page) and
// makes the first of them current when the document had none. Returns the
// number appended.
int appendPages(FaxDocument& document, std::vector<std::unique_ptr<FaxPage>>& pages);

} // namespace orvalis::convert

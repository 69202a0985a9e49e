// The raster filter's core: turns a CUPS raster stream (1-bit, black = 1) into
// the printer language of the virtual printer, command for command. The
// program rastertoorvalis is a thin main over rasterToOrvalis().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvalis/plr32nt/plr32nt_data.h"

typedef struct _cups_raster_s cups_raster_t;

namespace orvalis::plr32nt {

// Receives the bytes of the printer language in order. write() returns false
// when the bytes could not be written; the filter then stops.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    [[nodiscard]] virtual bool write(const void* data, size_t size) = 0;
    // Hands on what write() may have held back; called at each page's end.
    [[nodiscard]] virtual bool flush() { return true; }
};

// Encodes one page: the resolution's SR, PF, OP or OL and BP at the start,
// each printable row as SB with its bytes up to the last non-zero one, runs of
// blank rows as one SL in master units, EP at the end.
class PageEncoder {
public:
    PageEncoder(ByteSink& sink, const Resolution& resolution, bool landscape);

    [[nodiscard]] bool begin();
    // One raster row, 1 = black, most significant bit leftmost. Bytes beyond
    // the printable width and rows beyond the printable height are dropped.
    [[nodiscard]] bool row(const uint8_t* data, size_t size);
    [[nodiscard]] bool end();
    int rowsTaken() const { return m_rows; }

private:
    [[nodiscard]] bool put(std::string_view bytes);
    // A command with its decimal argument (SB, SL).
    [[nodiscard]] bool putCommand(std::string_view command, int argument);

    ByteSink& m_sink;
    const Resolution& m_resolution;
    bool m_landscape;
    int m_rows = 0;
    int m_pendingSkip = 0; // in master units
};

// What the filter reads of a page header.
struct PageLayout {
    unsigned xdpi = 0;
    unsigned ydpi = 0;
    unsigned width = 0; // dots a row
    unsigned height = 0; // rows
    unsigned bitsPerColor = 0;
    unsigned bitsPerPixel = 0;
    unsigned bytesPerLine = 0;
    unsigned colorSpace = 0; // a cups_cspace_t value, as the stream gave it
};

// The longest row the filter takes, in bytes: a row longer than a sheet many
// times over is a damaged stream, not a page.
inline constexpr unsigned kMaxRowBytes = 65536;

// Why the filter refuses a page of this layout, the text of its "ERROR:"
// line; empty when it takes the page. It takes the model's resolutions, 1-bit
// K or W pixels, and rows of (width + 7) / 8 bytes, at most kMaxRowBytes,
// on a page of one row or more.
std::string pageRefusal(const PageLayout& page);

struct FilterResult {
    bool ok = false;
    int pages = 0;
    std::string error; // why the filter failed, for the "ERROR:" line
};

// Reads every page of raster and writes BD, the pages and ED to sink. A page
// whose resolution is not one of the model's, or whose pixels are not 1-bit K
// or W, fails the job. When cancelled becomes true the filter stops at the next
// row and reports failure. onPage is called after each page (for "PAGE:" lines).
// streamFault, when given, is what the raster's reader found wrong with the
// stream before libcups read it (empty while nothing): when libcups sees no
// further page, a non-empty fault fails the job with its text instead of
// ending it.
FilterResult rasterToOrvalis(cups_raster_t* raster, ByteSink& sink, const std::atomic<bool>* cancelled = nullptr,
                             void (*onPage)(int page) = nullptr, const std::string* streamFault = nullptr);

} // namespace orvalis::plr32nt

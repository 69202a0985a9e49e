/*
 * Turns a CUPS raster stream into the printer's command stream, page by page. For each page
 * header, rasterToOrvalis checks the layout with pageRefusal, looks up the resolution and feeds
 * the rows to a new PageEncoder, called in the order begin, row for each line, end. The encoder
 * counts the rows and holds blank ones back as a pending skip, written only when a row with black
 * follows. A failure inside a page returns at once with its cause, so the document end is never
 * reached for that job.
 */
#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cups/raster.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace orvalis::plr32nt {

namespace {

// The header's enumerated fields hold whatever the stream said: read as
// numbers, a value no enumerator names is a plain mismatch, not a load the
// language leaves undefined.
template <typename Enum>
std::underlying_type_t<Enum> rawValue(const Enum& field)
{
    std::underlying_type_t<Enum> value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

} // namespace

PageEncoder::PageEncoder(ByteSink& sink, const Resolution& resolution, bool landscape)
    : m_sink(sink), m_resolution(resolution), m_landscape(landscape)
{
}

bool PageEncoder::put(std::string_view bytes)
{
    return m_sink.write(bytes.data(), bytes.size());
}

// Resets the row count and the pending skip, then sends the page's opening commands in fixed
// order; the && chain stops at the first write that fails.
bool PageEncoder::begin()
{
    m_rows = 0;
    m_pendingSkip = 0;
    return put(m_resolution.select) && put(kSelectA4) && put(m_landscape ? kLandscape : kPortrait) &&
        put(kBeginPage);
}

bool PageEncoder::row(const uint8_t* data, size_t size)
{
    // Ghostscript may hand one row more than the printable height: drop it.
    if (m_rows >= maxRows(m_resolution.ydpi))
        return true;
    // Blank rows count too, so the height limit follows the position on the page and not the
    // number of rows sent.
    ++m_rows;
    // Cuts the row to the printable width, then drops trailing zero bytes: 01 00 40 00 00 goes out
    // as three bytes, since a zero between black bytes must stay.
    size_t used = std::min(size, static_cast<size_t>(maxRowBytes(m_resolution.xdpi)));
    while (used > 0 && data[used - 1] == 0)
        --used;
    if (used == 0) {
        // A blank row is stored as its height in vertical master units, so rows of different
        // resolutions skip correctly: at 98 rows per inch each one adds twice what it adds at 196.
        m_pendingSkip += kMasterUnitsDown / m_resolution.ydpi;
        return true;
    }
    if (m_pendingSkip > 0) {
        const int skip = m_pendingSkip;
        m_pendingSkip = 0;
        if (!putCommand(kSkipDown, skip))
            return false;
    }
    // The row bytes follow the command directly and may hold any value, so the reader depends on
    // the length given here.
    return putCommand(kRasterBlock, static_cast<int>(used)) && m_sink.write(data, used);
}

bool PageEncoder::putCommand(std::string_view command, int argument)
{
    char bytes[32];
    std::memcpy(bytes, command.data(), command.size());
    // The limit leaves the last byte of the buffer free for the terminator added next.
    char* end = std::to_chars(bytes + command.size(), bytes + sizeof bytes - 1, argument).ptr;
    *end++ = kArgumentEnd;
    return put(std::string_view(bytes, static_cast<size_t>(end - bytes)));
}

bool PageEncoder::end()
{
    // Blank rows at the foot of the page need no command: the page is white there.
    m_pendingSkip = 0;
    return put(kEndPage);
}

namespace {

FilterResult failed(FilterResult result, std::string why)
{
    // The result comes in by value with its page count, so a failed job still reports the pages
    // finished before it.
    result.ok = false;
    result.error = std::move(why);
    return result;
}

} // namespace

// Returns the reason to refuse the page, or an empty string if it can be printed. The row length
// is worked out as width / 8 plus one for a remainder, because adding 7 first could wrap round for
// a huge width.
std::string pageRefusal(const PageLayout& page)
{
    if (!findResolution(static_cast<int>(page.xdpi), static_cast<int>(page.ydpi)))
        return "unsupported resolution " + std::to_string(page.xdpi) + "x" + std::to_string(page.ydpi);
    if (page.bitsPerColor != 1 || page.bitsPerPixel != 1 ||
        (page.colorSpace != static_cast<unsigned>(CUPS_CSPACE_K) && page.colorSpace != static_cast<unsigned>(CUPS_CSPACE_W))) {
        return "unsupported raster: the printer takes 1-bit black and white pages";
    }
    // The header's sizes come from outside: a row that does not hold the
    // width's dots, or that is longer than a sheet many times over, is a
    // damaged stream.
    if (page.bytesPerLine == 0 || page.bytesPerLine > kMaxRowBytes ||
        page.bytesPerLine != page.width / 8 + (page.width % 8 != 0 ? 1 : 0) || page.height == 0) {
        return "damaged raster header";
    }
    return {};
}

FilterResult rasterToOrvalis(cups_raster_t* raster, ByteSink& sink, const std::atomic<bool>* cancelled,
                             void (*onPage)(int page), const std::string* streamFault)
{
    FilterResult result;
    auto isCancelled = [cancelled] { return cancelled && cancelled->load(); };
    if (!sink.write(kBeginDoc.data(), kBeginDoc.size()))
        return failed(result, "cannot write the job");

    cups_page_header2_t header;
    std::vector<uint8_t> line;
    while (cupsRasterReadHeader2(raster, &header)) {
        if (isCancelled())
            return failed(result, "job cancelled");
        PageLayout layout;
        layout.xdpi = header.HWResolution[0];
        layout.ydpi = header.HWResolution[1];
        layout.width = header.cupsWidth;
        layout.height = header.cupsHeight;
        layout.bitsPerColor = header.cupsBitsPerColor;
        layout.bitsPerPixel = header.cupsBitsPerPixel;
        layout.bytesPerLine = header.cupsBytesPerLine;
        layout.colorSpace = static_cast<unsigned>(rawValue(header.cupsColorSpace));
        // Must come before the lookup below, whose result is dereferenced without a null check,
        // and before the header's row length sizes the buffer.
        if (std::string why = pageRefusal(layout); !why.empty())
            return failed(result, std::move(why));
        const Resolution* resolution = findResolution(static_cast<int>(layout.xdpi), static_cast<int>(layout.ydpi));
        const bool white = layout.colorSpace == static_cast<unsigned>(CUPS_CSPACE_W);
        line.resize(header.cupsBytesPerLine);

        const auto orientation = rawValue(header.Orientation);
        const bool landscape = orientation == CUPS_ORIENT_90 || orientation == CUPS_ORIENT_270;
        PageEncoder page(sink, *resolution, landscape);
        if (!page.begin())
            return failed(result, "cannot write the job");
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (isCancelled())
                return failed(result, "job cancelled");
            // A short read means the stream broke off in mid-page; the page is left without its
            // end command.
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine)
                return failed(result, "the raster stream ended inside a page");
            // In the W colour space a set bit is white, while the encoder takes zero as white, so
            // the row is flipped before trailing white is trimmed.
            if (white) {
                for (uint8_t& b : line)
                    b = static_cast<uint8_t>(~b);
            }
            if (!page.row(line.data(), line.size()))
                return failed(result, "cannot write the job");
        }
        // Flushing at each page end means the page has been handed on before onPage reports it.
        if (!page.end() || !sink.flush())
            return failed(result, "cannot write the job");
        ++result.pages;
        if (onPage)
            onPage(result.pages);
    }
    // The header loop ends the same way for a finished stream and for one that could not be read
    // further; the fault text, where the caller supplies one, tells them apart.
    if (streamFault && !streamFault->empty())
        return failed(result, *streamFault);
    if (!sink.write(kEndDoc.data(), kEndDoc.size()) || !sink.flush())
        return failed(result, "cannot write the job");
    result.ok = true;
    return result;
}

} // namespace orvalis::plr32nt

// The minidriver data of the virtual printer "Orvalis": its string table, its
// geometry in master units and the command bytes of the printer language. The
// raster filter takes its commands from here; the tests hold the PPD to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalis::plr32nt {

// Master units: 196 per inch across and down.
inline constexpr int kMasterUnits = 196;

// The A4 sheet in master units with its unprintable margins.
inline constexpr int kSheetWidth = 1621;
inline constexpr int kSheetHeight = 2291;
inline constexpr int kMarginLeft = 11;
inline constexpr int kMarginTop = 18;
inline constexpr int kMarginRight = 10;
inline constexpr int kMarginBottom = 17;
// The printable area: 1600 dots across and 2256 units down.
inline constexpr int kPrintableWidth = kSheetWidth - kMarginLeft - kMarginRight;
inline constexpr int kPrintableHeight = kSheetHeight - kMarginTop - kMarginBottom;

// String table ids.
inline constexpr int kModelNameId = 1;
inline constexpr int kFineNameId = 257;
inline constexpr int kNormalNameId = 258;

// The text of a string-table entry, or nullptr for an id the table lacks.
const char* stringText(int id);

// One entry of the model's resolution list.
struct Resolution {
    int nameId; // display name: string 257 or 258
    int xdpi; // dots per inch across
    int ydpi; // lines per inch down
    std::string_view select; // the select command
};

// The resolutions in the order of the model's list.
inline constexpr Resolution kResolutions[3] = {
    {kNormalNameId, 98, 98, "\033SR2~"},
    {kFineNameId, 196, 196, "\033SR1~"},
    {kNormalNameId, 196, 98, "\033SR0~"},
};

// The resolution list entry for the given dots per inch, or nullptr.
const Resolution* findResolution(int xdpi, int ydpi);

// The display name with the dots per inch filled in ("FIN (196 * 196)").
std::string displayName(const Resolution& resolution);

// Command bytes. SB and SL carry a decimal argument before the '~'.
inline constexpr std::string_view kBeginDoc = "\033BD~";
inline constexpr std::string_view kEndDoc = "\033ED~";
inline constexpr std::string_view kBeginPage = "\033BP~";
inline constexpr std::string_view kEndPage = "\033EP~";
inline constexpr std::string_view kPortrait = "\033OP~";
inline constexpr std::string_view kLandscape = "\033OL~";
inline constexpr std::string_view kSelectA4 = "\033PF~";
inline constexpr const char* kRasterBlockFormat = "\033SB%d~";
inline constexpr const char* kSkipDownFormat = "\033SL%d~";

// A raster row carries at most this many bytes at the given dots per inch
// (1600 printable dots: 200 bytes at 196, 100 at 98).
constexpr int maxRowBytes(int xdpi)
{
    return (kPrintableWidth * xdpi / kMasterUnits + 7) / 8;
}
// Rows of the printable area at the given lines per inch (2256 or 1128).
constexpr int maxRows(int ydpi)
{
    return kPrintableHeight * ydpi / kMasterUnits;
}

} // namespace orvalis::plr32nt

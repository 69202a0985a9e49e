// The minidriver data of the virtual printer "Orvalis": its string table, its
// geometry in master units and the command bytes of the printer language. The
// raster filter takes its commands from here; the tests hold the PPD to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalis::plr32nt {

// Master units: 204 per inch across (8 dots per millimetre, the pitch of a
// fax row: 1728 dots over 215 mm) and 196 per inch down (the fine rows).
inline constexpr int kMasterUnitsAcross = 204;
inline constexpr int kMasterUnitsDown = 196;

// The fax row and where the import puts a printed row into it: 64 white
// dots, then the printed dots (at most 1664).
inline constexpr int kFaxRowDots = 1728;
inline constexpr int kRowDataStartDots = 64;

// The A4 sheet, across in 1/204 inch and down in 1/196 inch, with its
// unprintable margins. Across, the sheet (1686 dots) is centred in the fax
// row: its left edge falls on dot 64 - 43 = 21 and its right edge on 1707.
inline constexpr int kSheetWidth = 1686;
inline constexpr int kSheetHeight = 2291;
inline constexpr int kMarginLeft = 43;
inline constexpr int kMarginTop = 18;
inline constexpr int kMarginRight = 43;
inline constexpr int kMarginBottom = 17;
// The printable area: 1600 dots across and 2256 units down.
inline constexpr int kPrintableWidth = kSheetWidth - kMarginLeft - kMarginRight;
inline constexpr int kPrintableHeight = kSheetHeight - kMarginTop - kMarginBottom;
static_assert(2 * (kRowDataStartDots - kMarginLeft) + kSheetWidth == kFaxRowDots, "the sheet is centred in the row");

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
// Across: 204 dots per inch, or 102 for SR2, whose dots the import doubles.
inline constexpr Resolution kResolutions[3] = {
    {kNormalNameId, 102, 98, "\033SR2~"},
    {kFineNameId, 204, 196, "\033SR1~"},
    {kNormalNameId, 204, 98, "\033SR0~"},
};

// The resolution list entry for the given dots per inch, or nullptr.
const Resolution* findResolution(int xdpi, int ydpi);

// The display name with the dots per inch filled in ("FIN (204 * 196)").
std::string displayName(const Resolution& resolution);

// Command bytes. SB and SL carry a decimal argument before the '~'.
inline constexpr std::string_view kBeginDoc = "\033BD~";
inline constexpr std::string_view kEndDoc = "\033ED~";
inline constexpr std::string_view kBeginPage = "\033BP~";
inline constexpr std::string_view kEndPage = "\033EP~";
inline constexpr std::string_view kPortrait = "\033OP~";
inline constexpr std::string_view kLandscape = "\033OL~";
inline constexpr std::string_view kSelectA4 = "\033PF~";
// SB and SL: the command, then its argument in decimal, then kArgumentEnd.
inline constexpr std::string_view kRasterBlock = "\033SB";
inline constexpr std::string_view kSkipDown = "\033SL";
inline constexpr char kArgumentEnd = '~';

// A raster row carries at most this many bytes at the given dots per inch
// (1600 printable dots: 200 bytes at 204, 100 at 102).
constexpr int maxRowBytes(int xdpi)
{
    return (kPrintableWidth * xdpi / kMasterUnitsAcross + 7) / 8;
}
// Rows of the printable area at the given lines per inch (2256 or 1128).
constexpr int maxRows(int ydpi)
{
    return kPrintableHeight * ydpi / kMasterUnitsDown;
}

} // namespace orvalis::plr32nt

// File > Export: the document written as others read it, every object a tool
// sends drawn on its page (ToolHost::renderPageForOutput). A PDF gives one
// page per fax page at the page's own resolution; a multi-page G3 TIFF gives
// the fax as it goes out (1728 pixels across, landscape pages turned).
#pragma once

#include <string>

class QWidget;

namespace orvalis {
class FaxDocument;
class Messages;
} // namespace orvalis

namespace orvalis::pelodesk {

class ToolHost;

// Both return 1 when the file was written, 0 otherwise (no page, a page that
// could not be rendered, the file not writable); a failed file is removed.
[[nodiscard]] int exportDocumentPdf(const FaxDocument& document, ToolHost& host, const std::string& path);
[[nodiscard]] int exportDocumentTiff(const FaxDocument& document, ToolHost& host, const std::string& path);

// File > Export: asks for a file ("PDF (*.pdf)" or "Fax TIFF (*.tif *.tiff)";
// the name's extension, else the chosen filter, picks the format) and writes
// the document to it; an empty document or a failed write is reported.
void exportDocumentCommand(QWidget* parent, const FaxDocument& document, ToolHost& host, Messages& messages);

} // namespace orvalis::pelodesk

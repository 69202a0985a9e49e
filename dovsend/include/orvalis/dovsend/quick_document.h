// The document Dovsend sends: a captured print job or a ".plr" file, read
// with the suite's own readers so both programs see the same pages, or a
// document of another type (PDF, PostScript, pictures, text) converted.
#pragma once

#include "orvalis/doc/document.h"

#include <string>
#include <vector>

namespace orvalis::pelodesk {
class ToolHost;
}

namespace orvalis::dovsend {

enum class LoadOutcome {
    Loaded,
    Invalid, // neither a complete capture nor a ".plr" file ("invalid format")
    // A ".plr" with personalization fields whose tool is not installed: their
    // texts and font cannot reach the server, so nothing can fill them.
    PersonalizationToolMissing,
};

// Loads path into an empty document: first as printer output (the stream
// must end with ESC "ED~", a page without rows is white), then as a ".plr"
// file whose objects are read through tools (may be null: objects are then
// skipped), its pages held in page-number order. Shows no message. The fine
// flag is that of page 1.
[[nodiscard]] LoadOutcome loadQuickDocument(const std::string& path, FaxDocument& document, pelodesk::ToolHost* tools);

// The names of the document's personalization fields, each once, in the
// order of its pages and their objects (Windows-1252, as the fields hold
// them). Empty without fields or without tools.
std::vector<std::string> personalizationNames(const FaxDocument& document, const pelodesk::ToolHost* tools);

// Whether path holds a document the converter turns into pages (PDF,
// PostScript, PNG, JPEG, TIFF, text), judged by its content; a file named
// ".plr" is always read as a fax document, never converted.
[[nodiscard]] bool isConvertibleDocument(const std::string& path);

// The fine flag of the document: its first page's resolution.
[[nodiscard]] bool documentFine(const FaxDocument& document);

} // namespace orvalis::dovsend

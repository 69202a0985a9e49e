// The document Dovsend sends: a captured print job or a ".plr" file, read
// with the suite's own readers so both programs see the same pages.
#pragma once

#include "orvalis/doc/document.h"

#include <string>

namespace orvalis::pelodesk {
class ToolHost;
}

namespace orvalis::dovsend {

enum class LoadOutcome {
    Loaded,
    Invalid, // neither a complete capture nor a ".plr" file ("invalid format")
    PersonalizationFields, // a ".plr" with personalization fields: one number cannot fill them
};

// Loads path into an empty document: first as printer output (the stream
// must end with ESC "ED~", a page without rows is white), then as a ".plr"
// file whose objects are read through tools (may be null: objects are then
// skipped). Shows no message. The fine flag is that of page 1.
LoadOutcome loadQuickDocument(const std::string& path, FaxDocument& document, pelodesk::ToolHost* tools);

// The fine flag of the document: its first page's resolution.
[[nodiscard]] bool documentFine(const FaxDocument& document);

} // namespace orvalis::dovsend

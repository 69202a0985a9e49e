// The document template: the user's default personalization fields, kept
// below the settings key ("<settings key>\template\page.<p>\cadre.<k>") and
// recreated on pages 1 to 9 of every document loaded from a file.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/base/registry.h"
#include "orvalis/doc/document.h"

#include <string>

namespace orvalis::pelodesk {

class ToolHost;

// Template key paths longer than this are neither written nor read.
inline constexpr size_t kMaxTemplateKeyPath = 255;

// "<settingsKey>\template".
std::string templateKey(const std::string& settingsKey);
// "<settingsKey>\template\page.<page>\cadre.<index>".
std::string templateFieldKey(const std::string& settingsKey, int page, int index);
// Whether every field key of the template (pages up to 9, 32 fields a page)
// fits in kMaxTemplateKeyPath; if not, a template is neither written nor read.
bool templateKeysFit(const std::string& settingsKey);

// Deletes the template key with everything below it; false when the store
// keeps it. Without the settings key there is no template: true.
[[nodiscard]] bool clearTemplate(Registry& registry, const std::string& settingsKey);

// What writing the template did.
struct TemplateWrite {
    int stored = 0; // fields stored
    int lost = 0; // fields the store refused, or whose key path is too long
    bool replaced = true; // the previous template is gone and the key made
    bool complete() const { return replaced && lost == 0; }
};

// Replaces the template by the personalization fields of document (their
// data read through the tool's Write). A field the store refuses does not
// stop the others from being written.
[[nodiscard]] TemplateWrite writeTemplate(Registry& registry, const std::string& settingsKey,
                                          const FaxDocument& document, ToolHost& tools);

// Creates the template's fields on pages 1 to 9 of document (at most 32 a
// page), their page rectangles clamped into the page and converted to the
// page's resolution; a field equal in rectangle and text to one already on
// the page is not added again. The modified flag is left as it is. A field
// key without its page or rectangle shows "error found in registery" and ends
// the applying. Returns the number of fields created.
[[nodiscard]] int applyTemplate(Registry& registry, const std::string& settingsKey, FaxDocument& document, ToolHost& tools,
                                Messages& messages);

} // namespace orvalis::pelodesk

// The Qt dialogs of the document commands: the file choosers, "IDD_INSERT_PAGE"
// and "IDD_INSERT_DOC". Each is modal over parent and returns std::nullopt or
// false when cancelled (see DocumentUi for what each asks).
#pragma once

#include "orvalis/pelodesk/document_commands.h"

#include <optional>
#include <string>

class QWidget;

namespace orvalis::pelodesk {

// An existing ".plr" document; caption names the program in the file filter.
std::optional<std::string> chooseDocumentToOpen(QWidget* parent, const std::string& title, const std::string& folder,
                                                const std::string& caption);
// A name to save under; the extension "plr" is added when none is typed.
std::optional<std::string> chooseDocumentToSave(QWidget* parent, const std::string& title, const std::string& folder,
                                                const std::string& caption);

[[nodiscard]] bool runInsertPagesDialog(QWidget* parent, InsertPagesParams& params, bool newDocument);
[[nodiscard]] bool runInsertDocumentDialog(QWidget* parent, InsertDocumentParams& params, int pageCount);

} // namespace orvalis::pelodesk

// Opening PDF, PostScript, pictures and text in the editor: the conversion
// behind a progress dialog with Cancel, and files dropped onto the window.
#pragma once

#include "orvalis/convert/convert.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace orvalis::pelodesk {

// Converts path on a worker thread while a modal progress dialog (parent
// window) shows the pages done; Cancel stops the conversion (status
// Cancelled). The dialog's caption is title, else the parent's (a program
// that converts before it has a window gives its own). Call on the GUI thread.
convert::ConvertResult convertWithProgress(QWidget* parent, const std::string& path,
                                           const convert::ConvertOptions& options, const QString& title = {});

// Makes window accept a file dropped onto it (or onto a child that takes
// no drops itself): open is called with the local path of the first file.
void acceptDroppedDocuments(QWidget* window, std::function<void(const std::string& path)> open);

} // namespace orvalis::pelodesk

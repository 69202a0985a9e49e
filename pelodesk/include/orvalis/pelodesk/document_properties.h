// The document properties dialog "IDD_DOC_PROPERTIES": a read-only summary of
// the document (current page, resolution, orientation, coded size, number of
// pages and the sending time at six line speeds).
#pragma once

#include "orvalis/codec/t4_codec.h"
#include "orvalis/doc/document.h"

#include <QDialog>

namespace orvalis::pelodesk {

class ToolHost;

struct DocumentSummary {
    int pages = 0;
    int currentIndex = 0;
    bool fine = true;
    int32_t orientationCopy = 0; // header field 4 of the current page
    t4::SizeEstimate estimate;
};

// The summary of document, its pages rendered for output (objects drawn in)
// through tools and measured by the codec's estimate.
DocumentSummary summarizeDocument(const FaxDocument& document, ToolHost& tools);

class DocumentPropertiesDialog final : public QDialog {
    Q_OBJECT
public:
    DocumentPropertiesDialog(const DocumentSummary& summary, QWidget* parent = nullptr);
};

} // namespace orvalis::pelodesk

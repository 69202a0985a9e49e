/*
 * Asks for a target file and writes the fax document there as PDF or fax TIFF. The typed extension
 * decides the format, and the selected filter counts when that extension is neither. A document
 * without pages or a cancelled file box ends the command before an exporter is called.
 */
#include "orvalis/base/messages.h"
#include "orvalis/doc/document.h"
#include "orvalis/pelodesk/document_export.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>

namespace orvalis::pelodesk {

void exportDocumentCommand(QWidget* parent, const FaxDocument& document, ToolHost& host, Messages& messages)
{
    if (document.pageCount() <= 0) {
        messages.showText("There is no page to export.", kMbOk | kMbIconExclamation);
        return;
    }
    const QString pdfFilter = QStringLiteral("PDF (*.pdf)");
    const QString tiffFilter = QStringLiteral("Fax TIFF (*.tif *.tiff)");
    QString selected = pdfFilter;
    QString chosen = QFileDialog::getSaveFileName(parent, QStringLiteral("Export the document"), QDir::homePath(),
                                                  pdfFilter + QStringLiteral(";;") + tiffFilter, &selected);
    if (chosen.isEmpty())
        return;
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    bool tiff = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
    // The filter's extension is appended, not swapped in: "letter.v2" under the PDF filter has
    // suffix "v2" and becomes "letter.v2.pdf".
    if (suffix != QLatin1String("pdf") && !tiff) {
        tiff = selected == tiffFilter;
        chosen += tiff ? QStringLiteral(".tif") : QStringLiteral(".pdf");
    }
    const std::string path = chosen.toStdString();
    const int written =
        tiff ? exportDocumentTiff(document, host, path) : exportDocumentPdf(document, host, path);
    // Both exporters report failure as zero.
    if (!written)
        messages.showText("The document cannot be exported to " + path + ".", kMbOk | kMbIconExclamation);
}

} // namespace orvalis::pelodesk

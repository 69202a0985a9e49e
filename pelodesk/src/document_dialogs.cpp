/*
 * Asks the user for a file to open or save, and for the settings of an insertion of blank pages or
 * of another document. Each function builds its dialog, blocks until it closes and reports a
 * cancel through its return value. The file choosers return an empty optional then; the insert
 * dialogs return false and leave the caller's parameters untouched. Both insert dialogs use the
 * same method codes, 1 for before the current page and 2 for after it.
 */
#include "orvalis/pelodesk/document_dialogs.h"

#include "orvalis/base/messages.h"
#include "orvalis/pelodesk/dialog_support.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace orvalis::pelodesk {

namespace {

// Joins the table text and the caption as they stand, adding no separator between them, then
// appends the pattern that Qt reads from the parentheses.
QString documentFilter(const std::string& caption)
{
    return tableText(kStrFileMenu) + QString::fromStdString(caption) + QStringLiteral(" (*.plr)");
}

} // namespace

std::optional<std::string> chooseDocumentToOpen(QWidget* parent, const std::string& title, const std::string& folder,
                                                const std::string& caption)
{
    // Qt splits the filter string at the double semicolons, and the first entry is the one
    // selected at the start. The second adds the other listed formats, the third admits
    // everything.
    QString chosen = QFileDialog::getOpenFileName(parent, QString::fromStdString(title),
                                                  QString::fromStdString(folder),
                                                  documentFilter(caption) +
                                                      QStringLiteral(";;Documents (*.plr *.pdf *.ps *.eps *.png *.jpg "
                                                                     "*.jpeg *.tif *.tiff *.txt);;All files (*)"));
    // Qt returns an empty string when the user cancels.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::string> chooseDocumentToSave(QWidget* parent, const std::string& title, const std::string& folder,
                                                const std::string& caption)
{
    QFileDialog dialog(parent, QString::fromStdString(title), QString::fromStdString(folder), documentFilter(caption));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets this one, so "report" comes back as "report.plr". The
    // static getSaveFileName takes no suffix, hence the dialog object.
    dialog.setDefaultSuffix(QStringLiteral("plr"));
    dialog.setOption(QFileDialog::ReadOnly, false);
    // Lets the user name a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

// The incoming params preset the controls. A new document has no current page, so the method group
// is hidden and method comes back as 0.
bool runInsertPagesDialog(QWidget* parent, InsertPagesParams& params, bool newDocument)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("IDD_INSERT_PAGE"));
    dialog.setWindowTitle(QStringLiteral("Insert pages"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* count = new QSpinBox(&dialog);
    count->setObjectName(QStringLiteral("1112"));
    // The spin box clamps what it is given: a params.count of 0 shows as 1, and 150 shows as 99.
    count->setRange(1, 99);
    count->setValue(params.count);
    auto* summary = new QLabel(&dialog);
    summary->setObjectName(QStringLiteral("1110"));
    summary->setVisible(false);
    // The table text serves as a printf format, so it must hold exactly one integer conversion.
    // The captured locals outlive the calls, as exec() returns before they go out of scope.
    auto updateSummary = [&] { summary->setText(QString::asprintf(stringTableText(kStrInsertPages), count->value())); };
    // The preset value was assigned before the signal was connected, so the first text has to be
    // set by hand.
    updateSummary();
    QObject::connect(count, &QSpinBox::valueChanged, &dialog, updateSummary);
    // Created without a parent; addLayout() below hands it to the dialog's layout, which then owns
    // it.
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Number of pages"), &dialog));
    row->addWidget(count);
    layout->addLayout(row);
    layout->addWidget(summary);
    // The id becomes the button's object name, so 1071 can be found as "1071".
    auto radio = [&](const char* label, int id, QLayout* into) {
        auto* b = new QRadioButton(QString::fromUtf8(label), &dialog);
        b->setObjectName(QString::number(id));
        into->addWidget(b);
        return b;
    };
    auto* resolution = new QHBoxLayout;
    QRadioButton* normal = radio("Normal (204 \u00d7 98 dpi)", 1071, resolution);
    QRadioButton* fine = radio("Fine (204 \u00d7 196 dpi)", 1113, resolution);
    (params.resolution == 1 ? fine : normal)->setChecked(true);
    if (!newDocument)
        (params.resolution == 1 ? normal : fine)->setEnabled(false);
    layout->addLayout(resolution);
    auto* method = new QGroupBox(QStringLiteral("Method"), &dialog);
    // This layout belongs to the group box, so buttons added to it become the box's children.
    // Before and After therefore exclude each other without affecting buttons outside the box.
    auto* methodRow = new QHBoxLayout(method);
    QRadioButton* before = radio("Before", 1105, methodRow);
    QRadioButton* after = radio("After", 1106, methodRow);
    methodRow->addWidget(new QLabel(QStringLiteral("the current page"), method));
    (params.method == 1 ? before : after)->setChecked(true);
    // Hiding the box hides its radio buttons and label with it.
    method->setVisible(!newDocument);
    layout->addWidget(method);
    auto* orientation = new QHBoxLayout;
    QRadioButton* portrait = radio("Portrait", 1072, orientation);
    QRadioButton* landscape = radio("Landscape", 1116, orientation);
    (params.orientation == 1 ? landscape : portrait)->setChecked(true);
    layout->addLayout(orientation);
    layout->addWidget(okCancelButtons(&dialog));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    params.count = count->value();
    params.resolution = fine->isChecked() ? 1 : 0;
    params.orientation = landscape->isChecked() ? 1 : 0;
    // An incoming method other than 1 preselects After, so a 0 passed for an existing document
    // comes back as 2 if the user changes nothing.
    params.method = newDocument ? 0 : (before->isChecked() ? 1 : 2);
    return true;
}

// The incoming params are not read: the dialog starts with the full range, page 1 to pageCount,
// and with Before. pageCount should be at least 1, since it is the upper limit of both spin boxes.
bool runInsertDocumentDialog(QWidget* parent, InsertDocumentParams& params, int pageCount)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("IDD_INSERT_DOC"));
    dialog.setWindowTitle(QStringLiteral("Insert document..."));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Insert the document"), &dialog));
    auto* row = new QHBoxLayout;
    auto* from = new QSpinBox(&dialog);
    from->setObjectName(QStringLiteral("1108"));
    from->setRange(1, pageCount);
    from->setValue(1);
    auto* to = new QSpinBox(&dialog);
    to->setObjectName(QStringLiteral("1109"));
    to->setRange(1, pageCount);
    to->setValue(pageCount);
    auto* max = new QLabel(QString::asprintf(stringTableText(kStrInsertPagesMax), pageCount), &dialog);
    max->setObjectName(QStringLiteral("1111"));
    auto* summary = new QLabel(&dialog);
    summary->setObjectName(QStringLiteral("1110"));
    // Both ends count, hence the added 1: from 3 to 7 is 7 - 3 + 1 = 5 pages. The text is again a
    // printf format with one integer.
    auto update = [&] { summary->setText(QString::asprintf(stringTableText(kStrInsertPages), to->value() - from->value() + 1)); };
    update();
    // Either end changes the number of pages, so both refresh the summary.
    QObject::connect(from, &QSpinBox::valueChanged, &dialog, update);
    QObject::connect(to, &QSpinBox::valueChanged, &dialog, update);
    row->addWidget(new QLabel(QStringLiteral("From:"), &dialog));
    row->addWidget(from);
    row->addWidget(new QLabel(QStringLiteral("to:"), &dialog));
    row->addWidget(to);
    row->addWidget(max);
    layout->addLayout(row);
    layout->addWidget(summary);
    auto* method = new QGroupBox(QStringLiteral("Method"), &dialog);
    auto* methodRow = new QHBoxLayout(method);
    auto* before = new QRadioButton(QStringLiteral("Before"), method);
    before->setObjectName(QStringLiteral("1105"));
    auto* after = new QRadioButton(QStringLiteral("After"), method);
    after->setObjectName(QStringLiteral("1106"));
    before->setChecked(true);
    methodRow->addWidget(before);
    methodRow->addWidget(after);
    methodRow->addWidget(new QLabel(QStringLiteral("the current page"), method));
    layout->addWidget(method);
    layout->addWidget(okCancelButtons(&dialog));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    params.from = from->value();
    params.to = to->value();
    params.method = after->isChecked() ? 2 : 1;
    return true;
}

} // namespace orvalis::pelodesk

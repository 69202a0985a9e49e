// "Text importation" (IDD_IMPORT_P1): the layout of an imported recipient
// text, corrected by the user while a preview shows the first lines, and the
// name list (IDD_GET_LIST) that names a column. OK needs a fax column and a
// column for every personalization key of the document.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/recipients/text_import.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidget;

namespace orvalis::pelodesk {

class ImportDialog final : public QDialog {
    Q_OBJECT
public:
    // file holds the loaded text with its guessed layout; keys are the
    // document's personalization keys. Neither is owned.
    ImportDialog(Messages& messages, TextFile& file, std::vector<std::string> keys, QWidget* parent);

    // OK: false (with message 132 or 170) when the dialog stays open.
    [[nodiscard]] bool confirm();
    // Opens the name list for column at the given screen position.
    void openNameList(int column, const QPoint& at);
    // The name list's entries for column (the first is the empty entry).
    QStringList nameEntries(int column) const;
    // Chooses entry for column as a click in the name list does; false when
    // the list stays open (a "FAX" column without a number, answered No).
    [[nodiscard]] bool chooseName(int column, const QString& entry);
    QTableWidget* preview() const { return m_preview; }

    // The import as the commands run it: unattended it confirms at once, and
    // a message that would leave the dialog open cancels the import.
    // 1 when confirmed.
    [[nodiscard]] static int run(Messages& messages, TextFile& file, const std::vector<std::string>& keys, QWidget* parent);

private:
    void fillControls();
    void fillPreview();
    void separatorsChanged();

    Messages& m_messages;
    TextFile& m_file;
    std::vector<std::string> m_keys;
    bool m_filling = false;
    QCheckBox* m_names;
    QCheckBox* m_separators[5];
    QLineEdit* m_other;
    QComboBox* m_quote;
    QTableWidget* m_preview;
    QLabel* m_columns;
    QLabel* m_faxName;
    QListWidget* m_list = nullptr;
};

} // namespace orvalis::pelodesk

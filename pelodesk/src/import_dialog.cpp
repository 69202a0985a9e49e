// The text importation dialog and its name list.
#include "orvalis/pelodesk/import_dialog.h"

#include "orvalis/base/cp1252.h"
#include "orvalis/pelodesk/dialog_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvalis::pelodesk {

namespace {

// The separator boxes: id, text, bit.
struct SeparatorBox {
    const char* id;
    const char* text;
    unsigned bit;
};
// The position here is also the index into m_separators and the grid column of the box, so the
// loops over both arrays rely on the same five entries in the same order.
const SeparatorBox kSeparatorBoxes[5] = {
    {"1093", "Tab", kSeparatorTab},
    {"1094", "semicolon", kSeparatorSemicolon},
    {"1095", "comma", kSeparatorComma},
    {"1096", "Space", kSeparatorSpace},
    {"1097", "Other", kSeparatorOther},
};

// Width of a column without name whose first cell is empty.
constexpr int kNarrowColumn = 20;

// Names and fields are held as Windows-1252 bytes while QString::fromStdString expects UTF-8, so
// an accented letter must be converted before Qt gets it. Text coming back from the widgets takes
// the reverse way through utf8ToCp1252.
QString shown(const std::string& text)
{
    return QString::fromStdString(cp1252ToUtf8(text));
}

} // namespace

// Builds the widgets, connects their signals, and fills them from m_file last. From then on each
// handler writes its change into m_file and redraws from there, so the widgets hold no settings of
// their own.
ImportDialog::ImportDialog(Messages& messages, TextFile& file, std::vector<std::string> keys, QWidget* parent)
    : QDialog(parent), m_messages(messages), m_file(file), m_keys(std::move(keys))
{
    setObjectName(QStringLiteral("IDD_IMPORT_P1"));
    setWindowTitle(tr("Text importation"));
    auto* layout = new QVBoxLayout(this);
    auto* parameters = new QGroupBox(tr("Import parameters"), this);
    auto* grid = new QGridLayout(parameters);
    m_names = new QCheckBox(tr("The first line defines columns name"), parameters);
    m_names->setObjectName(QStringLiteral("1091"));
    grid->addWidget(m_names, 0, 0, 1, 4);
    for (int i = 0; i < 5; ++i) {
        m_separators[i] = new QCheckBox(tr(kSeparatorBoxes[i].text), parameters);
        m_separators[i]->setObjectName(QString::fromLatin1(kSeparatorBoxes[i].id));
        grid->addWidget(m_separators[i], 1, i);
    }
    m_other = new QLineEdit(parameters);
    m_other->setObjectName(QStringLiteral("1098"));
    // otherSeparator holds a single char, so the field accepts no more than one.
    m_other->setMaxLength(1);
    m_other->setFixedWidth(30);
    grid->addWidget(m_other, 1, 5);
    grid->addWidget(new QLabel(tr("Text identificator"), parameters), 2, 0);
    m_quote = new QComboBox(parameters);
    m_quote->setObjectName(QStringLiteral("1100"));
    // The order matters: the index handler and fillControls both map 0 to the double quote, 1 to
    // the apostrophe and 2, the empty entry, to 0 for no quote character.
    m_quote->addItems({QStringLiteral("\""), QStringLiteral("'"), QString()});
    grid->addWidget(m_quote, 2, 1);
    m_columns = new QLabel(parameters);
    m_columns->setObjectName(QStringLiteral("1104"));
    grid->addWidget(m_columns, 2, 3, 1, 2);
    m_faxName = new QLabel(parameters);
    m_faxName->setObjectName(QStringLiteral("1103"));
    m_faxName->hide();
    grid->addWidget(m_faxName, 2, 5);
    layout->addWidget(parameters);

    m_preview = new QTableWidget(this);
    m_preview->setObjectName(QStringLiteral("1092"));
    m_preview->setShowGrid(true);
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->horizontalHeader()->setSectionsMovable(true);
    m_preview->horizontalHeader()->setSectionsClickable(true);
    m_preview->verticalHeader()->hide();
    m_preview->setMinimumSize(560, 160);
    layout->addWidget(m_preview, 1);

    QDialogButtonBox* buttons = okCancelButtons(this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Ok"));
    // The direct link to accept() has to go, otherwise OK would close the dialog even when
    // confirm() refuses the choices.
    disconnect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { (void)confirm(); });
    layout->addWidget(buttons);

    for (int i = 0; i < 5; ++i)
        connect(m_separators[i], &QCheckBox::toggled, this, [this, i](bool on) {
            if (m_filling)
                return;
            // Only this box's bit changes; the other separators stay combined in the same mask.
            if (on)
                m_file.separatorBits |= kSeparatorBoxes[i].bit;
            else
                m_file.separatorBits &= ~kSeparatorBoxes[i].bit;
            m_other->setEnabled((m_file.separatorBits & kSeparatorOther) != 0);
            separatorsChanged();
        });
    connect(m_other, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_filling)
            return;
        // Clearing the field gives an empty string, stored as 0, which fillControls shows as an
        // empty field again.
        const std::string c = utf8ToCp1252(text.toStdString());
        m_file.otherSeparator = c.empty() ? 0 : c[0];
        separatorsChanged();
    });
    connect(m_names, &QCheckBox::toggled, this, [this](bool on) {
        if (m_filling)
            return;
        m_file.firstLineNames = on;
        fillPreview();
    });
    connect(m_quote, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling)
            return;
        m_file.quote = index == 0 ? '"' : (index == 1 ? '\'' : 0);
        fillControls();
        fillPreview();
    });
    connect(m_preview->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { openNameList(column, QCursor::pos()); });

    fillControls();
    fillPreview();
}

// Copies the settings from m_file into the controls. setChecked, setText and setCurrentIndex emit
// the same signals as a user's action, so m_filling silences the handlers meanwhile; without it
// they would write to m_file and redraw the preview halfway through the filling.
void ImportDialog::fillControls()
{
    m_filling = true;
    // Taking the first line as names needs a second line to serve as data, so with zero or one
    // sample the option is switched off in m_file as well as disabled.
    m_names->setEnabled(m_file.samples.size() >= 2);
    if (m_file.samples.size() < 2)
        m_file.firstLineNames = false;
    m_names->setChecked(m_file.firstLineNames);
    for (int i = 0; i < 5; ++i)
        m_separators[i]->setChecked((m_file.separatorBits & kSeparatorBoxes[i].bit) != 0);
    m_other->setEnabled((m_file.separatorBits & kSeparatorOther) != 0);
    m_other->setText(m_file.otherSeparator ? shown(std::string(1, m_file.otherSeparator)) : QString());
    m_quote->setCurrentIndex(m_file.quote == '"' ? 0 : (m_file.quote == '\'' ? 1 : 2));
    m_filling = false;
}

// Needed after any change of separators. The preview sizes its table and reads the names by
// m_file.columnCount, so the separators and then the count must be brought up to date before it is
// drawn.
void ImportDialog::separatorsChanged()
{
    rebuildSeparators(m_file);
    recountColumns(m_file);
    fillPreview();
}

// Redraws the whole preview from m_file: column count, fax column label, headers and sample rows.
// Names are indexed up to columnCount, so the list from names() must hold at least that many
// entries.
void ImportDialog::fillPreview()
{
    const auto& names = m_file.names();
    m_columns->setText(tableText(169).replace(QStringLiteral("%i"), QString::number(m_file.columnCount)));
    m_faxName->setText(m_file.faxColumn >= 0 ? shown(names[static_cast<size_t>(m_file.faxColumn)]) : tableText(171));
    m_preview->clear();
    m_preview->setColumnCount(m_file.columnCount);
    QStringList titles;
    for (int c = 0; c < m_file.columnCount; ++c)
        titles << shown(names[static_cast<size_t>(c)]);
    m_preview->setHorizontalHeaderLabels(titles);
    const size_t first = m_file.firstLineNames ? 1 : 0;
    // Five samples with a name line give 4 rows, starting at sample 1. The std::min keeps the
    // unsigned subtraction from wrapping when there are no samples.
    const int rows = static_cast<int>(m_file.samples.size() - std::min(first, m_file.samples.size()));
    m_preview->setRowCount(rows);
    std::vector<std::string> fields;
    for (int r = 0; r < rows; ++r) {
        splitFields(m_file, m_file.samples[first + static_cast<size_t>(r)], fields);
        // Fields beyond the column count are dropped, and a line with too few leaves cells without
        // an item, which the width loop below meets as null.
        for (int c = 0; c < m_file.columnCount && c < static_cast<int>(fields.size()); ++c)
            m_preview->setItem(r, c, new QTableWidgetItem(shown(fields[static_cast<size_t>(c)])));
    }
    m_preview->resizeColumnsToContents();
    // Must follow resizeColumnsToContents(), which would otherwise replace the fixed width.
    for (int c = 0; c < m_file.columnCount; ++c) {
        const QTableWidgetItem* cell = rows > 0 ? m_preview->item(0, c) : nullptr;
        if (names[static_cast<size_t>(c)].empty() && (!cell || cell->text().isEmpty()))
            m_preview->setColumnWidth(c, kNarrowColumn);
    }
}

// Lists what a column may be called: no name, the fax column name, the keys not yet used, and its
// present name. Names held by other columns are left out, so picking from the list does not give
// two columns the same key.
QStringList ImportDialog::nameEntries(int column) const
{
    const auto& names = m_file.names();
    const std::string& own = names[static_cast<size_t>(column)];
    QStringList entries{QString()};
    const auto add = [&entries](const QString& entry) {
        if (!entries.contains(entry))
            entries << entry;
    };
    const bool faxTaken = std::find(names.begin(), names.end(), kFaxColumnName) != names.end();
    if (!faxTaken || own == kFaxColumnName)
        add(QString::fromLatin1(kFaxColumnName));
    for (const std::string& key : m_keys)
        if (std::find(names.begin(), names.end(), key) == names.end())
            add(shown(key));
    // The loop above skips the column's own key because it counts as used, so it is put back here.
    // If the own name is the fax name it is already listed, and add() drops the repeat.
    if (!own.empty())
        add(shown(own));
    return entries;
}

// Opens the list of names for the clicked header at the mouse position. A click on an entry goes
// to chooseName(), and the popup stays open if that refuses.
void ImportDialog::openNameList(int column, const QPoint& at)
{
    if (column < 0 || column >= m_file.columnCount)
        return;
    delete m_list;
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName(QStringLiteral("IDD_GET_LIST"));
    // Closing destroys the popup together with its child list; the destroyed handler then resets
    // m_list so that it does not keep pointing at the deleted widget.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(popup);
    m_list->setObjectName(QStringLiteral("1124"));
    // Each entry's name rides in its data; the empty entry reads "(no name)".
    for (const QString& entry : nameEntries(column)) {
        auto* item = new QListWidgetItem(entry.isEmpty() ? tr("(no name)") : entry, m_list);
        item->setData(Qt::UserRole, entry);
    }
    const QString current = shown(m_file.names()[static_cast<size_t>(column)]);
    m_list->setCurrentRow(0);
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(Qt::UserRole).toString() == current)
            m_list->setCurrentRow(i);
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::itemClicked, popup, [this, popup, column](QListWidgetItem* item) {
        if (chooseName(column, item->data(Qt::UserRole).toString()))
            popup->close();
    });
    connect(popup, &QObject::destroyed, this, [this] { m_list = nullptr; });
    popup->resize(200, 160);
    popup->move(at);
    popup->show();
}

// Gives the column a name and keeps faxColumn in step with it. False means that nothing was
// changed, because the column is out of range or the user declined the fax question.
bool ImportDialog::chooseName(int column, const QString& entry)
{
    if (column < 0 || column >= m_file.columnCount)
        return false;
    const std::string name = utf8ToCp1252(entry.toStdString());
    if (name == kFaxColumnName) {
        // The column's field in the first data line.
        std::vector<std::string> fields;
        const size_t line = m_file.firstLineNames ? 1 : 0;
        if (line < m_file.samples.size())
            splitFields(m_file, m_file.samples[line], fields);
        // A field with nine digits or more passes as a fax number without a question. A shorter
        // one, or a line that has no such field, needs a Yes to message 131.
        const bool number = static_cast<size_t>(column) < fields.size() &&
            digitCount(fields[static_cast<size_t>(column)]) >= 9;
        if (!number && m_messages.show(kMbYesNo | kMbIconQuestion, 131) != kIdYes)
            return false;
        m_file.faxColumn = column;
    } else if (m_file.faxColumn == column) {
        // Renaming the fax column leaves none marked, and confirm() refuses until one is chosen
        // again.
        m_file.faxColumn = -1;
    }
    m_file.names()[static_cast<size_t>(column)] = name;
    fillPreview();
    return true;
}

// Checks the fax column first, then the required keys, and stops at the first problem with one
// message. The names are confirmed and the dialog accepted only when both checks pass; false
// leaves it open for correction.
bool ImportDialog::confirm()
{
    if (m_file.faxColumn < 0) {
        m_messages.show(kMbOk | kMbIconExclamation, 132);
        return false;
    }
    if (const std::string* key = missingKey(m_file, m_keys)) {
        // Shown even when nobody would see the others, except unattended,
        // where a box would wait for a person and the import ends instead.
        if (m_messages.unattended())
            m_messages.show(kMbOk | kMbIconQuestion, 170, key->c_str());
        else
            m_messages.showAlways(kMbOk | kMbIconQuestion, 170, key->c_str());
        return false;
    }
    confirmNames(m_file);
    accept();
    return true;
}

// Returns 1 when the choices were accepted and 0 otherwise. Unattended, the dialog is built but
// never shown: confirm() judges the settings already in the file, so a missing fax column or key
// yields 0 instead of waiting for input.
int ImportDialog::run(Messages& messages, TextFile& file, const std::vector<std::string>& keys, QWidget* parent)
{
    ImportDialog dialog(messages, file, keys, parent);
    if (messages.unattended())
        return dialog.confirm() ? 1 : 0;
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

} // namespace orvalis::pelodesk

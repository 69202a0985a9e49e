/*
 * Asks for one recipient's values of the document's personalization fields, with one edit box per
 * field name. `m_edits` runs parallel to `m_names`, so an index means the same field in both. Send
 * goes through accept(), which checks the values and packs them into `m_personalization`; the
 * dialog closes only if they pass. The text as typed stays available through values(), whatever
 * the result.
 */
#include "orvalis/dovsend/dovsend.h"

#include "orvalis/base/cp1252.h"
#include "orvalis/base/fault_trap.h"
#include "orvalis/numbers/fax_numbers.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalis::dovsend {

// Earlier values are matched to the names by position; a shorter list leaves the remaining fields
// empty.
PersonalizationForm::PersonalizationForm(Messages& messages, const std::vector<std::string>& names,
                                         const std::vector<std::string>& values, QWidget* parent)
    : QDialog(parent), m_messages(messages), m_names(names)
{
    setObjectName(QStringLiteral("PERSO_FORM_DLG"));
    setWindowTitle(QString::fromUtf8(dovsendText(180)));
    setStyleSheet(QStringLiteral("QDialog { background: rgb(212, 208, 200); color: black; }"));
    auto* sentence = new QLabel(QString::fromUtf8(dovsendText(181)), this);
    auto* form = new QFormLayout;
    for (size_t i = 0; i < names.size(); ++i) {
        // Field names are held in Windows-1252 and must be converted before Qt can show them.
        const QString name = QString::fromStdString(cp1252ToUtf8(names[i]));
        auto* edit = new QLineEdit(i < values.size() ? QString::fromStdString(values[i]) : QString(), this);
        edit->setObjectName(QStringLiteral("value:") + name);
        // One value may take the whole of the recipient's fields.
        edit->setMaxLength(static_cast<int>(kPersonalizationMax));
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 36);
        // Named as the document's text writes them.
        form->addRow(QStringLiteral("$") + name, edit);
        m_edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* send = buttons->addButton(QString::fromUtf8(dovsendText(184)), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("1"));
    send->setDefault(true);
    QPushButton* cancel = buttons->addButton(QString::fromUtf8(dovsendText(185)), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this] { (void)trapFaults("Dovsend personalization form", [this] { accept(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addWidget(sentence);
    top->addLayout(form);
    top->addWidget(buttons);
    if (!m_edits.empty())
        m_edits.front()->setFocus();
}

// Returns UTF-8 text in the order of the names, unchecked, ready to be passed to the constructor
// as `values` next time.
std::vector<std::string> PersonalizationForm::values() const
{
    std::vector<std::string> typed;
    for (const QLineEdit* edit : m_edits)
        typed.push_back(edit->text().toStdString());
    return typed;
}

// Stops at the first value that fails, shows why and puts the cursor in its field. The recipient
// is local, so a failed try leaves nothing behind and the next one packs from the start.
void PersonalizationForm::accept()
{
    // The server draws the values with the fields' glyphs, one per Windows-1252 byte.
    Recipient recipient;
    for (size_t i = 0; i < m_names.size(); ++i) {
        bool replaced = false;
        const std::string value = utf8ToCp1252(m_edits[i]->text().toStdString(), &replaced);
        // An "é" fits in one Windows-1252 byte, but an "Ω" has no code there; such a value is
        // refused instead of being sent altered.
        if (replaced) {
            const QString text = QString::fromUtf8(dovsendText(182)).arg(QString::fromStdString(cp1252ToUtf8(m_names[i])));
            m_messages.showText(text.toStdString(), kMbOk | kMbIconExclamation);
            m_edits[i]->setFocus();
            return;
        }
        // The limit applies to the fields packed together, so a short value can fail because of
        // those before it.
        if (!appendPersonalization(recipient, m_names[i], value)) {
            const QString text = QString::fromUtf8(dovsendText(183)).arg(kPersonalizationMax);
            m_messages.showText(text.toStdString(), kMbOk | kMbIconExclamation);
            m_edits[i]->setFocus();
            return;
        }
    }
    m_personalization = recipient.personalization;
    QDialog::accept();
}

} // namespace orvalis::dovsend

/*
 * Edits a copy of the account settings: the constructor fills the fields from it, and values()
 * reads them back into a second copy. Nothing here writes to the registry, so a cancelled dialog
 * leaves the stored settings alone. The read-only printer field also serves as the store for the
 * chosen name, and it changes together with the print box.
 */
#include "orvalis/dovsend/dovsend.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/dovsend/quick_rules.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalis::dovsend {
namespace {

QLineEdit* field(QWidget* parent, const char* id, const std::string& value, int maxLength)
{
    // The parent owns the widget. Setting the maximum length after the text cuts a stored value
    // that is too long: 20 characters in a field of 16 keep the first 16.
    auto* e = new QLineEdit(QString::fromStdString(value), parent);
    e->setObjectName(QString::fromLatin1(id));
    e->setMaxLength(maxLength);
    return e;
}

QCheckBox* box(QWidget* parent, const char* id, const char* text, bool checked)
{
    auto* b = new QCheckBox(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(id));
    b->setChecked(checked);
    return b;
}

bool printsStatement(const std::string& printer)
{
    // Two stored forms mean that no statement is printed: an empty name and the fixed sentence.
    return !printer.empty() && printer != kNoPrintedAcknowledgement;
}

} // namespace

ConfigDialog::ConfigDialog(DovsendServices& services, const QuickSettings& settings, QWidget* parent)
    : QDialog(parent), m_services(services), m_settings(settings)
{
    setObjectName(QStringLiteral("141"));
    setWindowTitle(QString::fromUtf8(dovsendText(141)));
    // Background and text colour are set together; with the background alone, a dark desktop theme
    // would put light text on light grey.
    setStyleSheet(QStringLiteral("QDialog { background: rgb(212, 208, 200); color: black; }"));
    // Lengths are the main program's sizes less the terminating zero: a longer
    // value would read there as missing.
    m_pseudo = field(this, "1023", settings.pseudo, 16);
    m_gfa = field(this, "1008", settings.gfa, 16);
    m_passwd = field(this, "1009", settings.passwd, 16);
    m_passwd->setEchoMode(QLineEdit::Password);
    m_server = field(this, "1022", settings.server, 80);
    m_flid = field(this, "1025", settings.flid, 40);
    m_emailAck = field(this, "1024", settings.emailAck, 79);
    m_country = field(this, "1026", settings.defaultCountryCode.empty() ? "33" : settings.defaultCountryCode, 5);
    m_emailFlag = box(this, "1034", "Acknowledgement by e-mail", settings.emailAckFlag);
    m_busy = box(this, "1035", "Send again when the number is busy", settings.busyAgain);
    m_print = box(this, "1032", "Print acknowledgement", printsStatement(settings.printer));
    m_printer = field(this, "1007", printsStatement(settings.printer) ? settings.printer : kNoPrintedAcknowledgement, 255);
    // A name gets in only through the print box and its chooser, never by typing.
    m_printer->setReadOnly(true);
    // Room for a printer name as CUPS gives them ("HP_LaserJet_Pro_M404dn_Office"),
    // its beginning shown and the whole name in the tip when it is longer.
    m_printer->setMinimumWidth(m_printer->fontMetrics().horizontalAdvance(QStringLiteral("HP_LaserJet_Pro_M404dn_Office_2")) + 16);
    const auto showPrinter = [this](const QString& name) {
        m_printer->setText(name);
        m_printer->setCursorPosition(0);
        m_printer->setToolTip(name);
    };
    showPrinter(m_printer->text());

    // No exception leaves a slot: one that escapes is logged and ends there.
    connect(m_country, &QLineEdit::textEdited, this, [this](const QString& text) {
        (void)trapFaults("Dovsend country code", [&] {
            // textEdited is emitted for the user's typing only, so this setText does not call the
            // slot again. Typing "+41" leaves "41".
            m_country->setText(QString::fromStdString(countryCodeDigits(text.toStdString())));
        });
    });
    // showPrinter is captured by value because it is a local of the constructor, gone by the time
    // the box is clicked. The signal is clicked and not toggled, so the setChecked(false) below
    // does not start the slot a second time.
    connect(m_print, &QCheckBox::clicked, this, [this, showPrinter](bool checked) {
        (void)trapFaults("Dovsend printer", [&] {
            std::string chosen;
            if (checked && m_services.choosePrinter)
                chosen = m_services.choosePrinter(this);
            // Reached when the box was unticked, when there is no chooser and when the chooser
            // returned nothing. The earlier printer name is forgotten in each case, so ticking the
            // box again asks anew.
            if (chosen.empty()) {
                m_print->setChecked(false);
                showPrinter(QString::fromUtf8(kNoPrintedAcknowledgement));
            } else {
                showPrinter(QString::fromStdString(chosen));
            }
        });
    });

    auto* form = new QFormLayout;
    form->addRow(tr("User ID"), m_pseudo);
    form->addRow(tr("Group"), m_gfa);
    form->addRow(tr("Password"), m_passwd);
    form->addRow(tr("Server address"), m_server);
    form->addRow(tr("Fax label"), m_flid);
    form->addRow(tr("Acknowledgement e-mail"), m_emailAck);
    form->addRow(tr("Default country code"), m_country);
    form->addRow(m_emailFlag);
    form->addRow(m_busy);
    form->addRow(m_print);
    form->addRow(tr("Printer"), m_printer);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(buttons);
}

QuickSettings ConfigDialog::values() const
{
    // Starting from the copy taken at construction carries along what the dialog does not show,
    // such as lastFax and busyResendMax.
    QuickSettings s = m_settings;
    // Spaces go too, inside the text as well as around it: a fax label "My Office #2" comes back
    // as "MyOffice2".
    auto clean = [](const QLineEdit* e) { return cleanAccountText(e->text().toStdString()); };
    s.pseudo = clean(m_pseudo);
    s.gfa = clean(m_gfa);
    s.passwd = clean(m_passwd);
    s.server = clean(m_server);
    s.flid = clean(m_flid);
    s.emailAck = clean(m_emailAck);
    // Filtered again because the slot sees only typed changes: a stored "+41" that nobody edited
    // still stands in the field with its "+" and becomes "41" here.
    s.defaultCountryCode = countryCodeDigits(m_country->text().toStdString());
    if (s.defaultCountryCode.empty())
        s.defaultCountryCode = "33";
    s.emailAckFlag = m_emailFlag->isChecked();
    s.busyAgain = m_busy->isChecked();
    // The main program reads an empty printer as "no statement printed".
    s.printer = m_print->isChecked() ? m_printer->text().toStdString() : std::string();
    // The box can be ticked while the field still holds the sentence, for example when the chooser
    // threw and the slot ended before either was updated. The sentence must not be taken for a
    // printer's name.
    if (s.printer == kNoPrintedAcknowledgement)
        s.printer.clear();
    return s;
}

} // namespace orvalis::dovsend

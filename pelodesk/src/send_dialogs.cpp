// The send dialogs, the password prompt, the schedule and the setup.
#include "orvalis/pelodesk/send_dialogs.h"

#include "orvalis/base/cp1252.h"
#include "orvalis/numbers/fax_numbers.h"
#include "orvalis/pelodesk/dialog_support.h"
#include "orvalis/recipients/send_values.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvalis::pelodesk {

namespace {

// Field lengths of the dialogs (characters).
constexpr int kNumberMax = 31;
constexpr int kCommentMax = 39;
constexpr int kEmailMax = 79;
constexpr int kLabelMax = 40;
constexpr int kServerMax = 80;
constexpr int kAccountMax = 16;
constexpr int kBurntPathMax = 259;
constexpr int kCountryMax = 15;
// Crossposting's list box shows the first recipients only.
constexpr int kListBoxLines = 49;
// The value of "AutoSendReturn" when the list of a send to one cannot be built.
constexpr int kAutoSendListFailed = 4;

// The settings hold Windows-1252 texts; the widgets show Unicode.
QString shown(const std::string& text)
{
    return QString::fromStdString(cp1252ToUtf8(text));
}

// The cut is made on the Unicode text, before the conversion, so a character that takes two bytes
// in UTF-8, such as é, cannot be split.
std::string typed(const QLineEdit* edit, int max)
{
    return utf8ToCp1252(edit->text().left(max).toStdString());
}

// The limit is set before the text, so a longer stored value is cut to max when it is shown. The
// id becomes the object name, by which a widget can be found again.
QLineEdit* lineEdit(QWidget* parent, const char* id, const std::string& text, int max)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(id));
    edit->setMaxLength(max);
    edit->setText(shown(text));
    return edit;
}

QCheckBox* checkBox(QWidget* parent, const char* id, const QString& text, bool checked)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(id));
    box->setChecked(checked);
    return box;
}

QLabel* valueLabel(QWidget* parent, const char* id)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(id));
    label->setMinimumWidth(60);
    label->setFrameShape(QFrame::StyledPanel);
    return label;
}

// A hook in the context replaces the keyboard. Otherwise the present state of the keys is queried,
// not that of the last event, and Shift and Ctrl must both be down.
bool keysHeld(const SendContext& context)
{
    if (context.scheduleKeysHeld)
        return context.scheduleKeysHeld();
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return (held & Qt::ShiftModifier) && (held & Qt::ControlModifier);
}

// The session's host and port from the "server" setting.
void serverOf(const std::string& server, SendJob& job, uint16_t& port)
{
    std::string host;
    // An address that cannot be split is taken whole as the host, with the default port, so the
    // job has a server value in either case.
    if (!splitServerAddress(server, host, port, kServerPort)) {
        host = server;
        port = kServerPort;
    }
    job.server = host.substr(0, kServerMax);
}

// The account part of the job, as the settings hold it.
void accountOf(const Settings& settings, SendJob& job, uint16_t& port)
{
    // The cuts apply to the job alone; the settings keep their full texts.
    job.userId = settings.pseudo.substr(0, kAccountMax);
    job.group = settings.gfa.substr(0, kAccountMax);
    job.password = settings.passwd.substr(0, kAccountMax);
    job.faxLabelId = settings.flid.substr(0, kLabelMax);
    job.streamMode = settings.speederFlag != 0;
    serverOf(settings.server, job, port);
}

// A follow-up that ends with the fax received is a success too.
bool succeeded(const SessionResults& results)
{
    // With success at 0, an active follow-up and faxOutcome 0, the send still counts as a success;
    // without the follow-up the same values are a failure.
    return results.success == 1 || (results.followUpActive && results.faxOutcome == 0);
}

void recordResults(Settings& settings, const SessionResults& results)
{
    // An empty id leaves the last known one in place, whereas the socket error is replaced after
    // each send.
    if (!results.uniqueId.empty())
        settings.lastUnique = results.uniqueId;
    settings.wsaError = static_cast<int32_t>(results.lastSocketError);
}

} // namespace

// Replaces 0 and nothing else, so a more precise code set earlier, such as kAutoSendListFailed
// (4), survives a later general failure.
void markSendFailed(Settings& settings)
{
    if (settings.autoSendReturn == 0)
        settings.autoSendReturn = -1;
}

// ---------------------------------------------------------------- password

PasswordPrompt::PasswordPrompt(Settings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("IDD_LOGIN"));
    setWindowTitle(tr("Enter your password"));
    auto* form = new QFormLayout(this);
    QLineEdit* user = lineEdit(this, "1000", settings.pseudo, kAccountMax);
    user->setReadOnly(true);
    m_password = lineEdit(this, "1001", "", kAccountMax);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("User name"), user);
    form->addRow(tr("Password"), m_password);
    QDialogButtonBox* buttons = okCancelButtons(this);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("&Cancel"));
    form->addRow(buttons);
    m_password->setFocus();
}

// Puts the password into the settings for the sends that follow, with rememberPassword off;
// SetupDialog::accept() turns that flag on instead.
void PasswordPrompt::accept()
{
    m_settings.passwd = typed(m_password, kAccountMax);
    m_settings.rememberPassword = false;
    QDialog::accept();
}

// The order matters: a stored password asks nothing, an unattended run fails before a prompt could
// block it, and the context's own prompt comes before the built-in dialog.
bool ensurePassword(SendContext& context, QWidget* parent)
{
    if (!context.settings.passwd.empty())
        return true;
    if (context.messages.unattended())
        return false;
    if (context.promptPassword)
        return context.promptPassword(parent);
    PasswordPrompt prompt(context.settings, parent);
    return prompt.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------- schedule

namespace {

// For the weekday rows of the table below, the tens of the priority are the day, 1 for Monday to 7
// for Sunday, and the units are 0 for day, 1 for night and 2 for super-economic: Wednesday night
// is 31. The dialog lays its buttons out by position in the table, so an added or moved row shifts
// those after it.
struct ScheduleButton {
    int id;
    const char* text;
    int priority; // -1: unchanged
};

// The buttons in their columns: the specials, then day, night and
// super-economic for Monday to Sunday.
const ScheduleButton kScheduleButtons[] = {
    {1071, "Normal", -1},
    {1081, "Day", 4},
    {1097, "Super eco", 3},
    {1089, "Weekend", 6},
    {1072, "Monday day", 10},
    {1073, "Tuesday day", 20},
    {1076, "Wednesday day", 30},
    {1077, "Thursday day", 40},
    {1078, "Friday day", 50},
    {1079, "Saturday day", 60},
    {1080, "Sunday day", 70},
    {1082, "Monday night", 11},
    {1083, "Tuesday night", 21},
    {1084, "Wednesday night", 31},
    {1085, "Thursday night", 41},
    {1086, "Friday night", 51},
    {1087, "Saturday night", 61},
    {1088, "Sunday night", 71},
    {1090, "Monday super eco", 12},
    {1091, "Tuesday super eco", 22},
    {1092, "Wednesday super eco", 32},
    {1093, "Thursday super eco", 42},
    {1094, "Friday super eco", 52},
    {1095, "Saturday super eco", 62},
    {1096, "Sunday super eco", 72},
};

} // namespace

ScheduleDialog::ScheduleDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DLG_DEPART"));
    setWindowTitle(tr("Schedule"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* group = new QButtonGroup(this);
    int index = 0;
    for (const ScheduleButton& b : kScheduleButtons) {
        auto* radio = new QRadioButton(QString::fromLatin1(b.text), this);
        radio->setObjectName(QString::number(b.id));
        group->addButton(radio, b.id);
        // Column 0: the four specials; columns 1 to 3: day, night, super-economic.
        const int column = index < 4 ? 0 : 1 + (index - 4) / 7;
        // Index 4, Monday day, lands in column 1, row 0. Index 11, Monday night, gives 7 / 7 = 1
        // and so column 2, row 0. The last, index 24, gives 20 / 7 = 2 and 20 % 7 = 6: column 3,
        // row 6.
        const int row = index < 4 ? index : (index - 4) % 7;
        grid->addWidget(radio, row, column);
        // "Normal" is chosen at the start, so closing the dialog without a choice leaves the
        // priority as it was.
        radio->setChecked(b.id == 1071);
        ++index;
    }
    layout->addLayout(grid);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // The title bar offers no close button, but Escape still ends the dialog. Callers do not look
    // at how it ended; they read the checked button.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
}

// -1 is the answer both for "Normal" and for an id that is not in the table.
int ScheduleDialog::priorityOf(int id)
{
    for (const ScheduleButton& b : kScheduleButtons)
        if (b.id == id)
            return b.priority;
    return -1;
}

// Looks the buttons up by object name, which is the id as text. With a current priority of 1,
// "Normal" returns 1 and "Monday night" returns 11.
int ScheduleDialog::priority(int current) const
{
    for (const ScheduleButton& b : kScheduleButtons) {
        auto* radio = findChild<QRadioButton*>(QString::number(b.id));
        if (radio && radio->isChecked())
            return b.priority < 0 ? current : b.priority;
    }
    return current;
}

// ---------------------------------------------------------------- send to one

SendToOneDialog::SendToOneDialog(SendContext& context, QWidget* parent)
    : QDialog(parent), m_context(context)
{
    Settings& s = context.settings;
    setObjectName(QStringLiteral("SEND_ONE_DLG"));
    setWindowTitle(tr("Send to one"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_number = lineEdit(this, "1030", s.lastFax, kNumberMax);
    m_label = lineEdit(this, "1110", s.flid, kLabelMax);
    m_comment = lineEdit(this, "1142", s.lastCommentaire, kCommentMax);
    form->addRow(tr("Fa&x number"), m_number);
    form->addRow(tr("&Fax Label Identificator"), m_label);
    form->addRow(tr("&Comment"), m_comment);
    layout->addLayout(form);

    m_emailFlag = checkBox(this, "1078", tr("&Get a receipt by email"), s.emailAckFlag != 0);
    m_email = lineEdit(this, "1077", s.emailAck, kEmailMax);
    // The address can be edited only while a receipt is asked for; the toggled handler below keeps
    // this in step.
    m_email->setEnabled(m_emailFlag->isChecked());
    auto* mail = new QHBoxLayout;
    mail->addWidget(m_emailFlag);
    mail->addWidget(m_email, 1);
    layout->addLayout(mail);

    m_followUp = checkBox(this, "1150", tr("&Real time follow-up"), s.ppp != 0);
    m_printer = new QComboBox(this);
    m_printer->setObjectName(QStringLiteral("1151"));
    m_printer->setMinimumWidth(240);
    m_busy = checkBox(this, "1152", tr("Re&send busy number every 3 minutes"), s.busyAgain != 0);
    auto* follow = new QGroupBox(this);
    auto* followLayout = new QVBoxLayout(follow);
    followLayout->addWidget(m_followUp);
    followLayout->addWidget(m_printer);
    followLayout->addWidget(m_busy);
    layout->addWidget(follow);
    m_printer->setEnabled(m_followUp->isChecked());
    m_busy->setEnabled(m_followUp->isChecked());

    // The stored printer at once; the others when the printing system answers.
    m_filling = true;
    m_printer->addItem(tableText(216));
    if (!s.ackPrinterName.empty() && shown(s.ackPrinterName) != tableText(216))
        m_printer->addItem(shown(s.ackPrinterName));
    // The last entry is the stored printer if one was added, otherwise text 216, the sole entry.
    m_printer->setCurrentIndex(m_printer->count() - 1);
    m_filling = false;
    // The list is asked for in the background so that the dialog opens without waiting. The
    // request is a child of the dialog and goes away with it.
    if (context.printers) {
        auto* request = new PrinterListRequest(context.printers, context.printerTimeout, this);
        connect(request, &PrinterListRequest::ready, this, &SendToOneDialog::printersArrived);
        request->start();
    }

    m_normal = checkBox(this, "1157", tr("normal mode forced"), false);
    // Offered for a fine current page only, as prepare() found it. send() tests the enabled state
    // as well as the check mark.
    m_normal->setEnabled(context.currentPageFine);
    layout->addWidget(m_normal);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* sendButton = buttons->addButton(tr("&Send"), QDialogButtonBox::AcceptRole);
    sendButton->setObjectName(QStringLiteral("1"));
    sendButton->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);

    // The options go into the settings at the moment they are toggled, and send() reads them from
    // there. Cancel does not take them back.
    connect(m_emailFlag, &QCheckBox::toggled, this, [this](bool on) {
        m_context.settings.emailAckFlag = on ? 1 : 0;
        m_email->setEnabled(on);
    });
    connect(m_followUp, &QCheckBox::toggled, this, [this](bool on) {
        m_context.settings.ppp = on ? 1 : 0;
        m_printer->setEnabled(on);
        m_busy->setEnabled(on);
    });
    connect(m_busy, &QCheckBox::toggled, this, [this](bool on) { m_context.settings.busyAgain = on ? 1 : 0; });
    // m_filling tells a change made by the code from one made by the user. Without it, refilling
    // the list would overwrite the stored printer name.
    connect(m_printer, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!m_filling)
            m_context.settings.ackPrinterName = utf8ToCp1252(text.toStdString());
    });
    connect(sendButton, &QPushButton::clicked, this, [this] { (void)send(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Refills the box around the entry chosen at this moment, so a choice made while the list was on
// its way is kept. clear() changes the current text, which is why m_filling is set before it and
// unset after the index is restored.
void SendToOneDialog::printersArrived(const QStringList& names)
{
    const QString current = m_printer->currentText();
    m_filling = true;
    m_printer->clear();
    m_printer->addItem(tableText(216));
    m_printer->addItems(names);
    int index = m_printer->findText(current);
    if (index < 0) {
        // A stored printer the system does not list (any more) stays chosen.
        m_printer->addItem(current);
        index = m_printer->count() - 1;
    }
    m_printer->setCurrentIndex(index);
    m_filling = false;
}

// Checks the fields, runs the transmission and closes the dialog. True means that the checks
// passed and the dialog was accepted, even if the transmission failed; the outcome is left in
// autoSendReturn. False means that nothing was sent: the user can correct the input, while an
// unattended run is rejected.
bool SendToOneDialog::send()
{
    Settings& s = m_context.settings;
    Messages& messages = m_context.messages;
    const bool unattended = messages.unattended();
    // While unattended, a dialog that would stay open closes as a failure.
    const auto stayOpen = [&] {
        if (!unattended)
            return false;
        markSendFailed(s);
        reject();
        return false;
    };

    // Text 216 stands for having no printer. It is stored as an empty name, with which
    // ProgressSendRunner prints no statement.
    if (shown(s.ackPrinterName) == tableText(216))
        s.ackPrinterName.clear();
    if (keysHeld(m_context)) {
        // The schedule of a send to one has no effect: the real-time send
        // is what priority 2 asks of the server.
        ScheduleDialog schedule(this);
        schedule.exec();
    }

    Transmission transmission;
    SendJob& job = transmission.job;
    accountOf(s, job, transmission.port);
    // The settings and job.lastFax take the number as it was typed, so the field shows the same
    // text next time. The recipient list gets the variable after NormalizeFaxNumber() has had it.
    std::string number = typed(m_number, kNumberMax);
    s.lastFax = number;
    job.lastFax = number;
    const std::string comment = typed(m_comment, kCommentMax);
    s.lastCommentaire = comment;
    job.lastComment = comment;
    job.emailAddress = typed(m_email, kEmailMax);
    s.emailAck = job.emailAddress;
    s.flid = typed(m_label, kLabelMax);
    // Replaces the label that accountOf() took from the settings before the field was read.
    job.faxLabelId = s.flid;
    job.emailAck = s.emailAckFlag != 0;
    job.normalForced = m_normal->isEnabled() && m_normal->isChecked();
    job.priority = 2;
    job.followUp = s.ppp != 0;
    job.resendBusy = s.busyAgain != 0;
    // A printer matters just with a follow-up; without one the job gets an empty name, although
    // the settings keep theirs.
    job.ackPrinter = job.followUp ? s.ackPrinterName : std::string();

    // Comes after the fields have been saved, so a refused number does not lose what was typed.
    if (NormalizeFaxNumber(messages, s.defaultCountryCode, number, 0) != 1)
        return stayOpen();
    job.comment = cleanComment(comment);

    RecipientList list;
    list.reset();
    // This failure has its own code, 4, written over whatever was there. stayOpen() is not used
    // because its path is meant for the general -1.
    if (list.append(number) != 1) {
        messages.show(kMbOk | kMbIconStop, 71);
        s.autoSendReturn = kAutoSendListFailed;
        if (unattended)
            reject();
        return false;
    }
    // The job points at the local list, which stays alive until the runner has returned.
    job.recipients = &list;
    transmission.pages = m_context.pages;

    // The transmission, again while the number is busy and a resend is asked.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    SessionResults results;
    int closed = kTransmissionUploadEnded;
    if (m_context.runner && m_context.pages) {
        // One more round needs all four conditions: the runner asks for it, follow-up and resend
        // are both on, and the outcome is 2. ProgressSendRunner is also given the resend delay and
        // maximum for its window, and notes each further try in the journal itself.
        do
            closed = m_context.runner->run(this, transmission, results);
        while (closed == kTransmissionResendBusy && job.followUp && job.resendBusy && results.faxOutcome == 2);
    }
    QGuiApplication::restoreOverrideCursor();
    recordResults(s, results);

    // The report.
    if (closed == kTransmissionFollowUpStopped && s.expert == 0)
        messages.show(kMbOk | kMbIconExclamation, 217);
    // Messages 41 and 42 are for sends without follow-up. A failed send with follow-up shows its
    // error text here, if it has one.
    if (results.success == 1) {
        if (!results.followUpActive)
            messages.show(kMbOk | kMbIconInformation, 41);
    } else {
        if (!results.lastErrorText.empty())
            messages.showText(results.lastErrorText, kMbOk | kMbIconStop);
        if (!results.followUpActive)
            messages.show(kMbOk | kMbIconStop, 42);
    }
    // Wider than the test above: a fax that the follow-up reports as received clears the code even
    // when success is not 1.
    if (succeeded(results))
        s.autoSendReturn = 0;
    else
        markSendFailed(s);
    accept();
    return true;
}

// Unattended, the dialog is built but not shown: send() is called directly on the values the
// constructor took from the settings. A missing password is tested first, since nobody could
// answer a prompt.
void SendToOneDialog::run(SendContext& context, QWidget* parent)
{
    SendToOneDialog dialog(context, parent);
    if (context.messages.unattended()) {
        if (context.settings.passwd.empty()) {
            markSendFailed(context.settings);
            return;
        }
        (void)dialog.send();
        return;
    }
    if (!ensurePassword(context, parent))
        return;
    dialog.exec();
}

// ---------------------------------------------------------------- crossposting

CrosspostingDialog::CrosspostingDialog(SendContext& context, TextFile& text, QWidget* parent)
    : QDialog(parent), m_context(context), m_text(text)
{
    Settings& s = context.settings;
    setObjectName(QStringLiteral("SEND_MAIL_DLG"));
    setWindowTitle(tr("Crossposting"));
    auto* layout = new QGridLayout(this);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(tr("Acknowledgment comment"), this));
    m_comment = lineEdit(this, "1142", "", kCommentMax);
    left->addWidget(m_comment);
    m_lines = new QListWidget(this);
    m_lines->setObjectName(QStringLiteral("1017"));
    m_lines->setSortingEnabled(true);
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    m_lines->setMinimumSize(320, 220);
    left->addWidget(m_lines, 1);
    auto* totals = new QFormLayout;
    m_total = valueLabel(this, "1053");
    m_kept = valueLabel(this, "1048");
    totals->addRow(tr("Total"), m_total);
    totals->addRow(tr("Recipients"), m_kept);
    left->addLayout(totals);
    layout->addLayout(left, 0, 0, 2, 1);

    auto* account = new QFormLayout;
    m_user = lineEdit(this, "1106", s.pseudo, kAccountMax);
    m_user->setReadOnly(true);
    m_server = lineEdit(this, "1109", s.server, kServerMax);
    m_label = lineEdit(this, "1110", s.flid, kLabelMax);
    account->addRow(tr("User ID"), m_user);
    account->addRow(tr("Server"), m_server);
    account->addRow(tr("Fax label ID"), m_label);
    layout->addLayout(account, 0, 1);

    auto* options = new QGridLayout;
    m_urgent = new QRadioButton(tr("Ur&gent"), this);
    m_urgent->setObjectName(QStringLiteral("1050"));
    m_economic = new QRadioButton(tr("Economic"), this);
    m_economic->setObjectName(QStringLiteral("1052"));
    (s.mailingUrgent > 0 ? m_urgent : m_economic)->setChecked(true);
    m_resolution = valueLabel(this, "1054");
    options->addWidget(m_urgent, 0, 0);
    options->addWidget(m_economic, 0, 1);
    options->addWidget(m_resolution, 0, 2);
    m_safran = checkBox(this, "1079", tr("&Safrans"), true);
    m_burns = checkBox(this, "1083", tr("Burns"), true);
    m_blacks = checkBox(this, "1081", tr("&Blacks"), true);
    m_good = checkBox(this, "1082", tr("Good number"), true);
    options->addWidget(m_safran, 1, 0);
    options->addWidget(m_burns, 1, 1);
    options->addWidget(m_blacks, 2, 0);
    options->addWidget(m_good, 2, 1);
    m_manageBurnt = checkBox(this, "1080", tr("Manage \"burnt numbers\""), true);
    m_burntCount = valueLabel(this, "1051");
    m_allowDuplicates = checkBox(this, "1047", tr("Permit duplicate numbers"), false);
    m_duplicateCount = valueLabel(this, "1049");
    options->addWidget(m_manageBurnt, 3, 0, 1, 2);
    options->addWidget(m_burntCount, 3, 2);
    options->addWidget(m_allowDuplicates, 4, 0, 1, 2);
    options->addWidget(m_duplicateCount, 4, 2);
    m_block = checkBox(this, "1125", tr("Select a block"), false);
    auto* fromLabel = new QLabel(tr("From"), this);
    fromLabel->setObjectName(QStringLiteral("1137"));
    auto* toLabel = new QLabel(tr("to"), this);
    toLabel->setObjectName(QStringLiteral("1138"));
    // Nine characters and the validator's limit of 999,999,999 stay below the largest int,
    // 2,147,483,647, so toInt() in blockChanged() cannot overflow.
    m_fromEdit = lineEdit(this, "1135", "1", 9);
    m_toEdit = lineEdit(this, "1136", "0", 9);
    for (QLineEdit* e : {m_fromEdit, m_toEdit})
        e->setValidator(new QIntValidator(0, 999999999, e));
    auto* block = new QHBoxLayout;
    block->addWidget(m_block);
    block->addWidget(fromLabel);
    block->addWidget(m_fromEdit);
    block->addWidget(toLabel);
    block->addWidget(m_toEdit);
    options->addLayout(block, 5, 0, 1, 3);
    m_normal = checkBox(this, "1157", tr("Normal mode forced"), false);
    // Depends on the first page, not on the current one as in the send to one.
    m_normal->setEnabled(context.firstPageFine);
    options->addWidget(m_normal, 6, 0, 1, 3);
    layout->addLayout(options, 1, 1);
    // The block fields start disabled, matching the unchecked box; its toggled handler enables the
    // same four widgets.
    for (QWidget* w : {static_cast<QWidget*>(fromLabel), static_cast<QWidget*>(toLabel),
                       static_cast<QWidget*>(m_fromEdit), static_cast<QWidget*>(m_toEdit)})
        w->setEnabled(false);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("1"));
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons, 2, 0, 1, 2);

    // Connected after the boxes have their first states, so building the dialog does not read the
    // file. run() makes the first compute() call itself.
    connect(m_manageBurnt, &QCheckBox::toggled, this, [this] { (void)compute(); });
    connect(m_allowDuplicates, &QCheckBox::toggled, this, [this] { (void)compute(); });
    connect(m_block, &QCheckBox::toggled, this, [this, fromLabel, toLabel](bool on) {
        for (QWidget* w : {static_cast<QWidget*>(fromLabel), static_cast<QWidget*>(toLabel),
                           static_cast<QWidget*>(m_fromEdit), static_cast<QWidget*>(m_toEdit)})
            w->setEnabled(on);
        (void)compute();
    });
    connect(m_fromEdit, &QLineEdit::textChanged, this, &CrosspostingDialog::blockChanged);
    connect(m_toEdit, &QLineEdit::textChanged, this, &CrosspostingDialog::blockChanged);
    connect(m_ok, &QPushButton::clicked, this, [this] { (void)confirm(); });
    // Goes to this class's reject(), which also releases the text.
    connect(cancel, &QPushButton::clicked, this, &CrosspostingDialog::reject);
    PromptInvalidNumbers = true;
}

// Covers the ways out that do not pass through reject() or confirm(). The same text may have been
// released before, and importAndSend() releases it again, so ReleaseImport() has to accept
// repeated calls.
CrosspostingDialog::~CrosspostingDialog()
{
    ReleaseImport(m_text);
}

// Called at each keystroke in both fields. Changes made by compute() itself are ignored, and so is
// an edit that leaves both values equal, such as "1" turned into "01"; otherwise the whole list
// would be rebuilt for nothing.
void CrosspostingDialog::blockChanged()
{
    if (m_computing)
        return;
    const int from = m_fromEdit->text().toInt();
    const int to = m_toEdit->text().toInt();
    if (from == m_from && to == m_to)
        return;
    m_from = from;
    m_to = to;
    (void)compute();
}

// Rebuilds the recipient list from the imported text with the current options, then refreshes the
// preview, the counters and the buttons. It starts from an empty list and zero counts, so it can
// be run again after any option change. Returns false when the list could not be completed, and OK
// is then disabled. m_computing is set for the whole run to keep blockChanged() from starting a
// second one.
bool CrosspostingDialog::compute()
{
    Settings& s = m_context.settings;
    Messages& messages = m_context.messages;
    m_computing = true;
    m_lines->clear();
    m_list.reset();
    m_counts = RecipientCounts{};
    bool complete = true;
    if (!m_text.empty()) {
        // The table of burnt numbers is loaded anew at each run and lives until the list is built;
        // the smart pointer frees it at the end of this block.
        NumberTablePtr burnt(LoadBurntNumbers(messages, s.defaultCountryCode, s.burnfile));
        messages.status(1, 205);
        RecipientFilter filter;
        filter.allowDuplicates = m_allowDuplicates->isChecked();
        filter.excludeBurnt = m_manageBurnt->isChecked();
        filter.useBlock = m_block->isChecked();
        filter.blockFrom = m_from;
        filter.blockTo = m_to;
        // Called while the text is read. The doubled percent sign prints one, so 40 shows as
        // "Import : 40 %".
        const auto progress = [&messages](int percent) {
            messages.statusText(2, formatText("Import : %i %%", percent));
        };
        complete = buildRecipientList(messages, textFileSource(messages, s.defaultCountryCode, m_text, progress),
                                      burnt.get(), filter, m_list, m_counts) == 1;
        m_context.crosspostTotal = std::max(m_context.crosspostTotal, m_counts.lines);
        messages.status(1, 113);
        messages.statusText(2, "");

        // The first lines into the list box.
        m_list.rewind();
        // With sorting on, each new line would be placed in order as it is added. It is switched
        // off for the filling, and the lines are sorted once afterwards.
        m_lines->setSortingEnabled(false);
        int shownLines = 0;
        // Stops at 49 lines: a list of 200 recipients shows the first 49 of the list, sorted among
        // themselves, while m_kept gives the full count.
        for (const char* line = m_list.nextLine(); line && shownLines < kListBoxLines; line = m_list.nextLine())
            m_lines->addItem(QString::fromStdString(cp1252ToUtf8(line))), ++shownLines;
        m_lines->setSortingEnabled(true);
        m_lines->sortItems();
    }
    m_total->setText(QString::number(m_context.crosspostTotal));
    m_kept->setText(QString::number(m_counts.kept));
    m_duplicateCount->setText(QString::number(m_counts.duplicates));
    m_burntCount->setText(QString::number(m_counts.burnt));
    {
        const QSignalBlocker a(m_allowDuplicates), b(m_manageBurnt);
        // Each option can be used only while it concerns some number. For the burnt numbers the
        // duplicates among them count too: 0 burnt and 3 burnt duplicates still leave the box
        // enabled.
        m_allowDuplicates->setEnabled(m_counts.duplicates > 0);
        m_manageBurnt->setEnabled(m_counts.burnt + m_counts.burntDuplicates > 0);
    }
    m_resolution->setText(m_context.firstPageFine ? tr("Fine") : tr("Normal"));
    // An end of 0 is replaced by the total, so that the block fields first offer the whole file.
    // setText() triggers blockChanged(), which returns at once because m_computing is still set.
    if (m_to == 0 && !m_text.empty()) {
        m_to = m_context.crosspostTotal;
        m_toEdit->setText(QString::number(m_to));
    }
    m_user->setText(shown(s.pseudo));
    m_server->setText(shown(s.server.substr(0, kServerMax)));
    m_label->setText(shown(s.flid.substr(0, kLabelMax)));
    // A list cut short by a memory failure is never sent.
    m_ok->setEnabled(complete);
    m_computing = false;
    return complete;
}

// The counterpart of SendToOneDialog::send(), with the same meaning of the result: true once the
// dialog is accepted, whatever the transmission gave. The recipients come from the last compute(),
// not from a new reading of the text.
bool CrosspostingDialog::confirm()
{
    Settings& s = m_context.settings;
    Messages& messages = m_context.messages;
    const bool unattended = messages.unattended();
    // For a user the dialog stays open for a correction. Unattended, nobody could correct
    // anything, so the failure is marked and the dialog is rejected.
    const auto stayOpen = [&] {
        if (!unattended)
            return false;
        markSendFailed(s);
        reject();
        return false;
    };
    // The button's state carries the result of the last compute(). It is tested here because an
    // unattended run calls confirm() without a click.
    if (!m_ok->isEnabled())
        return stayOpen();

    s.emailAckFlag = 0;
    Transmission transmission;
    SendJob& job = transmission.job;
    const std::string comment = typed(m_comment, kCommentMax);
    s.flid = typed(m_label, kLabelMax);
    // The groups "team" and "special" must give a comment; for other groups it may be empty.
    if (comment.empty() && (s.gfa == "team" || s.gfa == "special")) {
        messages.showText("The comment is empty.", kMbOk | kMbIconExclamation);
        return stayOpen();
    }
    // The box is filled from the start of m_list, so no line in it means no recipient to send to.
    if (m_lines->count() == 0) {
        messages.show(kMbOk | kMbIconExclamation, 59);
        ReleaseImport(m_text);
        return stayOpen();
    }
    // Has to come before accountOf(), which takes the host and port from the settings; in the
    // other order the job would go to the previous server.
    s.server = typed(m_server, kServerMax);
    accountOf(s, job, transmission.port);
    job.comment = comment;
    job.lastComment = comment;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Economic is 0 and urgent is 1. Neither is 2, so sendAgainFromJournal() takes such a fax for
    // a mailing.
    job.priority = m_economic->isChecked() ? 0 : 1;
    job.safranFlag = m_safran->isChecked();
    job.burnFlag = m_burns->isChecked();
    job.blackFlag = m_blacks->isChecked();
    job.goodFlag = m_good->isChecked();
    job.normalForced = m_normal->isEnabled() && m_normal->isChecked();
    if (keysHeld(m_context)) {
        ScheduleDialog schedule(this);
        schedule.exec();
        // The choice above is the fallback: for an urgent mailing, "Normal" keeps 1 and "Weekend"
        // gives 6.
        job.priority = schedule.priority(job.priority);
    }
    // The list is a member and outlives the run, unlike the local one of the send to one.
    job.recipients = &m_list;
    transmission.pages = m_context.pages;
    transmission.mailing = true;
    // An unattended run asks the runner to work without its progress window.
    transmission.withoutWindow = unattended;

    SessionResults results;
    if (m_context.runner && m_context.pages)
        (void)m_context.runner->run(this, transmission, results);
    QGuiApplication::restoreOverrideCursor();
    recordResults(s, results);

    if (results.success == 1) {
        // The table text is tested because it may be null, and an empty string is shown in its
        // place. The send's unique id goes with the message.
        messages.showText(stringTableText(41) ? stringTableText(41) : "", results.uniqueId,
                          kMbOk | kMbIconInformation);
        // The page is opened after a successful send, provided that an address is set and there is
        // a launcher to open it.
        if (!s.postMailingUrl.empty() && m_context.launcher)
            OpenWebPage(*m_context.launcher, formatText("%s?PSEUDO=%s&GFA=%s&UNIQUE=%s", s.postMailingUrl.c_str(), job.userId.c_str(), job.group.c_str(), results.uniqueId.c_str()));
        s.autoSendReturn = 0;
    } else {
        if (!results.lastErrorText.empty())
            messages.showText(results.lastErrorText, kMbOk | kMbIconStop);
        messages.show(kMbOk | kMbIconStop, 42);
        // The error text, when there is one, is shown in addition to message 42, and the dialog is
        // still accepted below, so a failed mailing closes it too.
        markSendFailed(s);
    }
    messages.statusText(1, "");
    ReleaseImport(m_text);
    accept();
    return true;
}

// Cancel, Escape and the window's close button end up here, as do the unattended failures of
// confirm(). Each leaves the text released and the status line cleared.
void CrosspostingDialog::reject()
{
    ReleaseImport(m_text);
    m_context.messages.statusText(1, "");
    QDialog::reject();
}

// Takes care of the text on each way out: released here without a password, by the dialog
// otherwise. An unattended run builds the same dialog but confirms it directly, without showing
// it.
void CrosspostingDialog::run(SendContext& context, TextFile& text, QWidget* parent)
{
    if (!ensurePassword(context, parent)) {
        if (context.messages.unattended())
            markSendFailed(context.settings);
        ReleaseImport(text);
        return;
    }
    CrosspostingDialog dialog(context, text, parent);
    (void)dialog.compute();
    if (context.messages.unattended()) {
        (void)dialog.confirm();
        return;
    }
    dialog.exec();
}

// ---------------------------------------------------------------- setup

SetupDialog::SetupDialog(SendContext& context, QWidget* parent)
    : QDialog(parent), m_context(context)
{
    const Settings& s = context.settings;
    setObjectName(QStringLiteral("CONF_SERLOC_DLG"));
    setWindowTitle(tr("Connect configuration"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The "pseudo" of an account not yet set up is shown as an empty field, so that it is not
    // taken for a real user name.
    m_user = lineEdit(this, "1000", s.pseudo == "pseudo" ? std::string() : s.pseudo, kAccountMax);
    m_password = lineEdit(this, "1001", "", kAccountMax);
    m_password->setEchoMode(QLineEdit::Password);
    // The field itself stays empty. The hint tells that a password is stored without showing it.
    if (!s.passwd.empty())
        m_password->setPlaceholderText(tr("(unchanged if empty)"));
    m_group = lineEdit(this, "1002", s.gfa, kAccountMax);
    m_server = lineEdit(this, "1003", s.server, kServerMax);
    m_server->setPlaceholderText(QStringLiteral("host:port"));
    m_burnt = lineEdit(this, "1004", s.burnfile, kBurntPathMax);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("1105"));
    browse->setFixedWidth(32);
    auto* burntRow = new QHBoxLayout;
    burntRow->addWidget(m_burnt, 1);
    burntRow->addWidget(browse);
    m_label = lineEdit(this, "1005", s.flid, kLabelMax);
    m_country = lineEdit(this, "1155", s.defaultCountryCode, kCountryMax);
    form->addRow(tr("User ID"), m_user);
    form->addRow(tr("Password"), m_password);
    form->addRow(tr("Group"), m_group);
    form->addRow(tr("Server address"), m_server);
    form->addRow(tr("Burnt numbers file"), burntRow);
    form->addRow(tr("Fax Label IDent"), m_label);
    form->addRow(tr("Default country code"), m_country);
    layout->addLayout(form);
    m_expert = checkBox(this, "1088", tr("Expert mode"), s.expert != 0);
    m_urgent = checkBox(this, "1156", tr("Sending mode urgent by default"), s.mailingUrgent != 0);
    m_stream = checkBox(this, "1074", tr("Recipients stream optimized"), s.speederFlag != 0);
    layout->addWidget(m_expert);
    layout->addWidget(m_urgent);
    layout->addWidget(m_stream);
    layout->addWidget(okCancelButtons(this));
    m_user->setPlaceholderText(QString::fromStdString(s.pseudo));

    connect(browse, &QPushButton::clicked, this, [this] {
        if (!m_context.chooseTextFile)
            return;
        const char* title = stringTableText(204);
        // A chosen file is stored in the settings at once and also put into the field, from which
        // accept() reads it again. A cancelled choice changes neither.
        if (std::optional<std::string> path =
                m_context.chooseTextFile(title ? title : "Burnt numbers", m_context.settings.txtPelorinPath)) {
            m_context.settings.burnfile = *path;
            m_burnt->setText(shown(*path));
        }
    });
}

// Checks the server before closing and writes the settings last, once the fields are all in.
// Returning without QDialog::accept() keeps the dialog open.
void SetupDialog::accept()
{
    Settings& s = m_context.settings;
    const std::string user = accountText(typed(m_user, kAccountMax));
    // An empty user name or password means unchanged, as the hints in the fields say. The group,
    // in contrast, can be emptied.
    if (!user.empty())
        s.pseudo = user;
    const std::string password = accountText(typed(m_password, kAccountMax));
    if (!password.empty())
        s.passwd = password;
    s.gfa = accountText(typed(m_group, kAccountMax));
    const std::string server = accountText(typed(m_server, kServerMax));
    std::string host;
    uint16_t port = kServerPort;
    // Used as a test here: host and port are thrown away, and the address is stored as typed.
    // serverOf() splits it again at each crossposting or send to one.
    if (!splitServerAddress(server, host, port, kServerPort)) {
        m_context.messages.showText("The server address must be a host name, or host:port with a port from 1 to "
                                    "65535.",
                                    kMbOk | kMbIconExclamation);
        m_server->setFocus();
        return;
    }
    s.server = server;
    s.burnfile = typed(m_burnt, kBurntPathMax);
    s.flid = accountText(typed(m_label, kLabelMax));
    // Goes through countryCodeDigits() before it is stored; the sends pass this value on when they
    // normalise numbers.
    s.defaultCountryCode = countryCodeDigits(typed(m_country, kCountryMax));
    s.expert = m_expert->isChecked() ? 1 : 0;
    s.mailingUrgent = m_urgent->isChecked() ? 1 : 0;
    s.speederFlag = m_stream->isChecked() ? 1 : 0;
    // The password entered here is the account's: remembered, and written
    // with the rest at once (protected by the settings layer).
    if (!s.passwd.empty())
        s.rememberPassword = true;
    // Comes after the fields and rememberPassword are set, so that the write includes them. The
    // context may have no writer, and the dialog closes whatever the write returned.
    if (m_context.writeSettings)
        (void)m_context.writeSettings();
    QDialog::accept();
}

} // namespace orvalis::pelodesk

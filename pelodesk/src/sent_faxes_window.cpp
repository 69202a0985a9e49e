/*
 * Shows the journal of sent faxes as a searchable list, from which a fax's statement can be opened
 * or the fax sent again. Every change of the search text reads the journal anew into the tree.
 * Each row carries its entry's id, and details, statement and resend use the selected id to fetch
 * what they need from the journal. The main window's methods at the end open this dialog and build
 * the progress runner; both fill the runner's services through one helper.
 */
#include "orvalis/pelodesk/sent_faxes_window.h"

#include "orvalis/base/string_ids.h"
#include "orvalis/pelodesk/main_window.h"
#include "orvalis/pelodesk/progress_send_runner.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fstream>

namespace orvalis::pelodesk {

namespace {

// These are the column indexes of the tree, so their order must match the header labels set in the
// constructor. kColumns, the last, is their count.
enum Column {
    kWhen,
    kDocument,
    kRecipients,
    kState,
    kServerId,
    kPages,
    kPrice,
    kColumns
};

QString when(int64_t seconds)
{
    // The time is shown in the local time zone.
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString recipientsText(const JournalEntry& e)
{
    // An entry without recipients gives an empty cell; front() must not be called on it. With
    // three recipients the cell shows the first one's line "and 2 more".
    if (e.recipients.empty())
        return {};
    QString first = QString::fromStdString(e.recipients.front().line);
    if (e.recipients.size() == 1)
        return first;
    return QObject::tr("%1 and %2 more").arg(first).arg(e.recipients.size() - 1);
}

} // namespace

QString SentFaxesWindow::stateText(JournalState state)
{
    // The switch has no default, so a compiler can warn when a state is added without a text. A
    // value outside the enum gives an empty string.
    switch (state) {
    case JournalState::Running: return tr("sending");
    case JournalState::Accepted: return tr("accepted by the server");
    case JournalState::Received: return tr("received");
    case JournalState::NotDelivered: return tr("not delivered");
    case JournalState::Failed: return tr("failed (nothing sent)");
    case JournalState::Stopped: return tr("stopped (nothing sent)");
    case JournalState::FollowUpStopped: return tr("follow-up stopped");
    case JournalState::Interrupted: return tr("interrupted");
    }
    return {};
}

QString SentFaxesWindow::outcomeText(int outcome)
{
    // The numbers 0 to 4 have the same meaning as in sendEndNotice(); any other value reads as not
    // known.
    switch (outcome) {
    case 0: return tr("received");
    case 1: return tr("did not arrive");
    case 2: return tr("busy");
    case 3: return tr("arrived partially");
    case 4: return tr("failed");
    default: return tr("not known");
    }
}

SentFaxesWindow::SentFaxesWindow(QWidget* parent, Journal& journal, Launcher& launcher, Messages& messages,
                                 std::string scratchFolder, SendAgain sendAgain)
    : QDialog(parent), m_journal(journal), m_launcher(launcher), m_messages(messages),
      m_scratch(std::move(scratchFolder)), m_sendAgain(std::move(sendAgain))
{
    setObjectName("SENT_FAXES");
    setWindowTitle(tr("Sent faxes"));
    resize(860, 480);
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(tr("&Search:"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName("search");
    m_search->setPlaceholderText(tr("number, name or document"));
    m_search->setClearButtonEnabled(true);
    // The label went into the row before the field existed, so it is fetched back as item 0 and
    // must stay first. As its buddy, the field gets the focus from the label's shortcut.
    qobject_cast<QLabel*>(searchRow->itemAt(0)->widget())->setBuddy(m_search);
    searchRow->addWidget(m_search, 1);
    layout->addLayout(searchRow);

    m_list = new QTreeWidget(this);
    m_list->setObjectName("list");
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({tr("When"), tr("Document"), tr("Recipients"), tr("State"), tr("Server id"), tr("Pages"),
                             tr("Cost")});
    // The spare width goes to the recipients and not to the last column; refresh() fits the others
    // to their contents.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(kRecipients, QHeaderView::Stretch);
    layout->addWidget(m_list, 1);

    m_details = new QLabel(this);
    m_details->setObjectName("details");
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_details);

    auto* buttons = new QHBoxLayout;
    m_statement = new QPushButton(tr("Open &statement"), this);
    m_statement->setObjectName("statement");
    m_again = new QPushButton(tr("Send &again"), this);
    m_again->setObjectName("again");
    m_againFailed = new QPushButton(tr("Send again to &failed and busy"), this);
    m_againFailed->setObjectName("againFailed");
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName("close");
    buttons->addWidget(m_statement);
    buttons->addStretch(1);
    buttons->addWidget(m_again);
    buttons->addWidget(m_againFailed);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_search, &QLineEdit::textChanged, this, &SentFaxesWindow::refresh);
    // Connected after the details label and the buttons are made, because showDetails() uses them
    // all and refresh() below already triggers it.
    connect(m_list, &QTreeWidget::currentItemChanged, this, &SentFaxesWindow::showDetails);
    // Without a statement kept for the entry there is nothing to open.
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { (void)openStatement(); });
    connect(m_statement, &QPushButton::clicked, this, [this] { (void)openStatement(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Both connections hold a copy of this lambda, since the local one is gone when the
    // constructor returns.
    auto again = [this](bool failedOnly) {
        const int64_t id = selectedId();
        if (!id || !m_sendAgain)
            return;
        // Read again by id, so the callback gets the entry as it is in the journal now; if it is
        // gone, nothing is sent.
        if (auto e = m_journal.entry(id))
            m_sendAgain(*e, failedOnly);
        // The sending may have changed the journal, so the list is read again.
        refresh();
    };
    connect(m_again, &QPushButton::clicked, this, [again] { again(false); });
    connect(m_againFailed, &QPushButton::clicked, this, [again] { again(true); });
    refresh();
}

// Rebuilds the list and keeps the selection by id, as clear() deletes the items themselves. If the
// selected entry no longer matches the search, the first row is selected instead.
void SentFaxesWindow::refresh()
{
    const int64_t keep = selectedId();
    m_list->clear();
    for (const JournalEntry& e : m_journal.list(m_search->text().trimmed().toStdString())) {
        auto* item = new QTreeWidgetItem(m_list);
        // selectedId() and select() read the id from this role of column 0.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(e.id));
        item->setText(kWhen, when(e.started));
        item->setText(kDocument, QString::fromStdString(e.document));
        item->setText(kRecipients, recipientsText(e));
        item->setText(kState, stateText(e.state));
        item->setText(kServerId, QString::fromStdString(e.uniqueId));
        item->setText(kPages, QString::number(e.pages));
        item->setText(kPrice, QString::fromStdString(e.price));
    }
    for (int c = 0; c < kColumns; ++c)
        if (c != kRecipients)
            m_list->resizeColumnToContents(c);
    if (keep)
        select(keep);
    if (!m_list->currentItem() && m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    // An empty list may leave no change of the current item to react to, so the details and
    // buttons are updated here as well.
    showDetails();
}

int64_t SentFaxesWindow::selectedId() const
{
    const QTreeWidgetItem* item = m_list->currentItem();
    // 0 stands for "nothing selected", and the callers test for it before they ask the journal.
    return item ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

void SentFaxesWindow::select(int64_t id)
{
    // An id that is not in the list leaves the selection as it was.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == id)
            m_list->setCurrentItem(m_list->topLevelItem(i));
}

// Sets the text and the state of the three action buttons for the selected entry. Without one, the
// buttons are disabled before the early return.
void SentFaxesWindow::showDetails()
{
    const int64_t id = selectedId();
    const auto e = id ? m_journal.entry(id) : std::nullopt;
    m_statement->setEnabled(e && e->hasStatement);
    // Sending again needs the kept page copy and at least one recipient, and the entry must not
    // still be running.
    const bool resendable = e && e->hasPages && !e->recipients.empty() && e->state != JournalState::Running;
    m_again->setEnabled(resendable);
    // This button also needs a recipient for whom needsResend() holds.
    m_againFailed->setEnabled(resendable && std::any_of(e->recipients.begin(), e->recipients.end(), [](const JournalRecipient& r) { return r.needsResend(); }));
    if (!e) {
        m_details->setText(m_list->topLevelItemCount() ? QString() : tr("No fax has been sent yet."));
        return;
    }
    QStringList lines;
    for (const JournalRecipient& r : e->recipients)
        lines << tr("%1: %2").arg(QString::fromStdString(r.number()), outcomeText(r.outcome));
    QString text = tr("%1 - %2, %3 page(s) via %4").arg(when(e->started), stateText(e->state)).arg(e->pages).arg(QString::fromStdString(e->server));
    // A negative duration or speed is left out. 125 seconds are shown as 2'5, without a leading
    // zero.
    if (e->duration >= 0)
        text += tr(", %1'%2").arg(e->duration / 60).arg(e->duration % 60);
    if (e->speed >= 0)
        text += tr(", %1 bauds").arg(e->speed);
    if (!e->errorText.empty())
        text += "\n" + QString::fromStdString(e->errorText);
    if (!e->hasPages)
        text += "\n" + tr("The page copy was dropped to keep the journal small: this fax cannot be sent again.");
    text += "\n" + lines.join(QStringLiteral("; "));
    m_details->setText(text);
}

// Writes the statement kept in the journal to a file and opens that. False means that nothing was
// opened: no selection, no statement, or a failed write, of which only the last shows a message.
bool SentFaxesWindow::openStatement()
{
    const int64_t id = selectedId();
    const auto pdf = id ? m_journal.statement(id) : std::nullopt;
    if (!pdf)
        return false;
    // The id makes one file per entry, such as statement-12.pdf; opening it again overwrites the
    // earlier copy.
    const std::string path = m_scratch + "/statement-" + std::to_string(id) + ".pdf";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
        // Closed before the test, because buffered data may fail to be written only at this point.
        // It also makes the file complete before a viewer opens it.
        out.close();
        if (!out) {
            m_messages.show(kMbOk | kMbIconStop, kStrCannotWriteFile);
            return false;
        }
    }
    // The file stays in the scratch folder, as the viewer may still read it after this call
    // returns.
    OpenWebPage(m_launcher, path);
    return true;
}

} // namespace orvalis::pelodesk

namespace orvalis::pelodesk {

// The services of the progress runner over the main window.
static ProgressRunnerServices runnerServices(MainWindow& window, Messages& messages, Settings& settings,
                                             FaxDocument& document, ToolHost& tools, const std::string& caption)
{
    SendServices send(messages);
    send.loginKey = settings.loginKey;
    // Holds the settings by reference, so they must outlive every runner that gets these services.
    // The same goes for the tool host and the window, passed as pointers below.
    send.accepted = [&settings] { settings.autoMailingFile.clear(); };
    ProgressRunnerServices services(send, settings, document);
    services.tools = &tools;
    services.mainWindow = &window;
    services.appTitle = caption;
    services.scratchFolder = settings.tmpPelorinPath;
    services.notifier = window.notifier();
    return services;
}

std::unique_ptr<SendRunner> MainWindow::makeProgressRunner()
{
    return std::make_unique<ProgressSendRunner>(runnerServices(*this, m_services.messages, m_services.settings,
                                                               m_document, m_tools, m_services.branding.caption));
}

// The main window's command, here beside its window.
void MainWindow::openSentFaxes()
{
    Messages& messages = m_services.messages;
    std::string error;
    // Opened for this one call and declared before the window, so the journal is destroyed after
    // the window that uses it.
    auto journal = Journal::open(Journal::defaultPath(), &error);
    if (!journal) {
        messages.showText("The journal of sent faxes cannot be opened: " + error, kMbOk | kMbIconExclamation);
        return;
    }
    Settings& settings = m_services.settings;
    SentFaxesWindow window(this, *journal, m_services.launcher, messages, settings.tmpPelorinPath,
                           [this, &messages, &settings](const JournalEntry& entry, bool failedOnly) {
                               SessionResults results;
                               const int closed = sendAgainFromJournal(this, entry, failedOnly,
                                                                       runnerServices(*this, messages, settings, m_document, m_tools, m_services.branding.caption),
                                                                       results);
                               // A negative result ends here without a message, and the results
                               // are not looked at.
                               if (closed < 0)
                                   return;
                               // The failure message is left out if a follow-up had begun or was
                               // stopped: the job had then been accepted, and "not transmitted"
                               // would be wrong. Otherwise the specific error text, if there is
                               // one, comes before the general message.
                               if (results.success == 1)
                                   messages.show(kMbOk | kMbIconInformation, kStrDocumentTransmitted);
                               else if (!results.followUpActive && closed != kTransmissionFollowUpStopped) {
                                   if (!results.lastErrorText.empty())
                                       messages.showText(results.lastErrorText, kMbOk | kMbIconStop);
                                   messages.show(kMbOk | kMbIconExclamation, kStrDocumentNotTransmitted);
                               }
                           });
    // Blocks until the dialog is closed, which keeps the local variables the callback refers to
    // alive for as long as it can be called.
    window.exec();
}

} // namespace orvalis::pelodesk

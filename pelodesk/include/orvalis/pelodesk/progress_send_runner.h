// The send dialogs' runner with the progress window: each transmission
// runs under SEND_PROGRESS (busy resends included), is recorded in the
// journal of sent faxes, and a received fax gets its statement: written as
// a PDF into the journal and printed on the chosen printer with a time-out.
#pragma once

#include "orvalis/config/settings.h"
#include "orvalis/journal/journal.h"
#include "orvalis/pelodesk/send_notice.h"
#include "orvalis/pelodesk/send_progress.h"
#include "orvalis/pelodesk/send_runner.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/statement/cups_printing.h"
#include "orvalis/statement/statement.h"

#include <QPointer>

#include <chrono>
#include <memory>

namespace orvalis::pelodesk {

struct ProgressRunnerServices {
    ProgressRunnerServices(SendServices s, Settings& st, FaxDocument& d)
        : send(std::move(s)), settings(st), document(d) { }

    SendServices send; // messages, login key, time-outs, the accepted hook
    Settings& settings; // the resend and journal settings
    FaxDocument& document; // the open document (its copy goes into the journal)
    ToolHost* tools = nullptr; // draws the objects into the statement's thumbnail
    QWidget* mainWindow = nullptr; // icon, title, minimise
    std::string appTitle; // the application caption
    std::string journalPath = Journal::defaultPath(); // empty: no journal
    std::string scratchFolder = "/tmp"; // the ".plr" copy on its way into the journal
    statement::CupsServer cups; // the print server (empty host: the configured one)
    std::chrono::milliseconds printTimeout{15000};
    std::string programName = "pelodesk";
    int64_t resentFrom = 0; // the journal entry a "Send again" repeats
    // Told how a transmission ended (received, failed) where the desktop has
    // no system tray; nullptr: nobody. Not owned.
    Notifier* notifier = nullptr;
};

class ProgressSendRunner final : public QObject, public SendRunner {
    Q_OBJECT
public:
    explicit ProgressSendRunner(ProgressRunnerServices services);
    ~ProgressSendRunner() override;

    [[nodiscard]] int run(QWidget* parent, const Transmission& transmission, SessionResults& results) override;

    // The journal (opened at the first transmission); nullptr when it cannot be.
    Journal* journal();
    // The entries the last run() wrote, first try first.
    const std::vector<int64_t>& lastEntries() const { return m_entries; }
    void setResentFrom(int64_t id) { m_services.resentFrom = id; }
    ProgressRunnerServices& services() { return m_services; }

signals:
    // A statement's printing has ended (ok, or why it failed).
    void statementPrinted(bool ok, const QString& error);

private:
    void tryEnded(SendProgressWindow& window, const Transmission& transmission, const SessionResults& results,
                  const ProgressOutcome& outcome, bool statementDue);
    QByteArray makeStatement(const SendJob& job, const SessionResults& results);

    ProgressRunnerServices m_services;
    std::unique_ptr<Journal> m_journal;
    bool m_journalTried = false;
    std::vector<int64_t> m_entries;
    std::vector<uint8_t> m_plr;
};

} // namespace orvalis::pelodesk

namespace orvalis::pelodesk {

// "Send again" from the journal: the entry's page copy loaded (objects
// through tools), sent to all its recipients or to the failed and busy ones
// only, with the account of settings, under the progress window and into
// the journal as a new entry that names the old one. Returns the
// TransmissionResult, or -1 when the entry cannot be sent again (a message
// says why). entries, when given, receives the new journal entries.
[[nodiscard]] int sendAgainFromJournal(QWidget* parent, const JournalEntry& entry, bool failedOnly, ProgressRunnerServices base,
                                       SessionResults& results, std::vector<int64_t>* entries = nullptr);

} // namespace orvalis::pelodesk

// The send dialogs: "Send to one" (SEND_ONE_DLG), "Crossposting"
// (SEND_MAIL_DLG), the password prompt (IDD_LOGIN), the hidden schedule
// (DLG_DEPART) and "Connect configuration" (CONF_SERLOC_DLG). Every control
// carries its id as objectName. The dialogs take their model and services in
// the constructor; they fill a Transmission and hand it to the SendRunner.
// All of it runs on the user-interface thread.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/config/settings.h"
#include "orvalis/net/recipient_list.h"
#include "orvalis/pelodesk/printer_list.h"
#include "orvalis/pelodesk/send_runner.h"
#include "orvalis/pelodesk/web_pages.h"
#include "orvalis/recipients/text_import.h"

#include <QDialog>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace orvalis::pelodesk {

// What the send dialogs work with; none of it is owned.
struct SendContext {
    SendContext(Messages& m, Settings& s)
        : messages(m), settings(s) { }
    Messages& messages;
    Settings& settings;
    SendRunner* runner = nullptr; // runs the transmissions
    SessionPages* pages = nullptr; // the open document for the session
    Launcher* launcher = nullptr; // the "PostMailingUrl" page after a mailing
    std::shared_ptr<PrinterSource> printers; // the statement printers; nullptr offers none
    std::chrono::milliseconds printerTimeout{5000};
    bool currentPageFine = false; // enables "normal mode forced" of Send to one
    bool firstPageFine = false; // the resolution label and "normal mode forced" of Crossposting
    // Shift and Ctrl both held (opens the schedule); default: the keyboard's state.
    std::function<bool()> scheduleKeysHeld;
    // Writes every setting at once (the setup's OK); 1 when written.
    std::function<int()> writeSettings;
    // The setup's browse button: a ".txt" file that exists, or nothing.
    std::function<std::optional<std::string>(const std::string& title, const std::string& folder)> chooseTextFile;
    // The password prompt; default: the IDD_LOGIN dialog. true when a password was given.
    std::function<bool(QWidget* parent)> promptPassword;
    // Crossposting's "Total": the most lines any computation of the run has read.
    int crosspostTotal = 0;
};

// The failure value of "AutoSendReturn": -1 when it was 0, any other value kept.
void markSendFailed(Settings& settings);

// IDD_LOGIN: user name 1000 (read-only), password 1001, OK 1, Cancel 2.
class PasswordPrompt final : public QDialog {
    Q_OBJECT
public:
    PasswordPrompt(Settings& settings, QWidget* parent);
    // OK: the typed password (at most 16 characters) becomes the run's
    // password and is not remembered at exit.
    void accept() override;

private:
    Settings& m_settings;
    QLineEdit* m_password;
};

// Asks for the password when none is known: true when one is known now.
// Unattended there is nobody to ask: false.
[[nodiscard]] bool ensurePassword(SendContext& context, QWidget* parent);

// DLG_DEPART: 25 radio buttons, "Normal" (1071) chosen; OK is the only way out.
class ScheduleDialog final : public QDialog {
    Q_OBJECT
public:
    explicit ScheduleDialog(QWidget* parent);
    // The priority of the chosen button, or current for "Normal".
    int priority(int current) const;
    // The priority of button id (-1: "Normal", unknown ids too).
    static int priorityOf(int id);
    // No way out but OK: Escape and the close button do nothing.
    void reject() override { }
};

// SEND_ONE_DLG.
class SendToOneDialog final : public QDialog {
    Q_OBJECT
public:
    SendToOneDialog(SendContext& context, QWidget* parent);
    // "Send": fills the job, sends and reports; false when the dialog stays
    // open (invalid number, list not built). Closes the dialog otherwise.
    [[nodiscard]] bool send();

    // Opens the dialog as the command does: unattended it sends at once; a
    // missing password is asked first. Returns when the dialog has closed.
    static void run(SendContext& context, QWidget* parent);

private:
    void printersArrived(const QStringList& names);

    SendContext& m_context;
    QLineEdit* m_number;
    QLineEdit* m_label;
    QLineEdit* m_comment;
    QCheckBox* m_emailFlag;
    QLineEdit* m_email;
    QCheckBox* m_followUp;
    QComboBox* m_printer;
    QCheckBox* m_busy;
    QCheckBox* m_normal;
    bool m_filling = false;
};

// SEND_MAIL_DLG over an imported text (released when the dialog closes).
class CrosspostingDialog final : public QDialog {
    Q_OBJECT
public:
    CrosspostingDialog(SendContext& context, TextFile& text, QWidget* parent);
    ~CrosspostingDialog() override;

    // Builds the recipient list from the text under the current choices and
    // shows the counts; false when a number table or the list ran out of
    // memory (OK stays disabled until a computation completes).
    [[nodiscard]] bool compute();
    // OK: false when the dialog stays open (empty comment of a team, empty list).
    [[nodiscard]] bool confirm();
    const RecipientList& recipients() const { return m_list; }
    const RecipientCounts& counts() const { return m_counts; }

    // Opens the dialog as the commands do; unattended it confirms after the
    // first computation. Returns when the dialog has closed.
    static void run(SendContext& context, TextFile& text, QWidget* parent);

protected:
    void reject() override;

private:
    void blockChanged();

    SendContext& m_context;
    TextFile& m_text;
    RecipientList m_list;
    RecipientCounts m_counts;
    int m_from = 1;
    int m_to = 0;
    bool m_computing = false;
    QLineEdit* m_comment;
    QListWidget* m_lines;
    QLabel* m_total;
    QLabel* m_kept;
    QLabel* m_burntCount;
    QLabel* m_duplicateCount;
    QLabel* m_resolution;
    QLineEdit* m_user;
    QLineEdit* m_server;
    QLineEdit* m_label;
    QRadioButton* m_urgent;
    QRadioButton* m_economic;
    QCheckBox* m_safran;
    QCheckBox* m_burns;
    QCheckBox* m_blacks;
    QCheckBox* m_good;
    QCheckBox* m_manageBurnt;
    QCheckBox* m_allowDuplicates;
    QCheckBox* m_block;
    QLineEdit* m_fromEdit;
    QLineEdit* m_toEdit;
    QCheckBox* m_normal;
    QPushButton* m_ok;
};

// CONF_SERLOC_DLG: the account and sending settings; OK writes them at once.
// The stored password is never shown: an empty password field keeps it.
class SetupDialog final : public QDialog {
    Q_OBJECT
public:
    SetupDialog(SendContext& context, QWidget* parent);
    void accept() override;

private:
    SendContext& m_context;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_group;
    QLineEdit* m_server;
    QLineEdit* m_burnt;
    QLineEdit* m_label;
    QLineEdit* m_country;
    QCheckBox* m_expert;
    QCheckBox* m_urgent;
    QCheckBox* m_stream;
};

} // namespace orvalis::pelodesk

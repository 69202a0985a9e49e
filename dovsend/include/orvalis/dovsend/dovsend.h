// Dovsend, the quick sender: its main window (102), configuration dialog
// (141) and progress dialog (142). Control ids are the widgets' objectNames.
// Every outside service comes in through DovsendServices, so the tests run
// the real windows offscreen against the fax service simulator.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/dovsend/quick_settings.h"
#include "orvalis/doc/document.h"
#include "orvalis/net/quick_session.h"
#include "orvalis/net/transport.h"
#include "orvalis/pelodesk/web_pages.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QComboBox;
class QSpinBox;
class QPushButton;
class QProgressBar;
class QListWidget;
class QCheckBox;
class QTimer;

namespace orvalis {
class Journal;
}
namespace orvalis::pelodesk {
class ToolHost;
}

namespace orvalis {
class Notifier;
}

namespace orvalis::dovsend {

// Dovsend's string table; "" for an id it does not have.
const char* dovsendText(int id);

struct DovsendServices {
    Registry& registry;
    PasswordProtection& protection;
    MessageSink& sink;
    pelodesk::Launcher& launcher;
    std::string programFolder; // beside the program: annuaire.txt, noconfig.txt, res/, pelodesk
    std::string journalPath; // the journal of sent faxes; empty: none kept
    uint16_t port = kServerPort;
    std::chrono::milliseconds tick{1000}; // the progress dialog's poll
    std::chrono::milliseconds resendStep{1000}; // one step of the busy countdown
    // Chooses the statement printer; empty when cancelled. Default: the CUPS list.
    std::function<std::string(QWidget* parent)> choosePrinter;
    // Told how a transmission ended (received, failed) where the desktop has
    // no system tray; nullptr: nobody. Not owned.
    Notifier* notifier = nullptr;
};

// The one recipient's values of the document's personalization fields
// ("PERSO_FORM_DLG"): a line per field name, in document order, each an edit
// whose objectName is "value:" and the name; "Send" (1) and "Cancel" (2).
class PersonalizationForm final : public QDialog {
    Q_OBJECT
public:
    // names are the fields' names (Windows-1252); values what was typed
    // before for them (UTF-8; fewer or none is fine).
    PersonalizationForm(Messages& messages, const std::vector<std::string>& names,
                        const std::vector<std::string>& values, QWidget* parent = nullptr);
    // Takes the values into the recipient's fields; the form stays open when
    // a value cannot be written in the fax font's code or when together they
    // do not fit the recipient's line.
    void accept() override;
    // After Send: the fields as a mailing's recipient line carries them
    // (` NAME="value"`, Windows-1252), and the values as typed (UTF-8).
    const std::string& personalization() const { return m_personalization; }
    std::vector<std::string> values() const;

private:
    Messages& m_messages;
    std::vector<std::string> m_names;
    std::vector<QLineEdit*> m_edits;
    std::string m_personalization;
};

// One quick-sender transmission as the progress dialog runs it.
class ProgressDialog final : public QDialog {
    Q_OBJECT
public:
    // personalization: the recipient's fields (` NAME="value"`), sent with
    // the document's object data; empty for a document without fields.
    ProgressDialog(DovsendServices& services, const QuickSettings& settings, FaxDocument& document,
                   pelodesk::ToolHost* tools, std::string personalization = {}, QWidget* parent = nullptr);
    ~ProgressDialog() override;

    const QuickResults& results() const { return m_results; }
    bool running() const { return m_worker.joinable() && !m_done.load(); }
    // The statement PDF written after a received fax (empty otherwise).
    const QByteArray& statementPdf() const { return m_statement; }
    int64_t journalId() const { return m_journalId; }

private:
    void start();
    void tick();
    void secondButton();
    void finishJournal(bool stopped);
    void writeStatement();

    class Progress;
    DovsendServices& m_services;
    QuickSettings m_settings;
    FaxDocument& m_document;
    pelodesk::ToolHost* m_tools;
    std::string m_personalization;
    QLabel* m_picture;
    QLabel* m_status;
    QProgressBar* m_bar;
    QListWidget* m_log;
    QPushButton* m_ok;
    QPushButton* m_second;
    QTimer* m_timer;
    std::unique_ptr<Progress> m_progress;
    ConnectionSlot m_slot;
    std::thread m_worker;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_followUp{false};
    std::atomic<bool> m_received{false};
    bool m_stopped = false;
    QuickResults m_results;
    std::unique_ptr<Journal> m_journal;
    int64_t m_journalId = 0;
    QByteArray m_statement;
};

// The configuration dialog over a copy of the settings.
class ConfigDialog final : public QDialog {
    Q_OBJECT
public:
    ConfigDialog(DovsendServices& services, const QuickSettings& settings, QWidget* parent = nullptr);
    // The values as OK takes them (texts cleaned).
    QuickSettings values() const;

private:
    DovsendServices& m_services;
    QuickSettings m_settings;
    QLineEdit* m_pseudo;
    QLineEdit* m_gfa;
    QLineEdit* m_passwd;
    QLineEdit* m_server;
    QLineEdit* m_flid;
    QLineEdit* m_emailAck;
    QLineEdit* m_country;
    QCheckBox* m_emailFlag;
    QCheckBox* m_busy;
    QCheckBox* m_print;
    QLineEdit* m_printer;
};

// How the program ends.
enum class DovsendEnd {
    Running,
    Done, // OK or Cancel: the document goes when it is a handed-over capture
    Mailing, // handed over to the mailing program: the document stays
};

class MainWindow final : public QDialog {
    Q_OBJECT
public:
    // Owns nothing of services; document stays the caller's.
    MainWindow(DovsendServices& services, FaxDocument& document, pelodesk::ToolHost* tools,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    QuickSettings& settings() { return m_settings; }
    DovsendEnd end() const { return m_end; }
    ProgressDialog* progressDialog() const { return m_progressDialog.get(); }
    // Writes the values changed since start-up (also done when the window ends).
    void saveSettings();
    // Shows the not-configured text when the account is incomplete.
    void checkAccount();
    int currentPage() const { return m_page; }
    QImage bannerImage() const { return m_bannerImage; }
    // The document's personalization fields (names, Windows-1252); empty for none.
    const std::vector<std::string>& fieldNames() const { return m_fieldNames; }
    // The form asking the fields' values while it is open (Send), else nullptr.
    PersonalizationForm* personalizationForm() const { return m_form; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPage(int index);
    void numberEdited(const QString& text);
    void numberFinished();
    void send();
    void startSending(std::string personalization);
    void setup();
    void mailing();
    void leave();
    void magnify(int x, int y);
    void showLogo();

    DovsendServices& m_services;
    FaxDocument& m_document;
    pelodesk::ToolHost* m_tools;
    Messages m_messages;
    QuickSettings m_settings;
    QuickSettings m_stored;
    std::string m_settingsKey;
    bool m_settingsRead = false;
    QLineEdit* m_number;
    QComboBox* m_book;
    QLabel* m_counter;
    QSpinBox* m_updown;
    QLabel* m_preview;
    QLabel* m_banner;
    QLabel* m_resolution;
    QPushButton* m_send;
    QPushButton* m_buy;
    QImage m_pageImage;
    QImage m_bannerImage;
    QPixmap m_logo;
    int m_page = 0;
    bool m_capture = false; // a captured print job (the only kind ever deleted)
    std::vector<std::string> m_fieldNames;
    std::vector<std::string> m_fieldValues; // as last typed, offered again
    QPointer<PersonalizationForm> m_form;
    DovsendEnd m_end = DovsendEnd::Running;
    std::unique_ptr<ProgressDialog> m_progressDialog;
};

// Opens the document of the command line as the program starts with it: a
// capture or a ".plr" through loadQuickDocument, a PDF, PostScript, picture
// or text converted on a worker behind a progress dialog with Cancel (shown
// when the conversion lasts). Says why it cannot through services.sink: entry
// 106, the missing personalization tool, or the converter's "<file>: <cause>";
// a cancelled conversion says nothing. true when the main window is to open.
[[nodiscard]] bool openQuickDocument(DovsendServices& services, const std::string& path, FaxDocument& document,
                                     pelodesk::ToolHost* tools);

// What a program built over Dovsend (the end-to-end driver of the print
// path) adds to the run; the program itself passes nothing.
struct DovsendRun {
    std::string programFolder; // empty: the folder of the running program file
    // Called once the main window is shown, before the event loop runs.
    std::function<void(MainWindow& window)> shown;
};

// The program: arguments -> services -> the main window -> exit code.
[[nodiscard]] int runDovsend(int argc, char** argv, const DovsendRun& run = {});

} // namespace orvalis::dovsend

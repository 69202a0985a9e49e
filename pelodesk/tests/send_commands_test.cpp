// The send commands over a document: the blank-page check, the first start's
// setup before the first send, a mailing from the clipboard and from a file
// through the import and Crossposting, attended and unattended.
#include "orvalis/pelodesk/send_commands.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <fstream>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;

namespace {

class NoLaunch final : public Launcher {
public:
    // Reports success without starting a process, so no command under test can launch a real
    // program.
    bool spawn(const std::vector<std::string>&) override { return true; }
};

// Keeps the recipient lines of each transmission.
class LinesRunner final : public SendRunner {
public:
    // The list is read through a cursor, hence the rewind before the loop. Each run replaces lines
    // and userId, while runs adds up over the whole test.
    int run(QWidget*, const Transmission& t, SessionResults& results) override
    {
        ++runs;
        lines.clear();
        t.job.recipients->rewind();
        for (const char* l = t.job.recipients->nextLine(); l; l = t.job.recipients->nextLine())
            lines.push_back(l);
        userId = t.job.userId;
        results = SessionResults{};
        results.success = 1;
        results.uniqueId = "U1";
        return kTransmissionEnded;
    }
    int runs = 0;
    std::vector<std::string> lines;
    std::string userId;
};

// Runs step on the next modal dialog that opens (checked every 10 ms).
void onNextDialog(const char* name, const std::function<void(QWidget&)>& step)
{
    // A modal dialog blocks its caller in a nested event loop, so the step has to come from a
    // timer that the loop serves. Call this before the command that opens the dialog.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, step] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != QLatin1String(name))
            return;
        // Stopped first, so the step runs once even if it leaves the dialog open. The timer is
        // deleted later because its own signal is still being delivered here.
        timer->stop();
        timer->deleteLater();
        step(*modal);
    });
    timer->start();
}

// Finds a control by its id, which is the Qt object name; a wrong id or widget type records a
// failure that names the id.
template <typename T>
T* control(QWidget& dialog, const char* id)
{
    T* w = dialog.findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

class SendCommandsTest : public ::testing::Test {
protected:
    SendCommandsTest()
    {
        // A complete account and a page with ink (200 rows of 100 black bytes) let a plain send
        // pass the setup and blank-page checks. Tests take one of these away to reach the other
        // paths.
        settings.pseudo = "jdupont";
        settings.passwd = "secret";
        branding.settingsKey = "Software\\Tessaly\\Orvalis";
        FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
        for (int y = 100; y < 300; ++y)
            std::memset(page.row(y) + 20, 0x00, 100);
        document.setCurrentIndex(0);
        // The commands own the runner; the raw pointer is kept only to read what it recorded.
        commands.setRunner(std::unique_ptr<SendRunner>(runner = new LinesRunner));
        commands.context().promptPassword = [](QWidget*) {
            ADD_FAILURE() << "no password prompt expected";
            return false;
        };
    }

    TempFolder folder;
    ScriptedMessageSink sink = scriptedSink();
    Messages messages{sink, "Orvalis"};
    Settings settings;
    MemoryRegistry registry;
    Branding branding;
    NoLaunch launcher;
    ToolHost tools;
    FaxDocument document;
    // Holds references to the members above, so it has to stay declared after them.
    SendCommands commands{SendCommandServices{messages, settings, registry, branding, nullptr, launcher, document, tools},
                          nullptr};
    LinesRunner* runner = nullptr;
};

// Three rows but two numbers: the last row repeats Ada's.
const char* const kList = "NOM;FAX\nAda;0140000001\nBob;0140000002\nAda;0140000001\n";

TEST_F(SendCommandsTest, a_blank_page_is_not_sent)
{
    // Swaps the fixture's inked page for an empty one, which brings up message 221 and no
    // transmission.
    document.clearPages();
    document.appendPage(createBlankPage(kPortrait, kFine));
    document.setCurrentIndex(0);
    sink.expect(221, kIdOk);
    commands.sendToOne();
    EXPECT_EQ(runner->runs, 0);
}

TEST_F(SendCommandsTest, unattended_a_mailing_from_the_clipboard_is_sent_without_duplicates)
{
    messages.setUnattended(true);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(kList));
    ASSERT_TRUE(SendCommands::clipboardHasText());
    commands.mailingFromClipboard();
    EXPECT_EQ(runner->runs, 1);
    // 0140000001 becomes +33140000001, the leading 0 giving way to the country code, and the third
    // row is dropped as a duplicate.
    EXPECT_EQ(runner->lines, (std::vector<std::string>{"+33140000001", "+33140000002"}));
    EXPECT_EQ(settings.autoSendReturn, 0);
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(SendCommands::clipboardHasText());
}

TEST_F(SendCommandsTest, a_mailing_from_a_chosen_file_goes_through_the_import_and_crossposting)
{
    const std::string path = folder.file("list.txt");
    std::ofstream(path, std::ios::binary) << kList;
    std::string askedTitle;
    commands.chooseMailingFile = [&](const std::string& title, const std::string&) {
        askedTitle = title;
        return std::optional<std::string>(path);
    };
    // The steps nest because the dialogs follow each other: the click closes the import, and the
    // watch for the mailing dialog is set before the command gets control back to open it.
    onNextDialog("IDD_IMPORT_P1", [](QWidget& import) {
        control<QPushButton>(import, "1")->click();
        onNextDialog("SEND_MAIL_DLG", [](QWidget& mail) {
            EXPECT_EQ(control<QLabel>(mail, "1049")->text(), "1");
            control<QCheckBox>(mail, "1047")->setChecked(true); // keep the duplicate
            control<QPushButton>(mail, "1")->click();
        });
    });
    sink.expect(-1, kIdOk, "transmitted to our fax routing network");
    commands.mailingFromFile();
    EXPECT_EQ(askedTitle, "Import the recipients list");
    EXPECT_EQ(runner->lines, (std::vector<std::string>{"+33140000001", "+33140000002", "+33140000001"}));
}

TEST_F(SendCommandsTest, the_first_start_sets_the_account_up_before_the_first_send)
{
    // The account name "pseudo" marks an account that is not set up yet, so the setup dialog comes
    // before the send dialog.
    settings.pseudo = "pseudo";
    settings.passwd.clear();
    onNextDialog("CONF_SERLOC_DLG", [](QWidget& setup) {
        control<QLineEdit>(setup, "1000")->setText("jdupont");
        control<QLineEdit>(setup, "1001")->setText("secret");
        control<QLineEdit>(setup, "1003")->setText("127.0.0.1:9100");
        control<QPushButton>(setup, "1")->click();
        onNextDialog("SEND_ONE_DLG", [](QWidget& send) {
            control<QLineEdit>(send, "1030")->setText("0140000001");
            control<QPushButton>(send, "1")->click();
        });
    });
    sink.expect(41, kIdOk);
    commands.sendToOne();
    EXPECT_EQ(runner->runs, 1);
    EXPECT_EQ(runner->userId, "jdupont");
    EXPECT_EQ(settings.server, "127.0.0.1:9100");
    EXPECT_TRUE(settings.rememberPassword);
}

TEST_F(SendCommandsTest, unattended_the_first_start_fails_instead_of_waiting_for_the_setup)
{
    messages.setUnattended(true);
    // The password stays filled in here, so the account name alone is enough to stop the send.
    settings.pseudo = "pseudo";
    commands.sendToOne();
    EXPECT_EQ(runner->runs, 0);
    EXPECT_EQ(settings.autoSendReturn, -1);
}

} // namespace

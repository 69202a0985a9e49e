// The send dialogs driven by their control ids, offscreen: Send to one with a
// typed number (to the fax service simulator and to a recording runner),
// Crossposting over imported texts with duplicates, a burnt number and a
// block, the import dialog, the schedule, the password prompt, the setup,
// the printer list, and unattended runs that end with the right
// "AutoSendReturn" without waiting for anyone.
#include "orvalis/pelodesk/import_dialog.h"
#include "orvalis/pelodesk/send_dialogs.h"
#include "test_support.h"

#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace orvalis;
using namespace orvalis::pelodesk;
using namespace pelodesk_test;
using namespace std::chrono_literals;

namespace {

// Finds a child widget by its object name, which is the control id in decimal, and by its class:
// the right id on another class gives null. A null is reported and still returned, because a fatal
// gtest assertion cannot be used in a function that returns a value. Ids are unique within a
// dialog at most: 1081 is a check box in crossposting and a priority button in the schedule.
template <typename T>
T* control(QWidget& dialog, const char* id)
{
    T* w = dialog.findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// Records what a dialog hands over and ends as told.
class RecordingRunner final : public SendRunner {
public:
    // Copies what the test wants to look at, then plays back the prepared outcome and closing
    // code. Nothing is sent, so the dialog's reaction to any ending can be tested by setting these
    // two members first.
    int run(QWidget*, const Transmission& transmission, SessionResults& results) override
    {
        ++runs;
        job = transmission.job;
        mailing = transmission.mailing;
        withoutWindow = transmission.withoutWindow;
        port = transmission.port;
        // Cleared on each run, so after a resend the lines are those of the last try and not of
        // both together.
        lines.clear();
        if (transmission.job.recipients) {
            RecipientList& list = *transmission.job.recipients;
            // The list keeps a reading position, so it is rewound before the walk; nextLine gives
            // null at the end. The text is copied into strings here, during the run, so that the
            // checks need not touch the list after the dialog has finished.
            list.rewind();
            for (const char* l = list.nextLine(); l; l = list.nextLine())
                lines.push_back(l);
        }
        results = outcome;
        return closed;
    }

    SessionResults outcome; // what the session gives
    int closed = kTransmissionEnded;
    int runs = 0;
    SendJob job;
    bool mailing = false;
    bool withoutWindow = false;
    uint16_t port = 0;
    std::vector<std::string> lines;
};

// A page set the recording runner never reads.
class NoPages final : public SessionPages {
public:
    int pageCount() const override { return 1; }
    bool pageFine(int) const override { return true; }
    bool composePage(int, bool) override { return false; }
    int faxRowCount() const override { return 0; }
    size_t codeFaxRow(int, uint8_t*) override { return 0; }
    bool sendObjectData(int, const NetInterface&, void*, std::string*) override { return true; }
    void releasePage() override { }
};

// A complete account, a runner that records and a sink that answers message boxes from a script,
// so that a dialog runs through without a person. The members are built in the order they are
// declared: context takes messages and settings and must stay below them. Tests may still change
// settings afterwards, as the dialogs read them through the context.
class SendDialogs : public ::testing::Test {
protected:
    SendDialogs()
    {
        settings.pseudo = "jdupont";
        settings.gfa = "acme";
        settings.passwd = "secret";
        settings.server = "127.0.0.1:9100";
        settings.burnfile.clear();
        context.runner = &runner;
        context.pages = &pages;
        // Reads the member at the time of the call, so a test can set scheduleKeys after its
        // dialog has been built.
        context.scheduleKeysHeld = [this] { return scheduleKeys; };
        // A prompt nobody planned becomes a test failure and counts as cancelled, instead of
        // opening a window that would wait. Tests about a missing password replace it.
        context.promptPassword = [](QWidget*) {
            ADD_FAILURE() << "no password prompt expected";
            return false;
        };
        runner.outcome.success = 1;
        runner.outcome.uniqueId = "U42";
        // The invalid-number prompt is the program's one flag, which the
        // crossposting dialog turns on: each case starts as the program does.
        PromptInvalidNumbers = false;
    }

    // An imported text with its layout guessed and confirmed.
    void import(const std::string& text, const std::vector<std::string>& keys = {})
    {
        // The three steps build on each other: the text must be loaded before its layout can be
        // guessed, and the names are confirmed on the guessed columns. A failing ASSERT leaves
        // this helper but not the test that called it.
        ASSERT_EQ(loadImportText(text, file), 1);
        ASSERT_EQ(guessLayout(file, keys), 1);
        confirmNames(file);
    }

    std::string writeFile(const std::string& name, const std::string& content)
    {
        const std::string path = folder.file(name);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when its path is returned. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TempFolder folder;
    ScriptedMessageSink sink = scriptedSink();
    Messages messages{sink, "Orvalis 2.2"};
    Settings settings;
    RecordingRunner runner;
    NoPages pages;
    SendContext context{messages, settings};
    TextFile file;
    bool scheduleKeys = false;
};

// ---------------------------------------------------------------- send to one

TEST_F(SendDialogs, send_to_one_sends_the_typed_number_and_writes_its_settings)
{
    settings.lastFax = "old";
    SendToOneDialog dialog(context, nullptr);
    EXPECT_EQ(control<QLineEdit>(dialog, "1030")->text(), "old");
    // The number goes out as +33134043615: the blanks are dropped and the leading 0 gives way to
    // +33. The settings keep it as it was typed, ready for the next time the dialog opens.
    control<QLineEdit>(dialog, "1030")->setText("01 34 04 36 15");
    control<QLineEdit>(dialog, "1142")->setText("Prix été");
    control<QLineEdit>(dialog, "1110")->setText("ACME");
    control<QCheckBox>(dialog, "1078")->setChecked(true);
    EXPECT_TRUE(control<QLineEdit>(dialog, "1077")->isEnabled());
    control<QLineEdit>(dialog, "1077")->setText("jd@example.net");
    EXPECT_FALSE(control<QCheckBox>(dialog, "1157")->isEnabled()) << "the page is not fine";
    // The answer has to be in the script before the click, because the click returns only when the
    // whole send, message box included, is over.
    sink.expect(41, kIdOk);
    control<QPushButton>(dialog, "1")->click();

    ASSERT_EQ(runner.runs, 1);
    EXPECT_EQ(runner.lines, std::vector<std::string>{"+33134043615"});
    EXPECT_EQ(runner.job.priority, 2);
    // The blank becomes an underscore as well, so "Prix été" ends in two underscores, a t and one
    // more. The stored comment below keeps its blank and its accents.
    EXPECT_EQ(runner.job.comment, "Prix__t_"); // one Windows-1252 byte per é
    EXPECT_EQ(runner.job.userId, "jdupont");
    EXPECT_EQ(runner.job.server, "127.0.0.1");
    EXPECT_EQ(runner.port, 9100);
    EXPECT_TRUE(runner.job.emailAck);
    EXPECT_EQ(runner.job.emailAddress, "jd@example.net");
    EXPECT_FALSE(runner.job.burnFlag || runner.job.safranFlag || runner.job.blackFlag || runner.job.goodFlag);
    EXPECT_EQ(settings.lastFax, "01 34 04 36 15");
    EXPECT_EQ(settings.lastCommentaire, "Prix \xE9t\xE9");
    EXPECT_EQ(settings.flid, "ACME");
    EXPECT_EQ(settings.emailAck, "jd@example.net");
    EXPECT_EQ(settings.emailAckFlag, 1u);
    EXPECT_EQ(settings.lastUnique, "U42");
    EXPECT_EQ(settings.autoSendReturn, 0);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SendDialogs, send_to_one_stays_open_on_an_invalid_number)
{
    SendToOneDialog dialog(context, nullptr);
    control<QLineEdit>(dialog, "1030")->setText("12 34");
    EXPECT_FALSE(dialog.send());
    EXPECT_EQ(runner.runs, 0);
    // The typed text is stored even though it was refused, so storing it does not depend on the
    // number being valid.
    EXPECT_EQ(settings.lastFax, "12 34");
}

TEST_F(SendDialogs, send_to_one_reports_a_failure_with_the_error_text)
{
    // Wipes the success that the fixture had prepared; otherwise the error text would come with a
    // success count of 1.
    runner.outcome = SessionResults{};
    runner.outcome.lastErrorText = "The server refused the password";
    runner.closed = kTransmissionUploadEnded;
    SendToOneDialog dialog(context, nullptr);
    control<QLineEdit>(dialog, "1030")->setText("0134043615");
    // Two boxes come in this order: the server's own words, which have no message number and are
    // matched by their text, and then message 42.
    sink.expect(-1, kIdOk, "refused the password");
    sink.expect(42, kIdOk);
    // True means that the dialog is finished, not that the fax went out. The failure is told by
    // autoSendReturn.
    EXPECT_TRUE(dialog.send());
    EXPECT_EQ(settings.autoSendReturn, -1);
}

TEST_F(SendDialogs, a_follow_up_received_counts_as_success_and_a_busy_number_is_sent_again)
{
    settings.ppp = 1;
    settings.busyAgain = 1;
    runner.outcome = SessionResults{};
    runner.outcome.followUpActive = true;
    runner.outcome.faxOutcome = 2;
    runner.closed = kTransmissionResendBusy;
    SendToOneDialog dialog(context, nullptr);
    control<QLineEdit>(dialog, "1030")->setText("0134043615");
    // The second try is received.
    struct Second final : SendRunner {
        RecordingRunner& first;
        explicit Second(RecordingRunner& r)
            : first(r) { }
        int run(QWidget* p, const Transmission& t, SessionResults& r) override
        {
            // The code is kept in a local because the member it came from is overwritten two lines
            // below.
            const int closed = first.run(p, t, r);
            first.outcome.faxOutcome = 0;
            first.closed = kTransmissionEnded;
            return closed;
        }
    } second(runner);
    // Swapped in after the dialog was built, which works because the dialog takes the runner from
    // the context when it sends. With the plain recording runner every try would end as busy.
    context.runner = &second;
    EXPECT_TRUE(dialog.send());
    EXPECT_EQ(runner.runs, 2);
    EXPECT_TRUE(runner.job.followUp);
    EXPECT_TRUE(runner.job.resendBusy);
    EXPECT_EQ(settings.autoSendReturn, 0);
}

TEST_F(SendDialogs, stopping_the_follow_up_explains_that_the_fax_still_goes)
{
    runner.outcome = SessionResults{};
    runner.outcome.followUpActive = true;
    runner.closed = kTransmissionFollowUpStopped;
    SendToOneDialog dialog(context, nullptr);
    control<QLineEdit>(dialog, "1030")->setText("0134043615");
    // The sending itself is not treated as failed: one explanation, message 217, is shown and send
    // still returns true.
    sink.expect(217, kIdOk);
    EXPECT_TRUE(dialog.send());
}

TEST_F(SendDialogs, the_schedule_of_a_send_to_one_keeps_the_real_time_priority)
{
    scheduleKeys = true;
    // The schedule is modal, so send does not return while it is open. The timer is queued
    // beforehand and fires in the schedule's own event loop, where it picks an entry and presses
    // OK.
    QTimer::singleShot(0, [] {
        QWidget* schedule = QApplication::activeModalWidget();
        ASSERT_NE(schedule, nullptr);
        EXPECT_EQ(schedule->objectName(), "DLG_DEPART");
        // Button 1083 stands for priority 21 in ScheduleDialog::priorityOf, yet the job below must
        // still have 2. The same button does change the priority of a crossposting.
        control<QRadioButton>(*schedule, "1083")->setChecked(true);
        control<QPushButton>(*schedule, "1")->click();
    });
    SendToOneDialog dialog(context, nullptr);
    control<QLineEdit>(dialog, "1030")->setText("0134043615");
    sink.expect(41, kIdOk);
    EXPECT_TRUE(dialog.send());
    EXPECT_EQ(runner.job.priority, 2);
}

TEST_F(SendDialogs, the_no_statement_entry_empties_the_printer)
{
    settings.ppp = 1;
    settings.ackPrinterName = "Lab";
    SendToOneDialog dialog(context, nullptr);
    auto* printers = control<QComboBox>(dialog, "1151");
    EXPECT_TRUE(printers->isEnabled());
    // Entry 0 is the sentence about not printing. Choosing it puts that sentence into the setting
    // at once, and sending turns it into an empty name, so it never reaches the job as if it were
    // a printer.
    printers->setCurrentIndex(0);
    EXPECT_EQ(QString::fromStdString(settings.ackPrinterName), "Do not print the acknowledgement");
    control<QLineEdit>(dialog, "1030")->setText("0134043615");
    sink.expect(41, kIdOk);
    EXPECT_TRUE(dialog.send());
    EXPECT_EQ(settings.ackPrinterName, "");
    EXPECT_EQ(runner.job.ackPrinter, "");
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores. An autoSendReturn of 0 stands for success and -1 for
// failure.
struct UnattendedCase {
    const char* name;
    std::string number;
    std::string password;
    int expectedRuns;
    int autoSendReturn;
};

// The fixture already derives from testing::Test, so adding the parameter interface is enough to
// run it over a table.
class UnattendedSendToOne : public SendDialogs, public ::testing::WithParamInterface<UnattendedCase> { };

TEST_P(UnattendedSendToOne, ends_with_the_right_return_value_and_shows_nothing)
{
    const UnattendedCase& c = GetParam();
    messages.setUnattended(true);
    settings.lastFax = c.number;
    settings.passwd = c.password;
    // The deadline does not interrupt anything; it is looked at after run has returned and tells
    // whether that took longer than ten seconds.
    QDeadlineTimer deadline(10s);
    SendToOneDialog::run(context, nullptr);
    EXPECT_FALSE(deadline.hasExpired());
    // A refused number or a missing password must stop the send before the runner is reached. In
    // the row without a password the fixture's prompt would also fail the test if it were called.
    EXPECT_EQ(runner.runs, c.expectedRuns);
    EXPECT_EQ(settings.autoSendReturn, c.autoSendReturn);
    EXPECT_TRUE(sink.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(SendToOne, UnattendedSendToOne,
                         ::testing::Values(UnattendedCase{"a_valid_number_is_sent", "0134043615", "secret", 1, 0},
                                           UnattendedCase{"an_invalid_number_fails", "1234", "secret", 0, -1},
                                           UnattendedCase{"no_password_fails", "0134043615", "", 0, -1}),
                         [](const ::testing::TestParamInfo<UnattendedCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- crossposting

const char* const kMailing = "NOM;FAX\n"
                             "Ada;01 40 00 00 01\n"
                             "Bob;01 40 00 00 02\n"
                             "Cyd;01 40 00 00 03\n"
                             "Ada bis;0140000001\n" // a duplicate
                             "Dan;01 40 00 00 04\n" // burnt
                             "Eve;12\n" // invalid
                             "Fay;01 40 00 00 05\n";

// The text has seven data lines. The repeated, the burnt and the invalid number drop out, which
// leaves Ada, Bob, Cyd and Fay: 4 recipients of 7 lines, with one duplicate and one burnt number
// counted on their own labels.
TEST_F(SendDialogs, crossposting_filters_duplicates_burnt_numbers_and_a_block)
{
    settings.burnfile = writeFile("burnt.txt", "0140000004\n");
    import(kMailing, {"NOM"});
    CrosspostingDialog dialog(context, file, nullptr);
    // The box quotes the bad number from Eve's line. It appears while the list is computed, so the
    // answer is prepared before compute.
    sink.expect(61, kIdYes, "[12]"); // Yes: no more prompts
    ASSERT_TRUE(dialog.compute());
    EXPECT_EQ(control<QLabel>(dialog, "1048")->text(), "4");
    EXPECT_EQ(control<QLabel>(dialog, "1053")->text(), "7");
    EXPECT_EQ(control<QLabel>(dialog, "1049")->text(), "1");
    EXPECT_EQ(control<QLabel>(dialog, "1051")->text(), "1");
    EXPECT_TRUE(control<QCheckBox>(dialog, "1047")->isEnabled());
    EXPECT_TRUE(control<QCheckBox>(dialog, "1080")->isEnabled());
    EXPECT_EQ(control<QListWidget>(dialog, "1017")->count(), 4);
    EXPECT_EQ(control<QLineEdit>(dialog, "1136")->text(), "7");
    EXPECT_EQ(control<QLineEdit>(dialog, "1106")->text(), "jdupont");

    // Each change computes again.
    control<QCheckBox>(dialog, "1047")->setChecked(true);
    // From 4 to 5 and then to 6: each of the two boxes lets one filtered line back in. Eve's
    // invalid number stays out in both cases, so 7 is not reached.
    EXPECT_EQ(control<QLabel>(dialog, "1048")->text(), "5");
    control<QCheckBox>(dialog, "1080")->setChecked(false);
    EXPECT_EQ(control<QLabel>(dialog, "1048")->text(), "6");
    control<QCheckBox>(dialog, "1047")->setChecked(false);
    control<QCheckBox>(dialog, "1080")->setChecked(true);
    control<QCheckBox>(dialog, "1125")->setChecked(true);
    EXPECT_TRUE(control<QLineEdit>(dialog, "1135")->isEnabled());
    control<QLineEdit>(dialog, "1135")->setText("3");
    control<QLineEdit>(dialog, "1136")->setText("5");
    // Lines 3 to 5: Cyd, Ada bis (first listed inside the block), Dan (burnt).
    EXPECT_EQ(control<QLabel>(dialog, "1048")->text(), "2");
    EXPECT_EQ(control<QLabel>(dialog, "1049")->text(), "1") << "duplicates outside the block still count";

    control<QLineEdit>(dialog, "1142")->setText("Q4 prices");
    control<QRadioButton>(dialog, "1052")->setChecked(true);
    control<QCheckBox>(dialog, "1081")->setChecked(false);
    sink.expect(-1, kIdOk, "transmitted to our fax routing network");
    control<QPushButton>(dialog, "1")->click();
    ASSERT_EQ(runner.runs, 1);
    EXPECT_TRUE(runner.mailing);
    EXPECT_EQ(runner.lines,
              (std::vector<std::string>{"+33140000003 NOM=\"Cyd\"", "+33140000001 NOM=\"Ada bis\""}));
    EXPECT_EQ(runner.job.priority, 0);
    EXPECT_TRUE(runner.job.safranFlag && runner.job.burnFlag && runner.job.goodFlag);
    EXPECT_FALSE(runner.job.blackFlag);
    EXPECT_EQ(runner.job.comment, "Q4 prices");
    EXPECT_EQ(settings.emailAckFlag, 0u);
    EXPECT_EQ(sink.shown().back().caption, "U42") << "message 41 has the server's id as caption";
    EXPECT_TRUE(file.empty()) << "the imported text is released";
}

TEST_F(SendDialogs, crossposting_shows_the_first_49_of_60_recipients)
{
    // Builds the numbers 0140100000 to 0140100059. The extra zero below ten keeps them all at ten
    // digits, and as no two are equal none is filtered.
    std::string text = "NOM;FAX\n";
    for (int i = 0; i < 60; ++i)
        text += "N" + std::to_string(i) + ";01401000" + (i < 10 ? "0" : "") + std::to_string(i) + "\n";
    import(text, {"NOM"});
    CrosspostingDialog dialog(context, file, nullptr);
    ASSERT_TRUE(dialog.compute());
    // Only the list on screen is cut short; the count beside it covers all 60.
    EXPECT_EQ(control<QListWidget>(dialog, "1017")->count(), 49);
    EXPECT_EQ(control<QLabel>(dialog, "1048")->text(), "60");
    EXPECT_FALSE(control<QCheckBox>(dialog, "1047")->isEnabled());
}

TEST_F(SendDialogs, crossposting_schedule_replaces_the_priority)
{
    import(kMailing, {"NOM"});
    CrosspostingDialog dialog(context, file, nullptr);
    // The list has one invalid number, so one answer is enough even though No does not switch the
    // question off.
    sink.expect(61, kIdNo, "[12]");
    ASSERT_TRUE(dialog.compute());
    scheduleKeys = true;
    QTimer::singleShot(0, [] {
        QWidget* schedule = QApplication::activeModalWidget();
        ASSERT_NE(schedule, nullptr);
        control<QRadioButton>(*schedule, "1083")->setChecked(true); // Mardi Nuit
        control<QPushButton>(*schedule, "1")->click();
    });
    sink.expect(-1, kIdOk, "transmitted to our fax routing network");
    EXPECT_TRUE(dialog.confirm());
    // Button 1083 is the second one of the row that starts at 1082, so its priority is 10 * 2 + 1
    // = 21, which replaces the dialog's own.
    EXPECT_EQ(runner.job.priority, 21);
}

TEST_F(SendDialogs, an_empty_comment_of_a_team_keeps_the_dialog_open)
{
    // This account name is what makes the empty comment count: with the fixture's "acme" the
    // schedule test above sends without a comment and is accepted.
    settings.gfa = "team";
    import(kMailing, {"NOM"});
    CrosspostingDialog dialog(context, file, nullptr);
    sink.expect(61, kIdYes, "[12]");
    ASSERT_TRUE(dialog.compute());
    sink.expect(-1, kIdOk, "comment is empty");
    EXPECT_FALSE(dialog.confirm());
    EXPECT_EQ(runner.runs, 0);
}

TEST_F(SendDialogs, an_empty_list_shows_message_59_and_releases_the_text)
{
    import("NOM;FAX\nEve;12\n", {"NOM"});
    CrosspostingDialog dialog(context, file, nullptr);
    ASSERT_TRUE(dialog.compute()); // no fax column: no recipient
    sink.expect(59, kIdOk);
    // confirm returns false here as it does for an empty comment, but this time the imported text
    // is given up, as no change in the dialog could bring a recipient.
    EXPECT_FALSE(dialog.confirm());
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(runner.runs, 0);
}

TEST_F(SendDialogs, unattended_crossposting_sends_without_window_or_fails_without_waiting)
{
    messages.setUnattended(true);
    import(kMailing, {"NOM"});
    QDeadlineTimer deadline(10s);
    // The text contains an invalid number, which would bring up message 61 for a person.
    // Unattended, no box is shown and the valid recipients are sent.
    CrosspostingDialog::run(context, file, nullptr);
    EXPECT_EQ(runner.runs, 1);
    EXPECT_TRUE(runner.withoutWindow);
    EXPECT_EQ(settings.autoSendReturn, 0);

    import("NOM;FAX\nEve;12\n", {"NOM"});
    CrosspostingDialog::run(context, file, nullptr);
    // Still 1 from the first run: a list without recipients ends before the runner and leaves -1
    // behind. The text had to be imported again because sending releases it.
    EXPECT_EQ(runner.runs, 1);
    EXPECT_EQ(settings.autoSendReturn, -1);
    EXPECT_FALSE(deadline.hasExpired());
    EXPECT_TRUE(sink.shown().empty());
}

// ---------------------------------------------------------------- import dialog

TEST_F(SendDialogs, the_import_dialog_shows_the_guess_and_names_columns)
{
    // Three lines are loaded but the preview has two rows, because the first line is taken as
    // headings. Cell (1, 1) is therefore the town in Bob's line, and the column with the numbers
    // is headed FAX.
    ASSERT_EQ(loadImportText("Name;Town;Fax\nAda;London;0140000001\nBob;Paris;0140000002\n", file), 1);
    ASSERT_EQ(guessLayout(file, {"NOM", "VILLE"}), 1);
    ImportDialog dialog(messages, file, {"NOM", "VILLE"}, nullptr);
    EXPECT_TRUE(control<QCheckBox>(dialog, "1091")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(dialog, "1094")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(dialog, "1093")->isChecked());
    EXPECT_EQ(control<QLabel>(dialog, "1104")->text(), "3 column(s)");
    QTableWidget* preview = control<QTableWidget>(dialog, "1092");
    EXPECT_TRUE(preview->horizontalHeader()->sectionsMovable());
    EXPECT_EQ(preview->rowCount(), 2);
    EXPECT_EQ(preview->item(1, 1)->text(), "Paris");
    EXPECT_EQ(preview->horizontalHeaderItem(2)->text(), "FAX");

    // The keys are not columns yet.
    sink.expect(170, kIdOk, "'NOM'");
    EXPECT_FALSE(dialog.confirm());
    // A column is offered the keys that no other column has taken, plus an empty name. Once column
    // 0 is NOM, column 1 is left with VILLE.
    EXPECT_EQ(dialog.nameEntries(0), (QStringList{"", "NOM", "VILLE"}));
    EXPECT_TRUE(dialog.chooseName(0, "NOM"));
    EXPECT_EQ(dialog.nameEntries(1), (QStringList{"", "VILLE"}));
    EXPECT_TRUE(dialog.chooseName(1, "VILLE"));
    EXPECT_EQ(preview->horizontalHeaderItem(0)->text(), "NOM");

    // A FAX name on a column without numbers asks first.
    sink.expect(131, kIdNo);
    EXPECT_FALSE(dialog.chooseName(0, "FAX"));
    EXPECT_EQ(file.faxColumn, 2);
    // Renaming the fax column leaves no fax column.
    EXPECT_TRUE(dialog.chooseName(2, ""));
    EXPECT_EQ(file.faxColumn, -1);
    // Without a fax column the import cannot be confirmed. Giving the name back to column 2 brings
    // no question, as that column does hold numbers.
    sink.expect(132, kIdOk);
    EXPECT_FALSE(dialog.confirm());
    EXPECT_TRUE(dialog.chooseName(2, "FAX"));
    EXPECT_TRUE(dialog.confirm());
    EXPECT_EQ(file.fieldNames, (std::vector<std::string>{"NOM", "VILLE", "FAX"}));
}

TEST_F(SendDialogs, the_import_dialog_recounts_on_a_separator_change)
{
    // The first line shows each count. Cut at the comma it gives "a;b" and "c;0140000001", so 2;
    // at the semicolon "a", "b,c" and the number, so 3; at both 4.
    ASSERT_EQ(loadImportText("a;b,c;0140000001\nd;e,f;0140000002\n", file), 1);
    ASSERT_EQ(guessLayout(file, {}), 1);
    ImportDialog dialog(messages, file, {}, nullptr);
    EXPECT_EQ(control<QLabel>(dialog, "1104")->text(), "2 column(s)") << "comma comes before semicolon";
    control<QCheckBox>(dialog, "1095")->setChecked(false);
    control<QCheckBox>(dialog, "1094")->setChecked(true);
    EXPECT_EQ(control<QLabel>(dialog, "1104")->text(), "3 column(s)");
    // Opens the field for a separator of one's own. Typing the comma there adds it to the
    // semicolon, which stays checked.
    control<QCheckBox>(dialog, "1097")->setChecked(true);
    EXPECT_TRUE(control<QLineEdit>(dialog, "1098")->isEnabled());
    control<QLineEdit>(dialog, "1098")->setText(",");
    EXPECT_EQ(control<QLabel>(dialog, "1104")->text(), "4 column(s)");
    EXPECT_EQ(control<QTableWidget>(dialog, "1092")->columnCount(), 4);
}

TEST_F(SendDialogs, unattended_an_import_that_would_stay_open_is_cancelled)
{
    messages.setUnattended(true);
    ASSERT_EQ(loadImportText("NOM;FAX\nAda;0140000001\n", file), 1);
    ASSERT_EQ(guessLayout(file, {"VILLE"}), 1);
    // The key VILLE has no column, a case in which an attended dialog would show a message and
    // stay open. Unattended it returns 0 and leaves the text loaded, so the layout can be guessed
    // again below with a key that fits.
    EXPECT_EQ(ImportDialog::run(messages, file, {"VILLE"}, nullptr), 0); // no box waits for a person
    EXPECT_TRUE(sink.shown().empty());
    ASSERT_EQ(guessLayout(file, {"NOM"}), 1);
    EXPECT_EQ(ImportDialog::run(messages, file, {"NOM"}, nullptr), 1);
}

// ---------------------------------------------------------------- small dialogs

TEST(ScheduleDialog, buttons_give_their_priorities)
{
    EXPECT_EQ(ScheduleDialog::priorityOf(1071), -1);
    EXPECT_EQ(ScheduleDialog::priorityOf(1081), 4);
    EXPECT_EQ(ScheduleDialog::priorityOf(1097), 3);
    EXPECT_EQ(ScheduleDialog::priorityOf(1089), 6);
    // Seven days with three buttons each, numbered 10 * (day + 1) plus 0, 1 or 2: the first day
    // has 10, 11 and 12, the last 70, 71 and 72. The first group needs a table because its ids
    // skip 1074 and 1075.
    for (int day = 0; day < 7; ++day) {
        const int dayIds[] = {1072, 1073, 1076, 1077, 1078, 1079, 1080};
        EXPECT_EQ(ScheduleDialog::priorityOf(dayIds[day]), 10 * (day + 1));
        EXPECT_EQ(ScheduleDialog::priorityOf(1082 + day), 10 * (day + 1) + 1);
        EXPECT_EQ(ScheduleDialog::priorityOf(1090 + day), 10 * (day + 1) + 2);
    }
    ScheduleDialog dialog(nullptr);
    // The 21 day buttons and the four single ones checked above make 25.
    EXPECT_EQ(dialog.findChildren<QRadioButton*>().size(), 25);
    // Button 1071 has no priority of its own, shown by the -1 above, so the value passed in comes
    // back.
    EXPECT_EQ(dialog.priority(1), 1) << "Normal keeps the priority";
    // The dialog has to be shown first, or the check that reject leaves it visible would mean
    // nothing.
    dialog.show();
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible()) << "OK is the only way out";
}

TEST_F(SendDialogs, the_password_prompt_sets_the_run_password_without_remembering_it)
{
    settings.passwd.clear();
    settings.rememberPassword = true;
    PasswordPrompt prompt(settings, nullptr);
    EXPECT_EQ(control<QLineEdit>(prompt, "1000")->text(), "jdupont");
    EXPECT_TRUE(control<QLineEdit>(prompt, "1000")->isReadOnly());
    EXPECT_EQ(control<QLineEdit>(prompt, "1001")->echoMode(), QLineEdit::Password);
    control<QLineEdit>(prompt, "1001")->setText("typed");
    prompt.accept();
    EXPECT_EQ(settings.passwd, "typed");
    // The flag was set at the start, so this proves that the prompt clears it: a password typed
    // for one run is not marked for keeping.
    EXPECT_FALSE(settings.rememberPassword);
}

TEST_F(SendDialogs, a_cancelled_password_prompt_sends_nothing)
{
    settings.passwd.clear();
    // Replaces the fixture's prompt, which would fail the test, with one that a person cancels.
    context.promptPassword = [](QWidget*) { return false; };
    import(kMailing, {"NOM"});
    CrosspostingDialog::run(context, file, nullptr);
    EXPECT_EQ(runner.runs, 0);
    // The imported text is released on this way out too, although nothing was sent.
    EXPECT_TRUE(file.empty());
}

TEST_F(SendDialogs, setup_cleans_the_account_never_shows_the_password_and_writes_at_once)
{
    int writes = 0;
    context.writeSettings = [&] {
        ++writes;
        // Checked inside the callback because the order matters: the flag must be set by the time
        // the settings are written, not afterwards.
        EXPECT_TRUE(settings.rememberPassword) << "the entered password is written with the rest";
        return 1;
    };
    SetupDialog dialog(context, nullptr);
    EXPECT_EQ(control<QLineEdit>(dialog, "1001")->text(), "") << "the stored password is never shown";
    EXPECT_EQ(control<QLineEdit>(dialog, "1003")->text(), "127.0.0.1:9100");
    // The entries are cleaned when accepted: blanks go from the account and the sender name, the é
    // and the blank go from the password, which leaves "pwd", and the plus sign goes from the
    // country code.
    control<QLineEdit>(dialog, "1000")->setText(" new user");
    control<QLineEdit>(dialog, "1001")->setText("p\xC3\xA9w d");
    control<QLineEdit>(dialog, "1002")->setText("acme");
    control<QLineEdit>(dialog, "1005")->setText("ACME LTD");
    control<QLineEdit>(dialog, "1155")->setText("+44");
    // 70000 is above 65535, the highest port there is, so the entry is refused and nothing is
    // written.
    control<QLineEdit>(dialog, "1003")->setText("fax.example.net:70000");
    sink.expect(-1, kIdOk, "host:port");
    dialog.accept();
    EXPECT_EQ(writes, 0) << "a bad port keeps the dialog open";
    control<QLineEdit>(dialog, "1003")->setText("fax.example.net:9100");
    dialog.accept();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(settings.pseudo, "newuser");
    EXPECT_EQ(settings.passwd, "pwd");
    EXPECT_EQ(settings.flid, "ACMELTD");
    EXPECT_EQ(settings.defaultCountryCode, "44");
    EXPECT_EQ(settings.server, "fax.example.net:9100");

    // An empty password field keeps the stored password.
    SetupDialog again(context, nullptr);
    again.accept();
    EXPECT_EQ(settings.passwd, "pwd");
}

// ---------------------------------------------------------------- printers

class ListedPrinters final : public PrinterSource {
public:
    // Runs on a thread of the request, not on the test's. It waits until open is set, and as the
    // condition is checked before waiting, a release that came earlier is not missed. With the
    // default of true it returns at once.
    std::vector<PrinterEntry> printers() override
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return open; });
        return {{"Office", "ipp://office/ipp"}, {"Orvalis", "kst:/"}, {"Orvalis2", "kst:/"}, {"OfficeFax", "socket://fax"}, {"Lab", "socket://lab"}};
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by the mutex once the source is in use. A test that sets it directly must do so
    // before the dialog is built, because that is when the request starts.
    bool open = true;
};

TEST_F(SendDialogs, the_printer_list_never_offers_the_suites_queue)
{
    settings.ppp = 1;
    settings.ackPrinterName = "Lab";
    // Shared, because the asking thread may still be inside the source when the dialog is gone.
    auto source = std::make_shared<ListedPrinters>();
    context.printers = source;
    SendToOneDialog dialog(context, nullptr);
    auto* printers = control<QComboBox>(dialog, "1151");
    EXPECT_EQ(printers->currentText(), "Lab") << "the stored name at once";
    QDeadlineTimer deadline(10s);
    // The answer comes through the event loop, so the test has to run it. The list starts with two
    // entries, the sentence about not printing and the stored name; a third means that the
    // printers have arrived.
    while (printers->count() < 3 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QStringList items;
    for (int i = 0; i < printers->count(); ++i)
        items << printers->itemText(i);
    // Of the five printers Office and Lab are left: both kst:/ queues and OfficeFax are dropped.
    EXPECT_EQ(items, (QStringList{"Do not print the acknowledgement", "Office", "Lab"}));
    EXPECT_EQ(printers->currentText(), "Lab");
}

TEST_F(SendDialogs, a_printing_system_that_never_answers_leaves_the_stored_printer)
{
    settings.ppp = 1;
    settings.ackPrinterName = "Lab";
    auto source = std::make_shared<ListedPrinters>();
    source->open = false;
    context.printers = source;
    context.printerTimeout = 100ms;
    {
        // The inner block destroys the dialog while the printer thread is still blocked, which
        // must neither hang nor crash. The thread is let go only after that.
        SendToOneDialog dialog(context, nullptr);
        auto* request = dialog.findChild<PrinterListRequest*>();
        ASSERT_NE(request, nullptr);
        bool timedOut = false;
        QObject::connect(request, &PrinterListRequest::timedOut, [&] { timedOut = true; });
        QDeadlineTimer deadline(10s);
        while (!timedOut && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(timedOut);
        // The two entries from the start are still there, and the stored printer is still the
        // chosen one.
        EXPECT_EQ(control<QComboBox>(dialog, "1151")->count(), 2);
        EXPECT_EQ(control<QComboBox>(dialog, "1151")->currentText(), "Lab");
    }
    source->release(); // the blocked thread ends on its own
}

// ---------------------------------------------------------------- real session

TEST_F(SendDialogs, send_to_one_reaches_the_fax_service_simulator)
{
    faxsim::Config config;
    // Name, group and password must equal those the fixture puts into the settings, or the
    // simulator would refuse the session.
    config.accounts.push_back({"jdupont", "acme", "secret", 100000});
    config.statusIntervalMs = 1;
    config.idleTimeoutMs = 10000;
    faxsim::Server server(config);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    // The port is read after the start, when the server has one, and replaces the fixed one of the
    // fixture.
    settings.server = "127.0.0.1:" + std::to_string(server.port());

    FaxDocument document;
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    // Puts a black block on the page: rows 100 to 299, from byte 20 for 100 bytes, which is pixels
    // 160 to 959.
    for (int y = 100; y < 300; ++y)
        std::memset(page.row(y) + 20, 0x00, 100);
    DocumentPages documentPages(document);
    // Real pages are needed here, as composePage of the fixture's NoPages just returns false.
    context.pages = &documentPages;
    SendServices services(messages);
    services.timeouts = TransportTimeouts{5000ms, 5000ms};
    WaitingSendRunner waiting(services);
    context.runner = &waiting;

    SendToOneDialog dialog(context, nullptr);
    control<QLineEdit>(dialog, "1030")->setText("01 40 00 00 01");
    sink.expect(41, kIdOk);
    QDeadlineTimer deadline(30s);
    EXPECT_TRUE(dialog.send());
    EXPECT_FALSE(deadline.hasExpired());
    EXPECT_EQ(settings.autoSendReturn, 0);
    // The dialog can be finished before the server has closed its side, so the test waits for the
    // session to end before it reads the jobs.
    ASSERT_TRUE(server.waitForSessions(1, 10s));
    const auto jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].recipients.size(), 1u);
    EXPECT_EQ(jobs[0].recipients[0].number, "+33140000001");
    // The id the server gave to the job has come back through the session into the settings.
    EXPECT_EQ(settings.lastUnique, jobs[0].uniqueId);
    server.stop();
}

} // namespace

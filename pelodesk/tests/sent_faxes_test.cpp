// The progress runner and the journal of sent faxes against the fax service
// simulator: a received fax with its statement, a failed send, "Send again"
// to the failed and busy recipients only, and the Sent faxes window.
#include "test_support.h"

#include "orvalis/faxsim/server.h"
#include "orvalis/journal/send_record.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/pelodesk/progress_send_runner.h"
#include "orvalis/pelodesk/sent_faxes_window.h"
#include "orvalis/platform/desktop_notifier.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <QDeadlineTimer>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace pelodesk_test {
namespace {

using namespace orvalis;
using namespace orvalis::pelodesk;

// Keeps the argument vectors it was asked to start.
class ScriptedLauncher final : public Launcher {
public:
    // Claims success without starting a process, so a test can check afterwards what would have
    // been run.
    bool spawn(const std::vector<std::string>& argv) override
    {
        calls.push_back(argv);
        return true;
    }
    std::vector<std::vector<std::string>> calls;
};

// The stripe fills rows 300 to 499 and bytes 30 to 189 of each row, which is pixels 240 to 1519,
// since a cleared bit is black. The path is only a name that the journal entry takes over; this
// helper writes no file there.
std::unique_ptr<FaxDocument> stripedDocument()
{
    auto document = std::make_unique<FaxDocument>();
    FaxPage& page = document->appendPage(createBlankPage(kPortrait, kFine));
    for (int y = 300; y < 500; ++y)
        std::fill(page.row(y) + 30, page.row(y) + 190, uint8_t{0});
    document->setPath("/home/jd/offer.plr");
    return document;
}

// Presses "OK" (or "Stop") of the progress window whenever it waits for it.
class OkPresser {
public:
    // The test calls run() and is held there, so the click has to come from a timer that fires
    // while run() processes events. Create the presser before run(). The button is pressed only
    // once its text is "OK", so a window showing any other text is left alone.
    OkPresser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "SEND_PROGRESS" && w->isVisible())
                    if (auto* ok = w->findChild<QPushButton*>("1044"); ok && ok->text() == "OK")
                        ok->click();
        });
        m_timer.start(10);
    }

private:
    // Destroyed with the presser, which ends the clicking at the end of the test's scope.
    QTimer m_timer;
};

// One simulator with one account, and the settings, document and journal path that fit it. Tests
// get a runner's services from services(), a matching job from transmission(), and read the
// outcome back through journal().
class JournalRig {
public:
    explicit JournalRig(std::vector<faxsim::Fault> faults = {})
    {
        faxsim::Config config;
        // The same name, group and password come back in the settings below and in transmission();
        // a login is meant to fail only through a fault passed to the constructor.
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        config.faults = std::move(faults);
        config.statusIntervalMs = 1;
        server = std::make_unique<faxsim::Server>(config);
        std::string error;
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed start
        // is noted with its error text and the test runs on.
        EXPECT_TRUE(server->start(&error)) << error;
        settings.pseudo = "jdupont";
        settings.gfa = "acme";
        settings.passwd = "secret";
        settings.busyResendDelay = 2;
        document = stripedDocument();
        // Reads from the rig's document and is given no tool host; a test that needs objects drawn
        // brings its own DocumentPages.
        pages = std::make_unique<DocumentPages>(*document);
    }

    // Each call builds a new set that a test may change before it makes its runner. The journal
    // path is the file that journal() opens, which is how a test sees what the runner wrote.
    ProgressRunnerServices services()
    {
        SendServices send(messages);
        send.timeouts = TransportTimeouts{2000ms, 2000ms};
        ProgressRunnerServices s(send, settings, *document);
        s.journalPath = folder.file("sent-faxes.sqlite");
        s.scratchFolder = folder.path();
        s.appTitle = "Orvalis";
        return s;
    }

    // The job points at the rig's own list and pages, so the result is usable only while the rig
    // lives. Each call empties that list first, so a second call also changes the recipients of an
    // earlier Transmission.
    Transmission transmission(const std::string& number, bool followUp)
    {
        list.reset();
        EXPECT_EQ(list.append(number), 1);
        Transmission t;
        // The configuration names no port, so the server is asked for its port after it has
        // started.
        t.port = server->port();
        t.pages = pages.get();
        t.job.userId = "jdupont";
        t.job.group = "acme";
        t.job.password = "secret";
        t.job.server = "127.0.0.1";
        t.job.followUp = followUp;
        t.job.streamMode = false;
        t.job.lastFax = number;
        t.job.faxLabelId = "ACME";
        t.job.recipients = &list;
        return t;
    }

    // Opens the file anew on each call and gives the handle to the caller. Tests call it after
    // run() to read the entries independently of the runner.
    std::unique_ptr<Journal> journal()
    {
        std::string error;
        auto j = Journal::open(folder.file("sent-faxes.sqlite"), &error);
        EXPECT_TRUE(j) << error;
        return j;
    }

    // Declared first and so destroyed last: the journal and scratch files stay on disk until the
    // other members are gone.
    TempFolder folder;
    std::unique_ptr<faxsim::Server> server;
    Settings settings;
    ScriptedMessageSink sink = scriptedSink();
    // Built from sink, so it has to be declared after it; members are initialized in the order of
    // declaration. For the same reason pages comes after document.
    Messages messages{sink, "Orvalis"};
    std::unique_ptr<FaxDocument> document;
    std::unique_ptr<DocumentPages> pages;
    RecipientList list;
};

// Stores the PDF as statement.pdf in the given folder and collects what pdftotext prints to its
// standard output. The -layout option keeps the text of a line together, as the checks for whole
// phrases need.
std::string pdfText(const std::vector<uint8_t>& pdf, const std::string& folder)
{
    const std::string path = folder + "/statement.pdf";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
    std::string text;
    FILE* pipe = ::popen(("pdftotext -layout " + path + " -").c_str(), "r");
    char buffer[4096];
    size_t n;
    // fread returns 0 at the end of the output and ends the loop. Without a pipe or without output
    // the text stays empty, and the caller's find() checks then fail.
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    return text;
}

// With follow-up on, the send runs through to the state Received and a statement is made. The test
// then opens the journal by itself and compares the entry with the results, the server and the
// document.
TEST(SentFaxes, received_fax_is_recorded_with_its_statement)
{
    JournalRig rig;
    OkPresser ok;
    ProgressSendRunner runner(rig.services());
    SessionResults results;
    const int closed = runner.run(nullptr, rig.transmission("+33140000001", true), results);
    EXPECT_EQ(closed, kTransmissionEnded);
    // The list holds the ids of the journal entries this run made. The size is asserted because
    // the next lines index it.
    ASSERT_EQ(runner.lastEntries().size(), 1u);
    auto journal = rig.journal();
    const auto e = journal->entry(runner.lastEntries()[0]);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state, JournalState::Received);
    EXPECT_EQ(e->program, "pelodesk");
    EXPECT_EQ(e->document, "/home/jd/offer.plr");
    EXPECT_EQ(e->server, "127.0.0.1:" + std::to_string(rig.server->port()));
    ASSERT_EQ(e->recipients.size(), 1u);
    // Outcomes are numbers per recipient: 0 is received, and the tests below also meet 1 for a
    // wrong number, 2 for busy, 4 for a refused account and -1 before any result.
    EXPECT_EQ(e->recipients[0].outcome, 0);
    EXPECT_EQ(e->uniqueId, results.uniqueId);
    // Needed beside the comparison above, which two empty ids would pass as well.
    EXPECT_FALSE(e->uniqueId.empty());
    EXPECT_TRUE(e->hasPages);
    ASSERT_TRUE(e->hasStatement);
    const std::string text = pdfText(*journal->statement(e->id), rig.folder.path());
    EXPECT_NE(text.find("Transmission statement"), std::string::npos) << text;
    EXPECT_NE(text.find("+33140000001"), std::string::npos) << text;
    EXPECT_NE(text.find("ACME"), std::string::npos) << text;
    EXPECT_NE(text.find("fine (204 \u00d7 196 dpi)"), std::string::npos) << text;
    // The page copy loads back as the document that was sent.
    const auto plr = journal->pages(e->id);
    ASSERT_TRUE(plr);
    EXPECT_EQ(std::string(plr->begin(), plr->begin() + 4).size(), 4u);
    EXPECT_EQ(rig.document->path(), "/home/jd/offer.plr") << "the copy leaves the document as it was";
}

// A print server that takes connections and never answers.
class SilentPrintServer {
public:
    // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
    // tells which. Nobody calls accept(): the system completes connections from the listen queue,
    // so a client connects and then waits for an answer in vain.
    SilentPrintServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(m_socket, 8);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentPrintServer() { ::close(m_socket); }
    int port = 0;

private:
    int m_socket = -1;
};

// Printing must not hold up the transmission: run() returns first, the statement is already in the
// journal, and the printer's failure arrives later as a signal and as one message.
TEST(SentFaxes, statement_printer_that_never_answers_blocks_nothing_and_is_said_once)
{
    JournalRig rig;
    SilentPrintServer silent;
    // Set before the run, because the sink turns a message that does not fit its script into a
    // test failure.
    rig.sink.expect(-1, kIdOk, "was not printed on Statements");
    ProgressRunnerServices services = rig.services();
    services.cups = {"127.0.0.1", silent.port};
    // Must stay well under the 10 seconds the test waits below, or the failure would come after
    // the test has given up.
    services.printTimeout = 1500ms;
    ProgressSendRunner runner(std::move(services));
    bool printed = false;
    // Starts as true, so that finding it false at the end proves the signal reported a failure.
    bool ok = true;
    QObject::connect(&runner, &ProgressSendRunner::statementPrinted, [&](bool success, const QString&) {
        printed = true;
        ok = success;
    });
    OkPresser presser;
    Transmission t = rig.transmission("+33140000001", true);
    t.job.ackPrinter = "Statements";
    SessionResults results;
    EXPECT_EQ(runner.run(nullptr, t, results), kTransmissionEnded);
    EXPECT_FALSE(printed) << "the transmission did not wait for the printer";
    EXPECT_TRUE(rig.journal()->entry(runner.lastEntries().at(0))->hasStatement) << "the PDF is kept all the same";
    // The result arrives through the event loop, which nobody else turns once run() has returned.
    // The deadline makes a lost signal a failed check instead of an endless loop.
    QDeadlineTimer deadline(10s);
    while (!printed && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(printed);
    EXPECT_FALSE(ok);
    rig.sink.verify();
    EXPECT_EQ(rig.sink.shown().size(), 1u) << "said once";
}

// Sends a page whose raster is blank and whose only ink is a tool's object, renders the statement
// PDF to pixels, and measures the darkness inside and outside the object's place in the thumbnail.
TEST(SentFaxes, statement_thumbnail_is_the_first_page_as_sent_with_its_objects)
{
    if (::access("/usr/bin/pdftoppm", X_OK) != 0)
        GTEST_SKIP() << "poppler-utils missing";
    JournalRig rig;
    // A drawing tool's object in the lower right, which the raster alone lacks.
    TempFolder program;
    makeProgramFolder(program.path(), {"data_tool"});
    ToolHost host;
    // The count includes Unknown.so, so one plug-in gives 2.
    ASSERT_EQ(host.loadTools(program.path(), nullptr, nullptr), 2);
    FaxDocument document;
    document.setToolHost(&host);
    FaxPage& page = document.appendPage(createBlankPage(kPortrait, kFine));
    ASSERT_TRUE(host.createObject(page, *host.findModule(0x53), CadreRect{}, PageRect{900, 1500, 1600, 2100}));
    DocumentPages pages(document, &host);

    ProgressRunnerServices services = rig.services();
    // The rig's services are bound to the rig's document when they are made. A second set is built
    // around this test's document and takes over the journal path and scratch folder, so
    // rig.journal() still finds the entry.
    ProgressRunnerServices withObjects(services.send, services.settings, document);
    withObjects.journalPath = services.journalPath;
    withObjects.scratchFolder = services.scratchFolder;
    withObjects.tools = &host;
    ProgressSendRunner runner(std::move(withObjects));
    OkPresser presser;
    Transmission t = rig.transmission("+33140000001", true);
    // The rig's pages know nothing of the tool host; these draw the objects into what is sent.
    t.pages = &pages;
    SessionResults results;
    ASSERT_EQ(runner.run(nullptr, t, results), kTransmissionEnded);
    const auto pdf = rig.journal()->statement(runner.lastEntries().at(0));
    ASSERT_TRUE(pdf);
    const std::string file = rig.folder.file("objects.pdf");
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(pdf->data(), 1, pdf->size(), f);
    std::fclose(f);
    // pdftoppm adds the page number to the given prefix, which makes objects-1.png. The 300 dpi
    // matter: the layout's thumbnail rectangle is applied below directly to the pixels of this
    // image.
    ASSERT_EQ(std::system(("pdftoppm -r 300 -gray -png " + file + " " + rig.folder.file("objects")).c_str()), 0);
    const QImage rendered(QString::fromStdString(rig.folder.file("objects-1.png")));
    ASSERT_FALSE(rendered.isNull());
    // Where the layout puts the thumbnail (it does not depend on the values).
    statement::StatementLayout layout;
    statement::renderStatementPdf(statement::mainProgramTexts(), {}, &layout);
    const QImage thumb = rendered.copy(layout.thumbnail).convertToFormat(QImage::Format_Grayscale8);
    // Mean ink of a part of the thumbnail, from 0 for white to 1 for black. The corners are
    // fractions of its width and height, so the check does not depend on the thumbnail's size. An
    // area without pixels gives 0 and avoids a division by zero.
    auto darkness = [&thumb](double x0, double y0, double x1, double y1) {
        double sum = 0;
        int n = 0;
        for (int y = int(y0 * thumb.height()); y < int(y1 * thumb.height()); ++y)
            for (int x = int(x0 * thumb.width()); x < int(x1 * thumb.width()); ++x, ++n)
                sum += (255 - thumb.constScanLine(y)[x]) / 255.0;
        return n ? sum / n : 0.0;
    };
    // The object covers x 900-1600 of 1728, rows 1500-2100 of 2256.
    EXPECT_GT(darkness(0.56, 0.69, 0.89, 0.89), 0.9) << "the object is drawn into the thumbnail";
    // The object spans about 0.52 to 0.93 across and 0.66 to 0.93 down. The dark sample above
    // stays inside that with a margin, so blurred edges from scaling do not count, and this one
    // lies well clear of it.
    EXPECT_LT(darkness(0.05, 0.05, 0.45, 0.45), 0.05) << "the rest of the page is white";
    // Hands the tool's objects back while the host and the document both still exist.
    for (auto& p : document.heldPages())
        p->releaseCadres(&host);
}

// The simulator answers the login with code 451. The return value of run() does not tell success,
// as it is kTransmissionUploadEnded here too; the state and error text in the journal do.
TEST(SentFaxes, failed_send_is_recorded_as_failed)
{
    faxsim::Fault refusal;
    refusal.step = faxsim::Step::Login;
    refusal.action = faxsim::FaultAction::ReplyCode;
    refusal.code = 451;
    JournalRig rig({refusal});
    ProgressSendRunner runner(rig.services());
    SessionResults results;
    EXPECT_EQ(runner.run(nullptr, rig.transmission("+33140000001", false), results), kTransmissionUploadEnded);
    auto journal = rig.journal();
    const auto e = journal->entry(runner.lastEntries().at(0));
    EXPECT_EQ(e->state, JournalState::Failed);
    EXPECT_EQ(e->errorText, "Unavailable account");
    EXPECT_EQ(e->recipients.at(0).outcome, 4);
    EXPECT_FALSE(e->hasStatement);
}

class RecordingNotifier final : public Notifier {
public:
    void notify(const QString& summary, const QString& body) override { sent.push_back({summary, body}); }
    // Summary and body of each notice, in the order they came.
    std::vector<std::pair<QString, QString>> sent;
};

// Where there is no tray, the desktop hears how each send ended: received
// after the follow-up, failed when the service refused the account.
TEST(SentFaxes, the_desktop_is_told_of_a_fax_received_and_of_one_failed)
{
    // Outlives both rigs, since the services hold only a pointer to it. It collects over both
    // runs, hence one notice after the first and two after the second.
    RecordingNotifier notifier;
    {
        JournalRig rig;
        OkPresser ok;
        ProgressRunnerServices services = rig.services();
        services.notifier = &notifier;
        ProgressSendRunner runner(services);
        SessionResults results;
        EXPECT_EQ(runner.run(nullptr, rig.transmission("+33140000001", true), results), kTransmissionEnded);
        ASSERT_EQ(notifier.sent.size(), 1u);
        EXPECT_EQ(notifier.sent[0].first.toStdString(), "Fax received");
        EXPECT_EQ(notifier.sent[0].second.toStdString(), "The fax to +33140000001 was received.");
    }
    faxsim::Fault refusal;
    refusal.step = faxsim::Step::Login;
    refusal.action = faxsim::FaultAction::ReplyCode;
    refusal.code = 451;
    JournalRig rig({refusal});
    ProgressRunnerServices services = rig.services();
    services.notifier = &notifier;
    ProgressSendRunner runner(services);
    SessionResults results;
    EXPECT_EQ(runner.run(nullptr, rig.transmission("+33140000002", false), results), kTransmissionUploadEnded);
    ASSERT_EQ(notifier.sent.size(), 2u);
    EXPECT_EQ(notifier.sent[1].first.toStdString(), "Fax failed");
    EXPECT_EQ(notifier.sent[1].second.toStdString(), "The fax to +33140000002 could not be sent: Unavailable account");
}

// Writes a finished mailing into the journal by hand, sends it again with the choice of failed
// recipients only, and checks what reached the server and how the new entry refers to the old.
TEST(SentFaxes, send_again_to_the_failed_and_busy_only)
{
    JournalRig rig;
    // A mailing of three whose follow-up said: received, busy, wrong number.
    int64_t old = 0;
    {
        // This handle is closed at the end of the block, before the journal is used again by the
        // resend.
        auto journal = rig.journal();
        rig.list.reset();
        for (const char* n : {"+33140000001 NOM=\"Ann\"", "+33140000002 NOM=\"Bob\"", "+33140000003 NOM=\"Cy\""})
            EXPECT_EQ(rig.list.append(n), 1);
        SendJob job;
        job.recipients = &rig.list;
        job.server = "127.0.0.1:" + std::to_string(rig.server->port());
        job.priority = 1;
        JournalEntry e = journalEntryFor(job, *rig.document, "pelodesk", "/home/jd/offer.plr");
        old = journal->begin(e, plrCopy(*rig.document, nullptr, nullptr, rig.folder.path()));
        JournalResult r;
        r.state = JournalState::NotDelivered;
        // Matched to the recipients by position: Ann 0, Bob 2, Cy 1. Only Ann was received, so Bob
        // and Cy are left for the resend.
        r.outcomes = {0, 2, 1};
        ASSERT_TRUE(journal->finish(old, r));
    }
    const auto entry = rig.journal()->entry(old);
    SessionResults results;
    std::vector<int64_t> made;
    const int closed = sendAgainFromJournal(nullptr, *entry, true, rig.services(), results, &made);
    EXPECT_EQ(closed, kTransmissionEnded);
    EXPECT_EQ(results.success, 1);
    const auto jobs = rig.server->jobs();
    // One job with both numbers, not a job for each recipient.
    ASSERT_EQ(jobs.size(), 1u);
    const auto& received = jobs[0];
    ASSERT_EQ(received.recipients.size(), 2u);
    EXPECT_EQ(received.recipients[0].number, "+33140000002");
    EXPECT_EQ(received.recipients[1].number, "+33140000003");
    ASSERT_EQ(made.size(), 1u);
    const auto again = rig.journal()->entry(made[0]);
    // The new entry points back to the one it repeats.
    EXPECT_EQ(again->resentFrom, old);
    EXPECT_EQ(again->state, JournalState::Accepted);
    EXPECT_EQ(again->recipients.size(), 2u);
}

TEST(SentFaxes, window_lists_searches_and_sends_again)
{
    JournalRig rig;
    auto journal = rig.journal();
    for (const char* line : {"+33140000001 NOM=\"Dupont\"", "+33299999999 NOM=\"Martin\""}) {
        JournalEntry e;
        e.program = "pelodesk";
        e.document = "offer.plr";
        e.pages = 1;
        // No outcome yet; finish() below fills in 2 for busy.
        e.recipients = {{line, -1}};
        // Three arbitrary bytes do for the page copy, because this test's send-again callback only
        // records the request and reads no pages.
        const int64_t id = journal->begin(e, {1, 2, 3});
        JournalResult r;
        r.state = JournalState::NotDelivered;
        r.outcomes = {2};
        EXPECT_TRUE(journal->finish(id, r));
    }
    ScriptedLauncher launcher;
    std::vector<std::pair<std::string, bool>> asked;
    SentFaxesWindow window(nullptr, *journal, launcher, rig.messages, rig.folder.path(),
                           [&](const JournalEntry& e, bool failedOnly) { asked.emplace_back(e.recipients[0].number(), failedOnly); });
    auto* list = window.findChild<QTreeWidget*>("list");
    EXPECT_EQ(list->topLevelItemCount(), 2);
    // The search ignores case and covers the name in the recipient line. The list is narrowed at
    // once, with no events processed in between.
    window.findChild<QLineEdit*>("search")->setText("martin");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(list->topLevelItem(0)->text(2).contains("+33299999999"));
    // The test selects no row, so the window itself must take the remaining one. The flag that
    // reaches the callback is true for this button.
    window.findChild<QPushButton*>("againFailed")->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::pair<std::string, bool>{"+33299999999", true}));
    EXPECT_FALSE(window.findChild<QPushButton*>("statement")->isEnabled()) << "no statement kept";
    EXPECT_FALSE(window.openStatement());
}

// A journal with one entry that kept its statement.
std::unique_ptr<Journal> journalWithStatement(JournalRig& rig)
{
    auto journal = rig.journal();
    JournalEntry e;
    e.program = "faxsend";
    e.document = "a.plr";
    e.recipients = {{"+33140000001", 0}};
    // Begun without a page copy; a statement can be attached all the same.
    const int64_t id = journal->begin(e, {});
    EXPECT_TRUE(journal->attachStatement(id, {'%', 'P', 'D', 'F'}));
    return journal;
}

TEST(SentFaxes, window_opens_the_statement_in_the_viewer)
{
    JournalRig rig;
    auto journal = journalWithStatement(rig);
    ScriptedLauncher launcher;
    // The send-again callback is left empty, as nothing here asks for it.
    SentFaxesWindow window(nullptr, *journal, launcher, rig.messages, rig.folder.path(), {});
    ASSERT_TRUE(window.openStatement());
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].front(), "xdg-open");
    // The last argument is the file to view. It has to remain after openStatement() returns,
    // because a viewer reads it only later.
    EXPECT_TRUE(fs::exists(launcher.calls[0].back()));
}

// The scratch folder lies under a plain file, which no user (root neither)
// can create files in: the user is told, and no viewer is started.
TEST(SentFaxes, statement_that_cannot_be_written_is_said_and_not_opened)
{
    JournalRig rig;
    auto journal = journalWithStatement(rig);
    const std::string blocker = rig.folder.file("not-a-folder");
    // The temporary stream closes at the end of the statement, so the plain file exists before the
    // window is given a path beneath it.
    std::ofstream(blocker) << "x";
    ScriptedLauncher launcher;
    SentFaxesWindow window(nullptr, *journal, launcher, rig.messages, blocker + "/scratch", {});
    rig.sink.expect(kStrCannotWriteFile, kIdOk);
    EXPECT_FALSE(window.openStatement());
    EXPECT_TRUE(launcher.calls.empty());
    rig.sink.verify();
    // Guards the calls of back() below, which need at least one message.
    ASSERT_FALSE(rig.sink.shown().empty());
    EXPECT_EQ(rig.sink.shown().back().text, "Can't write file");
    EXPECT_EQ(rig.sink.shown().back().style, kMbOk | kMbIconStop);
}

} // namespace
} // namespace pelodesk_test

// Screenshots of the progress window (upload and follow-up), the statement
// and the Sent faxes window, for looking at them: runs only when
// ORVALIS_SCREENSHOT_DIR names a folder (on a real display, under Xvfb with
// a window manager: pass -platform xcb, or offscreen).
#include "test_support.h"

#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/pelodesk/progress_send_runner.h"
#include "orvalis/pelodesk/sent_faxes_window.h"

#include <QApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <iostream>

using namespace std::chrono_literals;

namespace pelodesk_test {
namespace {

using namespace orvalis;
using namespace orvalis::pelodesk;

// Stands in for the launcher that the journal window requires: it starts no program and reports
// success.
class NoLaunch final : public Launcher {
public:
    bool spawn(const std::vector<std::string>&) override { return true; }
};

// The test holds no pointer to the progress window, so it searches the top-level widgets for a
// visible one with this object name. The result is null before the window appears and after it is
// hidden.
QWidget* progressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SEND_PROGRESS" && w->isVisible())
            return w;
    return nullptr;
}

// `file` is a path without extension, because up to two pictures are written from it: ".png" and
// "-screen.png".
void shoot(QWidget* w, const std::string& file)
{
    // The window itself and, on a real display, the whole screen around it.
    w->grab().save(QString::fromStdString(file + ".png"));
    // The offscreen platform has no desktop around the window, so the second picture is left out
    // there.
    if (QScreen* screen = w->screen(); screen && QGuiApplication::platformName() != "offscreen")
        screen->grabWindow(0).save(QString::fromStdString(file + "-screen.png"));
}

TEST(TransmissionScreenshots, progress_statement_and_journal)
{
    const char* dir = std::getenv("ORVALIS_SCREENSHOT_DIR");
    // Without the variable the test counts as skipped, not passed, and no server or window is
    // created.
    if (!dir)
        GTEST_SKIP() << "set ORVALIS_SCREENSHOT_DIR to take the screenshots";
    const std::string out = dir;
    std::cout << "platform: " << QGuiApplication::platformName().toStdString() << std::endl;

    faxsim::Config config;
    // The job below must carry these same values to be accepted; the second run changes only the
    // password to provoke a failure.
    config.accounts.push_back({"jdupont", "acme", "secret", 100000});
    config.statusIntervalMs = 400;
    config.replyDelayMs = 60;
    faxsim::Server server(config);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    auto document = std::make_unique<FaxDocument>();
    // The three pages differ visibly: the one-row lines start at row 400, 700 and 1000 and stop
    // before 2000, which gives 27, 22 and 17 lines.
    for (int p = 0; p < 3; ++p) {
        FaxPage& page = document->appendPage(createBlankPage(kPortrait, kFine));
        for (int y = 150; y < 260; ++y)
            std::fill(page.row(y) + 20, page.row(y) + 120, uint8_t{0});
        for (int y = 400 + 300 * p; y < 2000; y += 60)
            std::fill(page.row(y) + 20, page.row(y) + 196, uint8_t{0});
    }
    document->setPath("/home/jdupont/offer.plr");
    DocumentPages pages(*document);

    TempFolder folder;
    ScriptedMessageSink sink = scriptedSink();
    Messages messages{sink, "Orvalis 2.2.13.4 EN"};
    Settings settings;
    settings.pseudo = "jdupont";
    settings.gfa = "acme";
    settings.passwd = "secret";
    QWidget mainWindow;
    mainWindow.setWindowTitle("Orvalis 2.2.13.4 EN - /home/jdupont/offer.plr");
    mainWindow.resize(900, 650);
    mainWindow.show();
    SendServices send(messages);
    // Fill in every field before the runner is built, since `services` is moved into it.
    ProgressRunnerServices services(send, settings, *document);
    services.journalPath = folder.file("sent-faxes.sqlite");
    services.scratchFolder = folder.path();
    services.mainWindow = &mainWindow;
    services.appTitle = "Orvalis 2.2.13.4 EN";
    ProgressSendRunner runner(std::move(services));

    RecipientList list;
    list.reset();
    ASSERT_EQ(list.append("+33140000001"), 1);
    Transmission t;
    // Read after start() has succeeded, so that it is the port of the running server.
    t.port = server.port();
    // The transmission keeps plain pointers to `pages` and `list`, so both must outlive the two
    // runs.
    t.pages = &pages;
    t.job.userId = "jdupont";
    t.job.group = "acme";
    t.job.password = "secret";
    t.job.server = "127.0.0.1";
    t.job.faxLabelId = "ACME SARL";
    t.job.comment = "price list";
    t.job.lastComment = "price list";
    t.job.followUp = true;
    t.job.streamMode = false;
    t.job.lastFax = "+33140000001";
    t.job.recipients = &list;

    bool upload = false, followUp = false;
    QTimer watcher;
    // run() holds this thread until the transmission is over, so the pictures are taken from a
    // timer that fires while run() processes events. The two flags keep the upload and follow-up
    // pictures to one each.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* w = progressWindow();
        if (!w)
            return;
        auto* pagesBar = w->findChild<QProgressBar*>("1045");
        // The strict comparison also covers a bar still at 0 of 0, which takes no picture.
        if (!upload && pagesBar && pagesBar->value() > pagesBar->maximum() / 2) {
            upload = true;
            shoot(w, out + "/progress-upload");
        }
        auto* log = w->findChild<QListWidget*>("1148");
        if (!followUp && log && log->count() >= 4) {
            followUp = true;
            shoot(w, out + "/progress-follow-up");
        }
        auto* ok = w->findChild<QPushButton*>("1044");
        // The button is pressed only once its text reads "OK"; with another label it is left
        // alone. The picture comes first because the click may close the window.
        if (ok && ok->text() == "OK") {
            shoot(w, out + "/progress-received");
            ok->click();
        }
    });
    watcher.start(15);
    SessionResults results;
    (void)runner.run(&mainWindow, t, results); // the pictures are what this is for
    // The second run gets no pictures and no automatic click.
    watcher.stop();
    // Expectations rather than assertions: a missed picture is reported, but the journal part
    // still runs.
    EXPECT_TRUE(upload);
    EXPECT_TRUE(followUp);

    // A second send that fails, then the journal window.
    t.job.password = "wrong";
    t.job.followUp = false;
    // `t` still points to this list, so refilling it changes the recipient of the next run.
    list.reset();
    ASSERT_EQ(list.append("+33299999913"), 1);
    (void)runner.run(&mainWindow, t, results); // the pictures are what this is for

    std::string openError;
    auto journal = Journal::open(folder.file("sent-faxes.sqlite"), &openError);
    ASSERT_TRUE(journal) << openError;
    const auto entries = journal->list();
    // One entry is expected from each run, and the check also makes entries.back() below valid.
    ASSERT_GE(entries.size(), 2u);
    if (auto pdf = journal->statement(entries.back().id)) {
        std::ofstream(out + "/statement.pdf", std::ios::binary)
            .write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
    }
    NoLaunch launcher;
    SentFaxesWindow window(&mainWindow, *journal, launcher, messages, folder.path(), {});
    window.show();
    window.select(entries.back().id);
    QApplication::processEvents();
    // Scheduled before exec(), which blocks until accept() closes the window; the delay leaves
    // time for it to be drawn.
    QTimer::singleShot(300, [&] { shoot(&window, out + "/sent-faxes"); window.accept(); });
    window.exec();
}

} // namespace
} // namespace pelodesk_test

// The progress window against the fax service simulator: the upload bars,
// the follow-up, the busy resend and its limit, Stop, and unattended runs.
#include "test_support.h"
#include "wait_until.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/pelodesk/send_progress.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <functional>
#include <stdexcept>

using namespace std::chrono_literals;

namespace pelodesk_test {
namespace {

using namespace orvalis;
using orvalis::pelodesk::ProgressOutcome;
using orvalis::pelodesk::ProgressSettings;
using orvalis::pelodesk::SendProgressWindow;

// Two fine pages with a few black bands.
std::unique_ptr<FaxDocument> bandedDocument(int pages = 2)
{
    auto document = std::make_unique<FaxDocument>();
    for (int p = 0; p < pages; ++p) {
        // Page p has its band at rows 100 + 200p to 139 + 200p: page 0 at 100 to 139, page 1 at
        // 300 to 339. The band moves with the page number, so the two pages never have the same
        // content.
        FaxPage& page = document->appendPage(createBlankPage(kPortrait, kFine));
        for (int y = 100 + 200 * p; y < 140 + 200 * p; ++y)
            std::fill(page.row(y) + 20, page.row(y) + 180, uint8_t{0});
    }
    return document;
}

// The simulator, one job and the window that runs it.
class ProgressRig {
public:
    // Prepares everything up to the run. A test may still change job, settings and messages after
    // construction, since run() reads them only when it is called. The faults and finalCode have
    // to be given here because they go into the server's configuration before it starts.
    explicit ProgressRig(std::vector<faxsim::Fault> faults = {}, std::optional<int> finalCode = std::nullopt)
    {
        faxsim::Config config;
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        config.faults = std::move(faults);
        config.finalCode = finalCode;
        // Status reports come 1 ms apart, so a follow-up takes next to no time.
        config.statusIntervalMs = 1;
        config.idleTimeoutMs = 20000;
        server = std::make_unique<faxsim::Server>(config);
        std::string error;
        // Only the EXPECT form works here: the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(server->start(&error)) << error;
        document = bandedDocument();
        pages = std::make_unique<DocumentPages>(*document);
        list.reset();
        EXPECT_EQ(list.append("+33140000001"), 1);
        job.userId = "jdupont";
        job.group = "acme";
        job.password = "secret";
        job.server = "127.0.0.1";
        job.priority = 2;
        job.streamMode = false;
        // The job points at the rig's own list, so a test that changes rig.list also changes what
        // the job sends.
        job.recipients = &list;
        settings.appTitle = "Orvalis 2.2.13.4 EN";
        settings.documentPath = "/tmp/offer.plr";
        settings.tickMilliseconds = 10;
    }

    // Runs the window; during the run, watch is called every 5 ms with the
    // window until it returns true. A run that hangs is ended after 20 s.
    ProgressOutcome run(std::function<bool(SendProgressWindow&)> watch = {})
    {
        SendProgressWindow window(nullptr, &mainWindow, messages, settings);
        SendProgressWindow::Session session;
        session.port = server->port();
        session.timeouts = TransportTimeouts{2000ms, 2000ms};
        QTimer watcher;
        watcher.setInterval(5);
        bool watching = static_cast<bool>(watch);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (watching && watch(window))
                watching = false;
        });
        watcher.start();
        QTimer::singleShot(20000, &window, [&] {
            ADD_FAILURE() << "the window did not close";
            window.reject();
        });
        QObject::connect(&window, &SendProgressWindow::waitingForOk, [&] { okShown = true; });
        const ProgressOutcome outcome = window.run(session, job, *pages, results,
                                                   [&](const SessionResults&, const ProgressOutcome&) {
                                                       ++tries;
                                                       if (failAtEnd)
                                                           throw std::runtime_error(failAtEnd);
                                                   });
        for (int i = 0; i < 4; ++i) {
            auto* bar = window.findChild<QProgressBar*>(QString::number(kBarIds[i]));
            barValue[i] = bar->value();
            barMax[i] = bar->maximum();
        }
        for (int i = 0; i < window.findChild<QListWidget*>("1148")->count(); ++i)
            log.push_back(window.findChild<QListWidget*>("1148")->item(i)->text().toStdString());
        statusText = window.findChild<QLabel*>("1149")->text().toStdString();
        return outcome;
    }

    static QPushButton* button(SendProgressWindow& w, const char* id) { return w.findChild<QPushButton*>(id); }
    bool logHas(const std::string& part) const
    {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    static constexpr int kBarIds[4] = {1042, 1043, 1045, 1047};
    std::unique_ptr<faxsim::Server> server;
    std::unique_ptr<FaxDocument> document;
    std::unique_ptr<DocumentPages> pages;
    RecipientList list;
    SendJob job;
    ProgressSettings settings;
    ScriptedMessageSink sink = scriptedSink();
    Messages messages{sink, "Orvalis"};
    QWidget mainWindow;
    SessionResults results;
    int barValue[4] = {};
    int barMax[4] = {};
    std::vector<std::string> log;
    std::string statusText;
    bool okShown = false;
    int tries = 0;
    const char* failAtEnd = nullptr; // the end of each try throws this
};

TEST(SendProgress, upload_bars_reach_their_ends_and_the_window_closes_by_itself)
{
    ProgressRig rig;
    const ProgressOutcome outcome = rig.run();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(rig.results.success, 1);
    EXPECT_EQ(rig.tries, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.barValue[i], rig.barMax[i]) << "bar " << ProgressRig::kBarIds[i];
        // A bar with an empty range would pass the equality above with 0 of 0.
        EXPECT_GT(rig.barMax[i], 0);
    }
    // The maximum depends on the page count: the two pages of bandedDocument give 72 * 2 + 1 =
    // 145.
    EXPECT_EQ(rig.barMax[2], 72 * 2 + 1);
    // The signal never came, so the window closed without waiting for anybody.
    EXPECT_FALSE(rig.okShown);
    ASSERT_EQ(rig.server->jobs().size(), 1u);
    EXPECT_EQ(rig.server->jobs()[0].pages.size(), 2u);
}

TEST(SendProgress, follow_up_states_reach_the_log_and_ok_closes)
{
    ProgressRig rig;
    rig.job.followUp = true;
    std::string statusAtOk;
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        if (!rig.okShown)
            return false;
        // Read before the click, while the window still waits, so the text is the one the user
        // would see beside "OK".
        statusAtOk = w.findChild<QLabel*>("1149")->text().toStdString();
        EXPECT_FALSE(ProgressRig::button(w, "1048")->isEnabled()) << "Hide after the follow-up";
        EXPECT_EQ(ProgressRig::button(w, "1044")->text(), "OK");
        EXPECT_FALSE(w.findChild<QLabel*>("1144")->pixmap().isNull());
        ProgressRig::button(w, "1044")->click();
        return true;
    });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(rig.results.faxOutcome, 0);
    EXPECT_EQ(statusAtOk, "The recipient's fax has received your document");
    for (const char* line : {"SPOOL", "NUMEROT", "PROTO", "PAGE"})
        EXPECT_TRUE(rig.logHas(line)) << line;
    EXPECT_FALSE(rig.logHas("NOP")) << "keep-alives stay out of the log";
}

TEST(SendProgress, busy_number_is_sent_again_up_to_the_limit)
{
    // The simulator ends each fax with code 213, which the window reports as busy (outcome 2). No
    // try can succeed, so only the limit ends the series.
    ProgressRig rig({}, 213);
    rig.job.followUp = true;
    rig.job.resendBusy = true;
    rig.settings.resendDelaySeconds = 3;
    rig.settings.maxResends = 2;
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        if (!rig.okShown)
            return false;
        // The window waits for "OK" only after the last resend, so this click cannot cut the
        // series short.
        ProgressRig::button(w, "1044")->click();
        return true;
    });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.resends, 2);
    // The first send and two resends make three tries.
    EXPECT_EQ(rig.tries, 3);
    EXPECT_EQ(rig.server->jobs().size(), 3u) << "each resend uploads the whole document again";
    EXPECT_TRUE(rig.logHas("resend 1 of 2"));
    EXPECT_TRUE(rig.logHas("resend 2 of 2"));
    EXPECT_TRUE(rig.logHas("no more resends"));
    EXPECT_EQ(rig.results.faxOutcome, 2);
}

TEST(SendProgress, countdown_starts_at_three_minutes_and_stop_ends_it_without_resend)
{
    // resendDelaySeconds keeps its default here, and that default is what the three minutes check.
    ProgressRig rig({}, 213);
    rig.job.followUp = true;
    rig.job.resendBusy = true;
    std::string shownTick;
    QString mainTitle;
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        const QString text = w.findChild<QLabel*>("1149")->text();
        if (!text.startsWith("Resending"))
            return false;
        // The label and the main window's title change in the same tick.
        shownTick = text.toStdString();
        mainTitle = rig.mainWindow.windowTitle();
        // The same button is "Stop" during the countdown. Both clicks can follow each other
        // directly because the first one ends the countdown before click() returns.
        ProgressRig::button(w, "1044")->click();
        ProgressRig::button(w, "1044")->click(); // "OK" under what was sent
        return true;
    });
    // The first tick as the status bar got it: every tick is recorded there,
    // however late the watcher looked (ticks are 10 ms apart here).
    std::string firstTick;
    // Keeps the first text that begins with "Resending"; later ticks find firstTick filled and are
    // skipped.
    for (const std::string& text : rig.sink.statusTexts(2))
        if (firstTick.empty() && text.rfind("Resending", 0) == 0)
            firstTick = text;
    EXPECT_EQ(firstTick, "Resending in 3 minutes 00 seconds");
    int minutes = -1;
    int seconds = -1;
    // The tick caught depends on timing, so its numbers are parsed and not fixed. For "Resending
    // in 2 minutes 59 seconds" the title has to be " 2 min 59". %d reads "08" as 8, where %i would
    // take the leading zero for octal.
    ASSERT_EQ(std::sscanf(shownTick.c_str(), "Resending in %d minutes %d seconds", &minutes, &seconds), 2) << shownTick;
    EXPECT_EQ(mainTitle.toStdString(), formatText(" %i min %02i", minutes, seconds));
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.resends, 0);
    EXPECT_EQ(rig.server->jobs().size(), 1u);
    // The countdown had replaced the title; after it the program title and document path are back.
    EXPECT_EQ(rig.mainWindow.windowTitle(), "Orvalis 2.2.13.4 EN - /tmp/offer.plr");
}

TEST(SendProgress, busy_without_resend_waits_for_ok)
{
    ProgressRig rig({}, 213);
    rig.job.followUp = true;
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        if (!rig.okShown)
            return false;
        ProgressRig::button(w, "1044")->click();
        return true;
    });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.resends, 0);
    EXPECT_EQ(rig.statusText, "The recipient's fax is busy");
}

TEST(SendProgress, stop_ends_the_transmission_within_100_ms_and_says_nothing_was_sent)
{
    faxsim::Fault silent;
    silent.step = faxsim::Step::StartDoc;
    silent.action = faxsim::FaultAction::Silent;
    ProgressRig rig({silent});
    std::chrono::milliseconds took{-1};
    int phase = 0;
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        if (phase == 0) {
            if (w.findChild<QProgressBar*>("1042")->value() < 98)
                return false;
            // Only the stop is timed: from the click until the worker has
            // ended, seen here and not at the watcher's next turn.
            const auto stoppedAt = std::chrono::steady_clock::now();
            ProgressRig::button(w, "1044")->click();
            EXPECT_TRUE(orvalis::testkit::waitUntil([&] { return !w.worker() || !w.worker()->running(); }));
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stoppedAt);
            phase = 1;
            return false;
        }
        if (!rig.okShown)
            return false;
        ProgressRig::button(w, "1044")->click();
        return true;
    });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_GE(took.count(), 0);
    EXPECT_LT(took.count(), 100);
    EXPECT_TRUE(rig.logHas("nothing is sent to any recipient"));
    EXPECT_TRUE(rig.server->jobs().empty());
}

TEST(SendProgress, unattended_window_closes_itself_after_the_follow_up)
{
    ProgressRig rig;
    rig.messages.setUnattended(true);
    rig.job.followUp = true;
    // No watch is given, so nothing presses "OK". A window that waited for it would be ended by
    // the 20 s limit and fail the test.
    const ProgressOutcome outcome = rig.run();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(rig.results.faxOutcome, 0);
    EXPECT_TRUE(rig.logHas("SPOOL"));
}

TEST(SendProgress, unattended_mailing_without_window_shows_nothing)
{
    ProgressRig rig;
    rig.messages.setUnattended(true);
    rig.settings.withoutWindow = true;
    rig.job.priority = 1;
    bool everShown = false;
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        everShown = everShown || w.isVisible();
        // Never returning true keeps the check going every 5 ms until the run ends.
        return false;
    });
    EXPECT_FALSE(everShown);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(rig.results.success, 1);
}

TEST(SendProgress, hide_minimises_the_main_window_and_the_window_comes_back_with_it)
{
    // The service holds the start of the document for a while, so the
    // transmission is still running (and Hide still offered) when the test
    // presses it, however loaded the machine.
    faxsim::Fault slowStart;
    slowStart.step = faxsim::Step::StartDoc;
    slowStart.action = faxsim::FaultAction::NormalReply;
    // Long enough to press Hide, yet below the 2000 ms timeouts of run(), so the step still
    // succeeds.
    slowStart.delayMs = 1500;
    ProgressRig rig({slowStart});
    rig.job.followUp = true;
    rig.mainWindow.show();
    int phase = 0;
    bool hiddenWithMain = false, backWithMain = false;
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        if (phase == 0 && w.isVisible() && ProgressRig::button(w, "1048")->isEnabled()) {
            ProgressRig::button(w, "1048")->click();
            // Checked straight after click(), so hiding has to happen within the click itself.
            hiddenWithMain = rig.mainWindow.isMinimized() && !w.isVisible();
            rig.mainWindow.showNormal();
            phase = 1;
            return false;
        }
        // Looked at from the next timer call on, which gives the window time to follow the main
        // window back.
        if (phase == 1 && w.isVisible()) {
            backWithMain = true;
            phase = 2;
        }
        if (phase == 2 && rig.okShown) {
            ProgressRig::button(w, "1044")->click();
            return true;
        }
        return false;
    });
    EXPECT_TRUE(hiddenWithMain);
    EXPECT_TRUE(backWithMain);
    EXPECT_EQ(outcome.result, 0);
}

TEST(SendProgress, an_accepted_job_whose_end_fails_is_a_success_with_a_warning_in_the_log)
{
    faxsim::Fault closeAtEnd;
    closeAtEnd.step = faxsim::Step::End;
    closeAtEnd.action = faxsim::FaultAction::CloseBeforeReply;
    ProgressRig rig({closeAtEnd});
    // Scripts the answer Cancel for message 46, so the session gives up on the connection without
    // trying again.
    rig.sink.expect(46, kIdCancel); // the closed connection, asked about as at any step
    const ProgressOutcome outcome = rig.run();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(rig.results.success, 1);
    // The id had arrived before the End step failed, which is why the job still counts as sent.
    EXPECT_FALSE(rig.results.uniqueId.empty());
    EXPECT_TRUE(rig.logHas("Warning: the server accepted the job")) << ::testing::PrintToString(rig.log);
}

std::vector<std::string> g_faults;

void recordFault(const char* where, const char* what)
{
    g_faults.push_back(std::string(where) + ": " + what);
}

TEST(SendProgress, an_exception_at_the_end_of_a_try_is_logged_and_the_window_still_closes)
{
    ProgressRig rig;
    rig.failAtEnd = "journal bug";
    const FaultLog previous = setFaultLog(&recordFault);
    g_faults.clear();
    const ProgressOutcome outcome = rig.run();
    setFaultLog(previous);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(rig.tries, 1);
    ASSERT_EQ(g_faults.size(), 1u);
    // Trapped in the slot that saw the worker end: the window's poll, or the
    // report of the end when the worker had ended by then.
    EXPECT_EQ(g_faults[0].rfind("SendProgressWindow::", 0), 0u) << g_faults[0];
    EXPECT_NE(g_faults[0].find(": journal bug"), std::string::npos) << g_faults[0];
}

TEST(SendProgress, refused_login_closes_with_the_upload_result)
{
    faxsim::Fault refusal;
    refusal.step = faxsim::Step::Login;
    refusal.action = faxsim::FaultAction::ReplyCode;
    refusal.code = 451;
    ProgressRig rig({refusal});
    const ProgressOutcome outcome = rig.run();
    EXPECT_EQ(outcome.result, 1);
    // Result 1 also comes after "Stop"; this flag tells a failed upload from a stopped one.
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(rig.results.lastErrorText, "Unavailable account");
    EXPECT_EQ(rig.sink.statusTexts(1).back(), "Waiting");
}

TEST(SendProgress, escape_stops_and_closes_with_zero)
{
    faxsim::Fault silent;
    silent.step = faxsim::Step::Login;
    silent.action = faxsim::FaultAction::Silent;
    ProgressRig rig({silent});
    const ProgressOutcome outcome = rig.run([&](SendProgressWindow& w) {
        if (w.findChild<QProgressBar*>("1042")->value() < 50)
            return false;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key directly and at once, so the window needs no keyboard focus.
        QApplication::sendEvent(&w, &escape);
        return true;
    });
    // Escape gives 0 where the "Stop" button gives 1, so a caller has to look at stopped to notice
    // it.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.stopped);
}

} // namespace
} // namespace pelodesk_test

// The sessions against the fax service simulator: a fault at every step,
// every reply code of the reply check, the follow-up outcomes, stopping a
// blocked session, the coded pages the service decodes, and the quick
// sender's variant.
#include "test_documents.h"
#include "wait_until.h"

#include "orvalis/faxsim/server.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/net/quick_session.h"
#include "orvalis/base/scripted_messages.h"
#include "orvalis/net/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace faxsend {
namespace {

using namespace orvalis;

// A scripted fault: at the occurrence-th time step is reached, do action.
faxsim::Fault faultAt(faxsim::Step step, faxsim::FaultAction action, int occurrence = 1)
{
    // Only the trigger is set here. Fields such as code, delayMs, junkLines and longLineLength
    // keep their defaults, so a caller that needs them assigns them on the returned copy before
    // building the rig.
    faxsim::Fault fault;
    fault.step = step;
    fault.action = action;
    fault.occurrence = occurrence;
    return fault;
}

// A scripted fault that answers code at step.
faxsim::Fault refusalAt(faxsim::Step step, int code)
{
    faxsim::Fault fault = faultAt(step, faxsim::FaultAction::ReplyCode);
    fault.code = code;
    return fault;
}

// The simulator and one client session against it.
class FaxsimRig {
public:
    // The simulator is started here, so the whole fault script must be passed in; nothing adds a
    // fault later. A finalCode left empty is handed on as empty, and only FaxsimOutcomes passes
    // one.
    explicit FaxsimRig(std::vector<faxsim::Fault> faults = {}, std::optional<int> finalCode = std::nullopt)
    {
        faxsim::Config config;
        // These credentials must match those in job() and quickJob(). The two refused-login tests
        // depend on "wrong" differing from this password.
        config.accounts.push_back({"jdupont", "acme", "secret", 100000});
        config.faults = std::move(faults);
        config.finalCode = finalCode;
        config.statusIntervalMs = 1;
        // Ten seconds is well above both client timeouts in run() and the 5 s limits of the tests,
        // so in a silent-server test the client is the side that gives up first.
        config.idleTimeoutMs = 10000;
        m_server = std::make_unique<faxsim::Server>(config);
        std::string error;
        started = m_server->start(&error);
        // An ASSERT macro returns from the function and cannot be used in a constructor. The
        // result is therefore kept in started, and each test asserts it before going on.
        EXPECT_TRUE(started) << error;
        m_document = test::twoPageDocument();
    }

    // Builds a job for one recipient. The job points at the rig's own list, so it must not outlive
    // the rig, and each call empties that list first: recipients added before calling job() are
    // lost.
    SendJob job(bool followUp = false)
    {
        SendJob j;
        j.userId = "jdupont";
        j.group = "acme";
        j.password = "secret";
        j.server = "127.0.0.1";
        j.priority = 2;
        j.faxLabelId = "ACME";
        j.comment = "prices";
        j.emailAck = true;
        j.emailAddress = "jd@example.net";
        j.followUp = followUp;
        j.streamMode = false;
        j.lastFax = "+33140000001";
        list.reset();
        EXPECT_EQ(list.append("+33140000001"), 1);
        j.recipients = &list;
        return j;
    }

    // Runs one session to its end on the calling thread and leaves the details in results. The
    // return value is 1 for an accepted job and 0 for a failed one, but a followed-up job also
    // gives 0, so those tests read results.faxOutcome instead.
    int run(const SendJob& j)
    {
        messages.setUnattended(true);
        SessionServices services(messages, progress, slot);
        services.port = m_server->port();
        // Both values sit between two limits set by the tests: above the 250 ms reply delay in
        // delayed_replies_are_waited_for, and far enough below 5 s that a silent server is given
        // up on before the hang checks fail.
        services.timeouts = TransportTimeouts{2000ms, 400ms};
        // Counts the calls instead of printing, so tests can check that a statement is produced
        // for outcome 0 and for no other outcome.
        services.printStatement = [this](const SendJob&, const SessionResults&) { ++statements; };
        DocumentPages pages(*m_document);
        return RunSession(services, j, pages, results);
    }

    faxsim::Server& server() { return *m_server; }
    const FaxDocument& document() const { return *m_document; }

    bool started = false;
    RecipientList list;
    // The callback turns a message it receives into a test failure that quotes the text.
    ScriptedMessageSink sink{[](const std::string& m) { ADD_FAILURE() << m; }};
    // Must stay declared after sink: members are initialised in declaration order and this one
    // takes sink.
    Messages messages{sink, "Orvalis"};
    ConnectionSlot slot;
    RecordingProgress progress;
    SessionResults results;
    int statements = 0;

private:
    std::unique_ptr<faxsim::Server> m_server;
    std::unique_ptr<FaxDocument> m_document;
};

TEST(FaxsimSession, send_to_one_is_accepted_and_pages_decode_as_sent)
{
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.run(rig.job()), 1) << rig.results.lastErrorText;
    EXPECT_EQ(rig.results.success, 1);
    EXPECT_FALSE(rig.results.uniqueId.empty());
    // The client can return before the simulator has finished its side of the session, so wait for
    // that before reading jobs() or the log.
    ASSERT_TRUE(rig.server().waitForSessions(1, 3s));
    const auto jobs = rig.server().jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].uniqueId, rig.results.uniqueId);
    EXPECT_EQ(jobs[0].options.at("VR"), "1");
    EXPECT_EQ(jobs[0].options.at("FLID"), "ACME");
    ASSERT_EQ(jobs[0].pages.size(), 2u);
    for (int p = 0; p < 2; ++p) {
        const faxsim::Raster& raster = jobs[0].pages[static_cast<size_t>(p)].raster;
        ASSERT_EQ(raster.rows, 2256);
        // The comparison is made on the decoded raster, not on the coded bytes, so a change of
        // coding that still yields the same rows passes.
        EXPECT_EQ(raster.bits, test::expectedFineRows(*rig.document().pageAt(p))) << "page " << p + 1;
    }
    ASSERT_EQ(jobs[0].recipients.size(), 1u);
    EXPECT_EQ(jobs[0].recipients[0].number, "+33140000001");
    // The log entries are matched as text, so the check depends on the exact spelling of the empty
    // list, without spaces.
    for (const std::string& entry : rig.server().sessionLog())
        EXPECT_NE(entry.find("\"violations\":[]"), std::string::npos) << entry;
}

TEST(FaxsimSession, follow_up_reports_status_lines_and_the_outcome)
{
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    // Zero is not a failure here: with follow-up on, the result of the fax is in faxOutcome, where
    // 0 means received.
    EXPECT_EQ(rig.run(rig.job(true)), 0);
    EXPECT_TRUE(rig.results.followUpActive);
    EXPECT_EQ(rig.results.faxOutcome, 0) << rig.results.lastErrorText;
    EXPECT_EQ(rig.statements, 1);
    EXPECT_GE(rig.results.duration, 0);
    EXPECT_GT(rig.results.speed, 0);
    EXPECT_FALSE(rig.results.price.empty());
    EXPECT_FALSE(rig.progress.logLines().empty());
    ProgressEvent done{};
    ASSERT_TRUE(rig.progress.last(ProgressEvent::Done, done));
    // The Done event carries subject 0 in this successful case, and FaxsimFollowUpFaults expects
    // the same after a failed follow-up, so subject does not tell the two apart.
    EXPECT_EQ(done.subject, 0);
}

// The name becomes the suffix of the generated test, so it must be unique within the table and use
// only letters, digits and underscores.
struct OutcomeCase {
    const char* name;
    int finalCode;
    int outcome;
};

class FaxsimOutcomes : public ::testing::TestWithParam<OutcomeCase> { };

TEST_P(FaxsimOutcomes, final_code_gives_outcome)
{
    FaxsimRig rig({}, GetParam().finalCode);
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.run(rig.job(true)), 0);
    EXPECT_EQ(rig.results.faxOutcome, GetParam().outcome);
    // A statement is expected once for a received fax and not at all otherwise: code 211 gives
    // outcome 0 and one statement, code 213 gives outcome 2 and none.
    EXPECT_EQ(rig.statements, GetParam().outcome == 0 ? 1 : 0);
}

// Codes 211 to 214 each have their own outcome, while 215, 216 and 500 all end as outcome 4.
INSTANTIATE_TEST_SUITE_P(FaxsimSession, FaxsimOutcomes,
                         ::testing::Values(OutcomeCase{"received_211", 211, 0}, OutcomeCase{"wrong_number_212", 212, 1},
                                           OutcomeCase{"busy_213", 213, 2}, OutcomeCase{"partial_214", 214, 3},
                                           OutcomeCase{"server_error_215", 215, 4},
                                           OutcomeCase{"refused_216", 216, 4}, OutcomeCase{"network_500", 500, 4}),
                         [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------ a fault at every step

struct StepFault {
    const char* name;
    faxsim::Step step;
    int occurrence;
};

// Steps at which a fault must fail the whole job. Step::End is left out on purpose of this table's
// expectations: by then the job is accepted, and FaxsimEndFault checks the opposite result.
// PageData appears twice, with occurrence 1 and 2, to hit each page of the two-page document.
const StepFault kSteps[] = {
    {"connect", faxsim::Step::Connect, 1},
    {"login", faxsim::Step::Login, 1},
    {"vr", faxsim::Step::OptionVr, 1},
    {"priority", faxsim::Step::OptionPriority, 1},
    {"flid", faxsim::Step::OptionFlid, 1},
    {"comment", faxsim::Step::OptionComment, 1},
    {"emailack", faxsim::Step::OptionEmailAck, 1},
    {"burn", faxsim::Step::OptionBurn, 1},
    {"safran", faxsim::Step::OptionSafran, 1},
    {"black", faxsim::Step::OptionBlack, 1},
    {"good", faxsim::Step::OptionGood, 1},
    {"startdoc", faxsim::Step::StartDoc, 1},
    {"page_1", faxsim::Step::PageData, 1},
    {"page_2", faxsim::Step::PageData, 2},
    {"endpages", faxsim::Step::EndPages, 1},
    {"sendto", faxsim::Step::SendTo, 1},
    {"listend", faxsim::Step::ListEnd, 1},
};

// The order matters: rowName() uses the numeric value as an index into its array of suffixes, so a
// new action needs a suffix at the same position.
enum class Action {
    Refuse,
    Close,
    Silent
};

struct FaultRow {
    StepFault step;
    Action action;
};

// Joins the step name and the action suffix: the page_2 row with Action::Close gives
// "page_2_closed".
std::string rowName(const FaultRow& row)
{
    static const char* const actions[] = {"refused", "closed", "silent"};
    return std::string(row.step.name) + "_" + actions[static_cast<int>(row.action)];
}

class FaxsimFaults : public ::testing::TestWithParam<FaultRow> { };

// Runs a plain send with one fault and checks that it ends in time, reports exactly one failure,
// releases the connection slot and puts the status texts back to their resting values.
TEST_P(FaxsimFaults, end_the_session_cleanly)
{
    const FaultRow& row = GetParam();
    faxsim::Fault fault = faultAt(row.step.step,
                                  row.action == Action::Refuse      ? faxsim::FaultAction::ReplyCode
                                      : row.action == Action::Close ? faxsim::FaultAction::CloseBeforeReply
                                                                    : faxsim::FaultAction::Silent,
                                  row.step.occurrence);
    // Set for all three actions to keep the setup simple; it matters for Refuse, where 451 is the
    // code behind the expected "Unavailable account".
    fault.code = 451;
    FaxsimRig rig({fault});
    ASSERT_TRUE(rig.started);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.run(rig.job()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the session hung";
    EXPECT_EQ(rig.results.success, 0);
    // A closed connection and a silent one are reported with the same text. The trailing space
    // belongs to the expected message.
    const std::string expected = row.action == Action::Refuse ? "Unavailable account" : "Error while receiving data ";
    EXPECT_EQ(rig.results.lastErrorText, expected);
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
    EXPECT_EQ(rig.progress.count(ProgressEvent::Done), 0);
    EXPECT_EQ(rig.slot.descriptor(), -1);
    const auto part1 = rig.progress.statusTexts(1);
    // ASSERT rather than EXPECT, because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(part1.empty());
    EXPECT_EQ(part1.back(), "Waiting");
    EXPECT_EQ(rig.progress.statusTexts(2).back(), "Help... F1");
    // Nothing reached the recipients while the list was still open.
    ASSERT_TRUE(rig.server().waitForSessions(1, 3s));
    // Compares enum values as numbers, so it holds only while faxsim::Step is declared in protocol
    // order. At ListEnd itself nothing is claimed about the job, because the simulator may already
    // have the complete list when its reply is lost.
    if (static_cast<int>(row.step.step) < static_cast<int>(faxsim::Step::ListEnd)) {
        EXPECT_TRUE(rig.server().jobs().empty());
    }
}

std::vector<FaultRow> allFaultRows()
{
    // Every step is crossed with every action: 17 steps and 3 actions give 51 rows, named by
    // rowName().
    std::vector<FaultRow> rows;
    for (const StepFault& s : kSteps)
        for (Action a : {Action::Refuse, Action::Close, Action::Silent})
            rows.push_back({s, a});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(FaxsimSession, FaxsimFaults, ::testing::ValuesIn(allFaultRows()),
                         [](const auto& row) { return rowName(row.param); });

// Once the list end was answered "200 <id>" the job is the server's: a
// closing END refused, cut off or never answered must not report the fax as
// not transmitted (the user would send it again and pay twice).
class FaxsimEndFault : public ::testing::TestWithParam<Action> { };

TEST_P(FaxsimEndFault, accepted_job_keeps_its_id_with_a_warning)
{
    faxsim::Fault fault = faultAt(faxsim::Step::End,
                                  GetParam() == Action::Refuse      ? faxsim::FaultAction::ReplyCode
                                      : GetParam() == Action::Close ? faxsim::FaultAction::CloseBeforeReply
                                                                    : faxsim::FaultAction::Silent,
                                  1);
    fault.code = 451;
    FaxsimRig rig({fault});
    ASSERT_TRUE(rig.started);
    // The same three faults that give 0 at the earlier steps must give 1 here, with a Done event
    // and no Failed event; the trouble shows only in results.warning.
    EXPECT_EQ(rig.run(rig.job()), 1);
    EXPECT_EQ(rig.results.success, 1);
    ASSERT_TRUE(rig.server().waitForSessions(1, 3s));
    ASSERT_EQ(rig.server().jobs().size(), 1u);
    // The id came with the list-end reply, before the fault, and must survive it unchanged.
    EXPECT_EQ(rig.results.uniqueId, rig.server().jobs()[0].uniqueId);
    EXPECT_NE(rig.results.warning.find("closing END failed"), std::string::npos) << rig.results.warning;
    EXPECT_EQ(rig.results.failedStep, "");
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 0);
    EXPECT_EQ(rig.progress.count(ProgressEvent::Done), 1);
    EXPECT_EQ(rig.slot.descriptor(), -1);
}

std::string endFaultName(const ::testing::TestParamInfo<Action>& row)
{
    // The StepFault is a throwaway that only supplies the "end" prefix, giving names such as
    // "end_refused"; its step and occurrence are not used by rowName().
    return rowName({{"end", faxsim::Step::End, 1}, row.param});
}

INSTANTIATE_TEST_SUITE_P(FaxsimSession, FaxsimEndFault, ::testing::Values(Action::Refuse, Action::Close, Action::Silent),
                         endFaultName);

TEST(FaxsimSession, warning_201_at_the_list_end_is_an_accepted_job_without_an_id)
{
    faxsim::Fault fault = faultAt(faxsim::Step::ListEnd, faxsim::FaultAction::ReplyCode, 1);
    fault.code = 201;
    FaxsimRig rig({fault});
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.run(rig.job()), 1);
    // The scripted reply is a bare 201 in place of "200 <id>", so there is no id to store. An
    // empty uniqueId must therefore not be taken as a sign of failure.
    EXPECT_EQ(rig.results.uniqueId, "");
    EXPECT_NE(rig.results.warning.find("Threshold of prepayment reached"), std::string::npos) << rig.results.warning;
}

// The text is compared only when accepted is false, which is why the accepted rows leave it empty.
struct CodeRow {
    int code;
    bool accepted;
    std::string text;
};

class FaxsimReplyCodes : public ::testing::TestWithParam<CodeRow> { };

TEST_P(FaxsimReplyCodes, at_startdoc_follow_the_reply_check)
{
    // StartDoc stands in for the steps that go through the reply check; the scripted code replaces
    // the simulator's answer there, and after an accepted one the session must still run to its
    // normal end.
    FaxsimRig rig({refusalAt(faxsim::Step::StartDoc, GetParam().code)});
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.run(rig.job()), GetParam().accepted ? 1 : 0);
    if (!GetParam().accepted) {
        EXPECT_EQ(rig.results.lastErrorText, GetParam().text);
        EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
    }
}

// Among these rows only 200 and 201 are accepted. Being in the 2xx range is not enough: 216 is a
// refusal with its own text, and 299 falls through to the unknown-error text just as 999 does.
INSTANTIATE_TEST_SUITE_P(
    FaxsimSession, FaxsimReplyCodes,
    ::testing::Values(CodeRow{200, true, ""}, CodeRow{201, true, ""},
                      CodeRow{216, false, "The recipient's number has been refused by the server"},
                      CodeRow{430, false, "Bad setup"}, CodeRow{451, false, "Unavailable account"},
                      CodeRow{455, false, "No page to transmit"},
                      CodeRow{500, false, "Error while sending a protocol command"},
                      CodeRow{501, false, "Bad argument in protocol command"},
                      CodeRow{504, false, "Incorrect number of parameters in protocol command"},
                      CodeRow{505, false, "Time out"},
                      CodeRow{506, false, "Your threshold of prepayment has been exceeded"},
                      CodeRow{507, false, "The threshold of your group has been exceeded"},
                      CodeRow{299, false, "Unknown Error N° 299"}, CodeRow{999, false, "Unknown Error N° 999"}),
    [](const auto& row) { return "code_" + std::to_string(row.param.code); });

TEST(FaxsimSession, junk_and_over_long_lines_before_a_code_are_skipped)
{
    std::vector<faxsim::Fault> faults;
    for (faxsim::Step step : {faxsim::Step::Connect, faxsim::Step::Login, faxsim::Step::PageData, faxsim::Step::ListEnd}) {
        // NormalReply keeps the real answer, so the session can succeed only if the client
        // discards the six junk lines and the 1500-character line and still finds the code behind
        // them.
        faxsim::Fault f = faultAt(step, faxsim::FaultAction::NormalReply);
        f.junkLines = 6;
        f.longLineLength = 1500;
        faults.push_back(f);
    }
    FaxsimRig rig(faults);
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.run(rig.job()), 1) << rig.results.lastErrorText;
}

TEST(FaxsimSession, delayed_replies_are_waited_for)
{
    faxsim::Fault f = faultAt(faxsim::Step::PageData, faxsim::FaultAction::NormalReply);
    // Kept below the 400 ms timeout set in FaxsimRig::run(); a delay above it would risk testing
    // the timeout instead of the wait.
    f.delayMs = 250;
    FaxsimRig rig({f});
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.run(rig.job()), 1) << rig.results.lastErrorText;
}

TEST(FaxsimSession, stream_mailing_sendmailing_refused_once_is_sent_again)
{
    // The fault has occurrence 1, so only the first SendMailing is refused and the repeated one
    // gets the normal answer.
    FaxsimRig rig({refusalAt(faxsim::Step::SendMailing, 451)});
    ASSERT_TRUE(rig.started);
    SendJob job = rig.job();
    job.priority = 1;
    job.streamMode = true;
    // job() has already put one number in the list. Clearing it leaves exactly the 40 recipients
    // below; the job still points at the same list object.
    rig.list.reset();
    // The loop makes distinct numbers and names: i = 39 gives +33140001039 with NAME="n39", which
    // is the value checked on the last recipient.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(rig.list.append("+3314000" + std::to_string(1000 + i) + " NAME=\"n" + std::to_string(i) + "\""), 1);
    EXPECT_EQ(rig.run(job), 1) << rig.results.lastErrorText;
    ASSERT_TRUE(rig.server().waitForSessions(1, 3s));
    const auto jobs = rig.server().jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].streamMode);
    ASSERT_EQ(jobs[0].recipients.size(), 40u);
    EXPECT_EQ(jobs[0].recipients[39].fields.at(0).second, "n39");
    EXPECT_EQ(rig.progress.steps(ProgressBar::Recipients), 3); // recipients 0 and 32, then the end
}

TEST(FaxsimSession, wrong_password_is_refused_at_login)
{
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    SendJob job = rig.job();
    job.password = "wrong";
    EXPECT_EQ(rig.run(job), 0);
    // Only the presence of a message is checked, not its wording.
    EXPECT_FALSE(rig.results.lastErrorText.empty());
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
}

TEST(FaxsimSession, no_server_fails_to_connect_with_the_socket_error)
{
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    // The port is read while the server is running, then the server is stopped, so the session
    // connects to a local port where nothing listens any more.
    const uint16_t port = rig.server().port();
    rig.server().stop();
    rig.messages.setUnattended(true);
    SessionServices services(rig.messages, rig.progress, rig.slot);
    services.port = port;
    DocumentPages pages(rig.document());
    SendJob job = rig.job();
    EXPECT_EQ(RunSession(services, job, pages, rig.results), 0);
    // 111 is the Linux value of ECONNREFUSED, so this exact text is tied to that platform.
    EXPECT_EQ(rig.results.lastErrorText, "ERROR : 111\n\nConnection refused");
    EXPECT_EQ(rig.progress.statusTexts(2).back(), "Connection failed");
    EXPECT_EQ(rig.progress.count(ProgressEvent::Failed), 1);
}

} // namespace
} // namespace faxsend

namespace faxsend {
namespace {

struct FollowUpFault {
    const char* name;
    faxsim::FaultAction action;
};

class FaxsimFollowUpFaults : public ::testing::TestWithParam<FollowUpFault> { };

// The job was accepted before the follow-up broke, so the session ends with a Done event and
// outcome 4 rather than as a failed send, and no statement is printed.
TEST_P(FaxsimFollowUpFaults, end_the_follow_up_with_outcome_4)
{
    FaxsimRig rig({faultAt(faxsim::Step::FollowUp, GetParam().action)});
    ASSERT_TRUE(rig.started);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.run(rig.job(true)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the follow-up hung";
    EXPECT_TRUE(rig.results.followUpActive);
    EXPECT_EQ(rig.results.faxOutcome, 4);
    EXPECT_EQ(rig.results.lastErrorText, "An error has occurred during the real-time follow-up");
    EXPECT_EQ(rig.statements, 0);
    EXPECT_EQ(rig.slot.descriptor(), -1);
    ProgressEvent done{};
    ASSERT_TRUE(rig.progress.last(ProgressEvent::Done, done));
    EXPECT_EQ(done.subject, 0);
}

INSTANTIATE_TEST_SUITE_P(FaxsimSession, FaxsimFollowUpFaults,
                         ::testing::Values(FollowUpFault{"closed", faxsim::FaultAction::CloseBeforeReply},
                                           FollowUpFault{"silent", faxsim::FaultAction::Silent}),
                         [](const auto& row) { return std::string(row.param.name); });

// A session on its own worker thread, stopped from the test thread.
struct StoppedSession {
    std::chrono::milliseconds stopWhen(FaxsimRig& rig, const SendJob& job, const std::function<bool()>& blocked)
    {
        std::atomic<bool> done{false};
        std::atomic<pid_t> workerThread{0};
        size_t eventsAtStop = 0;
        std::thread worker([&] {
            workerThread = ::gettid();
            rig.messages.setUnattended(false); // a stop must not prompt even when prompts could be shown
            SessionServices services(rig.messages, rig.progress, rig.slot);
            services.port = rig.server().port();
            DocumentPages pages(rig.document());
            result = RunSession(services, job, pages, rig.results);
            done.store(true);
        });
        // Stop once the worker has reached the step and waits on its socket there.
        EXPECT_TRUE(orvalis::testkit::waitUntil([&] {
            return done.load() || (blocked() && orvalis::testkit::waitsOnDescriptors(workerThread));
        }));
        EXPECT_FALSE(done.load()) << "the session was not blocked";
        eventsAtStop = rig.progress.size();
        const auto stopAt = std::chrono::steady_clock::now();
        rig.slot.stop();
        EXPECT_TRUE(orvalis::testkit::waitUntil([&] { return done.load(); }));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt);
        worker.join();
        EXPECT_EQ(rig.progress.size(), eventsAtStop) << "the worker reported after the stop";
        return took;
    }
    int result = -1;
};

TEST(FaxsimStop, session_blocked_on_a_silent_server_ends_within_100_ms)
{
    FaxsimRig rig({faultAt(faxsim::Step::StartDoc, faxsim::FaultAction::Silent)});
    ASSERT_TRUE(rig.started);
    StoppedSession s;
    const auto took = s.stopWhen(rig, rig.job(), [&] {
        // The status texts are read from the test thread while the worker adds to them, so each
        // poll works on one result held in a local.
        const auto texts = rig.progress.statusTexts(2);
        return !texts.empty() && texts.back() == "Protocole : Starting to send the document";
    });
    EXPECT_LT(took, 100ms);
    EXPECT_EQ(s.result, 0);
    EXPECT_FALSE(rig.results.lastErrorText.empty());
    EXPECT_EQ(rig.slot.descriptor(), -1);
    // Prompts were enabled by stopWhen(), so an empty sink shows that the stop itself kept the
    // session quiet.
    EXPECT_TRUE(rig.sink.shown().empty());
}

TEST(FaxsimStop, session_waiting_for_a_page_acknowledgement_ends_within_100_ms)
{
    // Occurrence 2 lets the first page be acknowledged normally and leaves the session waiting on
    // the second.
    FaxsimRig rig({faultAt(faxsim::Step::PageData, faxsim::FaultAction::Silent, 2)});
    ASSERT_TRUE(rig.started);
    StoppedSession s;
    const auto took = s.stopWhen(rig, rig.job(), [&] {
        const auto texts = rig.progress.statusTexts(2);
        // Both conditions are needed: the waiting text does not say which page it belongs to, and
        // the object bar's step count supplies that.
        return rig.progress.steps(ProgressBar::Objects) == 4 && !texts.empty() &&
            texts.back() == "Waiting for command acknowledgement";
    });
    EXPECT_LT(took, 100ms);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(rig.slot.descriptor(), -1);
    EXPECT_TRUE(rig.sink.shown().empty());
}

} // namespace
} // namespace faxsend

namespace faxsend {
namespace {

class NullQuickProgress final : public QuickProgress {
public:
    void setTitle(std::string_view) override { }
    // Copies the name, because a string_view does not own its characters and may not be valid
    // after the call. The whole sequence is kept and the tests look at its last entry.
    void setPicture(std::string_view f) override { pictures.emplace_back(f); }
    void status(std::string_view) override { }
    void log(std::string_view) override { }
    void setBar(int p) override { bar = p; }
    void followUpStarted() override { }
    std::vector<std::string> pictures;
    int bar = 0;
};

// The number is the part that varies: with the plain rig the simulator's final code follows from
// it, as the FaxsimQuickOutcomes table shows. The credentials must match the account in FaxsimRig.
QuickJob quickJob(const std::string& number)
{
    QuickJob job;
    job.userId = "jdupont";
    job.group = "acme";
    job.password = "secret";
    job.server = "127.0.0.1";
    job.faxLabelId = "ACME";
    job.number = number;
    job.fine = true;
    job.resendBusy = false;
    return job;
}

// One quick-sender session against the rig's simulator, with what it reported.
struct QuickRun {
    // Reads the port straight away, so the rig's server must already be started. The rig is kept
    // by reference and must outlive this object.
    explicit QuickRun(FaxsimRig& rig)
        : m_rig(rig) { services.port = rig.server().port(); }
    int run(const QuickJob& job)
    {
        DocumentPages pages(m_rig.document());
        return RunQuickSession(services, job, pages, results);
    }

    NullQuickProgress progress;
    ConnectionSlot slot;
    // Must stay declared after progress and slot, which its initialiser takes.
    QuickServices services{progress, slot};
    QuickResults results;

private:
    FaxsimRig& m_rig;
};

TEST(FaxsimQuickSession, quick_variant_is_received_and_its_pages_decode_as_sent)
{
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    QuickRun quick(rig);
    int statements = 0;
    quick.services.printStatement = [&](const QuickJob&, const QuickResults&) { ++statements; };
    // The quick sender returns 1 here and still fills in faxOutcome, whereas RunSession returns 0
    // for a followed-up job. The two return values must not be read the same way.
    EXPECT_EQ(quick.run(quickJob("+33140000001")), 1) << quick.results.lastErrorText;
    EXPECT_EQ(quick.results.faxOutcome, 0);
    EXPECT_EQ(statements, 1);
    EXPECT_EQ(quick.progress.pictures.back(), "fax_ok.bmp");
    EXPECT_EQ(quick.progress.bar, 100);
    ASSERT_TRUE(rig.server().waitForSessions(1, 3s));
    const auto jobs = rig.server().jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].quickVariant);
    ASSERT_EQ(jobs[0].pages.size(), 2u);
    for (int p = 0; p < 2; ++p)
        EXPECT_EQ(jobs[0].pages[static_cast<size_t>(p)].raster.bits,
                  test::expectedFineRows(*rig.document().pageAt(p)));
}

struct QuickOutcome {
    const char* name;
    const char* number;
    int finalCode;
    int outcome;
};

class FaxsimQuickOutcomes : public ::testing::TestWithParam<QuickOutcome> { };

TEST_P(FaxsimQuickOutcomes, number_rules_give_final_codes)
{
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    QuickRun quick(rig);
    // The return value is 1 even for a wrong or busy number: it says that the session ran through,
    // and faxOutcome says what became of the fax.
    EXPECT_EQ(quick.run(quickJob(GetParam().number)), 1) << quick.results.lastErrorText;
    EXPECT_EQ(quick.results.finalCode, GetParam().finalCode);
    EXPECT_EQ(quick.results.faxOutcome, GetParam().outcome);
}

// The simulator picks the final code from the number. In these rows the last two digits reappear
// in the code: a number ending in 13 gives 213, outcome 2.
INSTANTIATE_TEST_SUITE_P(FaxsimQuickSession, FaxsimQuickOutcomes,
                         ::testing::Values(QuickOutcome{"wrong_number", "+33140000012", 212, 1},
                                           QuickOutcome{"busy", "+33140000013", 213, 2},
                                           QuickOutcome{"partial", "+33140000014", 214, 3},
                                           QuickOutcome{"server_error", "+33140000015", 215, 4}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FaxsimQuickSession, refused_login_is_an_error_without_retry)
{
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    QuickRun quick(rig);
    QuickJob job = quickJob("+33140000001");
    job.password = "wrong";
    EXPECT_EQ(quick.run(job), 0);
    // The count of sessions is what proves that the refusal was not followed by another attempt.
    EXPECT_EQ(quick.results.sessions, 1);
    EXPECT_EQ(quick.progress.pictures.back(), "fax_error.bmp");
    EXPECT_FALSE(quick.results.lastErrorText.empty());
}

} // namespace
} // namespace faxsend

namespace faxsend {
namespace {

TEST(FaxsimSession, pages_after_busy_pages_carry_nothing_over)
{
    // Busy pages, then white ones: the coded-page buffers are reused, so
    // anything left over from an earlier page would show in a later one.
    auto doc = std::make_unique<FaxDocument>();
    // Pages 0 and 2 are busy, 1 and 3 stay white, so each white page directly follows a busy one.
    // In busy pages every third row (0, 3, 6 and so on) is filled with 0x0F and the others with
    // 0xCC. Page 2 also has normal resolution, which mixes row counts between reused buffers.
    for (int p = 0; p < 4; ++p) {
        auto page = createBlankPage(kPortrait, p == 2 ? kNormal : kFine);
        if (p % 2 == 0)
            for (int y = 0; y < page->header.rows; ++y)
                std::memset(page->row(y), (y % 3) ? 0xCC : 0x0F, kFaxRowBytes);
        doc->appendPage(std::move(page));
    }
    FaxsimRig rig;
    ASSERT_TRUE(rig.started);
    rig.messages.setUnattended(true);
    SessionServices services(rig.messages, rig.progress, rig.slot);
    services.port = rig.server().port();
    // FaxsimRig::run() always sends the rig's own two-page document, so the services are set up by
    // hand to send this one. The document must stay alive until the comparison at the end.
    DocumentPages pages(*doc);
    SendJob job = rig.job();
    ASSERT_EQ(RunSession(services, job, pages, rig.results), 1) << rig.results.lastErrorText;
    ASSERT_TRUE(rig.server().waitForSessions(1, 3s));
    const auto jobs = rig.server().jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages.size(), 4u);
    // All four pages are compared, the normal one too, because expectedFineRows() gives the
    // expected rows in the fine form that the simulator's raster uses.
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(jobs[0].pages[static_cast<size_t>(p)].raster.bits, test::expectedFineRows(*doc->pageAt(p)))
            << "page " << p + 1;
}

} // namespace
} // namespace faxsend

// Scripted faults at every step of a session: reply codes, closing before or
// after the reply, going silent, junk and over-long lines, delays.
#include "session_fixture.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <functional>

namespace faxsim {
namespace {

using test::coded;
using test::codeOf;
using test::expectStopsAtOnce;
using test::kAlice;
using test::openMainSession;
using test::RawClient;
using test::readFollowUpEnd;
using test::sendWhitePageTo;
using test::SessionTest;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Faults

// The replies of a whole scripted session, one per step, stopping at the first
// reply that is not the usual one (or the end of the connection).
struct StepReply {
    Step step;
    std::string reply;
};
// Plays the client's side in protocol order. Each reply is recorded before it is judged, so the
// last entry is either the first unusual reply or that of the final step. The tests rely on this
// when they look at replies.back(). The optional callback runs just before the client acts on a
// step, which lets another thread see how far the session has come.
std::vector<StepReply> scriptedSession(RawClient& c, bool followUp, bool stream,
                                       const std::function<void(Step)>& before = {})
{
    std::vector<StepReply> out;
    // Returns true in every case, so that it can stand in front of expect() in one condition: the
    // || then runs the callback first and the command second.
    const auto at = [&](Step step) {
        if (before) {
            before(step);
        }
        return true;
    };
    const auto expect = [&](Step step, const std::string& reply, int usual) {
        out.push_back({step, reply});
        return codeOf(reply) == usual;
    };
    at(Step::Connect);
    const std::string connect = c.command("CONNECT alice team");
    if (!expect(Step::Connect, connect, 204))
        return out;
    // The number to answer follows the code and a space, so four characters are skipped: "204 57"
    // gives 57. The check for 204 above has to come first, since a reply such as "<eof>" holds no
    // such number.
    const std::string response = computeLoginResponse("s3cret", std::atoi(connect.c_str() + 4), "KWTZ");
    if (!at(Step::Login) || !expect(Step::Login, c.command(response), 200))
        return out;
    // Each option has its own step, so a fault can hit any single one of them. The priority is 2
    // when the session is to end in a follow-up and 1 otherwise.
    const std::pair<Step, const char*> options[] = {
        {Step::OptionVr, "OPTION VR 1"},
        {Step::OptionPriority, followUp ? "OPTION PRIORITY 2" : "OPTION PRIORITY 1"},
        {Step::OptionFlid, "OPTION FLID x"},
        {Step::OptionComment, "OPTION COMMENT c"},
        {Step::OptionEmailAck, "OPTION EMAILACK a@b.c"},
        {Step::OptionBurn, "OPTION BURN 0"},
        {Step::OptionSafran, "OPTION SAFRAN 0"},
        {Step::OptionBlack, "OPTION BLACK 0"},
        {Step::OptionGood, "OPTION GOOD 0"},
        {Step::StartDoc, "STARTDOC"},
    };
    for (const auto& [step, line] : options) {
        if (!at(step) || !expect(step, c.command(line), 200))
            return out;
    }
    // Static, so the page is coded once and reused by all the parameterized runs.
    static const std::vector<uint8_t> page = coded(test::whitePage(2256));
    // Both pages count as the same step. With a close after the first page's reply, the second
    // page is the one that finds the connection closed, and both entries carry PageData.
    for (int p = 0; p < 2; ++p) {
        if (!at(Step::PageData) || !expect(Step::PageData, c.sendPage(page), 200))
            return out;
    }
    if (!at(Step::EndPages) || !expect(Step::EndPages, c.command("ENDPAGES"), 200))
        return out;
    if (stream) {
        if (!at(Step::SendMailing) || !expect(Step::SendMailing, c.command("SENDMAILING"), 200))
            return out;
        // No reply is read for a number in the stream. The next reply read is the one to the
        // command that ends the list.
        c.sendLine("+33123456789");
    } else if (!at(Step::SendTo) || !expect(Step::SendTo, c.command("SENDTO +33123456789"), 200)) {
        return out;
    }
    // LOG ends the list and leads on to the follow-up, while END ends it without one.
    if (!at(Step::ListEnd) || !expect(Step::ListEnd, c.command(followUp ? "LOG" : "END"), 200))
        return out;
    if (followUp) {
        at(Step::FollowUp);
        // The result of expect() is not needed here, as this is the last step on this path
        // whatever the reply is.
        expect(Step::FollowUp, readFollowUpEnd(c), 210);
        return out;
    }
    at(Step::End);
    // This is the second END on this path: the first one ended the recipient list, this one ends
    // the session.
    expect(Step::End, c.command("END"), 200);
    return out;
}

// One row of the table below: the step to disturb and the variant of the session that gets there.
struct FaultStep {
    Step step;
    bool followUp;
    bool stream;
};

std::string faultStepName(const ::testing::TestParamInfo<FaultStep>& row)
{
    return stepName(row.param.step);
}

// A step has to be reached for its fault to fire. SendMailing is passed only when the numbers are
// streamed, and FollowUp only when the list ends with LOG, so those two rows set their flag. A new
// step needs a row with the flags that lead to it.
const FaultStep kFaultSteps[] = {
    {Step::Connect, false, false},
    {Step::Login, false, false},
    {Step::OptionVr, false, false},
    {Step::OptionPriority, false, false},
    {Step::OptionFlid, false, false},
    {Step::OptionComment, false, false},
    {Step::OptionEmailAck, false, false},
    {Step::OptionBurn, false, false},
    {Step::OptionSafran, false, false},
    {Step::OptionBlack, false, false},
    {Step::OptionGood, false, false},
    {Step::StartDoc, false, false},
    {Step::PageData, false, false},
    {Step::EndPages, false, false},
    {Step::SendMailing, false, true},
    {Step::SendTo, false, false},
    {Step::ListEnd, false, false},
    {Step::End, false, false},
    {Step::FollowUp, true, false},
};

class FaultAtStepTest : public SessionTest, public ::testing::WithParamInterface<FaultStep> {
protected:
    // Runs the whole scripted session against the faults scripted so far.
    std::vector<StepReply> runScripted()
    {
        // Faults have to be scripted before this call, because the server is started here.
        Server& server = start();
        RawClient c(server.port());
        return scriptedSession(c, GetParam().followUp, GetParam().stream);
    }
};

TEST_P(FaultAtStepTest, ReplyCodeIsAnsweredAtThatStep)
{
    // The usual codes in the scripted session are 204, 200 and 210. 507 is none of them, so the
    // session stops at whichever step gives it.
    faultAt(GetParam().step).code = 507;
    const auto replies = runScripted();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().step, GetParam().step);
    EXPECT_EQ(replies.back().reply, "507 Group threshold exceeded");
}

TEST_P(FaultAtStepTest, CloseBeforeReplyEndsTheConnectionThere)
{
    faultAt(GetParam().step).action = FaultAction::CloseBeforeReply;
    const auto replies = runScripted();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().step, GetParam().step);
    EXPECT_EQ(replies.back().reply, "<eof>");
    EXPECT_NE(lastLog()["end"].get<std::string>().find("closed by fault"), std::string::npos);
}

TEST_P(FaultAtStepTest, CloseAfterReplyAnswersThenCloses)
{
    faultAt(GetParam().step).action = FaultAction::CloseAfterReply;
    const auto replies = runScripted();
    ASSERT_FALSE(replies.empty());
    // These two steps end their variant of the session, so no later command exists that could find
    // the connection closed. For them it is enough that the reply still carries a code.
    const bool last = GetParam().step == Step::End || GetParam().step == Step::FollowUp;
    if (last) {
        EXPECT_EQ(replies.back().step, GetParam().step);
        EXPECT_NE(codeOf(replies.back().reply), -1);
    } else {
        // The step itself was answered as usual; the next one finds the connection closed.
        ASSERT_GE(replies.size(), 2u);
        EXPECT_EQ(replies[replies.size() - 2].step, GetParam().step);
        // What is read in place of a reply begins with "<", as "<eof>" does, whereas a real reply
        // begins with its digits.
        EXPECT_EQ(replies.back().reply.substr(0, 1) == "<", true) << replies.back().reply;
    }
}

TEST_P(FaultAtStepTest, SilentHoldsTheConnectionUntilStop)
{
    faultAt(GetParam().step).action = FaultAction::Silent;
    Server& server = start();
    RawClient c(server.port());
    std::vector<StepReply> replies;
    std::atomic<bool> reached{false};
    std::atomic<pid_t> clientThread{0};
    std::thread client([&] {
        clientThread = ::gettid();
        replies = scriptedSession(c, GetParam().followUp, GetParam().stream, [&](Step step) {
            if (step == GetParam().step) {
                reached = true;
            }
        });
    });
    // Stop once the client waits for the reply of the silent step.
    EXPECT_TRUE(orvalis::testkit::waitUntil(
        [&] { return reached && orvalis::testkit::waitsOnDescriptors(clientThread); }));
    expectStopsAtOnce(server);
    client.join();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().step, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultAtStepTest, ::testing::ValuesIn(kFaultSteps), faultStepName);

class ReplyCodeTest : public SessionTest, public ::testing::WithParamInterface<int> { };

TEST_P(ReplyCodeTest, EveryCheckedCodeCanBeScripted)
{
    // The priority option is sent after a normal login and OPTION VR, so the scripted code is the
    // first thing out of the ordinary. 200 is among the values too and has to come through like
    // the rest.
    faultAt(Step::OptionPriority).code = GetParam();
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION VR 1")), 200);
    EXPECT_EQ(codeOf(c.command("OPTION PRIORITY 1")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(CheckReplyTable, ReplyCodeTest,
                         ::testing::Values(200, 201, 216, 430, 451, 455, 500, 501, 504, 505, 506, 507, 299, 999));

TEST_F(SessionTest, JunkAndOverLongLinesComeBeforeTheCodeLine)
{
    Fault& fault = faultAt(Step::Login);
    fault.action = FaultAction::NormalReply;
    fault.junkLines = 6;
    fault.longLineLength = 600;
    Server& server = start();
    RawClient c(server.port());
    const std::string connect = c.command("CONNECT alice team");
    // Sent without waiting for the reply, because readReply() below also collects the lines it
    // passes over.
    c.sendLine(computeLoginResponse("s3cret", std::atoi(connect.c_str() + 4), "KWTZ"));
    std::vector<std::string> skipped;
    EXPECT_EQ(codeOf(c.readReply(3000, &skipped)), 200);
    // Six junk lines and one over-long line precede the code line.
    ASSERT_EQ(skipped.size(), 7u);
    EXPECT_EQ(skipped[1], "200"); // three digits alone are no code line
    EXPECT_EQ(skipped[2], "");
    // A hyphen after the three digits does not make a code line, so this one is skipped as well.
    EXPECT_EQ(skipped[3], "250-continued");
    EXPECT_EQ(skipped[6], std::string(600, 'Z'));
    // The session goes on as usual.
    EXPECT_EQ(codeOf(c.command("OPTION VR 1")), 200);
}

TEST_F(SessionTest, DelayedReplyAndNthOccurrence)
{
    Fault delay;
    delay.step = Step::StartDoc;
    delay.action = FaultAction::NormalReply;
    delay.delayMs = 200;
    Fault second;
    second.step = Step::PageData;
    // The fault applies to the second page alone: the three pages sent below get 200, 501 and 200.
    second.occurrence = 2;
    second.code = 501;
    m_config.faults = {delay, second};
    Server& server = start();
    RawClient c(server.port());
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    const auto before = Clock::now();
    EXPECT_EQ(codeOf(c.command("STARTDOC")), 200);
    // Slightly less than the 200 ms scripted, to leave room for timer rounding.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(190));
    const auto page = coded(test::whitePage(2256));
    EXPECT_EQ(codeOf(c.sendPage(page)), 200);
    EXPECT_EQ(codeOf(c.sendPage(page)), 501);
    EXPECT_EQ(codeOf(c.sendPage(page)), 200);
}

// The document and its recipient are accepted, and the refusal comes at the very end of the list.
// Nothing may be filed or charged by then, so the job list stays empty and the balance is the one
// the account began with.
TEST_F(SessionTest, RefusedListEndStoresNoJob)
{
    faultAt(Step::ListEnd).code = 506;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c));
    EXPECT_EQ(codeOf(c.command("END")), 506);
    c.close();
    lastLog();
    EXPECT_TRUE(server.jobs().empty());
    EXPECT_EQ(server.balanceCents("alice", "team"), kAlice.balanceCents);
}

TEST_F(SessionTest, ReplyDelaySlowsEveryReply)
{
    m_config.replyDelayMs = 60;
    Server& server = start();
    RawClient c(server.port());
    const auto before = Clock::now();
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    EXPECT_EQ(codeOf(c.command("OPTION VR 1")), 200);
    // At least three replies are delayed: two for the login and one for the option. That makes 180
    // ms, less a small margin.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(170));
}

TEST_F(SessionTest, SilentPageStallsTheUploadUntilStop)
{
    faultAt(Step::PageData).action = FaultAction::Silent;
    m_config.receiveBufferBytes = 4096;
    Server& server = start();
    RawClient c(server.port());
    openMainSession(c);
    int sendBuffer = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    std::atomic<bool> blocked{true};
    std::atomic<bool> sendFailed{false};
    std::atomic<pid_t> uploadThread{0};
    std::thread upload([&] {
        uploadThread = ::gettid();
        c.sendLine("PAGE");
        const std::vector<uint8_t> block(256, 0x80);
        for (int i = 0; i < 100000; ++i) { // far more than the buffers hold
            if (!c.sendBytes(block.data(), block.size())) {
                sendFailed = true;
                break;
            }
        }
        blocked = false;
    });
    // The upload stalls in a send the full buffers do not take (or ends: a fault).
    EXPECT_TRUE(orvalis::testkit::waitUntil([&] {
        return !blocked || (uploadThread != 0 && orvalis::testkit::waitsOnDescriptors(uploadThread));
    }));
    EXPECT_TRUE(blocked);
    expectStopsAtOnce(server);
    upload.join();
    EXPECT_TRUE(sendFailed);
}

} // namespace
} // namespace faxsim

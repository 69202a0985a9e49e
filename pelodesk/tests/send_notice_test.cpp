// What the desktop is told when a transmission has ended: one row per way
// it can end.
#include "orvalis/pelodesk/send_notice.h"
#include "orvalis/platform/desktop_notifier.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace orvalis::pelodesk {
namespace {

struct Case {
    const char* name;
    int success;
    int faxOutcome;
    const char* error;
    const char* uniqueId; // the service's id of the job taken
    bool stopped;
    const char* summary; // nullptr: nothing is told
    const char* body;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

const Case kCases[] = {
    {"received", 0, 0, "", "J1", false, "Fax received", "The fax to +33140000001 was received."},
    {"not_arrived", 1, 1, "", "J1", false, "Fax failed", "The fax to +33140000001 did not arrive."},
    {"busy_to_the_end", 1, 2, "", "J1", false, "Fax failed", "The fax to +33140000001 did not arrive: the number was busy."},
    {"partial", 1, 3, "", "J1", false, "Fax failed", "The fax to +33140000001 arrived only in part."},
    {"failed", 1, 4, "", "J1", false, "Fax failed", "The fax to +33140000001 failed."},
    {"session_failed", 0, -1, "Unavailable account", "", false, "Fax failed",
     "The fax to +33140000001 could not be sent: Unavailable account"},
    {"session_failed_without_text", 0, -1, "", "", false, "Fax failed", "The fax to +33140000001 could not be sent."},
    {"accepted_without_follow_up", 1, -1, "", "J1", false, nullptr, nullptr},
    {"follow_up_cut_after_the_job_was_taken", 0, -1, "Connection reset", "J1", false, nullptr, nullptr},
    {"stopped_by_the_user", 0, -1, "", "", true, nullptr, nullptr},
};

class SendEnd : public testing::TestWithParam<Case> { };

TEST_P(SendEnd, tells_the_desktop_what_became_of_the_fax)
{
    const Case& c = GetParam();
    SessionResults results;
    results.success = c.success;
    results.faxOutcome = c.faxOutcome;
    results.lastErrorText = c.error;
    results.uniqueId = c.uniqueId;
    std::optional<SendNotice> notice = sendEndNotice(results, "+33140000001", c.stopped);
    if (!c.summary) {
        EXPECT_FALSE(notice.has_value());
        return;
    }
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->summary.toStdString(), c.summary);
    EXPECT_EQ(notice->body.toStdString(), c.body);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SendEnd, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

class Recorder final : public Notifier {
public:
    void notify(const QString& summary, const QString& body) override { sent.push_back(summary + " / " + body); }
    std::vector<QString> sent;
};

TEST(SendEnd, without_a_number_says_the_fax_and_without_a_notifier_nothing)
{
    SessionResults received;
    received.success = 1;
    received.faxOutcome = 0;
    Recorder recorder;
    notifySendEnd(&recorder, received, "", false);
    notifySendEnd(nullptr, received, "", false);
    ASSERT_EQ(recorder.sent.size(), 1u);
    EXPECT_EQ(recorder.sent[0].toStdString(), "Fax received / The fax was received.");
}

} // namespace
} // namespace orvalis::pelodesk

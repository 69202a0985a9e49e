// From a session's results to the journal's states and outcomes, and the
// recipients a resend takes.
#include "orvalis/journal/send_record.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalis {
namespace {

// One row of the table below: what goes into journalResultFor, then the state and single outcome
// expected from it.
struct EndCase {
    const char* name;
    SessionResults results;
    TransmissionEnd end;
    JournalState state;
    int outcome;
};

// Sets just the fields of the results that choose the state and outcome; the others are only
// copied through.
SessionResults results(int success, bool followUp, int outcome)
{
    SessionResults r;
    r.success = success;
    r.followUpActive = followUp;
    r.faxOutcome = outcome;
    return r;
}

class JournalResultOf : public ::testing::TestWithParam<EndCase> { };

TEST_P(JournalResultOf, state_and_outcome)
{
    const JournalResult r = journalResultFor(GetParam().results, GetParam().end);
    EXPECT_EQ(r.state, GetParam().state);
    // One value is enough for any number of recipients, since the journal repeats the last outcome
    // for the rest.
    ASSERT_EQ(r.outcomes.size(), 1u);
    EXPECT_EQ(r.outcomes[0], GetParam().outcome);
}

// Two pairs of rows share the same results and differ only in how the transmission ended. With (0,
// true, -1), Finished gives NotDelivered and 4, but a stop during follow-up gives -1. With (0,
// false, -1) the outcome is 4 both times and only the state changes. The row names become parts of
// test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SendRecord, JournalResultOf,
                         ::testing::Values(EndCase{"accepted_without_follow_up", results(1, false, -1), TransmissionEnd::Finished, JournalState::Accepted, -1},
                                           EndCase{"received", results(0, true, 0), TransmissionEnd::Finished, JournalState::Received, 0},
                                           EndCase{"busy", results(0, true, 2), TransmissionEnd::Finished, JournalState::NotDelivered, 2},
                                           EndCase{"follow_up_lost", results(0, true, -1), TransmissionEnd::Finished, JournalState::NotDelivered, 4},
                                           EndCase{"refused_during_upload", results(0, false, -1), TransmissionEnd::Finished, JournalState::Failed, 4},
                                           EndCase{"stopped_during_upload", results(0, false, -1), TransmissionEnd::StoppedDuringUpload, JournalState::Stopped, 4},
                                           EndCase{"stopped_during_follow_up", results(0, true, -1), TransmissionEnd::StoppedDuringFollowUp, JournalState::FollowUpStopped, -1}),
                         [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

TEST(SendRecord, entry_takes_the_recipient_lines_and_leaves_the_list_rewound)
{
    FaxDocument document;
    // A page in normal resolution, so that fine has to come out false.
    document.appendPage(createBlankPage(kPortrait, kNormal));
    RecipientList list;
    list.reset();
    EXPECT_EQ(list.append("+33140000001 NOM=\"A\""), 1);
    EXPECT_EQ(list.append("+33140000002"), 1);
    SendJob job;
    job.recipients = &list;
    job.server = "fax.example";
    const JournalEntry e = journalEntryFor(job, document, "faxsend", "a.plr");
    ASSERT_EQ(e.recipients.size(), 2u);
    EXPECT_EQ(e.recipients[0].line, "+33140000001 NOM=\"A\"");
    EXPECT_FALSE(e.fine);
    EXPECT_EQ(e.pages, 1);
    // Getting the first line again shows that the list was rewound after it had been read to its
    // end.
    EXPECT_STREQ(list.nextLine(), "+33140000001 NOM=\"A\"");
}

TEST(SendRecord, resend_takes_all_or_the_failed_and_busy_only)
{
    JournalEntry e;
    // One recipient for each kind of outcome: 0 arrived, 2 busy, 4 failed, -1 not known.
    e.recipients = {{"+331 N=\"ok\"", 0}, {"+332", 2}, {"+333", 4}, {"+334", -1}};
    EXPECT_EQ(resendLines(e, false).size(), 4u);
    // Neither 0 nor -1 asks for a resend, so an unknown outcome is left out as well.
    EXPECT_EQ(resendLines(e, true), (std::vector<std::string>{"+332", "+333"}));
}

TEST(SendRecord, plr_copy_keeps_the_document_path_and_modified_flag)
{
    FaxDocument document;
    document.appendPage(createBlankPage(kPortrait, kFine));
    // This path is only a value to be preserved; the copy is written to the temporary folder.
    document.setPath("/somewhere/offer.plr");
    document.setModified(true);
    const auto bytes = plrCopy(document, nullptr, nullptr, std::filesystem::temp_directory_path().string());
    // An empty result would mean that writing the scratch file failed.
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_EQ(document.path(), "/somewhere/offer.plr");
    EXPECT_TRUE(document.modified());
}

} // namespace
} // namespace orvalis

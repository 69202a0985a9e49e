/*
 * Tests Messages together with the scripted sink, then the in-memory registry, then the string
 * table. In most message tests the sink's hook raises a test failure, so a box that is unexpected
 * or never shown fails them without further checks; one test collects the reports instead, to
 * examine the sink itself.
 */
#include "orvalis/base/messages.h"
#include "orvalis/base/registry.h"
#include "orvalis/base/scripted_messages.h"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

TEST(Messages, FormatsStringTableTextWithCaptionAndAnswersFromScript)
{
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    Messages messages(sink, "Orvalis 2.2.13.4 EN");
    // Must come before show, which takes its answer from the queue. The text part proves that the
    // argument 0x27 was put into the format.
    sink.expect(124, kIdOk, "code = 0x27");
    EXPECT_EQ(messages.show(kMbOk | kMbIconExclamation, 124, 0x27u), kIdOk);
    ASSERT_EQ(sink.shown().size(), 1u);
    EXPECT_EQ(sink.shown()[0].caption, "Orvalis 2.2.13.4 EN");
}

TEST(Messages, UnattendedShowsNothingExceptShowAlways)
{
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    Messages messages(sink, "Orvalis");
    messages.setUnattended(true);
    // Nothing is expected at this point, so a box that reached the sink would fail the test
    // through the hook.
    EXPECT_EQ(messages.show(kMbYesNo, 61, "0123"), kIdNone);
    // Queued only now, after the silent call, so that the answer can belong to showAlways alone.
    sink.expect(166, kIdOk);
    EXPECT_EQ(messages.showAlways(kMbOk, 166, "0123"), kIdOk);
}

TEST(Messages, StatusPartsAboveTwoAreIgnored)
{
    ScriptedMessageSink sink([](const std::string& f) { ADD_FAILURE() << f; });
    Messages messages(sink, "Orvalis");
    // 2 is the last valid part; the number 2048 ends up in the text checked below.
    messages.status(2, 11, 2048);
    // Messages drops part 3 itself, before the sink is called.
    messages.statusText(3, "lost");
    ASSERT_EQ(sink.statusTexts(2).size(), 1u);
    EXPECT_EQ(sink.statusTexts(2)[0], "Loading burnt numbers file - 2048");
}

TEST(Messages, ScriptReportsUnexpectedAndMissingMessages)
{
    // Declared outside the block because the sink's destructor still adds to it when the block
    // ends.
    std::vector<std::string> failures;
    {
        ScriptedMessageSink sink([&](const std::string& f) { failures.push_back(f); });
        Messages messages(sink, "Orvalis");
        // The queue is empty here, so this box is reported at once and becomes the first failure.
        messages.show(kMbOk, 123);
        // Never shown, so the destructor reports it as the second failure.
        sink.expect(125, kIdOk);
    }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("unexpected message 123"), std::string::npos);
    EXPECT_NE(failures[1].find("125"), std::string::npos);
}

TEST(MemoryRegistry, TypedValuesSizeLimitAndRecursiveDelete)
{
    MemoryRegistry reg;
    ASSERT_TRUE(reg.writeString(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "pseudo", "user01"));
    // Creates a sub-key of the key written above, for the listing and the recursive delete further
    // down.
    ASSERT_TRUE(reg.writeDword(Hive::CurrentUser, "Software\\Tessaly\\Orvalis\\template", "count", 2));
    // The text takes 7 bytes with its terminating zero: a limit of 17 lets it through, while 6 in
    // the next check is one too few.
    EXPECT_EQ(reg.readString(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "pseudo", 17), "user01");
    EXPECT_FALSE(reg.readString(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "pseudo", 6));
    // The value exists but holds a string, so reading it as a number finds nothing.
    EXPECT_FALSE(reg.readDword(Hive::CurrentUser, "Software\\Tessaly\\Orvalis", "pseudo"));
    // This key was never written itself; it exists because a write creates the levels above.
    EXPECT_TRUE(reg.keyExists(Hive::CurrentUser, "Software\\Tessaly"));
    // Sub-keys are listed by their last part, not by the full path.
    EXPECT_EQ(reg.subKeys(Hive::CurrentUser, "Software\\Tessaly\\Orvalis"), std::vector<std::string>{"template"});
    // Takes the sub-key with it but leaves the parent, as the two checks below show.
    reg.deleteKey(Hive::CurrentUser, "Software\\Tessaly\\Orvalis");
    EXPECT_FALSE(reg.keyExists(Hive::CurrentUser, "Software\\Tessaly\\Orvalis\\template"));
    EXPECT_TRUE(reg.keyExists(Hive::CurrentUser, "Software\\Tessaly"));
}

} // namespace
} // namespace orvalis

namespace orvalis {
namespace {

struct StringRow {
    const char* name;
    int id;
    const char* text; // nullptr: not in the main program's table
};

class StringTable : public ::testing::TestWithParam<StringRow> { };

TEST_P(StringTable, HoldsTheMainProgramsTexts)
{
    const char* text = stringTableText(GetParam().id);
    if (!GetParam().text)
        EXPECT_EQ(text, nullptr);
    else
        EXPECT_STREQ(text, GetParam().text);
}

// The texts are compared as stored, before formatting, so placeholders such as %s and %i, tabs and
// line breaks must be there unchanged. The last three rows check that an id outside the table
// gives null and not an empty text.
INSTANTIATE_TEST_SUITE_P(
    Rows, StringTable,
    ::testing::Values(
        StringRow{"version", 1, "2.2.13.4 EN"}, StringRow{"package", 2, "2.2"},
        StringRow{"sent_without_follow_up_keeps_quoted_button", 41,
                  "Your document has been transmitted to our fax routing network.\nClick on the \"ack\" button to "
                  "see the acknowledgement of delivery."},
        StringRow{"open_dialog_title", 105, "Open a \"Fax file\""},
        StringRow{"statement_recipient", 173, "Recipient number\t%s"},
        StringRow{"statement_pages", 223, "Number of pages\t%i"},
        StringRow{"branding_missing", 219, "Vital information is missing.\nPlease install the software again."},
        StringRow{"quick_sender_entry_is_not_here", 150, nullptr},
        StringRow{"port_monitor_entry_is_not_here", 500, nullptr}, StringRow{"no_entry_zero", 0, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvalis

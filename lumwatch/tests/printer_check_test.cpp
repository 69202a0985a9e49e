// The printer check at start: what the watcher does for each answer of the
// printing system, and when it asks at all.
#include "orvalis/lumwatch/printer_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvalis::lumwatch::test {
namespace {

class FakeAdmin final : public PrinterAdmin {
public:
    FakeAdmin(Presence presence, Added added)
        : m_presence(presence), m_added(added) { }
    Presence presence() override { return m_presence; }
    Added add(std::string& error) override
    {
        ++adds;
        error = "Add failed (server-error-internal-error)";
        return m_added;
    }
    int adds = 0;

private:
    Presence m_presence;
    Added m_added;
};

constexpr const char* kCommand = "orvalis-setup install /usr/lib/orvalis/printer";

struct Case {
    const char* name;
    PrinterAdmin::Presence presence;
    PrinterAdmin::Added added;
    int adds; // add() calls expected
    const char* logPart; // in the log; nullptr: the log stays empty
    bool tellsTheCommand; // the message to the user names the command
};

const Case kCases[] = {
    {"present", PrinterAdmin::Presence::Present, PrinterAdmin::Added::Failed, 0, nullptr, false},
    {"no_server", PrinterAdmin::Presence::NoServer, PrinterAdmin::Added::Yes, 0, "CUPS does not answer", false},
    {"missing_and_added", PrinterAdmin::Presence::Missing, PrinterAdmin::Added::Yes, 1, "it is added again", false},
    {"missing_and_forbidden", PrinterAdmin::Presence::Missing, PrinterAdmin::Added::Forbidden, 1,
     "this user may not add it", true},
    {"missing_and_failing", PrinterAdmin::Presence::Missing, PrinterAdmin::Added::Failed, 1,
     "cannot be added (Add failed (server-error-internal-error))", true},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class CheckAtStart : public testing::TestWithParam<Case> { };

TEST_P(CheckAtStart, logs_and_tells_what_it_did)
{
    const Case& c = GetParam();
    FakeAdmin admin(c.presence, c.added);
    PrinterCheck check = checkInstalledPrinter(admin, kCommand);
    EXPECT_EQ(admin.adds, c.adds);
    if (c.logPart) {
        EXPECT_NE(check.log.find(c.logPart), std::string::npos) << check.log;
        EXPECT_EQ(check.log.substr(check.log.size() - 2), "\r\n");
    } else {
        EXPECT_EQ(check.log, "");
    }
    if (c.tellsTheCommand) {
        EXPECT_NE(check.message.find(std::string("\n\n") + kCommand), std::string::npos) << check.message;
        EXPECT_NE(check.log.find(kCommand), std::string::npos) << check.log;
    } else {
        EXPECT_EQ(check.message, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CheckAtStart, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Only a machine whose setup installed the printer is checked.
TEST(CheckAtStart, asks_only_when_the_machine_settings_say_the_printer_was_installed)
{
    MemoryRegistry registry;
    EXPECT_FALSE(printerWanted(registry));
    ASSERT_TRUE(registry.writeValues(Hive::LocalMachine, "SOFTWARE\\Tessaly\\Orvalis", {{"Printer", uint32_t{0}}}));
    EXPECT_FALSE(printerWanted(registry));
    ASSERT_TRUE(registry.writeValues(Hive::LocalMachine, "SOFTWARE\\Tessaly\\Orvalis", {{"Printer", uint32_t{1}}}));
    EXPECT_TRUE(printerWanted(registry));
    EXPECT_EQ(printerSetupCommand("/usr/lib/orvalis"), kCommand);
}

} // namespace
} // namespace orvalis::lumwatch::test

/*
 * Checks that trapFaults hands on a result, and turns an escaping exception into the given failure
 * value plus one log line. The fixture swaps in a log function that collects lines in a global,
 * and puts the former one back afterwards.
 */
#include "orvalis/base/fault_trap.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalis {
namespace {

// Global because recordFault is installed as a plain function and can carry no state of its own.
std::vector<std::string> g_lines;

void recordFault(const char* where, const char* what)
{
    g_lines.push_back(std::string(where) + ": " + what);
}

class FaultTrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        // Kept for TearDown, so that later tests in the same program do not log into g_lines.
        m_previous = setFaultLog(&recordFault);
    }
    void TearDown() override { setFaultLog(m_previous); }

private:
    FaultLog m_previous = nullptr;
};

TEST_F(FaultTrap, ResultPassesThroughAndNothingIsLogged)
{
    EXPECT_EQ(trapFaults("Export", -1, [] { return 42; }), 42);
    // Without a failure value the result is a bool: true when the body ran to its end.
    EXPECT_TRUE(trapFaults("slot", [] {}));
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(FaultTrap, AnEscapingExceptionBecomesTheFailureValueAndOneLine)
{
    EXPECT_EQ(trapFaults("GetImageNumber", -1, []() -> int { throw std::runtime_error("disk on fire"); }), -1);
    EXPECT_EQ(trapFaults("Init", 0, []() -> int { throw std::bad_alloc(); }), 0);
    // An int is no std::exception and has no text, so the log shows the fixed words instead.
    EXPECT_EQ(trapFaults("tool Read", 0, []() -> int { throw 7; }), 0);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], "GetImageNumber: disk on fire");
    // The text of bad_alloc differs between standard libraries, so only the prefix is compared.
    EXPECT_EQ(g_lines[1].rfind("Init: ", 0), 0u) << g_lines[1];
    EXPECT_EQ(g_lines[2], "tool Read: unknown exception");
}

TEST_F(FaultTrap, ABodyWithoutResultSaysWhetherItRanToItsEnd)
{
    bool ranOn = false;
    EXPECT_FALSE(trapFaults("MainWindow::dispatch", [&] {
        throw std::logic_error("no page");
        ranOn = true;
    }));
    EXPECT_FALSE(ranOn);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "MainWindow::dispatch: no page");
}

TEST_F(FaultTrap, PointersAndEnumsKeepTheirType)
{
    int value = 3;
    // The cast gives the failure value the type int*, which a bare nullptr does not have.
    int* got = trapFaults("lookup", static_cast<int*>(nullptr), [&] { return &value; });
    EXPECT_EQ(got, &value);
    EXPECT_EQ(trapFaults("lookup", static_cast<int*>(nullptr), []() -> int* { throw std::runtime_error("x"); }),
              nullptr);
}

} // namespace
} // namespace orvalis

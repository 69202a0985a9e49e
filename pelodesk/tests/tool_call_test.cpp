// The host's calls into plug-ins: a missing function or an exception that a
// C++ tool lets through gives the call's failure value 0, and the host goes on.
#include "orvalis/pelodesk/tool_host.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvalis::pelodesk {
namespace {

std::string g_lastFault;

void recordFault(const char* where, const char* what)
{
    g_lastFault = std::string(where) + ": " + what;
}

int32_t sizeOfSeven(void*, Cadre*)
{
    return 7;
}

int32_t throwingSize(void*, Cadre*)
{
    throw std::runtime_error("tool bug");
}

int g_freed = 0;
void countingFree(void*, Cadre*)
{
    ++g_freed;
}

TEST(ToolCall, PassesTheResultOn)
{
    EXPECT_EQ(callTool("tool GetDataSize", &sizeOfSeven, nullptr, nullptr), 7);
    g_freed = 0;
    EXPECT_EQ(callTool("tool FreeDataCadre", &countingFree, nullptr, nullptr), 1);
    EXPECT_EQ(g_freed, 1);
}

TEST(ToolCall, AMissingFunctionGivesZero)
{
    ToolGetDataSizeFn missing = nullptr;
    EXPECT_EQ(callTool("tool GetDataSize", missing, nullptr, nullptr), 0);
}

TEST(ToolCall, AnExceptionFromTheToolGivesZeroAndALogLine)
{
    FaultLog previous = setFaultLog(&recordFault);
    g_lastFault.clear();
    EXPECT_EQ(callTool("tool GetDataSize", &throwingSize, nullptr, nullptr), 0);
    setFaultLog(previous);
    EXPECT_EQ(g_lastFault, "tool GetDataSize: tool bug");
}

} // namespace
} // namespace orvalis::pelodesk

/*
 * Passes fault reports to one process-wide log function, held in an atomic pointer that starts at
 * the standard error writer and is never set to null.
 */
#include "orvalis/base/fault_trap.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace orvalis {

namespace {

void standardErrorLog(const char* where, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", where ? where : "?", what ? what : "?");
    std::fflush(stderr);
}

std::atomic<FaultLog> g_faultLog{&standardErrorLog};

} // namespace

FaultLog setFaultLog(FaultLog log) noexcept
{
    return g_faultLog.exchange(log ? log : &standardErrorLog);
}

void logFault(const char* where, const char* what) noexcept
{
    g_faultLog.load()(where, what);
}

void logCurrentFault(const char* where) noexcept
{
    try {
        // Rethrows the exception being handled to learn its type, so the caller must be inside a
        // catch block; with no active exception this ends the program.
        throw;
    } catch (const std::exception& e) {
        logFault(where, e.what());
    } catch (...) {
        logFault(where, "unknown exception");
    }
}

} // namespace orvalis

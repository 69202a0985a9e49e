// One way to trap faults at the boundaries: C exports, Qt slots, calls into
// plug-ins and main(). trapFaults runs a callable; an exception escaping it
// becomes the caller's failure value and one line in the fault log, so no
// exception crosses a C ABI, Qt's event loop or main().
//
//     int32_t GetImageNumber(const char* path)
//     {
//         return orvalis::trapFaults("GetImageNumber", -1, [&] { ... });
//     }
#pragma once

#include <type_traits>
#include <utility>

namespace orvalis {

// Receives one line per trapped fault: where it was trapped (the export, slot
// or program) and what the exception said. May be called on any thread;
// must not throw.
using FaultLog = void (*)(const char* where, const char* what);

// Replaces the fault log (nullptr: the default, a line "where: what" on
// standard error); returns the previous one. Thread-safe.
FaultLog setFaultLog(FaultLog log) noexcept;

// Writes one line to the fault log.
void logFault(const char* where, const char* what) noexcept;

// Inside a catch handler only: logs the exception being handled ("unknown
// exception" when it is not a std::exception).
void logCurrentFault(const char* where) noexcept;

// Runs body() and returns its result; if an exception escapes it, logs it
// under `where` and returns `failure` instead.
template <typename T, typename Body>
[[nodiscard]] T trapFaults(const char* where, T failure, Body&& body) noexcept
{
    try {
        return static_cast<T>(std::forward<Body>(body)());
    } catch (...) {
        logCurrentFault(where);
        return failure;
    }
}

// For a body without result: true when it ran to its end, false when an
// exception escaped it (logged under `where`).
template <typename Body>
requires std::is_void_v<std::invoke_result_t<Body>>
bool trapFaults(const char* where, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        logCurrentFault(where);
        return false;
    }
}

} // namespace orvalis

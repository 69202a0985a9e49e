// What Lumwatch's log makes of its texts: an identical text repeated tick
// after tick (an unconfigured watched folder fails every 750 ms) is shown once
// with a count, and a failure says in plain words what to do about it.
#pragma once

#include "orvalis/lumwatch/profile.h"

#include <functional>
#include <string>
#include <vector>

namespace orvalis::lumwatch {

// The watcher's line for a watched folder whose status cannot be read.
inline constexpr const char* kFolderStatusFailed = "GetStatus failed\r\n";

// The plain explanation of a log text, "" when it needs none: for the
// folder-status failure, whether the watched folder is not set or cannot be read.
std::string explainLogText(const std::string& text, const Profile& profile);

// The settings a scan needs that the profile lacks, each named as the user
// knows it with its profile value: "the watched folder (path_in)". Empty when
// nothing is missing.
std::vector<std::string> missingSettings(const Profile& profile);

// One entry of the log: the text to show and whether it replaces the entry
// shown last (the same text again, now with its count).
struct LogEntry {
    std::string text;
    bool replacesLast = false;
};

// Folds consecutive identical texts into one entry. A text with an
// explanation is shown as one line: the text, " (N times)" from the second
// time on, ": " and the explanation.
class LogFolding {
public:
    using Explain = std::function<std::string(const std::string& text)>;
    explicit LogFolding(Explain explain = {});

    LogEntry add(const std::string& text);
    // How many times the last text came in a row.
    int repeats() const { return m_count; }
    // Forgets the last text (the log was cleared).
    void reset()
    {
        m_last.clear();
        m_count = 0;
    }

private:
    std::string render(const std::string& text) const;

    Explain m_explain;
    std::string m_last;
    int m_count = 0;
};

} // namespace orvalis::lumwatch

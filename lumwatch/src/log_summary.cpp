/*
 * Prepares log texts for display: a text repeated in a row becomes one entry with a count, and a
 * text with a known cause gets an explanation drawn from the profile. The folding keeps just the
 * last raw text and its count, and obtains explanations through the callback given at
 * construction.
 */
#include "orvalis/lumwatch/log_summary.h"

#include <sys/stat.h>

namespace orvalis::lumwatch {

std::string explainLogText(const std::string& text, const Profile& profile)
{
    // Other texts have no explanation; the empty result makes render() leave that part out.
    if (text != kFolderStatusFailed)
        return {};
    if (profile.pathIn.empty())
        return "The watched folder is not set: choose it in Configure\u2026";
    struct stat st;
    if (stat(profile.pathIn.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "The watched folder " + profile.pathIn +
            " does not exist or cannot be read: check it, or choose another in Configure\u2026";
    return "The watched folder " + profile.pathIn + " cannot be read: check its permissions";
}

std::vector<std::string> missingSettings(const Profile& profile)
{
    std::vector<std::string> missing;
    if (profile.pathIn.empty())
        missing.emplace_back("the watched folder (path_in)");
    if (profile.extent.empty())
        missing.emplace_back("the capture extension (extent)");
    if (profile.pathOut.empty())
        missing.emplace_back("the output folder (path_out)");
    if (profile.exec.empty())
        missing.emplace_back("the program to start (exec)");
    return missing;
}

LogFolding::LogFolding(Explain explain)
    : m_explain(std::move(explain))
{
}

LogEntry LogFolding::add(const std::string& text)
{
    LogEntry entry;
    // The raw text is compared, not the rendered one, so the added count and explanation do not
    // break a run. Empty texts are never folded.
    if (!text.empty() && text == m_last) {
        ++m_count;
        entry.replacesLast = true;
    } else {
        m_last = text;
        m_count = 1;
    }
    entry.text = render(text);
    return entry;
}

std::string LogFolding::render(const std::string& text) const
{
    // Asked again for each repeat, so a folded entry shows the reason as it stands now.
    std::string explanation = m_explain ? m_explain(text) : std::string();
    if (m_count <= 1 && explanation.empty())
        return text;
    std::string line = text;
    // The line end comes off so the additions stay on the same line: "A\r\n" added a third time
    // with explanation "B" becomes "A (3 times): B\r\n".
    bool ended = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
    if (ended)
        line.resize(line.size() - 2);
    if (m_count > 1)
        line += " (" + std::to_string(m_count) + " times)";
    if (!explanation.empty())
        line += ": " + explanation;
    return line + "\r\n";
}

} // namespace orvalis::lumwatch

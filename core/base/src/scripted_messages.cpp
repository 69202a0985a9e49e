/*
 * Plays the user in tests: expect queues answers, and each box shown is compared with the front of
 * the queue and takes its answer from there. Violations go to the failure hook, at once for a
 * wrong box and at verify for those left over. One mutex guards the queue and the records, and the
 * hook is called without it.
 */
#include "orvalis/base/scripted_messages.h"

namespace orvalis {

ScriptedMessageSink::ScriptedMessageSink(std::function<void(const std::string&)> failure)
    : m_failure(std::move(failure))
{
}

ScriptedMessageSink::~ScriptedMessageSink()
{
    if (!m_verified)
        verify();
}

void ScriptedMessageSink::expect(int id, int answer, std::string textPart)
{
    std::lock_guard lock(m_mutex);
    m_expected.push_back({id, answer, std::move(textPart)});
    // A new expectation after a verify makes the destructor check again.
    m_verified = false;
}

void ScriptedMessageSink::verify()
{
    std::deque<Expected> left;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the queue under the lock lets the hook call back into the sink without a
        // deadlock, and keeps a second verify from reporting the same entries.
        left.swap(m_expected);
        m_verified = true;
    }
    for (const auto& e : left)
        m_failure("expected message " + std::to_string(e.id) + (e.textPart.empty() ? "" : " \"" + e.textPart + "\"") +
                  " was never shown");
}

int ScriptedMessageSink::messageBox(int id, std::string_view text, std::string_view caption, unsigned style)
{
    std::unique_lock lock(m_mutex);
    // Recorded before the comparison, so shown() also lists boxes that break the script.
    m_shown.push_back({id, std::string(text), std::string(caption), style});
    if (m_expected.empty()) {
        lock.unlock();
        m_failure("unexpected message " + std::to_string(id) + ": \"" + std::string(text) + "\"");
        return kIdNone;
    }
    Expected e = m_expected.front();
    // An empty textPart accepts any text with the right id.
    bool matches = e.id == id && (e.textPart.empty() || text.find(e.textPart) != std::string_view::npos);
    if (!matches) {
        lock.unlock();
        m_failure("message " + std::to_string(id) + " \"" + std::string(text) + "\" shown where message " +
                  std::to_string(e.id) + (e.textPart.empty() ? "" : " \"" + e.textPart + "\"") + " was expected");
        // The expectation stays at the front, so the right box can still claim it later; otherwise
        // verify reports it.
        return kIdNone;
    }
    m_expected.pop_front();
    return e.answer;
}

void ScriptedMessageSink::statusText(int part, std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (part >= 0 && part <= 2)
        m_status[part].emplace_back(text);
}

std::vector<ScriptedMessageSink::Shown> ScriptedMessageSink::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::vector<std::string> ScriptedMessageSink::statusTexts(int part) const
{
    std::lock_guard lock(m_mutex);
    if (part < 0 || part > 2)
        return {};
    return m_status[part];
}

} // namespace orvalis

#include "orvalis/net/session_progress.h"

#include "orvalis/base/string_ids.h"

namespace orvalis {

// The enumerator's value is the row index, so a state added to FollowUpState needs its row at the
// same position. The reference points into a static table and stays valid after the call.
const FollowUpStateInfo& followUpStateInfo(FollowUpState state)
{
    // picture, main window icon, text; in FollowUpState order
    static const FollowUpStateInfo table[] = {
        {kPictureWaiting, kIconFollowUpWaiting, kStrWaitingEllipsis},
        {kPictureDialling, kIconDialling, kStrDialingAndConnecting},
        {kPictureSpooled, kIconSpooled, kStrArrivedInSpool},
        {kPictureSending, kIconSending, kStrSendingPageData},
        {kPictureSynchronising, kIconSynchronising, kStrFaxSynchronisation},
        {kPictureReceived, kIconReceived, kStrFaxReceived},
        {kPictureNotArrived, kIconNotArrived, kStrFaxNotArrived},
        {kPictureBusy, kIconBusy, kStrRecipientBusy},
        {kPicturePartial, kIconPartial, kStrFaxArrivedPartially},
        {kPictureRefused, kIconRefused, kStrNumberRefused},
        {kPictureNetworkError, kSystemErrorIcon, kStrNetworkError},
        {kPictureOtherEnd, kIconOtherEnd, kStrFollowUpError},
    };
    return table[static_cast<int>(state)];
}

RecordingProgress::RecordingProgress(Listener listener, bool keep)
    : m_listener(std::move(listener)), m_keep(keep) { }

void RecordingProgress::record(const ProgressEvent& event)
{
    if (m_keep) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    // The listener is fixed at construction and keeps its own state.
    if (m_listener)
        m_listener(event);
}

void RecordingProgress::statusText(int part, std::string_view text)
{
    record({ProgressEvent::Status, part, 0, 0, std::string(text)});
}

void RecordingProgress::setTitle(std::string_view text)
{
    record({ProgressEvent::Title, 0, 0, 0, std::string(text)});
}

// A range needs both number fields: low 0 and high 10 are stored as {BarRange, bar, 0, 10, {}},
// while a position fills only the first of them.
void RecordingProgress::setBarRange(ProgressBar bar, int low, int high)
{
    record({ProgressEvent::BarRange, static_cast<int>(bar), low, high, {}});
}

void RecordingProgress::setBarPosition(ProgressBar bar, int position)
{
    record({ProgressEvent::BarPosition, static_cast<int>(bar), position, 0, {}});
}

void RecordingProgress::stepBar(ProgressBar bar)
{
    record({ProgressEvent::BarStep, static_cast<int>(bar), 0, 0, {}});
}

void RecordingProgress::setMainIcon(int icon)
{
    record({ProgressEvent::MainIcon, icon, 0, 0, {}});
}

void RecordingProgress::followUpStarted()
{
    record({ProgressEvent::FollowUpStart, 0, 0, 0, {}});
}

void RecordingProgress::setFollowUpState(FollowUpState state)
{
    record({ProgressEvent::FollowUp, static_cast<int>(state), 0, 0, {}});
}

void RecordingProgress::addLogLine(std::string_view text)
{
    record({ProgressEvent::Log, 0, 0, 0, std::string(text)});
}

void RecordingProgress::setView(int view)
{
    record({ProgressEvent::View, view, 0, 0, {}});
}

void RecordingProgress::transmissionFailed()
{
    record({ProgressEvent::Failed, 0, 0, 0, {}});
}

void RecordingProgress::transmissionDone(int flag)
{
    record({ProgressEvent::Done, flag, 0, 0, {}});
}

// Returned by value because a later push_back may reallocate the vector under a reader holding a
// reference.
std::vector<ProgressEvent> RecordingProgress::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

size_t RecordingProgress::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

std::vector<std::string> RecordingProgress::statusTexts(int part) const
{
    std::vector<std::string> texts;
    for (const ProgressEvent& e : events())
        if (e.kind == ProgressEvent::Status && e.subject == part)
            texts.push_back(e.text);
    return texts;
}

std::vector<std::string> RecordingProgress::logLines() const
{
    std::vector<std::string> lines;
    for (const ProgressEvent& e : events())
        if (e.kind == ProgressEvent::Log)
            lines.push_back(e.text);
    return lines;
}

int RecordingProgress::count(ProgressEvent::Kind kind) const
{
    int n = 0;
    for (const ProgressEvent& e : events())
        n += e.kind == kind;
    return n;
}

// Counts stepBar calls for this bar only; moves made through setBarPosition are not included.
int RecordingProgress::steps(ProgressBar bar) const
{
    int n = 0;
    for (const ProgressEvent& e : events())
        n += e.kind == ProgressEvent::BarStep && e.subject == static_cast<int>(bar);
    return n;
}

// Searches from the newest event backwards. When no event of this kind exists, out keeps its old
// value.
bool RecordingProgress::last(ProgressEvent::Kind kind, ProgressEvent& out) const
{
    // One named copy is needed: both reverse iterators must come from the same vector.
    const std::vector<ProgressEvent> all = events();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->kind == kind) {
            out = *it;
            return true;
        }
    return false;
}

} // namespace orvalis

// What a transmission reports while it runs: status-bar texts, the four
// progress bars, the progress window's title and view, the follow-up picture,
// text and log, and the main window's icon. The progress window implements it;
// RecordingProgress serves tests and the command-line sender.
#pragma once

#include "orvalis/net/icon_ids.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// The four bars of the upload view.
enum class ProgressBar {
    Connection, // protocol steps, positions 10 to 100
    Objects, // two steps per page: composition and object data
    PageData, // page rows: range 72 x pages + 1
    Recipients, // one step per 32 recipients
};

// The follow-up states of the progress window, in the order of its table.
enum class FollowUpState {
    Waiting,
    Dialling,
    Spooled,
    Sending,
    Synchronising,
    Received,
    NotArrived,
    Busy,
    Partial,
    Refused,
    NetworkError,
    OtherEnd,
};

// Resources of a follow-up state: picture (control 1144), main window icon
// (kSystemErrorIcon for the system's error icon) and string-table text.
struct FollowUpStateInfo {
    int picture; // FollowUpPicture
    int icon; // MainIcon or kSystemErrorIcon
    int textId; // StringId
};
const FollowUpStateInfo& followUpStateInfo(FollowUpState state);

// Receives the reports of one transmission. Called on the worker thread; each
// call completes before the session goes on. After the transmission has been
// stopped no new call is made.
class SessionProgress {
public:
    virtual ~SessionProgress() = default;
    // Status bar part 1 (the phase) or 2 (the step).
    virtual void statusText(int part, std::string_view text) = 0;
    // The progress window's title.
    virtual void setTitle(std::string_view text) = 0;
    virtual void setBarRange(ProgressBar bar, int low, int high) = 0;
    virtual void setBarPosition(ProgressBar bar, int position) = 0;
    virtual void stepBar(ProgressBar bar) = 0;
    // The main window's icon, by resource number.
    virtual void setMainIcon(int icon) = 0;
    // The follow-up has started (the window's "follow-up active").
    virtual void followUpStarted() = 0;
    virtual void setFollowUpState(FollowUpState state) = 0;
    // A server status line for the follow-up log list.
    virtual void addLogLine(std::string_view text) = 0;
    // SetView: 0, 1 upload view, 2 follow-up view.
    virtual void setView(int view) = 0;
    virtual void transmissionFailed() = 0;
    // flag 1 without follow-up, 0 after a follow-up.
    virtual void transmissionDone(int flag) = 0;
};

// One recorded report.
struct ProgressEvent {
    enum Kind {
        Status, // subject = part, text
        Title, // text
        BarRange, // subject = bar, value = low, high = high
        BarPosition, // subject = bar, value = position
        BarStep, // subject = bar
        MainIcon, // subject = icon
        FollowUpStart,
        FollowUp, // subject = state
        Log, // text
        View, // subject = view
        Failed,
        Done, // subject = flag
    };
    Kind kind;
    int subject = 0; // what the report is about: status part, bar, icon, state, view or flag
    int value = 0; // a bar's position, or the low end of its range
    int high = 0; // the high end of a bar's range
    std::string text;
};

// Records every report, thread-safe; an optional listener sees each one as it
// happens, on the reporting thread (the command-line sender prints them).
// With keep false the reports only go to the listener: a long session's
// reports are not held.
class RecordingProgress final : public SessionProgress {
public:
    using Listener = std::function<void(const ProgressEvent&)>;
    explicit RecordingProgress(Listener listener = {}, bool keep = true);

    void statusText(int part, std::string_view text) override;
    void setTitle(std::string_view text) override;
    void setBarRange(ProgressBar bar, int low, int high) override;
    void setBarPosition(ProgressBar bar, int position) override;
    void stepBar(ProgressBar bar) override;
    void setMainIcon(int icon) override;
    void followUpStarted() override;
    void setFollowUpState(FollowUpState state) override;
    void addLogLine(std::string_view text) override;
    void setView(int view) override;
    void transmissionFailed() override;
    void transmissionDone(int flag) override;

    std::vector<ProgressEvent> events() const;
    size_t size() const;
    // Convenience views of the record.
    std::vector<std::string> statusTexts(int part) const;
    std::vector<std::string> logLines() const;
    int count(ProgressEvent::Kind kind) const;
    int steps(ProgressBar bar) const;
    // Copies the last event of the kind into out; false when there is none.
    bool last(ProgressEvent::Kind kind, ProgressEvent& out) const;

private:
    void record(const ProgressEvent& event);

    const Listener m_listener;
    const bool m_keep;
    mutable std::mutex m_mutex;
    std::vector<ProgressEvent> m_events;
};

} // namespace orvalis

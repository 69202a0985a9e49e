// The quick sender's variant of the session protocol: one document to one
// number, every command answered by one receive, no prompts and no retries,
// always followed in real time, busy numbers sent again after a countdown.
#pragma once

#include "orvalis/net/quick_sender_texts.h"
#include "orvalis/net/session.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// The values the quick sender sends with.
struct QuickJob {
    std::string userId; // "pseudo"
    std::string group; // "gfa"
    std::string password; // "passwd"
    std::string server; // "server"
    std::string faxLabelId; // "flid"; empty sends no FLID option
    bool emailAck = false; // "EmailAckFlag" 1
    std::string emailAddress; // "EmailAck"
    std::string number; // "LastFax", the one recipient
    // The recipient's personalization fields, ` NAME="value"` as a mailing's
    // recipient line carries them (Windows-1252); empty for none.
    std::string personalization;
    // Before each page, the objects whose tool sends its own data (the
    // personalization fields) talk to the server, as in the main program.
    bool sendObjectData = false;
    bool fine = false; // the document's fine flag
    bool resendBusy = true; // "BusyAgain" not 0 (missing counts as on)
};

struct QuickResults {
    int exitCode = 0; // 1 when a final code ended the session, 0 on any failure or stop
    int finalCode = 0; // the last final code read (0 when none)
    int faxOutcome = -1; // -1 unknown, 0 received, 1 wrong number, 2 busy, 3 partial, 4 failed
    int duration = -1;
    int speed = -1;
    std::string price; // at most 63 characters
    bool followUpStarted = false;
    bool blacklisted = false; // "LOG" was answered with 216
    int sessions = 0; // sessions run (more than 1 after busy resends)
    std::string lastErrorText;
};

// The quick sender's progress dialog. Called on the worker; nothing is
// called after the transmission was stopped.
class QuickProgress {
public:
    virtual ~QuickProgress() = default;
    virtual void setTitle(std::string_view text) = 0;
    // A picture of the folder res ("transmission.bmp", "fax_ok.bmp", ...).
    virtual void setPicture(std::string_view file) = 0;
    virtual void status(std::string_view text) = 0;
    // A log list entry (newest on top in the dialog).
    virtual void log(std::string_view text) = 0;
    // Progress bar position 0..100.
    virtual void setBar(int position) = 0;
    // The follow-up began: the bar is hidden and the log shown.
    virtual void followUpStarted() = 0;
};

struct QuickServices {
    QuickServices(QuickProgress& p, ConnectionSlot& s)
        : progress(p), slot(s) { }

    QuickProgress& progress;
    ConnectionSlot& slot;
    std::string loginKey = kDefaultLoginKey;
    uint16_t port = kServerPort;
    // The quick sender sets no time-out on single receives (io 0); each
    // reply as a whole has the session's deadline, as the main program's.
    TransportTimeouts timeouts{std::chrono::milliseconds(360000), std::chrono::milliseconds(0),
                               std::chrono::milliseconds(360000)};
    // The countdown before a busy number is sent again, one second per step.
    int resendSeconds = 179;
    std::chrono::milliseconds resendStep{1000};
    // Busy resends of one job at most (the main program's limit); -1 none.
    int maxResends = -1;
    // Threads that code pages ahead when the pages give readers of their own
    // (0: as many as the processor has, at most 3).
    int coderThreads = 0;
    std::function<void(const QuickJob&, const QuickResults&)> printStatement;
};

// Runs the quick sender's session (and its busy resends) and returns the
// worker's exit code: 1 after a final code, 0 after a failure or a stop.
[[nodiscard]] int RunQuickSession(QuickServices& services, const QuickJob& job, SessionPages& pages, QuickResults& results);

// Splits one receive of the quick sender's follow-up into lines: each ends at
// a carriage return; after one, the next line starts at the next decimal
// digit; text after the last carriage return is dropped.
std::vector<std::string> quickFollowUpLines(std::string_view received);

} // namespace orvalis

// The journal of sent faxes: one SQLite database per user. Each transmission
// is one entry: when, which program, the document as a ".plr" copy of the
// pages as sent, the recipients with each one's outcome, the server's id,
// duration, speed, price and the transmission statement as a PDF. Entries are
// written in transactions on a WAL database; an entry whose program ended
// without finishing it reads as "interrupted".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_blob;

namespace orvalis {

// The state of an entry.
enum class JournalState {
    Running, // the transmission runs (or its program died: see Journal::open)
    Accepted, // the server accepted document and list (no follow-up)
    Received, // the follow-up reported the fax received
    NotDelivered, // the follow-up ended with another outcome (busy, wrong number, ...)
    Failed, // the session failed or was refused: nothing was sent
    Stopped, // stopped by the user during the upload: nothing was sent
    FollowUpStopped, // stopped during the follow-up: the fax is still delivered
    Interrupted, // the program ended in the middle of the transmission
};
const char* journalStateName(JournalState state);
std::optional<JournalState> journalStateFromName(const std::string& name);

// The outcome of one recipient: the FaxOutcome values (-1 not known, 0
// received, 1 not arrived, 2 busy, 3 partial, 4 failed or not sent).
struct JournalRecipient {
    std::string line; // the recipient line as sent (number and personalization fields)
    int outcome = -1;

    // The number: the line up to its first space.
    std::string number() const;
    // Busy, not arrived, partial and failed recipients are sent again by "failed only".
    bool needsResend() const { return outcome >= 1; }
};

struct JournalEntry {
    int64_t id = 0;
    int64_t started = 0; // seconds since the epoch
    int64_t finished = 0; // 0 while running
    std::string program; // "pelodesk", "faxsend", "dovsend"
    int64_t pid = 0; // the process that writes the entry
    JournalState state = JournalState::Running;
    std::string document; // the document's path or name as the user knew it
    int pages = 0;
    bool fine = false; // the first page's resolution
    bool normalForced = false;
    int priority = 2;
    bool followUp = false;
    std::string server;
    std::string uniqueId;
    int duration = -1;
    int speed = -1;
    std::string price;
    std::string errorText;
    int64_t resentFrom = 0; // the entry this one sends again, 0 for none
    std::vector<JournalRecipient> recipients;
    bool hasPages = false; // the ".plr" copy is still kept
    bool hasStatement = false;
};

// What a finished transmission changes in its entry.
struct JournalResult {
    JournalState state = JournalState::Failed;
    std::string uniqueId;
    int duration = -1;
    int speed = -1;
    std::string price;
    std::string errorText;
    // One outcome per recipient, in list order; a shorter list sets the rest
    // to the last value given (a mailing's recipients share one outcome).
    std::vector<int> outcomes;
};

class Journal {
public:
    // Tells whether a process still runs (injected: tests, other systems).
    using ProcessAlive = std::function<bool(int64_t pid)>;
    [[nodiscard]] static bool systemProcessAlive(int64_t pid);

    // Opens or creates the database at path (folders made as needed, 0600).
    // Entries still running whose process is gone become Interrupted. nullptr
    // with *error set when the file cannot be opened or is not a journal.
    static std::unique_ptr<Journal> open(const std::string& path, std::string* error,
                                         ProcessAlive alive = systemProcessAlive);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // $XDG_DATA_HOME/orvalis/sent-faxes.sqlite, else ~/.local/share/orvalis/...;
    // ORVALIS_ROOT=DIR moves it to DIR/data/sent-faxes.sqlite. home/env given for tests.
    static std::string defaultPath(const std::function<const char*(const char*)>& env = {});

    // Starts an entry (state Running, started now unless set) with its
    // recipients and the ".plr" copy; the page copies are then trimmed to
    // maxPageBytes (0: no limit). The new id, or 0 when it could not be written.
    int64_t begin(const JournalEntry& entry, const std::vector<uint8_t>& plr);
    // The same with the ".plr" copy read from a file (empty path or no
    // file: no copy), copied in pieces rather than held in memory.
    int64_t beginFromFile(const JournalEntry& entry, const std::string& plrPath);
    // Records the end of a transmission; false when the entry is missing or
    // the write failed.
    [[nodiscard]] bool finish(int64_t id, const JournalResult& result);
    // Keeps the statement PDF with the entry.
    [[nodiscard]] bool attachStatement(int64_t id, const std::vector<uint8_t>& pdf);

    std::optional<JournalEntry> entry(int64_t id);
    // Newest first. search (case-insensitive) matches a recipient's line, the
    // document, the server id or the comment-free error text; empty lists all.
    std::vector<JournalEntry> list(const std::string& search = {}, int limit = 500);
    std::optional<std::vector<uint8_t>> pages(int64_t id);
    std::optional<std::vector<uint8_t>> statement(int64_t id);

    // Bounds the stored page copies: drops the oldest ones (never a running
    // entry's, never a statement) until their total is at most maxBytes.
    void setMaxPageBytes(int64_t maxBytes) { m_maxPageBytes = maxBytes; }
    int64_t pageBytes();
    void trimPages();

    // The database passes SQLite's integrity check.
    [[nodiscard]] bool integrityOk();
    const std::string& lastError() const { return m_error; }

private:
    Journal(sqlite3* db, ProcessAlive alive);
    [[nodiscard]] bool exec(const char* sql);
    void markInterrupted();
    [[nodiscard]] bool readRecipients(JournalEntry& entry);
    std::optional<std::vector<uint8_t>> blob(int64_t id, const char* kind);
    // begin with a page copy of plrSize bytes (0: none) written by fill.
    int64_t beginEntry(const JournalEntry& entry, uint64_t plrSize, const std::function<bool(sqlite3_blob*)>& fill);

    sqlite3* m_db;
    ProcessAlive m_alive;
    int64_t m_maxPageBytes = 0;
    std::string m_error;
};

} // namespace orvalis

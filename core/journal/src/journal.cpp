/*
 * Stores a transmission as one row in sends, its recipients in recipients and its page copy and
 * statement as blobs in files, tied together by the entry's id. Opening creates the file, applies
 * the schema and marks running entries whose process is gone; entry and list repeat that check
 * before they query. Starting and finishing an entry each run in one transaction, so an early
 * return undoes what was written so far. finish and attachStatement take the id that begin or
 * beginFromFile returned. Trimming deletes old page copies but keeps their entries.
 */
#include "orvalis/journal/journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalis {
namespace {

// Indexed by the numeric value of JournalState, so the order here must follow the enum. The texts
// are also what the database stores, and the SQL below spells out 'running' and 'interrupted'
// itself: changing a text here means changing it there too, and rows already stored would no
// longer be recognised.
constexpr const char* kStateNames[] = {
    "running",
    "accepted",
    "received",
    "not delivered",
    "failed",
    "stopped",
    "follow-up stopped",
    "interrupted",
};

// Version 1 of the layout; user_version tells an older file apart.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sends(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  started INTEGER NOT NULL,
  finished INTEGER NOT NULL DEFAULT 0,
  program TEXT NOT NULL,
  pid INTEGER NOT NULL,
  state TEXT NOT NULL,
  document TEXT NOT NULL,
  pages INTEGER NOT NULL,
  fine INTEGER NOT NULL,
  normal_forced INTEGER NOT NULL,
  priority INTEGER NOT NULL,
  follow_up INTEGER NOT NULL,
  server TEXT NOT NULL,
  unique_id TEXT NOT NULL DEFAULT '',
  duration INTEGER NOT NULL DEFAULT -1,
  speed INTEGER NOT NULL DEFAULT -1,
  price TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT '',
  resent_from INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS recipients(
  send_id INTEGER NOT NULL REFERENCES sends(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  line TEXT NOT NULL,
  outcome INTEGER NOT NULL DEFAULT -1,
  PRIMARY KEY(send_id, position));
CREATE TABLE IF NOT EXISTS files(
  send_id INTEGER NOT NULL REFERENCES sends(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(send_id, kind));
PRAGMA user_version = 1;
)sql";

// A prepared statement that finalizes itself.
class Statement {
public:
    // A failed prepare leaves m_stmt null. The bind calls then do nothing but return an error, and
    // step reports SQLITE_ERROR, so callers can bind without checking and notice the failure when
    // they step.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return m_stmt != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so temporaries such as
    // std::string(kind) may be bound. Parameter indexes start at 1, while the column indexes of
    // the readers below start at 0.
    void bind(int index, const std::string& text) { sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); }
    void bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void bindBlob(int index, const std::vector<uint8_t>& data)
    {
        sqlite3_bind_blob64(m_stmt, index, data.data(), data.size(), SQLITE_TRANSIENT);
    }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    // For statements that return no rows: a row counts as failure here just as an error does.
    bool run() { return step() == SQLITE_DONE; }
    std::string text(int column) const
    {
        // The text is fetched before its length, because the fetch may convert the value and so
        // change its byte count. The result is copied since SQLite's pointer becomes invalid at
        // the next step or finalize. NULL reads as an empty string.
        const unsigned char* t = sqlite3_column_text(m_stmt, column);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }
    int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::vector<uint8_t> bytes(int column) const
    {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        // SQLite returns a null pointer for a blob of length zero as well as for NULL; both become
        // an empty vector.
        return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// A transaction rolled back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start instead of at the first write. A competing
    // writer is therefore met here, after the busy timeout, and not halfway through the inserts.
    // SQLite does not nest BEGIN, so a second Transaction on the same connection is not ok while
    // one is open.
    explicit Transaction(sqlite3* db)
        : m_db(db), m_open(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) { }
    ~Transaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return m_open; }
    bool commit()
    {
        if (!m_open)
            return false;
        // Cleared first so that the destructor does not send a ROLLBACK after the COMMIT.
        m_open = false;
        return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db;
    bool m_open;
};

// readEntry picks these columns by position, so a column added or moved here must be changed there
// too. The two EXISTS columns tell whether a blob is kept without loading it. The text ends after
// FROM so that callers can append their own WHERE.
constexpr const char* kEntryColumns =
    "SELECT id, started, finished, program, pid, state, document, pages, fine, normal_forced, priority, "
    "follow_up, server, unique_id, duration, speed, price, error, resent_from, "
    "EXISTS(SELECT 1 FROM files f WHERE f.send_id = sends.id AND f.kind = 'plr'), "
    "EXISTS(SELECT 1 FROM files f WHERE f.send_id = sends.id AND f.kind = 'statement') FROM sends ";

// Needs a statement standing on a row of kEntryColumns. The recipients stay empty, as they come
// from a second query in readRecipients.
JournalEntry readEntry(const Statement& s)
{
    JournalEntry e;
    e.id = s.integer(0);
    e.started = s.integer(1);
    e.finished = s.integer(2);
    e.program = s.text(3);
    e.pid = s.integer(4);
    // A state text that is not in kStateNames reads as Interrupted, so the row is still listed.
    e.state = journalStateFromName(s.text(5)).value_or(JournalState::Interrupted);
    e.document = s.text(6);
    e.pages = static_cast<int>(s.integer(7));
    e.fine = s.integer(8) != 0;
    e.normalForced = s.integer(9) != 0;
    e.priority = static_cast<int>(s.integer(10));
    e.followUp = s.integer(11) != 0;
    e.server = s.text(12);
    e.uniqueId = s.text(13);
    e.duration = static_cast<int>(s.integer(14));
    e.speed = static_cast<int>(s.integer(15));
    e.price = s.text(16);
    e.errorText = s.text(17);
    e.resentFrom = s.integer(18);
    e.hasPages = s.integer(19) != 0;
    e.hasStatement = s.integer(20) != 0;
    return e;
}

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

const char* journalStateName(JournalState state)
{
    // No range check: the value must be one of the enumerators.
    return kStateNames[static_cast<int>(state)];
}

std::optional<JournalState> journalStateFromName(const std::string& name)
{
    // The match is exact, including case and spaces: "not delivered" gives index 3 and so
    // NotDelivered, while "Not delivered" gives nothing.
    for (size_t i = 0; i < std::size(kStateNames); ++i)
        if (name == kStateNames[i])
            return static_cast<JournalState>(i);
    return std::nullopt;
}

std::string JournalRecipient::number() const
{
    // Without a space find returns npos and substr gives the whole line. "12345 Ann" gives
    // "12345", and a line that starts with a space gives an empty number.
    return line.substr(0, line.find(' '));
}

bool Journal::systemProcessAlive(int64_t pid)
{
    // kill treats zero and negative values as process groups, so they must not reach it.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and just tests whether the process exists. EPERM means that it
    // does exist but belongs to another user, so it counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string Journal::defaultPath(const std::function<const char*(const char*)>& env)
{
    auto get = [&env](const char* name) -> std::string {
        const char* value = env ? env(name) : std::getenv(name);
        // A variable that is set but empty counts as unset, so the next fallback is used.
        return value && *value ? std::string(value) : std::string();
    };
    const std::string root = get("ORVALIS_ROOT");
    if (!root.empty())
        return root + "/data/sent-faxes.sqlite";
    std::string data = get("XDG_DATA_HOME");
    if (data.empty()) {
        const std::string home = get("HOME");
        // Without HOME the path becomes relative to the current folder:
        // "./.local/share/orvalis/sent-faxes.sqlite".
        data = (home.empty() ? std::string(".") : home) + "/.local/share";
    }
    return data + "/orvalis/sent-faxes.sqlite";
}

Journal::Journal(sqlite3* db, ProcessAlive alive)
    : m_db(db), m_alive(std::move(alive)) { }

Journal::~Journal()
{
    // SQLite refuses to close a connection that still has unfinalized statements. The methods keep
    // their Statement objects local, so none is left by now.
    sqlite3_close(m_db);
}

bool Journal::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // The message is allocated by SQLite and must go back through sqlite3_free, which accepts
    // null. It is copied into m_error before that.
    m_error = message ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return false;
}

std::unique_ptr<Journal> Journal::open(const std::string& path, std::string* error, ProcessAlive alive)
{
    auto fail = [error](std::string text) {
        if (error)
            *error = std::move(text);
        return nullptr;
    };
    std::error_code ec;
    const std::filesystem::path file(path);
    // An error from creating the folders is not examined here; if they are missing, the ::open
    // below fails and reports the path with the reason.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // The journal holds the user's documents: for its owner only, made so
    // before SQLite creates its WAL files, which copy its permissions.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(path + ": " + std::strerror(errno));
    ::close(fd);

    sqlite3* db = nullptr;
    // No create flag is needed, because the file exists by now and SQLite takes an empty file as
    // an empty database. FULLMUTEX serializes calls on this connection between threads.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. The message belongs to
        // it, so it is copied before the connection is closed.
        std::string text = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return fail(path + ": " + text);
    }
    // Another program writing to the same journal makes calls wait up to 5000 ms for the lock
    // before they fail. It is set before the first SQL, so the schema statements wait as well.
    sqlite3_busy_timeout(db, 5000);
    // From here on the Journal owns db, so the failure return below closes it. An empty alive
    // function falls back to the system check.
    std::unique_ptr<Journal> journal(new Journal(db, alive ? std::move(alive) : ProcessAlive(systemProcessAlive)));
    // foreign_keys and synchronous are settings of the connection and must be given at every open.
    // The schema can run each time because its tables are created only if absent. A file that is
    // not a database fails here and not in sqlite3_open_v2, which does not read it yet.
    if (!journal->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;") || !journal->exec(kSchema))
        return fail(path + ": " + journal->m_error);
    journal->markInterrupted();
    return journal;
}

void Journal::markInterrupted()
{
    // The ids are collected first and the reading statement is finalized at the end of the block,
    // so the updates do not change the table while it is being scanned.
    std::vector<int64_t> dead;
    {
        Statement s(m_db, "SELECT id, pid FROM sends WHERE state = 'running'");
        while (s.step() == SQLITE_ROW)
            if (!m_alive(s.integer(1)))
                dead.push_back(s.integer(0));
    }
    for (int64_t id : dead) {
        // The state is tested again because the entry may have been finished since the SELECT; a
        // result recorded in between is kept. The finished time is left as it was.
        Statement u(m_db, "UPDATE sends SET state = 'interrupted' WHERE id = ? AND state = 'running'");
        u.bind(1, id);
        u.run();
    }
}

int64_t Journal::begin(const JournalEntry& e, const std::vector<uint8_t>& plr)
{
    // With an empty plr the size is 0 and beginEntry never calls the function, so the entry starts
    // without a page copy.
    return beginEntry(e, plr.size(), [&](sqlite3_blob* blob) {
        return sqlite3_blob_write(blob, plr.data(), static_cast<int>(plr.size()), 0) == SQLITE_OK;
    });
}

int64_t Journal::beginFromFile(const JournalEntry& e, const std::string& plrPath)
{
    // An empty path or a file that cannot be opened leaves size at 0. The function below is then
    // not called and the null file is never read.
    std::FILE* file = plrPath.empty() ? nullptr : std::fopen(plrPath.c_str(), "rb");
    uint64_t size = 0;
    if (file && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
        if (std::fseek(file, 0, SEEK_SET) != 0)
            size = 0;
    }
    // The copy goes into the database in pieces: a long document is never
    // held whole in memory.
    const int64_t id = beginEntry(e, size, [&](sqlite3_blob* blob) {
        // Pieces are 65536 bytes: a file of 150000 bytes is written as 65536, 65536 and 18928.
        std::vector<uint8_t> piece(std::size_t{1} << 16);
        uint64_t at = 0;
        while (at < size) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(piece.size(), size - at));
            // A short read, for example when the file shrank after it was measured, counts as
            // failure and rolls back the entire entry, not just the copy.
            if (std::fread(piece.data(), 1, n, file) != n ||
                sqlite3_blob_write(blob, piece.data(), static_cast<int>(n), static_cast<int>(at)) != SQLITE_OK)
                return false;
            at += n;
        }
        return true;
    });
    if (file)
        std::fclose(file);
    return id;
}

// Takes what is known at the start. The state is written as running whatever e.state says, and id,
// finish time, server id, duration, speed, price and error text are not taken from e. The result 0
// can mean failure because the table's ids start at 1.
int64_t Journal::beginEntry(const JournalEntry& e, uint64_t plrSize, const std::function<bool(sqlite3_blob*)>& fill)
{
    Transaction t(m_db);
    if (!t.ok())
        return 0;
    Statement s(m_db,
                "INSERT INTO sends(started, program, pid, state, document, pages, fine, normal_forced, priority, "
                "follow_up, server, resent_from) VALUES(?,?,?,'running',?,?,?,?,?,?,?,?)");
    s.bind(1, e.started ? e.started : now());
    s.bind(2, e.program);
    // This pid is what markInterrupted tests later, so it must belong to the process that carries
    // out the transmission.
    s.bind(3, e.pid ? e.pid : static_cast<int64_t>(::getpid()));
    s.bind(4, e.document);
    s.bind(5, int64_t{e.pages});
    s.bind(6, int64_t{e.fine});
    s.bind(7, int64_t{e.normalForced});
    s.bind(8, int64_t{e.priority});
    s.bind(9, int64_t{e.followUp});
    s.bind(10, e.server);
    s.bind(11, e.resentFrom);
    if (!s.run()) {
        m_error = sqlite3_errmsg(m_db);
        return 0;
    }
    // Read at once: the inserts into recipients and files below change the last rowid.
    const int64_t id = sqlite3_last_insert_rowid(m_db);
    int64_t position = 0;
    for (const JournalRecipient& r : e.recipients) {
        Statement ins(m_db, "INSERT INTO recipients(send_id, position, line, outcome) VALUES(?,?,?,?)");
        ins.bind(1, id);
        // Positions run from 0 without gaps. finish relies on this when it counts the recipients
        // and updates positions 0 to n-1.
        ins.bind(2, position++);
        ins.bind(3, r.line);
        ins.bind(4, int64_t{r.outcome});
        if (!ins.run())
            return 0;
    }
    if (plrSize > 0) {
        // Blob sizes and offsets are int in SQLite's incremental interface, and fill casts to it.
        // A larger copy stops the entry from being started.
        if (plrSize > static_cast<uint64_t>(INT32_MAX))
            return 0;
        // zeroblob reserves the full length without building it in memory. An incremental write
        // cannot change a blob's size, so plrSize must be the exact length that fill writes.
        Statement ins(m_db, "INSERT INTO files(send_id, kind, data) VALUES(?, 'plr', zeroblob(?))");
        ins.bind(1, id);
        ins.bind(2, static_cast<int64_t>(plrSize));
        if (!ins.run())
            return 0;
        sqlite3_blob* blob = nullptr;
        // The last rowid is now that of the files row just inserted. The 1 opens the blob for
        // writing, and fill runs only if that succeeded.
        const bool filled = sqlite3_blob_open(m_db, "main", "files", "data", sqlite3_last_insert_rowid(m_db), 1, &blob) == SQLITE_OK &&
            fill(blob);
        // Closed on success and failure alike, before the transaction ends; a null handle is
        // accepted.
        sqlite3_blob_close(blob);
        if (!filled)
            return 0;
    }
    if (!t.commit())
        return 0;
    // Comes after the commit because trimPages opens its own transaction. The new entry is
    // running, so its own copy is not among those trimmed.
    trimPages();
    return id;
}

bool Journal::finish(int64_t id, const JournalResult& r)
{
    Transaction t(m_db);
    if (!t.ok())
        return false;
    Statement s(m_db,
                "UPDATE sends SET finished = ?, state = ?, unique_id = ?, duration = ?, speed = ?, price = ?, "
                "error = ? WHERE id = ?");
    s.bind(1, now());
    s.bind(2, std::string(journalStateName(r.state)));
    s.bind(3, r.uniqueId);
    s.bind(4, int64_t{r.duration});
    s.bind(5, int64_t{r.speed});
    s.bind(6, r.price);
    s.bind(7, r.errorText);
    s.bind(8, id);
    // An unknown id updates no row, which SQLite does not treat as an error, so the change count
    // has to tell. The state is not part of the condition: an entry marked interrupted meanwhile
    // still takes its result.
    if (!s.run() || sqlite3_changes(m_db) != 1)
        return false;
    // Without outcomes the recipients keep the values they had. The check also keeps size() - 1
    // below from wrapping around.
    if (!r.outcomes.empty()) {
        Statement count(m_db, "SELECT COUNT(*) FROM recipients WHERE send_id = ?");
        count.bind(1, id);
        const int64_t n = count.step() == SQLITE_ROW ? count.integer(0) : 0;
        for (int64_t i = 0; i < n; ++i) {
            // With five recipients and the outcomes 0, 2 the index k runs 0, 1, 1, 1, 1, which
            // stores 0, 2, 2, 2, 2. Surplus outcomes are ignored.
            const size_t k = std::min(static_cast<size_t>(i), r.outcomes.size() - 1);
            Statement u(m_db, "UPDATE recipients SET outcome = ? WHERE send_id = ? AND position = ?");
            u.bind(1, int64_t{r.outcomes[k]});
            u.bind(2, id);
            u.bind(3, i);
            if (!u.run())
                return false;
        }
    }
    return t.commit();
}

bool Journal::attachStatement(int64_t id, const std::vector<uint8_t>& pdf)
{
    // Selecting from sends inserts nothing when the id is unknown, so the change count is 0 and
    // the call returns false. A second statement for the same entry replaces the first, as
    // (send_id, kind) is the primary key. A single SQL statement is atomic, so no Transaction is
    // used.
    Statement s(m_db, "INSERT OR REPLACE INTO files(send_id, kind, data) SELECT id, 'statement', ? FROM sends WHERE id = ?");
    s.bindBlob(1, pdf);
    s.bind(2, id);
    return s.run() && sqlite3_changes(m_db) == 1;
}

bool Journal::readRecipients(JournalEntry& e)
{
    Statement s(m_db, "SELECT line, outcome FROM recipients WHERE send_id = ? ORDER BY position");
    s.bind(1, e.id);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        e.recipients.push_back({s.text(0), static_cast<int>(s.integer(1))});
    // Tells the normal end of the rows from an error. After an error, e keeps the recipients read
    // up to then.
    return rc == SQLITE_DONE;
}

std::optional<JournalEntry> Journal::entry(int64_t id)
{
    // Checked on every read, so a program that died after this journal was opened shows as
    // interrupted without reopening.
    markInterrupted();
    Statement s(m_db, (std::string(kEntryColumns) + "WHERE id = ?").c_str());
    s.bind(1, id);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    JournalEntry e = readEntry(s);
    // An entry whose recipients cannot be read is given without them.
    (void)readRecipients(e);
    return e;
}

std::vector<JournalEntry> Journal::list(const std::string& search, int limit)
{
    markInterrupted();
    std::vector<JournalEntry> entries;
    // ?1 is used four times but bound once. Ids grow with each new entry, so descending ids list
    // the newest first. LIKE gives % and _ in the search text their wildcard meaning.
    Statement s(m_db, (std::string(kEntryColumns) + "WHERE ?1 = '' OR document LIKE '%' || ?1 || '%' "
                                                    "OR unique_id LIKE '%' || ?1 || '%' OR EXISTS(SELECT 1 FROM recipients r "
                                                    "WHERE r.send_id = sends.id AND r.line LIKE '%' || ?1 || '%') "
                                                    "ORDER BY id DESC LIMIT ?2")
                          .c_str());
    s.bind(1, search);
    s.bind(2, int64_t{limit});
    while (s.step() == SQLITE_ROW)
        entries.push_back(readEntry(s));
    for (JournalEntry& e : entries)
        (void)readRecipients(e); // listed without its recipients when they cannot be read
    return entries;
}

std::optional<std::vector<uint8_t>> Journal::blob(int64_t id, const char* kind)
{
    Statement s(m_db, "SELECT data FROM files WHERE send_id = ? AND kind = ?");
    s.bind(1, id);
    s.bind(2, std::string(kind));
    // No row means that the blob was never stored or has been trimmed. A stored blob of length
    // zero gives an empty vector instead.
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return s.bytes(0);
}

std::optional<std::vector<uint8_t>> Journal::pages(int64_t id)
{
    return blob(id, "plr");
}

std::optional<std::vector<uint8_t>> Journal::statement(int64_t id)
{
    return blob(id, "statement");
}

int64_t Journal::pageBytes()
{
    // SUM over no rows is NULL, which COALESCE turns into 0. Copies of running entries are counted
    // too, though trimPages does not delete them.
    Statement s(m_db, "SELECT COALESCE(SUM(LENGTH(data)), 0) FROM files WHERE kind = 'plr'");
    return s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

void Journal::trimPages()
{
    if (m_maxPageBytes <= 0)
        return;
    int64_t total = pageBytes();
    if (total <= m_maxPageBytes)
        return;
    std::vector<std::pair<int64_t, int64_t>> oldest; // id, size
    {
        // Ordered by entry id, so the oldest entries come first. As running entries are left out,
        // the total can stay above the limit after trimming.
        Statement s(m_db, "SELECT f.send_id, LENGTH(f.data) FROM files f JOIN sends ON sends.id = f.send_id "
                          "WHERE f.kind = 'plr' AND sends.state <> 'running' ORDER BY f.send_id");
        while (s.step() == SQLITE_ROW)
            oldest.emplace_back(s.integer(0), s.integer(1));
    }
    Transaction t(m_db);
    if (!t.ok())
        return;
    for (const auto& [id, size] : oldest) {
        // With a limit of 100 and copies of 60, 50 and 40 the total is 150; dropping the oldest
        // brings it to 90, and the other two stay.
        if (total <= m_maxPageBytes)
            break;
        Statement d(m_db, "DELETE FROM files WHERE send_id = ? AND kind = 'plr'");
        d.bind(1, id);
        // The total is lowered just for copies that were deleted; after a failed delete the loop
        // goes on with the next oldest.
        if (d.run())
            total -= size;
    }
    t.commit();
}

bool Journal::integrityOk()
{
    Statement s(m_db, "PRAGMA integrity_check");
    // SQLite answers with the single row "ok" or with rows that describe problems, so the first
    // row decides. A check that cannot run gives false.
    return s.step() == SQLITE_ROW && s.text(0) == "ok";
}

} // namespace orvalis

/*
 * Keeps accounts, accepted jobs and their recipients in an SQLite database. open must succeed
 * first, since it sets the connection and creates the tables that the other methods use. Each of
 * those methods holds m_mutex for its whole run and works through short-lived prepared statements.
 * addJob stores a job and charges its account in one transaction, then returns the unique id by
 * which setTiffPath and jobsOf find the job again.
 */
#include "internal.h"

#include <sqlite3.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace faxsim {
namespace {

// A prepared statement that finalizes itself.
class Statement {
public:
    // When the SQL does not compile, m_stmt stays null; binding and stepping then return an error
    // code, so callers that test for SQLITE_ROW or SQLITE_DONE notice it at the step.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same handle a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return m_stmt != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary string may be
    // bound. Parameters count from 1, the result columns below from 0.
    void bind(int index, const std::string& text) { sqlite3_bind_text(m_stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT); }
    void bind(int index, long long value) { sqlite3_bind_int64(m_stmt, index, value); }
    int step() { return sqlite3_step(m_stmt); }
    std::string text(int column) const
    {
        // SQLite owns this buffer and may reuse it at the next step, hence the copy; an SQL NULL
        // comes back as an empty string.
        const unsigned char* t = sqlite3_column_text(m_stmt, column);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }
    long long integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

// The handle can exist even after a failed open, and it has to be closed in that case too.
Store::~Store()
{
    if (m_db) {
        sqlite3_close(m_db);
    }
}

// Takes no lock itself: open and addJob call it with m_mutex already held.
bool Store::exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Store::open(const std::filesystem::path& file, std::string* error)
{
    std::lock_guard lock(m_mutex);
    // An empty path gives an in-memory database, which is gone once the connection closes.
    const std::string name = file.empty() ? std::string(":memory:") : file.string();
    // The accounts hold passwords: the database is for its owner only, made
    // so before SQLite creates its journal files, which copy its permissions.
    if (!file.empty()) {
        // The mode counts only when the file is created here, so fchmod follows to narrow a file
        // that already existed. If this open fails, SQLite still makes its own attempt below and
        // reports the outcome.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
    }
    if (sqlite3_open_v2(name.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        *error = "cannot open database " + name + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        return false;
    }
    // Waits up to two seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 2000);
    // The chain stops at the first failure, so sqlite3_errmsg below still describes that
    // statement. Existing tables are kept as they are, which means a changed column list here does
    // not reach an older database.
    const bool ok = exec("PRAGMA journal_mode=WAL") &&
        exec("CREATE TABLE IF NOT EXISTS accounts (user TEXT NOT NULL, grp TEXT NOT NULL, password TEXT NOT NULL,"
             " balance_cents INTEGER NOT NULL, PRIMARY KEY (user, grp))") &&
        exec("CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, unique_id TEXT UNIQUE,"
             " user TEXT NOT NULL, grp TEXT NOT NULL, document TEXT NOT NULL, pages INTEGER NOT NULL,"
             " variant TEXT NOT NULL, follow_up INTEGER NOT NULL, price_cents INTEGER NOT NULL,"
             " created TEXT NOT NULL DEFAULT (datetime('now')))") &&
        exec("CREATE TABLE IF NOT EXISTS recipients (job_id INTEGER NOT NULL REFERENCES jobs(id), idx INTEGER NOT NULL,"
             " number TEXT NOT NULL, line TEXT NOT NULL, final_code INTEGER NOT NULL, outcome INTEGER NOT NULL,"
             " price_cents INTEGER NOT NULL, tiff_path TEXT NOT NULL DEFAULT '', PRIMARY KEY (job_id, idx))");
    if (!ok) {
        *error = std::string("cannot create the tables: ") + sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}

// The balance counts only for a new account. For a known user and group just the password changes:
// an account charged down from 1000 to 700 cents stays at 700 when it is upserted again with 1000.
void Store::upsertAccount(const Account& account)
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "INSERT INTO accounts (user, grp, password, balance_cents) VALUES (?1, ?2, ?3, ?4)"
                       " ON CONFLICT (user, grp) DO UPDATE SET password = excluded.password");
    st.bind(1, account.user);
    st.bind(2, account.group);
    st.bind(3, account.password);
    st.bind(4, account.balanceCents);
    st.step();
}

// The result is empty when no row matches and also when the query itself fails.
std::optional<Account> Store::account(const std::string& user, const std::string& group)
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "SELECT password, balance_cents FROM accounts WHERE user = ?1 AND grp = ?2");
    st.bind(1, user);
    st.bind(2, group);
    if (st.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return Account{user, group, st.text(0), st.integer(1)};
}

// Stores everything or nothing; an empty string tells the caller that nothing was kept.
std::string Store::addJob(const std::string& user, const std::string& group, const ReceivedJob& job,
                          const std::string& document)
{
    std::lock_guard lock(m_mutex);
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // halfway through the inserts.
    if (!exec("BEGIN IMMEDIATE")) {
        return {};
    }
    Statement insert(m_db, "INSERT INTO jobs (user, grp, document, pages, variant, follow_up, price_cents)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, user);
    insert.bind(2, group);
    insert.bind(3, document);
    insert.bind(4, static_cast<long long>(job.pages.size()));
    insert.bind(5, std::string(job.quickVariant ? "quick" : "main"));
    insert.bind(6, static_cast<long long>(job.followUp ? 1 : 0));
    insert.bind(7, job.priceCents);
    if (insert.step() != SQLITE_DONE) {
        exec("ROLLBACK");
        return {};
    }
    // Reliable only because m_mutex is still held: another insert on this connection would replace
    // the value.
    const long long id = sqlite3_last_insert_rowid(m_db);
    char unique[32];
    // Id 42 becomes "FX00000042". Ids beyond eight digits just grow longer, and the largest 64-bit
    // id still fits the buffer.
    std::snprintf(unique, sizeof unique, "FX%08lld", id);
    // The unique id derives from the row id, so the row is first inserted with a NULL unique_id,
    // which the UNIQUE constraint allows.
    Statement setId(m_db, "UPDATE jobs SET unique_id = ?1 WHERE id = ?2");
    setId.bind(1, std::string(unique));
    setId.bind(2, id);
    bool ok = setId.step() == SQLITE_DONE;
    for (std::size_t i = 0; ok && i < job.recipients.size(); ++i) {
        const ReceivedRecipient& r = job.recipients[i];
        Statement row(m_db, "INSERT INTO recipients (job_id, idx, number, line, final_code, outcome, price_cents)"
                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        row.bind(1, id);
        row.bind(2, static_cast<long long>(i));
        row.bind(3, r.number);
        row.bind(4, r.line);
        row.bind(5, static_cast<long long>(r.finalCode));
        row.bind(6, static_cast<long long>(r.outcome));
        // Whole cents by integer division: 100 cents over 3 recipients stores 33 in each row,
        // while the job row keeps the full 100.
        row.bind(7, job.recipients.empty() ? 0 : job.priceCents / static_cast<long long>(job.recipients.size()));
        ok = row.step() == SQLITE_DONE;
    }
    // The charge belongs to the same transaction, so a failed recipient row or commit leaves the
    // balance untouched.
    if (ok) {
        Statement charge(m_db, "UPDATE accounts SET balance_cents = balance_cents - ?1 WHERE user = ?2 AND grp = ?3");
        charge.bind(1, job.priceCents);
        charge.bind(2, user);
        charge.bind(3, group);
        ok = charge.step() == SQLITE_DONE;
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail; the
    // rollback ends it.
    if (!ok || !exec("COMMIT")) {
        exec("ROLLBACK");
        return {};
    }
    return unique;
}

// index is the recipient's position in the job, from 0, as addJob wrote it to idx. An unknown id
// or index changes no row.
void Store::setTiffPath(const std::string& uniqueId, std::size_t index, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db, "UPDATE recipients SET tiff_path = ?1 WHERE idx = ?2 AND job_id = (SELECT id FROM jobs WHERE unique_id = ?3)");
    st.bind(1, path);
    st.bind(2, static_cast<long long>(index));
    st.bind(3, uniqueId);
    st.step();
}

// Newest job first; an empty uniqueId selects all jobs of the account. Both queries run under one
// lock, so no other call on this store changes the rows between them.
std::vector<StoredJob> Store::jobsOf(const std::string& user, const std::string& group, const std::string& uniqueId)
{
    std::lock_guard lock(m_mutex);
    std::vector<StoredJob> jobs;
    std::vector<long long> ids;
    {
        Statement st(m_db, "SELECT id, unique_id, created, document, pages, price_cents FROM jobs"
                           " WHERE user = ?1 AND grp = ?2 AND (?3 = '' OR unique_id = ?3) ORDER BY id DESC");
        st.bind(1, user);
        st.bind(2, group);
        st.bind(3, uniqueId);
        while (st.step() == SQLITE_ROW) {
            // ids[i] stays the row id of jobs[i], which the recipient query below needs.
            ids.push_back(st.integer(0));
            StoredJob job;
            job.uniqueId = st.text(1);
            job.created = st.text(2);
            job.document = st.text(3);
            job.pages = static_cast<int>(st.integer(4));
            job.priceCents = st.integer(5);
            jobs.push_back(std::move(job));
        }
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Statement st(m_db, "SELECT number, final_code, outcome, price_cents FROM recipients WHERE job_id = ?1 ORDER BY idx");
        st.bind(1, ids[i]);
        while (st.step() == SQLITE_ROW) {
            jobs[i].recipients.push_back({st.text(0), static_cast<int>(st.integer(1)), static_cast<int>(st.integer(2)), st.integer(3)});
        }
    }
    return jobs;
}

} // namespace faxsim

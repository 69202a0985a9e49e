// Pieces of the simulator shared between its source files.
#pragma once

#include "orvalis/faxsim/protocol.h"
#include "orvalis/faxsim/server.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace faxsim {

// Rows of the stored jobs, as the account pages list them.
struct StoredRecipient {
    std::string number;
    int finalCode = 0;
    int outcome = -1;
    long long priceCents = 0;
};
struct StoredJob {
    std::string uniqueId;
    std::string created; // UTC, "YYYY-MM-DD HH:MM:SS"
    std::string document; // comment or fax label of the document
    int pages = 0;
    long long priceCents = 0;
    std::vector<StoredRecipient> recipients;
};

// The SQLite store of accounts and jobs. Every call locks; safe from any thread.
class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating) the database file; an empty path keeps it in memory.
    bool open(const std::filesystem::path& file, std::string* error);
    // Adds the account, or updates the password of an existing one (its balance stays).
    void upsertAccount(const Account& account);
    std::optional<Account> account(const std::string& user, const std::string& group);
    // Stores a job with its recipients and charges its price to the account;
    // returns the job's UniqueId (empty when the database refused it).
    std::string addJob(const std::string& user, const std::string& group, const ReceivedJob& job,
                       const std::string& document);
    // Records where a recipient's TIFF was stored.
    void setTiffPath(const std::string& uniqueId, std::size_t index, const std::string& path);
    // The account's jobs, newest first; uniqueId empty gives all of them.
    std::vector<StoredJob> jobsOf(const std::string& user, const std::string& group, const std::string& uniqueId);

private:
    bool exec(const char* sql);
    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
};

// Gives page index of a TIFF into out; false when it cannot be made.
using RasterSource = std::function<bool(std::size_t index, Raster& out)>;
// Writes count pages, taken one at a time from source, as one multi-page
// TIFF (CCITT group 3 one-dimensional, 204 x 196 dpi, 1728 pixels wide).
// Pages without rows are left out. One page is held at a time.
bool writeFaxTiff(const std::filesystem::path& file, std::size_t count, const RasterSource& source, std::string* error);

// Decodes a received page (its coded rows, at most 2256) into out.
bool decodeReceivedPage(const ReceivedPage& page, Raster& out);

// Draws the fields' texts with the recipient's values into the page: lines
// from the field's top, left-aligned, right-aligned or centred as the glyph
// cache says, clipped to the field's rectangle; the direction of writing
// follows from the glyphs' advances.
void drawFields(Raster& page, const std::vector<TextField>& fields,
                const std::vector<std::pair<std::string, std::string>>& values);

// FaxOutcome of a final code: 0 received, 1 not arrived, 2 busy, 3 partial, 4 failed.
int outcomeOfFinalCode(int code);
// A short description of an outcome for pages and logs.
const char* outcomeText(int outcome);

} // namespace faxsim

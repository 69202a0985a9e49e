// faxsim: a local stand-in for the fax service. It speaks the fax server's
// session protocol on 127.0.0.1 (the main program's session and the quick
// sender's variant), decodes every page, keeps what it received (SQLite, TIFF),
// replays scripted outcomes and faults, and serves the account pages over HTTP.
// Tests start one Server per fixture on port 0 and read back what it received.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faxsim {

// The steps of a client session, numbered as the session protocol's step table
// (1 CONNECT ... 19 follow-up), plus VText for the object data of a page.
// The quick sender's "END" after the pages counts as EndPages, its "LOG" as ListEnd.
enum class Step : int {
    Connect = 1,
    Login = 2,
    OptionVr = 3,
    OptionPriority = 4,
    OptionFlid = 5,
    OptionComment = 6,
    OptionEmailAck = 7,
    OptionBurn = 8,
    OptionSafran = 9,
    OptionBlack = 10,
    OptionGood = 11,
    StartDoc = 12,
    PageData = 13, // the reply after one page's data ("PAGE" itself gets none)
    EndPages = 14,
    SendMailing = 15,
    SendTo = 16, // one recipient line ("SENDTO ..." or a bare line in stream mode)
    ListEnd = 17, // "LOG" or "END" after the recipients; its reply carries the UniqueId
    End = 18, // the closing "END" of a session without follow-up
    FollowUp = 19, // the final code line of the follow-up
    VText = 20, // the reply to a "VTEXT" announcement (the one after its payload is plain)
};

// Lower-case step name used by options and the session log ("connect", "pagedata").
const char* stepName(Step step);
// The step for a name of stepName() or its number as text; nullopt when unknown.
std::optional<Step> stepFromName(std::string_view name);

// What a fault does when its step is reached.
enum class FaultAction {
    ReplyCode, // answer `code` (and `text`) instead of the normal reply
    CloseBeforeReply, // close the connection without replying
    CloseAfterReply, // reply normally, then close the connection
    Silent, // neither reply nor read any more; hold the connection until stop()
            // (at PageData from the "PAGE" line on, so the page's upload stalls)
    NormalReply, // reply as usual (after the junk lines, long line and delay)
};

// One scripted fault. junkLines, longLineLength and delayMs apply before the
// reply line whatever the action (for CloseBeforeReply and Silent they are sent
// or waited before closing / going silent).
struct Fault {
    Step step = Step::Connect;
    int occurrence = 1; // the n-th time the step is reached (page 2: PageData, 2)
    FaultAction action = FaultAction::ReplyCode;
    int code = 0; // ReplyCode: the code to answer
    std::string text; // ReplyCode: reply text; empty gives the code's usual text
    int junkLines = 0; // lines that carry no code, sent before the reply line
    int longLineLength = 0; // one line of this many characters sent before the reply line
    int delayMs = 0; // wait before replying
};

// Final code for a recipient number: the first rule whose suffix ends the
// number wins; an empty suffix matches every number.
struct OutcomeRule {
    std::string suffix;
    int finalCode = 210; // the follow-up's final code (210 received, 213 busy, ...)
    int sendToCode = 200; // the reply to this recipient's "SENDTO" line (216 refuses it)
};

// The built-in rules: numbers ending in 12 wrong number (212), 13 busy (213),
// 14 partial (214), 15 server error (215), 16 refused (216), others received (210).
std::vector<OutcomeRule> defaultOutcomeRules();

// One account of the service. Balances are in cents.
struct Account {
    std::string user;
    std::string group;
    std::string password;
    long long balanceCents = 10000;
};

struct ReceivedJob;

struct Config {
    uint16_t port = 0; // 0 takes a free port (see Server::port())
    int httpPort = -1; // -1 no account pages, 0 a free port
    std::filesystem::path dataDir; // database, TIFFs, session log; empty keeps all in memory
    std::vector<Account> accounts; // added (or updated) in the database at start
    std::string keyLetters = "KWTZ"; // the login response's four key letters
    std::optional<int> challenge; // fixed login challenge; random when unset
    std::vector<OutcomeRule> outcomeRules = defaultOutcomeRules();
    std::optional<int> finalCode; // when set, every recipient gets this final code
    // Status lines sent during the follow-up before the final code, whole lines
    // with their code ("202 SPOOL"); empty gives the built-in sequence (SPOOL,
    // NUMEROT, PROTO, PAGE, "PAGE 1", NOP, DUREE, SPEED, PRIX).
    std::vector<std::string> statusLines;
    int statusIntervalMs = 20; // pause between follow-up lines (the quick
                               // sender reads one receive per line)
    std::vector<Fault> faults;
    long long pricePerPageCents = 15; // charged per page and recipient
    long long warnBelowCents = 0; // login answers 201 when the balance is below
    int receiveBufferBytes = 0; // SO_RCVBUF of sessions (small values make uploads block)
    // Deadlines of a session (0: none), each for a whole piece, however
    // slowly its bytes come: one command line, from the moment the session
    // waits for it; and one step's data (a page, a field's payload). A
    // session that misses one is answered 505 and closed.
    int idleTimeoutMs = 30000;
    int stepTimeoutMs = 120000;
    // Connections served at once, and from one client address; beyond, a
    // connection is answered 430 and closed. When the server is near its cap
    // the connection waiting longest without a complete line is closed to
    // make room, so slow clients cannot hold the service shut.
    std::size_t maxSessions = 256;
    std::size_t maxSessionsPerAddress = 16;
    int replyDelayMs = 0; // wait before every step's reply (a slow service)
    // What one session may make the service hold, so a client cannot grow
    // its memory without bound: pages of one document, personalization
    // fields waiting for their page, and the bytes of one field's payload
    // (its text and glyphs). A document's fields together take at most
    // maxFields x maxFieldBytes. Beyond, the step is refused with 501.
    std::size_t maxPages = 1000;
    std::size_t maxFields = 64;
    std::size_t maxFieldBytes = 1024 * 1024;
    // false: a page is acknowledged when its data is in and decoded meanwhile;
    // a page that does not decode refuses ENDPAGES (501). true: each page is
    // decoded before its reply, which is then 501 for a bad page.
    bool decodeBeforeReply = false;
    // Jobs kept in memory for jobs(); older ones stay in the database and TIFFs.
    std::size_t jobsKept = 32;
    // Called on a filing thread once a job is accepted, stored and filed (its
    // TIFFs written, after the client was answered); its pages are coded
    // (raster.rows set, raster.bits empty).
    std::function<void(const ReceivedJob&)> onJobAccepted;
};

// A page as decoded: 1728 pixels per row, 216 bytes per row without padding,
// most significant bit leftmost, bit 1 = white (the suite's raster convention).
struct Raster {
    int width = 1728;
    int rows = 0;
    int bytesPerRow = 216;
    std::vector<uint8_t> bits;
};

// One personalization field announced with "VTEXT" before a page.
struct TextField {
    int left = 0, top = 0, right = 0, bottom = 0; // page pixels, vertical in fine rows
    std::string text; // with its $KEY placeholders
    std::vector<uint8_t> glyphCache; // the 8244-byte header and entries
    std::vector<uint8_t> glyphBitmaps; // the bitmaps in character order
};

struct ReceivedPage {
    // As received, personalization not drawn. The service keeps pages coded
    // (coded below) and decodes them when it files the job; jobs() gives
    // them decoded. rows is known as soon as the page was checked.
    Raster raster;
    std::size_t codedBytes = 0; // page data bytes without the framing
    std::vector<uint8_t> coded; // the page data as received, without the framing
    std::vector<TextField> fields; // the fields announced before this page
};

struct ReceivedRecipient {
    std::string line; // the recipient line as received
    std::string number; // its first word
    std::vector<std::pair<std::string, std::string>> fields; // NAME="value" pairs
    int finalCode = 0; // the outcome's code (210 ... 216)
    int outcome = -1; // FaxOutcome: 0 received, 1 not arrived, 2 busy, 3 partial, 4 failed
    std::filesystem::path tiffPath; // the stored multi-page TIFF (empty without a data folder)
};

// A document the service accepted (its recipient list was closed with LOG or END).
struct ReceivedJob {
    std::string uniqueId;
    std::string user;
    std::string group;
    bool quickVariant = false; // the quick sender's variant of the session
    bool streamMode = false; // recipients sent after "SENDMAILING"
    bool followUp = false; // ended with "LOG"
    std::map<std::string, std::string> options; // "VR" -> "1", "FLID" -> "...", ...
    std::vector<ReceivedPage> pages;
    std::vector<ReceivedRecipient> recipients;
    long long priceCents = 0;
};

class ServerImpl;

// The simulator. start() binds 127.0.0.1 and serves one thread per connection;
// an accepted job's copies (TIFFs) are written by filing threads after its
// client was answered. stop() (also run by the destructor) closes the
// listener and every connection, files every accepted job and joins every
// thread. Inspection calls are safe from any thread at any time.
class Server {
public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the store and the listeners. false with *error set when any fails.
    [[nodiscard]] bool start(std::string* error = nullptr);
    // Idempotent; returns once no thread of the server runs any more.
    void stop();

    uint16_t port() const; // the session port actually bound
    uint16_t httpPort() const; // the account pages' port, 0 when not served

    // The latest accepted jobs (at most Config::jobsKept), oldest first, their
    // pages decoded and their copies filed: a job accepted before the call
    // (its client got its UniqueId) is waited for until it is filed.
    std::vector<ReceivedJob> jobs() const;
    // One JSON object text per finished session, in the order they were
    // recorded (the latest 1000; the data folder's sessions.jsonl keeps every
    // one). A session is recorded once it ended and its job, if any, was
    // filed (the filing's problems are among its violations).
    std::vector<std::string> sessionLog() const;
    // Waits until at least count sessions have been recorded since start
    // (their jobs filed); false on time-out.
    bool waitForSessions(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at least count accepted jobs have been filed since start
    // (the copies of each written, or their failures logged); false on time-out.
    bool waitForFiled(std::size_t count, std::chrono::milliseconds timeout) const;
    // The stored balance of an account, nullopt when unknown.
    std::optional<long long> balanceCents(const std::string& user, const std::string& group) const;
    // Where the database lives (empty when kept in memory).
    std::filesystem::path databasePath() const;

private:
    std::unique_ptr<ServerImpl> m_impl;
};

} // namespace faxsim

// The fax server session protocol of the main program: log in with a
// challenge and response, set the options, upload the pages (object data,
// "PAGE", length-prefixed coded rows), send the recipient lines, then close or
// follow the delivery.
#pragma once

#include "orvalis/net/net_interface.h"
#include "orvalis/net/recipient_list.h"
#include "orvalis/net/session_progress.h"
#include "orvalis/net/transport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// The key letters both clients and the server share by default.
inline constexpr const char* kDefaultLoginKey = "KWTZ";
inline constexpr uint16_t kServerPort = 9001;

// The values of one transmission, filled by the send dialogs.
struct SendJob {
    std::string userId; // "pseudo", 16
    std::string group; // "gfa", 16
    std::string password; // "passwd", 16
    std::string server; // "server", 80
    std::string faxLabelId; // "flid", 40
    int priority = 2; // 2 send to one, 1 urgent, 0 economic, or a scheduled value
    std::string comment; // 39
    bool emailAck = false;
    std::string emailAddress; // 79
    bool burnFlag = false; // the four server list flags; 0 sends "OPTION xxx 0"
    bool safranFlag = false;
    bool blackFlag = false;
    bool goodFlag = false;
    bool normalForced = false;
    bool followUp = false; // real-time follow-up ("PPP")
    bool resendBusy = false; // "BusyAgain"
    bool streamMode = true; // "SpeederFlag"
    std::string ackPrinter; // statement printer, empty for none
    std::string lastFax; // 32, printed on the statement
    std::string lastComment; // 40
    RecipientList* recipients = nullptr; // not owned; read from the start
};

// The results of one transmission, kept until the next one starts.
struct SessionResults {
    int success = 0;
    int faxOutcome = -1; // -1 unknown, 0 received, 1 not arrived, 2 busy, 3 partial, 4 failed
    int duration = -1; // seconds
    int speed = -1; // bauds
    std::string price; // at most 64 characters
    std::string uniqueId; // empty when the list end was answered without an id (201)
    std::string lastErrorText;
    // Set when the job was accepted but something after that went wrong (the
    // closing END failed, the list end came with warning 201); success stays 1.
    std::string warning;
    // The protocol step the session failed at ("connect", "login", "options",
    // "page 2", "recipients", ...); empty when it did not fail.
    std::string failedStep;
    uint32_t lastSocketError = 0;
    bool followUpActive = false;
};

// The pages of the document as the session uploads them. Implemented over the
// document model and the row coder; tests give pages of their own.
// The session codes pages ahead on coder threads of its own. Pages that give
// no readers (openReader) are coded on one coder thread: composePage,
// faxRowCount, codeFaxRow and releasePage are called there, the others on
// the session's thread, but never two calls at the same time (each call
// returns before the next one, whichever thread makes it, begins); pages are
// then composed in order, each once. Pages that give readers are composed
// and coded by the readers, each on a thread of its own, while the session's
// thread calls pageFine and sendObjectData here. Each composed page is
// released.
class SessionPages {
public:
    // The largest coded row: a row of alternating single pixels.
    static constexpr size_t kMaxCodedRowBytes = 1024;

    virtual ~SessionPages() = default;
    virtual int pageCount() const = 0;
    virtual bool pageFine(int index) const = 0;
    // Composes page index for sending (the objects drawn into transmitted
    // pages, line pairs merged when normal mode is forced on a fine page);
    // false when it cannot be made.
    [[nodiscard]] virtual bool composePage(int index, bool normalForced) = 0;
    // Fax rows of the composed page: its rows when portrait, its width when
    // landscape.
    virtual int faxRowCount() const = 0;
    // Codes fax row r of the composed page (T.4 one-dimensional, four leftmost
    // pixels white, padded with zero bits to a byte) at out, which has
    // kMaxCodedRowBytes of room; returns the bytes written, each of them
    // written whole (out is not cleared beforehand).
    virtual size_t codeFaxRow(int row, uint8_t* out) = 0;
    // Lets every object of page index whose tool sends its own data talk to
    // the server through net (owner goes back into the record's functions).
    // false when an object's data was not taken (the transmission fails; a
    // text for LastErrorText goes to *error when given).
    [[nodiscard]] virtual bool sendObjectData(int index, const NetInterface& net, void* owner, std::string* error) = 0;
    // Releases the composed page.
    virtual void releasePage() = 0;
    // Another reader of the same pages, for a coder thread of its own:
    // composePage, faxRowCount, codeFaxRow and releasePage of the reader may
    // run at the same time as calls into this object and into other readers
    // (each reader's own calls never overlap). nullptr (the default): the
    // pages are coded on one thread.
    virtual std::unique_ptr<SessionPages> openReader() { return nullptr; }
};

// The services a session reports to and the values it does not take from the job.
struct SessionServices {
    SessionServices(Messages& m, SessionProgress& p, ConnectionSlot& s)
        : messages(m), progress(p), slot(s) { }

    Messages& messages; // prompts of the transport
    SessionProgress& progress; // reports; silent once the slot is stopped
    ConnectionSlot& slot; // lets another thread stop the session
    std::string loginKey = kDefaultLoginKey; // the four key letters
    uint16_t port = kServerPort;
    TransportTimeouts timeouts{};
    // Threads that code pages ahead when the pages give readers of their own
    // (0: as many as the processor has, at most 3).
    int coderThreads = 0;
    // The transport the session speaks over, not owned; nullptr gives the
    // session one of its own over messages, slot and timeouts. A transport
    // handed in keeps its own messages, slot, time-outs and resolver.
    Transport* transport = nullptr;
    // How the session's own transport resolves host names (empty: getaddrinfo).
    Transport::Resolver resolver;
    // Called after a session accepted without follow-up (clears "AutoMailingFile").
    std::function<void()> accepted;
    // Prints the transmission statement after the fax was received.
    std::function<void(const SendJob&, const SessionResults&)> printStatement;
};

// Runs one whole session for job. Result 1 when the document and the list
// were accepted and the session closed without follow-up, 0 otherwise
// (results tell the follow-up's outcome). results is reset first.
[[nodiscard]] int RunSession(SessionServices& services, const SendJob& job, SessionPages& pages, SessionResults& results);

// The response to the login challenge: each password character (at most 16)
// exclusive-or the low four bits of key letter (challenge + k) mod 4.
std::string ComputeLoginResponse(std::string_view password, int32_t challenge, std::string_view keyLetters);

// The host to connect to: a server text beginning with a dot gets "dovfax"
// (priority 2) or "mailingfax" in front, cut to 80 characters.
std::string sessionHost(std::string_view server, int priority);

// The text CheckReply gives a code ("" for 200); accepted tells whether the
// code is accepted.
std::string checkReplyText(int code, bool* accepted = nullptr);

// The coded page buffer: 2256 rows x 216 bytes x 3.
inline constexpr size_t kCodedPageBufferSize = 1461888;

// Codes the composed page into buffer (grown when a page of unusually busy
// rows needs more room), rows of a 1128-row page twice.
// rowReport is called for row 0 and every 32nd row (16th on a 1128-row page).
// Returns the bytes used.
size_t EncodePageForWire(SessionPages& pages, std::vector<uint8_t>& buffer,
                         const std::function<void(int row, int rows)>& rowReport = {});

// Codes the composed page as EncodePageForWire does, straight in its wire
// form: the bytes SendPageData sends for that coding (blocks of at most 255
// bytes after their length byte, then a zero byte). Returns the bytes used.
size_t EncodePageFramed(SessionPages& pages, std::vector<uint8_t>& buffer,
                        const std::function<void(int row, int rows)>& rowReport = {});

// Frames length bytes as blocks of at most 255 bytes, each after its length
// byte, then a zero byte. 1, or 0 when a piece could not be sent.
[[nodiscard]] int SendPageData(Transport& transport, int connection, const uint8_t* page, size_t length);

} // namespace orvalis

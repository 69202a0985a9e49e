// The pages of a session coded ahead: coder threads render and code the
// next pages into their wire form while the current one is on the wire and
// being acknowledged, so coding and sending overlap.
#pragma once

#include "orvalis/net/session.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvalis {

// Writes a page's coded rows straight in their wire form: blocks of at most
// 255 bytes, each after its length byte, then a zero byte. Rows are coded in
// place; where a row crosses the end of a block, its rest moves on by one
// byte for the next length byte.
class FramedPageWriter {
public:
    // Starts a page in buffer, grown as the rows need it (to 64 KiB at once).
    explicit FramedPageWriter(std::vector<uint8_t>& buffer);
    // Codes fax row `row` of the composed page, twice when doubled.
    void codeRow(SessionPages& pages, int row, bool doubled);
    // Closes the last block and writes the end mark; the bytes to send.
    size_t finish();

private:
    static constexpr size_t kFirstBufferSize = 64 * 1024;

    void reserve(size_t payload);
    // Takes n payload bytes written at the end into the blocks.
    void commit(size_t n);

    std::vector<uint8_t>& m_buffer;
    size_t m_block = 0; // where the open block's length byte is
    size_t m_used = 1; // bytes written, the open block's payload included
    size_t m_fill = 0; // payload bytes in the open block (less than 255)
    uint8_t m_row[SessionPages::kMaxCodedRowBytes] = {};
};

// One page as the coder left it for the session.
struct PreparedPage {
    bool ok = false; // false: the page could not be made
    std::string errorText; // why, when coding threw; empty when composePage refused it
    std::vector<uint8_t> wire; // the page data as it goes on the wire
    size_t length = 0; // bytes of wire to send
    std::vector<std::pair<int, int>> rowReports; // (row, rows) as the coder reached them
    int faxRows = 0; // the composed page's fax rows
};

// Codes the pages of a session ahead of the upload on coder threads of its
// own, at most one page per coder ahead of the one on the wire (a coded page
// buffer each, one more for the page the session sends). When the pages give
// readers of their own (SessionPages::openReader), each coder composes and
// codes from its reader, pages claimed in order and taken by the session in
// order; otherwise one coder makes every call into pages through here and
// none runs at the same time as another (the coder takes them 64 rows at a
// time), so pages need not be safe from two threads; only which thread calls
// changes. A stop of the slot ends the coders and any wait at once.
class PagePrefetcher {
public:
    // The coders a session starts when it is not told: up to kMaxCoders, no
    // more than the processor has threads. Each holds a composed page (about
    // 0.5 MB fine) while it codes: three keep the upload well ahead of the
    // wire with a sender's memory close to that of a one-page document.
    static int defaultCoderCount();
    static constexpr int kMaxCoders = 3;

    // coders: threads that code pages (1 to kMaxCoders; 0 for the default),
    // fewer when pages give fewer readers or there are fewer pages.
    PagePrefetcher(SessionPages& pages, bool normalForced, ConnectionSlot& slot, int coders = 0);
    ~PagePrefetcher();
    PagePrefetcher(const PagePrefetcher&) = delete;
    PagePrefetcher& operator=(const PagePrefetcher&) = delete;

    int pageCount() const { return m_pageCount; }
    // The coder threads working for this session.
    int coderCount() const { return static_cast<int>(m_coders.size()); }
    bool pageFine(int index);
    [[nodiscard]] bool sendObjectData(int index, const NetInterface& net, void* owner, std::string* error);

    // Waits for page index (pages are taken in order, each once); nullptr
    // when the transmission was stopped first.
    const PreparedPage* take(int index);
    // The page taken last left the wire: its buffer goes back to the coders.
    void giveBack();

private:
    static constexpr int kRowsPerTurn = 64;
    enum class SlotState {
        Free,
        Coding,
        Ready,
        Taken
    };
    struct Coder {
        SessionPages* pages = nullptr;
        std::unique_ptr<SessionPages> reader; // pages' own reader, when it gives one
        std::thread thread;
    };

    void code(Coder& coder);
    // Codes page index into page, a few rows at a time (under the pages lock
    // when the coder shares m_pages with the session); false when the coder
    // must end (stop or destruction) before it is done.
    bool prepare(SessionPages& pages, bool shared, int index, PreparedPage& page);
    // Between two turns of rows: lets a waiting call of the session go first
    // (only a coder that shares m_pages holds pagesLock). false when the
    // coder must end.
    bool yieldToSession(std::unique_lock<std::mutex>* pagesLock);
    bool quitting() const { return m_quit.load() || m_slot.stopped(); }
    // Runs call with the pages lock, ahead of the coder's next turn.
    template <typename Call>
    auto withPages(Call call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sessionWaiting;
        }
        std::unique_lock<std::mutex> pagesLock(m_pagesMutex);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_sessionWaiting;
        }
        m_changed.notify_all();
        return call();
    }
    void stopCoders();

    SessionPages& m_pages;
    const bool m_normalForced;
    ConnectionSlot& m_slot;
    const int m_pageCount;
    std::mutex m_pagesMutex; // one call into m_pages at a time
    std::mutex m_mutex; // the slots, m_next, m_end and m_quit
    std::condition_variable m_changed;
    // Page i is coded into slot i % slots: a slot per coder and one for the
    // page on the wire.
    std::vector<PreparedPage> m_prepared;
    std::vector<SlotState> m_state;
    int m_next = 0; // the next page a coder claims
    int m_end = 0; // no page from here on is claimed (the page count, or past a page that failed)
    int m_taken = -1; // the slot the session holds, -1 for none
    std::atomic<int> m_sessionWaiting{0}; // session calls waiting for the pages lock
    std::atomic<bool> m_quit{false};
    std::vector<Coder> m_coders;
};

} // namespace orvalis

#include "page_prefetch.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace orvalis {

// ---------------------------------------------------------------- FramedPageWriter

FramedPageWriter::FramedPageWriter(std::vector<uint8_t>& buffer)
    : m_buffer(buffer)
{
    // A buffer grows as its pages need, and stays grown for the next ones:
    // several coders' buffers hold what their pages took, no more.
    if (m_buffer.size() < kFirstBufferSize)
        m_buffer.resize(kFirstBufferSize);
}

void FramedPageWriter::reserve(size_t payload)
{
    // The payload, a length byte for each block it may open, the end mark.
    const size_t need = m_used + payload + payload / 255 + 2;
    if (need > m_buffer.size())
        m_buffer.resize(std::max(need, m_buffer.size() * 2));
}

void FramedPageWriter::commit(size_t n)
{
    uint8_t* const base = m_buffer.data();
    size_t at = m_used; // where the new bytes begin
    while (m_fill + n >= 255) {
        // The open block is full: its length, then the next block's length
        // byte goes where the rest of the new bytes began.
        const size_t k = 255 - m_fill;
        base[m_block] = 255;
        std::memmove(base + at + k + 1, base + at + k, n - k);
        m_block = at + k;
        at += k + 1;
        n -= k;
        m_fill = 0;
    }
    m_fill += n;
    m_used = at + n;
}

void FramedPageWriter::codeRow(SessionPages& pages, int row, bool doubled)
{
    constexpr size_t kMax = SessionPages::kMaxCodedRowBytes;
    reserve(2 * kMax);
    if (!doubled) {
        commit(std::min(pages.codeFaxRow(row, m_buffer.data() + m_used), kMax));
        return;
    }
    const size_t n = std::min(pages.codeFaxRow(row, m_row), kMax);
    for (int copy = 0; copy < 2; ++copy) {
        std::memcpy(m_buffer.data() + m_used, m_row, n);
        commit(n);
    }
}

size_t FramedPageWriter::finish()
{
    if (m_fill > 0) {
        m_buffer[m_block] = static_cast<uint8_t>(m_fill);
        m_buffer[m_used++] = 0;
    } else {
        // The open block is empty: its length byte is the end mark.
        m_buffer[m_block] = 0;
    }
    return m_used;
}

// ---------------------------------------------------------------- PagePrefetcher

int PagePrefetcher::defaultCoderCount()
{
    const unsigned threads = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(threads, 1, kMaxCoders));
}

PagePrefetcher::PagePrefetcher(SessionPages& pages, bool normalForced, ConnectionSlot& slot, int coders)
    : m_pages(pages), m_normalForced(normalForced), m_slot(slot), m_pageCount(pages.pageCount()), m_end(m_pageCount)
{
    int wanted = coders > 0 ? std::min(coders, kMaxCoders) : defaultCoderCount();
    wanted = std::min(wanted, m_pageCount);
    // Several coders each need a reader of their own; with fewer than two
    // readers one coder shares the pages with the session.
    std::vector<std::unique_ptr<SessionPages>> readers;
    if (wanted > 1)
        for (int i = 0; i < wanted; ++i) {
            std::unique_ptr<SessionPages> reader = m_pages.openReader();
            if (!reader)
                break;
            readers.push_back(std::move(reader));
        }
    if (readers.size() < 2)
        readers.clear();
    const size_t count = std::max<size_t>(readers.size(), 1);
    m_prepared.resize(count + 1);
    m_state.assign(count + 1, SlotState::Free);
    m_coders.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Coder& coder = m_coders[i];
        if (readers.empty()) {
            coder.pages = &m_pages;
        } else {
            coder.reader = std::move(readers[i]);
            coder.pages = coder.reader.get();
        }
    }

    m_slot.setStopWaker([this] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_changed.notify_all();
    });
    try {
        for (Coder& coder : m_coders)
            coder.thread = std::thread([this, &coder] { code(coder); });
    } catch (...) {
        stopCoders();
        throw;
    }
}

PagePrefetcher::~PagePrefetcher()
{
    stopCoders();
}

void PagePrefetcher::stopCoders()
{
    m_slot.setStopWaker({});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit.store(true);
    }
    m_changed.notify_all();
    for (Coder& coder : m_coders)
        if (coder.thread.joinable())
            coder.thread.join();
}

bool PagePrefetcher::pageFine(int index)
{
    return withPages([&] { return m_pages.pageFine(index); });
}

bool PagePrefetcher::sendObjectData(int index, const NetInterface& net, void* owner, std::string* error)
{
    return withPages([&] { return m_pages.sendObjectData(index, net, owner, error); });
}

const PreparedPage* PagePrefetcher::take(int index)
{
    const size_t slot = static_cast<size_t>(index) % m_state.size();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_slot.stopped() || m_state[slot] == SlotState::Ready; });
    if (m_slot.stopped())
        return nullptr;
    m_state[slot] = SlotState::Taken;
    m_taken = static_cast<int>(slot);
    return &m_prepared[slot];
}

void PagePrefetcher::giveBack()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_taken >= 0)
            m_state[static_cast<size_t>(m_taken)] = SlotState::Free;
        m_taken = -1;
    }
    m_changed.notify_all();
}

void PagePrefetcher::code(Coder& coder)
{
    const bool shared = coder.reader == nullptr;
    const size_t slots = m_state.size();
    for (;;) {
        int index = 0;
        size_t slot = 0;
        {
            // Pages are claimed in order; page i waits for its slot to come
            // back from page i - slots.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] {
                return quitting() || m_next >= m_end ||
                    m_state[static_cast<size_t>(m_next) % slots] == SlotState::Free;
            });
            if (quitting() || m_next >= m_end)
                return;
            index = m_next++;
            slot = static_cast<size_t>(index) % slots;
            m_state[slot] = SlotState::Coding;
        }
        // A slot being coded is its coder's until it is marked ready.
        PreparedPage& page = m_prepared[slot];
        try {
            if (!prepare(*coder.pages, shared, index, page))
                return;
        } catch (const std::exception& e) {
            page.ok = false;
            page.errorText = e.what();
        } catch (...) {
            page.ok = false;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state[slot] = SlotState::Ready;
            // The session fails at a page that could not be made: nothing after it is needed.
            if (!page.ok)
                m_end = std::min(m_end, index + 1);
        }
        m_changed.notify_all();
        if (!page.ok)
            return;
    }
}

bool PagePrefetcher::yieldToSession(std::unique_lock<std::mutex>* pagesLock)
{
    if (pagesLock && m_sessionWaiting.load() > 0) {
        pagesLock->unlock();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return quitting() || m_sessionWaiting.load() == 0; });
        }
        pagesLock->lock();
    }
    return !quitting();
}

bool PagePrefetcher::prepare(SessionPages& pages, bool shared, int index, PreparedPage& page)
{
    page.ok = false;
    page.errorText.clear();
    page.length = 0;
    page.rowReports.clear();
    page.faxRows = 0;
    // Only a coder that shares the pages with the session takes the pages lock.
    std::unique_lock<std::mutex> pagesLock(m_pagesMutex, std::defer_lock);
    if (shared)
        pagesLock.lock();
    std::unique_lock<std::mutex>* const lock = shared ? &pagesLock : nullptr;
    if (!yieldToSession(lock))
        return false;
    if (!pages.composePage(index, m_normalForced))
        return true;
    bool done = false;
    try {
        const int rows = pages.faxRowCount();
        page.faxRows = rows;
        // A 1128-row page goes with each row twice.
        const bool doubled = rows == 1128;
        const int every = doubled ? 16 : 32;
        FramedPageWriter writer(page.wire);
        int row = 0;
        for (; row < rows; ++row) {
            if (row % kRowsPerTurn == 0 && row > 0 && !yieldToSession(lock))
                break;
            if (row % every == 0)
                page.rowReports.emplace_back(row, rows);
            writer.codeRow(pages, row, doubled);
        }
        done = row >= rows;
        if (done)
            page.length = writer.finish();
    } catch (...) {
        pages.releasePage();
        throw;
    }
    pages.releasePage();
    page.ok = done;
    return done;
}

} // namespace orvalis

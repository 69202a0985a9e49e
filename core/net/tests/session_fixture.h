// Shared pieces of the session tests: pages of fixed coded rows and a small
// protocol peer that records what the client sent.
#pragma once

#include "loopback_peer.h"

#include "orvalis/base/scripted_messages.h"
#include "orvalis/net/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <map>
#include <mutex>

namespace orvalis::test {

// Pages whose every coded row is rowBytes bytes of the row's index. With
// readers set it gives readers of its own (openReader), one per coder thread;
// their counts add up here, and the hooks are then called from those threads.
class FakePages final : public SessionPages {
public:
    struct Page {
        bool fine = true;
        int rows = 2256;
        size_t rowBytes = 3;
    };
    explicit FakePages(std::vector<Page> pages)
        : m_pages(std::move(pages)) { }

    int pageCount() const override { return static_cast<int>(m_pages.size()); }
    bool pageFine(int index) const override { return m_pages[static_cast<size_t>(index)].fine; }
    bool composePage(int index, bool) override
    {
        m_current = index;
        count(composed);
        return index != refuseCompose;
    }
    int faxRowCount() const override { return m_pages[static_cast<size_t>(m_current)].rows; }
    size_t codeFaxRow(int row, uint8_t* out) override { return codeRow(m_current, row, out); }
    bool sendObjectData(int index, const NetInterface& net, void* owner, std::string* error) override
    {
        if (objectData)
            objectData(index, net, owner);
        if (refuseObjectData && error)
            *error = "refused by the test";
        return !refuseObjectData;
    }
    void releasePage() override { releaseOne(); }
    std::unique_ptr<SessionPages> openReader() override
    {
        if (!readers)
            return nullptr;
        count(opened);
        return std::make_unique<Reader>(*this);
    }

    std::function<void(int, const NetInterface&, void*)> objectData;
    // Called before each row is coded (page, row); may throw.
    std::function<void(int, int)> rowHook;
    // Called after each release.
    std::function<void()> onReleased;
    int refuseCompose = -1; // the page composePage refuses
    bool refuseObjectData = false; // sendObjectData reports a field the server did not take
    bool readers = false; // gives readers for coder threads of their own
    int composed = 0;
    int released = 0;
    int opened = 0; // readers given

private:
    // One coder's reader: its own composed page over the same pages.
    class Reader final : public SessionPages {
    public:
        explicit Reader(FakePages& pages)
            : m_of(pages) { }
        int pageCount() const override { return m_of.pageCount(); }
        bool pageFine(int index) const override { return m_of.pageFine(index); }
        bool composePage(int index, bool) override
        {
            m_current = index;
            m_of.count(m_of.composed);
            return index != m_of.refuseCompose;
        }
        int faxRowCount() const override { return m_of.m_pages[static_cast<size_t>(m_current)].rows; }
        size_t codeFaxRow(int row, uint8_t* out) override { return m_of.codeRow(m_current, row, out); }
        bool sendObjectData(int, const NetInterface&, void*, std::string*) override
        {
            ADD_FAILURE() << "object data goes through the pages, not a reader";
            return false;
        }
        void releasePage() override { m_of.releaseOne(); }

    private:
        FakePages& m_of;
        int m_current = 0;
    };

    void count(int& counter)
    {
        std::lock_guard<std::mutex> lock(m_countMutex);
        ++counter;
    }
    size_t codeRow(int page, int row, uint8_t* out)
    {
        if (rowHook)
            rowHook(page, row);
        const size_t n = m_pages[static_cast<size_t>(page)].rowBytes;
        std::memset(out, row & 0xFF, n);
        return n;
    }
    void releaseOne()
    {
        count(released);
        if (onReleased)
            onReleased();
    }

    std::vector<Page> m_pages;
    int m_current = 0;
    std::mutex m_countMutex; // the counts, when readers add to them
};

// What the protocol peer saw. The peer's thread adds; the test reads through
// snapshot() while the peer may still run.
struct PeerRecord {
    void addLine(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    void addPage(std::vector<uint8_t> pageFrames, std::vector<uint8_t> payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pages.push_back(std::move(payload));
        frames.push_back(std::move(pageFrames));
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> pages; // payload of each page's data
    std::vector<std::vector<uint8_t>> frames;
};

// The protocol peer's behaviour: a reply per command (by its first word, or the
// whole line for the login response), the follow-up lines after LOG, and where
// to drop the connection.
struct PeerScript {
    std::string challenge = "204 6";
    std::map<std::string, std::string> replies; // command word -> reply line
    std::string defaultReply = "200 OK";
    std::string pageAck = "200 OK";
    std::string endReply = "200 UID-4711";
    std::vector<std::string> followUp;
    std::string closeAfter; // command word after which the peer closes without replying
    bool streamRecipients = true;
    // Called with the page's index after its "PAGE" line, before its data is read.
    std::function<void(size_t page)> beforePageData;
};

inline LoopbackPeer::Script protocolPeer(PeerScript script, PeerRecord& record)
{
    return [script, &record](LoopbackPeer::Link& link) {
        std::string line;
        bool loginNext = false;
        bool inMailing = false;
        auto reply = [&](const std::string& word, const std::string& fallback) {
            if (script.closeAfter == word)
                return false;
            auto it = script.replies.find(word);
            link.send((it != script.replies.end() ? it->second : fallback) + "\r\n");
            return true;
        };
        while (link.readLine(line)) {
            record.addLine(line);
            const std::string word = line.substr(0, line.find(' '));
            if (loginNext) {
                loginNext = false;
                if (!reply("LOGIN", script.defaultReply))
                    return;
                continue;
            }
            if (word == "CONNECT") {
                loginNext = true;
                if (!reply("CONNECT", script.challenge))
                    return;
            } else if (word == "PAGE") {
                if (script.beforePageData)
                    script.beforePageData(record.pages.size());
                std::vector<uint8_t> frames, payload;
                if (!link.readPageData(frames, payload))
                    return;
                record.addPage(frames, payload);
                if (!reply("PAGEDATA", script.pageAck))
                    return;
            } else if (word == "SENDMAILING") {
                inMailing = true;
                if (!reply("SENDMAILING", script.defaultReply))
                    return;
            } else if (word == "LOG" || word == "END") {
                inMailing = false;
                if (!reply(word, script.endReply))
                    return;
                if (word == "LOG") {
                    for (const std::string& f : script.followUp)
                        link.send(f + "\r\n");
                    return;
                }
            } else if (inMailing && !line.empty() && line[0] == '+') {
                // stream mode: recipient lines get no reply
            } else {
                if (!reply(word, script.defaultReply))
                    return;
            }
        }
    };
}

inline std::function<void(const std::string&)> failOnViolation()
{
    return [](const std::string& m) { ADD_FAILURE() << m; };
}

} // namespace orvalis::test

// The fixture of the simulator's session tests: a server per test with a
// scratch data folder and the account alice, and the raw client's common
// exchanges (a main program's login and options, one white page, the
// follow-up's status lines, glyph caches for personalization fields).
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace faxsim::test {

using Clock = std::chrono::steady_clock;

inline const Account kAlice{"alice", "team", "s3cret", 10000};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.dataDir = m_dir.path();
        m_config.accounts = {kAlice};
        m_config.statusIntervalMs = 1;
    }
    void TearDown() override
    {
        if (m_server) {
            m_server->stop();
        }
    }
    Server& start()
    {
        m_server = std::make_unique<Server>(m_config);
        std::string error;
        EXPECT_TRUE(m_server->start(&error)) << error;
        return *m_server;
    }
    nlohmann::json lastLog(std::size_t count = 1)
    {
        EXPECT_TRUE(m_server->waitForSessions(count, std::chrono::seconds(5)));
        const auto log = m_server->sessionLog();
        return log.empty() ? nlohmann::json() : nlohmann::json::parse(log.back());
    }
    // Scripts a single fault at step (replacing any others); set its action,
    // code or text on the returned fault before start().
    Fault& faultAt(Step step)
    {
        m_config.faults = {Fault{}};
        m_config.faults.back().step = step;
        return m_config.faults.back();
    }
    // Ends the list with "END", closes and waits for the session; the pages of
    // the first recipient's copy (none when no job was stored).
    std::vector<TiffPage> endListAndReadFirstCopy(RawClient& c)
    {
        EXPECT_EQ(codeOf(c.command("END")), 200);
        c.close();
        lastLog();
        const auto jobs = m_server->jobs();
        if (jobs.empty() || jobs[0].recipients.empty()) {
            return {};
        }
        return readTiff(jobs[0].recipients[0].tiffPath);
    }

    ScratchDir m_dir;
    Config m_config;
    std::unique_ptr<Server> m_server;
};

// The coded form of a page as the clients send it (every row fine).
inline std::vector<uint8_t> coded(const std::vector<uint8_t>& page, int rows = 2256)
{
    return referenceCode(page, rows);
}

// Logs in and sends the options the main program sends for a mailing.
inline void openMainSession(RawClient& c, bool fine = true)
{
    ASSERT_EQ(codeOf(c.login("alice", "team", "s3cret")), 200);
    ASSERT_EQ(codeOf(c.command(std::string("OPTION VR ") + (fine ? "1" : "0"))), 200);
    ASSERT_EQ(codeOf(c.command("OPTION PRIORITY 1")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION FLID Orvalis test")), 200);
    ASSERT_EQ(codeOf(c.command("OPTION COMMENT quarterly <report>")), 200);
    for (const char* list : {"OPTION BURN 0", "OPTION SAFRAN 0", "OPTION BLACK 0", "OPTION GOOD 0"}) {
        ASSERT_EQ(codeOf(c.command(list)), 200);
    }
    ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
}

// One white page, then one recipient line: every reply must be 200.
inline void sendWhitePageTo(RawClient& c, const std::string& recipient = "+33123456789")
{
    ASSERT_EQ(codeOf(c.sendPage(coded(whitePage(2256)))), 200);
    ASSERT_EQ(codeOf(c.command("ENDPAGES")), 200);
    ASSERT_EQ(codeOf(c.command("SENDTO " + recipient)), 200);
}

// Reads the follow-up's status lines (202 and 203) into *status when given;
// returns the first other line: the final code, "<eof>" or "<timeout>".
inline std::string readFollowUpEnd(RawClient& c, std::vector<std::string>* status = nullptr)
{
    for (;;) {
        std::string line = c.readLine();
        if (codeOf(line) != 202 && codeOf(line) != 203) {
            return line;
        }
        if (status) {
            status->push_back(line);
        }
    }
}

// A server stop closes every session and returns at once.
inline void expectStopsAtOnce(Server& server)
{
    const auto before = Clock::now();
    server.stop();
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
}

// ---------------------------------------------------------------------------
// Personalization fields

// A glyph cache where every character from '!' to '~' is a solid 8 x 8 block,
// 10 pixels apart, origin at the block's top left 8 pixels above the baseline.
struct Glyphs {
    std::vector<uint8_t> cache = std::vector<uint8_t>(kGlyphCacheBytes, 0);
    std::vector<uint8_t> bitmaps;
};
inline Glyphs blockGlyphs()
{
    Glyphs g;
    const auto put32 = [&](std::size_t at, int32_t v) { std::memcpy(&g.cache[at], &v, 4); };
    std::memcpy(g.cache.data(), "Block", 5);
    put32(32, 12); // line height
    put32(36, 2); // descent
    for (int c = 32; c < 127; ++c) {
        const std::size_t e = 52 + static_cast<std::size_t>(c) * 32;
        const int16_t advance = 10;
        std::memcpy(&g.cache[e + 28], &advance, 2);
        if (c == ' ') {
            continue;
        }
        put32(e, 32); // 8 rows of 4 bytes
        put32(e + 8, 1);
        put32(e + 12, 8);
        put32(e + 16, 8);
        put32(e + 20, 0);
        put32(e + 24, 8);
        for (int row = 0; row < 8; ++row) {
            g.bitmaps.insert(g.bitmaps.end(), {0xFF, 0x00, 0x00, 0x00});
        }
    }
    return g;
}

inline std::string vtext(RawClient& c, int left, int top, int right, int bottom, const std::string& text, const Glyphs& g)
{
    const std::string announce = "VTEXT " + std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right) +
        " " + std::to_string(bottom) + " " + std::to_string(g.bitmaps.size() + kGlyphCacheBytes) +
        " " + std::to_string(text.size());
    const std::string first = c.command(announce);
    if (codeOf(first) != 200) {
        return first;
    }
    c.sendBytes(text.data(), text.size());
    c.sendBytes(g.cache.data(), g.cache.size());
    c.sendBytes(g.bitmaps.data(), g.bitmaps.size());
    return c.readReply();
}

inline int blackPixels(const std::vector<uint8_t>& page, int left, int top, int right, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            count += isBlack(page, x, y) ? 1 : 0;
        }
    }
    return count;
}

} // namespace faxsim::test

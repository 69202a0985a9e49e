// The account pages over HTTP: balance and job history, values escaped.
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <httplib.h>

namespace faxsim {
namespace {

using test::codeOf;
using test::openMainSession;
using test::RawClient;
using test::readFollowUpEnd;
using test::sendWhitePageTo;
using test::SessionTest;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Account pages

TEST_F(SessionTest, AccountPagesShowBalanceAndJobsEscaped)
{
    // Port 0 lets the system pick a free port, so the test reads the real one from httpPort() and
    // first checks that it is not 0.
    m_config.httpPort = 0;
    // Both names hold characters that mean something in HTML. They therefore have to be escaped on
    // the pages, yet still match the account when a request names them.
    m_config.accounts.push_back({"a<b>", "g&h", "pw", 1234});
    Server& server = start();
    ASSERT_NE(server.httpPort(), 0);
    {
        // The client lives in its own block, so its connection is closed before the pages are
        // requested.
        RawClient c(server.port());
        ASSERT_EQ(codeOf(c.login("a<b>", "g&h", "pw")), 200);
        ASSERT_EQ(codeOf(c.command("OPTION VR 1")), 200);
        ASSERT_EQ(codeOf(c.command("OPTION COMMENT <script>alert(1)</script>")), 200);
        ASSERT_EQ(codeOf(c.command("STARTDOC")), 200);
        ASSERT_NO_FATAL_FAILURE(sendWhitePageTo(c, "+33123456713"));
        ASSERT_EQ(codeOf(c.command("END")), 200);
    }
    lastLog();
    httplib::Client http("127.0.0.1", server.httpPort());
    // The names are percent-encoded: %3C and %3E stand for the angle brackets, and %26 for the
    // ampersand, which unencoded would end the GFA value after "g".
    const auto balance = http.Get("/cgi-bin/solde.cgi?PSEUDO=a%3Cb%3E&GFA=g%26h");
    ASSERT_TRUE(balance);
    EXPECT_EQ(balance->status, 200);
    EXPECT_NE(balance->body.find("a&lt;b&gt;"), std::string::npos);
    EXPECT_NE(balance->body.find("g&amp;h"), std::string::npos);
    // Finding the escaped form does not rule out a raw copy elsewhere on the page, so its absence
    // is checked as well.
    EXPECT_EQ(balance->body.find("a<b>"), std::string::npos);
    // The account began with 1234 cents and the one page sent cost 15, which leaves 1219, shown as
    // 12.19 EUR.
    EXPECT_NE(balance->body.find("12.19 EUR"), std::string::npos) << balance->body;

    const auto stat = http.Get("/cgi-bin/stat.cgi?PSEUDO=a%3Cb%3E&GFA=g%26h&UNIQUE=2");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->status, 200);
    EXPECT_NE(stat->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << stat->body;
    EXPECT_EQ(stat->body.find("<script>"), std::string::npos);
    EXPECT_NE(stat->body.find("+33123456713"), std::string::npos);
    EXPECT_NE(stat->body.find("busy"), std::string::npos);
    EXPECT_NE(stat->body.find("FX00000001"), std::string::npos);

    const auto unknown = http.Get("/cgi-bin/solde.cgi?PSEUDO=nobody&GFA=none");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

} // namespace
} // namespace faxsim

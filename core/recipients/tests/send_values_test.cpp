// Cleaning of the send and setup values.
#include "orvalis/recipients/send_values.h"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

TEST(SendValues, the_comment_of_a_send_is_cleaned)
{
    EXPECT_EQ(cleanComment(""), "no_comment");
    // Replacement works byte by byte: the tab and the two UTF-8 bytes of the first accented letter
    // give three underscores, the two bytes of the last one give two.
    EXPECT_EQ(cleanComment("Prix 2024\t\xC3\xA9t\xC3\xA9"), "Prix_2024___t__");
    EXPECT_EQ(cleanComment(std::string(50, 'x')).size(), 39u);
}

TEST(SendValues, account_texts_keep_printable_ascii_without_spaces)
{
    EXPECT_EQ(accountText(" j dupont\t\xC3\xA9~"), "jdupont~");
    EXPECT_EQ(countryCodeDigits("+44 (0)"), "440");
    // Without a single digit the result falls back to 33; the next check keeps the first 15 of 19
    // digits.
    EXPECT_EQ(countryCodeDigits("abc"), "33");
    EXPECT_EQ(countryCodeDigits("1234567890123456789"), "123456789012345");
}

TEST(SendValues, server_addresses_split_into_host_and_port)
{
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(splitServerAddress("fax.example.net", host, port, 9001));
    EXPECT_EQ(host, "fax.example.net");
    EXPECT_EQ(port, 9001);
    EXPECT_TRUE(splitServerAddress("127.0.0.1:9100", host, port, 9001));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 9100);
    // Both parts must be there, and the port is digits only, from 1 to 65535.
    for (const char* bad : {"", ":9001", "h:", "h:0", "h:65536", "h:12a", "h:123456"})
        EXPECT_FALSE(splitServerAddress(bad, host, port, 9001)) << bad;
}

} // namespace
} // namespace orvalis

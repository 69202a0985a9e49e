// Cleaning of the send and setup values.
#include "orvalis/recipients/send_values.h"

#include "orvalis/base/messages.h"

#include <cstdlib>

namespace orvalis {

namespace {

constexpr size_t kCommentMax = 39;
constexpr size_t kCountryCodeMax = 15;

} // namespace

std::string cleanComment(std::string_view comment)
{
    if (comment.empty()) {
        // The literal stands in when the string table gives no text; either one is cut to the
        // limit.
        const char* none = stringTableText(kStrNoComment);
        return std::string(none ? none : "no_comment").substr(0, kCommentMax);
    }
    // The cut is in bytes and each byte is replaced by one "_", so the length no longer changes.
    std::string out(comment.substr(0, kCommentMax));
    for (char& c : out) {
        // As a signed char, a byte from 128 up would be negative and miss the upper test.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 128)
            c = '_';
    }
    return out;
}

std::string accountText(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c > 32 && c < 127)
            out += c;
    return out;
}

std::string countryCodeDigits(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, kCountryCodeMax))
        if (c >= '0' && c <= '9')
            out += c;
    return out.empty() ? "33" : out;
}

bool splitServerAddress(std::string_view text, std::string& host, uint16_t& port, uint16_t defaultPort)
{
    // Set first, so a text without a port and a refused port both leave the default.
    port = defaultPort;
    // The last colon splits: "a:b:80" gives the host "a:b" and port 80.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        host = std::string(text);
        return !host.empty();
    }
    host = std::string(text.substr(0, colon));
    const std::string digits(text.substr(colon + 1));
    // "host:" is refused, not given the default. Five digits keep strtol far from overflow.
    if (host.empty() || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::strtol(digits.c_str(), nullptr, 10);
    // Five digits still allow 0 and 99999.
    if (n < 1 || n > 65535)
        return false;
    port = static_cast<uint16_t>(n);
    return true;
}

} // namespace orvalis

// The values the send dialogs and the command-line sender clean before they
// go into a transmission or the settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalis {

// The comment as a send to one sends it: empty gives message 95 "no_comment",
// every character at or below 32 or at or above 128 becomes "_"; at most 39.
std::string cleanComment(std::string_view comment);

// An account text of the setup (user id, password, server, group, fax label):
// only printable ASCII characters other than the space are kept.
std::string accountText(std::string_view text);

// The country code of the setup: its digits (at most 15), "33" when none.
std::string countryCodeDigits(std::string_view text);

// Splits "HOST[:PORT]" (port 1..65535, default defaultPort); false when the
// host is empty or the port is not such a number.
[[nodiscard]] bool splitServerAddress(std::string_view text, std::string& host, uint16_t& port, uint16_t defaultPort);

} // namespace orvalis

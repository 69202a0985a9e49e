// The fax service's reading of client lines: commands, the login response,
// recipient lines, VTEXT announcements and their glyph payloads. Pure
// functions over text and bytes, so they are tested and fuzzed on their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faxsim {

enum class CommandKind {
    Connect, // CONNECT user group
    Option, // OPTION NAME value
    StartDoc,
    VText, // VTEXT left top right bottom glyphBytes textLength
    Page,
    EndPages,
    SendMailing,
    SendTo, // SENDTO recipient-line
    Log,
    End,
    Unknown,
};

// One parsed client line. errorCode is 0 when the line is well formed, else the
// reply code it earns: 500 unknown command, 501 bad argument, 504 wrong number
// of parameters.
struct Command {
    CommandKind kind = CommandKind::Unknown;
    int errorCode = 0;
    std::string name; // Connect: user; Option: the option name (upper case as sent)
    std::string value; // Connect: group; Option: the value (rest of the line); SendTo: the line
    std::array<long long, 6> numbers{}; // VText: the six numbers
};

// Longest client line the service reads; a longer one is a protocol violation
// (no client command comes near it, the recipient lines are the longest).
inline constexpr std::size_t kMaxLineLength = 8192;

// Parses a command line (without CR LF). Commands are upper case; arguments
// are separated by single spaces as the clients send them, extra spaces allowed.
Command parseCommand(std::string_view line);

// The login response for password and challenge: character k of the password
// (k < 16) exclusive-or the low four bits of key letter ((challenge + k) mod 4),
// the sum taken as an unsigned 32-bit number.
std::string computeLoginResponse(std::string_view password, int32_t challenge, std::string_view keyLetters);

// A recipient line: the number, then NAME="value" personalization fields.
struct RecipientLine {
    bool ok = false;
    std::string number;
    std::vector<std::pair<std::string, std::string>> fields;
};
// Longest fax number accepted; a typed number is at most 31 characters and
// normalization adds the country code.
inline constexpr std::size_t kMaxNumberLength = 40;
RecipientLine parseRecipientLine(std::string_view line);

// The glyph cache sent after a VTEXT's text: a 52-byte header and 256 entries of 32 bytes.
inline constexpr std::size_t kGlyphCacheBytes = 8244;
struct GlyphEntry {
    int32_t size = 0; // bytes of the bitmap (0: none sent)
    int32_t hasBitmap = 0;
    int32_t width = 0, height = 0;
    int32_t originX = 0, originY = 0;
    int16_t incrementX = 0, incrementY = 0;
    std::size_t offset = 0; // where its bitmap starts in the bitmap bytes
};
struct GlyphCache {
    std::string face;
    int32_t lineHeight = 0;
    int32_t descent = 0;
    int32_t alignment = 0;
    std::array<GlyphEntry, 256> glyphs{};
};
// Largest glyph box accepted (pixels per side); larger boxes are refused so a
// payload cannot make the renderer walk far outside any page.
inline constexpr int32_t kMaxGlyphSide = 4096;
// Reads cache (kGlyphCacheBytes) and checks it against bitmapBytes, the bytes
// that follow it: the sizes must add up to it and each bitmap must hold its box.
// false with *error set otherwise.
[[nodiscard]] bool parseGlyphCache(const uint8_t* cache, std::size_t bitmapBytes, GlyphCache& out, std::string* error);

// The text with each $KEY placeholder replaced by the field of that name
// (nothing when the recipient has no such field) and each "$$" by "$".
std::string fillPlaceholders(std::string_view text, const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace faxsim

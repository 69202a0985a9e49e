/*
 * Turns the text lines and byte blocks of a session into checked values. A command line becomes a
 * Command holding its kind, its arguments and an errorCode when something is wrong; a recipient
 * line becomes a number with named fields, and a glyph cache block becomes a table of 256 entries.
 * The functions share no state and report bad input through what they return, so callers must
 * check the error code, ok or the bool before using the rest. The fields of a recipient line have
 * the shape that the placeholder filling takes as its values.
 */
#include "orvalis/faxsim/protocol.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

namespace faxsim {
namespace {

// Largest glyph payload accepted after a VTEXT: far above 256 glyphs of any
// printable size, low enough that a hostile announcement cannot exhaust memory.
constexpr long long kMaxVTextGlyphBytes = 16LL * 1024 * 1024;
// Longest personalization text a field holds.
constexpr long long kMaxVTextTextLength = 4095;
// Coordinates far outside any page are refused rather than clipped later.
constexpr long long kMaxCoordinate = 1000000;

// The views point into text, whose buffer must outlive them. Runs of spaces collapse, so " 1  2 "
// gives two words; a tab does not separate.
std::vector<std::string_view> splitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// The whole word has to be a number. On "12x" the conversion stores 12 and still returns false, so
// value means nothing until the result is checked.
bool parseInteger(std::string_view word, long long& value)
{
    if (word.empty()) {
        return false;
    }
    const char* first = word.data();
    const char* last = word.data() + word.size();
    // from_chars takes a leading minus but not a plus, so the plus is stepped over here.
    if (*first == '+') {
        ++first;
    }
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last && first != last;
}

std::string_view trimLeadingSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return text;
}

// Builds the value from little-endian bytes, whatever the host's byte order or the alignment of p:
// 01 02 00 00 gives 513.
int32_t readInt32(const uint8_t* p)
{
    const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    return static_cast<int32_t>(v);
}

int16_t readInt16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// The dollar sign is absent because fillPlaceholders restarts the key there instead of ending it.
bool endsKey(char c)
{
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '\'' || c == ',' || c == '.' || c == ':';
}

// Splits at the first space only, so a value keeps its inner spaces. A missing name or value gives
// 504, an unknown name or a bad number 501; name and value are filled in either way.
Command parseOption(std::string_view rest)
{
    Command cmd;
    cmd.kind = CommandKind::Option;
    rest = trimLeadingSpaces(rest);
    const std::size_t space = rest.find(' ');
    cmd.name = std::string(rest.substr(0, space));
    std::string_view value = space == std::string_view::npos ? std::string_view() : trimLeadingSpaces(rest.substr(space + 1));
    cmd.value = std::string(value);
    if (cmd.name.empty() || value.empty()) {
        cmd.errorCode = 504;
        return cmd;
    }
    long long number = 0;
    // The number serves only for the range check and cmd.value stays text. A trailing space makes
    // the conversion fail, so "VR 1 " gets 501.
    if (cmd.name == "VR" || cmd.name == "BURN" || cmd.name == "SAFRAN" || cmd.name == "BLACK" || cmd.name == "GOOD") {
        if (!parseInteger(value, number) || (number != 0 && number != 1)) {
            cmd.errorCode = 501;
        }
    } else if (cmd.name == "PRIORITY") {
        if (!parseInteger(value, number) || number < 0 || number > 99) {
            cmd.errorCode = 501;
        }
    } else if (cmd.name == "FLID" || cmd.name == "COMMENT" || cmd.name == "EMAILACK") {
        // Free text, taken as it stands.
    } else {
        cmd.errorCode = 501;
    }
    return cmd;
}

// Expects exactly six integers: four coordinates, the payload size in bytes and the text length. A
// wrong count gives 504, a word that is no number or is out of range 501.
Command parseVText(std::string_view rest)
{
    Command cmd;
    cmd.kind = CommandKind::VText;
    const auto words = splitWords(rest);
    if (words.size() != 6) {
        cmd.errorCode = 504;
        return cmd;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        if (!parseInteger(words[i], cmd.numbers[i])) {
            cmd.errorCode = 501;
            return cmd;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (cmd.numbers[i] < -kMaxCoordinate || cmd.numbers[i] > kMaxCoordinate) {
            cmd.errorCode = 501;
        }
    }
    // The cast keeps the comparison signed, so a negative size fails the lower bound whatever
    // integer type the constant has.
    if (cmd.numbers[4] < static_cast<long long>(kGlyphCacheBytes) || cmd.numbers[4] > kMaxVTextGlyphBytes) {
        cmd.errorCode = 501;
    }
    if (cmd.numbers[5] < 0 || cmd.numbers[5] > kMaxVTextTextLength) {
        cmd.errorCode = 501;
    }
    return cmd;
}

} // namespace

// The keyword must match exactly and start the line: lower case or a leading space ends in 500.
// The kind is set even when the arguments are wrong, so it does not show that a command was
// accepted.
Command parseCommand(std::string_view line)
{
    const std::size_t space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    Command cmd;
    // Trailing spaces are tolerated because they yield no words: "END  " passes, "END now" gets
    // 504.
    const auto bare = [&](CommandKind kind) {
        cmd.kind = kind;
        if (!splitWords(rest).empty()) {
            cmd.errorCode = 504;
        }
        return cmd;
    };
    if (keyword == "CONNECT") {
        cmd.kind = CommandKind::Connect;
        const auto words = splitWords(rest);
        if (words.size() != 2) {
            cmd.errorCode = 504;
            return cmd;
        }
        cmd.name = std::string(words[0]);
        cmd.value = std::string(words[1]);
        return cmd;
    }
    if (keyword == "OPTION") {
        return parseOption(rest);
    }
    if (keyword == "VTEXT") {
        return parseVText(rest);
    }
    if (keyword == "SENDTO") {
        cmd.kind = CommandKind::SendTo;
        cmd.value = std::string(trimLeadingSpaces(rest));
        if (cmd.value.empty()) {
            cmd.errorCode = 504;
        }
        return cmd;
    }
    // The commands that take no argument.
    static constexpr std::pair<std::string_view, CommandKind> kBareCommands[] = {
        {"STARTDOC", CommandKind::StartDoc},
        {"PAGE", CommandKind::Page},
        {"ENDPAGES", CommandKind::EndPages},
        {"SENDMAILING", CommandKind::SendMailing},
        {"LOG", CommandKind::Log},
        {"END", CommandKind::End},
    };
    for (const auto& [word, kind] : kBareCommands) {
        if (keyword == word) {
            return bare(kind);
        }
    }
    cmd.kind = CommandKind::Unknown;
    cmd.errorCode = 500;
    return cmd;
}

// Combines at most the first 16 password bytes with the low four bits of a key letter each. The
// challenge picks the starting letter: with 5 the indexes run 1, 2, 3, 0 and repeat.
std::string computeLoginResponse(std::string_view password, int32_t challenge, std::string_view keyLetters)
{
    std::string response;
    if (keyLetters.size() < 4) {
        return std::string(password.substr(0, 16));
    }
    for (std::size_t k = 0; k < password.size() && k < 16; ++k) {
        // Unsigned arithmetic keeps the index within 0 to 3 for a negative challenge too; -1
        // starts at 3, where a signed remainder would be negative.
        const uint32_t index = (static_cast<uint32_t>(challenge) + static_cast<uint32_t>(k)) % 4u;
        const auto key = static_cast<unsigned char>(keyLetters[index]);
        // For example 'A' (0x41) with the letter 'C' (0x43) uses the low bits 3 and gives 'B'
        // (0x42).
        response.push_back(static_cast<char>(static_cast<unsigned char>(password[k]) ^ (key & 15u)));
    }
    return response;
}

// An early return can leave the number and some fields already filled, since ok is set only once
// the whole line has parsed.
RecipientLine parseRecipientLine(std::string_view line)
{
    RecipientLine out;
    line = trimLeadingSpaces(line);
    const std::size_t space = line.find(' ');
    const std::string_view number = line.substr(0, space);
    if (number.empty() || number.size() > kMaxNumberLength) {
        return out;
    }
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (!(c >= '0' && c <= '9') && !(c == '+' && i == 0)) {
            return out;
        }
    }
    out.number = std::string(number);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // NAME="value" fields separated by spaces; a value runs to the next
    // double quote that ends the line or is followed by a space.
    for (;;) {
        rest = trimLeadingSpaces(rest);
        if (rest.empty()) {
            break;
        }
        const std::size_t eq = rest.find('=');
        // The length test must come before the indexing, so that an equals sign at the very end is
        // refused instead of read past.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 >= rest.size() || rest[eq + 1] != '"') {
            return out;
        }
        const std::string_view name = rest.substr(0, eq);
        if (name.find(' ') != std::string_view::npos) {
            return out;
        }
        // The first character of the value. It may lie just past the end, in which case find
        // reports no quote and the line is refused.
        std::size_t close = eq + 2;
        for (;;) {
            close = rest.find('"', close);
            if (close == std::string_view::npos) {
                return out;
            }
            // Quotes inside a value survive: in NAME="a"b" the middle quote is followed by b, so
            // the value is a"b.
            if (close + 1 == rest.size() || rest[close + 1] == ' ') {
                break;
            }
            ++close;
        }
        out.fields.emplace_back(std::string(name), std::string(rest.substr(eq + 2, close - eq - 2)));
        rest = rest.substr(close + 1);
    }
    out.ok = true;
    return out;
}

// The cache must hold 52 + 256 * 32 = 8244 readable bytes, and error must not be null. On failure
// out may be partly filled.
bool parseGlyphCache(const uint8_t* cache, std::size_t bitmapBytes, GlyphCache& out, std::string* error)
{
    out = GlyphCache{};
    // The name may fill all 32 bytes without a terminator; then 31 characters are kept.
    const std::size_t faceLength = strnlen(reinterpret_cast<const char*>(cache), 32);
    out.face.assign(reinterpret_cast<const char*>(cache), faceLength < 32 ? faceLength : 31);
    out.lineHeight = readInt32(cache + 32);
    out.descent = readInt32(cache + 36);
    out.alignment = readInt32(cache + 40);
    if (out.lineHeight < 0 || out.lineHeight > kMaxGlyphSide) {
        *error = "line height out of range";
        return false;
    }
    std::size_t offset = 0;
    for (std::size_t c = 0; c < 256; ++c) {
        const uint8_t* e = cache + 52 + c * 32;
        GlyphEntry& g = out.glyphs[c];
        g.size = readInt32(e);
        g.hasBitmap = readInt32(e + 8);
        g.width = readInt32(e + 12);
        g.height = readInt32(e + 16);
        g.originX = readInt32(e + 20);
        g.originY = readInt32(e + 24);
        g.incrementX = readInt16(e + 28);
        g.incrementY = readInt16(e + 30);
        // Bitmaps lie one after another in character order, so sizes 8, 0 and 12 give offsets 0, 8
        // and 8.
        g.offset = offset;
        // offset never passes bitmapBytes, so the subtraction cannot wrap around.
        if (g.size < 0 || static_cast<std::size_t>(g.size) > bitmapBytes - offset) {
            *error = "glyph sizes exceed the announced payload";
            return false;
        }
        if (g.size > 0) {
            if (g.width < 0 || g.height < 0 || g.width > kMaxGlyphSide || g.height > kMaxGlyphSide ||
                g.originX < -kMaxGlyphSide || g.originX > kMaxGlyphSide || g.originY < -kMaxGlyphSide ||
                g.originY > kMaxGlyphSide) {
                *error = "glyph box out of range";
                return false;
            }
            // Rows are padded to 32 bits: a width of 33 takes 8 bytes. The check below ensures
            // that the bitmap holds every row of the box, which drawGlyph relies on when it reads.
            const auto stride = static_cast<std::size_t>((g.width + 31) / 32 * 4);
            if (stride * static_cast<std::size_t>(g.height) > static_cast<std::size_t>(g.size)) {
                *error = "glyph bitmap smaller than its box";
                return false;
            }
        }
        offset += static_cast<std::size_t>(g.size);
    }
    // Leftover bytes are refused as well, so the table accounts for the payload exactly.
    if (offset != bitmapBytes) {
        *error = "glyph sizes do not add up to the announced payload";
        return false;
    }
    return true;
}

// Replaces each "$key" by the first field of that name, and "$$" by one dollar sign. An unknown
// key leaves nothing in the output, and inserted values are not scanned again.
std::string fillPlaceholders(std::string_view text, const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '$') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '$') {
            out.push_back('$');
            i += 2;
            continue;
        }
        // A key runs to the next terminator; a "$" inside starts a new key.
        std::size_t start = i + 1;
        std::size_t j = start;
        while (j < text.size() && !endsKey(text[j])) {
            // In "$AB$CD" only CD is looked up, and AB leaves no output.
            if (text[j] == '$') {
                start = j + 1;
            }
            ++j;
        }
        const std::string_view key = text.substr(start, j - start);
        // A dollar sign directly before a terminator or the end of the text is kept, as in "$ 5".
        if (key.empty()) {
            out.push_back('$');
        } else {
            for (const auto& [name, value] : fields) {
                if (name == key) {
                    out += value;
                    break;
                }
            }
        }
        // The terminator stays in the text and is copied by the next round.
        i = j;
    }
    return out;
}

} // namespace faxsim

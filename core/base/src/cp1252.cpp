/*
 * Converts text between Windows-1252 bytes and UTF-8, one code point at a time. Towards UTF-8 each
 * byte is mapped to its code point and then encoded, which loses nothing. The other way each
 * sequence is decoded and strictly checked, then looked up among the 256 bytes; what has no byte
 * becomes a question mark and is reported to the caller.
 */
#include "orvalis/base/cp1252.h"

namespace orvalis {
namespace {

// Code points of the bytes 0x80 to 0x9F; the other bytes are their own code
// point (0x00-0x7F ASCII, 0xA0-0xFF Latin-1).
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 1000 0xxx
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 1000 1xxx
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 1001 0xxx
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 1001 1xxx
};

// c must be below 0x10000, as three bytes are the longest form written here. That is enough for
// kHigh, whose largest entry is 0x2122.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes the UTF-8 sequence at text[i]: its length, 0 when it is not valid
// (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view text, size_t i, char32_t& c)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    // The smallest code point that needs this length. C0 AF decodes to 0x2F, which is below 0x80,
    // so it is refused as overlong.
    char32_t min = 0;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop so that a sequence cut short by the end of the text is not read past
    // it.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

char32_t cp1252ToUnicode(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

int unicodeToCp1252(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    // Bytes without a character of their own stand in the table as themselves, so U+0081 gives
    // 0x81, while U+2192 is not found and gives -1.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

std::string cp1252ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        appendUtf8(out, cp1252ToUnicode(static_cast<unsigned char>(ch)));
    return out;
}

std::string utf8ToCp1252(std::string_view text, bool* replaced)
{
    std::string out;
    out.reserve(text.size());
    bool lost = false;
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        size_t length = decodeUtf8(text, i, c);
        if (length == 0) {
            out.push_back('?');
            lost = true;
            // Skips one byte only, so a refused ED A0 80 gives three question marks, while a valid
            // character without a byte gives just one.
            ++i;
            continue;
        }
        const int byte = unicodeToCp1252(c);
        if (byte < 0) {
            out.push_back('?');
            lost = true;
        } else {
            out.push_back(static_cast<char>(byte));
        }
        i += length;
    }
    if (replaced)
        *replaced = lost;
    return out;
}

} // namespace orvalis

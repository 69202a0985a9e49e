/*
 * Turns raw text bytes into pages of lines that fit a grid of characters. decodeText produces code
 * points with LF as the one line end, and layoutText relies on that: it breaks lines at LF and
 * would treat a CR as a plain control character. Both work on their arguments alone, know nothing
 * of fonts or dots, and count one code point as one column.
 */
#include "orvalis/convert/text_layout.h"

#include <algorithm>

namespace orvalis::convert {

namespace {

// Windows-1252 code points of 0x80-0x9F (0 where the code page has none).
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Strict UTF-8 (no overlong forms, no surrogates); false on the first fault.
bool decodeUtf8(std::string_view s, std::u32string& out)
{
    // On failure `out` keeps what was decoded so far; the caller has to clear it.
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int n = 0;
        char32_t cp = 0;
        // The lead byte gives the number of bytes that follow. C0 and C1 could start only overlong
        // forms, and F5 and above lie beyond Unicode, so they are refused here.
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is a fault, such as a lone C3 as the last
        // byte.
        if (i + static_cast<std::size_t>(n) >= s.size())
            return false;
        for (int k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0u) != 0x80u)
                return false;
            // E2 82 AC builds up as 2, then 0x82, then 0x20AC, the euro sign.
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // Some lead bytes allow bad values that show only in the sum: E0 80 80 is overlong, ED A0
        // 80 is a surrogate and F4 90 80 80 is above 10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

} // namespace

// Accepts any bytes. A single UTF-8 fault makes the whole text Windows-1252, so the two are not
// mixed within one text.
std::u32string decodeText(std::string_view bytes)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    std::u32string raw;
    if (!decodeUtf8(bytes, raw)) {
        raw.clear();
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            // Outside 0x80-0x9F the byte is its own code point. Bytes without a character, and a
            // zero byte, become a question mark.
            const char32_t cp = (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : c;
            raw.push_back(cp ? cp : U'?');
        }
    }
    // One line end: LF.
    std::u32string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // CR LF gives one line end and a lone CR gives one too, so CR CR LF gives two.
        if (raw[i] == U'\r') {
            text.push_back(U'\n');
            if (i + 1 < raw.size() && raw[i + 1] == U'\n')
                ++i;
        } else {
            text.push_back(raw[i]);
        }
    }
    return text;
}

// Gives at least one page, even for empty text. Limits below 1 are raised to 1, which keeps the
// tab division valid and lets each line take a character.
std::vector<TextPage> layoutText(std::u32string_view text, const TextLayoutOptions& options)
{
    const auto columns = static_cast<std::size_t>(std::max(options.columns, 1));
    const auto lines = static_cast<std::size_t>(std::max(options.linesPerPage, 1));
    const auto tab = static_cast<std::size_t>(std::max(options.tabWidth, 1));
    std::vector<TextPage> pages(1);
    // A new page is opened when a line arrives for a full one, so text that just fills a page is
    // not followed by a blank one.
    auto addLine = [&](std::u32string line) {
        if (pages.back().size() >= lines)
            pages.emplace_back();
        pages.back().push_back(std::move(line));
    };
    std::u32string line;
    bool lineOpen = false; // characters or an explicit end arrived for the current line
    auto flush = [&] {
        addLine(std::move(line));
        // A moved-from string has no promised content, so it is cleared before reuse.
        line.clear();
        lineOpen = false;
    };
    for (const char32_t c : text) {
        if (c == U'\n') {
            flush();
            continue;
        }
        if (c == U'\f') {
            // Closes a line in progress but adds none after a line end. Two form feeds in a row
            // leave a blank page between them.
            if (lineOpen || !line.empty())
                flush();
            pages.emplace_back();
            continue;
        }
        std::u32string piece;
        // Fills up to the next stop: with stops every 4 columns, a tab after one character is 3
        // spaces.
        if (c == U'\t')
            piece.assign(tab - line.size() % tab, U' ');
        else if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            piece = U" ";
        else
            piece = std::u32string(1, c);
        for (const char32_t p : piece) {
            // Wraps when a further character arrives, so a line that is exactly full stays whole.
            // "one two three" at 8 columns: at the "t" the line is "one two "; it is cut at that
            // space, and "three" starts the next.
            if (line.size() == columns) {
                // Wrap at the last space of the line when there is one.
                const std::size_t space = line.find_last_of(U' ');
                if (space != std::u32string::npos && space > 0 && p != U' ') {
                    std::u32string rest = line.substr(space + 1);
                    line.erase(space);
                    flush();
                    line = std::move(rest);
                } else {
                    flush();
                    // A space that would begin the new line after a wrap is dropped.
                    if (p == U' ')
                        continue;
                }
            }
            line.push_back(p);
            lineOpen = true;
        }
    }
    // The last line may lack a line end.
    if (lineOpen || !line.empty())
        flush();
    // A form feed at the very end leaves no empty last page.
    if (pages.size() > 1 && pages.back().empty())
        pages.pop_back();
    return pages;
}

} // namespace orvalis::convert

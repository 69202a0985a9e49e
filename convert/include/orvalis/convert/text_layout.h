// Plain-text layout: decoding (UTF-8, else Windows-1252) and wrapping into
// pages of fixed columns and lines. Pure functions, no font involved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalis::convert {

// The text as code points: UTF-8 when the bytes are valid UTF-8 (a leading
// byte-order mark dropped), otherwise Windows-1252. Line ends CR LF, CR and
// LF all become LF.
[[nodiscard]] std::u32string decodeText(std::string_view bytes);

struct TextLayoutOptions {
    int columns = 80; // characters per line, >= 1
    int linesPerPage = 60; // lines per page, >= 1
    int tabWidth = 8; // tab stops every tabWidth columns, >= 1
};

// One page: its lines, each at most columns characters, without line ends.
using TextPage = std::vector<std::u32string>;

// Lays decoded text out: long lines wrap at the last space that fits (or
// hard at the column limit), tabs expand, a form feed starts a new page,
// control characters become spaces. Always at least one page.
[[nodiscard]] std::vector<TextPage> layoutText(std::u32string_view text, const TextLayoutOptions& options);

} // namespace orvalis::convert

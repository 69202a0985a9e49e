// Windows-1252: the one 8-bit code of the suite's texts. Documents, the
// personalization glyph cache (256 glyphs indexed by these bytes), keys and
// recipient values hold it; the user interface, the clipboard, imported files
// and the settings files hold UTF-8 and convert explicitly with these calls.
#pragma once

#include <string>
#include <string_view>

namespace orvalis {

// The Unicode code point of a Windows-1252 byte. The five bytes the code
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the
// same value, so every byte round-trips.
char32_t cp1252ToUnicode(unsigned char byte);

// The Windows-1252 byte of a code point, or -1 when the code has none.
[[nodiscard]] int unicodeToCp1252(char32_t codePoint);

// Windows-1252 bytes as UTF-8 (never fails).
std::string cp1252ToUtf8(std::string_view text);

// UTF-8 as Windows-1252. A character outside the code, and every byte that is
// not part of valid UTF-8, becomes "?"; *replaced (when given) tells whether
// that happened.
std::string utf8ToCp1252(std::string_view text, bool* replaced = nullptr);

} // namespace orvalis

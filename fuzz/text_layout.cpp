// Fuzzes text decoding and layout: the first two bytes choose columns and
// lines per page; no line is longer than the columns, no page longer than
// its lines, and no character but line ends and form feeds is lost.
#include "orvalis/convert/text_layout.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis::convert;
    if (size < 2)
        return 0;
    TextLayoutOptions o;
    o.columns = 1 + data[0] % 100;
    o.linesPerPage = 1 + data[1] % 70;
    o.tabWidth = 1 + (data[0] >> 4) % 8;
    const std::u32string text = decodeText(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    const auto pages = layoutText(text, o);
    if (pages.empty())
        __builtin_trap();
    size_t inked = 0;
    for (const auto& page : pages) {
        if (page.size() > static_cast<size_t>(o.linesPerPage))
            __builtin_trap();
        for (const auto& line : page) {
            if (line.size() > static_cast<size_t>(o.columns))
                __builtin_trap();
            for (const char32_t c : line)
                inked += c != U' ';
        }
    }
    size_t expected = 0;
    for (const char32_t c : text)
        expected += c > U' ' && !(c >= 0x7F && c < 0xA0);
    if (inked != expected)
        __builtin_trap();
    return 0;
}

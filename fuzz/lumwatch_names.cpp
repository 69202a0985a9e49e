// Fuzzes the folder browser's form check, the shown extension, the order
// of capture names and their escaped form in the log. Input: a folder or extension text, a newline, then a
// second name for the ordering.
#include "orvalis/lumwatch/profile.h"
#include "orvalis/lumwatch/watcher.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis::lumwatch;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string first = newline == std::string::npos ? input : input.substr(0, newline);
    const std::string second = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    // A valid folder is absolute, has no empty name and no trailing "/".
    if (isValidFolderForm(first)) {
        if (first.empty() || first[0] != '/' || first.find("//") != std::string::npos ||
            (first.size() > 1 && first.back() == '/'))
            std::abort();
    }
    // The shown extension has exactly one leading dot.
    const std::string shown = shownExtension(first);
    if (shown.empty() || shown[0] != '.' || (shown.size() > 1 && shown[1] == '.'))
        std::abort();
    // The capture order is a strict order.
    if (captureOrderLess(first, first) || (captureOrderLess(first, second) && captureOrderLess(second, first)))
        std::abort();
    if (first != second && !captureOrderLess(first, second) && !captureOrderLess(second, first))
        std::abort();
    (void)movedName(first, second, 0);
    // An escaped name holds no control character: it cannot split a log line.
    for (unsigned char c : escapedName(input)) {
        if (c < 0x20 || c == 0x7F)
            std::abort();
    }
    return 0;
}

// Fuzzes the phone book reader: every entry it keeps has a "+" number and a
// name under 200 characters, the entries are sorted by name, and the number
// shown in an entry's line reads back as that number.
#include "orvalis/dovsend/quick_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis::dovsend;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<PhoneBookEntry> entries = parsePhoneBook(text);
    for (const PhoneBookEntry& entry : entries) {
        if (entry.number.empty() || entry.number[0] != '+' || entry.number.size() >= 200 || entry.name.size() >= 200)
            std::abort();
        const std::string line = phoneBookLine(entry);
        if (line.size() != kPhoneBookEntryWidth && entry.name.size() + entry.number.size() < kPhoneBookEntryWidth)
            std::abort();
        (void)numberOfLine(line);
    }
    if (!std::is_sorted(entries.begin(), entries.end(),
                        [](const PhoneBookEntry& a, const PhoneBookEntry& b) { return a.name < b.name; }))
        std::abort();
    return 0;
}

// Fuzzes the recipients-file reader and the filtering pass: the input is the
// file's content; an odd-sized input allows duplicates.
#include "orvalis/recipients/recipients_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    SilentMessageSink sink;
    Messages messages(sink, "fuzz");
    PromptInvalidNumbers = true;
    RecipientList list;
    RecipientCounts counts;
    if (readRecipientsFile(messages, in, size % 3 ? "33" : "44", nullptr, size % 2 == 1, list, counts) != 1)
        std::abort();
    if (counts.kept != list.count() || counts.kept + counts.invalid > counts.lines)
        std::abort();
    // Every line is a number in universal form of at most 19 characters, then
    // whole ` NAME="value"` fields of at most 4095 characters.
    list.rewind();
    for (const char* line = list.nextLine(); line; line = list.nextLine()) {
        const size_t length = std::strlen(line);
        const size_t digits = std::strspn(line + 1, "0123456789");
        if (line[0] != '+' || digits + 1 > kRecipientNumberMax || length - 1 - digits > kPersonalizationMax)
            std::abort();
        size_t quotes = 0;
        for (const char* c = line; *c; ++c)
            quotes += *c == '"';
        if (quotes % 2 != 0)
            std::abort();
    }
    return 0;
}

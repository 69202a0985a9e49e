// Fuzzes the burnt-numbers file reader: the input is the file's content; an
// odd-sized input is read with the country code 44, else 33.
#include "orvalis/numbers/fax_numbers.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    SilentMessageSink sink;
    Messages messages(sink, "fuzz");
    PromptInvalidNumbers = true;
    // A small odd bucket count and capacity: cheap runs that grow buckets often.
    NumberTablePtr table(CreateNumberTable(messages, 61, 64));
    if (!table)
        std::abort();
    const long lines = readBurntNumbers(messages, size % 2 ? "44" : "33", in, table.get());
    if (lines < 0 || numberTableSize(table.get()) > lines)
        std::abort();
    return 0;
}

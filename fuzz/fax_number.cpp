// Fuzzes NormalizeFaxNumber and the number tables. Input: the country code up
// to the first newline, then the number text.
#include "orvalis/numbers/fax_numbers.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string code = newline == std::string::npos ? "33" : input.substr(0, newline);
    std::string number = newline == std::string::npos ? input : input.substr(newline + 1);

    SilentMessageSink sink;
    Messages messages(sink, "fuzz");
    PromptInvalidNumbers = true;
    const std::string before = number;
    const int result = NormalizeFaxNumber(messages, code, number, 0);
    if (result != 0 && result != 1)
        std::abort();
    if (result == 0) {
        // An invalid number is left as it was passed.
        if (number != before)
            std::abort();
        return 0;
    }
    // The universal form: "+" and digits only.
    if (number.empty() || number[0] != '+')
        std::abort();
    for (size_t i = 1; i < number.size(); ++i)
        if (number[i] < '0' || number[i] > '9')
            std::abort();

    // Normalizing again changes nothing; a number goes in once.
    std::string again = number;
    if (NormalizeFaxNumber(messages, code, again, 0) != 1 || again != number)
        std::abort();
    // A small odd bucket count and capacity: cheap runs that grow buckets often.
    NumberTablePtr table(CreateNumberTable(messages, 61, 64));
    if (!table || AddTelDoublons(messages, table.get(), number) != 0 ||
        AddTelDoublons(messages, table.get(), number) != 1)
        std::abort();
    if (number.size() < 64 && TestBrules(messages, table.get(), number) != 1)
        std::abort();
    if (number.size() > 1 && number.size() < 65 &&
        TestBrules(messages, table.get(), number.substr(0, number.size() - 1)) != 0)
        std::abort();
    return 0;
}

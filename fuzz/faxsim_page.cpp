// Fuzz target: the simulator's T.4 page decoder over arbitrary page data.
#include "orvalis/faxsim/t4_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    const faxsim::DecodeResult result = faxsim::decodePage(data, size, out, 2256);
    if (result.ok && out.size() != static_cast<size_t>(result.rows) * faxsim::kFaxRowBytes) {
        __builtin_trap();
    }
    return 0;
}

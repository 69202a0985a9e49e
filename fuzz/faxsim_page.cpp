// Fuzz target: the simulator's T.4 page decoder over arbitrary page data,
// and its check without pixels against it.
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
    // The check without pixels comes to the same result.
    const faxsim::DecodeResult checked = faxsim::checkPage(data, size, 2256);
    if (checked.ok != result.ok || checked.rows != result.rows || checked.error != result.error ||
        checked.errorOffset != result.errorOffset) {
        __builtin_trap();
    }
    return 0;
}

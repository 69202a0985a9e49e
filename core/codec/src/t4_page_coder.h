// The page coder's choice of instructions, for the codec's own tests: the
// rows of landscape pages are coded by one of two builds of the same code,
// the one for any processor and one for processors with POPCNT, BMI1 and
// BMI2, picked at run time. Both give the same bytes.
#pragma once

#include "orvalis/codec/t4_codec.h"

namespace orvalis::t4::detail {

enum class Isa {
    Portable, // any processor
    Bmi2 // x86-64 with POPCNT, BMI1 and BMI2
};

// Whether this processor (and this build) can run the coder built for isa.
bool rowCoderAvailable(Isa isa);

// encodePage with the row coder built for isa (the portable one when this
// processor cannot run it).
[[nodiscard]] int encodePageWith(const RasterView& page, CodedPage& out, EncodeProgress* progress, Isa isa);

} // namespace orvalis::t4::detail

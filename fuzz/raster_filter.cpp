// Fuzz target: the raster filter over any CUPS raster stream (as ghostscript
// or anything else in the filter chain might hand it).
#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cups/raster.h>

#include <cstdint>
#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

ssize_t readInput(void* ctx, unsigned char* buffer, size_t bytes)
{
    auto* in = static_cast<Input*>(ctx);
    size_t n = bytes < in->size - in->pos ? bytes : in->size - in->pos;
    std::memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return static_cast<ssize_t>(n);
}

class NullSink final : public orvalis::plr32nt::ByteSink {
public:
    bool write(const void*, size_t) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size, 0};
    cups_raster_t* raster = cupsRasterOpenIO(readInput, &in, CUPS_RASTER_READ);
    NullSink sink;
    orvalis::plr32nt::rasterToOrvalis(raster, sink);
    cupsRasterClose(raster);
    return 0;
}

// A sink that keeps the filters' output in memory.
#pragma once

#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cstddef>
#include <string>

namespace orvalis::plr32nt {

class StringSink final : public ByteSink {
public:
    bool write(const void* data, size_t size) override
    {
        bytes.append(static_cast<const char*>(data), size);
        return true;
    }
    std::string bytes;
};

} // namespace orvalis::plr32nt

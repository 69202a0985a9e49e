// Fuzz target: the raster filter over any CUPS raster stream (as ghostscript
// or anything else in the filter chain might hand it), read as the filter
// reads its input: through the block reader and its header guard.
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class NullSink final : public orvalis::plr32nt::ByteSink {
public:
    bool write(const void*, size_t) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    {
        orvalis::plr32nt::BlockRasterReader reader(fd);
        NullSink sink;
        (void)orvalis::plr32nt::rasterToOrvalis(reader, sink);
    }
    close(fd);
    return 0;
}

// rastertoorvalis: the CUPS filter of the virtual printer "Orvalis".
// Usage (by CUPS): rastertoorvalis job user title copies options [file]
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/filter_main.h"
#include "orvalis/plr32nt/raster_to_orvalis.h"

int main(int argc, char** argv)
{
    using namespace orvalis::plr32nt;
    return runCupsFilter("rastertoorvalis", argc, argv, "Unable to open raster file", [](int fd, const char*) {
        BlockRasterReader input(fd);
        BufferedFdSink out(1);
        return rasterToOrvalis(input, out, nullptr, reportPage);
    });
}

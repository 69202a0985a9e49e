// rastertoorvalis: the CUPS filter of the virtual printer "Orvalis".
// Usage (by CUPS): rastertoorvalis job user title copies options [file]
#include "orvalis/base/fault_trap.h"
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cups/raster.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void onPage(int page)
{
    std::fprintf(stderr, "PAGE: %d 1\n", page);
}

int run(int argc, char** argv)
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    // A cancelled job ends by SIGTERM's default action: nothing is left to tidy.
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        std::fprintf(stderr, "ERROR: Unable to open raster file\n");
        return 1;
    }
    orvalis::plr32nt::FilterResult result;
    {
        orvalis::plr32nt::BlockRasterReader input(fd);
        orvalis::plr32nt::BufferedFdSink out(1);
        result = orvalis::plr32nt::rasterToOrvalis(input.raster(), out, nullptr, onPage);
    }
    if (fd != 0)
        close(fd);
    if (!result.ok) {
        std::fprintf(stderr, "ERROR: %s\n", result.error.c_str());
        return 1;
    }
    if (result.pages == 0)
        std::fprintf(stderr, "INFO: the job had no pages\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A fault that escapes ends the job with an "ERROR: rastertoorvalis: ..."
    // line for CUPS, and the filter fails.
    return orvalis::trapFaults("ERROR: rastertoorvalis", 1, [&] { return run(argc, argv); });
}

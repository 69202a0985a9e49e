// rastertoorvalis: the CUPS filter of the virtual printer "Orvalis".
// Usage (by CUPS): rastertoorvalis job user title copies options [file]
#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cups/raster.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void onPage(int page)
{
    std::fprintf(stderr, "PAGE: %d 1\n", page);
}

class FdSink final : public orvalis::plr32nt::ByteSink {
public:
    explicit FdSink(int fd)
        : m_fd(fd) { }
    bool write(const void* data, size_t size) override
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::write(m_fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
};

} // namespace

int main(int argc, char** argv)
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
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    FdSink out(1);
    orvalis::plr32nt::FilterResult result = orvalis::plr32nt::rasterToOrvalis(raster, out, nullptr, onPage);
    cupsRasterClose(raster);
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

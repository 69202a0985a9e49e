/*
 * Gives the CUPS filters one shared main. run() checks the arguments, opens the input, calls the
 * filter and turns its result into status lines and an exit code. runCupsFilter() puts trapFaults
 * around it, so an escaping fault is reported under the filter's name. reportPage() has the
 * signature of the converters' onPage callback.
 */
#include "orvalis/plr32nt/filter_main.h"

#include "orvalis/base/fault_trap.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace orvalis::plr32nt {

namespace {

int run(int argc, char** argv, const char* cannotOpen,
        const std::function<FilterResult(int fd, const char* options)>& filter)
{
    // argv[0] counts too: five arguments make 6, the optional file 7.
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    // A cancelled job ends by SIGTERM's default action: nothing is left to tidy.
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        std::fprintf(stderr, "ERROR: %s\n", cannotOpen);
        return 1;
    }
    const FilterResult result = filter(fd, argv[5]);
    // Descriptor 0 is standard input, which was not opened here and stays open.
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

void reportPage(int page)
{
    std::fprintf(stderr, "PAGE: %d 1\n", page);
}

int runCupsFilter(const char* name, int argc, char** argv, const char* cannotOpen,
                  const std::function<FilterResult(int fd, const char* options)>& filter)
{
    const std::string where = std::string("ERROR: ") + name;
    return trapFaults(where.c_str(), 1, [&] { return run(argc, argv, cannotOpen, filter); });
}

} // namespace orvalis::plr32nt

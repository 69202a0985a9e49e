// The frame the CUPS filters' main() share. CUPS runs a filter as
//     NAME job user title copies options [file]
// with the job on standard input when no file is named; the filter writes
// the printer language to standard output and its news to standard error
// ("PAGE:", "INFO:", "ERROR:" lines).
#pragma once

#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <functional>

namespace orvalis::plr32nt {

// Prints the "PAGE: n 1" line CUPS counts the pages by.
void reportPage(int page);

// Checks the arguments (a usage line when they are not the above), opens
// the file (its "ERROR:" line cannotOpen when it cannot), runs
// filter(fd, options) on it, then reports the result: "ERROR: why" when it
// failed, "INFO: the job had no pages" when it had none. A fault that
// escapes ends the job with an "ERROR: NAME: ..." line. The exit status of
// the filter: 0 when it succeeded, else 1.
int runCupsFilter(const char* name, int argc, char** argv, const char* cannotOpen,
                  const std::function<FilterResult(int fd, const char* options)>& filter);

} // namespace orvalis::plr32nt

// pdftoorvalis: the CUPS filter of the virtual printer "Orvalis" for PDF
// (after pdftopdf): the same printer language as Ghostscript and
// rastertoorvalis would give, drawn directly.
// Usage (by CUPS): pdftoorvalis job user title copies options [file]
#include "orvalis/base/fault_trap.h"
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/pdf_to_orvalis.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void onPage(int page)
{
    std::fprintf(stderr, "PAGE: %d 1\n", page);
}

// The whole input: the PDF is read at random, so it is held in memory.
bool readAll(int fd, std::vector<uint8_t>& data)
{
    uint8_t block[65536];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.insert(data.end(), block, block + n);
    }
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
        std::fprintf(stderr, "ERROR: Unable to open the PDF file\n");
        return 1;
    }
    std::vector<uint8_t> pdf;
    const bool read = readAll(fd, pdf);
    if (fd != 0)
        close(fd);
    if (!read) {
        std::fprintf(stderr, "ERROR: Unable to read the PDF\n");
        return 1;
    }
    orvalis::plr32nt::PdfPrintSettings settings;
    std::string why;
    if (!orvalis::plr32nt::pdfPrintSettings(std::getenv("PPD"), argv[5], settings, why)) {
        std::fprintf(stderr, "ERROR: %s\n", why.c_str());
        return 1;
    }
    orvalis::plr32nt::FilterResult result;
    {
        orvalis::plr32nt::BufferedFdSink out(1);
        // One thread: the pages are drawn one by one (see ConvertOptions::threads).
        result = orvalis::plr32nt::pdfToOrvalis(pdf.data(), pdf.size(), settings, out, 1, onPage);
    }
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
    // A fault that escapes ends the job with an "ERROR: pdftoorvalis: ..."
    // line for CUPS, and the filter fails.
    return orvalis::trapFaults("ERROR: pdftoorvalis", 1, [&] { return run(argc, argv); });
}

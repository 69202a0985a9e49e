// pdftoorvalis: the CUPS filter of the virtual printer "Orvalis" for PDF
// (after pdftopdf): the same printer language as Ghostscript and
// rastertoorvalis would give, drawn directly.
// Usage (by CUPS): pdftoorvalis job user title copies options [file]
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/filter_main.h"
#include "orvalis/plr32nt/pdf_to_orvalis.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvalis::plr32nt;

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

FilterResult convert(int fd, const char* options)
{
    FilterResult failed;
    std::vector<uint8_t> pdf;
    if (!readAll(fd, pdf)) {
        failed.error = "Unable to read the PDF";
        return failed;
    }
    PdfPrintSettings settings;
    if (!pdfPrintSettings(std::getenv("PPD"), options, settings, failed.error))
        return failed;
    BufferedFdSink out(1);
    // A thread per processor draws the pages (see ConvertOptions::threads).
    return pdfToOrvalis(pdf.data(), pdf.size(), settings, out, 0, reportPage);
}

} // namespace

int main(int argc, char** argv)
{
    return runCupsFilter("pdftoorvalis", argc, argv, "Unable to open the PDF file", convert);
}

// Fuzz target: the PDF filter over any job: the input's first line is the
// job's options string (as CUPS passes it), the rest the PDF.
#include "orvalis/plr32nt/pdf_to_orvalis.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

class NullSink final : public orvalis::plr32nt::ByteSink {
public:
    bool write(const void*, size_t) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, '\n', size < 256 ? size : 256));
    const size_t optionBytes = end ? static_cast<size_t>(end - data) : 0;
    const std::string options(reinterpret_cast<const char*>(data), optionBytes);
    const size_t skip = end ? optionBytes + 1 : 0;
    orvalis::plr32nt::PdfPrintSettings settings;
    std::string why;
    if (!orvalis::plr32nt::pdfPrintSettings(nullptr, options.c_str(), settings, why))
        return 0;
    NullSink sink;
    (void)orvalis::plr32nt::pdfToOrvalis(data + skip, size - skip, settings, sink, 1);
    return 0;
}

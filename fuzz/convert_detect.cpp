// Fuzzes type detection and the decoders that run in this process (PDF,
// PNG, JPEG, TIFF, text); PostScript goes to an outside interpreter and is
// left out. Every page a conversion makes is a whole fax page.
#include "orvalis/convert/convert.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis::convert;
    const DocumentType type = detectType(data, size);
    if (!isConvertible(type) || type == DocumentType::PostScript)
        return 0;
    ConvertOptions options;
    options.resolution = (size & 1) ? orvalis::kNormal : orvalis::kFine;
    const ConvertResult r = convertData(data, size, "fuzz", options);
    if (r.ok() != r.message.empty())
        __builtin_trap();
    for (const auto& page : r.pages) {
        const auto& h = page->header;
        if (page->raster.size() != static_cast<size_t>(h.rows) * static_cast<size_t>(page->stride) || h.width < 1128)
            __builtin_trap();
    }
    if (!r.ok() && !r.pages.empty())
        __builtin_trap();
    return 0;
}

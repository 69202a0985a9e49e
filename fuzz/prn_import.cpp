// Fuzzes the printer-language import over a memory stream, read at once and
// with its pages left in the bytes.
#include "orvalis/doc/prn_import.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvalis::FaxDocument doc;
    // Seeds are whole files; other inputs are read as the stream after the introducer.
    const size_t skip = orvalis::isPrinterOutput(data, size) ? 4 : 0;
    orvalis::ByteReader reader(data + skip, size - skip);
    orvalis::importPrinterPages(reader, doc);
    // Every page the import makes is a full fax page.
    for (int n = 1; n <= doc.pageCount(); ++n) {
        const orvalis::FaxPage* page = doc.page(n);
        if (!page || page->header.width != 1728 || page->raster.size() != size_t(page->header.rows) * 216)
            __builtin_trap();
    }
    // Left in the bytes and decoded when used, the same pages.
    orvalis::FaxDocument stored;
    orvalis::importStoredPrinterPages(orvalis::FileBytes::inMemory(std::vector<uint8_t>(data, data + size)), skip, stored);
    if (stored.pageCount() != doc.pageCount())
        __builtin_trap();
    for (int n = 1; n <= doc.pageCount(); ++n) {
        orvalis::FaxPage* page = stored.page(n);
        if (!(page->raster == doc.page(n)->raster) || page->header.resolution != doc.page(n)->header.resolution ||
            !page->raster.drop())
            __builtin_trap();
    }
    return 0;
}

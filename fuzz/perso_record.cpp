#include "perso_field.h"

#include "orvalis/base/cp1252.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The record, the input padded with zeros or cut to its size.
    std::vector<uint8_t> record(perso::kRecordSize, 0);
    std::memcpy(record.data(), data, std::min(size, record.size()));
    perso::PersoField field;
    field.adopt(record.data());
    if (field.text().size() >= perso::kTextSize || field.face().size() >= perso::kFaceSize ||
        field.size() < perso::kMinSize || field.size() > perso::kMaxSize)
        std::abort();
    // Large sizes are valid but slow to build: the layout is what is fuzzed.
    if (field.size() > 48)
        field.setSize(field.size() % 48 + 1);
    field.rebuildCache();
    std::vector<uint8_t> surface(320 * 90, 255);
    perso::GraySurface gray{surface.data(), 320, 90, 320};
    perso::drawField(field, gray);

    // The 8-bit text both ways.
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool replaced = false;
    const std::string narrow = orvalis::utf8ToCp1252(text, &replaced);
    if (orvalis::utf8ToCp1252(orvalis::cp1252ToUtf8(narrow), &replaced) != narrow || replaced)
        std::abort();
    return 0;
}

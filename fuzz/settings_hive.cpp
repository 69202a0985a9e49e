// Fuzz target: a hive file's text as the settings store reads it.
#include "hive_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    hive::Model model;
    std::string error;
    if (!hive::parse(text, model, error))
        return 0;

    // What was read is written back and reads the same again.
    std::string written = hive::serialize(model);
    hive::Model again;
    if (!hive::parse(written, again, error))
        std::abort();
    if (hive::serialize(again) != written)
        std::abort();
    for (const auto& key : again.keys)
        if (!model.find(key.path))
            std::abort();
    return 0;
}

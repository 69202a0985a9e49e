// Fuzz target: a stored password value as the settings store reads it.
#include "orvalis/config/settings.h"
#include "orvalis/platform/sodium_password.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// One key for the whole run, in a private temporary folder.
orvalis::SodiumPasswordProtection& protection()
{
    static orvalis::SodiumPasswordProtection* p = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvalis-fuzz-XXXXXX").string();
        char* folder = ::mkdtemp(pattern.data());
        return new orvalis::SodiumPasswordProtection(std::string(folder ? folder : ".") + "/password.key");
    }();
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string stored(reinterpret_cast<const char*>(data), size);
    // The first byte chooses between the input as it stands and the input
    // behind the version prefix, so the fuzzer reaches the decoder quickly.
    if (size > 0 && (data[0] & 1))
        stored = orvalis::kPasswordPrefix + stored.substr(1);
    std::string plain = orvalis::readStoredPassword(stored, protection(), orvalis::kPasswordSize);
    if (plain.size() >= orvalis::kPasswordSize)
        std::abort();

    // A password that was read protects and reads back unchanged.
    if (!plain.empty()) {
        std::string sealed = orvalis::storedPassword(plain, protection());
        if (sealed.empty() || orvalis::readStoredPassword(sealed, protection(), orvalis::kPasswordSize) != plain)
            std::abort();
    }
    return 0;
}

// The machine hive of the platform's TOML settings store (ORVALIS_ROOT, which
// the spooler passes through its SetEnv, moves it).
#include "machine_registry.h"
#include "orvalis/platform/toml_registry.h"

#include <cstdio>

namespace orvalis::kst {

std::unique_ptr<Registry> openMachineRegistry()
{
    // Hive problems go to the job's log as debug lines; no value text is in them.
    return std::make_unique<TomlRegistry>(HivePaths::fromEnvironment(), [](const std::string& path, const std::string& problem) {
        std::fprintf(stderr, "DEBUG: kst: %s: %s\n", path.c_str(), problem.c_str());
    });
}

} // namespace orvalis::kst

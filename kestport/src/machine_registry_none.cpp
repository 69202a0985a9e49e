// Without the platform's settings store the backend finds no key: every job
// then fails with the monitor's registry message.
#include "machine_registry.h"

namespace orvalis::kst {

std::unique_ptr<Registry> openMachineRegistry()
{
    return std::make_unique<MemoryRegistry>();
}

} // namespace orvalis::kst

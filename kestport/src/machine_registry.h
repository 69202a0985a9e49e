// The machine hive the backend reads "path" and "ext" from.
#pragma once

#include "orvalis/base/registry.h"

#include <memory>

namespace orvalis::kst {

// The settings store of this machine (ORVALIS_ROOT moves it); never null.
std::unique_ptr<Registry> openMachineRegistry();

} // namespace orvalis::kst

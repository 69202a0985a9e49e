// What the build says about itself, for About boxes and --help texts.
#pragma once

namespace orvalis {

// The suite's version as the build was configured with it ("2.2.13.4").
const char* suiteVersion();
// The day this build was compiled, as "YYYY-MM-DD".
const char* buildDate();

} // namespace orvalis

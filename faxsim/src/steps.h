// The session's step names and the reply texts the service answers with.
#pragma once

#include "orvalis/faxsim/server.h"

#include <string>

namespace faxsim {

// The text that goes with a reply code when no other is given ("Bad setup").
const char* usualText(int code);

// The step of an "OPTION NAME value" line; an unknown name counts as GOOD.
Step optionStep(const std::string& name);

// Whether the main program's reply check takes the code as accepted.
inline bool accepted(int code)
{
    return code == 200 || code == 201;
}

} // namespace faxsim

// The faxsim program's command line, parsed into a server configuration.
#pragma once

#include "orvalis/faxsim/server.h"

#include <string>
#include <string_view>
#include <vector>

namespace faxsim {

struct ProgramOptions {
    Config config;
    bool help = false;
};

// Parses the arguments after the program name. false with *error set when an
// option is unknown or its value is malformed.
//   --port N (default 9001; 0 a free port)   --data DIR   --http-port N (default 0, a free port; -1 none)
//   --accounts USER:GROUP:PASSWORD[:CENTS] ...   --accounts-file FILE (the same, one per line)
//   --key-letters ABCD   --challenge N
//   --final-code N   --rule SUFFIX=FINAL[/SENDTO]   --rules FILE ("SUFFIX FINAL [SENDTO]" lines)
//   --status-line "202 TEXT" (repeatable)
//   --status-interval MS   --price-per-page CENTS   --idle-timeout MS   --reply-delay MS
//   --fault STEP[#N]:ACTION[,junk=K][,long=L][,delay=MS][,text=TEXT] (repeatable)
//     ACTION: code=NNN | close | close-after | silent | none
[[nodiscard]] bool parseProgramOptions(const std::vector<std::string>& args, ProgramOptions& out, std::string* error);

// One --fault value, as above.
[[nodiscard]] bool parseFault(std::string_view text, Fault& out, std::string* error);

// The usage text printed by --help.
const char* usageText();

} // namespace faxsim

// The names a tool plug-in exports, as the dynamic loader sees them.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace orvalis::tool_testkit {

// The functions (strong or weak) the shared library at path defines for
// others; empty when nm cannot read it.
inline std::set<std::string> exportedFunctions(const std::string& path)
{
    std::set<std::string> exported;
    FILE* pipe = popen(("nm -D --defined-only " + path).c_str(), "r");
    if (!pipe)
        return exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char kind = 0;
        char name[400];
        if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 && (kind == 'T' || kind == 'W'))
            exported.insert(name);
    }
    pclose(pipe);
    return exported;
}

} // namespace orvalis::tool_testkit

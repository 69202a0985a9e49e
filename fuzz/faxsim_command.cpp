// Fuzz target: the simulator's reading of client lines. The input is split
// into lines as the session reads them; each line goes through the command
// parser and, as a recipient line, through the recipient parser and the
// placeholder filling; an input long enough also serves as a glyph payload.
#include "orvalis/faxsim/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        std::string line;
        for (const char c : input.substr(start, end - start)) {
            if (c != '\r' && line.size() < faxsim::kMaxLineLength) {
                line.push_back(c);
            }
        }
        const faxsim::Command cmd = faxsim::parseCommand(line);
        if (cmd.kind == faxsim::CommandKind::SendTo) {
            line = cmd.value;
        }
        const faxsim::RecipientLine recipient = faxsim::parseRecipientLine(line);
        if (recipient.ok) {
            (void)faxsim::fillPlaceholders(line, recipient.fields);
        }
        (void)faxsim::computeLoginResponse(line, static_cast<int32_t>(size), "KWTZ");
        start = end + 1;
    }
    if (size >= faxsim::kGlyphCacheBytes) {
        faxsim::GlyphCache cache;
        std::string error;
        (void)faxsim::parseGlyphCache(data, size - faxsim::kGlyphCacheBytes, cache, &error);
    }
    return 0;
}

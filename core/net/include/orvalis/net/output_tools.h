// The object tools of a program folder for a program without a user
// interface (faxsend): the tool host library "DLLS/ToolHost.so" loads them
// and offers them as the file format's tool host and as the session's page
// objects. The program opens that library at run time, so it stays free of
// the toolkit the tools draw with.
#pragma once

#include "orvalis/doc/plr_format.h"
#include "orvalis/net/document_pages.h"

#include <cstdint>

namespace orvalis {

class OutputTools : public CadreToolHost, public PageObjects {
public:
    // True when a loaded tool other than the unknown-object one handles code.
    virtual bool hasTool(uint32_t code) = 0;
    // The result of loading: the number of modules, or a negative code
    // (-3 no "DLLS/Unknown.so", -2 too many tools, -1 out of memory).
    virtual int loadResult() const = 0;
    // Calls every tool's Destroy and frees the host. Documents whose objects
    // these tools made must be freed before.
    virtual void release() = 0;

protected:
    ~OutputTools() override = default;
};

} // namespace orvalis

// The export of "DLLS/ToolHost.so": loads the tools below programFolder.
// nullptr when memory runs out; never throws.
extern "C" {
typedef orvalis::OutputTools* (*OrvOpenOutputToolsFn)(const char* programFolder);
}
#define ORV_OPEN_OUTPUT_TOOLS_EXPORT "OpenOutputTools"
#define ORV_TOOL_HOST_LIBRARY "DLLS/ToolHost.so"

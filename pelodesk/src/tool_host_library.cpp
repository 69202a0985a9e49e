// "DLLS/ToolHost.so": the tool host for programs without a user interface.
// faxsend opens it at run time when it reads a ".plr", so the tools draw the
// objects into the sent pages while faxsend itself links no toolkit.
#include "orvalis/net/output_tools.h"
#include "orvalis/pelodesk/tool_host.h"

#include <QThreadPool>

#include <new>

namespace {

using namespace orvalis;

class LibraryTools final : public OutputTools {
public:
    explicit LibraryTools(const char* programFolder)
    {
        m_result = m_host.loadTools(programFolder ? programFolder : ".", nullptr, nullptr);
    }

    CadreTool* findTool(uint32_t code) override { return m_host.findTool(code); }
    CadreTool* toolOf(const Cadre& cadre) override { return m_host.toolOf(cadre); }
    void drawObjects(const FaxPage& page, uint8_t* image, size_t stride) override
    {
        try {
            m_host.drawObjects(page, image, stride);
        } catch (...) {
            // A failed drawing leaves the page as its raster stands.
        }
    }
    bool sendObjectData(const FaxPage& page, const NetInterface& net, void* owner, std::string* error) override
    {
        try {
            return m_host.sendObjectData(page, net, owner, error);
        } catch (...) {
            return false;
        }
    }
    bool hasTool(uint32_t code) override
    {
        ToolModule* m = m_host.findModule(code);
        return m && code != ORV_TYPE_UNKNOWN;
    }
    int loadResult() const override { return m_result; }
    void release() override
    {
        m_host.shutdown(nullptr);
        delete this;
        // Drawing may have started the toolkit's worker threads; they end
        // here, not while the program is already exiting.
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    ~LibraryTools() override = default;

    pelodesk::ToolHost m_host;
    int m_result = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) orvalis::OutputTools* OpenOutputTools(const char* programFolder)
{
    try {
        return new (std::nothrow) LibraryTools(programFolder);
    } catch (...) {
        return nullptr;
    }
}

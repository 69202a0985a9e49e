// The object tool host: finds and loads the tool plug-ins, keeps one
// ToolModule per plug-in, and calls them to create, draw, free, save and load
// objects. Plug-ins are never unloaded while the program runs.
#pragma once

#include "orvalis/base/fault_trap.h"
#include "orvalis/doc/document.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/net/document_pages.h"
#include "orvalis/tools/orvalis_tool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace orvalis {
class Messages;
}

namespace orvalis::pelodesk {

// Calls one function of a plug-in: a missing function gives 0, and so does an
// exception that escapes the plug-in (a C++ tool that lets one through), which
// is logged under `name`. Every call of the host into a tool goes through here.
template <typename Fn, typename... Args>
int32_t callTool(const char* name, Fn fn, Args... args) noexcept
{
    if (!fn)
        return 0;
    return trapFaults<int32_t>(name, 0, [&]() -> int32_t {
        if constexpr (std::is_void_v<decltype(fn(args...))>) {
            fn(args...);
            return 1;
        } else {
            return fn(args...);
        }
    });
}

// Results of loadTools besides a module count.
enum ToolLoadResult : int {
    kToolsNoMemory = -1, // a record could not be allocated (message 103)
    kToolsTooMany = -2, // more than ORV_MAX_TOOL_MODULES modules (message 102)
    kToolsNoUnknown = -3, // "DLLS/Unknown.so" missing or unusable (message 101)
};

// A 1-bit page image the draw operation paints on (bit 1 = white, MSB leftmost).
struct MonoTarget {
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t stride = 0;
    int32_t resolution = 1; // 1 fine, 0 normal
    int32_t orientation = 0; // 0 portrait, 1 landscape
};

// A rectangle in page pixels; right and bottom exclusive.
struct PageRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Receives the outline (page pixels) of an object whose tool drew nothing,
// for the view to frame it in cyan.
using FailedDrawSink = std::function<void(const PageRect& frame)>;

class LoadedTool;

// The host's name of a type code ("Line", "Perso", ...); "" for codes no
// tool of the suite uses.
const char* toolTypeName(uint32_t code);

class ToolHost final : public CadreToolHost, public PageObjects {
public:
    ToolHost();
    ~ToolHost() override;
    ToolHost(const ToolHost&) = delete;
    ToolHost& operator=(const ToolHost&) = delete;

    // Loads "DLLS/Unknown.so" and every "Tools/*.so" (in name order) below
    // programFolder, calling each Init with mainWindow and callback. Returns
    // the number of registered modules, or a ToolLoadResult; modules
    // registered before a stop stay usable. Call once.
    [[nodiscard]] int loadTools(const std::string& programFolder, ToolWindow mainWindow, HostCallback callback);
    // Shows message 101, 102 or 103 (exclamation icon) for a negative result.
    static void reportLoadResult(int result, Messages& messages);

    // The modules in list order (the last loaded first, Unknown last).
    std::vector<ToolModule*> modules() const;
    // The plug-ins with a command, button and menu item (all but Unknown).
    std::vector<ToolModule*> commandTools() const;
    ToolModule* findModule(uint32_t code) const;
    ToolModule* findByCommand(int commandId) const;

    // CadreToolHost
    CadreTool* findTool(uint32_t code) override;
    CadreTool* toolOf(const Cadre& cadre) override;

    // A new object of module on page (appended on top), display rectangle as
    // given and page rectangle pageRect; InitDataCadre gives it data when the
    // tool has it. nullptr when memory runs out.
    Cadre* createObject(FaxPage& page, ToolModule& module, const CadreRect& displayRect, const PageRect& pageRect);
    // Releases the object's data through its tool and frees the record (the
    // caller has unlinked it).
    void freeObject(Cadre* object);
    // An independent copy of source: the whole record with its own point
    // nodes and its own tool data (CopyDataCadre; none when the tool has no
    // such export, the source has no data or the copy fails). Not linked to
    // any page. nullptr when memory runs out.
    Cadre* duplicateObject(const Cadre& source);

    // PageObjects, for the transmission: objects of tools with output bit 0
    // drawn onto the page image (rows stride bytes apart, 1 = white); objects
    // of tools with output bit 1 and QueryNetData send their data, the
    // transport given as their window; false when a tool reports that its
    // data was not taken (the transmission then fails; error stays as it is).
    void drawObjects(const FaxPage& page, uint8_t* image, size_t stride) override;
    [[nodiscard]] bool sendObjectData(const FaxPage& page, const NetInterface& net, void* owner, std::string* error) override;

    // Draws one object onto target through its tool's DrawCadre, on an 8-bit
    // gray temporary surface at fine resolution (a normal page's line axis
    // doubled, then row pairs folded back keeping black). Only pixels inside
    // clip are changed. Returns 1 when drawn, 0 when skipped or when the tool
    // drew nothing (then failed receives the outline).
    [[nodiscard]] int drawObject(MonoTarget& target, Cadre& object, const PageRect& clip, const FailedDrawSink& failed = {});

    // The page for output: its raster with every object of a tool with output
    // bit 0 drawn on it, rows padded to 16 bits (*stride set). forceNormal
    // merges each line pair of a fine page keeping black. Empty when memory runs out.
    std::vector<uint8_t> renderPageForOutput(const FaxPage& page, bool forceNormal, int32_t* stride);
    // The empty-page check before sending: true when every page has ink
    // (scanned from the last byte of a page of the current resolution down
    // to byte 1).
    bool pagesHaveInk(const FaxDocument& document, int32_t currentResolution);

    // The personalization keys of every object of every page, in page and
    // object order, as the tools' GetPersoKeys report them (one
    // ORV_PERSO_KEYS_SIZE buffer per object), each key followed by a line feed.
    std::string persoKeys(const FaxDocument& document) const;

    // Calls Destroy on every module (once); the libraries stay loaded.
    void shutdown(ToolWindow pageWindow);

private:
    LoadedTool* adapterOf(const ToolModule* module) const;
    [[nodiscard]] int tryLoad(const std::string& path, bool unknown, ToolWindow mainWindow, HostCallback callback);

    std::vector<std::unique_ptr<LoadedTool>> m_tools; // list order: head first
    bool m_shutDown = false;
};

} // namespace orvalis::pelodesk

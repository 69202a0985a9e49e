// The object tools a ".plr" needs, for faxsend: the tool host library
// "DLLS/ToolHost.so" of the program folder, opened at run time, loads the
// tool plug-ins of "Tools/" so that objects are drawn into the sent pages.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/net/document_pages.h"

#include <set>
#include <string>

namespace orvalis {
class OutputTools;
}

namespace faxsend {

// The folder of the running program (where "DLLS/" and "Tools/" are looked
// for when the settings name none); "." when it cannot be found.
std::string executableFolder();

class DocumentTools final : public orvalis::CadreToolHost {
public:
    // Opens programFolder/DLLS/ToolHost.so and loads the tools; without it
    // every object counts as one whose tool is missing.
    explicit DocumentTools(const std::string& programFolder);
    // Calls the tools' Destroy: documents loaded with these tools must be gone.
    ~DocumentTools() override;
    DocumentTools(const DocumentTools&) = delete;
    DocumentTools& operator=(const DocumentTools&) = delete;

    // CadreToolHost for loading: remembers every type code without its own tool.
    orvalis::CadreTool* findTool(uint32_t code) override;
    orvalis::CadreTool* toolOf(const Cadre& cadre) override;

    // What the session draws and sends the objects with; nullptr without the library.
    orvalis::PageObjects* pageObjects();
    // "" when every object read had its tool; else the message naming the
    // type codes whose tools could not be loaded.
    std::string missingToolsMessage() const;

private:
    std::string m_folder;
    std::string m_libraryError;
    orvalis::OutputTools* m_tools = nullptr;
    std::set<uint32_t> m_missing;
};

} // namespace faxsend

/*
 * Loads the tool host library from the program's folder at run time and finds through it the tools
 * for a document's objects. If the library, its entry point or the tools fail to load, the
 * constructor stores the reason instead of throwing, and the lookups return null while there is no
 * tool set. findTool gathers the codes it could not serve, so missingToolsMessage is only complete
 * once the document's objects have been looked up.
 */
#include "orvalis/faxsend/object_tools.h"

#include "orvalis/net/output_tools.h"
#include "orvalis/tools/orvalis_tool.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace faxsend {

using namespace orvalis;

std::string executableFolder()
{
    char path[4096] = {};
    // readlink writes no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    // "/opt/fax/faxsend" gives "/opt/fax".
    return slash == std::string::npos || slash == 0 ? std::string(".") : text.substr(0, slash);
}

DocumentTools::DocumentTools(const std::string& programFolder)
    : m_folder(programFolder)
{
    const std::string library = programFolder + "/" + ORV_TOOL_HOST_LIBRARY;
    // Kept loaded: the tools it loads may have defined toolkit classes.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = ::dlerror();
        m_libraryError = why ? why : library;
        return;
    }
    auto open = reinterpret_cast<OrvOpenOutputToolsFn>(::dlsym(handle, ORV_OPEN_OUTPUT_TOOLS_EXPORT));
    if (!open) {
        m_libraryError = library + " has no " ORV_OPEN_OUTPUT_TOOLS_EXPORT;
        return;
    }
    m_tools = open(programFolder.c_str());
    if (!m_tools)
        m_libraryError = library + " could not load the tools";
}

DocumentTools::~DocumentTools()
{
    // The host library made this object, so it is given back through release() and not deleted
    // here.
    if (m_tools)
        m_tools->release();
}

CadreTool* DocumentTools::findTool(uint32_t code)
{
    CadreTool* tool = m_tools ? m_tools->findTool(code) : nullptr;
    // Code 0 is asked for the unknown-object tool, which takes over objects
    // of missing tools: those objects are what the refusal is about.
    if (code != ORV_TYPE_UNKNOWN && (!tool || !m_tools->hasTool(code)))
        m_missing.insert(code);
    return tool;
}

CadreTool* DocumentTools::toolOf(const Cadre& cadre)
{
    return m_tools ? m_tools->toolOf(cadre) : nullptr;
}

PageObjects* DocumentTools::pageObjects()
{
    return m_tools;
}

std::string DocumentTools::missingToolsMessage() const
{
    // Empty means that findTool missed nothing, even when m_libraryError is set: a document that
    // needs no tool gives no message.
    if (m_missing.empty())
        return {};
    std::string text = "the document holds objects whose tool cannot be loaded:";
    for (uint32_t code : m_missing) {
        char line[96];
        const char* name = orvToolTypeName(code);
        std::snprintf(line, sizeof line, " type %#x (%s)", code, name ? name : "unknown type");
        text += line;
    }
    text += "; tools are looked for in " + m_folder + "/Tools";
    if (!m_libraryError.empty())
        text += " (the tool host could not be opened: " + m_libraryError + ")";
    text += ". The document was not sent.";
    return text;
}

} // namespace faxsend

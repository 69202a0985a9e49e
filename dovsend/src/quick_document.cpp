#include "orvalis/dovsend/quick_document.h"

#include "orvalis/base/messages.h"
#include "orvalis/convert/convert.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/doc/prn_import.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/recipients/text_import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>

namespace orvalis::dovsend {
namespace {

// The readers' messages are not shown: Dovsend says "invalid format" itself.
class SilentSink final : public MessageSink {
public:
    int messageBox(int, std::string_view, std::string_view, unsigned) override { return kIdOk; }
    void statusText(int, std::string_view) override { }
};

// The loaded tools as the reader sees them, noting the type codes of the
// objects whose own tool is missing (they go to the unknown-object tool, or
// are skipped when there are no tools at all).
class NotingToolHost final : public CadreToolHost {
public:
    explicit NotingToolHost(CadreToolHost* tools)
        : m_tools(tools) { }
    CadreTool* findTool(uint32_t code) override
    {
        CadreTool* tool = m_tools ? m_tools->findTool(code) : nullptr;
        if (!tool)
            m_missing.insert(code);
        return tool;
    }
    CadreTool* toolOf(const Cadre& cadre) override { return m_tools ? m_tools->toolOf(cadre) : nullptr; }
    bool missing(uint32_t code) const { return m_missing.count(code) != 0; }

private:
    CadreToolHost* m_tools;
    std::set<uint32_t> m_missing;
};

// A capture is complete only when the stream ends with the document's end.
bool endsWithDocumentEnd(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    // Seeking four bytes back fails on a shorter file, so an empty or tiny capture counts as
    // incomplete.
    if (!file || std::fseek(file.get(), -4, SEEK_END) != 0)
        return false;
    unsigned char tail[4] = {};
    return std::fread(tail, 1, 4, file.get()) == 4 && tail[0] == 0x1B && tail[1] == 'E' && tail[2] == 'D' &&
        tail[3] == '~';
}

} // namespace

bool documentFine(const FaxDocument& document)
{
    const FaxPage* first = document.page(1);
    return first && first->header.resolution == kFine;
}

LoadOutcome loadQuickDocument(const std::string& path, FaxDocument& document, pelodesk::ToolHost* tools)
{
    SilentSink sink;
    Messages messages(sink, "Dovsend");
    messages.setUnattended(true);
    if (isPrinterOutputFile(path)) {
        if (!endsWithDocumentEnd(path))
            return LoadOutcome::Invalid;
        if (importPrinterOutput(path, document, messages) != ImportStatus::Ok || document.pageCount() == 0) {
            document.clearPages();
            return LoadOutcome::Invalid;
        }
        document.setPath(path);
        return LoadOutcome::Loaded;
    }
    document.setToolHost(tools);
    NotingToolHost reader(tools);
    if (loadDocument(path, document, &reader, messages) != LoadStatus::Ok || document.pageCount() == 0) {
        document.clearPages();
        return LoadOutcome::Invalid;
    }
    document.setPath(path);
    // Saved files are not always in page order; the pages and their fields go in it.
    auto& held = document.heldPages();
    std::stable_sort(held.begin(), held.end(),
                     [](const auto& a, const auto& b) { return a->header.pageNumber < b->header.pageNumber; });
    if (reader.missing(ORV_TYPE_PERSO)) {
        document.clearPages();
        return LoadOutcome::PersonalizationToolMissing;
    }
    return LoadOutcome::Loaded;
}

std::vector<std::string> personalizationNames(const FaxDocument& document, const pelodesk::ToolHost* tools)
{
    std::vector<std::string> names;
    if (!tools)
        return names;
    for (std::string& key : splitKeys(tools->persoKeys(document)))
        if (std::find(names.begin(), names.end(), key) == names.end())
            names.push_back(std::move(key));
    return names;
}

bool isConvertibleDocument(const std::string& path)
{
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    const bool plrName = ext.size() == 4 && ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'p' &&
        std::tolower(static_cast<unsigned char>(ext[2])) == 'l' && std::tolower(static_cast<unsigned char>(ext[3])) == 'r';
    return !plrName && convert::isConvertible(convert::detectFileType(path));
}

} // namespace orvalis::dovsend

/*
 * Turns a file path into a filled FaxDocument or a refusal. loadQuickDocument sends printer output
 * through an end-mark check and the importer, and other files through the document loader with the
 * tool host. Both readers report to a sink that answers OK and shows nothing, so the caller learns
 * the result from the LoadOutcome alone.
 */
#include "orvalis/dovsend/quick_document.h"

#include "orvalis/base/messages.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/doc/prn_import.h"
#include "orvalis/pelodesk/tool_host.h"

#include <cstdio>
#include <memory>

namespace orvalis::dovsend {
namespace {

// The readers' messages are not shown: Dovsend says "invalid format" itself.
class SilentSink final : public MessageSink {
public:
    int messageBox(int, std::string_view, std::string_view, unsigned) override { return kIdOk; }
    void statusText(int, std::string_view) override { }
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
        // Success without pages is refused as well, and clearing drops whatever a partial import
        // left behind.
        if (importPrinterOutput(path, document, messages) != ImportStatus::Ok || document.pageCount() == 0) {
            document.clearPages();
            return LoadOutcome::Invalid;
        }
        document.setPath(path);
        return LoadOutcome::Loaded;
    }
    document.setToolHost(tools);
    if (loadDocument(path, document, tools, messages) != LoadStatus::Ok || document.pageCount() == 0) {
        document.clearPages();
        return LoadOutcome::Invalid;
    }
    document.setPath(path);
    // The pages and the path stay in the document on this outcome, so the caller still has to
    // clear them. Without a tool host the check is skipped.
    if (tools && !tools->persoKeys(document).empty())
        return LoadOutcome::PersonalizationFields;
    return LoadOutcome::Loaded;
}

} // namespace orvalis::dovsend

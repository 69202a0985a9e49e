// Fuzzes the ".plr" reader: a document load with a line tool and an
// unknown-object tool, a save of what was loaded, and the low-level page
// and object calls that PLRFile makes.
#include "orvalis/base/messages.h"
#include "orvalis/doc/plr_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvalis;

// Object data is kept as a byte copy, as the unknown-object tool does.
class CopyTool final : public CadreTool {
public:
    explicit CopyTool(uint32_t code)
        : m_code(code) { }
    uint32_t code() const { return m_code; }
    // The tool's own address serves as its module handle. Within this code it is only compared, in
    // Host::toolOf, so the two CopyTool members stay distinguishable without a real ToolModule
    // behind them.
    ToolModule* module() override { return reinterpret_cast<ToolModule*>(this); }
    void* instance() override { return this; }
    bool hasRead() const override { return true; }
    bool hasWrite() const override { return true; }
    bool hasGetDataSize() const override { return true; }
    bool hasFreeDataCadre() const override { return true; }
    int32_t Read(intptr_t, Cadre* cadre, const void* data, int32_t size) override
    {
        // Returning here leaves toolData untouched, so a refused object gets no copy from this
        // call.
        if (m_code == 0x18 && size != 16)
            return 0; // the line tool takes 16 bytes only
        // The cadre owns this copy through toolData until FreeDataCadre deletes it. Data of size 0
        // still gives a non-null, empty vector.
        auto* copy = new std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        cadre->toolData = copy;
        return 1;
    }
    int32_t Write(void*, Cadre* cadre, void* buffer) override
    {
        const auto* copy = static_cast<std::vector<uint8_t>*>(cadre->toolData);
        // No length is passed in, so the buffer must hold at least what GetDataSize reports for
        // the same cadre.
        if (copy && !copy->empty())
            std::memcpy(buffer, copy->data(), copy->size());
        return 1;
    }
    int32_t GetDataSize(Cadre* cadre) override
    {
        const auto* copy = static_cast<std::vector<uint8_t>*>(cadre->toolData);
        return copy ? static_cast<int32_t>(copy->size()) : 0;
    }
    void FreeDataCadre(Cadre* cadre) override
    {
        delete static_cast<std::vector<uint8_t>*>(cadre->toolData);
        // Clearing the pointer makes a second call harmless and lets GetDataSize report 0
        // afterwards.
        cadre->toolData = nullptr;
    }

private:
    uint32_t m_code;
};

class Host final : public CadreToolHost {
public:
    CadreTool* findTool(uint32_t code) override { return code == 0x18 ? &m_line : code == 0 ? &m_unknown
                                                                                            : nullptr; }
    CadreTool* toolOf(const Cadre& cadre) override
    {
        // Reverses module(): the handle stored in the cadre picks the tool, and a handle from
        // neither member gives nullptr.
        return cadre.tool == m_line.module() ? &m_line : cadre.tool == m_unknown.module() ? &m_unknown
                                                                                          : nullptr;
    }

private:
    CopyTool m_line{0x18};
    CopyTool m_unknown{0};
};

const std::string& workDir()
{
    // Being static, the folder is made once per process, so each later input reuses the same two
    // file names.
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-plr-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // buffer.
        buf.push_back('\0');
        const char* made = ::mkdtemp(buf.data());
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = workDir() + "/in.plr";
    const std::string out = workDir() + "/out.plr";
    // Mode "wb" truncates, so a short input keeps no tail of a longer one before it.
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, which the loader needs because it opens the file by
    // name.
    std::fclose(f);

    // The main program's load, then a save of what it kept.
    Host host;
    SilentMessageSink sink;
    Messages messages(sink, "fuzz");
    {
        // The inner block destroys the document before host, whose address it holds, and before
        // the file is read again below.
        FaxDocument doc;
        doc.setToolHost(&host);
        if (loadDocument(in, doc, &host, messages) == LoadStatus::Ok) {
            (void)writeDocument(out, doc, &host, nullptr);
            // Pages read from the file when used, and dropped again.
            for (int n = 1; n <= std::min(doc.pageCount(), 64); ++n) {
                // Pages count from 1, and the result is dereferenced unchecked, so every number up
                // to pageCount() must yield a page.
                FaxPage& page = *doc.page(n);
                if (!page.raster.empty() && !page.raster.drop())
                    __builtin_trap();
            }
        }
    }

    // PLRFile's calls: every page's rows, then its objects with their data.
    FileHeader header;
    if (auto reader = PlrReader::findHeader(in, &header)) {
        // The count comes from the input; a header claiming 4000000000 pages still costs 64
        // rounds.
        const uint32_t pages = std::min<uint32_t>(header.pageCount, 64);
        for (uint32_t n = 1; n <= pages; ++n) {
            PageHeader page;
            if (reader->findPage(static_cast<int32_t>(n), &page, nullptr) != 1)
                continue;
            const int32_t stride = rowStride(page.width);
            // Both tests come before the allocation: a negative row count would turn into a huge
            // size_t, and rowsFit checks the header's claim before memory is sized by it.
            if (page.rows > 0 && reader->rowsFit(page)) {
                std::vector<uint8_t> rows(static_cast<size_t>(page.rows) * static_cast<size_t>(stride));
                (void)reader->readRows(page, rows.data(), stride);
            }
            // findPage counts from 1 but the cursor from 0, so page 1 is opened as index 0.
            auto cursor = CadreCursor::open(in, static_cast<int32_t>(n - 1));
            Cadre c;
            uint32_t dataSize = 0;
            for (int k = 0; cursor && k < 256 && cursor->next(&c, &dataSize) == 1; ++k) {
                // An object cannot hold more data than the whole input, so a larger size ends the
                // walk. Otherwise skipData must succeed before next() is called again.
                if (dataSize > size || !cursor->skipData())
                    break;
            }
        }
    }
    return 0;
}

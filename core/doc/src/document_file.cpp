// Saving a whole document into a ".plr" file and loading one from it, over
// the chunk reader and writer of plr_format.cpp.
#include "orvalis/base/messages.h"
#include "orvalis/doc/plr_format.h"

#include "plr_chunks.h"

#include <cstdint>
#include <new>
#include <vector>

namespace orvalis {

int writeDocument(const std::string& path, FaxDocument& document, CadreToolHost* host, void* owner,
                  bool* createFailed)
{
    if (createFailed)
        *createFailed = false;
    if (!validPath(path))
        return 0;
    auto writer = PlrWriter::create(path);
    if (!writer) {
        if (createFailed)
            *createFailed = true;
        return 0;
    }
    if (document.path().empty())
        document.setPath(path);

    if (!writer->writeHeader(static_cast<uint32_t>(document.pageCount())))
        return 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> rows; // a page still in its file passes through here, one at a time
    for (const auto& page : document.heldPages()) {
        const PageHeader& header = page->header;
        const uint8_t* raster = nullptr;
        int32_t stride = page->stride;
        if (!page->raster.inMemory() && header.rows >= 0 && header.bytesPerRow > 0) {
            stride = header.bytesPerRow;
            try {
                rows.resize(static_cast<std::size_t>(header.rows) * static_cast<std::size_t>(stride));
            } catch (const std::bad_alloc&) {
                return 0;
            }
            if (!page->copyRows(rows.data(), static_cast<std::size_t>(stride), static_cast<std::size_t>(stride)))
                return 0;
            raster = rows.data();
        } else {
            if (static_cast<uint64_t>(header.rows) * static_cast<uint64_t>(page->stride) > page->raster.size() ||
                page->raster.unreadable())
                return 0;
            raster = page->raster.data();
        }
        if (!writer->writePage(header, raster, stride, static_cast<uint32_t>(page->cadreCount())))
            return 0;
        uint32_t k = 1;
        for (Cadre* cadre = page->firstCadre; cadre; cadre = cadre->next, ++k) {
            // The tool decides the size and content of the object's data.
            CadreTool* tool = host ? host->toolOf(*cadre) : nullptr;
            int32_t size = 0;
            if (tool && tool->hasGetDataSize() && tool->hasWrite())
                size = tool->GetDataSize(cadre);
            if (size < 0 || static_cast<uint32_t>(size) > UINT32_MAX - kCadreRecordSize)
                return 0;
            if (size > 0) {
                try {
                    buffer.assign(static_cast<std::size_t>(size), 0);
                } catch (const std::bad_alloc&) {
                    return 0;
                }
                if (tool->Write(owner, cadre, buffer.data()) == 0)
                    return 0;
            }
            if (!writer->writeCadre(k, header.pageNumber, *cadre, buffer.data(), static_cast<uint32_t>(size)))
                return 0;
        }
    }
    if (!writer->writeEnd() || !writer->commit())
        return 0;
    document.setPath(path);
    document.setModified(false);
    return 1;
}

int saveDocument(const std::string& path, FaxDocument& document, CadreToolHost* host, void* owner, Messages& messages)
{
    bool createFailed = false;
    const int result = writeDocument(path, document, host, owner, &createFailed);
    // Other failures show nothing here and are told only by the result 0.
    if (createFailed)
        messages.show(kMbOk | kMbIconStop, kStrCannotWriteFile);
    return result;
}

namespace {

// Reads the cadre chunks that follow a page's raster into the page.
void loadCadres(PlrReader& reader, FaxPage& page, CadreToolHost* host, Messages& messages, intptr_t viewWindow)
{
    std::vector<uint8_t> buffer;
    for (;;) {
        Cadre record;
        uint32_t size = 0;
        const int got = readCadreChunk(reader, &record, &size);
        if (got == 0) {
            // Leave the next chunk for the page search.
            // A failed step back leaves the reader past that header: the page
            // search then finds no page there, as for a damaged file.
            (void)reader.unreadChunkHeader();
            return;
        }
        // Cadres already appended stay on the page; only the rest are given up.
        if (got < 0)
            return;
        // A size beyond the file's end cannot be read; it would only make us allocate.
        if (size > reader.remaining())
            return;

        // The object's own tool, else the unknown-object tool.
        CadreTool* tool = host ? host->findTool(record.type) : nullptr;
        const bool ownTool = tool != nullptr;
        if (!tool) {
            messages.show(kMbOk | kMbIconExclamation, kStrObjectToolMissing, record.type);
            tool = host ? host->findTool(0) : nullptr;
            if (!tool) {
                // The data has to be passed over, or the next read would take object bytes for a
                // chunk header.
                if (!reader.skip(size))
                    return;
                continue;
            }
        }
        // The run-time pointers are filled in before Read, because the tool is handed this cadre
        // and may rely on them.
        record.toolData = nullptr;
        record.toolInstance = tool->instance();
        record.tool = tool->module();
        record.pageHeader = &page.header;
        if (size == 0 && ownTool)
            continue;

        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            return;
        }
        if (!reader.readBytes(buffer.data(), size))
            return;
        Cadre* cadre = newCadre();
        if (!cadre)
            return;
        *cadre = record;
        // The unknown-object tool gets the data size in place of the window: for 40 bytes of data
        // both the first and last arguments are 40.
        const intptr_t second = ownTool ? viewWindow : static_cast<intptr_t>(size);
        if (!tool->hasRead() || tool->Read(second, cadre, buffer.data(), static_cast<int32_t>(size)) == 0) {
            freeCadre(cadre);
            return;
        }
        // The selection state stored in the file is not carried into the loaded document.
        cadre->selected = 0;
        page.appendCadre(cadre); // sets page and pageHeader
    }
}

} // namespace

LoadStatus loadDocument(const std::string& path, FaxDocument& document, CadreToolHost* host, Messages& messages,
                        intptr_t viewWindow, DocumentLoadObserver* observer)
{
    return loadDocument(validPath(path) ? FileBytes::open(path) : nullptr, document, host, messages, viewWindow, observer);
}

LoadStatus loadDocument(std::shared_ptr<const FileBytes> bytes, FaxDocument& document, CadreToolHost* host,
                        Messages& messages, intptr_t viewWindow, DocumentLoadObserver* observer)
{
    FileHeader fileHeader;
    auto reader = PlrReader::findHeader(std::move(bytes), &fileHeader);
    if (!reader || fileHeader.pageCount < 1 || fileHeader.pageCount > INT32_MAX) {
        messages.show(kMbOk | kMbIconExclamation, kStrCannotReadFile);
        return LoadStatus::NoHeader;
    }
    const auto count = static_cast<int32_t>(fileHeader.pageCount);
    for (int32_t n = 1; n <= count; ++n) {
        PageHeader header;
        std::unique_ptr<FaxPage> page;
        // Only rows that are really in the file make a page; they stay there
        // until the page is used.
        if (reader->findPage(n, &header, nullptr) == 1)
            page = reader->storedPage(header);
        if (!page || !reader->skipPageRest()) {
            if (n == 1) {
                document.clearPages();
                return LoadStatus::InvalidFirstPage;
            }
            messages.showText("Corrupted file", "Orvalis", kMbOk | kMbIconExclamation);
            return LoadStatus::Ok;
        }
        FaxPage& added = document.appendPage(std::move(page));
        document.setCurrentIndex(n - 1);
        if (observer)
            observer->pageAdded(document, added);
        loadCadres(*reader, added, host, messages, viewWindow);
        if (observer && added.firstCadre)
            observer->cadresLoaded(document, added);
    }
    return LoadStatus::Ok;
}

} // namespace orvalis

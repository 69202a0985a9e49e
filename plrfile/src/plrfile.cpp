// libPLRFile.so: the ".plr" reading and writing of the document core behind
// the library's C exports. No exception leaves an export: each runs under
// trapFaults, which turns one into the export's failure value.
#include "orvalis/plrfile/plrfile.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/doc/plr_format.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using namespace orvalis;

namespace {

// Page queries: header found, page number in range, page chunk found.
// The reader stands at the page's first row on success.
std::unique_ptr<PlrReader> findPage(const char* path, int32_t page, PageHeader* header, uint32_t* cadres = nullptr)
{
    // Pages are numbered from 1. Testing for that first also means the cast to uint32_t below
    // never sees a negative number.
    if (!path || page < 1)
        return nullptr;
    FileHeader fileHeader;
    auto reader = PlrReader::findHeader(path, &fileHeader);
    if (!reader || fileHeader.pageCount < static_cast<uint32_t>(page))
        return nullptr;
    // Only 1 means found; every other result is treated as failure. header and cadres are filled
    // straight into the caller's variables, so callers use them only when a reader comes back.
    if (reader->findPage(page, header, cadres) != 1)
        return nullptr;
    return reader;
}

// Shared body of the single-value queries: find the page, then let field pick the answer from its
// header. The reader is a temporary that ends with the return statement, so nothing is held
// between calls and each query looks the page up anew.
template <typename F>
int32_t pageField(const char* where, const char* path, int32_t page, F field)
{
    return trapFaults<int32_t>(where, -1, [&]() -> int32_t {
        PageHeader h;
        return findPage(path, page, &h) ? field(h) : -1;
    });
}

// The object cursor handed out: the public fields, whose file field points
// back at this box, and the core cursor.
struct CursorBox {
    // Callers hold the address of this member, and its file field holds the address of the whole
    // box, so a box must stay where it was allocated.
    PLRCADRECURSOR pub;
    std::unique_ptr<CadreCursor> cursor;
};

// Follows the file field back to the box, so it needs a non-null cursor whose file is still as
// GetCadreOpen set it.
CursorBox* boxOf(PLRCADRECURSOR* cursor)
{
    return static_cast<CursorBox*>(cursor->file);
}

} // namespace

extern "C" {

// The count is what the file header claims; the pages themselves are not visited.
int32_t GetImageNumber(const char* path)
{
    return trapFaults<int32_t>("GetImageNumber", -1, [&]() -> int32_t {
        FileHeader h;
        if (!path || !PlrReader::findHeader(path, &h))
            return -1;
        return static_cast<int32_t>(h.pageCount);
    });
}

int32_t GetBufferSize(const char* path, int32_t page)
{
    return pageField("GetBufferSize", path, page, [](const PageHeader& h) {
        // Widened before multiplying, so the product of two 32-bit values cannot overflow before
        // it is compared with INT32_MAX. It counts bytes as stored in the file: 2256 rows of 216
        // bytes give 487296.
        const int64_t size = int64_t{h.rows} * int64_t{h.bytesPerRow};
        return h.rows < 0 || h.bytesPerRow < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
    });
}

int32_t GetImageWidth(const char* path, int32_t page)
{
    return pageField("GetImageWidth", path, page, [](const PageHeader& h) { return h.width; });
}

int32_t GetImageLength(const char* path, int32_t page)
{
    return pageField("GetImageLength", path, page, [](const PageHeader& h) { return h.rows; });
}

int32_t GetImageResolution(const char* path, int32_t page)
{
    return pageField("GetImageResolution", path, page, [](const PageHeader& h) { return h.resolution; });
}

int32_t GetImageOrientation(const char* path, int32_t page)
{
    return pageField("GetImageOrientation", path, page, [](const PageHeader& h) { return h.orientation; });
}

int32_t GetPage(const char* path, int32_t page, PageHeader* record)
{
    return trapFaults<int32_t>("GetPage", -1, [&]() -> int32_t {
        PageHeader h;
        uint32_t cadres = 0;
        // The header is read into a local first, so the caller's record stays untouched on
        // failure.
        if (!record || !findPage(path, page, &h, &cadres))
            return -1;
        *record = h;
        // Capped so that a huge object count cannot turn negative and look like the failure value.
        return cadres > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cadres);
    });
}

int32_t GetImageBuffer(const char* path, int32_t page, uint8_t* buffer)
{
    return trapFaults<int32_t>("GetImageBuffer", 0, [&]() -> int32_t {
        PageHeader h;
        // A null buffer leaves reader null, so the next line handles both failures with one test.
        auto reader = buffer ? findPage(path, page, &h) : nullptr;
        return reader && reader->readRows(h, buffer, rowStride(h.width)) ? 1 : 0;
    });
}

uint8_t* GetImage(const char* path, int32_t page)
{
    return trapFaults<uint8_t*>("GetImage", nullptr, [&]() -> uint8_t* {
        PageHeader h;
        auto reader = findPage(path, page, &h);
        // Only a page whose rows are really in the file gets a buffer: a
        // corrupt header cannot make us allocate much more than the file holds.
        if (!reader || h.rows <= 0 || !reader->rowsFit(h))
            return nullptr;
        // Rows lie further apart in memory than in the file when the stride is larger: a width of
        // 1128 has 141 file bytes but a stride of 144.
        const int32_t stride = rowStride(h.width);
        // calloc zeroes the padding between the row bytes and the stride, and it pairs with the
        // std::free in FreeImageBuffer. The caller owns the result.
        auto* buffer = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(h.rows), static_cast<std::size_t>(stride)));
        if (!buffer)
            return nullptr;
        if (!reader->readRows(h, buffer, stride)) {
            std::free(buffer);
            return nullptr;
        }
        return buffer;
    });
}

int32_t FreeImageBuffer(uint8_t* buffer)
{
    // Must stay the counterpart of the allocation in GetImage. A null buffer is accepted, as
    // std::free ignores it.
    std::free(buffer);
    return 1;
}

int32_t WritePLRFile(void* owner, const char* path, PLRDOCUMENT* document)
{
    return trapFaults<int32_t>("WritePLRFile", 0, [&]() -> int32_t {
        // pages may be null only for a document with no pages.
        if (!path || !document || document->pageCount < 0 || (document->pageCount > 0 && !document->pages))
            return 0;
        auto writer = PlrWriter::create(path);
        if (!writer)
            return 0;
        const std::size_t length = std::strlen(path);
        // A document without a path takes this one before anything is written and keeps it even if
        // the write then fails. An existing path is replaced only after the commit.
        if (document->path[0] == '\0')
            std::memcpy(document->path, path, length + 1);

        const PLRTOOLCALLS& tools = document->tools;
        if (!writer->writeHeader(static_cast<uint32_t>(document->pageCount)))
            return 0;
        std::vector<uint8_t> data;
        for (int32_t i = 0; i < document->pageCount; ++i) {
            const PLRPAGE& page = document->pages[i];
            // writePage wants the object count before the objects follow, so the list is walked
            // once just to count.
            uint32_t count = 0;
            for (const Cadre* c = page.firstCadre; c; c = c->next)
                ++count;
            if (!writer->writePage(page.header, page.raster, rowStride(page.header.width), count))
                return 0;
            uint32_t k = 1;
            for (Cadre* c = page.firstCadre; c; c = c->next, ++k) {
                // Unless both callbacks are set, size stays 0 and the object is written without
                // data.
                int32_t size = 0;
                if (tools.GetDataSize && tools.Write)
                    size = tools.GetDataSize(tools.context, c);
                // A negative size is the tool's failure and has to be caught before the casts to
                // unsigned types.
                if (size < 0)
                    return 0;
                // Refilled with zeros for each object, so bytes the tool leaves unset do not carry
                // the previous object's data.
                data.assign(static_cast<std::size_t>(size), 0);
                if (size > 0 && tools.Write(tools.context, owner, c, data.data()) == 0)
                    return 0;
                if (!writer->writeCadre(k, page.header.pageNumber, *c, data.data(), static_cast<uint32_t>(size)))
                    return 0;
            }
        }
        // Every earlier return drops the writer without a commit, which leaves a previous file at
        // path as it was. The document's path and modified flag change only after this succeeds.
        if (!writer->writeEnd() || !writer->commit())
            return 0;
        std::memcpy(document->path, path, length + 1);
        document->modified = 0;
        return 1;
    });
}

// index counts from 0, unlike the page numbers of the other calls: index 1 opens page 2. The
// caller owns the cursor until GetCadreClose.
PLRCADRECURSOR* GetCadreOpen(const char* path, int32_t index)
{
    return trapFaults<PLRCADRECURSOR*>("GetCadreOpen", nullptr, [&]() -> PLRCADRECURSOR* {
        if (!path || std::strlen(path) > kMaxPathLength - 1)
            return nullptr;
        auto cursor = CadreCursor::open(path, index);
        if (!cursor)
            return nullptr;
        auto* box = new CursorBox{{nullptr, 0}, std::move(cursor)};
        box->pub.file = box;
        return &box->pub;
    });
}

int32_t GetCadre(PLRCADRECURSOR* cursor, Cadre* record)
{
    return trapFaults<int32_t>("GetCadre", -1, [&]() -> int32_t {
        if (!cursor || !record)
            return -1;
        CursorBox* box = boxOf(cursor);
        uint32_t size = 0;
        const int result = box->cursor->next(record, &size);
        // dataSize is non-zero only while an object's data waits to be read. The caller must then
        // fetch it with GetCadreData before the next GetCadre, which would otherwise read the data
        // as a chunk header.
        box->pub.dataSize = result == 1 ? size : 0;
        return result;
    });
}

int32_t GetCadreData(PLRCADRECURSOR* cursor, void*, void* buffer)
{
    return trapFaults<int32_t>("GetCadreData", 0, [&]() -> int32_t {
        // An object without data may be read with a null buffer.
        if (!cursor || (!buffer && cursor->dataSize != 0))
            return 0;
        return boxOf(cursor)->cursor->data(buffer);
    });
}

void GetCadreClose(PLRCADRECURSOR* cursor)
{
    // The public struct lives inside the box, so the caller's pointer is dead after this.
    if (cursor)
        delete boxOf(cursor);
}

} // extern "C"

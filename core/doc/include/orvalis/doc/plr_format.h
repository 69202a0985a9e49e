// The ".plr" fax document file format: chunks of a 16-byte header (type,
// length, magic 0x09FA18BD, extra), little-endian 32-bit fields, written
// byte-compatible with 32-bit writers: the page header is 36 bytes and the
// cadre record 368 bytes, pointers stored as 32-bit slots.
//
// The reader and writer reach the object tools only through CadreToolHost.
#pragma once

#include "orvalis/tools/cadre.h"
#include "orvalis/doc/document.h"
#include "orvalis/doc/file_bytes.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace orvalis {

class Messages;

constexpr uint32_t kPlrMagic = 0x09FA18BD;
constexpr uint32_t kChunkHeaderSize = 16;
constexpr uint32_t kFileHeaderSize = 32;
constexpr uint32_t kPageHeaderSize = ORV_PAGE_HEADER_SIZE;
constexpr uint32_t kCadreRecordSize = ORV_CADRE_RECORD_SIZE;

enum ChunkType : uint32_t {
    kChunkHeader = 1,
    kChunkPage = 2,
    kChunkEnd = 3,
    kChunkCadre = 4
};

// One loaded object tool as the file format sees it. Each method calls the
// export of the same name with the tool's own private data as first argument.
// A tool without an export answers false from the matching has...() and the
// method is then never called.
class CadreTool {
public:
    virtual ~CadreTool() = default;
    // The tool's record and module instance, copied into Cadre::tool and
    // Cadre::toolInstance when an object is read.
    virtual ToolModule* module() = 0;
    virtual void* instance() = 0;

    virtual bool hasRead() const = 0;
    virtual bool hasWrite() const = 0;
    virtual bool hasGetDataSize() const = 0;
    virtual bool hasFreeDataCadre() const = 0;

    // Loading: windowOrSize is the page view window, or the data size when the
    // object's own tool is missing and this is the unknown-object tool. The
    // tool sets cadre->toolData. Non-zero on success.
    [[nodiscard]] virtual int32_t Read(intptr_t windowOrSize, Cadre* cadre, const void* data, int32_t size) = 0;
    // Saving: fills buffer with GetDataSize(cadre) bytes. owner is passed
    // through unchanged (the main window, or PLRFile's caller value). Non-zero on success.
    [[nodiscard]] virtual int32_t Write(void* owner, Cadre* cadre, void* buffer) = 0;
    // Bytes Write will produce for the object; 0 means no data is saved.
    [[nodiscard]] virtual int32_t GetDataSize(Cadre* cadre) = 0;
    // Releases cadre->toolData.
    virtual void FreeDataCadre(Cadre* cadre) = 0;
};

// The loaded tools. Implemented by the program's tool host over its plug-ins,
// and by tests with in-process tools.
class CadreToolHost {
public:
    virtual ~CadreToolHost() = default;
    // The first loaded tool whose type code is code; code 0 is the
    // unknown-object tool. nullptr when none.
    virtual CadreTool* findTool(uint32_t code) = 0;
    // The tool that owns a cadre (through cadre.tool; for an object taken
    // over by the unknown-object tool, that tool); nullptr when none.
    virtual CadreTool* toolOf(const Cadre& cadre) = 0;
};

// Field-by-field coding of the fixed records (little-endian; pointer slots
// are written as 0 and read back as null).
void encodePageHeader(const PageHeader& header, uint8_t out[ORV_PAGE_HEADER_SIZE]);
void decodePageHeader(const uint8_t in[ORV_PAGE_HEADER_SIZE], PageHeader* header);
void encodeCadre(const Cadre& cadre, uint8_t out[ORV_CADRE_RECORD_SIZE]);
// Fills every non-pointer field; run-time pointers become null; the tool
// file name is NUL-terminated even when the file's is not.
void decodeCadre(const uint8_t in[ORV_CADRE_RECORD_SIZE], Cadre* cadre);

// The 32-byte file header record.
struct FileHeader {
    uint32_t pageCount = 0;
    uint32_t platformCode = 0;
    uint32_t words[6] = {0, 0, 1, 1, 2, 0}; // reserved, reserved, format 1, 1, 2, reserved
};

struct ChunkHeader {
    uint32_t type = 0;
    uint32_t length = 0;
    uint32_t magic = 0;
    uint32_t extra = 0;
};

// Whether rows x bytes per row of header (both not negative) fit in rowBytes.
[[nodiscard]] bool rowsInChunk(const PageHeader& header, uint64_t rowBytes);

// An open ".plr" file for reading, closed when destroyed.
class PlrReader {
public:
    ~PlrReader();
    PlrReader(const PlrReader&) = delete;
    PlrReader& operator=(const PlrReader&) = delete;

    // Opens path and walks chunks to the header record (skipping other chunks
    // by length). nullptr when the path is empty or longer than 260
    // characters, the file cannot be opened, a magic is wrong or the file ends first.
    static std::unique_ptr<PlrReader> findHeader(const std::string& path, FileHeader* header);
    // The same over bytes already open (nullptr bytes: nullptr).
    static std::unique_ptr<PlrReader> findHeader(std::shared_ptr<const FileBytes> bytes, FileHeader* header);

    // From the current position, finds the page chunk whose header holds
    // number; 1 with the header and its cadre count (the chunk's extra), left
    // at the first row; -1 when not found (wrong magic, end of file), when
    // number is below 1 or above the header's page count, or when the page is
    // damaged: its rows (rows x bytes per row) do not fit in its chunk. Every
    // reader of pages (the document load, PLRFile, plrtool) goes through here,
    // so all give the same answer for a file.
    [[nodiscard]] int findPage(int32_t number, PageHeader* header, uint32_t* cadreCount);

    // Reads the page's rows (bytesPerRow bytes each) into buffer at stride;
    // padding bytes are left as they are. false on a short read, when the rows
    // run past the page's chunk, or when the header does not fit the stride
    // (bytesPerRow > stride, negative sizes).
    [[nodiscard]] bool readRows(const PageHeader& header, uint8_t* buffer, int32_t stride);

    // True when a page of this header can be held in memory and its rows are
    // in the file after the current position: width and rows within the page
    // limits, bytes per row covering the width and within the stride, rows
    // within what is left of the page's chunk and of the file. Checked
    // before a raster is allocated, so a small file cannot claim a huge one.
    bool rowsFit(const PageHeader& header) const;

    // The header found by findHeader.
    const FileHeader& fileHeader() const { return m_header; }

    // Reads the next chunk header; false at end of file or on a short read.
    [[nodiscard]] bool readChunkHeader(ChunkHeader* chunk);
    // Reads or skips n bytes; false on a short read.
    [[nodiscard]] bool readBytes(void* buffer, std::size_t n);
    // Skips n bytes; false when fewer are left in the file.
    [[nodiscard]] bool skip(uint64_t n);
    // After findPage and readRows: skips what is left of the page chunk, so
    // the reader stands at the chunk after the raster.
    [[nodiscard]] bool skipPageRest();
    // Steps back over the chunk header just read.
    [[nodiscard]] bool unreadChunkHeader() { return m_position >= kChunkHeaderSize && seekTo(m_position - kChunkHeaderSize); }
    // Bytes left between the position and the end of the file.
    uint64_t remaining() const { return m_size > m_position ? m_size - m_position : 0; }
    // After findPage: the page of header with its rows left in the file,
    // read when first used; nullptr when they do not fit (as rowsFit says),
    // the page has no row or there is no memory. The reader then stands after
    // the rows, as after readRows.
    [[nodiscard]] std::unique_ptr<FaxPage> storedPage(const PageHeader& header);

private:
    explicit PlrReader(std::shared_ptr<const FileBytes> bytes)
        : m_bytes(std::move(bytes)) { }
    [[nodiscard]] bool seekTo(uint64_t position);
    [[nodiscard]] int scanForPage(int32_t number, uint64_t limit, PageHeader* header, uint32_t* cadreCount);
    void buildPageIndex();

    std::shared_ptr<const FileBytes> m_bytes;
    FileHeader m_header;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    uint64_t m_pageRemaining = 0; // bytes of the found page chunk not yet read
    bool m_indexed = false;
    std::map<int32_t, uint64_t> m_pageIndex; // page number -> offset of its chunk
};

// A cursor over the cadres of one page (the PLRFile object cursor).
class CadreCursor {
public:
    // Opens path and walks page chunks to the page numbered index + 1; the
    // cursor then stands at its first cadre chunk. nullptr when the path is
    // invalid, the file cannot be opened or the page is not found.
    static std::unique_ptr<CadreCursor> open(const std::string& path, int32_t index);

    // 1: the next cadre's record is decoded into cadre and its data size kept;
    // 0: the next chunk is not a cadre (that header is consumed; the page's
    // cadres are over); -1: short read, bad magic, or a cadre chunk shorter
    // than the record. The data of the last cadre must be read (or skipped)
    // before the next call: the cursor does not skip unread data.
    [[nodiscard]] int next(Cadre* cadre, uint32_t* dataSize);
    // Reads exactly the data size of the last cadre into buffer; 1 on success, 0 otherwise.
    [[nodiscard]] int data(void* buffer);
    [[nodiscard]] bool skipData();
    uint32_t dataSize() const { return m_dataSize; }

private:
    explicit CadreCursor(std::unique_ptr<PlrReader> reader)
        : m_reader(std::move(reader)) { }
    std::unique_ptr<PlrReader> m_reader;
    uint32_t m_dataSize = 0;
};

// Writes a ".plr" file chunk by chunk into a temporary file next to path;
// commit() renames it over path. Destroying an uncommitted writer removes the
// temporary file, so a failed save never harms the file that was there. A
// replaced file keeps its permission bits; when path is a symbolic link the
// file it points to is replaced.
class PlrWriter {
public:
    ~PlrWriter();
    PlrWriter(const PlrWriter&) = delete;
    PlrWriter& operator=(const PlrWriter&) = delete;

    // nullptr when path is empty, longer than 260 characters, or the
    // temporary file cannot be created.
    static std::unique_ptr<PlrWriter> create(const std::string& path);

    [[nodiscard]] bool writeHeader(uint32_t pageCount);
    // The page chunk (extra = cadreCount) and bytesPerRow bytes of each row
    // taken at stride from raster.
    [[nodiscard]] bool writePage(const PageHeader& header, const uint8_t* raster, int32_t stride, uint32_t cadreCount);
    // A cadre chunk for the k-th (from 1) cadre of page pageNumber.
    [[nodiscard]] bool writeCadre(uint32_t k, int32_t pageNumber, const Cadre& cadre, const void* data, uint32_t dataSize);
    [[nodiscard]] bool writeEnd();
    // Flushes, syncs and renames the temporary file over the target.
    [[nodiscard]] bool commit();

private:
    PlrWriter(std::string path, std::string tempPath, std::FILE* file);
    [[nodiscard]] bool put(const void* data, std::size_t n);
    [[nodiscard]] bool putChunk(uint32_t type, uint32_t length, uint32_t extra);

    std::string m_path;
    std::string m_tempPath;
    std::FILE* m_file;
    bool m_ok = true;
};

// Writes document to path: header, each page in held order followed by its
// cadres (data from their tools' GetDataSize and Write, owner passed to
// Write), end chunk. Returns 1 on success: the document's path becomes path
// and its modified flag is cleared. Returns 0 on failure (bad path, file not
// creatable, write error, a tool's Write failing, no memory); the previous
// file at path is left intact, an empty document path is set to path, the
// modified flag is unchanged. Shows no message (the caller shows 224).
// createFailed, when given, is set when the file could not be created at all.
[[nodiscard]] int writeDocument(const std::string& path, FaxDocument& document, CadreToolHost* host, void* owner,
                                bool* createFailed = nullptr);

// writeDocument for the main program: when the file cannot be created it
// shows message 224 "Can't write file" (error icon). Returns writeDocument's result.
[[nodiscard]] int saveDocument(const std::string& path, FaxDocument& document, CadreToolHost* host, void* owner, Messages& messages);

// Called by loadDocument as pages and their objects arrive, so the page view
// and the editor build their per-page data.
class DocumentLoadObserver {
public:
    virtual ~DocumentLoadObserver() = default;
    // The page was added to the document and made current (its cadres follow).
    virtual void pageAdded(FaxDocument& document, FaxPage& page) = 0;
    // The page's cadres are read and it has at least one.
    virtual void cadresLoaded(FaxDocument& document, FaxPage& page) = 0;
};

enum class LoadStatus {
    Ok, // at least page 1 was read
    NoHeader, // no header, wrong magic or page count below 1; message 123 was shown
    InvalidFirstPage, // page 1 missing or unreadable; the caller shows message 125
};

// Loads a ".plr" file into an empty document. A later page that is missing or
// unreadable keeps the pages before it and shows "Corrupted file" (caption
// "Orvalis"). An object whose tool is missing shows message 124 and goes to
// the unknown-object tool (code 0), or is skipped when that is missing too.
// viewWindow is handed to the tools' Read. The document's path is not set.
//
// Every page chunk is checked when the document is opened (headers and
// sizes, no rows), so the answer above is known at once; the rows stay in
// the file and are read when a page is first used (PageRaster).
[[nodiscard]] LoadStatus loadDocument(const std::string& path, FaxDocument& document, CadreToolHost* host, Messages& messages,
                                      intptr_t viewWindow = 0, DocumentLoadObserver* observer = nullptr);
// The same over bytes already open; nullptr bytes read as a missing file.
[[nodiscard]] LoadStatus loadDocument(std::shared_ptr<const FileBytes> bytes, FaxDocument& document, CadreToolHost* host,
                                      Messages& messages, intptr_t viewWindow = 0, DocumentLoadObserver* observer = nullptr);

} // namespace orvalis

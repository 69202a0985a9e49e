// The ".plr" chunk reader and writer, and the record coding. Saving and
// loading a whole document over them is in document_file.cpp.
#include "orvalis/doc/plr_format.h"

#include "plr_chunks.h"

#include "orvalis/base/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace orvalis {

namespace {

// Stores the low byte first whatever the host's byte order, so 0x12345678 becomes 78 56 34 12.
// Every number in the file goes through this and get32, which keeps files portable between
// machines.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
}

// Sequential field coder over a fixed record.
struct FieldWriter {
    // Advances with each field, so the order of the calls is the record layout. It has no end
    // check; the caller supplies a buffer for the whole record.
    uint8_t* p;
    void u32(uint32_t v)
    {
        put32(p, v);
        p += 4;
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void rect(const CadreRect& r)
    {
        i32(r.left);
        i32(r.top);
        i32(r.right);
        i32(r.bottom);
    }
    void pointer() { u32(0); } // run-time slot: meaningless in files
};

// Mirror of FieldWriter: a decode function must make the same calls in the same order as its
// encode function, or every later field shifts.
struct FieldReader {
    const uint8_t* p;
    uint32_t u32()
    {
        const uint32_t v = get32(p);
        p += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    void rect(CadreRect* r)
    {
        r->left = i32();
        r->top = i32();
        r->right = i32();
        r->bottom = i32();
    }
    // Steps over the four bytes of the slot unread, whatever the file holds there; decodeCadre
    // sets the matching member to null itself.
    void pointer() { p += 4; }
};

// Reads rows of rowBytes bytes stored one after the other at offset into out,
// outStride bytes apart; the bytes between rows are left as they are. One
// read when the rows are packed alike, else blocks of rows through a buffer.
bool readRowsAt(const FileBytes& bytes, uint64_t offset, int32_t rows, std::size_t rowBytes, uint8_t* out,
                std::size_t outStride)
{
    const auto count = static_cast<std::size_t>(rows);
    if (count == 0 || rowBytes == 0)
        return true;
    if (outStride == rowBytes)
        return bytes.readAt(offset, out, count * rowBytes);
    const std::size_t block = std::max<std::size_t>(1, (std::size_t{1} << 16) / rowBytes);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(std::min(block, count) * rowBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t first = 0; first < count; first += block) {
        const std::size_t n = std::min(block, count - first);
        if (!bytes.readAt(offset + first * rowBytes, buffer.data(), n * rowBytes))
            return false;
        for (std::size_t y = 0; y < n; ++y)
            std::memcpy(out + (first + y) * outStride, buffer.data() + y * rowBytes, rowBytes);
    }
    return true;
}

// Rows of a ".plr" page chunk, read again from the file when needed.
class PlrStoredRows final : public StoredRows {
public:
    PlrStoredRows(std::shared_ptr<const FileBytes> bytes, uint64_t offset, const PageHeader& header)
        : StoredRows(header.rows, header.bytesPerRow, rowStride(header.width)), m_bytes(std::move(bytes)),
          m_offset(offset)
    {
    }
    bool read(uint8_t* out, std::size_t outStride) const override
    {
        if (outStride < static_cast<std::size_t>(bytesPerRow()))
            return false;
        return readRowsAt(*m_bytes, m_offset, rows(), static_cast<std::size_t>(bytesPerRow()), out, outStride);
    }

private:
    std::shared_ptr<const FileBytes> m_bytes;
    uint64_t m_offset;
};

} // namespace

// The NUL test matters because the path goes to C calls through c_str(), which would stop at an
// embedded NUL and open a different, shorter name.
bool validPath(const std::string& path)
{
    return !path.empty() && path.size() <= kMaxPathLength && path.find('\0') == std::string::npos;
}

int readCadreChunk(PlrReader& reader, Cadre* cadre, uint32_t* dataSize)
{
    ChunkHeader chunk;
    if (!reader.readChunkHeader(&chunk) || chunk.magic != kPlrMagic)
        return -1;
    if (chunk.type != kChunkCadre)
        return 0;
    // Also keeps the subtraction below from wrapping: a length of kCadreRecordSize + 20 gives 20
    // data bytes, while a shorter one would give nearly 4 GB.
    if (chunk.length < kCadreRecordSize)
        return -1;
    uint8_t record[kCadreRecordSize];
    if (!reader.readBytes(record, sizeof record))
        return -1;
    // The reader now stands on the first byte of the cadre's data. The caller must read or skip
    // exactly dataSize bytes before the next chunk header can be read.
    decodeCadre(record, cadre);
    *dataSize = chunk.length - kCadreRecordSize;
    return 1;
}

void encodePageHeader(const PageHeader& h, uint8_t out[ORV_PAGE_HEADER_SIZE])
{
    FieldWriter w{out};
    w.i32(h.width);
    w.i32(h.rows);
    w.i32(h.bytesPerRow);
    w.i32(h.orientationCopy);
    w.i32(h.resolution);
    w.i32(h.pageNumber);
    w.i32(h.orientation);
    w.i32(h.reserved1);
    w.i32(h.reserved2);
}

void decodePageHeader(const uint8_t in[ORV_PAGE_HEADER_SIZE], PageHeader* h)
{
    FieldReader r{in};
    h->width = r.i32();
    h->rows = r.i32();
    h->bytesPerRow = r.i32();
    h->orientationCopy = r.i32();
    h->resolution = r.i32();
    h->pageNumber = r.i32();
    h->orientation = r.i32();
    h->reserved1 = r.i32();
    h->reserved2 = r.i32();
}

// The sequence of calls is the file format, and decodeCadre repeats it step by step. Pointer
// members are written as zero slots of four bytes, so the record keeps its size whatever the width
// of a pointer in memory.
void encodeCadre(const Cadre& c, uint8_t out[ORV_CADRE_RECORD_SIZE])
{
    FieldWriter w{out};
    w.pointer(); // next
    w.pointer(); // previous
    w.u32(c.handleFlags);
    w.rect(c.displayRect);
    w.pointer(); // point nodes
    w.rect(c.selectionOffsets);
    w.i32(c.left);
    w.i32(c.top);
    w.i32(c.right);
    w.i32(c.bottom);
    w.i32(c.page);
    w.u32(c.type);
    w.i32(c.hitCode);
    w.i32(c.selected);
    w.i32(c.hover);
    w.i32(c.locked);
    w.i32(c.moved);
    w.pointer(); // page header
    w.pointer(); // tool instance
    // The name is a fixed field, copied whole with whatever follows its terminator.
    std::memcpy(w.p, c.toolFileName, ORV_TOOL_FILE_NAME_SIZE);
    w.p += ORV_TOOL_FILE_NAME_SIZE;
    w.pointer(); // tool data
    w.pointer(); // tool
}

void decodeCadre(const uint8_t in[ORV_CADRE_RECORD_SIZE], Cadre* c)
{
    FieldReader r{in};
    r.pointer();
    c->next = nullptr;
    r.pointer();
    c->previous = nullptr;
    c->handleFlags = r.u32();
    r.rect(&c->displayRect);
    r.pointer();
    c->pointNodes = nullptr;
    r.rect(&c->selectionOffsets);
    c->left = r.i32();
    c->top = r.i32();
    c->right = r.i32();
    c->bottom = r.i32();
    c->page = r.i32();
    c->type = r.u32();
    c->hitCode = r.i32();
    c->selected = r.i32();
    c->hover = r.i32();
    c->locked = r.i32();
    c->moved = r.i32();
    r.pointer();
    c->pageHeader = nullptr;
    r.pointer();
    c->toolInstance = nullptr;
    std::memcpy(c->toolFileName, r.p, ORV_TOOL_FILE_NAME_SIZE);
    // A file may fill the field without a terminator; forcing one keeps later string calls inside
    // the array, at the cost of the last character of such a name.
    c->toolFileName[ORV_TOOL_FILE_NAME_SIZE - 1] = '\0';
    r.p += ORV_TOOL_FILE_NAME_SIZE;
    r.pointer();
    c->toolData = nullptr;
    r.pointer();
    c->tool = nullptr;
}

// ---- PlrReader

PlrReader::~PlrReader() = default;

std::unique_ptr<PlrReader> PlrReader::findHeader(const std::string& path, FileHeader* header)
{
    if (!validPath(path))
        return nullptr;
    return findHeader(FileBytes::open(path), header);
}

std::unique_ptr<PlrReader> PlrReader::findHeader(std::shared_ptr<const FileBytes> bytes, FileHeader* header)
{
    if (!bytes)
        return nullptr;
    std::unique_ptr<PlrReader> reader(new (std::nothrow) PlrReader(std::move(bytes)));
    if (!reader)
        return nullptr;
    reader->m_size = reader->m_bytes->size();

    // Walk the chunks to the header record.
    for (;;) {
        ChunkHeader chunk;
        if (!reader->readChunkHeader(&chunk) || chunk.magic != kPlrMagic)
            return nullptr;
        if (chunk.type == kChunkHeader) {
            uint8_t record[kFileHeaderSize];
            if (!reader->readBytes(record, sizeof record))
                return nullptr;
            FileHeader& h = reader->m_header;
            h.pageCount = get32(record);
            h.platformCode = get32(record + 4);
            for (int i = 0; i < 6; ++i)
                h.words[i] = get32(record + 8 + 4 * i);
            if (header)
                *header = h;
            return reader;
        }
        if (!reader->skip(chunk.length))
            return nullptr;
    }
}

bool PlrReader::readChunkHeader(ChunkHeader* chunk)
{
    uint8_t bytes[kChunkHeaderSize];
    if (!readBytes(bytes, sizeof bytes))
        return false;
    chunk->type = get32(bytes);
    chunk->length = get32(bytes + 4);
    chunk->magic = get32(bytes + 8);
    chunk->extra = get32(bytes + 12);
    return true;
}

bool PlrReader::readBytes(void* buffer, std::size_t n)
{
    if (n == 0)
        return true;
    if (!m_bytes->readAt(m_position, buffer, n)) {
        // A short read leaves the reader at the end, as a sequential read would.
        m_position = std::max(m_position, m_size);
        return false;
    }
    m_position += n;
    return true;
}

bool PlrReader::skip(uint64_t n)
{
    // Skipping past the end is a short read, reported here rather than by the next read.
    if (n > m_size - std::min(m_position, m_size))
        return false;
    m_position += n;
    return true;
}

bool PlrReader::seekTo(uint64_t position)
{
    if (position > m_size)
        return false;
    m_position = position;
    return true;
}

// Scans from the current position and returns 1 with the reader on the first row byte of the page,
// or -1. The limit applies to where a chunk starts, not where it ends. On success m_pageRemaining
// holds the row bytes of the chunk, which readRows, rowsFit and skipPageRest rely on.
int PlrReader::scanForPage(int32_t number, uint64_t limit, PageHeader* header, uint32_t* cadreCount)
{
    while (m_position < limit) {
        ChunkHeader chunk;
        if (!readChunkHeader(&chunk) || chunk.magic != kPlrMagic)
            return -1;
        if (chunk.type != kChunkPage) {
            if (!skip(chunk.length))
                return -1;
            continue;
        }
        if (chunk.length < kPageHeaderSize)
            return -1;
        uint8_t bytes[kPageHeaderSize];
        if (!readBytes(bytes, sizeof bytes))
            return -1;
        PageHeader h;
        decodePageHeader(bytes, &h);
        if (h.pageNumber == number) {
            // The page's rows must lie inside its own chunk: a chunk shorter
            // than its rows is a damaged page, never read on into whatever
            // follows it.
            if (!rowsInChunk(h, chunk.length - kPageHeaderSize))
                return -1;
            *header = h;
            // writePage puts the cadre count in the extra word of the page's chunk header.
            if (cadreCount)
                *cadreCount = chunk.extra;
            m_pageRemaining = chunk.length - kPageHeaderSize;
            return 1;
        }
        if (!skip(chunk.length - kPageHeaderSize))
            return -1;
    }
    return -1;
}

int PlrReader::findPage(int32_t number, PageHeader* header, uint32_t* cadreCount)
{
    // Page numbers start at 1. The sign is tested first, so the cast to unsigned can't turn a
    // negative number into a large one.
    if (number < 1 || static_cast<uint32_t>(number) > m_header.pageCount)
        return -1;
    // Pages may be stored in any order. The common case (the next page
    // follows) is found by scanning on from here; the first miss indexes
    // every page chunk of the file once, so pages stored out of order cost
    // one pass rather than one pass per page.
    if (!m_indexed) {
        if (scanForPage(number, UINT64_MAX, header, cadreCount) == 1)
            return 1;
        buildPageIndex();
    }
    // Building the index leaves the file position wherever its walk stopped, so from now on each
    // lookup seeks to the stored chunk start.
    const auto it = m_pageIndex.find(number);
    if (it == m_pageIndex.end() || !seekTo(it->second))
        return -1;
    // A limit one past the start admits this chunk alone: for a chunk at 500 the limit is 501, and
    // after its header the position is at least 516, which ends the loop.
    return scanForPage(number, it->second + 1, header, cadreCount);
}

void PlrReader::buildPageIndex()
{
    // Set before the walk, so a walk that stops early is not repeated; pages it did not reach are
    // then reported as not found.
    m_indexed = true;
    m_pageIndex.clear();
    if (!seekTo(0))
        return;
    // The chunks reachable from the start of the file, up to a wrong magic or the end.
    for (;;) {
        // The position before the chunk header, since scanForPage reads that header again after
        // the seek.
        const uint64_t at = m_position;
        ChunkHeader chunk;
        if (!readChunkHeader(&chunk) || chunk.magic != kPlrMagic)
            return;
        if (chunk.type == kChunkPage && chunk.length >= kPageHeaderSize) {
            uint8_t bytes[kPageHeaderSize];
            if (!readBytes(bytes, sizeof bytes))
                return;
            PageHeader h;
            decodePageHeader(bytes, &h);
            m_pageIndex.emplace(h.pageNumber, at); // the first chunk of a number wins
            if (!skip(chunk.length - kPageHeaderSize))
                return;
        } else if (!skip(chunk.length)) {
            return;
        }
    }
}

// The signs are checked before the casts, as -1 would become a huge unsigned value. Two
// non-negative 32-bit factors can't overflow 64 bits: 2200 rows of 216 bytes need 475200.
bool rowsInChunk(const PageHeader& header, uint64_t rowBytes)
{
    return header.rows >= 0 && header.bytesPerRow >= 0 &&
        static_cast<uint64_t>(header.rows) * static_cast<uint64_t>(header.bytesPerRow) <= rowBytes;
}

bool PlrReader::readRows(const PageHeader& header, uint8_t* buffer, int32_t stride)
{
    if (header.rows < 0 || header.bytesPerRow < 0 || header.bytesPerRow > stride)
        return false;
    const auto bytes = static_cast<std::size_t>(header.bytesPerRow);
    // The rows come from what is left of the page's chunk, and of the file.
    if (!rowsInChunk(header, std::min(m_pageRemaining, remaining())))
        return false;
    if (!readRowsAt(*m_bytes, m_position, header.rows, bytes, buffer, static_cast<std::size_t>(stride)))
        return false;
    const uint64_t used = static_cast<uint64_t>(header.rows) * bytes;
    m_position += used;
    m_pageRemaining = m_pageRemaining > used ? m_pageRemaining - used : 0;
    return true;
}

// Lets a caller check a header before allocating a raster for it. Zero rows are accepted, a zero
// width is not. A width of 1728 needs at least 216 bytes per row.
bool PlrReader::rowsFit(const PageHeader& h) const
{
    if (h.width <= 0 || h.width > kMaxPageWidth || h.rows < 0 || h.rows > kMaxPageRows)
        return false;
    if (h.bytesPerRow < h.width / 8 || h.bytesPerRow > rowStride(h.width))
        return false;
    return rowsInChunk(h, std::min(m_pageRemaining, remaining()));
}

std::unique_ptr<FaxPage> PlrReader::storedPage(const PageHeader& header)
{
    if (!rowsFit(header) || header.rows <= 0 || header.bytesPerRow <= 0)
        return nullptr;
    std::unique_ptr<FaxPage> page(new (std::nothrow) FaxPage);
    if (!page)
        return nullptr;
    try {
        page->raster.setStored(std::make_shared<PlrStoredRows>(m_bytes, m_position, header));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    page->header = header;
    page->stride = rowStride(header.width);
    const uint64_t used = static_cast<uint64_t>(header.rows) * static_cast<uint64_t>(header.bytesPerRow);
    m_position += used;
    m_pageRemaining -= used;
    return page;
}

bool PlrReader::skipPageRest()
{
    // Cleared before the skip, so a second call moves nothing. After readRows this is only what
    // the chunk holds beyond its rows; straight after findPage it is the whole raster.
    const uint64_t rest = m_pageRemaining;
    m_pageRemaining = 0;
    return skip(rest);
}

// ---- CadreCursor

std::unique_ptr<CadreCursor> CadreCursor::open(const std::string& path, int32_t index)
{
    // The index counts from 0 and page numbers from 1; INT32_MAX is refused because index + 1
    // would overflow.
    if (index < 0 || index == INT32_MAX)
        return nullptr;
    auto reader = PlrReader::findHeader(path, nullptr);
    if (!reader)
        return nullptr;
    PageHeader header;
    // Skipping the raster puts the cursor on the chunk after the page, where the first next()
    // starts.
    if (reader->findPage(index + 1, &header, nullptr) != 1 || !reader->skipPageRest())
        return nullptr;
    return std::unique_ptr<CadreCursor>(new (std::nothrow) CadreCursor(std::move(reader)));
}

int CadreCursor::next(Cadre* cadre, uint32_t* dataSize)
{
    // Reset first, so after a result of 0 or -1 the size is 0 and data() or skipData() moves
    // nothing.
    m_dataSize = 0;
    const int result = readCadreChunk(*m_reader, cadre, &m_dataSize);
    if (dataSize)
        *dataSize = m_dataSize;
    return result;
}

// Call either this or skipData() once after a next() that returned 1. The size is not cleared, so
// a second call would run into the following chunk. The buffer must hold the size next() reported.
int CadreCursor::data(void* buffer)
{
    return m_reader->readBytes(buffer, m_dataSize) ? 1 : 0;
}

bool CadreCursor::skipData()
{
    return m_reader->skip(m_dataSize);
}

// ---- PlrWriter

PlrWriter::PlrWriter(std::string path, std::string tempPath, std::FILE* file)
    : m_path(std::move(path)), m_tempPath(std::move(tempPath)), m_file(file)
{
}

// A writer destroyed before commit() drops its temporary file, so an abandoned save leaves the
// target as it was.
PlrWriter::~PlrWriter()
{
    if (m_file) {
        std::fclose(m_file);
        ::unlink(m_tempPath.c_str());
    }
}

std::unique_ptr<PlrWriter> PlrWriter::create(const std::string& path)
{
    if (!validPath(path))
        return nullptr;
    // Saving over a symbolic link replaces the file it points to, not the link.
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // With a null buffer realpath allocates the result, hence the free below. It fails for a
        // link whose target is missing, and then nothing is created.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return nullptr;
        target = resolved;
        std::free(resolved);
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return nullptr;

    // The temporary file lives in the target's folder so the final rename
    // stays on one file system; O_EXCL keeps us off anybody else's file and
    // the mode lets the umask apply as for a plain create. A file that is
    // replaced keeps its permission bits.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // For example "a.plr.save-1234-0", then "-1" if that name is taken. Only a taken name
        // leads to another try; other errors end at once.
        std::string temp = target + ".save-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        // fchmod is not subject to the umask, so the old bits are carried over exactly. st is read
        // only when the target exists, as otherwise stat did not fill it.
        if (exists)
            (void)::fchmod(fd, st.st_mode & 07777);
        std::FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            ::close(fd);
            ::unlink(temp.c_str());
            return nullptr;
        }
        std::unique_ptr<PlrWriter> writer(new (std::nothrow) PlrWriter(target, std::move(temp), file));
        if (!writer) {
            std::fclose(file);
            return nullptr;
        }
        return writer;
    }
    return nullptr;
}

bool PlrWriter::put(const void* data, std::size_t n)
{
    // A failure is remembered: later calls write nothing and commit() refuses the file, so a
    // caller may chain writes and check at the end. With n of 0, data may be null.
    if (m_ok && n != 0 && std::fwrite(data, 1, n, m_file) != n)
        m_ok = false;
    return m_ok;
}

// The length counts only what follows these 16 bytes. The word order must match readChunkHeader.
bool PlrWriter::putChunk(uint32_t type, uint32_t length, uint32_t extra)
{
    uint8_t bytes[kChunkHeaderSize];
    put32(bytes, type);
    put32(bytes + 4, length);
    put32(bytes + 8, kPlrMagic);
    put32(bytes + 12, extra);
    return put(bytes, sizeof bytes);
}

// The page count goes out before any page, so it must be known at the start; findPage refuses
// numbers above it.
bool PlrWriter::writeHeader(uint32_t pageCount)
{
    uint8_t record[kFileHeaderSize];
    const uint32_t words[8] = {pageCount, static_cast<uint32_t>(platformCode()), 0, 0, 1, 1, 2, 0};
    for (int i = 0; i < 8; ++i)
        put32(record + 4 * i, words[i]);
    return putChunk(kChunkHeader, kFileHeaderSize, 0) && put(record, sizeof record);
}

bool PlrWriter::writePage(const PageHeader& header, const uint8_t* raster, int32_t stride, uint32_t cadreCount)
{
    // A raster may be null only when there are no row bytes to write. Refusals also clear m_ok, so
    // a skipped page can't end in a committed file.
    if (header.rows < 0 || header.bytesPerRow < 0 || header.bytesPerRow > stride ||
        (header.rows > 0 && header.bytesPerRow > 0 && !raster))
        return m_ok = false;
    // Computed in 64 bits because the chunk's length field has 32; a larger page is refused
    // instead of being cut.
    const uint64_t length = kPageHeaderSize + static_cast<uint64_t>(header.rows) * static_cast<uint64_t>(header.bytesPerRow);
    if (length > UINT32_MAX)
        return m_ok = false;
    uint8_t bytes[kPageHeaderSize];
    encodePageHeader(header, bytes);
    if (!putChunk(kChunkPage, static_cast<uint32_t>(length), cadreCount) || !put(bytes, sizeof bytes))
        return false;
    // Only bytesPerRow bytes of each row are written, so the padding up to stride never reaches
    // the file.
    for (int32_t y = 0; y < header.rows; ++y)
        if (!put(raster + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                 static_cast<std::size_t>(header.bytesPerRow)))
            return false;
    return true;
}

bool PlrWriter::writeCadre(uint32_t k, int32_t pageNumber, const Cadre& cadre, const void* data, uint32_t dataSize)
{
    // Keeps the record size plus dataSize within the 32-bit length field.
    if (dataSize > UINT32_MAX - kCadreRecordSize)
        return m_ok = false;
    uint8_t record[kCadreRecordSize];
    encodeCadre(cadre, record);
    // k goes in the upper half and the page number in the lower: k = 2 on page 3 gives 0x00020003.
    // Both keep only their low 16 bits, so page 65537 is stored as 1.
    const uint32_t extra = k << 16 | (static_cast<uint32_t>(pageNumber) & 0xFFFFu);
    return putChunk(kChunkCadre, kCadreRecordSize + dataSize, extra) && put(record, sizeof record) &&
        put(data, dataSize);
}

bool PlrWriter::writeEnd()
{
    return putChunk(kChunkEnd, 0, 0);
}

// The target changes only at the rename, after all bytes are flushed and synced, so a failed save
// leaves the old file in place. It works once: a second call returns false.
bool PlrWriter::commit()
{
    if (!m_file)
        return false;
    bool ok = m_ok && std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0;
    // fclose stands on the left of && so that the file is closed even after an earlier failure;
    // its own result counts too, since closing can report a write error.
    ok = std::fclose(m_file) == 0 && ok;
    // Tells the destructor that there is nothing left to close or unlink.
    m_file = nullptr;
    if (ok && std::rename(m_tempPath.c_str(), m_path.c_str()) == 0)
        return true;
    ::unlink(m_tempPath.c_str());
    return false;
}

} // namespace orvalis

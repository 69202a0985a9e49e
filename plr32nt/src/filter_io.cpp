/*
 * Carries the filters' bytes in blocks, out to a descriptor and in from one, and checks the raster
 * stream before libcups gets it. libcups asks for bytes through readCallback; read() fetches a
 * block, has RasterStreamGuard::pass step through it and serves what pass lets through. The guard
 * goes from the sync word to a header, on to that page's pixels and back to the next header. Once
 * it refuses, libcups sees the stream end early and the fault text tells the job why. On the way
 * out, flush() must be called to learn whether the last bytes were written.
 */
#include "orvalis/plr32nt/filter_io.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace orvalis::plr32nt {

BufferedFdSink::BufferedFdSink(int fd, size_t blockSize)
    : m_fd(fd), m_buffer(std::max<size_t>(blockSize, 1))
{
}

// The result is lost here, so a caller that must know whether the last bytes went out calls
// flush() first. The descriptor stays open.
BufferedFdSink::~BufferedFdSink()
{
    (void)flush();
}

bool BufferedFdSink::writeOut(const uint8_t* data, size_t size)
{
    while (size > 0) {
        ++m_systemWrites;
        // The call may take fewer bytes than offered, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, as the loop might otherwise not end.
        ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool BufferedFdSink::write(const void* data, size_t size)
{
    if (m_failed)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Bytes may pass the buffer by only while it is empty, or they would overtake those held
        // back. With a block of 4 and 3 bytes held, a write of 6 copies 1, flushes, then sends the
        // other 5 directly.
        if (m_used == 0 && size >= m_buffer.size())
            return writeOut(p, size); // a block or more: straight out, no copy
        const size_t take = std::min(size, m_buffer.size() - m_used);
        std::memcpy(m_buffer.data() + m_used, p, take);
        m_used += take;
        p += take;
        size -= take;
        if (m_used == m_buffer.size() && !flush())
            return false;
    }
    return true;
}

bool BufferedFdSink::flush()
{
    if (m_failed)
        return false;
    const size_t used = m_used;
    m_used = 0;
    return used == 0 || writeOut(m_buffer.data(), used);
}

static_assert(sizeof(cups_page_header2_t) == RasterStreamGuard::kMaxHeaderSize);

namespace {

constexpr size_t kSyncSize = 4;
constexpr size_t kAppleFileHeaderSize = 8; // "AST", 0, the page count
constexpr size_t kAppleHeaderSize = 32;

uint32_t bigEndian(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The colour spaces and colour counts of Apple's header, by its code.
constexpr unsigned kAppleSpaces[] = {CUPS_CSPACE_SW, CUPS_CSPACE_SRGB, CUPS_CSPACE_CIELab, CUPS_CSPACE_ADOBERGB,
                                     CUPS_CSPACE_W, CUPS_CSPACE_RGB, CUPS_CSPACE_CMYK};
// Runs parallel to kAppleSpaces: afterHeader checks a code against that table alone, so both need
// the same length.
constexpr unsigned kAppleColours[] = {1, 3, 3, 3, 1, 3, 4};

} // namespace

uint32_t RasterStreamGuard::word(size_t offset) const
{
    uint32_t value;
    std::memcpy(&value, m_bytes.data() + offset, sizeof value);
    return m_swapped ? __builtin_bswap32(value) : value;
}

void RasterStreamGuard::refuse(std::string why)
{
    m_stage = Stage::Refused;
    if (m_fault.empty())
        m_fault = std::move(why);
}

void RasterStreamGuard::readFailed(int error)
{
    refuse(std::string("cannot read the raster stream: ") + std::strerror(error));
}

// Reached after the sync data and again after each page's last pixel byte. With m_have at 0, end()
// can tell a stop between pages from a cut header.
void RasterStreamGuard::startHeader()
{
    m_stage = Stage::Header;
    m_have = 0;
}

void RasterStreamGuard::afterSync()
{
    // Compared as libcups does: the word as this machine reads it.
    uint32_t sync;
    std::memcpy(&sync, m_bytes.data(), sizeof sync);
    // The sync word settles the header's size and whether the pixels are run-length coded: version
    // 2 and Apple streams are, versions 1 and 3 are plain. A REV value means the other byte order.
    switch (sync) {
    case CUPS_RASTER_SYNCv1:
    case CUPS_RASTER_REVSYNCv1:
        m_headerSize = sizeof(cups_page_header_t);
        break;
    case CUPS_RASTER_SYNC:
    case CUPS_RASTER_REVSYNC:
        m_headerSize = sizeof(cups_page_header2_t);
        break;
    case CUPS_RASTER_SYNCv2:
    case CUPS_RASTER_REVSYNCv2:
        m_headerSize = sizeof(cups_page_header2_t);
        m_compressed = true;
        break;
    case CUPS_RASTER_SYNCapple:
    case CUPS_RASTER_REVSYNCapple:
        m_headerSize = kAppleHeaderSize;
        m_compressed = m_apple = true;
        break;
    default:
        refuse("damaged raster header");
        return;
    }
    m_swapped = sync == CUPS_RASTER_REVSYNCv1 || sync == CUPS_RASTER_REVSYNC || sync == CUPS_RASTER_REVSYNCv2 ||
        sync == CUPS_RASTER_REVSYNCapple;
    if (m_apple) {
        m_stage = Stage::FileHeader;
        m_have = 0;
    } else {
        startHeader();
    }
}

bool RasterStreamGuard::afterHeader()
{
    PageLayout page;
    if (m_apple) {
        // Big-endian whatever the sync word's order; one resolution for both directions.
        const uint8_t* h = m_bytes.data();
        // A code past the table becomes a device colour space, which pageRefusal turns down as
        // neither K nor W; its colour count of 1 keeps the division valid.
        const bool known = h[1] < std::size(kAppleSpaces);
        page.bitsPerPixel = h[0];
        page.colorSpace = known ? kAppleSpaces[h[1]] : static_cast<unsigned>(CUPS_CSPACE_DEVICE1);
        page.bitsPerColor = page.bitsPerPixel / (known ? kAppleColours[h[1]] : 1);
        page.width = bigEndian(h + 12);
        page.height = bigEndian(h + 16);
        page.bytesPerLine = page.width * page.bitsPerPixel / 8;
        page.xdpi = page.ydpi = bigEndian(h + 20);
    } else {
        // The version 1 header is the leading part of the version 2 struct, so these offsets serve
        // both.
        page.xdpi = word(offsetof(cups_page_header2_t, HWResolution));
        page.ydpi = word(offsetof(cups_page_header2_t, HWResolution) + sizeof(unsigned));
        page.width = word(offsetof(cups_page_header2_t, cupsWidth));
        page.height = word(offsetof(cups_page_header2_t, cupsHeight));
        page.bitsPerColor = word(offsetof(cups_page_header2_t, cupsBitsPerColor));
        page.bitsPerPixel = word(offsetof(cups_page_header2_t, cupsBitsPerPixel));
        page.bytesPerLine = word(offsetof(cups_page_header2_t, cupsBytesPerLine));
        page.colorSpace = word(offsetof(cups_page_header2_t, cupsColorSpace));
    }
    if (std::string why = pageRefusal(page); !why.empty()) {
        refuse(std::move(why));
        return false;
    }
    // A page the filter takes has 1-bit pixels in one colour: rows of
    // single bytes for libcups' run lengths, whatever the colour order.
    m_rowBytes = page.bytesPerLine;
    if (m_compressed) {
        m_rowsLeft = page.height;
        m_rowStart = true;
        m_skip = 0;
        m_stage = Stage::Rows;
    } else {
        // Needs 64 bits: 70000 rows of 65536 bytes are already 4587520000.
        m_plainLeft = uint64_t{page.height} * page.bytesPerLine;
        m_stage = Stage::Plain;
    }
    return true;
}

// Walks the run lengths without unpacking them, to find where the page ends and the next header
// begins. Returns the index after the last byte used, below size when the page ends inside the
// block.
size_t RasterStreamGuard::passRows(const uint8_t* data, size_t i, size_t size)
{
    // Kept in locals: the bytes could alias the members.
    size_t skip = m_skip;
    unsigned lineLeft = m_lineLeft;
    unsigned rowsLeft = m_rowsLeft;
    unsigned groupRows = m_groupRows;
    bool rowStart = m_rowStart;
    bool pageDone = false;
    while (i < size) {
        if (skip > 0) {
            // The rest of a run that went past the last block.
            const size_t take = std::min(size - i, skip);
            skip -= take;
            i += take;
            if (skip > 0)
                break;
        } else if (rowStart) {
            // The row's repeat count: the row stands for itself and as many rows again.
            groupRows = unsigned{data[i++]} + 1;
            lineLeft = m_rowBytes;
            rowStart = false;
        }
        while (lineLeft > 0 && i < size) {
            const unsigned code = data[i++];
            if (code == 128) { // the rest of the row is blank
                lineLeft = 0;
                break;
            }
            // 129..255: 257 - code bytes as they stand; 0..127: one byte
            // repeated code + 1 times.
            const unsigned count = std::min(code > 128 ? 257 - code : code + 1, lineLeft);
            lineLeft -= count;
            const size_t pixels = code > 128 ? count : 1;
            if (pixels > size - i) {
                // If code 253 comes with 1 byte left in the block, skip becomes 3. lineLeft is
                // already lowered for the whole run, so the next call just steps over them.
                skip = pixels - (size - i);
                i = size;
                break;
            }
            i += pixels;
        }
        // A row is over only when the bytes of its last run have gone by too.
        if (lineLeft == 0 && skip == 0 && !rowStart) {
            rowsLeft -= std::min(groupRows, rowsLeft);
            rowStart = true;
            if (rowsLeft == 0) {
                pageDone = true;
                break;
            }
        }
    }
    m_skip = skip;
    m_lineLeft = lineLeft;
    m_rowsLeft = rowsLeft;
    m_groupRows = groupRows;
    m_rowStart = rowStart;
    if (pageDone)
        startHeader();
    return i;
}

// Returns how many bytes libcups may have: size, or fewer once the stream is refused. Each stage
// takes its share of the block and keeps count, so headers and rows may cross block borders.
size_t RasterStreamGuard::pass(const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        switch (m_stage) {
        case Stage::Refused:
            return i;
        case Stage::Sync:
            m_bytes[m_have++] = data[i];
            if (m_have == kSyncSize) {
                afterSync();
                // Leaves out the current byte, so libcups cannot complete the sync word.
                if (refused())
                    return i;
            }
            ++i;
            break;
        case Stage::FileHeader: {
            const size_t take = std::min(size - i, kAppleFileHeaderSize - m_have);
            m_have += take;
            i += take;
            if (m_have == kAppleFileHeaderSize)
                startHeader();
            break;
        }
        case Stage::Header: {
            const size_t take = std::min(size - i, m_headerSize - m_have);
            std::memcpy(m_bytes.data() + m_have, data + i, take);
            m_have += take;
            if (m_have == m_headerSize && !afterHeader())
                return i + take - 1; // libcups never has the whole header
            i += take;
            break;
        }
        case Stage::Plain: {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(size - i, m_plainLeft));
            m_plainLeft -= take;
            i += take;
            if (m_plainLeft == 0)
                startHeader();
            break;
        }
        case Stage::Rows:
            i = passRows(data, i, size);
            break;
        }
    }
    return size;
}

// Called at the end of the input, which is in order before the first byte or between pages. After
// an Apple sync word the file header must follow, so stopping there is damage even at 0 bytes.
void RasterStreamGuard::end()
{
    switch (m_stage) {
    case Stage::Sync:
        if (m_have > 0)
            refuse("damaged raster header");
        break;
    case Stage::Header:
        if (m_have > 0)
            refuse("damaged raster header");
        break;
    case Stage::FileHeader:
        refuse("damaged raster header");
        break;
    case Stage::Plain:
    case Stage::Rows:
        refuse("the raster stream ended inside a page");
        break;
    case Stage::Refused:
        break;
    }
}

BlockRasterReader::BlockRasterReader(int fd, size_t blockSize)
    : m_fd(fd), m_block(std::max<size_t>(blockSize, 1))
{
    // Opened in the body, once the members are set, because libcups reads the sync word through
    // the callback at once. It keeps this pointer, so the reader must not move while the raster is
    // open.
    m_raster = cupsRasterOpenIO(&BlockRasterReader::readCallback, this, CUPS_RASTER_READ);
}

BlockRasterReader::~BlockRasterReader()
{
    if (m_raster)
        cupsRasterClose(m_raster);
}

ssize_t BlockRasterReader::readCallback(void* ctx, unsigned char* buffer, size_t length)
{
    return static_cast<BlockRasterReader*>(ctx)->read(buffer, length);
}

ssize_t BlockRasterReader::read(unsigned char* buffer, size_t length)
{
    if (length == 0)
        return 0;
    if (m_begin == m_end) {
        // Bytes passed before the refusal have been served by now; 0 tells libcups the stream is
        // over.
        if (m_guard.refused())
            return 0;
        // A request of a block or more goes straight into the caller's buffer.
        const bool direct = length >= m_block.size();
        unsigned char* into = direct ? buffer : m_block.data();
        const size_t size = direct ? length : m_block.size();
        ssize_t n;
        do {
            ++m_systemReads;
            n = ::read(m_fd, into, size);
        } while (n < 0 && errno == EINTR);
        if (n == 0)
            m_guard.end();
        if (n < 0)
            m_guard.readFailed(errno);
        if (n <= 0)
            return n;
        // The guard sees the bytes before libcups does. In the direct case refused bytes already
        // lie in the caller's buffer, but the shorter count leaves them out.
        const size_t passed = m_guard.pass(into, static_cast<size_t>(n));
        if (direct) {
            m_served += passed;
            return static_cast<ssize_t>(passed);
        }
        m_begin = 0;
        m_end = passed;
        if (passed == 0)
            return 0;
    }
    const size_t take = std::min(length, m_end - m_begin);
    std::memcpy(buffer, m_block.data() + m_begin, take);
    m_begin += take;
    m_served += take;
    return static_cast<ssize_t>(take);
}

// The fault goes by address because it may be filled in while the pages are being read.
FilterResult rasterToOrvalis(BlockRasterReader& input, ByteSink& sink, const std::atomic<bool>* cancelled,
                             void (*onPage)(int page))
{
    return rasterToOrvalis(input.raster(), sink, cancelled, onPage, &input.fault());
}

} // namespace orvalis::plr32nt

/*
 * Moves bytes between callers and descriptors through one block of memory each way. The sink
 * copies small writes into its block and hands it on when full, at flush() or on destruction; the
 * reader serves libcups callbacks from its block and refills it once it is empty. Requests of a
 * block or more bypass an empty block, which keeps the bytes in order. Neither class closes its
 * descriptor.
 */
#include "orvalis/plr32nt/filter_io.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvalis::plr32nt {

BufferedFdSink::BufferedFdSink(int fd, size_t blockSize)
    : m_fd(fd), m_buffer(std::max<size_t>(blockSize, 1))
{
}

// A failure here is lost, so a caller that must know calls flush() first.
BufferedFdSink::~BufferedFdSink()
{
    (void)flush();
}

bool BufferedFdSink::writeOut(const uint8_t* data, size_t size)
{
    // write() may take only part of the data; the loop sends the rest. A result of 0 counts as
    // failure, so it cannot spin.
    while (size > 0) {
        ++m_systemWrites;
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
        if (m_used == 0 && size >= m_buffer.size())
            return writeOut(p, size); // a block or more: straight out, no copy
        // With 60000 of 65536 bytes used, a write of 100000 first copies 5536 and flushes; the
        // other 94464 then go straight out.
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

BlockRasterReader::BlockRasterReader(int fd, size_t blockSize)
    : m_fd(fd), m_block(std::max<size_t>(blockSize, 1))
{
    // libcups reads the stream's first bytes during this call, so the descriptor and block must
    // already be set up.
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
        // A request of a block or more goes straight into the caller's buffer.
        if (length >= m_block.size()) {
            for (;;) {
                ++m_systemReads;
                ssize_t n = ::read(m_fd, buffer, length);
                if (n < 0 && errno == EINTR)
                    continue;
                return n;
            }
        }
        m_begin = m_end = 0;
        for (;;) {
            ++m_systemReads;
            ssize_t n = ::read(m_fd, m_block.data(), m_block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n;
            m_end = static_cast<size_t>(n);
            break;
        }
    }
    // May return less than asked: with 100 bytes left, a request for 1800 gets 100, and the next
    // call refills the block.
    const size_t take = std::min(length, m_end - m_begin);
    std::memcpy(buffer, m_block.data() + m_begin, take);
    m_begin += take;
    return static_cast<ssize_t>(take);
}

} // namespace orvalis::plr32nt

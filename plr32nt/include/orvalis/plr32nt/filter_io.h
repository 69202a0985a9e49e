// Buffered descriptors for the raster filter: the printer language leaves in
// blocks of 64 KB (and at each page end), the raster comes in blocks of
// 64 KB, so no row costs a system call of its own.
#pragma once

#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct _cups_raster_s cups_raster_t;

namespace orvalis::plr32nt {

inline constexpr size_t kFilterBlockSize = 65536;

// A sink that gathers bytes and writes them to a descriptor when its block is
// full and on flush(). A failed write makes this and every later call false.
class BufferedFdSink final : public ByteSink {
public:
    explicit BufferedFdSink(int fd, size_t blockSize = kFilterBlockSize);
    ~BufferedFdSink() override;
    BufferedFdSink(const BufferedFdSink&) = delete;
    BufferedFdSink& operator=(const BufferedFdSink&) = delete;

    [[nodiscard]] bool write(const void* data, size_t size) override;
    [[nodiscard]] bool flush() override;
    // write() calls made on the descriptor so far.
    size_t systemWrites() const { return m_systemWrites; }

private:
    [[nodiscard]] bool writeOut(const uint8_t* data, size_t size);

    int m_fd;
    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
    size_t m_systemWrites = 0;
    bool m_failed = false;
};

// A raster stream read from a descriptor in blocks: libcups asks for a few
// bytes at a time; they come out of a 64 KB block filled by one read().
class BlockRasterReader {
public:
    explicit BlockRasterReader(int fd, size_t blockSize = kFilterBlockSize);
    ~BlockRasterReader();
    BlockRasterReader(const BlockRasterReader&) = delete;
    BlockRasterReader& operator=(const BlockRasterReader&) = delete;

    // The raster for cupsRasterReadHeader2/cupsRasterReadPixels; null when
    // libcups could not open it. Closed by the destructor.
    cups_raster_t* raster() const { return m_raster; }
    size_t systemReads() const { return m_systemReads; }

private:
    static ssize_t readCallback(void* ctx, unsigned char* buffer, size_t length);
    ssize_t read(unsigned char* buffer, size_t length);

    int m_fd;
    std::vector<uint8_t> m_block;
    size_t m_begin = 0;
    size_t m_end = 0;
    size_t m_systemReads = 0;
    cups_raster_t* m_raster = nullptr;
};

} // namespace orvalis::plr32nt

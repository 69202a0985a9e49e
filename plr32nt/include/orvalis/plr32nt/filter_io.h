// Buffered descriptors for the raster filter: the printer language leaves in
// blocks of 64 KB (and at each page end), the raster comes in blocks of
// 64 KB, so no row costs a system call of its own.
#pragma once

#include "orvalis/plr32nt/raster_to_orvalis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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

// Follows a CUPS raster stream byte for byte on its way to libcups and checks
// each page header with pageRefusal() before libcups has all of it: libcups
// allocates by a header's line length as it parses the header (a row buffer
// of cupsBytesPerLine for compressed streams), before the filter could
// refuse the page. The forms are the ones libcups reads: "RaSt" (the first
// header, 420 bytes), "RaS3" (uncompressed) and "RaS2" (compressed), each in
// either byte order, and Apple's "UNIR" (compressed, 32-byte page headers).
// The row data of a page the filter takes is followed as libcups decodes it
// for a reader of cupsHeight rows, so the next header is found where libcups
// will read it.
class RasterStreamGuard {
public:
    // Looks at the next bytes of the stream and returns how many of them may
    // go on to libcups: all of them, or those before the last byte of a
    // refused header or sync word. Once refused, nothing more goes on.
    [[nodiscard]] size_t pass(const uint8_t* data, size_t size);
    // The stream ended. Inside a header or a page, that is a fault too.
    void end();
    // The stream could not be read: nothing more goes on, and the job fails
    // with why (libcups takes a failed read for the end of the stream).
    void readFailed(int error);
    bool refused() const { return m_stage == Stage::Refused; }
    // What is wrong with the stream, the text of the filter's "ERROR:" line;
    // empty while nothing is.
    const std::string& fault() const { return m_fault; }

    // The longest page header (cups_page_header2_t).
    static constexpr size_t kMaxHeaderSize = 1796;

private:
    enum class Stage {
        Sync,
        FileHeader,
        Header,
        Plain,
        Rows,
        Refused
    };

    void afterSync();
    // Checks the gathered header; false when refused.
    bool afterHeader();
    // Follows compressed rows from data[i]; returns where it stopped: at
    // size, or at the page's end.
    size_t passRows(const uint8_t* data, size_t i, size_t size);
    void startHeader();
    void refuse(std::string why);
    uint32_t word(size_t offset) const;

    Stage m_stage = Stage::Sync;
    std::array<uint8_t, kMaxHeaderSize> m_bytes{};
    size_t m_have = 0; // bytes of the sync word, file header or page header gathered
    size_t m_headerSize = 0;
    bool m_swapped = false;
    bool m_compressed = false;
    bool m_apple = false;
    uint64_t m_plainLeft = 0; // uncompressed: bytes left of the page
    unsigned m_rowBytes = 0;
    unsigned m_rowsLeft = 0; // compressed: rows the filter has still to read
    unsigned m_groupRows = 0; // rows the current row's repeat count stands for
    bool m_rowStart = false; // the next byte is a row's repeat count
    unsigned m_lineLeft = 0; // bytes of the current row not yet described
    size_t m_skip = 0; // bytes of pixels to pass over
    std::string m_fault;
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
    // Bytes handed to libcups so far.
    size_t bytesServed() const { return m_served; }
    // What the guard found wrong with the stream; empty while nothing.
    const std::string& fault() const { return m_guard.fault(); }

private:
    static ssize_t readCallback(void* ctx, unsigned char* buffer, size_t length);
    ssize_t read(unsigned char* buffer, size_t length);

    int m_fd;
    std::vector<uint8_t> m_block;
    size_t m_begin = 0;
    size_t m_end = 0;
    size_t m_systemReads = 0;
    size_t m_served = 0;
    RasterStreamGuard m_guard;
    cups_raster_t* m_raster = nullptr;
};

// rasterToOrvalis() over the reader's stream: a header the reader refused,
// or a stream cut inside a header or a page, fails the job with its text.
FilterResult rasterToOrvalis(BlockRasterReader& input, ByteSink& sink, const std::atomic<bool>* cancelled = nullptr,
                             void (*onPage)(int page) = nullptr);

} // namespace orvalis::plr32nt

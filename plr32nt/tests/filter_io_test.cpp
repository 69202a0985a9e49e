// The filter's buffered descriptors: the same printer language as through a
// plain sink, with one system call per block instead of one per row.
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/raster_to_orvalis.h"
#include "string_sink.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvalis::plr32nt {
namespace {

std::string readAll(int fd)
{
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// Fine pages of text-like rows (a few dark bytes, blank gaps), as a raster
// stream in a temporary file.
FILE* rasterFile(int pages, cups_mode_t mode)
{
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    cups_raster_t* writer = cupsRasterOpen(fileno(file), mode);
    for (int p = 0; p < pages; ++p) {
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        h.HWResolution[0] = 204;
        h.HWResolution[1] = 196;
        h.cupsWidth = 1600;
        h.cupsHeight = 2256;
        h.cupsBitsPerColor = 1;
        h.cupsBitsPerPixel = 1;
        h.cupsBytesPerLine = 200;
        h.cupsColorSpace = CUPS_CSPACE_K;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        EXPECT_TRUE(cupsRasterWriteHeader2(writer, &h));
        std::vector<uint8_t> row(200);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            std::fill(row.begin(), row.end(), 0);
            if (y % 40 < 24) {
                for (size_t x = 10; x < 150; x += 3)
                    row[x] = static_cast<uint8_t>((y * 7 + x + static_cast<unsigned>(p)) | 0x11);
            }
            EXPECT_EQ(cupsRasterWritePixels(writer, row.data(), 200), 200u);
        }
    }
    cupsRasterClose(writer);
    std::fflush(file);
    lseek(fileno(file), 0, SEEK_SET);
    return file;
}

struct StreamCase {
    const char* name;
    cups_mode_t mode;
};

class BlockedFilter : public testing::TestWithParam<StreamCase> { };

TEST_P(BlockedFilter, GivesTheSameBytesWithOneCallPerBlock)
{
    constexpr int kPages = 3;
    FILE* in = rasterFile(kPages, GetParam().mode);
    struct stat st;
    ASSERT_EQ(fstat(fileno(in), &st), 0);

    cups_raster_t* plain = cupsRasterOpen(fileno(in), CUPS_RASTER_READ);
    StringSink expected;
    ASSERT_TRUE(rasterToOrvalis(plain, expected).ok);
    cupsRasterClose(plain);

    lseek(fileno(in), 0, SEEK_SET);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    size_t reads = 0;
    size_t writes = 0;
    {
        BlockRasterReader reader(fileno(in));
        ASSERT_NE(reader.raster(), nullptr);
        BufferedFdSink sink(fileno(out));
        FilterResult result = rasterToOrvalis(reader, sink);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.pages, kPages);
        reads = reader.systemReads();
        writes = sink.systemWrites();
    }
    EXPECT_EQ(readAll(fileno(out)), expected.bytes);
    // One read per block of input (and the last one that sees the end).
    EXPECT_LE(reads, static_cast<size_t>(st.st_size) / kFilterBlockSize + 2);
    // One write per block of output, plus one per page end and the document's end.
    EXPECT_LE(writes, expected.bytes.size() / kFilterBlockSize + kPages + 2);
    std::fclose(out);
    std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Streams, BlockedFilter,
                         testing::Values(StreamCase{"Compressed", CUPS_RASTER_WRITE_COMPRESSED},
                                         StreamCase{"Uncompressed", CUPS_RASTER_WRITE},
                                         StreamCase{"PwgByteOrder", CUPS_RASTER_WRITE_PWG}),
                         [](const testing::TestParamInfo<StreamCase>& row) { return row.param.name; });

TEST(BufferedFdSink, HoldsSmallWritesUntilFlushAndPassesBigOnesThrough)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        BufferedFdSink sink(fds[1], 16);
        EXPECT_TRUE(sink.write("abc", 3));
        EXPECT_TRUE(sink.write("defg", 4));
        EXPECT_EQ(sink.systemWrites(), 0u);
        EXPECT_TRUE(sink.flush());
        EXPECT_EQ(sink.systemWrites(), 1u);
        const std::string big(40, 'x');
        EXPECT_TRUE(sink.write(big.data(), big.size())); // no copy through the block
        EXPECT_EQ(sink.systemWrites(), 2u);
        EXPECT_TRUE(sink.write("0123456789", 10));
        EXPECT_TRUE(sink.write("0123456789", 10)); // fills the block: one write of 16
        EXPECT_EQ(sink.systemWrites(), 3u);
        EXPECT_TRUE(sink.write("!", 1));
    } // the destructor hands on the rest
    close(fds[1]);
    EXPECT_EQ(readAll(fds[0]), "abcdefg" + std::string(40, 'x') + "01234567890123456789!");
    close(fds[0]);
}

TEST(BufferedFdSink, AFailedWriteFailsEveryLaterCall)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // Without a reader the write fails with EPIPE (the signal is ignored here).
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    {
        BufferedFdSink sink(fds[1], 8);
        EXPECT_TRUE(sink.write("abc", 3));
        EXPECT_FALSE(sink.flush());
        EXPECT_FALSE(sink.write("d", 1));
        EXPECT_FALSE(sink.flush());
    }
    sigaction(SIGPIPE, &old, nullptr);
    close(fds[1]);
}

} // namespace
} // namespace orvalis::plr32nt

// The raster reader's guard: a page header the filter cannot take is refused
// before libcups has all of it (libcups would allocate by its line length),
// in every form of stream libcups reads, and valid streams go through as
// they are.
#include "orvalis/plr32nt/filter_io.h"
#include "orvalis/plr32nt/raster_to_orvalis.h"
#include "string_sink.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace orvalis::plr32nt {
namespace {

using namespace std::string_literals;

enum class Form {
    V1,
    Plain,
    Compressed,
    Apple
};

struct StreamForm {
    Form form;
    bool swapped; // written in the other byte order than this machine's
};

uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

std::string sync(StreamForm f)
{
    uint32_t word = f.form == Form::V1 ? CUPS_RASTER_SYNCv1
        : f.form == Form::Plain        ? CUPS_RASTER_SYNC
        : f.form == Form::Compressed   ? CUPS_RASTER_SYNCv2
                                       : CUPS_RASTER_SYNCapple;
    if (f.swapped)
        word = swap32(word);
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &word, 4);
    return bytes;
}

// A fine 1-bit K page header of width dots and height rows.
cups_page_header2_t fineHeader(unsigned width = 1600, unsigned height = 2)
{
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = 204;
    h.HWResolution[1] = 196;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 1;
    h.cupsBitsPerPixel = 1;
    h.cupsBytesPerLine = (width + 7) / 8;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    return h;
}

// The header's bytes as a stream of this form holds them (libcups swaps the
// 81 words from AdvanceDistance on).
std::string headerBytes(cups_page_header2_t h, StreamForm f)
{
    if (f.form == Form::Apple) {
        std::string a(32, '\0');
        auto put = [&a](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                a[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
        };
        a[0] = static_cast<char>(h.cupsBitsPerPixel);
        a[1] = 4; // W
        put(12, h.cupsWidth);
        put(16, h.cupsHeight);
        put(20, h.HWResolution[0]);
        return a;
    }
    if (f.swapped) {
        unsigned* word = &h.AdvanceDistance;
        for (int i = 0; i < 81; ++i, ++word)
            *word = swap32(*word);
    }
    const size_t size = f.form == Form::V1 ? sizeof(cups_page_header_t) : sizeof(cups_page_header2_t);
    return std::string(reinterpret_cast<const char*>(&h), size);
}

size_t headerSize(StreamForm f)
{
    return f.form == Form::Apple ? 32 : f.form == Form::V1 ? sizeof(cups_page_header_t)
                                                           : sizeof(cups_page_header2_t);
}

std::string streamStart(StreamForm f)
{
    return sync(f) + (f.form == Form::Apple ? "AST\0\0\0\0\1"s : ""s);
}

// The rows of a page as the form writes them: as they stand, or each row
// once with libcups' run lengths (a repeat count of 0, literal runs of up to
// 128 bytes).
std::string rowBytes(const std::vector<std::string>& rows, StreamForm f)
{
    std::string out;
    for (const std::string& row : rows) {
        if (f.form == Form::V1 || f.form == Form::Plain) {
            out += row;
            continue;
        }
        out += '\0';
        for (size_t at = 0; at < row.size(); at += 128) {
            const size_t n = std::min<size_t>(128, row.size() - at);
            out += static_cast<char>(257 - n);
            out += row.substr(at, n);
        }
    }
    return out;
}

struct Filtered {
    FilterResult result;
    std::string out;
    size_t served = 0;
};

Filtered filterStream(const std::string& stream, size_t blockSize = kFilterBlockSize)
{
    Filtered run;
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(::write(fileno(file), stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    lseek(fileno(file), 0, SEEK_SET);
    StringSink sink;
    {
        BlockRasterReader reader(fileno(file), blockSize);
        run.result = rasterToOrvalis(reader, sink);
        run.served = reader.bytesServed();
    }
    std::fclose(file);
    run.out = sink.bytes;
    return run;
}

const StreamForm kForms[] = {{Form::V1, false}, {Form::V1, true}, {Form::Plain, false}, {Form::Plain, true}, {Form::Compressed, false}, {Form::Compressed, true}};

std::string formName(StreamForm f)
{
    const char* names[] = {"v1", "plain", "compressed", "apple"};
    return std::string(names[static_cast<int>(f.form)]) + (f.swapped ? "_swapped" : "");
}

struct HeaderCase {
    const char* name;
    std::function<void(cups_page_header2_t&)> damage;
    const char* error;
};

const HeaderCase kBadHeaders[] = {
    {"line_longer_than_the_filter_takes", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 2'000'000'000; },
     "damaged raster header"},
    {"line_of_65537_bytes",
     [](cups_page_header2_t& h) {
         h.cupsWidth = 65537 * 8;
         h.cupsBytesPerLine = 65537;
     },
     "damaged raster header"},
    {"line_of_no_bytes", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 0; }, "damaged raster header"},
    {"line_shorter_than_the_width", [](cups_page_header2_t& h) { h.cupsWidth = 8000; }, "damaged raster header"},
    {"line_longer_than_the_width", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 201; },
     "damaged raster header"},
    {"page_of_no_rows", [](cups_page_header2_t& h) { h.cupsHeight = 0; }, "damaged raster header"},
    {"huge_line_at_an_unknown_resolution",
     [](cups_page_header2_t& h) {
         h.HWResolution[0] = 300;
         h.cupsBytesPerLine = 2'000'000'000;
     },
     "unsupported resolution 300x196"},
    {"huge_line_of_8_bit_pixels",
     [](cups_page_header2_t& h) {
         h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
         h.cupsBytesPerLine = 2'000'000'000;
     },
     "unsupported raster: the printer takes 1-bit black and white pages"},
};

TEST(RasterGuard, RefusesABadFirstHeaderBeforeLibcupsHasIt)
{
    for (StreamForm f : kForms) {
        for (const HeaderCase& c : kBadHeaders) {
            cups_page_header2_t h = fineHeader();
            c.damage(h);
            const std::string start = streamStart(f);
            const Filtered run = filterStream(start + headerBytes(h, f) + std::string(4096, '\0'));
            const std::string where = formName(f) + "/" + c.name;
            EXPECT_FALSE(run.result.ok) << where;
            EXPECT_EQ(run.result.error, c.error) << where;
            EXPECT_EQ(run.result.pages, 0) << where;
            EXPECT_EQ(run.out, "\033BD~") << where;
            // libcups was never handed the whole header, so it never parsed it.
            EXPECT_LT(run.served, start.size() + headerSize(f)) << where;
        }
    }
}

TEST(RasterGuard, RefusesABadHeaderAfterAGoodPage)
{
    // libcups reads compressed streams ahead: the second header is in its
    // buffer long before the filter asks for it, unless the guard holds it back.
    const std::vector<std::string> rows = {std::string(200, '\0'), "\x80"s + std::string(199, '\x55')};
    for (StreamForm f : kForms) {
        cups_page_header2_t bad = fineHeader();
        bad.cupsBytesPerLine = 2'000'000'000;
        const std::string firstPage = streamStart(f) + headerBytes(fineHeader(1600, 2), f) + rowBytes(rows, f);
        const Filtered run = filterStream(firstPage + headerBytes(bad, f) + std::string(4096, '\0'));
        EXPECT_FALSE(run.result.ok) << formName(f);
        EXPECT_EQ(run.result.error, "damaged raster header") << formName(f);
        EXPECT_EQ(run.result.pages, 1) << formName(f);
        EXPECT_EQ(run.out, "\033BD~\033SR1~\033PF~\033OP~\033BP~\033SL1~\033SB200~" + rows[1] + "\033EP~")
            << formName(f);
        EXPECT_LT(run.served, firstPage.size() + headerSize(f)) << formName(f);
    }
}

TEST(RasterGuard, ValidPagesGoThroughInEveryForm)
{
    // Two pages: rows repeated by one count, a blank end of row, literal runs.
    const std::string expected = "\033BD~\033SR1~\033PF~\033OP~\033BP~\033SB1~\x01\033SB1~\x01\033SB3~\x0F\xF0\x0F\033EP~"
                                 "\033SR1~\033PF~\033OP~\033BP~\033SB1~\xFF\033EP~\033ED~"s;
    for (StreamForm f : kForms) {
        std::string stream = streamStart(f) + headerBytes(fineHeader(24, 3), f);
        if (f.form == Form::Compressed) {
            stream += "\x01\x00\x01\x80"s; // two rows: 01 then blank
            stream += "\x00\xFD\x0F\xF0\x0F"s; // one row of three literal bytes
        } else {
            stream += "\x01\x00\x00\x01\x00\x00\x0F\xF0\x0F"s;
        }
        stream += headerBytes(fineHeader(8, 1), f) + (f.form == Form::Compressed ? "\x00\x00\xFF"s : "\xFF"s);
        const Filtered run = filterStream(stream);
        ASSERT_TRUE(run.result.ok) << formName(f) << ": " << run.result.error;
        EXPECT_EQ(run.result.pages, 2) << formName(f);
        EXPECT_EQ(run.out, expected) << formName(f);
        EXPECT_EQ(run.served, stream.size()) << formName(f);
    }
}

TEST(RasterGuard, RefusesAppleRasterByItsSquareResolution)
{
    // Apple's header has one resolution for both directions: none of the model's.
    const StreamForm apple{Form::Apple, false};
    cups_page_header2_t h = fineHeader();
    h.HWResolution[0] = 204;
    h.cupsWidth = 0xFFFFFFF0u; // libcups would make a row buffer of half a gigabyte of it
    const std::string start = streamStart(apple);
    const Filtered run = filterStream(start + headerBytes(h, apple) + std::string(64, '\0'));
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "unsupported resolution 204x204");
    EXPECT_LT(run.served, start.size() + 32);
}

// Pages of text-like rows written by libcups, as a string.
std::string libcupsPages(cups_mode_t mode, int pages)
{
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    cups_raster_t* writer = cupsRasterOpen(fileno(file), mode);
    for (int p = 0; p < pages; ++p) {
        cups_page_header2_t h = fineHeader(1600, 300);
        EXPECT_TRUE(cupsRasterWriteHeader2(writer, &h));
        std::vector<uint8_t> row(200);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            std::fill(row.begin(), row.end(), 0);
            if (y % 40 < 24) {
                for (size_t x = 10; x < 190; x += 3)
                    row[x] = static_cast<uint8_t>((y * 7 + x + static_cast<unsigned>(p)) | 0x11);
            }
            EXPECT_EQ(cupsRasterWritePixels(writer, row.data(), 200), 200u);
        }
    }
    cupsRasterClose(writer);
    std::string bytes;
    lseek(fileno(file), 0, SEEK_SET);
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fileno(file), buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<size_t>(n));
    std::fclose(file);
    return bytes;
}

TEST(RasterGuard, FindsTheSameHeadersWhateverBlocksTheStreamComesIn)
{
    // The guard follows libcups' runs across block ends: blocks of one byte,
    // of a few, and the filter's own.
    const struct {
        const char* name;
        cups_mode_t mode;
        StreamForm form;
    } streams[] = {{"compressed", CUPS_RASTER_WRITE_COMPRESSED, {Form::Compressed, false}},
                   {"pwg", CUPS_RASTER_WRITE_PWG, {Form::Compressed, true}},
                   {"plain", CUPS_RASTER_WRITE, {Form::Plain, false}}};
    for (const auto& s : streams) {
        const std::string pages = libcupsPages(s.mode, 3);
        cups_page_header2_t bad = fineHeader();
        bad.cupsBytesPerLine = 2'000'000'000;
        const std::string damaged = pages + headerBytes(bad, s.form) + std::string(4096, '\0');
        const Filtered whole = filterStream(pages);
        ASSERT_TRUE(whole.result.ok) << s.name << ": " << whole.result.error;
        EXPECT_EQ(whole.result.pages, 3) << s.name;
        for (size_t block : {size_t{1}, size_t{7}, size_t{1000}, kFilterBlockSize}) {
            const std::string where = std::string(s.name) + " in blocks of " + std::to_string(block);
            const Filtered valid = filterStream(pages, block);
            EXPECT_TRUE(valid.result.ok) << where << ": " << valid.result.error;
            EXPECT_EQ(valid.out, whole.out) << where;
            const Filtered cut = filterStream(damaged, block);
            EXPECT_EQ(cut.result.error, "damaged raster header") << where;
            EXPECT_EQ(cut.result.pages, 3) << where;
            EXPECT_LT(cut.served, pages.size() + headerSize(s.form)) << where;
        }
    }
}

struct CutCase {
    const char* name;
    std::string stream;
    const char* error;
};

TEST(RasterGuard, AStreamCutShortOrOfNoKnownFormFailsTheJob)
{
    const StreamForm plain{Form::Plain, false};
    const std::string header = headerBytes(fineHeader(8, 2), plain);
    const CutCase cases[] = {
        {"unknown_sync_word", "PDF-" + header, "damaged raster header"},
        {"cut_inside_the_sync_word", "RaS", "damaged raster header"},
        {"cut_inside_a_header", sync(plain) + header.substr(0, 100), "damaged raster header"},
        {"cut_inside_a_page", sync(plain) + header + "\x01", "the raster stream ended inside a page"},
    };
    for (const CutCase& c : cases) {
        const Filtered run = filterStream(c.stream);
        EXPECT_FALSE(run.result.ok) << c.name;
        EXPECT_EQ(run.result.error, c.error) << c.name;
        EXPECT_EQ(run.out.find("\033ED~"), std::string::npos) << c.name;
    }
    // Nothing at all is a job without pages, as an empty raster stream is.
    const Filtered empty = filterStream("");
    EXPECT_TRUE(empty.result.ok);
    EXPECT_EQ(empty.out, "\033BD~\033ED~");
}

// libcups takes a failed read for the end of the stream: the job would be
// reported as printed with the pages read so far.
TEST(RasterGuard, AStreamThatCannotBeReadFailsTheJob)
{
    // A page, then the next page's header half there and nothing more to
    // read yet: a descriptor that never blocks fails its next read.
    const StreamForm plain{Form::Plain, false};
    const std::string stream = sync(plain) + headerBytes(fineHeader(8, 1), plain) + "\xFF" +
        headerBytes(fineHeader(8, 1), plain).substr(0, 100);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    ASSERT_EQ(::write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    StringSink sink;
    FilterResult result;
    {
        BlockRasterReader reader(fds[0]);
        result = rasterToOrvalis(reader, sink);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot read the raster stream: "s + std::strerror(EAGAIN));
    EXPECT_EQ(sink.bytes.find("\033ED~"), std::string::npos);

    // A descriptor that cannot be read at all is no empty job either.
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    StringSink none;
    {
        BlockRasterReader reader(folder);
        result = rasterToOrvalis(reader, none);
    }
    ::close(folder);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot read the raster stream: "s + std::strerror(EISDIR));
}

} // namespace
} // namespace orvalis::plr32nt

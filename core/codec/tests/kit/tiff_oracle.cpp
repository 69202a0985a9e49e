// libtiff over in-memory files: the CCITTRLE tags of one strip holding every
// row, written raw and read back decoded, or encoded and read back raw.
#include "tiff_oracle.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace orvalis::testkit {
namespace {

constexpr uint32_t kWidth = 1728;
constexpr size_t kRowBytes = 216;

// An in-memory file; with `discard` set, writes only move the position.
struct MemoryFile {
    std::vector<uint8_t> data;
    toff_t position = 0;
    // The furthest position written so far. It is kept apart from data, which stays empty when
    // writes are discarded.
    toff_t size = 0;
    bool discard = false;
};

tmsize_t memRead(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* file = static_cast<MemoryFile*>(handle);
    // End of data and discard mode both read as zero bytes, which libtiff sees as a short read.
    // The position check also keeps the subtraction below from wrapping.
    if (file->discard || file->position >= file->data.size() || count <= 0) {
        return 0;
    }
    const size_t n = std::min(static_cast<size_t>(count), file->data.size() - static_cast<size_t>(file->position));
    std::memcpy(buffer, file->data.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memWrite(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0) {
        return 0;
    }
    const size_t n = static_cast<size_t>(count);
    if (!file->discard) {
        // Grows the file only when the write passes its end, so going back to patch the header
        // keeps what follows. A write after a seek beyond the end leaves a gap of zeros.
        if (file->data.size() < file->position + n) {
            file->data.resize(static_cast<size_t>(file->position) + n);
        }
        std::memcpy(file->data.data() + file->position, buffer, n);
    }
    file->position += n;
    // The maximum keeps the size from shrinking when libtiff seeks back and rewrites earlier
    // bytes.
    file->size = std::max(file->size, file->position);
    return count;
}

toff_t memSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    switch (whence) {
    case SEEK_SET:
        file->position = offset;
        break;
    case SEEK_CUR:
        file->position += offset;
        break;
    case SEEK_END:
        // Uses the tracked size and not data.size(), so appending also lands at the right offset
        // in discard mode.
        file->position = file->size + offset;
        break;
    default:
        break;
    }
    return file->position;
}

int memClose(thandle_t)
{
    // Nothing is released here: the MemoryFile belongs to the caller, and its data must outlast
    // TIFFClose so that the file can be opened again.
    return 0;
}
toff_t memSize(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->size;
}
int memMap(thandle_t, void**, toff_t*)
{
    // Zero tells libtiff that the file cannot be mapped, so it reads through memRead.
    return 0;
}
void memUnmap(thandle_t, void*, toff_t) { }

// libtiff reports through process-wide handlers; count errors, print nothing.
thread_local int g_errors = 0;
void countError(const char*, const char*, va_list)
{
    // The count is per thread, although the handler is installed for the whole process.
    ++g_errors;
}
void ignoreWarning(const char*, const char*, va_list) { }

// Installs the handlers for one scope and puts the previous ones back at its end. The helpers
// declare it first, so it outlives their TIFF handles and also catches errors raised while
// closing.
struct QuietLibtiff {
    TIFFErrorHandler oldError;
    TIFFErrorHandler oldWarning;
    QuietLibtiff()
        : oldError(TIFFSetErrorHandler(countError)), oldWarning(TIFFSetWarningHandler(ignoreWarning))
    {
        // Errors left from an earlier call on this thread must not fail the next one.
        g_errors = 0;
    }
    ~QuietLibtiff()
    {
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
    }
};

TIFF* openMemory(MemoryFile& file, const char* mode)
{
    // libtiff keeps the address of file as its handle, so file must stay alive and in place until
    // TIFFClose.
    return TIFFClientOpen("memory", mode, &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

void setRleTags(TIFF* tiff, int rows)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
    // Matches the fax codec's sense, in which 0 bits are white; the two conversion helpers invert
    // their rasters to fit it.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // As many rows per strip as the image has makes the whole image strip 0, the one strip that
    // the code here reads and writes.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

void invert(std::vector<uint8_t>& bytes)
{
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(~b);
    }
}

// Writes one strip with write(tiff) into a new in-memory file with the
// one-dimensional coding tags, then opens that file for reading: nullptr when
// libtiff refused any step.
template <typename WriteStrip>
TIFF* writeThenReopen(MemoryFile& file, int rows, WriteStrip write)
{
    TIFF* out = openMemory(file, "w");
    if (out == nullptr) {
        return nullptr;
    }
    setRleTags(out, rows);
    const bool written = write(out);
    // Closing writes out the directory, so it must come before the reopening. It also happens when
    // the write failed, to free the handle, and errors raised by it are seen in the check below.
    TIFFClose(out);
    if (!written || g_errors != 0) {
        return nullptr;
    }
    file.position = 0;
    // Reading starts at the header, hence the position set back to 0. The m in the mode turns off
    // memory mapping.
    return openMemory(file, "rm");
}

} // namespace

std::optional<std::vector<uint8_t>> decodeWithLibtiff(std::span<const uint8_t> coded, int rows)
{
    QuietLibtiff quiet;
    MemoryFile file;
    // TIFFWriteRawStrip takes a non-const buffer, so the coded bytes are copied first.
    std::vector<uint8_t> raw(coded.begin(), coded.end());
    TIFF* in = writeThenReopen(file, rows, [&](TIFF* out) {
        return TIFFWriteRawStrip(out, 0, raw.data(), static_cast<tmsize_t>(raw.size())) >= 0;
    });
    if (in == nullptr) {
        return std::nullopt;
    }
    std::vector<uint8_t> raster(kRowBytes * static_cast<size_t>(rows));
    const tmsize_t got = TIFFReadEncodedStrip(in, 0, raster.data(), static_cast<tmsize_t>(raster.size()));
    TIFFClose(in);
    // Both checks are needed: libtiff can deliver a full strip and still report a bad code in it,
    // and the error counter catches that.
    if (got != static_cast<tmsize_t>(raster.size()) || g_errors != 0) {
        return std::nullopt;
    }
    invert(raster);
    return raster;
}

std::optional<std::vector<uint8_t>> encodeWithLibtiff(std::span<const uint8_t> raster, int rows)
{
    QuietLibtiff quiet;
    MemoryFile file;
    std::vector<uint8_t> inverted(raster.begin(), raster.end());
    invert(inverted);
    TIFF* in = writeThenReopen(file, rows, [&](TIFF* out) {
        return TIFFWriteEncodedStrip(out, 0, inverted.data(), static_cast<tmsize_t>(inverted.size())) >= 0;
    });
    if (in == nullptr) {
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> result;
    toff_t* counts = nullptr;
    // The byte count gives the exact size for the raw read. The array belongs to libtiff, so it is
    // used before TIFFClose.
    if (TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 && counts != nullptr) {
        std::vector<uint8_t> coded(static_cast<size_t>(counts[0]));
        if (TIFFReadRawStrip(in, 0, coded.data(), static_cast<tmsize_t>(coded.size())) ==
            static_cast<tmsize_t>(coded.size())) {
            result = std::move(coded);
        }
    }
    TIFFClose(in);
    // Closing comes first so that its errors count too. A missing byte count or a short raw read
    // leaves result empty and also ends as nullopt.
    return g_errors == 0 ? result : std::nullopt;
}

struct LibtiffRleEncoder::Sink {
    MemoryFile file;
};

LibtiffRleEncoder::LibtiffRleEncoder(int rows)
    : m_sink(new Sink), m_rows(rows)
{
    // Must be set before the file is opened, because opening for writing already sends the header
    // to the sink.
    m_sink->file.discard = true;
    TIFF* tiff = openMemory(m_sink->file, "w");
    if (tiff != nullptr) {
        setRleTags(tiff, rows);
    }
    // Stays null when the opening failed; ok() then returns false and encode returns -1.
    m_tiff = tiff;
}

LibtiffRleEncoder::~LibtiffRleEncoder()
{
    if (m_tiff != nullptr) {
        // Closing still writes and seeks through the callbacks, so the sink may be deleted only
        // afterwards.
        TIFFClose(static_cast<TIFF*>(m_tiff));
    }
    delete m_sink;
}

long LibtiffRleEncoder::encode(std::span<const uint8_t> inverted)
{
    // Input shorter than the full strip is refused because libtiff would read past it. Longer
    // input is accepted, and only the first m_rows rows are coded.
    if (m_tiff == nullptr || inverted.size() < kRowBytes * static_cast<size_t>(m_rows)) {
        return -1;
    }
    auto* tiff = static_cast<TIFF*>(m_tiff);
    // TIFFWriteEncodedStrip takes a non-const buffer; the CCITT encoder only reads it.
    if (TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(inverted.data()),
                              static_cast<tmsize_t>(kRowBytes * static_cast<size_t>(m_rows))) < 0) {
        return -1;
    }
    toff_t* counts = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || counts == nullptr) {
        return -1;
    }
    // The output itself is gone, but libtiff still records how long the strip was, and that is the
    // figure returned.
    return static_cast<long>(counts[0]);
}

} // namespace orvalis::testkit

// libtiff as an independent decoder (and a reference encoder) of coded rows:
// COMPRESSION_CCITTRLE is the same bit stream as the row coder's (make-up
// plus terminating codes, rows byte-aligned, no EOL). libtiff's fax codec
// counts 0 bits as white, the opposite of the document convention; these
// helpers invert so that callers see document rasters only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvalis::testkit {

// Decodes `rows` coded 1728-pixel rows with libtiff; returns rows x 216 bytes
// with 1 = white, or nullopt when libtiff reports a decoding error.
std::optional<std::vector<uint8_t>> decodeWithLibtiff(std::span<const uint8_t> coded, int rows);

// Codes rows x 216 bytes (1 = white, each row as given, no preparation) with
// libtiff's CCITTRLE encoder; nullopt on a libtiff error.
std::optional<std::vector<uint8_t>> encodeWithLibtiff(std::span<const uint8_t> raster, int rows);

// libtiff's encoder kept open on a sink that discards its output, so that a
// benchmark times the coding alone. The input is in libtiff's sense (0 = white).
class LibtiffRleEncoder {
public:
    explicit LibtiffRleEncoder(int rows);
    ~LibtiffRleEncoder();
    LibtiffRleEncoder(const LibtiffRleEncoder&) = delete;
    LibtiffRleEncoder& operator=(const LibtiffRleEncoder&) = delete;

    bool ok() const { return m_tiff != nullptr; }
    // Codes the whole strip; returns the bytes libtiff produced, or -1.
    long encode(std::span<const uint8_t> inverted);

private:
    struct Sink;
    Sink* m_sink = nullptr;
    void* m_tiff = nullptr;
    int m_rows = 0;
};

} // namespace orvalis::testkit

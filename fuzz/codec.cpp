// Fuzzes the page coder, the rotation and the run-list coder with any page
// shape and content. Input: orientation (1 byte), width and rows (2 bytes
// each, little-endian), extra stride bytes (1 byte), then pixels, repeated to
// fill the raster. Checks that nothing reads or writes out of bounds and that
// the coded page is the rows as the row coder codes them, each of the size the
// per-row measure gives.
#include "orvalis/codec/t4_codec.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace t4 = orvalis::t4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7) {
        return 0;
    }
    const auto orientation = static_cast<t4::Orientation>(data[0] % 3);
    const int width = data[1] | (data[2] << 8);
    const int rows = data[3] | (data[4] << 8);
    const size_t stride = (static_cast<size_t>(width) + 7) / 8 + data[5] % 8;
    const uint8_t* pixels = data + 6;
    const size_t pixelBytes = size - 6;

    // Keep each input fast: at most two fine pages of raster.
    if (static_cast<size_t>(rows) * stride > 1024u * 1024u) {
        return 0;
    }
    std::vector<uint8_t> raster(static_cast<size_t>(rows) * stride);
    for (size_t i = 0; i < raster.size(); ++i) {
        raster[i] = pixels[i % pixelBytes];
    }
    t4::RasterView view;
    view.bits = raster.empty() ? nullptr : raster.data();
    view.width = width;
    view.rows = rows;
    view.stride = stride;
    view.orientation = orientation;

    t4::CodedPage coded;
    const int faxRows = t4::faxRowCount(view);
    const int status = t4::encodePage(view, coded);
    if (faxRows < 0) {
        if (status != -1 || coded.size() != 0) {
            __builtin_trap();
        }
    } else {
        const int copies = t4::rowCopies(faxRows);
        if (status != 1 || coded.size() > coded.capacity() || coded.codedRows() != faxRows * copies) {
            __builtin_trap();
        }
        // The coded page is every row as the row coder codes it (copies
        // included), and its size the sum of the rows' measured sizes.
        size_t expected = 0;
        size_t offset = 0;
        std::vector<uint8_t> rowCode(t4::kMaxCodedRowBytes);
        std::vector<uint8_t> row(t4::kRowBytes);
        std::vector<uint8_t> block(8 * t4::kRowBytes);
        for (int r = 0; r < faxRows; ++r) {
            const uint8_t* faxRow = raster.data() + static_cast<size_t>(r) * stride;
            if (orientation == t4::Orientation::Landscape) {
                if (!t4::rotateRow(view, r, row.data())) {
                    __builtin_trap();
                }
                if (r % 8 == 0 && !t4::rotateColumnBlock(view, r / 8, block.data(), t4::kRowBytes)) {
                    __builtin_trap();
                }
                if (std::memcmp(row.data(), block.data() + static_cast<size_t>(r % 8) * t4::kRowBytes,
                                t4::kRowBytes) != 0) {
                    __builtin_trap();
                }
                faxRow = row.data();
            }
            expected += t4::measureFaxRow(faxRow).codedBytes * static_cast<size_t>(copies);
            const size_t n = t4::codeFaxRow(faxRow, rowCode.data());
            for (int c = 0; c < copies; ++c) {
                if (offset + n > coded.size() || std::memcmp(coded.data() + offset, rowCode.data(), n) != 0) {
                    __builtin_trap();
                }
                offset += n;
            }
        }
        if (expected != coded.size()) {
            __builtin_trap();
        }
        const t4::PageMeasure measure = t4::measurePage(view);
        if (measure.bytes < 0 || measure.blankRows < 0 || measure.blankRows >= faxRows) {
            __builtin_trap();
        }
    }

    // The pixel bytes read as a run list, white first.
    std::vector<uint16_t> runs;
    for (size_t i = 0; i + 1 < pixelBytes && runs.size() < 4 * t4::kMaxRuns; i += 2) {
        runs.push_back(static_cast<uint16_t>(pixels[i] | (pixels[i + 1] << 8)));
    }
    std::vector<uint8_t> out(t4::kMaxCodedRowBytes);
    const size_t n = t4::codeRuns(runs, out.data(), out.size());
    if (n > out.size()) {
        __builtin_trap();
    }
    return 0;
}

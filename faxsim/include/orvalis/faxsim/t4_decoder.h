// The fax service's decoder of T.4 one-dimensional (Modified Huffman) rows:
// rows of 1728 pixels, runs alternating from white, each row padded with zero
// bits to a whole byte, no EOL codes. Written from the published code tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faxsim {

inline constexpr int kFaxRowPixels = 1728;
inline constexpr int kFaxRowBytes = 216;

// The result of decoding one page. On failure rows holds the rows completed
// before the fault and errorOffset the byte at which the faulty row started.
struct DecodeResult {
    bool ok = false;
    int rows = 0;
    std::string error;
    std::size_t errorOffset = 0;
};

// Decodes the coded rows in data into out (216 bytes per row, bit 1 = white,
// most significant bit leftmost), replacing its contents. Decoding stops with
// an error beyond maxRows rows, so a hostile page cannot grow memory unbounded.
DecodeResult decodePage(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out, int maxRows);

// Checks the coded rows in data as decodePage decodes them, with the same
// result, without making the rows' pixels.
DecodeResult checkPage(const uint8_t* data, std::size_t size, int maxRows);

// Decodes one row starting at byte offset *offset into runs (alternating from
// white, white first, summing to 1728) and moves *offset past the row's
// padding. false with *error set when the bits are not a valid row.
[[nodiscard]] bool decodeRowRuns(const uint8_t* data, std::size_t size, std::size_t* offset,
                                 std::vector<int>& runs, std::string* error);

} // namespace faxsim

// Modified Huffman row decoder. The code tables are the published T.4 tables,
// kept as their bit patterns; a 13-bit look-ahead table per colour is built
// from them once (13 bits is the longest code).
#include "orvalis/faxsim/t4_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace faxsim {
namespace {

struct Code {
    int run;
    const char* bits;
};

// White terminating codes, runs 0 to 63.
constexpr Code kWhiteTerminating[] = {
    {0, "00110101"},
    {1, "000111"},
    {2, "0111"},
    {3, "1000"},
    {4, "1011"},
    {5, "1100"},
    {6, "1110"},
    {7, "1111"},
    {8, "10011"},
    {9, "10100"},
    {10, "00111"},
    {11, "01000"},
    {12, "001000"},
    {13, "000011"},
    {14, "110100"},
    {15, "110101"},
    {16, "101010"},
    {17, "101011"},
    {18, "0100111"},
    {19, "0001100"},
    {20, "0001000"},
    {21, "0010111"},
    {22, "0000011"},
    {23, "0000100"},
    {24, "0101000"},
    {25, "0101011"},
    {26, "0010011"},
    {27, "0100100"},
    {28, "0011000"},
    {29, "00000010"},
    {30, "00000011"},
    {31, "00011010"},
    {32, "00011011"},
    {33, "00010010"},
    {34, "00010011"},
    {35, "00010100"},
    {36, "00010101"},
    {37, "00010110"},
    {38, "00010111"},
    {39, "00101000"},
    {40, "00101001"},
    {41, "00101010"},
    {42, "00101011"},
    {43, "00101100"},
    {44, "00101101"},
    {45, "00000100"},
    {46, "00000101"},
    {47, "00001010"},
    {48, "00001011"},
    {49, "01010010"},
    {50, "01010011"},
    {51, "01010100"},
    {52, "01010101"},
    {53, "00100100"},
    {54, "00100101"},
    {55, "01011000"},
    {56, "01011001"},
    {57, "01011010"},
    {58, "01011011"},
    {59, "01001010"},
    {60, "01001011"},
    {61, "00110010"},
    {62, "00110011"},
    {63, "00110100"},
};

// White make-up codes, runs 64 to 1728.
constexpr Code kWhiteMakeUp[] = {
    {64, "11011"},
    {128, "10010"},
    {192, "010111"},
    {256, "0110111"},
    {320, "00110110"},
    {384, "00110111"},
    {448, "01100100"},
    {512, "01100101"},
    {576, "01101000"},
    {640, "01100111"},
    {704, "011001100"},
    {768, "011001101"},
    {832, "011010010"},
    {896, "011010011"},
    {960, "011010100"},
    {1024, "011010101"},
    {1088, "011010110"},
    {1152, "011010111"},
    {1216, "011011000"},
    {1280, "011011001"},
    {1344, "011011010"},
    {1408, "011011011"},
    {1472, "010011000"},
    {1536, "010011001"},
    {1600, "010011010"},
    {1664, "011000"},
    {1728, "010011011"},
};

// Black terminating codes, runs 0 to 63.
constexpr Code kBlackTerminating[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
};

// Black make-up codes, runs 64 to 1728.
constexpr Code kBlackMakeUp[] = {
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Extended make-up codes, runs 1792 to 2560, common to both colours.
constexpr Code kExtendedMakeUp[] = {
    {1792, "00000001000"},
    {1856, "00000001100"},
    {1920, "00000001101"},
    {1984, "000000010010"},
    {2048, "000000010011"},
    {2112, "000000010100"},
    {2176, "000000010101"},
    {2240, "000000010110"},
    {2304, "000000010111"},
    {2368, "000000011100"},
    {2432, "000000011101"},
    {2496, "000000011110"},
    {2560, "000000011111"},
};

constexpr int kLookBits = 13;
constexpr std::size_t kLookSize = std::size_t{1} << kLookBits;

// One look-ahead slot, packed in 16 bits so both tables fit the first-level
// cache: the run a code stands for (bits 4-15; 64 or more means a make-up
// code) and its length in bits (bits 0-3; 0 = no code starts with these bits).
using Slot = uint16_t;
constexpr int slotRun(Slot s)
{
    return s >> 4;
}
constexpr unsigned slotLength(Slot s)
{
    return s & 15u;
}

struct Tables {
    std::array<Slot, kLookSize> colour[2]; // 0 white, 1 black
};

template <std::size_t N>
void fill(std::array<Slot, kLookSize>& table, const Code (&codes)[N])
{
    for (const Code& code : codes) {
        const std::size_t length = std::strlen(code.bits);
        std::size_t value = 0;
        for (std::size_t i = 0; i < length; ++i) {
            value = (value << 1) | (code.bits[i] == '1' ? 1u : 0u);
        }
        const std::size_t shift = kLookBits - length;
        for (std::size_t low = 0; low < (std::size_t{1} << shift); ++low) {
            table[(value << shift) | low] = static_cast<Slot>((code.run << 4) | static_cast<int>(length));
        }
    }
}

const Tables& tables()
{
    static const Tables built = [] {
        Tables t{};
        fill(t.colour[0], kWhiteTerminating);
        fill(t.colour[0], kWhiteMakeUp);
        fill(t.colour[0], kExtendedMakeUp);
        fill(t.colour[1], kBlackTerminating);
        fill(t.colour[1], kBlackMakeUp);
        fill(t.colour[1], kExtendedMakeUp);
        return t;
    }();
    return built;
}

// Rows are decoded from a copy of the data followed by this many zero bytes,
// so the 64-bit look-ahead never reads past the buffer.
constexpr std::size_t kPadBytes = 8;

// The bits of a padded buffer from bit position pos on, the first one
// highest: 64 - pos % 8 of them (at least 57) hold data.
inline uint64_t window64(const uint8_t* padded, std::size_t pos)
{
    uint64_t window = 0;
    std::memcpy(&window, padded + (pos >> 3), 8);
    return __builtin_bswap64(window) << (pos & 7);
}

// Clears pixels [from, from + count) of a row (bit 0 = black): masks for the
// partial bytes at both ends, whole bytes between.
inline void paintBlack(uint8_t* row, int from, int count)
{
    if (count <= 0) {
        return;
    }
    const int last = from + count - 1;
    const int firstByte = from >> 3;
    const int lastByte = last >> 3;
    const auto head = static_cast<uint8_t>(0xFFu >> (from & 7));
    const auto tail = static_cast<uint8_t>(0xFFu << (7 - (last & 7)));
    if (firstByte == lastByte) {
        row[firstByte] = static_cast<uint8_t>(row[firstByte] & ~(head & tail));
        return;
    }
    row[firstByte] = static_cast<uint8_t>(row[firstByte] & ~head);
    if (lastByte - firstByte > 1) {
        std::memset(row + firstByte + 1, 0, static_cast<std::size_t>(lastByte - firstByte - 1));
    }
    row[lastByte] = static_cast<uint8_t>(row[lastByte] & ~tail);
}

// Decodes one row from bit *pos of a padded buffer of endBits meaningful bits,
// calling onRun(colour, start, length) for every run; leaves *pos at the next
// byte boundary.
template <typename OnRun>
bool decodeRowCore(const uint8_t* padded, std::size_t endBits, std::size_t* pos, OnRun&& onRun, std::string* error)
{
    const Tables& t = tables();
    std::size_t bit = *pos;
    // The coming bits, read again from the buffer when fewer than a code's
    // longest are left in it.
    uint64_t window = window64(padded, bit);
    unsigned held = 64 - static_cast<unsigned>(bit & 7);
    int x = 0;
    int colour = 0;
    int run = 0;
    for (;;) {
        if (bit >= endBits) {
            *error = "coded row ends before its last run";
            return false;
        }
        if (held < kLookBits) {
            window = window64(padded, bit);
            held = 64 - static_cast<unsigned>(bit & 7);
        }
        const Slot slot = t.colour[colour][window >> (64 - kLookBits)];
        const unsigned length = slotLength(slot);
        if (length == 0) {
            *error = colour == 0 ? "invalid white code" : "invalid black code";
            return false;
        }
        if (bit + length > endBits) {
            *error = "coded row ends inside a code";
            return false;
        }
        bit += length;
        window <<= length;
        held -= length;
        const int codeRun = slotRun(slot);
        run += codeRun;
        if (x + run > kFaxRowPixels) {
            *error = "runs exceed 1728 pixels";
            return false;
        }
        if (codeRun >= 64) {
            continue; // a make-up code: the terminating code follows
        }
        // A terminating code ends the run of this colour.
        onRun(colour, x, run);
        x += run;
        run = 0;
        colour ^= 1;
        if (x == kFaxRowPixels) {
            break;
        }
    }
    *pos = (bit + 7) & ~std::size_t{7};
    return true;
}

// Longest coded row taken: well above the longest valid row (1728 runs of at
// most 25 bits each, about 5.4 KB), so one bad row cannot make a copy grow.
constexpr std::size_t kMaxRowBytes = 8192;

} // namespace

bool decodeRowRuns(const uint8_t* data, std::size_t size, std::size_t* offset,
                   std::vector<int>& runs, std::string* error)
{
    runs.clear();
    if (*offset >= size) {
        *error = "coded row ends before its last run";
        return false;
    }
    const std::size_t take = std::min(size - *offset, kMaxRowBytes);
    std::vector<uint8_t> padded(take + kPadBytes, 0);
    std::memcpy(padded.data(), data + *offset, take);
    std::size_t pos = 0;
    const bool ok = decodeRowCore(
        padded.data(), take * 8, &pos,
        [&](int, int, int length) { runs.push_back(length); }, error);
    if (ok) {
        *offset += pos / 8;
    }
    return ok;
}

namespace {

// Decodes the rows of a page one after the other; out, when given, gets
// each row's pixels. Without it the rows are only checked, with the same
// result.
DecodeResult decodeRows(const uint8_t* data, std::size_t size, std::vector<uint8_t>* out, int maxRows)
{
    DecodeResult result;
    if (out) {
        out->clear();
    }
    if (size == 0) {
        result.ok = true;
        return result;
    }
    std::vector<uint8_t> padded(size + kPadBytes, 0);
    std::memcpy(padded.data(), data, size);
    if (out) {
        // A valid row takes at least 17 bits (3 bytes): an upper bound for the rows.
        const std::size_t rowBound = std::min<std::size_t>(static_cast<std::size_t>(std::max(maxRows, 0)), size / 3 + 1);
        out->reserve(rowBound * kFaxRowBytes);
    }
    const std::size_t endBits = size * 8;
    std::size_t pos = 0;
    std::string error;
    while (pos < endBits) {
        if (result.rows >= maxRows) {
            result.error = "more rows than a page holds";
            result.errorOffset = pos / 8;
            return result;
        }
        const std::size_t rowStart = pos;
        bool ok = false;
        if (out) {
            out->resize(out->size() + kFaxRowBytes, 0xFF);
            uint8_t* row = out->data() + out->size() - kFaxRowBytes;
            ok = decodeRowCore(
                padded.data(), endBits, &pos,
                [row](int colour, int start, int length) {
                    if (colour == 1) {
                        paintBlack(row, start, length);
                    }
                },
                &error);
            if (!ok) {
                out->resize(out->size() - kFaxRowBytes);
            }
        } else {
            ok = decodeRowCore(
                padded.data(), endBits, &pos, [](int, int, int) {}, &error);
        }
        if (!ok) {
            result.error = error;
            result.errorOffset = rowStart / 8;
            return result;
        }
        ++result.rows;
    }
    result.ok = true;
    return result;
}

} // namespace

DecodeResult decodePage(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out, int maxRows)
{
    return decodeRows(data, size, &out, maxRows);
}

DecodeResult checkPage(const uint8_t* data, std::size_t size, int maxRows)
{
    return decodeRows(data, size, nullptr, maxRows);
}

} // namespace faxsim

// The row coder, landscape rotation, page coder and estimate.
//
// Runs are found 64 pixels at a time: a row is 27 64-bit words, each turned so
// that pixel k is bit k, and the ends of runs are the set bits of each word's
// transitions, found with a count of trailing zeros. Codes go through a 64-bit
// accumulator stored whole when full, so every code of the tables (up to 25
// bits) is written in one step.
//
// The page coder goes further: it codes a row from its transition words with
// a list of run ends and no branch per run (see "The page coder's row
// coder"), and for landscape pages the rotation turns a band of the page
// straight into the transition words of its fax rows. The row functions
// (codeFaxRow and the others) keep the plain run loop.
#include "orvalis/codec/t4_codec.h"

#include "t4_page_coder.h"
#include "t4_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalis::t4 {
namespace {

using detail::kBlackRunCodes;
using detail::kPackedBitsMask;
using detail::kWhiteRunCodes;
using detail::PackedCode;

constexpr int kRowWords = kRowPixels / 64; // 27: a fax row is a whole number of words
static_assert(kRowWords * 64 == kRowPixels);
static_assert(kRowWords * 8 == kRowBytes);

// Word `index` of a row with its leftmost byte lowest, whatever the machine.
inline uint64_t loadLittleEndian(const uint8_t* row, int index)
{
    uint64_t word;
    std::memcpy(&word, row + 8 * index, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Reverses the bits of each byte: applied to a word whose leftmost byte is
// lowest, it puts pixel k of the word at bit k.
inline uint64_t reverseBitsInBytes(uint64_t x)
{
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
    return x;
}

// The complete codes by colour (0 white, 1 black) and run length, in one
// array so that a code is one load away.
constexpr size_t kRunsPerColour = detail::kMaxRun + 1;
constexpr std::array<PackedCode, 2 * kRunsPerColour> kRunCodes = [] {
    std::array<PackedCode, 2 * kRunsPerColour> table{};
    for (size_t run = 0; run < kRunsPerColour; ++run) {
        table[run] = kWhiteRunCodes[run];
        table[kRunsPerColour + run] = kBlackRunCodes[run];
    }
    return table;
}();

inline PackedCode runCode(unsigned colour, int run)
{
    return kRunCodes[colour * kRunsPerColour + static_cast<size_t>(run)];
}

// The first byte in memory of a word loaded as it lies, for the white test.
constexpr uint64_t kFirstFourPixelsRaw =
    std::endian::native == std::endian::little ? uint64_t{0xF0} : uint64_t{0xF0} << 56;

// True when the row is all white once its first four pixels are: the
// common case of every page, decided without finding runs.
inline bool preparedRowAllWhite(const uint8_t* row)
{
    uint64_t first;
    std::memcpy(&first, row, sizeof first);
    uint64_t all = first | kFirstFourPixelsRaw;
    for (int i = 1; i < kRowWords; ++i) {
        uint64_t word;
        std::memcpy(&word, row + 8 * i, sizeof word);
        all &= word;
    }
    return all == ~uint64_t{0};
}

// Walks the runs of a row, white first, handing each to sink.run(colour,
// length). A run ends where a pixel differs from the one before it. With
// pixel k of a word at bit k, the transitions of the word are its bits XOR
// the bits one pixel to the left; each set bit, found with a count of
// trailing zeros and cleared with t & (t - 1), ends a run. The pixel before
// the row counts as white, so a row that starts black begins with a white run
// of 0. With `prepare` the first four pixels count as white.
template <class Sink>
inline void scanRow(const uint8_t* row, bool prepare, Sink& sink)
{
    uint64_t previous = 1; // last pixel of the previous word (1 = white)
    int last = 0; // where the current run started
    unsigned colour = 0; // 0 white, 1 black
    for (int i = 0; i < kRowWords; ++i) {
        uint64_t raw = loadLittleEndian(row, i);
        if (i == 0 && prepare) {
            raw |= 0xF0; // the first byte's four leftmost pixels
        }
        const uint64_t word = reverseBitsInBytes(raw);
        uint64_t transitions = word ^ ((word << 1) | previous);
        previous = word >> 63;
        while (transitions != 0) {
            const int pos = i * 64 + std::countr_zero(transitions);
            sink.run(colour, pos - last);
            colour ^= 1;
            last = pos;
            transitions &= transitions - 1;
        }
    }
    sink.run(colour, kRowPixels - last);
}

inline void storeBigEndian64(uint8_t* out, uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap64(value);
    }
    std::memcpy(out, &value, sizeof value);
}

// Packs codes most significant bit first into a left-aligned 64-bit
// accumulator and stores it whole once it is full; a code (at most 25 bits)
// that does not fit is split across two accumulators. Only whole coded bytes
// are written, so nothing past the coded row is touched.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out)
        : m_start(out), m_out(out) { }

    void put(PackedCode code)
    {
        const unsigned bits = code & kPackedBitsMask;
        const uint64_t value = code >> 5;
        if (bits <= m_free) {
            m_free -= bits;
            m_acc |= value << m_free;
            return;
        }
        const unsigned spill = bits - m_free; // 1 .. 25
        m_acc |= value >> spill;
        storeBigEndian64(m_out, m_acc);
        m_out += 8;
        m_free = 64 - spill;
        m_acc = value << m_free;
    }
    void run(unsigned colour, int length) { put(runCode(colour, length)); }

    // Pads the last byte with zero bits; returns the bytes written.
    size_t finish()
    {
        const unsigned bytes = (64 - m_free + 7) / 8;
        for (unsigned i = 0; i < bytes; ++i) {
            m_out[i] = static_cast<uint8_t>(m_acc >> (56 - 8 * i));
        }
        m_out += bytes;
        m_acc = 0;
        m_free = 64;
        return static_cast<size_t>(m_out - m_start);
    }

private:
    uint8_t* m_start;
    uint8_t* m_out;
    uint64_t m_acc = 0;
    unsigned m_free = 64; // bits of the accumulator not yet used
};

// Counts the coded bits of a row without writing it.
struct BitCounter {
    size_t bits = 0;
    void run(unsigned colour, int length) { bits += runCode(colour, length) & kPackedBitsMask; }
};

struct RunRecorder {
    uint16_t* runs;
    size_t count = 0;
    void run(unsigned, int length) { runs[count++] = static_cast<uint16_t>(length); }
};

// --- The page coder's row coder --------------------------------------------------
//
// The page coder works on a row's transition words: bit k of word i is set
// when pixel 64i+k differs from the pixel before it (the pixel before the row
// counting as white). First the transitions are turned into a list of
// positions: eight of them are written for every word whatever its count (the
// extra ones are overwritten by the next word's), so the loop branches on the
// rare words of more than eight transitions, not on every run end. Then the
// runs (differences of positions) are coded a white and black pair at a time
// into a 64-bit accumulator that is stored whole after every pair and advanced
// by its whole bytes, so no branch depends on where codes fall in bytes. The
// accumulator's store runs up to seven bytes past the coded row: the page
// coder leaves kRowSlackBytes of room.

constexpr size_t kRowSlackBytes = 8;

inline void storeLittleEndian64(uint8_t* out, uint64_t value)
{
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap64(value);
    }
    std::memcpy(out, &value, sizeof value);
}

inline void storeLittleEndian32(uint8_t* out, uint32_t value)
{
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap32(value);
    }
    std::memcpy(out, &value, sizeof value);
}

// Writes the 27 transition words (216 bytes, each little-endian) of a row as
// it goes on the wire (its first four pixels white) at t.
inline void preparedTransitions(const uint8_t* row, uint8_t* t)
{
    uint64_t previous = 1; // last pixel of the previous word (1 = white)
    for (int i = 0; i < kRowWords; ++i) {
        uint64_t raw = loadLittleEndian(row, i);
        if (i == 0) {
            raw |= 0xF0;
        }
        const uint64_t word = reverseBitsInBytes(raw);
        storeLittleEndian64(t + 8 * i, word ^ ((word << 1) | previous));
        previous = word >> 63;
    }
}

// True when a row's transition words are all zero: the row (prepared) is all white.
inline bool noTransitions(const uint8_t* t)
{
    uint64_t any = 0;
    for (int i = 0; i < kRowWords; ++i) {
        uint64_t word;
        std::memcpy(&word, t + 8 * i, sizeof word);
        any |= word;
    }
    return any == 0;
}

// The complete codes of runs 0 to 1728 of one colour for the page coder:
// each code's bits left-aligned in a word (the rest 0), and its length.
struct LeftAlignedCodes {
    std::array<uint64_t, kRowPixels + 1> value;
    std::array<uint8_t, kRowPixels + 1> bits;
};

constexpr LeftAlignedCodes leftAligned(const std::array<PackedCode, detail::kMaxRun + 1>& codes)
{
    LeftAlignedCodes table{};
    for (size_t run = 0; run <= static_cast<size_t>(kRowPixels); ++run) {
        const unsigned bits = codes[run] & kPackedBitsMask;
        table.value[run] = uint64_t{codes[run] >> 5} << (64 - bits);
        table.bits[run] = static_cast<uint8_t>(bits);
    }
    return table;
}

constexpr LeftAlignedCodes kWhiteLeftAligned = leftAligned(kWhiteRunCodes);
constexpr LeftAlignedCodes kBlackLeftAligned = leftAligned(kBlackRunCodes);

// The set bits of a word. The portable build has no population count
// instruction and std::popcount would call the library's.
inline unsigned bitCount(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

using detail::Isa;

// Writes the positions of the next eight set bits of `word` (pixel `base` at
// bit 0) at p, whether or not it has that many; returns the word without them.
template <Isa kIsa>
[[gnu::always_inline]] inline uint64_t flattenEight(uint64_t word, unsigned base, uint16_t* p)
{
    // Past the last set bit, the portable build's top bit keeps the count of
    // trailing zeros cheap (no test for zero); those entries are not used.
    constexpr uint64_t kTop = kIsa == Isa::Bmi2 ? 0 : uint64_t{1} << 63;
    for (int k = 0; k < 8; ++k) {
        unsigned at = base + static_cast<unsigned>(std::countr_zero(word | kTop));
        word &= word - 1;
        // Hides that the word may now be 0 (the compiler would branch to
        // store the known positions of an empty word: one unpredictable
        // branch per bit again) and keeps the stores plain (gathering them
        // into a vector costs more).
        asm(""
            : "+r"(word), "+r"(at));
        p[k] = static_cast<uint16_t>(at);
    }
    return word;
}

// Writes the positions of the set bits of `word` (pixel `base` at bit 0) in
// increasing order at p; writes at least eight entries. Returns the count.
template <Isa kIsa>
[[gnu::always_inline]] inline unsigned flattenWord(uint64_t word, unsigned base, uint16_t* p)
{
    const unsigned count = kIsa == Isa::Bmi2 ? static_cast<unsigned>(std::popcount(word)) : bitCount(word);
    word = flattenEight<kIsa>(word, base, p);
    if (count > 8) [[unlikely]] {
        do {
            p += 8;
            word = flattenEight<kIsa>(word, base, p);
        } while (word != 0);
    }
    return count;
}

// Codes a row from its transition words at out; writes up to kRowSlackBytes
// past the bytes it returns.
template <Isa kIsa>
[[gnu::always_inline]] inline size_t codeTransitionWordsWith(const uint8_t* t, uint8_t* out)
{
    // pos[0] = 0, then the transitions, then 1728: run j is pos[j+1] - pos[j].
    // Room for every transition of a row plus the last word's eight extra
    // entries and the end.
    uint16_t pos[kRowPixels + 24];
    pos[0] = 0;
    size_t n = 1;
    for (int i = 0; i < kRowWords; ++i) {
        const uint64_t word = loadLittleEndian(t, i);
        if (word != 0) {
            n += flattenWord<kIsa>(word, 64u * static_cast<unsigned>(i), pos + n);
        }
    }
    pos[n] = kRowPixels;
    const size_t runs = n; // pos[0..n] bound n runs

    uint8_t* const start = out;
    uint64_t acc = 0; // left-aligned: the first `used` bits are coded
    unsigned used = 0; // 0..7 between pairs
    auto put = [&](const LeftAlignedCodes& codes, unsigned run) {
        acc |= codes.value[run] >> used;
        used += codes.bits[run];
    };
    auto flush = [&] {
        storeBigEndian64(out, acc);
        out += used >> 3;
        acc <<= used & ~7u;
        used &= 7u;
    };
    size_t j = 0;
    for (; j + 1 < runs; j += 2) {
        const unsigned p0 = pos[j];
        const unsigned p1 = pos[j + 1];
        const unsigned p2 = pos[j + 2];
        put(kWhiteLeftAligned, p1 - p0);
        put(kBlackLeftAligned, p2 - p1); // at most 7 + 17 + 25 bits
        flush();
    }
    if (j < runs) { // a last white run
        put(kWhiteLeftAligned, static_cast<unsigned>(pos[j + 1]) - pos[j]);
        flush();
    }
    return static_cast<size_t>(out - start) + (used != 0 ? 1 : 0);
}

size_t codeTransitionWordsPortable(const uint8_t* t, uint8_t* out)
{
    return codeTransitionWordsWith<Isa::Portable>(t, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with the population count, trailing-zero count and shifts of
// the BMI1/BMI2 processors (2013 on), chosen at run time.
[[gnu::target("popcnt,bmi,bmi2")]] size_t codeTransitionWordsBmi2(const uint8_t* t, uint8_t* out)
{
    return codeTransitionWordsWith<Isa::Bmi2>(t, out);
}
#endif

using TransitionRowCoder = size_t (*)(const uint8_t*, uint8_t*);

bool hasBmi2()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2");
    return has;
#else
    return false;
#endif
}

TransitionRowCoder transitionRowCoder(Isa isa)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (isa == Isa::Bmi2) {
        return codeTransitionWordsBmi2;
    }
#endif
    static_cast<void>(isa);
    return codeTransitionWordsPortable;
}

// The all-white row as coded: white make-up 1728 then white 0, 17 bits.
constexpr uint8_t kWhiteRowCode[3] = {0x4D, 0x9A, 0x80}; // 0100 1101 1001 1010 1

// Transposes an 8x8 bit matrix held one row per byte, row 0 in the most
// significant byte and column 0 in the most significant bit of each byte.
inline uint64_t transpose8x8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// A word loaded from (or stored to) memory, its first byte the most significant.
inline uint64_t bigEndianWord(uint64_t x)
{
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(x);
    } else {
        return x;
    }
}

// Transposes the 8x8 byte matrix of w (row r in w[r], column 0 in the most
// significant byte): afterwards w[c] holds column c, row 0 in its top byte.
inline void transposeBytes8x8(uint64_t w[8])
{
    // Swap 4x4 blocks, then 2x2 blocks, then single bytes.
    for (size_t i = 0; i < 4; ++i) {
        const uint64_t a = w[i];
        const uint64_t b = w[i + 4];
        w[i] = (a & 0xFFFFFFFF00000000ULL) | (b >> 32);
        w[i + 4] = (a << 32) | (b & 0x00000000FFFFFFFFULL);
    }
    for (size_t base : {size_t{0}, size_t{4}}) {
        for (size_t i = base; i < base + 2; ++i) {
            const uint64_t a = w[i];
            const uint64_t b = w[i + 2];
            w[i] = (a & 0xFFFF0000FFFF0000ULL) | ((b >> 16) & 0x0000FFFF0000FFFFULL);
            w[i + 2] = ((a << 16) & 0xFFFF0000FFFF0000ULL) | (b & 0x0000FFFF0000FFFFULL);
        }
    }
    for (size_t i = 0; i < 8; i += 2) {
        const uint64_t a = w[i];
        const uint64_t b = w[i + 1];
        w[i] = (a & 0xFF00FF00FF00FF00ULL) | ((b >> 8) & 0x00FF00FF00FF00FFULL);
        w[i + 1] = ((a << 8) & 0xFF00FF00FF00FF00ULL) | (b & 0x00FF00FF00FF00FFULL);
    }
}

size_t rowBytesOf(int width)
{
    return (static_cast<size_t>(width) + 7) / 8;
}

bool landscapeViewUsable(const RasterView& view)
{
    return view.bits != nullptr && view.orientation == Orientation::Landscape && view.rows == kRowPixels &&
        view.width > 0 && view.stride >= rowBytesOf(view.width);
}

// The band the landscape pages are turned into, one per thread (55 KB, too
// much for every caller's stack).
std::vector<uint8_t>& wideBand()
{
    thread_local std::vector<uint8_t> band(static_cast<size_t>(kWideBandRows) * kRowBytes);
    return band;
}

// The page's fax rows in order, handed to `visit(row, index)` one by one,
// forwards or (for the estimate) backwards. The view must be codable.
template <class Visit>
void forEachFaxRow(const RasterView& page, int faxRows, bool backwards, Visit&& visit)
{
    if (page.orientation == Orientation::Portrait) {
        for (int i = 0; i < faxRows; ++i) {
            const int r = backwards ? faxRows - 1 - i : i;
            visit(page.bits + static_cast<size_t>(r) * page.stride, r);
        }
        return;
    }
    // Landscape: 256 fax rows (32 byte columns of the rendered page) at a
    // time, turned into a band that stays in the first-level cache while it
    // is written and coded; each rendered row's cache line is read twice per
    // page instead of eight times.
    constexpr int kWideColumns = kWideBandRows / 8;
    std::vector<uint8_t>& band = wideBand();
    const int columns = static_cast<int>(rowBytesOf(page.width));
    const int bands = (columns + kWideColumns - 1) / kWideColumns;
    for (int b = 0; b < bands; ++b) {
        const int first = (backwards ? bands - 1 - b : b) * kWideColumns;
        if (!rotateColumns(page, first, kWideColumns, band.data(), kRowBytes))
            return;
        for (int k = 0; k < kWideBandRows; ++k) {
            const int sub = backwards ? kWideBandRows - 1 - k : k;
            const int x = first * 8 + sub;
            if (x < faxRows) {
                visit(band.data() + static_cast<size_t>(sub) * kRowBytes, x);
            }
        }
    }
}

// The most eight-column runs a call of rotateTransitionsSse2 takes: a wide band.
constexpr size_t kMaxSse2Chunks = kWideBandRows / kBandRows;

#if defined(__SSE2__)
void rotateTransitionsSse2(const uint8_t* bits, size_t stride, int firstColumn, size_t chunks, uint8_t* out,
                           size_t outStride);
#endif

// The fax rows of a landscape page in order as the page coder takes them,
// handed to `visit(transitions, index)`: the row's transition words (see
// preparedTransitions), or null for a row that is all white once prepared.
// 256 fax rows (32 byte columns) at a time, as forEachFaxRow turns them,
// straight into transition words with SSE2; without it (or for rows too
// short for its loads) the columns are turned into pixel rows first. The
// view must be codable.
template <class Visit>
void forEachTransitionRow(const RasterView& page, int faxRows, Visit&& visit)
{
    alignas(16) uint8_t own[kRowBytes];
    auto visitPixels = [&](const uint8_t* row, int index) {
        if (preparedRowAllWhite(row)) {
            visit(nullptr, index);
            return;
        }
        preparedTransitions(row, own);
        visit(own, index);
    };
    constexpr int kWideColumns = kWideBandRows / 8;
    std::vector<uint8_t>& band = wideBand();
    const size_t columns = rowBytesOf(page.width);
    for (size_t first = 0; first < columns; first += kWideColumns) {
        const size_t wanted = std::min<size_t>(kWideColumns, columns - first);
        size_t turned = 0; // columns turned into transition words
#if defined(__SSE2__)
        // The last run of a band may take fewer than eight columns: its
        // loads then reach into the next rendered row, which only the
        // ignored fax rows past the page's width come from. The rotation
        // reads no row past 1723 (the four leftmost pixels are white), so
        // the loads stay in the raster unless its rows are very short.
        size_t chunks = (wanted + kBandColumns - 1) / kBandColumns;
        const size_t lastRead = (static_cast<size_t>(kRowPixels) - 5) * page.stride + first + chunks * kBandColumns;
        if (lastRead > static_cast<size_t>(kRowPixels) * page.stride) {
            chunks = wanted / kBandColumns;
        }
        if (chunks > 0) {
            rotateTransitionsSse2(page.bits, page.stride, static_cast<int>(first), chunks, band.data(), kRowBytes);
            turned = std::min(wanted, chunks * kBandColumns);
        }
#endif
        if (turned < wanted &&
            !rotateColumns(page, static_cast<int>(first + turned), static_cast<int>(wanted - turned),
                           band.data() + turned * 8 * kRowBytes, kRowBytes)) {
            return;
        }
        for (size_t k = 0; k < wanted * 8; ++k) {
            const int x = static_cast<int>(first * 8 + k);
            if (x >= faxRows) {
                return;
            }
            const uint8_t* row = band.data() + k * kRowBytes;
            if (k >= turned * 8) {
                visitPixels(row, x);
            } else {
                visit(noTransitions(row) ? nullptr : row, x);
            }
        }
    }
}

} // namespace

int faxRowCount(const RasterView& page)
{
    if (page.bits == nullptr || page.width <= 0 || page.rows <= 0 || page.stride < rowBytesOf(page.width)) {
        return -1;
    }
    switch (page.orientation) {
    case Orientation::Portrait:
        return page.width == kRowPixels && page.rows <= kMaxFaxRows ? page.rows : -1;
    case Orientation::Landscape:
        return page.rows == kRowPixels && page.width <= kMaxFaxRows ? page.width : -1;
    }
    return -1;
}

int rowCopies(int faxRows)
{
    return faxRows == kNormalFaxRows ? 2 : 1;
}

size_t measureRuns(const uint8_t* row, uint16_t* runs)
{
    RunRecorder recorder{runs};
    scanRow(row, false, recorder);
    return recorder.count;
}

size_t codeRuns(std::span<const uint16_t> runs, uint8_t* out, size_t outCapacity)
{
    // Check the run list and the room it needs before writing anything.
    size_t pixels = 0;
    size_t bits = 0;
    bool white = true;
    for (const uint16_t run : runs) {
        if (run > kRowPixels) {
            return 0;
        }
        pixels += run;
        bits += (white ? kWhiteRunCodes[run] : kBlackRunCodes[run]) & kPackedBitsMask;
        white = !white;
    }
    const size_t bytes = (bits + 7) / 8;
    if (pixels != static_cast<size_t>(kRowPixels) || bytes > outCapacity || out == nullptr) {
        return 0;
    }
    BitWriter writer(out);
    white = true;
    for (const uint16_t run : runs) {
        writer.put(white ? kWhiteRunCodes[run] : kBlackRunCodes[run]);
        white = !white;
    }
    return writer.finish();
}

size_t codeFaxRow(const uint8_t* row, uint8_t* out)
{
    if (preparedRowAllWhite(row)) {
        std::memcpy(out, kWhiteRowCode, sizeof kWhiteRowCode);
        return sizeof kWhiteRowCode;
    }
    BitWriter writer(out);
    scanRow(row, true, writer);
    return writer.finish();
}

RowMeasure measureFaxRow(const uint8_t* row)
{
    if (preparedRowAllWhite(row)) {
        return RowMeasure{sizeof kWhiteRowCode, true};
    }
    BitCounter counter;
    scanRow(row, true, counter);
    return RowMeasure{(counter.bits + 7) / 8, false};
}

bool rotateRow(const RasterView& landscape, int x, uint8_t* out)
{
    if (!landscapeViewUsable(landscape) || x < 0 || x >= landscape.width || out == nullptr) {
        return false;
    }
    // Eight rendered rows per output byte, the lowest of them in the top bit.
    const uint8_t* column = landscape.bits + static_cast<size_t>(x) / 8;
    const int shift = 7 - (x % 8);
    for (size_t j = 0; j < kRowBytes; ++j) {
        unsigned byte = 0;
        for (size_t i = 0; i < 8; ++i) {
            const size_t r = static_cast<size_t>(kRowPixels) - 1 - 8 * j - i;
            byte = (byte << 1) | ((column[r * landscape.stride] >> shift) & 1u);
        }
        out[j] = static_cast<uint8_t>(byte);
    }
    return true;
}

bool rotateColumnBlock(const RasterView& landscape, int column, uint8_t* out, size_t outStride)
{
    if (!landscapeViewUsable(landscape) || column < 0 ||
        static_cast<size_t>(column) >= rowBytesOf(landscape.width) || out == nullptr || outStride < kRowBytes) {
        return false;
    }
    // Output byte j of the eight fax rows gathers rendered rows 1727-8j down
    // to 1720-8j: one 8x8 bit transpose per group of eight rows.
    const size_t stride = landscape.stride;
    const uint8_t* bottom = landscape.bits + static_cast<size_t>(column) + (kRowPixels - 1) * stride;
    for (size_t j = 0; j < kRowBytes; ++j) {
        const uint8_t* p = bottom - 8 * j * stride;
        uint64_t m = 0;
        for (size_t i = 0; i < 8; ++i) {
            m = (m << 8) | p[0];
            p -= stride;
        }
        m = transpose8x8(m);
        for (size_t k = 0; k < 8; ++k) {
            out[k * outStride + j] = static_cast<uint8_t>(m >> (56 - 8 * k));
        }
    }
    return true;
}

#if defined(__SSE2__)
namespace {

// The 16 x 8 byte transpose of the SSE2 rotations: afterwards column c's
// register byte k is column c of slot k.
inline void transposeSlots(const __m128i slot[16], __m128i columns[8])
{
    __m128i a[8];
    for (size_t i = 0; i < 8; ++i)
        a[i] = _mm_unpacklo_epi8(slot[2 * i], slot[2 * i + 1]);
    __m128i b[8];
    for (size_t i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]); // columns 0-3, slots 4i..4i+3
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]); // columns 4-7
    }
    __m128i d[8];
    for (size_t h = 0; h < 2; ++h) { // slots 0-7, then 8-15
        const __m128i* q = b + 4 * h;
        d[4 * h + 0] = _mm_unpacklo_epi32(q[0], q[2]); // columns 0-1
        d[4 * h + 1] = _mm_unpackhi_epi32(q[0], q[2]); // columns 2-3
        d[4 * h + 2] = _mm_unpacklo_epi32(q[1], q[3]); // columns 4-5
        d[4 * h + 3] = _mm_unpackhi_epi32(q[1], q[3]); // columns 6-7
    }
    for (size_t pair = 0; pair < 4; ++pair) {
        columns[2 * pair] = _mm_unpacklo_epi64(d[pair], d[4 + pair]);
        columns[2 * pair + 1] = _mm_unpackhi_epi64(d[pair], d[4 + pair]);
    }
}

// The fax rows of `chunks` runs of eight whole byte columns from firstColumn
// on with SSE2 (fax row 8 * (column - firstColumn) + k at out, outStride
// bytes apart). Sixteen rendered rows at a time: each run's eight column
// bytes of those rows are transposed into one register per column, then each
// of the column's eight pixels is taken from the top bit of every byte at
// once (one movemask per fax row, two output bytes). All the runs are done
// for each sixteen rows, so every rendered row's cache line is read once for
// the band, not once per eight columns.
void rotateChunksSse2(const uint8_t* bits, size_t stride, int firstColumn, size_t chunks, uint8_t* out,
                      size_t outStride)
{
    // Output bytes 2g and 2g+1 of every fax row come from rendered rows
    // 1727-16g down to 1712-16g. A movemask puts byte k of the register at
    // bit k, and the stored 16 bits give byte 2g from bits 0-7 (its top bit
    // bit 7) and byte 2g+1 from bits 8-15: so register byte k holds row
    // base+8+k for k < 8 and row base+k-8 for k >= 8, base = 1712-16g.
    for (size_t g = 0; g < kRowBytes / 2; ++g) {
        const size_t base = static_cast<size_t>(kRowPixels) - 16 - 16 * g;
        const uint8_t* rows[16];
        for (size_t k = 0; k < 16; ++k)
            rows[k] = bits + (k < 8 ? base + 8 + k : base + k - 8) * stride + static_cast<size_t>(firstColumn);
        for (size_t chunk = 0; chunk < chunks; ++chunk) {
            __m128i slot[16];
            for (size_t k = 0; k < 16; ++k)
                slot[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + 8 * chunk));
            __m128i columns[8];
            transposeSlots(slot, columns);
            uint8_t* chunkOut = out + 64 * chunk * outStride + 2 * g;
            for (size_t c = 0; c < 8; ++c) {
                __m128i v = columns[c];
                uint8_t* row = chunkOut + 8 * c * outStride;
                for (size_t bit = 0; bit < 8; ++bit) {
                    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(v));
                    const uint8_t pairBytes[2] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8)};
                    std::memcpy(row + bit * outStride, pairBytes, 2);
                    v = _mm_add_epi8(v, v);
                }
            }
        }
    }
}

// The transition words (see preparedTransitions) of the fax rows
// rotateChunksSse2 makes, from at most kMaxSse2Chunks runs of eight columns.
// Two fax pixels next to each other come from two rendered rows next to each
// other, so the XOR of those rows, taken before the transpose, gives the
// transitions of all the columns at once; pixel k of a fax row goes to bit k
// of its words, and rendered rows 1724-1727 (the four leftmost pixels, white
// once prepared) are not read. 32 rendered rows at a time: two movemasks
// give 32 bits of a fax row, one store.
void rotateTransitionsSse2(const uint8_t* bits, size_t stride, int firstColumn, size_t chunks, uint8_t* out,
                           size_t outStride)
{
    // What rendered rows 1724-1727 and the row under pixel 0 read as: white.
    alignas(16) static constexpr std::array<uint8_t, 8 * kMaxSse2Chunks> kWhite = [] {
        std::array<uint8_t, 8 * kMaxSse2Chunks> white{};
        white.fill(0xFF);
        return white;
    }();
    static_assert(kRowBytes % 4 == 0);
    for (size_t g = 0; g < kRowBytes / 2; g += 2) {
        // Pixel 16g+k of every fax row (k < 32) at bit k of the stored 32
        // bits: it is rendered row base+31-k, rows[k + 1]; rows[0] is the
        // row under pixel 16g.
        const size_t base = static_cast<size_t>(kRowPixels) - 32 - 16 * g;
        const uint8_t* rows[33];
        for (size_t k = 0; k < 33; ++k) {
            const size_t r = base + 32 - k;
            rows[k] = r >= static_cast<size_t>(kRowPixels) - 4 ? kWhite.data()
                                                               : bits + r * stride + static_cast<size_t>(firstColumn);
        }
        for (size_t chunk = 0; chunk < chunks; ++chunk) {
            __m128i low[8];
            __m128i high[8];
            {
                __m128i slot[16];
                __m128i under = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[0] + 8 * chunk));
                for (size_t k = 0; k < 16; ++k) {
                    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k + 1] + 8 * chunk));
                    slot[k] = _mm_xor_si128(row, under);
                    under = row;
                }
                transposeSlots(slot, low);
                for (size_t k = 0; k < 16; ++k) {
                    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k + 17] + 8 * chunk));
                    slot[k] = _mm_xor_si128(row, under);
                    under = row;
                }
                transposeSlots(slot, high);
            }
            uint8_t* chunkOut = out + 64 * chunk * outStride + 2 * g;
            for (size_t c = 0; c < 8; ++c) {
                __m128i vl = low[c];
                __m128i vh = high[c];
                uint8_t* row = chunkOut + 8 * c * outStride;
                for (size_t bit = 0; bit < 8; ++bit) {
                    const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(vl)) |
                        (static_cast<uint32_t>(_mm_movemask_epi8(vh)) << 16);
                    storeLittleEndian32(row + bit * outStride, mask);
                    vl = _mm_add_epi8(vl, vl);
                    vh = _mm_add_epi8(vh, vh);
                }
            }
        }
    }
}

} // namespace
#endif

bool rotateColumnBand(const RasterView& landscape, int firstColumn, uint8_t* out, size_t outStride)
{
    if (!landscapeViewUsable(landscape) || firstColumn < 0 ||
        static_cast<size_t>(firstColumn) >= rowBytesOf(landscape.width) || out == nullptr || outStride < kRowBytes) {
        return false;
    }
    const size_t stride = landscape.stride;
    // The columns the rows hold from here (up to eight); the others read as 0.
    const size_t avail = std::min<size_t>(kBandColumns, stride - static_cast<size_t>(firstColumn));
#if defined(__SSE2__)
    if (avail == kBandColumns) {
        rotateChunksSse2(landscape.bits, stride, firstColumn, 1, out, outStride);
        return true;
    }
#endif
    const uint8_t* bottom = landscape.bits + static_cast<size_t>(firstColumn) + (kRowPixels - 1) * stride;
    // Output byte j of a fax row gathers rendered rows 1727-8j down to
    // 1720-8j. Eight output bytes (64 rendered rows) at a time, so each fax
    // row of the band gets one 8-byte store.
    for (size_t j0 = 0; j0 < kRowBytes; j0 += 8) {
        uint64_t m[kBandColumns][8]; // [column][j - j0]: the column's 8x8 block, turned
        for (size_t jj = 0; jj < 8; ++jj) {
            const uint8_t* p = bottom - 8 * (j0 + jj) * stride;
            uint64_t w[8];
            for (size_t i = 0; i < 8; ++i) {
                if (avail == kBandColumns) {
                    std::memcpy(&w[i], p, sizeof w[i]);
                } else {
                    uint8_t part[kBandColumns] = {};
                    std::memcpy(part, p, avail);
                    std::memcpy(&w[i], part, sizeof w[i]);
                }
                w[i] = bigEndianWord(w[i]);
                p -= stride;
            }
            // w[i]: row i's eight column bytes, column 0 on top; transposed,
            // w[c]: column c's eight row bytes, row 0 on top, as
            // transpose8x8 takes them.
            transposeBytes8x8(w);
            for (size_t c = 0; c < kBandColumns; ++c) {
                m[c][jj] = transpose8x8(w[c]);
            }
        }
        // m[c][jj] byte k is byte j0+jj of fax row 8c+k: one more byte
        // transpose puts the eight bytes of each fax row into one word.
        for (size_t c = 0; c < kBandColumns; ++c) {
            transposeBytes8x8(m[c]);
            for (size_t k = 0; k < 8; ++k) {
                const uint64_t bytes = bigEndianWord(m[c][k]);
                std::memcpy(out + (8 * c + k) * outStride + j0, &bytes, sizeof bytes);
            }
        }
    }
    return true;
}

bool rotateColumns(const RasterView& landscape, int firstColumn, int columns, uint8_t* out, size_t outStride)
{
    const size_t columnCount = rowBytesOf(landscape.width);
    if (!landscapeViewUsable(landscape) || firstColumn < 0 || static_cast<size_t>(firstColumn) >= columnCount ||
        columns <= 0 || out == nullptr || outStride < kRowBytes) {
        return false;
    }
    // The columns of the view from firstColumn on (the rest is not written).
    const size_t wanted = std::min(static_cast<size_t>(columns), columnCount - static_cast<size_t>(firstColumn));
    size_t done = 0; // runs of eight columns written
#if defined(__SSE2__)
    // Runs the rows hold whole (eight bytes within the stride) go together.
    const size_t held = (landscape.stride - static_cast<size_t>(firstColumn)) / kBandColumns;
    done = std::min(held, wanted / kBandColumns);
    if (done > 0)
        rotateChunksSse2(landscape.bits, landscape.stride, firstColumn, done, out, outStride);
#endif
    for (size_t run = done; run * kBandColumns < wanted; ++run) {
        const int column = firstColumn + static_cast<int>(run * kBandColumns);
        uint8_t* runOut = out + run * kBandRows * outStride;
        const size_t rows = std::min<size_t>(kBandColumns, wanted - run * kBandColumns) * 8;
        if (rows == kBandRows) {
            if (!rotateColumnBand(landscape, column, runOut, outStride))
                return false;
            continue;
        }
        // A last run of fewer columns: only its own rows are written.
        alignas(64) uint8_t band[kBandRows * kRowBytes];
        if (!rotateColumnBand(landscape, column, band, kRowBytes))
            return false;
        for (size_t k = 0; k < rows; ++k)
            std::memcpy(runOut + k * outStride, band + k * kRowBytes, kRowBytes);
    }
    return true;
}

bool CodedPage::reserve(size_t bytes)
{
    clear();
    if (bytes <= m_capacity) {
        return true;
    }
    m_buffer.reset();
    m_capacity = 0;
    m_buffer.reset(new (std::nothrow) uint8_t[bytes]);
    if (!m_buffer) {
        return false;
    }
    m_capacity = bytes;
    return true;
}

void CodedPage::clear()
{
    m_size = 0;
    m_faxRows = 0;
    m_codedRows = 0;
}

bool CodedPage::commit(size_t bytes, int faxRowsAdded, int codedRowsAdded)
{
    if (bytes > m_capacity - m_size) {
        return false;
    }
    m_size += bytes;
    m_faxRows += faxRowsAdded;
    m_codedRows += codedRowsAdded;
    return true;
}

size_t worstCodedPageBytes(int faxRows)
{
    if (faxRows <= 0) {
        return 0;
    }
    return static_cast<size_t>(faxRows) * static_cast<size_t>(rowCopies(faxRows)) * kMaxCodedRowBytes;
}

namespace {

// Codes a fax row from its transition words (null: the row is all white) at
// dst, `copies` times, and returns the bytes written; `room` is what is left
// of the page's buffer.
inline size_t codeRowCopies(const uint8_t* words, uint8_t* dst, size_t room, int copies, TransitionRowCoder code)
{
    size_t n;
    if (words == nullptr) {
        std::memcpy(dst, kWhiteRowCode, sizeof kWhiteRowCode);
        n = sizeof kWhiteRowCode;
    } else if (room >= static_cast<size_t>(copies) * kMaxCodedRowBytes + kRowSlackBytes) [[likely]] {
        n = code(words, dst);
    } else {
        // The page's last rows, when the room left is tight: nothing is
        // written past them.
        uint8_t row[kMaxCodedRowBytes + kRowSlackBytes];
        n = code(words, row);
        std::memcpy(dst, row, n);
    }
    if (copies == 2) {
        std::memcpy(dst + n, dst, n);
    }
    return n * static_cast<size_t>(copies);
}

// codeRowCopies for a portrait row with ink, out of the white rows' loop.
[[gnu::noinline]] size_t codeInkedRow(const uint8_t* row, uint8_t* dst, size_t room, int copies,
                                      TransitionRowCoder code)
{
    alignas(8) uint8_t words[kRowBytes];
    preparedTransitions(row, words);
    return codeRowCopies(words, dst, room, copies, code);
}

} // namespace

bool detail::rowCoderAvailable(Isa isa)
{
    return isa == Isa::Portable || (isa == Isa::Bmi2 && hasBmi2());
}

int encodePage(const RasterView& page, CodedPage& out, EncodeProgress* progress)
{
    return detail::encodePageWith(page, out, progress, hasBmi2() ? Isa::Bmi2 : Isa::Portable);
}

int detail::encodePageWith(const RasterView& page, CodedPage& out, EncodeProgress* progress, Isa isa)
{
    out.clear();
    const int faxRows = faxRowCount(page);
    if (faxRows < 0) {
        return -1;
    }
    if (!out.reserve(worstCodedPageBytes(faxRows))) {
        return 0;
    }
    // Every row fits: the buffer holds the worst coded row for every copy.
    const int copies = rowCopies(faxRows);
    const int progressEvery = faxRows == kNormalFaxRows ? 16 : 32;
    uint8_t* const start = out.writeArea();
    const uint8_t* const end = start + out.capacity();
    const TransitionRowCoder code = transitionRowCoder(detail::rowCoderAvailable(isa) ? isa : Isa::Portable);
    uint8_t* dst = start;
    if (page.orientation == Orientation::Portrait) {
        // Locals only (no lambda holds them), so they stay in registers
        // across the calls: a white row is a few nanoseconds.
        uint8_t* d = dst;
        const uint8_t* row = page.bits;
        const size_t stride = page.stride;
        for (int r = 0; r < faxRows; ++r, row += stride) {
            if (progress != nullptr && r % progressEvery == 0) {
                progress->rowReached(r, faxRows);
            }
            if (preparedRowAllWhite(row)) {
                std::memcpy(d, kWhiteRowCode, sizeof kWhiteRowCode);
                if (copies == 2) {
                    std::memcpy(d + sizeof kWhiteRowCode, kWhiteRowCode, sizeof kWhiteRowCode);
                }
                d += sizeof kWhiteRowCode * static_cast<size_t>(copies);
            } else {
                d += codeInkedRow(row, d, static_cast<size_t>(end - d), copies, code);
            }
        }
        dst = d;
    } else {
        forEachTransitionRow(page, faxRows, [&](const uint8_t* words, int index) {
            if (progress != nullptr && index % progressEvery == 0) {
                progress->rowReached(index, faxRows);
            }
            dst += codeRowCopies(words, dst, static_cast<size_t>(end - dst), copies, code);
        });
    }
    return out.commit(static_cast<size_t>(dst - start), faxRows, faxRows * copies) ? 1 : 0;
}

PageMeasure measurePage(const RasterView& rendered)
{
    PageMeasure measure;
    const int faxRows = faxRowCount(rendered);
    if (faxRows < 0) {
        return measure;
    }
    // From the last fax row up: white rows under the lowest inked row are not
    // counted, white rows above it are.
    bool underInk = true;
    forEachFaxRow(rendered, faxRows, true, [&](const uint8_t* row, int) {
        const RowMeasure m = measureFaxRow(row);
        if (!m.allWhite) {
            measure.bytes += static_cast<int64_t>(m.codedBytes) + 2;
            underInk = false;
        } else if (!underInk) {
            ++measure.blankRows;
        }
    });
    return measure;
}

SizeEstimate estimateFromMeasures(std::span<const PageMeasure> pages, int currentPage)
{
    SizeEstimate e;
    e.pages = static_cast<int>(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        e.totalBytes += pages[i].bytes;
        e.blankRows += pages[i].blankRows;
        if (static_cast<int>(i) == currentPage) {
            e.currentPageBytes = pages[i].bytes;
        }
    }
    for (size_t s = 0; s < kLineSpeeds.size(); ++s) {
        e.seconds[s] = e.totalBytes / (kLineSpeeds[s] / 10) + int64_t{e.pages} * 8 + e.blankRows / 100 + 22;
    }
    return e;
}

SizeEstimate estimate(int pageCount, int currentPage, OutputPageSource& pages)
{
    std::vector<PageMeasure> measures(static_cast<size_t>(pageCount > 0 ? pageCount : 0));
    for (size_t i = 0; i < measures.size(); ++i) {
        RasterView view;
        if (pages.renderPage(static_cast<int>(i), view)) {
            measures[i] = measurePage(view);
        }
    }
    return estimateFromMeasures(measures, currentPage);
}

} // namespace orvalis::t4

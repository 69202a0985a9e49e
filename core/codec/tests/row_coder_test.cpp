// The row coder: runs of a row, the coded bits of a run list, and the coded
// row as it goes on the wire (four leftmost pixels white).
#include "orvalis/codec/t4_codec.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvalis::t4 {
namespace {

using Row = std::vector<uint8_t>;

// A set bit is a white pixel and a clear bit a black one, so 216 bytes of 0xFF are a blank row.
Row whiteRow()
{
    return Row(kRowBytes, 0xFF);
}

// A row from runs, white first.
Row rowOfRuns(const std::vector<int>& runs)
{
    // The row starts black and the loop sets bits for the white runs alone. The runs should add up
    // to 1728: a shorter list leaves the tail black, and a longer one with white past the end
    // would index outside the row.
    Row row(kRowBytes, 0x00);
    int x = 0;
    bool white = true;
    for (const int run : runs) {
        for (int i = 0; i < run; ++i, ++x) {
            if (white) {
                row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
        // The colour flips after a run of zero too, which is how {0, 1, 1727} makes a row whose
        // first pixel is black.
        white = !white;
    }
    return row;
}

std::vector<int> runsOf(const Row& row)
{
    // The buffer is sized for the longest run list before measuring, since measureRuns gets a bare
    // pointer. The returned count then picks out the entries that were filled in, widened to int
    // to compare with the expected lists.
    std::vector<uint16_t> runs(kMaxRuns);
    const size_t n = measureRuns(row.data(), runs.data());
    return std::vector<int>(runs.begin(), runs.begin() + static_cast<long>(n));
}

// Coded bytes as a string of '0' and '1', `bits` long.
std::string bitString(const uint8_t* bytes, size_t bits)
{
    std::string s;
    for (size_t i = 0; i < bits; ++i) {
        // Bits are read from the most significant end of each byte: bit 0 is 0x80 of byte 0, and
        // bit 9 is 0x40 of byte 1.
        s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    }
    return s;
}

std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += s;
    }
    return out;
}

// --- Runs ----------------------------------------------------------------------

struct RunCase {
    const char* name;
    Row row;
    std::vector<int> runs;
};

class MeasureRuns : public testing::TestWithParam<RunCase> { };

TEST_P(MeasureRuns, GivesAlternatingRunsWhiteFirst)
{
    const RunCase& c = GetParam();
    EXPECT_EQ(runsOf(c.row), c.runs);
}

// A nonzero first means the row starts black, which needs a leading white run of zero. That entry
// is not part of count, so alternating(1, 1728) returns 1729 runs.
std::vector<int> alternating(int first, int count)
{
    std::vector<int> runs;
    if (first != 0) {
        runs.push_back(0);
    }
    runs.insert(runs.end(), static_cast<size_t>(count), 1);
    return runs;
}

Row filledRow(uint8_t byte)
{
    return Row(kRowBytes, byte);
}

// The rows place colour changes where a coder working a word at a time could slip: {63, 1, 1,
// 1663} changes at pixels 63, 64 and 65, and {128, 64, 1536} at 128 and 192. 0xAA starts with a
// set bit and gives 1728 runs; 0x55 starts with a clear one and needs the zero run in front.
INSTANTIATE_TEST_SUITE_P(
    Rows, MeasureRuns,
    testing::Values(
        RunCase{"all_white_row", whiteRow(), {1728}},
        RunCase{"all_black_row", filledRow(0x00), {0, 1728}},
        RunCase{"first_pixel_black", rowOfRuns({0, 1, 1727}), {0, 1, 1727}},
        RunCase{"last_pixel_black", rowOfRuns({1727, 1}), {1727, 1}},
        RunCase{"run_of_64", rowOfRuns({64, 1664}), {64, 1664}},
        RunCase{"runs_around_the_first_word_end", rowOfRuns({63, 1, 1, 1663}), {63, 1, 1, 1663}},
        RunCase{"black_run_across_several_words", rowOfRuns({5, 300, 1423}), {5, 300, 1423}},
        RunCase{"runs_ending_on_word_boundaries", rowOfRuns({128, 64, 1536}), {128, 64, 1536}},
        RunCase{"make_up_and_terminating", rowOfRuns({100, 200, 1300, 128}), {100, 200, 1300, 128}},
        RunCase{"alternating_from_white", filledRow(0xAA), alternating(0, 1728)},
        RunCase{"alternating_from_black_1729_runs", filledRow(0x55), alternating(1, 1728)}),
    testkit::CaseName());

// Runs counted pixel by pixel, for rows of any content.
std::vector<int> naiveRuns(const Row& row)
{
    std::vector<int> runs;
    // Starting from white makes a black first pixel count as a change at once, which pushes the
    // zero-length white run that the run format expects.
    bool white = true;
    int length = 0;
    for (int x = 0; x < kRowPixels; ++x) {
        const bool pixelWhite = (row[static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1;
        if (pixelWhite != white) {
            runs.push_back(length);
            white = pixelWhite;
            length = 0;
        }
        ++length;
    }
    // The last run has no colour change after it, so it is added once the loop ends. An all-white
    // row gets its single run of 1728 here.
    runs.push_back(length);
    return runs;
}

TEST(MeasureRunsRandom, AgreesWithPixelByPixelCountingAtEveryDensity)
{
    // The fixed start value makes every run of the test use the same rows. The state carries on
    // from sample to sample, so the rows do not restart from the same sequence.
    uint32_t state = 12345;
    for (int density = 0; density <= 100; density += 5) {
        for (int sample = 0; sample < 10; ++sample) {
            Row row(kRowBytes, 0xFF);
            for (int x = 0; x < kRowPixels; ++x) {
                state = state * 1664525u + 1013904223u;
                // The low bits of such a generator repeat with short periods, so they are shifted
                // out first. The remainder is 0 to 99: density 0 blackens no pixel and density 100
                // blackens them all.
                if (static_cast<int>((state >> 8) % 100u) < density) {
                    row[static_cast<size_t>(x) / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
                }
            }
            ASSERT_EQ(runsOf(row), naiveRuns(row)) << "density " << density << " sample " << sample;

            // Coding the prepared row's runs gives the bytes of codeFaxRow.
            Row prepared = row;
            // Sets pixels 0 to 3 white by hand, because measureRuns takes the row as it is, while
            // codeFaxRow below gets the untouched row and has to do this itself.
            prepared[0] |= 0xF0;
            std::vector<uint16_t> runs(kMaxRuns);
            // The runs are written while the vector still has its full size, and then it shrinks
            // to the count returned. The trimming matters because codeRuns takes the whole vector,
            // and leftover entries would be read as runs.
            runs.resize(measureRuns(prepared.data(), runs.data()));
            std::vector<uint8_t> viaRuns(kMaxCodedRowBytes);
            std::vector<uint8_t> direct(kMaxCodedRowBytes);
            viaRuns.resize(codeRuns(runs, viaRuns.data(), viaRuns.size()));
            direct.resize(codeFaxRow(row.data(), direct.data()));
            ASSERT_EQ(viaRuns, direct) << "density " << density << " sample " << sample;
        }
    }
}

// --- Coded run lists -------------------------------------------------------------

struct CodeCase {
    const char* name;
    std::vector<uint16_t> runs;
    std::string bits; // the expected codes, written out from the published tables
};

class CodeRuns : public testing::TestWithParam<CodeCase> { };

TEST_P(CodeRuns, WritesTheCodesThenPadsToAByte)
{
    const CodeCase& c = GetParam();
    // The 0xA5 fill marks bytes that were not written, which the loop at the end of the test
    // relies on.
    std::vector<uint8_t> out(kMaxCodedRowBytes, 0xA5);
    const size_t n = codeRuns(c.runs, out.data(), out.size());
    // Bits round up to whole bytes: the all-white row has 9 + 8 = 17 bits, so 3 bytes, the last 7
    // bits of which are padding.
    ASSERT_EQ(n, (c.bits.size() + 7) / 8);
    EXPECT_EQ(bitString(out.data(), c.bits.size()), c.bits);
    EXPECT_EQ(bitString(out.data(), n * 8).substr(c.bits.size()), std::string(n * 8 - c.bits.size(), '0'))
        << "the last byte is padded with zero bits";
    for (size_t i = n; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0xA5) << "byte " << i << " after the coded row was touched";
    }
}

// Codes used below, from the published tables: white 0 00110101, white 1
// 000111, white 4 1011, white 63 00110100, white make-up 64 11011, 1664
// 011000, 1728 010011011; black 0 0000110111, black 1 010, black 60
// 000000101100, black make-up 1664 0000001100100, 1728 0000001100101.
// Runs of 64 or more are make-up then terminating: white 100 = 64 + 36
// (11011 00010101), black 200 = 192 + 8 (000011001001 000101), white 1428 =
// 1408 + 20 (011011011 0001000), black 1724 = 1664 + 60 (25 bits).
INSTANTIATE_TEST_SUITE_P(
    Runs, CodeRuns,
    testing::Values(
        CodeCase{"all_white_row", {1728}, "010011011"
                                          "00110101"},
        CodeCase{"first_pixel_black", {0, 1, 1727}, "00110101"
                                                    "010"
                                                    "011000"
                                                    "00110100"}, // white 1727 = 1664 + 63
        CodeCase{"white_4_black_1724_needs_25_bits", {4, 1724}, "1011"
                                                                "0000001100100"
                                                                "000000101100"},
        CodeCase{"all_black_row", {0, 1728}, "00110101"
                                             "0000001100101"
                                             "0000110111"},
        CodeCase{"run_of_64_then_black_1664", {64, 1664}, "11011"
                                                          "00110101"
                                                          "0000001100100"
                                                          "0000110111"},
        CodeCase{"make_up_and_terminating", {100, 200, 1428}, "11011"
                                                              "00010101"
                                                              "000011001001"
                                                              "000101"
                                                              "011011011"
                                                              "0001000"},
        CodeCase{"alternating_from_black_1729_runs",
                 [] {
                     // A zero white run, then 864 pairs of one black and one white pixel, make up
                     // the 1728 pixels of a row.
                     std::vector<uint16_t> runs(1729, 1);
                     runs[0] = 0;
                     return runs;
                 }(),
                 "00110101" + repeat("010"
                                     "000111",
                                     864)}),
    testkit::CaseName());

TEST(CodeRunsLimits, TheLargestRowFillsExactlyTheWorstSize)
{
    // The codes take 8 bits for the zero white run and 864 pairs of 3 + 6 bits, 7784 bits in all.
    // That is 973 bytes exactly, with no padding.
    std::vector<uint16_t> runs(1729, 1);
    runs[0] = 0;
    // Exactly kMaxCodedRowBytes: a sanitizer build catches any write past it.
    std::vector<uint8_t> out(kMaxCodedRowBytes);
    EXPECT_EQ(codeRuns(runs, out.data(), out.size()), kMaxCodedRowBytes);
}

TEST(CodeRunsLimits, RefusesRunsThatDoNotMakeARow)
{
    std::vector<uint8_t> out(kMaxCodedRowBytes, 0x5A);
    // These lists add up to 1727, 1729 and 2000 pixels, and the empty one below to none. A row
    // must be exactly 1728.
    const std::vector<uint16_t> shortRow = {1000, 727};
    const std::vector<uint16_t> longRow = {1000, 729};
    const std::vector<uint16_t> hugeRun = {2000};
    EXPECT_EQ(codeRuns(shortRow, out.data(), out.size()), 0u);
    EXPECT_EQ(codeRuns(longRow, out.data(), out.size()), 0u);
    EXPECT_EQ(codeRuns(hugeRun, out.data(), out.size()), 0u);
    EXPECT_EQ(codeRuns({}, out.data(), out.size()), 0u);
    // A refusal returns 0 and leaves the output alone, so a bad list has to be detected before the
    // first byte is stored. A valid row codes to at least one byte, so 0 cannot be mistaken for a
    // size.
    EXPECT_EQ(out, std::vector<uint8_t>(kMaxCodedRowBytes, 0x5A));
}

TEST(CodeRunsLimits, RefusesAnOutputTooSmallWithoutWriting)
{
    const std::vector<uint16_t> white = {1728};
    // The vector has one byte more than the capacity of 2 passed first, so a write just past the
    // stated capacity would show in the comparison.
    std::vector<uint8_t> out(3, 0x5A);
    EXPECT_EQ(codeRuns(white, out.data(), 2), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(3, 0x5A));
    // Three bytes is exactly what the 17 bits need, so the limit is inclusive: a capacity equal to
    // the coded size is accepted.
    EXPECT_EQ(codeRuns(white, out.data(), 3), 3u);
}

// --- Rows as they go on the wire --------------------------------------------------

struct FaxRowCase {
    const char* name;
    Row row;
    std::string bits;
};

class CodeFaxRow : public testing::TestWithParam<FaxRowCase> { };

TEST_P(CodeFaxRow, CodesTheRowWithItsFourLeftmostPixelsWhite)
{
    const FaxRowCase& c = GetParam();
    const Row before = c.row;
    // The eight spare bytes keep out[n] inside the buffer even for a row that fills
    // kMaxCodedRowBytes, as codeFaxRow is not told the capacity.
    std::vector<uint8_t> out(kMaxCodedRowBytes + 8, 0xA5);
    const size_t n = codeFaxRow(c.row.data(), out.data());
    ASSERT_EQ(n, (c.bits.size() + 7) / 8);
    EXPECT_EQ(bitString(out.data(), n * 8), c.bits + std::string(n * 8 - c.bits.size(), '0'));
    EXPECT_EQ(out[n], 0xA5) << "the byte after the coded row was touched";
    EXPECT_EQ(c.row, before) << "the row itself is not changed";

    // measureFaxRow has to report the same byte count that codeFaxRow really wrote, from the same
    // unprepared row, so both must treat the four leftmost pixels alike.
    const RowMeasure m = measureFaxRow(c.row.data());
    EXPECT_EQ(m.codedBytes, n);
}

// Expected bits describe the row after its first four pixels turn white. 0x55 has black at pixels
// 0, 2, 4 and so on; after the change white covers 0 to 3 and black starts at 4, leaving 862 pairs
// for the other 1724 pixels. That is 4 + 862 × 9 = 7762 bits, or 971 bytes with 6 bits of padding.
INSTANTIATE_TEST_SUITE_P(
    Rows, CodeFaxRow,
    testing::Values(
        // 17 bits, 3 bytes.
        FaxRowCase{"all_white_row", whiteRow(), "010011011"
                                                "00110101"},
        // 0xF0 then 215 bytes 0x00: white 4, black 1724.
        FaxRowCase{"white_4_black_1724",
                   [] {
                       Row r(kRowBytes, 0x00);
                       r[0] = 0xF0;
                       return r;
                   }(),
                   "1011"
                   "0000001100100"
                   "000000101100"},
        // A black first pixel is forced white: never a black first run.
        FaxRowCase{"first_pixel_black_is_forced_white", rowOfRuns({0, 1, 1727}), "010011011"
                                                                                 "00110101"},
        FaxRowCase{"all_black_row", filledRow(0x00), "1011"
                                                     "0000001100100"
                                                     "000000101100"},
        // Black from pixel 2 to 5: pixels 2 and 3 turn white, black 4..5 stays.
        FaxRowCase{"black_straddling_pixel_4", rowOfRuns({2, 4, 1722}),
                   "1011"
                   "11"
                   "011000"
                   "01011011"}, // white 1722 = 1664 + 58
        // Alternating from black: white 4 then 862 pairs black 1, white 1.
        FaxRowCase{"alternating_from_black", filledRow(0x55), "1011" + repeat("010"
                                                                              "000111",
                                                                              862)}),
    testkit::CaseName());

} // namespace
} // namespace orvalis::t4

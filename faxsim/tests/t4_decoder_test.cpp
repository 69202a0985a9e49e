// The simulator's T.4 decoder against hand-written code sequences from the
// published tables and against pages coded by libtiff's independent coder.
#include "test_support.h"

#include <gtest/gtest.h>

namespace faxsim {
namespace {

// Packs a string of '0'/'1' (spaces ignored) MSB first, zero-padded to a byte.
std::vector<uint8_t> bitsToBytes(const std::string& bits)
{
    std::vector<uint8_t> out;
    int n = 0;
    for (const char c : bits) {
        if (c == ' ') {
            continue;
        }
        // n counts digits only, so spaces never shift the packing. Low bits left over in the last
        // byte stay 0: the 17 digits of the all-white row fill three bytes.
        if (n % 8 == 0) {
            out.push_back(0);
        }
        if (c == '1') {
            out.back() = static_cast<uint8_t>(out.back() | (0x80u >> (n % 8)));
        }
        ++n;
    }
    return out;
}

// The runs are pixel lengths, white first and then alternating, that add up to 1728. A row
// starting with black therefore begins with a white run of 0, and a make-up code and its
// terminating code count as one run: 1664 + 54 gives 1718.
struct KnownRow {
    const char* name;
    const char* bits;
    std::vector<int> runs;
};

class KnownRowTest : public ::testing::TestWithParam<KnownRow> { };

TEST_P(KnownRowTest, DecodesToTheRuns)
{
    const auto bytes = bitsToBytes(GetParam().bits);
    std::size_t offset = 0;
    std::vector<int> runs;
    std::string error;
    ASSERT_TRUE(decodeRowRuns(bytes.data(), bytes.size(), &offset, runs, &error)) << error;
    EXPECT_EQ(runs, GetParam().runs);
    // The padding bits count as consumed, since the next row would start on a byte boundary.
    EXPECT_EQ(offset, bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    PublishedCodes, KnownRowTest,
    ::testing::Values(
        // make-up 1728 + terminating 0: 17 bits, 3 bytes 4D 9A 80
        KnownRow{"all_white_row", "010011011 00110101", {1728}},
        KnownRow{"white_4_black_1724", "1011 0000001100100 000000101100", {4, 1724}},
        KnownRow{"first_pixel_black", "00110101 0000001100101 0000110111", {0, 1728}},
        KnownRow{"white_1727_black_1", "011000 00110100 010", {1727, 1}},
        KnownRow{"white_64_black_1664", "11011 00110101 0000001100100 0000110111", {64, 1664}},
        // white 2, black 2, white 3, black 3, white 1664+54
        KnownRow{"short_runs_then_white", "0111 11 1000 10 011000 00100101", {2, 2, 3, 3, 1718}},
        // white 4, black 128+16, white 256+5, black 1280+39
        KnownRow{"black_makeup_and_terminating",
                 "1011 000011001000 0000010111 0110111 1100 0000001010010 000011010111",
                 {4, 144, 261, 1319}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(T4Decoder, AllWhiteRowIsThreeKnownBytes)
{
    const uint8_t row[] = {0x4D, 0x9A, 0x80};
    std::vector<uint8_t> out;
    const DecodeResult r = decodePage(row, sizeof row, out, 10);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(out, std::vector<uint8_t>(kFaxRowBytes, 0xFF));
}

TEST(T4Decoder, RowsFollowEachOtherByteAligned)
{
    // Row 1: white 4, black 1724 (29 bits, 4 bytes); row 2: all white (3 bytes).
    auto bytes = bitsToBytes("1011 0000001100100 000000101100");
    // Packed separately, so that the three padding bits after the 29 of row 1 stay in place and
    // row 2 starts at byte 4.
    const auto second = bitsToBytes("010011011 00110101");
    bytes.insert(bytes.end(), second.begin(), second.end());
    std::vector<uint8_t> out;
    const DecodeResult r = decodePage(bytes.data(), bytes.size(), out, 10);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows, 2);
    // The four white pixels are the high bits, 1111 0000; the rest of row 1 is black.
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[kFaxRowBytes - 1], 0x00);
    EXPECT_EQ(out[kFaxRowBytes], 0xFF);
}

// Padding decides which error a cut row gives. 1011 alone becomes 1011 0000, so the decoder meets
// zeros where a black code should be. The two cases with exactly 16 digits get no padding and run
// out of data: one after the whole runs 4, 3, 4, 3, 4, the other one bit short of 00110101.
struct BadRow {
    const char* name;
    const char* bits;
    const char* error;
};

class BadRowTest : public ::testing::TestWithParam<BadRow> { };

TEST_P(BadRowTest, IsRefused)
{
    const auto bytes = bitsToBytes(GetParam().bits);
    std::vector<uint8_t> out;
    const DecodeResult r = decodePage(bytes.data(), bytes.size(), out, 10);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, GetParam().error);
    // Checking without the pixels finds the same fault at the same place.
    const DecodeResult checked = checkPage(bytes.data(), bytes.size(), 10);
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.error, r.error);
    EXPECT_EQ(checked.rows, r.rows);
    EXPECT_EQ(checked.errorOffset, r.errorOffset);
}

// In the last case the first three bytes are a complete row, and the two zero bytes after it are
// read as the start of another, so trailing fill is refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadRowTest,
    ::testing::Values(
        BadRow{"eol_code_is_no_white_code", "000000000001 010011011 00110101", "invalid white code"},
        BadRow{"row_cut_after_white_run", "1011", "invalid black code"},
        BadRow{"row_cut_at_a_byte_boundary", "1011 10 1011 10 1011", "coded row ends before its last run"},
        BadRow{"row_cut_inside_a_code", "010011011 0011010", "coded row ends inside a code"},
        BadRow{"runs_past_the_row_end", "010011011 011000 00110101", "runs exceed 1728 pixels"},
        BadRow{"extended_makeup_past_the_row_end", "00000001000 00110101", "runs exceed 1728 pixels"},
        BadRow{"zero_bytes_after_a_row", "010011011 00110101 00000000 00000000", "invalid white code"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(T4Decoder, StopsBeyondTheRowLimit)
{
    std::vector<uint8_t> coded;
    for (int i = 0; i < 5; ++i) {
        coded.insert(coded.end(), {0x4D, 0x9A, 0x80});
    }
    std::vector<uint8_t> out;
    const DecodeResult r = decodePage(coded.data(), coded.size(), out, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.rows, 4);
    EXPECT_EQ(r.errorOffset, 12u);
    const DecodeResult checked = checkPage(coded.data(), coded.size(), 4);
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.rows, 4);
    EXPECT_EQ(checked.errorOffset, 12u);
    EXPECT_EQ(checked.error, r.error);
}

TEST(T4Decoder, EmptyDataIsAPageWithoutRows)
{
    std::vector<uint8_t> out{1, 2, 3};
    const DecodeResult r = decodePage(nullptr, 0, out, 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(checkPage(nullptr, 0, 10).ok);
}

// Rows coded by libtiff decode to exactly the rows coded.
struct ReferencePage {
    const char* name;
    std::vector<uint8_t> (*make)();
    // Must match the height of the page from make(): referenceCode reads this many rows from it
    // without checking its size.
    int rows;
};

std::vector<uint8_t> textPage()
{
    return test::patternPage(2256, 7);
}
std::vector<uint8_t> checkerRows()
{
    // Every run length 1..8 and the densest row: alternating pixels.
    auto page = test::whitePage(64);
    for (int y = 0; y < 64; ++y) {
        // Row 0 alternates single pixels from x = 4; row 7 has 8 black, then 8 white. The pattern
        // repeats every 8 rows.
        const int period = 1 + y % 8;
        for (int x = 4; x < kFaxRowPixels; ++x) {
            if (((x - 4) / period) % 2 == 0) {
                test::setBlack(page, x, y);
            }
        }
    }
    return page;
}
std::vector<uint8_t> everyRunLength()
{
    // Row y holds a black run of length y * 7 + 1 at a shifting start: covers
    // terminating and make-up codes of both colours up to 1723.
    auto page = test::whitePage(247);
    for (int y = 0; y < 247; ++y) {
        // The last row, 246, is the longest: 246 * 7 + 1 = 1723 pixels from x = 5, ending exactly
        // at the right edge with no white run after it.
        const int length = std::min(y * 7 + 1, kFaxRowPixels - 5);
        const int start = 4 + (y % 5);
        for (int x = start; x < start + length && x < kFaxRowPixels; ++x) {
            test::setBlack(page, x, y);
        }
    }
    return page;
}
std::vector<uint8_t> randomNoise()
{
    auto page = test::whitePage(200);
    // The fixed seed gives the same noise in each run. Unlike the other pages, rows here may start
    // with black, which brings in leading white runs of 0.
    std::mt19937 random(42);
    for (auto& b : page) {
        b = static_cast<uint8_t>(random());
    }
    return page;
}

class ReferencePageTest : public ::testing::TestWithParam<ReferencePage> { };

TEST_P(ReferencePageTest, DecodesWhatLibtiffCoded)
{
    const auto page = GetParam().make();
    const auto coded = test::referenceCode(page, GetParam().rows);
    ASSERT_FALSE(coded.empty());
    std::vector<uint8_t> out;
    const DecodeResult r = decodePage(coded.data(), coded.size(), out, 4000);
    ASSERT_TRUE(r.ok) << r.error << " at row " << r.rows;
    EXPECT_EQ(r.rows, GetParam().rows);
    EXPECT_TRUE(out == page);
    const DecodeResult checked = checkPage(coded.data(), coded.size(), 4000);
    EXPECT_TRUE(checked.ok) << checked.error;
    EXPECT_EQ(checked.rows, r.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Libtiff, ReferencePageTest,
    ::testing::Values(ReferencePage{"text_like_fine_page", &textPage, 2256},
                      ReferencePage{"short_periodic_runs", &checkerRows, 64},
                      ReferencePage{"every_run_length", &everyRunLength, 247},
                      ReferencePage{"random_noise", &randomNoise, 200}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace faxsim

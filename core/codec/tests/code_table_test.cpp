// The published code tables as data: each colour's codes (terminating,
// make-up and the shared extended make-up) form a prefix-free code that is
// complete except for the codes beginning with eight zeros (where EOL lives),
// and every complete run code is the make-up code followed by the terminating
// code. This reaches the extended make-up codes, which 1728-pixel rows never use.
#include "../src/t4_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::t4::detail {
namespace {

std::string pattern(const Code& code)
{
    std::string s;
    for (int i = code.bits - 1; i >= 0; --i) {
        s += ((code.value >> i) & 1) ? '1' : '0';
    }
    return s;
}

std::vector<std::string> colourCodes(const Code* terminating, const Code* makeUp)
{
    std::vector<std::string> codes;
    for (int i = 0; i < 64; ++i) {
        codes.push_back(pattern(terminating[i]));
    }
    for (int i = 0; i < 27; ++i) {
        codes.push_back(pattern(makeUp[i]));
    }
    for (const Code& c : kExtendedMakeUp) {
        codes.push_back(pattern(c));
    }
    return codes;
}

struct Colour {
    const char* name;
    const Code* terminating;
    const Code* makeUp;
    const std::array<PackedCode, kMaxRun + 1>* runCodes;
};

class CodeTable : public testing::TestWithParam<Colour> { };

TEST_P(CodeTable, IsPrefixFreeAndCompleteApartFromTheEolPrefix)
{
    const std::vector<std::string> codes = colourCodes(GetParam().terminating, GetParam().makeUp);
    ASSERT_EQ(codes.size(), 104u);
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        kraft += 1.0 / static_cast<double>(1u << codes[i].size());
        EXPECT_NE(codes[i].substr(0, 8), "00000000") << "code " << i;
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i != j) {
                ASSERT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " is a prefix of " << codes[j];
            }
        }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0 - 1.0 / 256.0);
}

TEST_P(CodeTable, EveryRunCodeIsMakeUpThenTerminating)
{
    const Colour& c = GetParam();
    for (int run = 0; run <= kMaxRun; ++run) {
        const PackedCode packed = (*c.runCodes)[static_cast<size_t>(run)];
        const unsigned bits = packed & kPackedBitsMask;
        ASSERT_LE(bits, 25u) << "run " << run;
        const Code whole{static_cast<uint8_t>(bits), packed >> 5};
        std::string expected = pattern(c.terminating[run % 64]);
        if (run >= 64) {
            const int multiple = run / 64;
            expected = pattern(multiple <= 27 ? c.makeUp[multiple - 1] : kExtendedMakeUp[multiple - 28]) + expected;
        }
        ASSERT_EQ(pattern(whole), expected) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, CodeTable,
                         testing::Values(Colour{"white", kWhiteTerminating, kWhiteMakeUp, &kWhiteRunCodes},
                                         Colour{"black", kBlackTerminating, kBlackMakeUp, &kBlackRunCodes}),
                         [](const testing::TestParamInfo<Colour>& row) { return std::string(row.param.name); });

TEST(CodeTableLongest, BlackMakeUpPlusTerminatingReaches25Bits)
{
    // Black 1664 (13 bits) + black 60 (12 bits).
    EXPECT_EQ(kBlackRunCodes[1724] & kPackedBitsMask, 25u);
}

} // namespace
} // namespace orvalis::t4::detail

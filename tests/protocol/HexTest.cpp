// HexPairToByte and the hex text conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/Hex.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using wire::Bytes;

struct PairCase {
    const char* text;
    uint8_t value;
};

class HexPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(HexPair, Converts) {
    EXPECT_EQ(HexPairToByte(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, HexPair,
                         ::testing::Values(PairCase{"FF", 255}, PairCase{"fF", 255},
                                           PairCase{"0A7", 10}, PairCase{"F", 0}, PairCase{"G1", 0},
                                           PairCase{"", 0}, PairCase{"1G", 0}, PairCase{"00", 0},
                                           PairCase{"a0", 0xA0}, PairCase{"9b", 0x9B},
                                           PairCase{" 1", 0}, PairCase{"-1", 0}));

TEST(HexPair, NullReadsAsEmpty) {
    EXPECT_EQ(HexPairToByte(nullptr), 0);
}

struct TextCase {
    const char* text;
    int maxCount;
    Bytes bytes;
};

class HexText : public ::testing::TestWithParam<TextCase> {};

TEST_P(HexText, ToBytes) {
    const TextCase& c = GetParam();
    Bytes out(static_cast<size_t>(c.maxCount) + 4, 0xEE);
    int n = HexToBytes(c.text, out.data(), c.maxCount);
    ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.bytes);
    // Nothing written past what was produced.
    for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, HexText,
                         ::testing::Values(TextCase{"ABC", 16, {0xAB}}, TextCase{"", 16, {}},
                                           TextCase{"ZZ12", 16, {0x00, 0x12}},
                                           TextCase{"e2003412", 16, {0xE2, 0x00, 0x34, 0x12}},
                                           TextCase{"010203", 2, {0x01, 0x02}},
                                           TextCase{"01", 0, {}}, TextCase{"A", 16, {}}));

TEST(HexText, NullReadsAsEmpty) {
    uint8_t b = 0xEE;
    EXPECT_EQ(HexToBytes(nullptr, &b, 1), 0);
    EXPECT_EQ(b, 0xEE);
}

TEST(HexText, IsHexText) {
    EXPECT_TRUE(IsHexText(""));
    EXPECT_TRUE(IsHexText("0123456789abcdefABCDEF"));
    EXPECT_FALSE(IsHexText("12 3"));
    EXPECT_FALSE(IsHexText("G"));
    EXPECT_FALSE(IsHexText(nullptr));
}

TEST(BytesToHexText, UpperCasePairsWithoutSeparators) {
    Bytes b = {0x00, 0x0A, 0xFF, 0x3c};
    char out[16];
    EXPECT_EQ(BytesToHex(b.data(), b.size(), out, sizeof out), 8);
    EXPECT_STREQ(out, "000AFF3C");
    EXPECT_EQ(BytesToHex(b.data(), b.size()), "000AFF3C");
}

TEST(BytesToHexText, CutToWholePairsThatFit) {
    Bytes b = {0x01, 0x02, 0x03};
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(BytesToHex(b.data(), b.size(), out, 5), 4);  // room for 2 pairs + NUL
    EXPECT_STREQ(out, "0102");
    EXPECT_EQ(out[5], 'x');
    EXPECT_EQ(BytesToHex(b.data(), b.size(), out, 6), 4);
    EXPECT_EQ(BytesToHex(b.data(), b.size(), out, 1), 0);
    EXPECT_STREQ(out, "");
    out[0] = 'x';
    EXPECT_EQ(BytesToHex(b.data(), b.size(), out, 0), 0);
    EXPECT_EQ(out[0], 'x');
}

}  // namespace
}  // namespace zarn

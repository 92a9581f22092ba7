/*
 * Checks the byte encoders of the dump format against worked values. Most tests hand an encoder to
 * Encoded, which runs it over a buffer of the expected width and returns the bytes to compare. A
 * sweep over all 16-bit samples adds the properties a table can't show: data bytes below 0x80 and
 * a scale that never falls. The tests share no state and can run in any order.
 */
#include "dump/encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// `encode` gets a pointer to exactly `width` bytes. They start as 0xEE, which no seven-bit data
// byte can equal, so a byte left unwritten shows up in the comparison as well.
template <typename Encode>
Bytes Encoded(int width, Encode encode) {
  Bytes out(static_cast<std::size_t>(width) + 1, 0xEE);  // one guard byte after the field
  encode(out.data());
  EXPECT_EQ(out.back(), 0xEE) << "wrote past its field";
  out.pop_back();
  return out;
}

TEST(Split, ByteSplitsIntoLowSevenBitsThenTopBit) {
  struct Case {
    std::uint8_t value;
    Bytes bytes;
  } cases[] = {{0x20, {0x20, 0x00}}, {0x4F, {0x4F, 0x00}}, {0x80, {0x00, 0x01}}, {0xFF, {0x7F, 0x01}}};
  for (const Case& c : cases)
    EXPECT_EQ(Encoded(2, [&](std::uint8_t* o) { Split8(c.value, o); }), c.bytes) << int{c.value};
}

// Each byte is split in turn, low byte first: 960 is 0x03C0, so C0 gives 40 01 and 03 gives 03 00.
// 110250 is 0x1AEAA and keeps only 0xAEAA.
TEST(Split, SixteenBitsLowByteFirstAndWiderValuesLoseTheirHighBits) {
  struct Case {
    std::int32_t value;
    Bytes bytes;
  } cases[] = {{146, {0x12, 0x01, 0x00, 0x00}},
               {960, {0x40, 0x01, 0x03, 0x00}},
               {-1, {0x7F, 0x01, 0x7F, 0x01}},
               {110250, {0x2A, 0x01, 0x2E, 0x01}}};
  for (const Case& c : cases)
    EXPECT_EQ(Encoded(4, [&](std::uint8_t* o) { Split16(c.value, o); }), c.bytes) << c.value;
}

TEST(Split, ThirtyTwoBitsInTwosComplement) {
  struct Case {
    std::int32_t value;
    Bytes bytes;
  } cases[] = {{0, {0, 0, 0, 0, 0, 0, 0, 0}},
               {44100, {0x44, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00}},
               {-1, {0x7F, 0x01, 0x7F, 0x01, 0x7F, 0x01, 0x7F, 0x01}}};
  for (const Case& c : cases)
    EXPECT_EQ(Encoded(8, [&](std::uint8_t* o) { Split32(c.value, o); }), c.bytes) << c.value;
}

// 22675 is 19 + 49 * 128 + 1 * 16384, hence 13 31 01. 2097152 is bit 21 alone and encodes as zero.
TEST(Pack21, SevenBitGroupsLowFirstAndBitsAbove20Dropped) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  } cases[] = {{0, {0x00, 0x00, 0x00}},       {22675, {0x13, 0x31, 0x01}},
               {44100, {0x44, 0x58, 0x02}},   {2097151, {0x7F, 0x7F, 0x7F}},
               {2097152, {0x00, 0x00, 0x00}}, {0xFFFFFFFFu, {0x7F, 0x7F, 0x7F}}};
  for (const Case& c : cases)
    EXPECT_EQ(Encoded(3, [&](std::uint8_t* o) { Pack21(c.value, o); }), c.bytes) << c.value;
}

// The scale is (sample + 32768) * 16383 / 65535, truncated. -1000 gives 7941, which is 62 * 128 +
// 5, hence 3E 05; -1, 0 and 1 all land on 8191.
TEST(SampleTo14, ScalesOntoFourteenBitsHighGroupFirst) {
  struct Case {
    std::int16_t sample;
    Bytes bytes;
  } cases[] = {{-32768, {0x00, 0x00}}, {-32767, {0x00, 0x00}}, {-16384, {0x1F, 0x7F}}, {-1000, {0x3E, 0x05}},
               {-1, {0x3F, 0x7F}},     {0, {0x3F, 0x7F}},      {1, {0x3F, 0x7F}},      {1000, {0x41, 0x79}},
               {16384, {0x5F, 0x7F}},  {32766, {0x7F, 0x7E}},  {32767, {0x7F, 0x7F}}};
  for (const Case& c : cases) {
    const auto bits = static_cast<std::uint16_t>(c.sample);
    const std::uint8_t stored[2] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)};
    EXPECT_EQ(Encoded(2, [&](std::uint8_t* o) { SampleTo14(stored, o); }), c.bytes) << c.sample;
  }
}

TEST(SampleTo14, EveryValueGivesDataBytesAndTheScaleIsMonotonic) {
  int previous = -1;
  // The counter is an int because a 16-bit one could not step past 32767 to end the loop.
  for (int s = -32768; s <= 32767; ++s) {
    const auto bits = static_cast<std::uint16_t>(s);
    const std::uint8_t stored[2] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)};
    std::uint8_t out[2];
    SampleTo14(stored, out);
    ASSERT_LT(out[0], 0x80);
    ASSERT_LT(out[1], 0x80);
    const int value = out[0] << 7 | out[1];
    ASSERT_GE(value, previous) << s;
    previous = value;
  }
  // The highest sample must reach the top of the fourteen bits; a rising scale alone would not
  // show that.
  EXPECT_EQ(previous, 16383);
}

// `end` comes before `start` in the argument list. 01 ^ 02 ^ 04 is 07; the AA before the range and
// the 55 at its end would change the result if they were included.
TEST(XorChecksum, CoversStartUpToButNotIncludingEnd) {
  const std::uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x04, 0x55};
  EXPECT_EQ(XorChecksum(bytes, /*end=*/4, /*start=*/1), 0x07);
  EXPECT_EQ(XorChecksum(bytes, /*end=*/2, /*start=*/1), 0x01);
}

}  // namespace

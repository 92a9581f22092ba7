/*
 * Checks the dump header, data packet and sample header byte for byte, and the arithmetic that
 * splits a wave into packets and progress marks. Small helpers run each builder into a fixed-size
 * array and return a copy, so a case can compare whole messages with hex text. Expected bytes are
 * mostly written out by hand, with their checksums, so that an error in the builders is not
 * repeated in the tests. Numbers travel in pieces of 7 bits, low piece first in the headers and
 * high piece first in the sample slots.
 */
#include "dump/messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dump/encode.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::Hex;
using testutil::kKickHeader;
using testutil::Repeat;

Bytes DumpHeader(std::int32_t number, std::uint32_t rate, std::uint32_t dataBytes) {
  std::uint8_t out[kDumpHeaderBytes];
  BuildDumpHeader(out, number, rate, dataBytes);
  return Bytes(out, out + kDumpHeaderBytes);
}

Bytes Packet(std::uint8_t number, const Bytes& data, std::uint64_t first) {
  std::uint8_t out[kDataPacketBytes];
  BuildDataPacket(out, number, data.data(), static_cast<std::uint32_t>(data.size()), first);
  return Bytes(out, out + kDataPacketBytes);
}

Bytes Samples(std::initializer_list<std::int16_t> samples) {
  Bytes data;
  for (std::int16_t s : samples) {
    const auto bits = static_cast<std::uint16_t>(s);
    data.push_back(static_cast<std::uint8_t>(bits));
    data.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return data;
}

// The period is 1000000000 / 44100 = 22675 ns, rounded down and sent as 13 31 01: 19 + 49 * 128 +
// 1 * 16384. The 88200 bytes are 44100 samples, sent as 44 58 02 in two places.
TEST(DumpHeader, OneSecondAt44100Hz) {
  EXPECT_EQ(DumpHeader(1, 44100, 88200), Hex("F0 7E 01 01 00 0E 13 31 01 44 58 02 00 00 00 44 58 02 00"));
}

TEST(DumpHeader, PeriodAndCountFieldsKeepTheirLow21Bits) {
  struct Case {
    std::uint32_t rate, dataBytes;
    const char* period;
    const char* count;
  } cases[] = {
      {22050, 88200, "27 62 02", "44 58 02"},  // 45351 ns
      {48000, 88200, "61 22 01", "44 58 02"},  // 20833 ns
      {476, 88200, "68 1C 00", "44 58 02"},    // 2100840 ns, sent as 3688
      {44100, 0, "13 31 01", "00 00 00"},       {44100, 4194302, "13 31 01", "7F 7F 7F"},  // 2097151 samples
      {44100, 4194304, "13 31 01", "00 00 00"},                                            // 2097152 samples
      {44100, 4194305, "13 31 01", "00 00 00"},  // odd: the half sample is not counted
  };
  for (const Case& c : cases) {
    const Bytes expected =
        Hex(std::string("F0 7E 01 01 00 0E ") + c.period + " " + c.count + " 00 00 00 " + c.count + " 00");
    EXPECT_EQ(DumpHeader(1, c.rate, c.dataBytes), expected) << c.rate << " Hz, " << c.dataBytes << " bytes";
  }
}

// Both fields must fit 21 bits, at most 2097151, and the period must not be 0. 477 Hz is the
// lowest whole rate that fits; above 1000000000 Hz the period rounds down to 0.
TEST(DumpHeader, FitsWhenCountAndPeriodKeepAll21Bits) {
  struct Case {
    std::uint32_t rate, dataBytes;
    bool fits;
  } cases[] = {
      {44100, 4194302, true},   // 2097151 samples
      {44100, 4194303, true},   // the same and a lone byte
      {44100, 4194304, false},  // 2097152 samples
      {44100, 0xFFFFFFFFu, false},
      {477, 88200, true},   // 2096436 ns
      {476, 88200, false},  // 2100840 ns
      {1, 0, false},
      {1000000000, 0, true},   // 1 ns
      {1000000001, 0, false},  // 0 ns: no rate to a receiver
      {0xFFFFFFFFu, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitsDumpHeader(c.rate, c.dataBytes), c.fits) << c.rate << " Hz, " << c.dataBytes << " bytes";
}

// The number is masked, not limited: 300 is 2 * 128 + 44, so 0x2C is sent, and -1 has all seven
// bits set.
TEST(DumpHeader, SampleNumberKeepsItsLowSevenBits) {
  EXPECT_EQ(DumpHeader(300, 44100, 88200)[3], 0x2C);
  EXPECT_EQ(DumpHeader(200, 44100, 88200)[3], 0x48);
  EXPECT_EQ(DumpHeader(-1, 44100, 88200)[3], 0x7F);
}

// Adding 32767 and dividing by 4 gives the 14-bit values here: 1000 becomes 33767 / 4 = 8441, sent
// as 65 * 128 + 121, or 41 79. The extremes reach 7F 7F and 00 00.
TEST(DataPacket, FirstSamplesOfAFullPacket) {
  Bytes data = Samples({0, 1000, -1000, 32767, -32768});
  data.resize(120, 0);  // the other 55 samples are zero
  const Bytes slots = testutil::Cat({Hex("3F 7F 41 79 3E 05 7F 7F 00 00"), Repeat(Hex("3F 7F"), 55)});
  // The first ten bytes XOR to 43; the 55 zero pairs leave one 3F^7F = 40.
  EXPECT_EQ(Packet(0, data, 0), testutil::Cat({{0x00}, slots, {0x03}}));
}

// The checksum covers the slots and leaves out the packet number, and an even count of equal pairs
// XORs to 0.
TEST(DataPacket, SixtyZeroSamplesHaveChecksumZeroWhateverTheNumber) {
  const Bytes zeros(120, 0);
  for (std::uint8_t number : {0, 1, 127})
    EXPECT_EQ(Packet(number, zeros, 0), testutil::Cat({{number}, Repeat(Hex("3F 7F"), 60), {0x00}}));
}

// Unused slots hold 00 00, not the 3F 7F of a silent sample, so they add nothing to the checksum.
// Five equal pairs leave one, 0x40.
TEST(DataPacket, SlotsPastTheDataAreZero) {
  const Bytes data = Samples({0, 0, 0, 0, 0});  // N = 10
  const Bytes expected = testutil::Cat({{0x05}, Repeat(Hex("3F 7F"), 5), Bytes(110, 0), {0x3F ^ 0x7F}});
  EXPECT_EQ(Packet(5, data, 0), expected);
}

TEST(DataPacket, OddDataSizeReadsTheMissingHighByteAsZero) {
  // 3 bytes: one whole sample (1000) and a lone low byte 0x80, read as sample 128 (8223: 40 1F).
  const Bytes data = {0xE8, 0x03, 0x80};
  EXPECT_EQ(Packet(0, data, 0), testutil::Cat({{0x00}, Hex("41 79 40 1F"), Bytes(116, 0), {0x67}}));
}

TEST(DataPacket, ReadsFromItsOwnOffsetInTheData) {
  Bytes data(240, 0);
  const Bytes second = Samples({1000});
  data[120] = second[0];
  data[121] = second[1];
  const Bytes packet = Packet(1, data, 120);
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 5), Hex("01 41 79 3F 7F"));
}

// Marks are spread over the packets, so small waves get several from each: 1000 bytes make 9
// packets of 10 marks, 157 bytes make 2 of 60.
TEST(Marks, CountsForTheWorkedWaveSizes) {
  struct Case {
    std::uint32_t dataBytes;
    int marks;
  } cases[] = {{88200, 80}, {9480, 79}, {1000, 90}, {10, 60}, {78, 60}, {157, 120}, {0, 0}};
  for (const Case& c : cases) {
    int marks = 0;
    // 64 bits wide, since a 32-bit offset could wrap before it passed a size near 4 GB and the
    // loop would not end.
    for (std::uint64_t first = 0; first < c.dataBytes; first += kPacketDataBytes)
      marks += MarksInPacket(first, c.dataBytes);
    EXPECT_EQ(marks, c.marks) << c.dataBytes << " bytes";
  }
}

// The largest size guards the rounding: adding 119 to 0xFFFFFFFF in 32 bits would wrap to 118 and
// give 0 packets.
TEST(Marks, PacketCountRoundsUp) {
  EXPECT_EQ(PacketCount(0), 0u);
  EXPECT_EQ(PacketCount(1), 1u);
  EXPECT_EQ(PacketCount(120), 1u);
  EXPECT_EQ(PacketCount(121), 2u);
  EXPECT_EQ(PacketCount(88200), 735u);
  EXPECT_EQ(PacketCount(0xFFFFFFFFu), 35791395u);
}

// The base for the cases below, which must match kKickHeader. Fields not set here keep the
// defaults of TSampleParams.
TSampleParams Kick() {
  TSampleParams s;
  s.name = "KICK";
  s.number = 1;
  s.pitch = 960;
  s.replay = 'O';
  s.reverse = 'N';
  s.end = 44100;
  return s;
}

Bytes SampleHeader(const TSampleParams& s, std::uint32_t rate = 44100, std::uint32_t dataBytes = 88200) {
  std::uint8_t out[kSampleHeaderBytes];
  BuildSampleHeader(out, s, rate, dataBytes);
  return Bytes(out, out + kSampleHeaderBytes);
}

TEST(SampleHeader, KickAt44100Hz) { EXPECT_EQ(SampleHeader(Kick()), kKickHeader); }

// The KICK header with some bytes changed: offset -> bytes, and the checksum.
Bytes KickWith(std::initializer_list<std::pair<int, const char*>> changes, std::uint8_t checksum) {
  // Works on a copy. Offsets are not checked, so a change must end before the checksum at 127,
  // which is written last.
  Bytes b = kKickHeader;
  for (const auto& change : changes) {
    const Bytes bytes = Hex(change.second);
    std::copy(bytes.begin(), bytes.end(), b.begin() + change.first);
  }
  b[127] = checksum;
  return b;
}

TEST(SampleHeader, VariantsOfKick) {
  TSampleParams empty = Kick();
  empty.name.clear();
  EXPECT_EQ(SampleHeader(empty), KickWith({{7, "20 00 20 00 20 00 20 00"}}, 0x15));

  // Each byte of a value takes two places, its low 7 bits and then its top bit. -50 is FFCE in 16
  // bits, so CE goes out as 4E 01 and FF as 7F 01.
  TSampleParams looped = Kick();
  looped.replay = 'L';
  looped.reverse = 'R';
  looped.crossfade = 255;
  looped.loudness = -50;
  EXPECT_EQ(SampleHeader(looped), KickWith({{55, "4E 01 7F 01 4C 00 00 00"}, {91, "7F 01 52 00"}}, 0x4F));

  TSampleParams alternating = Kick();
  alternating.replay = 'A';
  alternating.loudness = 50;
  EXPECT_EQ(SampleHeader(alternating), KickWith({{55, "32 00 00 00 41 00 00 00"}}, 0x23));
}

TEST(SampleHeader, TenCharacterNameFillsEveryPosition) {
  TSampleParams s = Kick();
  s.name = "ABCDEFGHIJ";
  const Bytes b = SampleHeader(s);
  EXPECT_EQ(Bytes(b.begin() + 7, b.begin() + 27),
            Hex("41 00 42 00 43 00 44 00 45 00 46 00 47 00 48 00 49 00 4A 00"));
  EXPECT_EQ(b[127], XorChecksum(b.data(), kHeaderChecksumEnd, kHeaderChecksumStart));
}

TEST(SampleHeader, NumberRateAndPointsFields) {
  TSampleParams s = Kick();
  s.number = 300;
  s.start = 100;
  s.end = 2000;
  s.loop = -4;
  s.name = "\xE9";  // a character of 0x80 or above
  // The rate field holds 2.5 times the rate in 16 bits: 22050 gives 55125, which fits, while 32000
  // gives 80000 and loses 65536. The end point goes before the start point, and loop -4 is sent as
  // FFFFFFFC.
  const Bytes b = SampleHeader(s, 22050, 4000);
  EXPECT_EQ(b[5], 0x2C);
  EXPECT_EQ(Bytes(b.begin() + 7, b.begin() + 9), Hex("69 01"));
  EXPECT_EQ(Bytes(b.begin() + 39, b.begin() + 47), Hex("50 01 07 00 00 00 00 00"));  // 2000 samples
  EXPECT_EQ(Bytes(b.begin() + 47, b.begin() + 51), Hex("55 00 57 01"));              // 55125
  EXPECT_EQ(Bytes(b.begin() + 63, b.begin() + 87),
            Hex("50 01 07 00 00 00 00 00  64 00 00 00 00 00 00 00  7C 01 7F 01 7F 01 7F 01"));
  const Bytes at32k = SampleHeader(s, 32000);
  EXPECT_EQ(Bytes(at32k.begin() + 47, at32k.begin() + 51), Hex("00 01 38 00"));  // 80000: 14464 is sent
  // After the first byte no byte may have its top bit set, as MIDI would read it as a status byte
  // inside the message.
  for (int i = 1; i < 128; ++i) EXPECT_LT(b[static_cast<std::size_t>(i)], 0x80) << "offset " << i;
}

}  // namespace

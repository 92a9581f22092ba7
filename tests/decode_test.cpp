// Words of a received dump as samples, the rate of its period, and the WAV file.
#include "dump/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dump/encode.h"
#include "dump/messages.h"
#include "test_util.h"
#include "wave/wave.h"

namespace {

using testutil::Bytes;
using testutil::Hex;

// The two seven-bit bytes join high group first into fourteen bits, and the word is what remains
// after shifting right by 14 - bits. "7F 7C" is 16380, which gives 4095 at 12 bits; "00 3F" is 63,
// which gives 0 at 8 bits.
TEST(WordOf, TakesTheTopBitsOfTheFourteen) {
  struct Case {
    const char* pair;
    std::uint32_t bits, word;
  } cases[] = {
      {"7F 7F", 14, 16383}, {"3F 7F", 14, 8191}, {"7F 7C", 12, 4095},
      {"40 00", 12, 2048},  {"00 04", 12, 1},    {"00 07", 12, 1},  // the unused low bits are passed over
      {"7F 40", 8, 255},    {"00 40", 8, 1},     {"00 3F", 8, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WordOf(Hex(c.pair).data(), c.bits), c.word) << c.pair << ", " << c.bits;
}

TEST(WordToSample, EveryWidthGivesTheSmallestSampleThatScalesBackToTheWord) {
  for (std::uint32_t bits = 8; bits <= 14; ++bits) {
    const std::uint32_t top = (1u << bits) - 1;
    // The encoder's truncating scale, for b bits.
    const auto scaled = [top](std::int32_t sample) {
      // The sum is made unsigned before the multiplication; the largest product, 65535 * 16383,
      // still fits 32 bits.
      return static_cast<std::uint32_t>(sample + 32768) * top / 65535;
    };
    EXPECT_EQ(WordToSample(0, bits), -32768) << bits;
    EXPECT_EQ(WordToSample(static_cast<std::uint16_t>(top), bits), 32767) << bits;
    // Word 0 is checked apart because its sample, -32768, has none below it: scaled(s - 1) would
    // turn -1 into a huge unsigned number.
    for (std::uint32_t w = 1; w <= top; ++w) {
      const std::int32_t s = WordToSample(static_cast<std::uint16_t>(w), bits);
      ASSERT_EQ(scaled(s), w) << bits << " bits";
      // Together with the line above, this proves that s is the smallest sample for w. At 8 bits
      // word 127 gives -129: 32639 * 255 / 65535 is exactly 127, and one sample lower truncates to
      // 126.
      ASSERT_EQ(scaled(s - 1), w - 1) << bits << " bits";
    }
  }
  struct Case {
    std::uint16_t word;
    std::uint32_t bits;
    std::int16_t sample;
  } cases[] = {{127, 8, -129}, {128, 8, 128}, {2048, 12, 8}, {1, 12, -32751}, {8191, 14, -2}, {8192, 14, 2}};
  for (const Case& c : cases) EXPECT_EQ(WordToSample(c.word, c.bits), c.sample) << c.word << ", " << c.bits;
}

TEST(WordToSample, EveryFourteenBitWordEncodesBackToItself) {
  // The sample goes back to SampleTo14 low byte first, as a WAV file stores it. Word 8192 is the
  // pair 40 00 and becomes sample 2, which scales to 8192.12 and truncates to 8192 again.
  for (std::uint32_t v = 0; v < 16384; ++v) {
    const std::uint8_t pair[2] = {static_cast<std::uint8_t>(v >> 7), static_cast<std::uint8_t>(v & 0x7F)};
    const auto sample = static_cast<std::uint16_t>(WordToSample(WordOf(pair, 14), 14));
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(sample), static_cast<std::uint8_t>(sample >> 8)};
    std::uint8_t again[2];
    SampleTo14(le, again);
    ASSERT_EQ(Bytes(again, again + 2), Bytes(pair, pair + 2)) << v;
  }
}

TEST(RateOfPeriod, TheUsualRatesComeBackUnchanged) {
  std::vector<std::uint32_t> rates = {32000, 40000, 44100, 48000};
  // Up to 31622 Hz neighbouring rates lie at least a nanosecond apart, so no two share a truncated
  // period. Above that they can, and the rate has to be chosen: 47999 and 48000 both give 20833
  // ns.
  for (std::uint32_t r = 1; r <= 31700; ++r) rates.push_back(r);
  for (std::uint32_t r : rates) ASSERT_EQ(RateOfPeriod(SamplePeriod(r)), r) << r << " Hz";
}

// Candidates are the whole rates whose truncated period is the given one. Nearness is measured
// from the middle of that nanosecond, so 25001 compares with 1000000000 / 25001.5 = 39997.6. When
// no whole rate fits, 1000000000 / period is rounded instead.
TEST(RateOfPeriod, MostTrailingZerosThenNearestThenRounded) {
  struct Case {
    std::uint32_t period, rate;
  } cases[] = {
      {22675, 44100},  // 44100 or 44101
      {25000, 40000},  // 39999 is nearer, 40000 has the zeros
      {25001, 39998},  // 39997 or 39998: nearest to 39997.6
      {31504, 31741},  // 31741 or 31742: nearest to 31741.497
      {50001, 20000},  // none: 19999.6 rounded
      {2097151, 477},  // none: 476.84 rounded
      {1, 1000000000},
  };
  for (const Case& c : cases) EXPECT_EQ(RateOfPeriod(c.period), c.rate) << c.period << " ns";
}

// Every header here has 12-bit words and a period of 45351 ns, which comes back as 22050 Hz.
TDumpHeader Header(std::uint32_t words, std::uint32_t loopStart, std::uint32_t loopEnd, std::uint32_t type) {
  return TDumpHeader{5, 12, 45351, words, loopStart, loopEnd, type};
}

TEST(ReceivedWaveFile, SixteenBitMonoWithItsLoopInASmplChunk) {
  // The header's loop end is one past the last word, while the chunk names the last sample itself,
  // so 6 is written as 5. The RIFF size 116 is 4 + 24 + 20 + 68.
  const Bytes file = ReceivedWaveFile(Header(6, 0, 6, 1), {0, 4095, 2048, 1, 2047, 4094});
  const Bytes expected = Hex(
      "52 49 46 46 74 00 00 00 57 41 56 45 "                                      // RIFF, 116, WAVE
      "66 6D 74 20 10 00 00 00 01 00 01 00 22 56 00 00 44 AC 00 00 02 00 10 00 "  // PCM mono 22050 Hz 16 bits
      "64 61 74 61 0C 00 00 00 00 80 FF 7F 08 00 11 80 F8 FF EF 7F "              // the six samples
      "73 6D 70 6C 3C 00 00 00 00 00 00 00 00 00 00 00 27 B1 00 00 "              // smpl: 45351 ns
      "3C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "  // unity 60, one loop
      "00 00 00 00 01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00");  // alternating 0-5
  EXPECT_EQ(file, expected);
}

// A loop chunk is expected only for type 0 or 1, at least five words of loop and an end within the
// words. The rows sit on both sides of those limits: 2 to 7 is kept and reads back as 2 to 6, 2 to
// 6 is left out.
TEST(ReceivedWaveFile, ReadsBackWithTheHeadersLoopPoints) {
  struct Case {
    const char* what;
    TDumpHeader header;
    LoopSearch search;
    std::uint32_t type, start, end;
  } cases[] = {
      {"forward, 5 words", Header(10, 2, 7, 0), LoopSearch::kFound, 0, 2, 6},
      {"alternating, the whole wave", Header(10, 0, 10, 1), LoopSearch::kFound, 1, 0, 9},
      {"4 words", Header(10, 2, 6, 0), LoopSearch::kNoChunk, 0, 0, 0},
      {"past the words", Header(10, 2, 11, 0), LoopSearch::kNoChunk, 0, 0, 0},
      {"type 2", Header(10, 0, 10, 2), LoopSearch::kNoChunk, 0, 0, 0},
      {"type 7F", Header(10, 0, 10, 0x7F), LoopSearch::kNoChunk, 0, 0, 0},
  };
  const std::vector<std::uint16_t> words = {0, 1, 2, 3, 4, 4091, 4092, 4093, 4094, 4095};
  for (const Case& c : cases) {
    const Bytes file = ReceivedWaveFile(c.header, words);
    MemorySource source(file.data(), file.size());
    const TWaveRead read = ReadWave(source, kMaxDumpSamples, WaveReading{false, true});
    ASSERT_EQ(read.fault.reason, WaveReason::kLoaded) << c.what;
    const TLoadedWave& wave = read.wave;
    EXPECT_EQ(CheckFormat(wave.Format), FormatCheck::kAccepted) << c.what;
    EXPECT_EQ(wave.Format.SamplesPerSec, 22050u) << c.what;
    // Ten samples of two bytes; the loop below indexes that far, so a shorter wave has to stop the
    // test here.
    ASSERT_EQ(wave.DataBytes, 20u) << c.what;
    for (std::size_t i = 0; i < words.size(); ++i)
      EXPECT_EQ(static_cast<std::int16_t>(wave.Data[2 * i] | (wave.Data[2 * i + 1] << 8)),
                WordToSample(words[i], 12))
          << c.what << ", sample " << i;
    EXPECT_EQ(wave.Loop.search, c.search) << c.what;
    // Without a chunk there are no loop values to compare.
    if (c.search != LoopSearch::kFound) continue;
    EXPECT_EQ(wave.Loop.unityNote, 60u) << c.what;
    EXPECT_EQ(wave.Loop.pitchFraction, 0u) << c.what;
    EXPECT_EQ(wave.Loop.type, c.type) << c.what;
    EXPECT_EQ(wave.Loop.start, c.start) << c.what;
    EXPECT_EQ(wave.Loop.end, c.end) << c.what;
  }
}

}  // namespace

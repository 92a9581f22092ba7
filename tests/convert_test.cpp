// -x: any PCM or float wave made 16-bit mono as it is read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dump/dump_facts.h"
#include "harness.h"
#include "test_util.h"
#include "wave/wave.h"

namespace {

using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Hex;
using testutil::Le16;
using testutil::Le32;
using testutil::Riff;

// The low three bytes of the two's complement value, lowest first: -128 becomes 80 FF FF. The
// shifts are done on the unsigned copy, where they are defined for negative input too.
Bytes Le24(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u >> 16)};
}
// Copies the bits of the float; a cast would convert the value instead. 0.5f is 0x3F000000 and
// gives 00 00 00 3F.
Bytes F32(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return Le32(u);
}
// The same for a double, its low 32 bits first.
Bytes F64(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return Cat({Le32(static_cast<std::uint32_t>(u)), Le32(static_cast<std::uint32_t>(u >> 32))});
}

// Reads little-endian 16-bit samples back as signed numbers: the bytes 00 80 give -32768. A lone
// byte at the end is passed over.
std::vector<int> Samples(const Bytes& data) {
  std::vector<int> out;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(data[i] | (data[i + 1] << 8)));
  return out;
}

// The channels of a frame are averaged, scaled to 16 bits, rounded with halves away from zero, and
// clipped. Stereo 1 and 2 mean 1.5 and give 2; -1 and -2 give -2. In 24 bits, 127 / 256 gives 0
// and 128 / 256 gives 1. 0x7FFFFF would round to 32768 and is held at 32767, as is float 1.0. NaN
// becomes 0, and the infinities go to the two limits.
TEST(ConvertFrames, ScalesAveragesRoundsAndClips) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    // Whether the samples are float, then the bytes a sample takes.
    SampleKind kind;
    unsigned channels;
    Bytes in;
    std::vector<int> out;
  } cases[] = {
      {"8-bit: (v - 128) x 256", {false, 1}, 1, {0, 128, 255, 129}, {-32768, 0, 32512, 256}},
      {"16-bit stereo: halves away from zero",
       {false, 2},
       2,
       Cat({Le16(1), Le16(2), Le16(0xFFFF), Le16(0xFFFE), Le16(32767), Le16(32767), Le16(0x8000),
            Le16(0x8001)}),
       {2, -2, 32767, -32768}},
      {"24-bit: v / 256",
       {false, 3},
       1,
       Cat({Le24(128), Le24(-128), Le24(127), Le24(-129), Le24(0x7FFFFF), Le24(-0x800000), Le24(256 * 1000)}),
       {1, -1, 0, -1, 32767, -32768, 1000}},
      {"32-bit: v / 65536",
       {false, 4},
       1,
       Cat({Le32(32768), Le32(32767), Le32(0x7FFFFFFF), Le32(0x80000000), Le32(0xFFFF8000)}),
       {1, 0, 32767, -32768, -1}},
      {"6 channels",
       {false, 2},
       6,
       Cat({Le16(1),      Le16(1), Le16(1), Le16(1), Le16(1), Le16(0),    // 5/6: 1
            Le16(3),      Le16(0), Le16(0), Le16(0), Le16(0), Le16(0),    // 1/2: 1
            Le16(0xFFFD), Le16(0), Le16(0), Le16(0), Le16(0), Le16(0),    // -1/2: -1
            Le16(2),      Le16(0), Le16(0), Le16(0), Le16(0), Le16(0)}),  // 1/3: 0
       {1, 1, -1, 0}},
      {"float x 32768",
       {true, 4},
       1,
       Cat({F32(0.5f), F32(1.0f), F32(-1.0f), F32(1.5f), F32(-0.5f / 32768), F32(0.25f / 32768)}),
       {16384, 32767, -32768, 32767, -1, 0}},
      {"float stereo", {true, 4}, 2, Cat({F32(0.5f), F32(-0.25f)}), {4096}},
      {"double, NaN and infinities",
       {true, 8},
       1,
       Cat({F64(0.25), F64(nan), F64(inf), F64(-inf), F64(1e300)}),
       {8192, 0, 32767, -32768, 32767}},
  };
  for (const Case& c : cases) {
    const std::size_t frames = c.in.size() / (c.channels * c.kind.bytes);
    // Guards against a slip in the table: a wrong number of input bytes would otherwise look like
    // a fault of the conversion.
    ASSERT_EQ(frames, c.out.size()) << c.what;
    // Two bytes a frame, however many channels go in.
    Bytes out(2 * frames);
    ConvertFrames(c.in.data(), frames, c.channels, c.kind, out.data());
    EXPECT_EQ(Samples(out), c.out) << c.what;
  }
}

// A "fmt " body: tag, channels, rate 22050, bits; extensible ones carry
// cbSize 22, valid bits, a channel mask and the sub-format GUID.
Bytes Fmt(unsigned tag, unsigned channels, unsigned bits, unsigned subTag = 0) {
  // The division drops a remainder: 12 bits mono give a BlockAlign of 1, a container too small for
  // the sample. That is why the plain 12-bit case is refused, while 12 bits in a 16-bit container
  // are accepted.
  const unsigned align = channels * bits / 8;
  Bytes body = Cat({Le16(tag), Le16(channels), Le32(22050), Le32(22050 * align), Le16(align), Le16(bits)});
  // The extension is cbSize itself and the 22 bytes it counts: 2 of valid bits, 4 of mask and 16
  // of GUID. The GUID begins with the sub-format's tag. Valid bits are put at 24 whatever the
  // container, so an extensible format of 32 bits is 24 in 32.
  if (tag == 0xFFFE)
    body = Cat(
        {body, Le16(22), Le16(24), Le32(3), Le16(subTag), Hex("00 00 00 00 10 00 80 00 00 AA 00 38 9B 71")});
  return body;
}

// A "fmt " body of bits in a container of containerBits a sample (BlockAlign
// tells it); an extensible one's wBitsPerSample is the container, and its
// wValidBitsPerSample the bits.
Bytes FmtIn(unsigned tag, unsigned channels, unsigned bits, unsigned containerBits) {
  // 20 bits in 24, stereo, give a BlockAlign of 2 * 24 / 8 = 6. The plain form then states 20 bits
  // and the extensible one 24.
  const unsigned align = channels * containerBits / 8;
  const unsigned stated = tag == 0xFFFE ? containerBits : bits;
  Bytes body = Cat({Le16(tag), Le16(channels), Le32(22050), Le32(22050 * align), Le16(align), Le16(stated)});
  if (tag == 0xFFFE)
    body =
        Cat({body, Le16(22), Le16(bits), Le32(3), Le16(1), Hex("00 00 00 00 10 00 80 00 00 AA 00 38 9B 71")});
  return body;
}

// Accepted are PCM and float, plain or as the sub-format of an extensible one, with 1 to 16
// channels. PCM may leave part of its container unused, as 12 bits in 16 do. A sample wider than
// its container is refused, as are 4 bits in 8, a container of 5 bytes, and float of 16 or 20
// bits.
TEST(ConvertibleFormat, WhatMinusXTakes) {
  struct Case {
    Bytes fmt;
    bool ok;
  } cases[] = {
      {Fmt(1, 1, 8), true},          {Fmt(1, 2, 16), true},          {Fmt(1, 2, 24), true},
      {Fmt(1, 1, 32), true},         {Fmt(1, 1, 12), false},         {Fmt(3, 1, 32), true},
      {Fmt(3, 2, 64), true},         {Fmt(3, 1, 16), false},         {Fmt(0xFFFE, 2, 32, 1), true},
      {Fmt(0xFFFE, 1, 64, 3), true}, {Fmt(0xFFFE, 1, 16, 2), false}, {Fmt(6, 1, 8), false},
      {Fmt(1, 16, 16), true},        {Fmt(1, 17, 16), false},        {Fmt(1, 0, 16), false},
      {FmtIn(1, 1, 12, 16), true},   {FmtIn(1, 2, 20, 24), true},    {FmtIn(1, 1, 20, 32), true},
      {FmtIn(1, 1, 12, 8), false},   {FmtIn(1, 1, 12, 12), false},   {FmtIn(1, 1, 4, 8), false},
      {FmtIn(1, 1, 20, 40), false},  {FmtIn(3, 1, 20, 24), false},
  };
  for (const Case& c : cases) {
    // 64 bytes of silence hold at least two frames of the widest format accepted here, 16 channels
    // of 16 bits.
    const Bytes file = Riff(Cat({Chunk("fmt ", c.fmt), Chunk("data", Bytes(64, 0))}));
    MemorySource source(file.data(), file.size());
    const TWaveRead read = ReadWave(source, kMaxDumpSamples, WaveReading{true, false});
    const TLoadedWave& wave = read.wave;
    const WaveFault& fault = read.fault;
    // A format that cannot be converted still loads. Refusing it is left to CheckFormat below, so
    // callers must not take kLoaded for a usable format.
    ASSERT_EQ(fault.reason, WaveReason::kLoaded);
    // Offsets in the "fmt " body: the tag at 0, the channels at 2, the bits at 14; the low byte is
    // enough for each. Plain 16-bit mono is accepted without being converted. 12 bits in 16 do not
    // count as that, since byte 14 then holds 12.
    const bool plain16Mono = c.fmt[0] == 1 && c.fmt[2] == 1 && c.fmt[14] == 16;
    EXPECT_EQ(fault.converted, c.ok && !plain16Mono) << testing::PrintToString(c.fmt);
    EXPECT_EQ(CheckFormat(wave.Format) == FormatCheck::kAccepted, c.ok) << testing::PrintToString(c.fmt);
  }
}

// The whole way from file to samples. In the first case the frames take 6 bytes: the means of 100
// and 200, and of -5 and 6, give 150 and 0.5, which rounds to 1, and the nineteenth byte is left
// over. For float 64 a frame is 8 bytes, so 7 more make no sample and are counted as partial.
TEST(ReadWave, ConvertingReadsEveryAcceptedFormatIntoMono16) {
  struct Case {
    const char* what;
    Bytes fmt;
    Bytes data;
    std::vector<int> samples;
    const char* conversion;      // as the note on standard error tells it
    std::uint32_t partialBytes;  // of a last frame, left out
  } cases[] = {
      {"24-bit stereo, a lone byte left over",
       Fmt(1, 2, 24),
       Cat({Le24(256 * 100),
            Le24(256 * 200),
            Le24(-256 * 5),
            Le24(256 * 6),
            Le24(0x7FFFFF),
            Le24(0x7FFFFF),
            {9}}),
       {150, 1, 32767},
       "converted 24-bit stereo to 16-bit mono",
       1},
      {"extensible 24 in 32",
       Fmt(0xFFFE, 2, 32, 1),
       Cat({Le32(0x00640000), Le32(0x00C80000)}),
       {150},
       "converted 32-bit stereo extensible to 16-bit mono",
       0},
      {"extensible float 64",
       Fmt(0xFFFE, 1, 64, 3),
       Cat({F64(-0.5), F64(0.75), Bytes(7, 0)}),
       {-16384, 24576},
       "converted 64-bit mono float extensible to 16-bit mono",
       7},
      {"8-bit mono",
       Fmt(1, 1, 8),
       {0x80, 0x81, 0x00},
       {0, 256, -32768},
       "converted 8-bit mono to 16-bit mono",
       0},
  };
  for (const Case& c : cases) {
    const Bytes file = Riff(Cat({Chunk("fmt ", c.fmt), Chunk("data", c.data)}));
    MemorySource source(file.data(), file.size());
    const TWaveRead read = ReadWave(source, kMaxDumpSamples, WaveReading{true, false});
    const TLoadedWave& wave = read.wave;
    const WaveFault& fault = read.fault;
    ASSERT_EQ(fault.reason, WaveReason::kLoaded) << c.what;
    EXPECT_TRUE(fault.converted) << c.what;
    char text[96];
    // The source format is taken from fault.original, because wave.Format already describes the
    // result. The rate passed is the file's own, so the text leaves it out.
    DescribeConversion(fault.original, wave.Format.SamplesPerSec, text, sizeof text);
    EXPECT_EQ(std::string(text), c.conversion) << c.what;
    EXPECT_EQ(fault.partialBytes, c.partialBytes) << c.what;
    // DataBytes counts the converted data, two bytes a sample, and not the size of the chunk in
    // the file.
    EXPECT_EQ(wave.DataBytes, 2 * c.samples.size()) << c.what;
    EXPECT_EQ(Samples(wave.Data), c.samples) << c.what;
    EXPECT_EQ(wave.Format.FormatTag, 1) << c.what;
    EXPECT_EQ(wave.Format.Channels, 1) << c.what;
    EXPECT_EQ(wave.Format.BitsPerSample, 16) << c.what;
    EXPECT_EQ(wave.Format.SamplesPerSec, 22050u) << c.what;
  }
}

TEST(ReadWave, PcmThatDoesNotFillItsBytesReadsAsPcmOfItsContainer) {
  // 12 bits in 16, 20 in 24 and 32: the samples stand in the top bits, the
  // rest 0, so the wave is the one of the container's width, sample for sample.
  Bytes in16, in24, in32;
  // Both 12-bit limits, small values of either sign and a few between. The count is even, so the
  // same bytes also divide into whole stereo frames.
  for (const int v : {0x7FF, -0x800, 1, -1, 0x123, 0, -0x456, 0x400}) {
    // Times 16 moves the 12 bits to the top of the 16: 0x7FF becomes 0x7FF0.
    in16 = Cat({in16, Le16(static_cast<std::uint16_t>(v * 16))});
    in24 = Cat({in24, Le24(v * 0x1000 + 0x7F0), Le24(-v * 0x100 - 0x10)});  // 20 bits: the low 4 are 0
    // 12 bits at the top and 0x7F000 below them fill 20 bits and leave the low 12 at 0. -0x800 *
    // 0x100000 is exactly the smallest 32-bit int, so a value outside the 12-bit range would
    // overflow here.
    in32 = Cat({in32, Le32(static_cast<std::uint32_t>(v * 0x100000 + 0x7F000))});
  }
  struct Case {
    const char* what;
    Bytes fmt;
    Bytes data;
    Bytes container;  // the "fmt " body of the same samples at the container's width
    const char* conversion;
  } cases[] = {
      {"12 in 16, mono", FmtIn(1, 1, 12, 16), in16, Fmt(1, 1, 16), "converted 12-bit mono to 16-bit mono"},
      {"12 in 16, stereo", FmtIn(1, 2, 12, 16), in16, Fmt(1, 2, 16),
       "converted 12-bit stereo to 16-bit mono"},
      {"20 in 24, stereo", FmtIn(1, 2, 20, 24), in24, Fmt(1, 2, 24),
       "converted 20-bit stereo to 16-bit mono"},
      {"20 in 32, mono", FmtIn(1, 1, 20, 32), in32, Fmt(1, 1, 32), "converted 20-bit mono to 16-bit mono"},
      {"extensible 12 valid in 16", FmtIn(0xFFFE, 1, 12, 16), in16, Fmt(1, 1, 16),
       "converted 16-bit mono extensible to 16-bit mono"},
      {"extensible 20 valid in 24", FmtIn(0xFFFE, 2, 20, 24), in24, Fmt(1, 2, 24),
       "converted 24-bit stereo extensible to 16-bit mono"},
  };
  for (const Case& c : cases) {
    // Both reads get the same data and differ in the "fmt " body alone, so a difference in the
    // result comes from how the format was understood.
    const auto read = [](const Bytes& fmt, const Bytes& data) {
      const Bytes file = Riff(Cat({Chunk("fmt ", fmt), Chunk("data", data)}));
      MemorySource source(file.data(), file.size());
      return ReadWave(source, kMaxDumpSamples, WaveReading{true, false});
    };
    const TWaveRead got = read(c.fmt, c.data);
    const TWaveRead container = read(c.container, c.data);
    ASSERT_EQ(got.fault.reason, WaveReason::kLoaded) << c.what;
    // Holds for 12 in 16 mono as well: its bytes come out as they went in, but the format changes
    // from 12 to 16 bits, and that counts as converted.
    EXPECT_TRUE(got.fault.converted) << c.what;
    EXPECT_EQ(CheckWaveFormat(got.wave), FormatCheck::kAccepted) << c.what;
    // Two empty waves would compare equal below and prove nothing.
    ASSERT_FALSE(container.wave.Data.empty()) << c.what;
    EXPECT_EQ(got.wave.DataBytes, container.wave.DataBytes) << c.what;
    EXPECT_EQ(got.wave.Data, container.wave.Data) << c.what;
    char text[96];
    // The text gives the bits that the header states: 12 for the plain form, but the container's
    // 16 for the extensible one.
    DescribeConversion(got.fault.original, got.wave.Format.SamplesPerSec, text, sizeof text);
    EXPECT_EQ(std::string(text), c.conversion) << c.what;
  }
}

// With -x or without, the data must stay byte for byte the same, all five bytes of it. Cutting to
// whole frames belongs to the conversion, which this format does not go through.
TEST(ReadWave, ConvertingSixteenBitMonoChangesNothing) {
  const Bytes samples = {0xE8, 0x03, 0x18, 0xFC, 0x7F};  // odd: the lone byte is kept
  const Bytes file = Riff(Cat({Chunk("fmt ", Fmt(1, 1, 16)), Chunk("data", samples)}));
  for (bool convert : {false, true}) {
    MemorySource source(file.data(), file.size());
    const TWaveRead read = ReadWave(source, kMaxDumpSamples, WaveReading{convert, false});
    const TLoadedWave& wave = read.wave;
    const WaveFault& fault = read.fault;
    ASSERT_EQ(fault.reason, WaveReason::kLoaded);
    EXPECT_FALSE(fault.converted);
    EXPECT_EQ(wave.Data, samples);
  }
}

// The rate is told just where the two differ, whether it goes down to 22050 or up to 65535. One
// and two channels have names, more are given as a number, and tags 3 and 0xFFFE add "float" and
// "extensible".
TEST(DescribeConversion, SaysWhatWasConverted) {
  struct Case {
    unsigned tag, channels, bits, rate;
    const char* text;
  } cases[] = {
      {1, 2, 24, 44100, "converted 24-bit stereo to 16-bit mono"},
      {3, 1, 32, 44100, "converted 32-bit mono float to 16-bit mono"},
      {0xFFFE, 6, 24, 44100, "converted 24-bit 6-channel extensible to 16-bit mono"},
      {1, 2, 24, 22050, "converted 24-bit stereo at 44100 Hz to 16-bit mono at 22050 Hz"},
      {3, 1, 32, 65535, "converted 32-bit mono float at 44100 Hz to 16-bit mono at 65535 Hz"},
  };
  for (const Case& c : cases) {
    // The fields not set below stay zero, so the text has to come from these four and the new
    // rate.
    WaveFormat f{};
    f.FormatTag = static_cast<std::uint16_t>(c.tag);
    f.Channels = static_cast<std::uint16_t>(c.channels);
    f.BitsPerSample = static_cast<std::uint16_t>(c.bits);
    f.SamplesPerSec = 44100;
    char text[128];
    DescribeConversion(f, c.rate, text, sizeof text);
    EXPECT_EQ(std::string(text), c.text);
  }
}

// Sends a converted file and a 16-bit mono file of independently computed samples, and expects the
// same stream from both.
TEST(Run, MinusXSendsA24BitStereoFileAsMono16) {
  Bytes data;
  Bytes mono;
  for (int i = 0; i < 250; ++i) {
    // Both channels stay between -0x400000 and 0x3FFFFF, half of the 24-bit range, so no mean
    // needs clipping. The products stay within an int up to i = 249.
    const int left = (i * 2654435) % 0x800000 - 0x400000, right = (i * 40503) % 0x800000 - 0x400000;
    data = Cat({data, Le24(left), Le24(right)});
    // The mean of v / 256 over two channels: (left + right) / 512, half away from zero.
    const long long sum = left + right;
    // Rounds |sum| / 512 in whole numbers: 256 gives (512 + 512) / 1024 = 1, while 255 gives 1022
    // / 1024 = 0. The sign is put back afterwards, which is what makes halves go away from zero.
    // For i = 0 both channels are -0x400000 and the sample is -16384.
    const long long m = (std::llabs(sum) * 2 + 512) / 1024;
    mono = Cat({mono, Le16(static_cast<unsigned>(static_cast<std::uint16_t>(sum < 0 ? -m : m)))});
  }
  // Five bytes of a frame cut short end the chunk: left out, and said.
  const std::string stereo = testutil::WriteTemp(
      Riff(Cat({Chunk("fmt ", Fmt(1, 2, 24)), Chunk("data", Cat({data, Bytes(5, 0x7F)}))})), "st24.wav");
  // The reference: the expected samples as a file that needs no conversion.
  const std::string plain = testutil::WriteTemp(testutil::PcmWave(mono, 22050), "mono16.wav");
  fake::Script script;
  script.names = {"A"};
  // Both runs get the same -a, as their file names differ and the streams are to be compared
  // whole.
  const testutil::Printed converted = testutil::RunLine(script, {stereo, "-x", "-a", "ST"});
  const Bytes sent = fake::Stream(converted.calls);
  const testutil::Printed reference = testutil::RunLine(script, {plain, "-a", "ST"});
  EXPECT_EQ(converted.result, 0);
  // Two notes, in this order: the conversion first, then the bytes left out. The 1505 bytes of
  // data are 250 frames of 6 and 5 more.
  EXPECT_EQ(converted.err,
            "wavlift: converted 24-bit stereo to 16-bit mono\nwavlift: " + stereo +
                ": the \"data\" chunk ends in 5 bytes of a partial frame (6 bytes a frame), left out\n");
  EXPECT_EQ(reference.err, "");
  EXPECT_NE(converted.out.find("bytes: 500              samples: 250"), std::string::npos);
  // The same stream as the 16-bit mono file of the expected samples.
  EXPECT_EQ(sent, fake::Stream(reference.calls));
  // 500 bytes at 120 a block need five blocks. The last has only 20 bytes of samples but is sent
  // at its full 122. With the header, the end byte and the sample header that makes 759 bytes.
  EXPECT_EQ(sent.size(), 19u + 5 * 122 + 1 + 129);

  const testutil::Printed refused = testutil::RunLine(script, {stereo});
  EXPECT_EQ(refused.result, 3) << "without -x the file is refused as before";
  std::remove(stereo.c_str());
  std::remove(plain.c_str());
}

}  // namespace

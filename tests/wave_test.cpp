#include "wave/wave.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Id;
using testutil::Le16;
using testutil::Le32;
using testutil::Riff;

// A mono 16-bit PCM file at 22050 Hz holding the samples 1000 and -1000,
// with a 3-byte "LIST" chunk (odd: one pad byte) between "fmt " and "data".
const Bytes kAnnotatedWave = {
    'R',  'I',  'F',  'F',   // RIFF chunk id
    0x32, 0x00, 0x00, 0x00,  // RIFF size: 50 bytes follow
    'W',  'A',  'V',  'E',   // form type
    'f',  'm',  't',  ' ',   // format chunk id (ends with a blank)
    0x10, 0x00, 0x00, 0x00,  // format chunk size: 16
    0x01, 0x00,              // FormatTag 1: PCM
    0x01, 0x00,              // Channels 1
    0x22, 0x56, 0x00, 0x00,  // SamplesPerSec 22050
    0x44, 0xAC, 0x00, 0x00,  // AvgBytesPerSec 44100
    0x02, 0x00,              // BlockAlign 2
    0x10, 0x00,              // BitsPerSample 16
    'L',  'I',  'S',  'T',   // a chunk the reader passes over
    0x03, 0x00, 0x00, 0x00,  // its size: 3, odd
    'a',  'b',  'c',  0x00,  // its data and the pad byte
    'd',  'a',  't',  'a',   // data chunk id
    0x04, 0x00, 0x00, 0x00,  // data size: 4 bytes
    0xE8, 0x03,              // sample 1000
    0x18, 0xFC,              // sample -1000
};

WaveReason Read(const Bytes& file, TLoadedWave& wave) {
  MemorySource source(file.data(), file.size());
  return ReadWave(source, wave);
}

struct Loaded {
  WaveReason result;
  TLoadedWave wave;
  Bytes data;
};

Loaded ReadAll(const Bytes& file) {
  Loaded l{};
  l.result = Read(file, l.wave);
  if (l.wave.Data != nullptr) l.data.assign(l.wave.Data, l.wave.Data + l.wave.DataBytes);
  delete[] l.wave.Data;
  return l;
}

const Bytes kPcmFormat = Cat({Le16(1), Le16(1), Le32(44100), Le32(88200), Le16(2), Le16(16)});

TEST(ReadWave, AnnotatedFilePassesOverAnOddChunkAndItsPad) {
  const Loaded l = ReadAll(kAnnotatedWave);
  ASSERT_EQ(l.result, WaveReason::kLoaded);
  EXPECT_EQ(l.wave.Format.FormatTag, 1);
  EXPECT_EQ(l.wave.Format.Channels, 1);
  EXPECT_EQ(l.wave.Format.SamplesPerSec, 22050u);
  EXPECT_EQ(l.wave.Format.AvgBytesPerSec, 44100u);
  EXPECT_EQ(l.wave.Format.BlockAlign, 2);
  EXPECT_EQ(l.wave.Format.BitsPerSample, 16);
  EXPECT_EQ(l.wave.Format.ExtraSize, 0);
  EXPECT_EQ(l.wave.DataBytes, 4u);
  EXPECT_EQ(l.data, Bytes({0xE8, 0x03, 0x18, 0xFC}));
  EXPECT_EQ(CheckFormat(l.wave.Format), 0);
}

TEST(ReadWave, ChunkLayouts) {
  const Bytes data4 = {1, 2, 3, 4};
  struct Case {
    const char* what;
    Bytes file;
    WaveReason result;
    std::uint32_t dataBytes;
  } cases[] = {
      {"empty file", {}, WaveReason::kNotRiffWave, 0},
      {"form type other than WAVE", Cat({Id("RIFF"), Le32(4), Id("AVI ")}), WaveReason::kNotRiffWave, 0},
      {"no RIFF chunk at all", Chunk("JUNK", Bytes(20, 0)), WaveReason::kNotRiffWave, 0},
      {"a chunk before the RIFF chunk",
       Cat({Chunk("JUNK", {1, 2, 3}), Riff(Cat({Chunk("fmt ", kPcmFormat), Chunk("data", data4)}))}),
       WaveReason::kLoaded, 4},
      {"odd chunk before fmt",
       Riff(Cat({Chunk("bext", {9}), Chunk("fmt ", kPcmFormat), Chunk("data", data4)})), WaveReason::kLoaded,
       4},
      {"data before fmt is not found", Riff(Cat({Chunk("data", data4), Chunk("fmt ", kPcmFormat)})),
       WaveReason::kNoDataChunk, 0},
      {"no data chunk", Riff(Chunk("fmt ", kPcmFormat)), WaveReason::kNoDataChunk, 0},
      {"no fmt chunk", Riff(Chunk("data", data4)), WaveReason::kNoFormatChunk, 0},
      {"ids are case-sensitive", Riff(Cat({Chunk("FMT ", kPcmFormat), Chunk("data", data4)})),
       WaveReason::kNoFormatChunk, 0},
      {"data size larger than the file", Riff(Cat({Chunk("fmt ", kPcmFormat), Id("data"), Le32(5), data4})),
       WaveReason::kDataCut, 0},
      {"data size 0", Riff(Cat({Chunk("fmt ", kPcmFormat), Chunk("data", {})})), WaveReason::kLoaded, 0},
      {"odd data size", Riff(Cat({Chunk("fmt ", kPcmFormat), Chunk("data", {1, 2, 3})})), WaveReason::kLoaded,
       3},
      {"data read past the RIFF size",
       Cat({Id("RIFF"), Le32(4 + 24 + 8), Id("WAVE"), Chunk("fmt ", kPcmFormat), Id("data"), Le32(4), data4}),
       WaveReason::kLoaded, 4},
      {"chunks past the RIFF size are not searched",
       Cat({Id("RIFF"), Le32(4 + 24), Id("WAVE"), Chunk("fmt ", kPcmFormat), Chunk("data", data4)}),
       WaveReason::kNoDataChunk, 0},
      {"fmt shorter than its size says",
       Cat({Id("RIFF"), Le32(30), Id("WAVE"), Id("fmt "), Le32(16), Bytes(10, 0)}), WaveReason::kFormatCut,
       0},
  };
  for (const Case& c : cases) {
    const Loaded l = ReadAll(c.file);
    EXPECT_EQ(l.result, c.result) << c.what;
    EXPECT_EQ(l.wave.DataBytes, c.dataBytes) << c.what;
    if (c.result == WaveReason::kLoaded) {
      EXPECT_NE(l.wave.Data, nullptr) << c.what;
      EXPECT_EQ(l.data, Bytes(data4.begin(), data4.begin() + c.dataBytes)) << c.what;
    } else {
      EXPECT_EQ(l.wave.Data, nullptr) << c.what;
    }
  }
}

TEST(ReadWave, FormatChunkSizes) {
  const Bytes extensible =
      Cat({Le16(0xFFFE), Le16(1), Le32(44100), Le32(88200), Le16(2), Le16(16), Le16(22), Bytes(22, 0x55)});
  struct Case {
    const char* what;
    Bytes fmt;
    std::uint16_t tag, bits, extra;
    int check;
  } cases[] = {
      {"16 bytes", kPcmFormat, 1, 16, 0, 0},
      {"18 bytes", Cat({kPcmFormat, Le16(0)}), 1, 16, 0, 0},
      {"14 bytes leave BitsPerSample 0", Bytes(kPcmFormat.begin(), kPcmFormat.begin() + 14), 1, 0, 0, -2},
      {"0 bytes leave the format zero", {}, 0, 0, 0, -1},
      {"40-byte extensible keeps its first 18 bytes", extensible, 0xFFFE, 16, 22, -1},
  };
  for (const Case& c : cases) {
    const Loaded l = ReadAll(Riff(Cat({Chunk("fmt ", c.fmt), Chunk("data", {7, 8})})));
    ASSERT_EQ(l.result, WaveReason::kLoaded) << c.what;
    EXPECT_EQ(l.wave.Format.FormatTag, c.tag) << c.what;
    EXPECT_EQ(l.wave.Format.BitsPerSample, c.bits) << c.what;
    EXPECT_EQ(l.wave.Format.ExtraSize, c.extra) << c.what;
    EXPECT_EQ(l.data, Bytes({7, 8})) << c.what << ": the unread part of fmt is skipped";
    EXPECT_EQ(CheckFormat(l.wave.Format), c.check) << c.what;
  }
}

TEST(CheckFormat, OnlyPcm16BitMonoWithARate) {
  struct Case {
    std::uint16_t tag, channels;
    std::uint32_t rate;
    std::uint16_t bits;
    int result;
  } cases[] = {
      {1, 1, 44100, 16, 0}, {1, 1, 1, 16, 0},      {1, 2, 44100, 16, -3}, {1, 1, 44100, 8, -2},
      {1, 2, 44100, 8, -2}, {3, 1, 44100, 32, -1}, {1, 1, 0, 16, -4},     {0xFFFE, 1, 44100, 16, -1},
  };
  for (const Case& c : cases) {
    WaveFormat f{};
    f.FormatTag = c.tag;
    f.Channels = c.channels;
    f.SamplesPerSec = c.rate;
    f.BitsPerSample = c.bits;
    EXPECT_EQ(CheckFormat(f), c.result) << c.tag << " " << c.channels << " " << c.rate << " " << c.bits;
  }
}

TEST(LoadWave, ReadsARealFileIntoLoadedWave) {
  const std::string path = testutil::WriteTemp(kAnnotatedWave, "load.wav");
  ASSERT_EQ(LoadWave(path.c_str()), 0);
  EXPECT_EQ(LoadedWave.DataBytes, 4u);
  EXPECT_EQ(Bytes(LoadedWave.Data, LoadedWave.Data + 4), Bytes({0xE8, 0x03, 0x18, 0xFC}));
  EXPECT_EQ(CheckWaveFormat(), 0);
  FreeWave();
  EXPECT_EQ(LoadedWave.Data, nullptr);
  std::remove(path.c_str());
}

TEST(LoadWave, MissingFileIsMinusOneAndABrokenOneMinusTwo) {
  EXPECT_EQ(LoadWave("/nonexistent/folder/kick.wav"), -1);
  const Bytes truncated(kAnnotatedWave.begin(), kAnnotatedWave.end() - 1);
  const std::string path = testutil::WriteTemp(truncated, "truncated.wav");
  EXPECT_EQ(LoadWave(path.c_str()), -2);
  EXPECT_EQ(LoadedWave.Data, nullptr);
  std::remove(path.c_str());
}

}  // namespace

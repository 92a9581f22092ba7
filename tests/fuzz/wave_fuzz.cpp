// Fuzz target: a wave file given as bytes, through everything a run does
// with it before the port: ReadWave over memory, CheckFormat, FitPoints and
// every message built from it. Each message is checked against what the
// sampler can take: data bytes below 0x80, framing where it belongs, the
// checksums, and each slot holding the encoding of the sample at its offset.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/sample_settings.h"
#include "app/settings.h"
#include "dump/encode.h"
#include "dump/messages.h"
#include "require.h"
#include "wave/wave.h"

namespace {

// The settings the messages are built from, as a run would fit them.
TDumpSettings settings;

std::uint32_t Unpack21(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 7) | (std::uint32_t{p[2]} << 14);
}

std::int32_t Unsplit32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(p[2 * i] | (p[2 * i + 1] << 7)) << (8 * i);
  return static_cast<std::int32_t>(v);
}

bool AllDataBytes(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b < 0x80; });
}

std::uint8_t Xor(const std::uint8_t* p, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

// The read data must be the bytes that follow some "data" header declaring
// exactly that size, or declaring 0xFFFFFFFF when they are the rest of the
// input: the reader copies, it never invents.
bool DataComesFromInput(const std::uint8_t* input, std::size_t size, const TLoadedWave& wave, bool toEnd) {
  const std::uint32_t declared = toEnd ? kUnknownDataBytes : wave.DataBytes;
  std::uint8_t header[8] = {'d', 'a', 't', 'a'};
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(declared >> (8 * i));
  for (const std::uint8_t* p = input; p + 8 <= input + size; ++p) {
    p = std::search(p, input + size, header, header + 8);
    if (p == input + size) return false;
    const auto left = static_cast<std::size_t>(input + size - (p + 8));
    if ((toEnd ? left == wave.DataBytes : left >= wave.DataBytes) &&
        std::equal(wave.Data.begin(), wave.Data.end(), p + 8))
      return true;
  }
  return false;
}

void CheckDumpHeader(const TLoadedWave& wave) {
  std::uint8_t h[kDumpHeaderBytes];
  BuildDumpHeader(h, settings.smpNumber, wave.Format.SamplesPerSec, wave.DataBytes);
  FUZZ_REQUIRE(h[0] == 0xF0 && h[1] == 0x7E);
  FUZZ_REQUIRE(AllDataBytes(h + 1, kDumpHeaderBytes - 1));
  FUZZ_REQUIRE(Unpack21(h + 6) == (1000000000u / wave.Format.SamplesPerSec & 0x1FFFFFu));
  FUZZ_REQUIRE(Unpack21(h + 9) == ((wave.DataBytes >> 1) & 0x1FFFFFu));
  FUZZ_REQUIRE(Unpack21(h + 15) == Unpack21(h + 9));
}

// Every packet of the wave, as the transfer walks them, and its marks.
void CheckDataPackets(const TLoadedWave& wave) {
  const std::uint64_t packets = PacketCount(wave.DataBytes);
  FUZZ_REQUIRE(packets * kPacketDataBytes >= wave.DataBytes);
  FUZZ_REQUIRE(packets == 0 || (packets - 1) * kPacketDataBytes < wave.DataBytes);
  std::uint64_t marks = 0;
  std::uint8_t p[kDataPacketBytes];
  for (std::uint64_t j = 0; j < packets; ++j) {
    const std::uint64_t first = j * kPacketDataBytes;
    BuildDataPacket(p, static_cast<std::uint8_t>(j & 0x7F), wave.Data.data(), wave.DataBytes, first);
    FUZZ_REQUIRE(p[0] == (j & 0x7F));
    FUZZ_REQUIRE(AllDataBytes(p, kDataPacketBytes));
    FUZZ_REQUIRE(p[121] == Xor(p + 1, 120));
    // SampleTo14's bytes are pinned by the encoding tests; here each slot
    // must hold the sample of its own offset, a lone last byte as the low one.
    for (int k = 0; k < 60; ++k) {
      const std::uint64_t b = first + 2u * static_cast<unsigned>(k);
      std::uint8_t slot[2] = {0, 0};
      if (b < wave.DataBytes) {
        const std::uint8_t sample[2] = {wave.Data[b],
                                        b + 1 < wave.DataBytes ? wave.Data[b + 1] : std::uint8_t{0}};
        SampleTo14(sample, slot);
      }
      FUZZ_REQUIRE(p[1 + 2 * k] == slot[0] && p[2 + 2 * k] == slot[1]);
    }
    const int m = MarksInPacket(first, wave.DataBytes);
    FUZZ_REQUIRE(m >= 0 && m <= 60);
    marks += static_cast<std::uint64_t>(m);
  }
  // Steps 0 and 1 mark every slot; a larger step marks one slot per multiple.
  const std::uint32_t step = wave.DataBytes / 79;
  const std::uint64_t expected = step < 2 ? 60 * packets : (120 * packets - 1) / step + 1;
  FUZZ_REQUIRE(packets == 0 ? marks == 0 : marks == expected);
}

void CheckSampleHeader(const TLoadedWave& wave) {
  std::uint8_t h[kSampleHeaderBytes];
  BuildSampleHeader(h, SampleParams(settings), wave.Format.SamplesPerSec, wave.DataBytes);
  FUZZ_REQUIRE(h[0] == 0xF0 && h[128] == 0xF7);
  FUZZ_REQUIRE(AllDataBytes(h + 1, kSampleHeaderBytes - 2));
  FUZZ_REQUIRE(h[127] == Xor(h + 7, 120));
  FUZZ_REQUIRE(Unsplit32(h + 39) == static_cast<std::int32_t>(wave.DataBytes >> 1));
  FUZZ_REQUIRE(Unsplit32(h + 63) == settings.smpEnd);
  FUZZ_REQUIRE(Unsplit32(h + 71) == settings.smpStart);
  FUZZ_REQUIRE(Unsplit32(h + 79) == settings.smpLoop);
}

void CheckFittedPoints(std::uint32_t dataBytes) {
  const auto count = static_cast<std::int32_t>(dataBytes / 2);
  const TDumpSettings& s = settings;
  FUZZ_REQUIRE(s.smpStart >= 0 && (s.smpStart < count || s.smpStart == 0));
  FUZZ_REQUIRE(s.smpEnd >= s.smpStart && s.smpEnd <= count);
  FUZZ_REQUIRE((s.smpLoop >= s.smpStart && s.smpLoop <= s.smpEnd) || s.smpLoop == s.smpEnd - 4);
}

// The same input read with -f to a rate that a field nothing else reads
// steers: ResampledFrames samples of 16-bit mono at that rate, and the loop
// scaled to a start at or before its end. Frames is the count of the wave
// read without -f; small outputs only, so that each input is quick.
void CheckResampled(const std::uint8_t* data, std::size_t size, const WaveFormat& original,
                    std::uint64_t frames) {
  const std::uint32_t from = original.SamplesPerSec;
  const std::uint32_t rate = 2000 + original.AvgBytesPerSec % 63536;
  if (from == rate || !CanResample(from, rate) || ResampledFrames(frames, from, rate) > (1u << 14)) return;
  MemorySource source(data, size);
  const TWaveRead got = ReadWave(source, kMaxDumpSamples, WaveReading{true, true, rate});
  const TLoadedWave& wave = got.wave;
  FUZZ_REQUIRE(got.fault.reason == WaveReason::kLoaded);
  FUZZ_REQUIRE(got.fault.converted && CheckFormat(wave.Format) == FormatCheck::kAccepted &&
               wave.Format.SamplesPerSec == rate);
  FUZZ_REQUIRE(wave.DataBytes == 2 * ResampledFrames(frames, from, rate) &&
               wave.Data.size() == wave.DataBytes);
  if (wave.Loop.search == LoopSearch::kFound) FUZZ_REQUIRE(wave.Loop.end >= wave.Loop.start);
}

// The same input read with -x and -u: a converted wave is 16-bit mono PCM
// of whole frames, never more than a dump announces; a loop is looked for
// only in a wave that loaded.
void CheckConverted(const std::uint8_t* data, std::size_t size) {
  MemorySource source(data, size);
  const TWaveRead got = ReadWave(source, kMaxDumpSamples, WaveReading{true, true});
  const TLoadedWave& wave = got.wave;
  const WaveFault& fault = got.fault;
  const WaveReason read = fault.reason;
  if (read == WaveReason::kLoaded && fault.converted) {
    FUZZ_REQUIRE(CheckFormat(wave.Format) ==
                 (wave.Format.SamplesPerSec == 0 ? FormatCheck::kNoRate : FormatCheck::kAccepted));
    FUZZ_REQUIRE(wave.Data.size() == wave.DataBytes && wave.DataBytes % 2 == 0 &&
                 (wave.DataBytes >> 1) <= kMaxDumpSamples);
    const unsigned frameBytes = fault.frameBytes;
    FUZZ_REQUIRE(frameBytes >= fault.original.Channels * ((fault.original.BitsPerSample + 7) / 8u) &&
                 std::uint64_t{wave.DataBytes / 2} * frameBytes <= size);
  }
  if (read != WaveReason::kLoaded) FUZZ_REQUIRE(wave.Data.empty());
  if (read == WaveReason::kLoaded && CheckFormat(wave.Format) == FormatCheck::kAccepted)
    CheckResampled(data, size, fault.converted ? fault.original : wave.Format, wave.DataBytes / 2);
  const bool loaded = read == WaveReason::kLoaded || read == WaveReason::kTooLong;
  FUZZ_REQUIRE((wave.Loop.search != LoopSearch::kNotLooked) == loaded);
  if (wave.Loop.search != LoopSearch::kFound) FUZZ_REQUIRE(wave.Loop.end == 0 && wave.Loop.unityNote == 0);
  if (loaded && wave.Loop.search == LoopSearch::kFound) {
    // UseSampleLoop over any loop leaves settings that FitPoints can fit.
    settings = TDumpSettings{};
    settings.replay = 'O';
    settings.smpPitch = 960;
    UseSampleLoop(settings, wave);
    FitPoints(settings, wave.DataBytes);
    FUZZ_REQUIRE(settings.smpPitch >= 384 && settings.smpPitch <= 1536);
    FUZZ_REQUIRE(settings.replay == 'O' || settings.replay == 'L' || settings.replay == 'A');
    CheckFittedPoints(wave.DataBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckConverted(data, size);
  MemorySource source(data, size);
  const TWaveRead got = ReadWave(source, kMaxDumpSamples);
  const TLoadedWave& wave = got.wave;
  const WaveReason read = got.fault.reason;
  if (read == WaveReason::kTooLong) {
    // Held by the input, but more than a dump announces: never read.
    FUZZ_REQUIRE(wave.Data.empty() && (wave.DataBytes >> 1) > kMaxDumpSamples && wave.DataBytes <= size);
    return 0;
  }
  if (read != WaveReason::kLoaded) {
    FUZZ_REQUIRE(wave.Data.empty() && wave.DataBytes == 0);
    return 0;
  }
  FUZZ_REQUIRE(wave.Data.size() == wave.DataBytes);
  FUZZ_REQUIRE(wave.DataBytes <= size);
  FUZZ_REQUIRE(DataComesFromInput(data, size, wave, got.fault.sizeUnknown));

  // Accepted is exactly what the transfer can take; a refusal names a field
  // that is wrong (which one when several are is in the format tests).
  const WaveFormat& f = wave.Format;
  const FormatCheck check = CheckFormat(f);
  const bool pcm = f.FormatTag == 1, bits16 = f.BitsPerSample == 16, mono = f.Channels == 1;
  const bool rated = f.SamplesPerSec != 0;
  FUZZ_REQUIRE((check == FormatCheck::kAccepted) == (pcm && bits16 && mono && rated));
  FUZZ_REQUIRE(static_cast<int>(check) >= 0 && check <= FormatCheck::kNoRate);
  FUZZ_REQUIRE(check != FormatCheck::kNotPcm || !pcm);
  FUZZ_REQUIRE(check != FormatCheck::kNot16Bits || !bits16);
  FUZZ_REQUIRE(check != FormatCheck::kNotMono || !mono);
  FUZZ_REQUIRE(check != FormatCheck::kNoRate || !rated);

  if (check == FormatCheck::kAccepted) {
    // The points come from format fields that nothing else reads, so the
    // fuzzer steers them along with the file.
    settings = TDumpSettings{};
    std::strcpy(settings.samplename, "FUZZ");
    settings.replay = 'O';
    settings.reverse = 'N';
    settings.smpNumber = static_cast<std::int32_t>(f.AvgBytesPerSec);
    settings.smpStart = static_cast<std::int32_t>(f.AvgBytesPerSec) >> 8;
    settings.smpEnd = static_cast<std::int16_t>(f.BlockAlign) * 3;
    settings.smpLoop = static_cast<std::int16_t>(f.ExtraSize);
    settings.smpPitch = 960;
    FitPoints(settings, wave.DataBytes);
    CheckFittedPoints(wave.DataBytes);
    CheckDumpHeader(wave);
    CheckDataPackets(wave);
    CheckSampleHeader(wave);
  }
  return 0;
}

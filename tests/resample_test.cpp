// -f: a wave resampled by libsamplerate as it is read.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "dump/dump_facts.h"
#include "harness.h"
#include "test_util.h"
#include "wave/wave.h"

namespace {

using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Le16;
using testutil::Le32;
using testutil::ParseLine;
using testutil::Riff;

constexpr double kPi = 3.141592653589793;

// The two derived fields follow from the others, so a case can't contradict itself: 2 channels of
// 24 bits give a block of 6 bytes, and 48000 Hz then gives 288000 bytes a second. A rate of 0
// gives 0 bytes a second.
Bytes Fmt(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
  const unsigned align = channels * bits / 8;
  return Chunk("fmt ",
               Cat({Le16(tag), Le16(channels), Le32(rate), Le32(rate * align), Le16(align), Le16(bits)}));
}

// The cast keeps the low 16 bits in two's complement, so -9000 becomes 0xDCD8. Samples turns it
// back into -9000.
Bytes Mono16(const std::vector<int>& samples) {
  Bytes out;
  for (int s : samples) out = Cat({out, Le16(static_cast<std::uint16_t>(s))});
  return out;
}

Bytes Float32(const std::vector<double>& samples) {
  Bytes out;
  for (double s : samples) {
    const auto f = static_cast<float>(s);
    std::uint32_t u;
    // The bits are copied, not the value converted: 1.0 has to reach the file as 0x3F800000, and a
    // cast to an integer would store 1.
    std::memcpy(&u, &f, sizeof u);
    out = Cat({out, Le32(u)});
  }
  return out;
}

std::vector<int> Samples(const std::uint8_t* data, std::uint32_t bytes) {
  std::vector<int> out;
  // The test on i + 1 leaves out a last odd byte and never reads past the end, also for 0 bytes.
  // The cast to 16 bits restores the sign: 0x18, 0xFC is 0xFC18, which is -1000.
  for (std::uint32_t i = 0; i + 1 < bytes; i += 2)
    out.push_back(static_cast<std::int16_t>(data[i] | (data[i + 1] << 8)));
  return out;
}

// What a test compares, copied out of the reader's result. dataBytes is the size the reader
// reports and samples is what it holds. The two differ when a wave is refused as too long: the
// size is set and samples is empty.
struct Read {
  WaveReason reason;
  WaveFault fault;
  WaveFormat format;
  std::uint32_t dataBytes;
  std::vector<int> samples;
  WaveLoop loop;
};

// The file read as -x (and -u) with -f rate do it.
Read ReadAt(const Bytes& file, std::uint32_t rate, bool findLoop = false) {
  MemorySource source(file.data(), file.size());
  // The first flag asks for conversion to 16-bit mono, as -x does. A rate of 0 asks for no
  // resampling, which is how the tests get the plain -x reading to compare with.
  const TWaveRead got = ReadWave(source, kMaxDumpSamples, WaveReading{true, findLoop, rate});
  Read r{};
  r.reason = got.fault.reason;
  r.fault = got.fault;
  r.format = got.wave.Format;
  r.dataBytes = got.wave.DataBytes;
  // The length is that of the data held, not DataBytes, since a refused wave can report millions
  // of bytes while its buffer is empty.
  r.samples = Samples(got.wave.Data.data(), static_cast<std::uint32_t>(got.wave.Data.size()));
  r.loop = got.wave.Loop;
  return r;
}

// Every field, since a memcmp would compare the struct's padding too.
std::string FormatText(const WaveFormat& f) {
  // The fields are widened to one type so that they fit in one vector. Comparing the printed text
  // also shows the values of both formats when a test fails.
  return ::testing::PrintToString(std::vector<unsigned long>{f.FormatTag, f.Channels, f.SamplesPerSec,
                                                             f.AvgBytesPerSec, f.BlockAlign, f.BitsPerSample,
                                                             f.ExtraSize});
}

// Both ends are included, hence the division by frames - 1, which needs at least 2 frames. 3
// frames from -9000 to 9000 are -9000, 0, 9000. The product is taken in int before the division: a
// span of 18000 stays within 32 bits up to about 119,000 frames.
std::vector<int> Ramp(int frames, int from, int to) {
  std::vector<int> r;
  for (int i = 0; i < frames; ++i) r.push_back(from + (to - from) * i / (frames - 1));
  return r;
}

TEST(ReadWave, ResamplingGivesTheFramesTimesTheRatioRoundedHalfUp) {
  struct Case {
    std::uint32_t from, to;
    int frames;
    // In frames: frames * to / from, with a half rounded up. 44101 frames at half the rate are
    // 22050.5, so 22051 are expected.
    std::uint32_t expected;
  } cases[] = {
      {44100, 22050, 44100, 22050}, {44100, 22050, 44101, 22051},  // 22050.5 rounds up
      {48000, 26214, 48000, 26214}, {48000, 26214, 1001, 547},     // 546.66
      {48000, 26214, 1000, 546},                                   // 546.125
      {22050, 44100, 1001, 2002},   {44100, 65535, 3, 4},          // 4.458
  };
  for (const Case& c : cases) {
    const Read r =
        ReadAt(Riff(Cat({Fmt(1, 1, c.from, 16), Chunk("data", Mono16(Ramp(c.frames, -9000, 9000)))})), c.to);
    ASSERT_EQ(r.reason, WaveReason::kLoaded) << c.from << " to " << c.to;
    // The input is already 16-bit mono, so the change of rate alone has to count as a conversion.
    EXPECT_TRUE(r.fault.converted);
    // The output is 16-bit mono, so each frame takes 2 bytes; the byte rate below is twice the new
    // rate for the same reason.
    EXPECT_EQ(r.dataBytes, 2 * c.expected) << c.from << " to " << c.to << ", " << c.frames << " frames";
    EXPECT_EQ(r.format.SamplesPerSec, c.to);
    EXPECT_EQ(r.format.AvgBytesPerSec, 2 * c.to);
    EXPECT_EQ(CheckFormat(r.format), FormatCheck::kAccepted);
    // The count worked out ahead has to equal the count really read, because other code can rely
    // on ResampledFrames without resampling anything.
    EXPECT_EQ(ResampledFrames(static_cast<std::uint64_t>(c.frames), c.from, c.to), c.expected);
  }
}

TEST(ReadWave, AWaveAtTheRateAskedIsReadAsMinusXReadsIt) {
  Bytes stereo24;
  // Both channels have to fit in signed 24 bits. The left one passes 0x800000 within the 300
  // frames and is wrapped by the remainder; the right one goes down to -299 * 3001 = -897299. Each
  // value is stored as three bytes, lowest first.
  for (int i = 0; i < 300; ++i)
    for (int v : {i * 70001 % 0x800000, -i * 3001})
      stereo24 = Cat({stereo24, Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v >> 16)}});
  const Bytes mono = Mono16(Ramp(300, -30000, 30000));
  const Bytes files[] = {
      Riff(Cat({Fmt(1, 2, 22050, 24), Chunk("data", stereo24)})),
      Riff(Cat({Fmt(1, 1, 22050, 16), Chunk("data", mono)})),
      Riff(Cat({Fmt(1, 1, 0, 16), Chunk("data", mono)})),  // no rate to resample from
  };
  for (const Bytes& file : files) {
    const Read minusX = ReadAt(file, 0);
    // For the first two files this is the rate they already have. The third declares a rate of 0,
    // which gives no ratio, so the wave has to load with its format as it stands and not fail.
    const Read minusF = ReadAt(file, 22050);
    EXPECT_EQ(minusF.reason, WaveReason::kLoaded);
    EXPECT_EQ(minusF.samples, minusX.samples);
    // Compared with the -x reading and not with a fixed value, because the files differ in whether
    // there is anything to convert.
    EXPECT_EQ(minusF.fault.converted, minusX.fault.converted);
    EXPECT_EQ(FormatText(minusF.format), FormatText(minusX.format));
  }
}

TEST(ReadWave, TheEndOfTheStreamIsFlushedLikeSilenceAfterIt) {
  // A ramp that ends at its top: the filter's tail holds its last frames. Read
  // alone, the resampled wave is the same as with silence after the ramp.
  const std::vector<int> ramp = Ramp(4410, 0, 20000);
  // Twice the length, with zeros in the second half, so the first 2205 output frames cover the
  // same time as the whole of the unpadded wave.
  std::vector<int> padded = ramp;
  padded.resize(ramp.size() + 4410, 0);
  const Read alone = ReadAt(Riff(Cat({Fmt(1, 1, 44100, 16), Chunk("data", Mono16(ramp))})), 22050);
  const Read followed = ReadAt(Riff(Cat({Fmt(1, 1, 44100, 16), Chunk("data", Mono16(padded))})), 22050);
  ASSERT_EQ(alone.samples.size(), 2205u);
  ASSERT_EQ(followed.samples.size(), 4410u);
  // Exact equality, not a tolerance: if the tail were dropped or flushed in another way, the last
  // frames would differ from those followed by real zeros.
  EXPECT_EQ(alone.samples, std::vector<int>(followed.samples.begin(), followed.samples.begin() + 2205));
  // No delay: the ramp's middle where it was, and its top there at the end.
  EXPECT_NEAR(alone.samples[1102], 10000, 10);
  // Frame 2150 lies at input frame 4300, where the ramp is about 19506. The tolerance is wider
  // here because the drop after the last frame is near enough to disturb the filter's output.
  EXPECT_NEAR(alone.samples[2150], 19500, 100);
}

TEST(ReadWave, EveryFrameOfAResampledWaveIsTheResamplersOwnToTheLast) {
  // A constant level: down, the filter keeps at least half of it to the
  // last frame (the edge of the wave lies past that frame's time); up, the
  // last frames lie past the edge but the filter still gives some of it.
  // A frame of 0 there is padding, not the resampler's output.
  struct Case {
    std::uint32_t from, to;
    int frames;
  } cases[] = {
      {48000, 22050, 4800}, {48000, 22050, 4801}, {44100, 22050, 4411}, {44100, 22050, 1000},
      {48000, 26214, 1000}, {48000, 26214, 1001}, {48000, 32000, 3001}, {96000, 22050, 9600},
      {44100, 8000, 2205},  {48000, 44100, 4800}, {22050, 44100, 1001}, {8000, 44100, 800},
      {44100, 48000, 4410}, {22050, 65535, 3},    {2000, 65535, 200},
  };
  // A constant input makes the expected output easy to bound: away from the edges it stays near
  // this level, so a low frame can only come from an edge or from padding.
  const int level = 10000;
  for (const Case& c : cases) {
    const Read r = ReadAt(
        Riff(Cat({Fmt(1, 1, c.from, 16), Chunk("data", Mono16(std::vector<int>(c.frames, level)))})), c.to);
    const std::string which = std::to_string(c.frames) + " frames " + std::to_string(c.from) + " to " +
                              std::to_string(c.to) + " Hz";
    ASSERT_EQ(r.reason, WaveReason::kLoaded) << which;
    // This has to hold before the levels are looked at, since a wave cut short would otherwise
    // pass the scan. 200 frames from 2000 to 65535 Hz are 6553.5, so 6554 are expected.
    ASSERT_EQ(r.samples.size(), ResampledFrames(static_cast<std::uint64_t>(c.frames), c.from, c.to)) << which;
    // Going down, a frame must keep 5000 of the 10000. Going up, the last frames may fade, so
    // anything above 0 is enough.
    const int least = c.to < c.from ? level / 2 : 1;
    // Counts the frames from the start that are high enough and stops at the first that isn't.
    // Reaching the size means that none was too low; the message tests the index again so that it
    // doesn't read past the end in that case.
    std::size_t low = 0;
    while (low < r.samples.size() && r.samples[low] >= least) ++low;
    EXPECT_EQ(low, r.samples.size()) << which << ": frame " << low << " is "
                                     << (low < r.samples.size() ? r.samples[low] : 0);
  }
}

TEST(ReadWave, AStopEndsResamplingAndNothingElse) {
  const Bytes file = Riff(Cat({Fmt(1, 1, 44100, 16), Chunk("data", Mono16(Ramp(20000, -9000, 9000)))}));
  struct Case {
    // The value the stop flag holds during the read: a signal number, or 0 for no stop.
    int flag;
    std::uint32_t rate;
    WaveReason reason;
  } cases[] = {
      {SIGINT, 22050, WaveReason::kStopped},
      {0, 22050, WaveReason::kLoaded},
      {SIGTERM, 44100, WaveReason::kLoaded},  // at the file's rate: nothing to resample
  };
  for (const Case& c : cases) {
    // Set before the read begins, so the outcome doesn't depend on timing. The reader gets its
    // address, so it has to live until ReadWave returns.
    const std::atomic<int> stop{c.flag};
    MemorySource source(file.data(), file.size());
    const TWaveRead got = ReadWave(source, kMaxDumpSamples, WaveReading{true, false, c.rate, &stop});
    EXPECT_EQ(got.fault.reason, c.reason) << c.flag << " at " << c.rate;
    // A stopped read leaves no partial data. Otherwise the wave is complete: 10000 frames or 20000
    // bytes at 22050 Hz, and all 20000 frames or 40000 bytes at the file's own rate, even with the
    // flag set.
    EXPECT_EQ(got.wave.Data.size(),
              c.reason == WaveReason::kStopped ? 0u : 2 * ResampledFrames(20000, 44100, c.rate))
        << c.flag << " at " << c.rate;
  }
}

TEST(ReadWave, ChannelsAreMixedBeforeTheResampler) {
  // Left and right mean exactly a 16-bit value s: 24-bit stereo resampled is
  // the 16-bit mono wave of s resampled, sample for sample.
  Bytes stereo, mono;
  for (int i = 0; i < 2000; ++i) {
    // The two sines add up to at most 19000, so s * 256 with d added or taken away stays well
    // within 24 bits.
    const int s = static_cast<int>(std::lround(12000 * std::sin(i * 0.05) + 7000 * std::sin(i * 0.9)));
    const int d = (i * 7919) % 0x7FFF;
    // The offset d cancels in the mean, which leaves s * 256, exactly s in 16 bits with nothing to
    // round. With s = 100 and d = 7919 the channels are 33519 and 17681, and their mean is 25600,
    // or 100 * 256.
    for (int v : {s * 256 + d, s * 256 - d})
      stereo = Cat({stereo, Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                  static_cast<std::uint8_t>(v >> 16)}});
    mono = Cat({mono, Le16(static_cast<std::uint16_t>(s))});
  }
  const Read fromStereo = ReadAt(Riff(Cat({Fmt(1, 2, 48000, 24), Chunk("data", stereo)})), 26214);
  const Read fromMono = ReadAt(Riff(Cat({Fmt(1, 1, 48000, 16), Chunk("data", mono)})), 26214);
  ASSERT_EQ(fromStereo.reason, WaveReason::kLoaded);
  // 2000 * 26214 / 48000 is 1092.25.
  ASSERT_EQ(fromStereo.samples.size(), 1092u);
  EXPECT_EQ(fromStereo.samples, fromMono.samples);
}

// Signal to noise of got against the tone computed at the rate, and got's
// power against the tone's, in dB, over all but the filter's reach at each
// end (143 frames at 22050 Hz), where a tone that starts and stops at once rings.
struct Measure {
  double snr;
  double level;
};
// Expects a tone that starts at phase 0 in frame 0, so a delay in got counts as noise. got needs
// more than 300 frames, or nothing is summed and both ratios are 0 / 0.
Measure Against(const std::vector<int>& got, double hz, double rate, double amplitude) {
  double signal = 0, noise = 0, power = 0;
  const std::size_t edge = 150;
  // edge is added to i and not taken from the size, which is unsigned and would wrap for a wave
  // shorter than edge.
  for (std::size_t i = edge; i + edge < got.size(); ++i) {
    const double expected = amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
    signal += expected * expected;
    noise += (got[i] - expected) * (got[i] - expected);
    power += static_cast<double>(got[i]) * got[i];
  }
  // Both are ratios of power, hence the factor 10: noise of one part in 10^8 gives an snr of 80
  // dB. Equal power gives a level of 0 dB, and a tone that is gone gives a large negative one.
  return {10 * std::log10(signal / noise), 10 * std::log10(power / signal)};
}

TEST(ResampleQuality, ASineStaysCleanAndATonePastTheNewNyquistIsGone) {
  // Written as 32-bit float so that the input has far finer steps than the 16-bit output and adds
  // little noise of its own to the measurement.
  const auto tone = [](double hz, int frames) {
    std::vector<double> v;
    for (int i = 0; i < frames; ++i) v.push_back(0.9 * std::sin(2 * kPi * hz * i / 44100));
    return Riff(Cat({Fmt(3, 1, 44100, 32), Chunk("data", Float32(v))}));
  };
  const Read sine = ReadAt(tone(1000, 8820), 22050);
  ASSERT_EQ(sine.samples.size(), 4410u);
  // A float of 1.0 stands for 32768 in 16 bits, so the amplitude to expect is 29491.2.
  const Measure clean = Against(sine.samples, 1000, 22050, 0.9 * 32768);
  EXPECT_GE(clean.snr, 80) << "1 kHz against the sine computed at 22050 Hz";
  // 0.01 dB is a change of about 0.12 percent in amplitude, so a small error in the gain shows
  // here even where the snr would still pass.
  EXPECT_NEAR(clean.level, 0, 0.01);
  const Read high = ReadAt(tone(15000, 8820), 22050);
  ASSERT_EQ(high.samples.size(), 4410u);
  // Only the level is used, and it needs no more than the power of the tone, so the reference is
  // computed at 44100 Hz, where 15 kHz can be represented. At -90 dB what is left of the tone has
  // an RMS value below one 16-bit step.
  EXPECT_LE(Against(high.samples, 15000, 44100, 0.9 * 32768).level, -90) << "15 kHz, over 11025 Hz";
}

TEST(ReadWave, ResamplingThatCannotBeDoneOrSentReadsNothing) {
  const Bytes ramp = Mono16(Ramp(1000, 0, 100));
  // 768000 to 2000 Hz is 384 times: beyond the resampler's 256.
  const Read tooFar = ReadAt(Riff(Cat({Fmt(1, 1, 768000, 16), Chunk("data", ramp)})), 2000);
  EXPECT_EQ(tooFar.reason, WaveReason::kRatesTooFar);
  // The fault keeps the file's own rate and the rate asked for, so that a message can name both
  // although no wave was read.
  EXPECT_EQ(tooFar.fault.original.SamplesPerSec, 768000u);
  EXPECT_EQ(tooFar.fault.rate, 2000u);
  EXPECT_EQ(tooFar.dataBytes, 0u);
  // 512000 to 2000 Hz is exactly 256 times, so the limit itself is still allowed.
  EXPECT_EQ(ReadAt(Riff(Cat({Fmt(1, 1, 512000, 16), Chunk("data", ramp)})), 2000).reason,
            WaveReason::kLoaded);
  // 70,000 frames at 2000 Hz are 2,293,725 at 65535 Hz: more than a dump announces.
  const Read tooLong = ReadAt(Riff(Cat({Fmt(1, 1, 2000, 8), Chunk("data", Bytes(70000, 0x80))})), 65535);
  EXPECT_EQ(tooLong.reason, WaveReason::kTooLong);
  // The size and the format are those the resampled wave would have had, although no data is held.
  // The limit applies to the frames after resampling: the 70,000 in the file would fit.
  EXPECT_EQ(tooLong.dataBytes, 2 * 2293725u);
  EXPECT_EQ(tooLong.format.SamplesPerSec, 65535u);
  EXPECT_TRUE(tooLong.samples.empty());
}

TEST(ResampledLoop, ScalesTheStartAndTheEndPoint) {
  struct Case {
    // end is the last frame of the loop, included in it. What is scaled is the end point, end + 1,
    // and 1 is taken off again: 899 gives 900, then 450, then 449. Scaling end itself would give
    // 449.5 and round to 450.
    std::uint32_t from, to, start, end;
    std::uint32_t scaledStart, scaledEnd;
  } cases[] = {
      {44100, 22050, 100, 899, 50, 449},  // end point 900 to 450
      {44100, 22050, 101, 900, 51, 450},  // 50.5 and 450.5 round up
      {48000, 26214, 4800, 47999, 2621, 26213},
      {22050, 44100, 0, 0, 0, 1},
      {48000, 2000, 100, 101, 4, 4},  // end point 4.25 kept at start + 1
      {44100, 22050, 50, 9, 25, 25},  // a start past the end keeps a loop of 1
  };
  for (const Case& c : cases) {
    // Note, pitch fraction and type have values other than 0, so that a field lost in the scaling
    // shows up.
    WaveLoop loop{LoopSearch::kFound, 62, 7, 1, c.start, c.end};
    const WaveLoop scaled = ResampledLoop(loop, c.from, c.to);
    EXPECT_EQ(scaled.start, c.scaledStart) << c.start << "-" << c.end << " " << c.from << " to " << c.to;
    EXPECT_EQ(scaled.end, c.scaledEnd) << c.start << "-" << c.end << " " << c.from << " to " << c.to;
    EXPECT_EQ(scaled.unityNote, 62u);
    EXPECT_EQ(scaled.pitchFraction, 7u);
    EXPECT_EQ(scaled.type, 1u);
  }
}

// A "smpl" chunk of one loop from start to end, unity note 60.
Bytes Smpl(std::uint32_t type, std::uint32_t start, std::uint32_t end) {
  // Nine header words, the eighth being the count of loops, then six words for the one loop: 60
  // bytes in all. The loop's end is its last frame, as in WaveLoop.
  return Chunk("smpl", Cat({Le32(0), Le32(0), Le32(22676), Le32(60), Le32(0), Le32(0), Le32(0), Le32(1),
                            Le32(0), Le32(0), Le32(type), Le32(start), Le32(end), Le32(0), Le32(0)}));
}

TEST(ReadWave, TheLoopOfAResampledWaveIsScaledToIt) {
  // The loop's chunk comes after the data, so the reader has to go on past the data block to find
  // it.
  const Bytes file =
      Riff(Cat({Fmt(1, 1, 44100, 16), Chunk("data", Mono16(Ramp(4000, 0, 100))), Smpl(0, 1001, 3000)}));
  const Read resampled = ReadAt(file, 22050, true);
  EXPECT_EQ(resampled.loop.search, LoopSearch::kFound);
  EXPECT_EQ(resampled.loop.start, 501u);  // 500.5
  EXPECT_EQ(resampled.loop.end, 1500u);   // end point 1500.5
  // At the file's own rate the loop keeps its frames, with no rounding.
  const Read kept = ReadAt(file, 44100, true);
  EXPECT_EQ(kept.loop.start, 1001u);
  EXPECT_EQ(kept.loop.end, 3000u);
}

TEST(ParseCommandLine, RateTakesDigitsFrom2000To65535AndImpliesConvert) {
  struct Case {
    std::vector<std::string> line;
    std::uint32_t rate;
    bool refused;
  } cases[] = {
      {{"kick.wav"}, 0, false},
      {{"kick.wav", "-f", "22050"}, 22050, false},
      {{"kick.wav", "-RATE", "2000"}, 2000, false},
      {{"kick.wav", "-f", "65535", "-f", "x"}, 65535, false},  // the first -f counts
      {{"kick.wav", "-f", "026214"}, 26214, false},
      {{"kick.wav", "-f", "0"}, 0, true},
      {{"kick.wav", "-f", "1999"}, 0, true},
      {{"kick.wav", "-f", "65536"}, 0, true},
      {{"kick.wav", "-f", "22050x"}, 0, true},
      {{"kick.wav", "-f", "+22050"}, 0, true},
      {{"kick.wav", "-f", " 22050"}, 0, true},
      {{"kick.wav", "-f", "4294989346"}, 0, true},  // 2^32 + 22050
      {{"kick.wav", "-f", ""}, 0, true},
      {{"kick.wav", "-f"}, 0, true},
  };
  for (const Case& c : cases) {
    const testutil::Parsed p = ParseLine(c.line);
    // A bad rate doesn't make the parse fail. It is recorded in rateRefused and left for the run
    // to report.
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.settings.smpRate, c.rate) << ::testing::PrintToString(c.line);
    EXPECT_EQ(p.settings.rateRefused, c.refused) << ::testing::PrintToString(c.line);
    // A refused rate leaves convert off as well, so the flag is set only together with a usable
    // rate.
    EXPECT_EQ(p.settings.convert, c.rate != 0) << ::testing::PrintToString(c.line);
  }
  const testutil::Parsed typed = ParseLine({"kick.wav", "-f", "22050x", "x.wav"});
  ASSERT_EQ(typed.result, 1);
  // The text is kept as typed, so that the message can quote it. The word after it is still taken
  // as a file.
  EXPECT_EQ(typed.settings.rateValue, "22050x");
  EXPECT_EQ(typed.settings.moreFiles, std::vector<std::string>{"x.wav"});
  const testutil::Parsed file = ParseLine({"kick.wav", "-f", "x.wav"});
  ASSERT_EQ(file.result, 1);
  // The word after -f is taken as its value even when it looks like a file name.
  EXPECT_TRUE(file.settings.moreFiles.empty()) << "-f's value is no file";
}

TEST(Run, AValueThatIsNotARateIsRefusedBeforeAnythingOpens) {
  // Writing the file gives a usable path. It is removed again so that its absence after the runs
  // shows that -w created nothing.
  const std::string out = testutil::WriteTemp({}, "refused.syx");
  std::remove(out.c_str());
  fake::Script script;
  script.names = {"A"};
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"missing.wav", "-f", "22050x"},
       "wavlift: -f 22050x: not a rate in Hz (digits only, 2000 to 65535)\n"},
      {{"missing.wav", "-m", "5", "-rate", "1999"},
       "wavlift: -f 1999: not a rate in Hz (digits only, 2000 to 65535)\n"},
      {{"missing.wav", "-f", "0"}, "wavlift: -f 0: not a rate in Hz (digits only, 2000 to 65535)\n"},
      {{"missing.wav", "-w", out, "-f", "65536"},
       "wavlift: -f 65536: not a rate in Hz (digits only, 2000 to 65535)\n"},
      {{"missing.wav", "-w", out, "-f"}, "wavlift: -f: no rate given (digits only, 2000 to 65535)\n"},
  };
  for (const Case& c : cases) {
    const testutil::Printed p = testutil::RunLine(script, c.args);
    EXPECT_EQ(p.result, 1);
    // The input file doesn't exist either, yet no loading error is expected: the rate has to be
    // refused before the wave is opened.
    EXPECT_EQ(p.out,
              "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n"
              "\nerror: -f takes a rate from 2000 to 65535 Hz\n");
    // The message says -f also when the option was typed as -rate, and a missing value has a
    // wording of its own.
    EXPECT_EQ(p.err, c.err);
    EXPECT_EQ(fake::CallNames(p.calls), std::vector<std::string>{}) << "a port was opened";
  }
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "-w made its file";
  EXPECT_NE(access((out + ".tmp").c_str(), F_OK), 0);
}

// A file that can't be opened gives no bytes, so two missing files would compare equal. The tests
// therefore check the size of one before they compare the contents.
Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // c is an int so that a byte of 0xFF stays distinct from EOF.
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  if (f != nullptr) std::fclose(f);
  return bytes;
}

TEST(Run, MinusFAtTheFilesRateRunsAsMinusXAlone) {
  Bytes stereo24;
  for (int i = 0; i < 3000; ++i)
    for (int v : {i * 70001 % 0x800000, -i * 3001})
      stereo24 = Cat({stereo24, Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v >> 16)}});
  const std::string path =
      testutil::WriteTemp(Riff(Cat({Fmt(1, 2, 22050, 24), Chunk("data", stereo24)})), "stereo22050.wav");
  const std::string minusXFile = testutil::WriteTemp({}, "minus-x.syx");
  const std::string minusFFile = testutil::WriteTemp({}, "minus-f.syx");
  const testutil::Printed minusX = testutil::RunLine(fake::Script{}, {path, "-x", "-w", minusXFile});
  const testutil::Printed minusF = testutil::RunLine(fake::Script{}, {path, "-f", "22050", "-w", minusFFile});
  EXPECT_EQ(minusX.result, 0);
  EXPECT_EQ(minusF.result, 0);
  EXPECT_EQ(minusF.out, minusX.out);
  // No rates are named, since the rate didn't change.
  EXPECT_EQ(minusF.err, "wavlift: converted 24-bit stereo to 16-bit mono\n");
  EXPECT_EQ(minusF.err, minusX.err);
  // 3000 samples fill 50 blocks of 60 samples, each block 122 bytes long.
  EXPECT_EQ(FileBytes(minusFFile).size(), 19u + 50 * 122 + 1 + 129);
  EXPECT_EQ(FileBytes(minusFFile), FileBytes(minusXFile));
  for (const std::string& p : {path, minusXFile, minusFFile}) std::remove(p.c_str());
}

TEST(Run, MinusFSendsTheResampledWaveAtItsRate) {
  std::vector<int> tone;
  for (int i = 0; i < 4410; ++i) tone.push_back(static_cast<int>(std::lround(20000 * std::sin(i * 0.07))));
  const Bytes file = Riff(Cat({Fmt(1, 1, 44100, 16), Chunk("data", Mono16(tone)), Smpl(1, 1001, 3000)}));
  const std::string path = testutil::WriteTemp(file, "at44100.wav");
  // What the resampler makes of it, as a plain 16-bit file at the new rate.
  const Read resampled = ReadAt(file, 22050);
  ASSERT_EQ(resampled.samples.size(), 2205u);
  // The reference is sent without -f, so any difference between the two streams comes from the
  // resampling run. This file also has no loop chunk: without -u the loop in the other file must
  // not show in its stream.
  const std::string plain =
      testutil::WriteTemp(testutil::PcmWave(Mono16(resampled.samples), 22050), "at22050.wav");
  const std::string sentFile = testutil::WriteTemp({}, "resampled.syx");
  const std::string referenceFile = testutil::WriteTemp({}, "reference.syx");
  // Both runs get the same -a value, so the streams can be compared byte for byte although the
  // input files have different names.
  const testutil::Printed sent =
      testutil::RunLine(fake::Script{}, {path, "-f", "22050", "-a", "T", "-w", sentFile});
  const testutil::Printed reference =
      testutil::RunLine(fake::Script{}, {plain, "-a", "T", "-w", referenceFile});
  EXPECT_EQ(sent.result, 0);
  EXPECT_EQ(sent.err, "wavlift: converted 16-bit mono at 44100 Hz to 16-bit mono at 22050 Hz\n");
  EXPECT_NE(sent.out.find("bytes: 4410             samples: 2205"), std::string::npos) << sent.out;
  // Only the part from the table on is compared, as the lines above it can differ between the
  // runs. If the text isn't found, substr throws and the test fails.
  EXPECT_EQ(sent.out.substr(sent.out.find("\n\n       bytes")),
            reference.out.substr(reference.out.find("\n\n       bytes")));
  // 2205 samples fill 36 blocks with 2160, and the 45 left over still take a whole block, the
  // 37th.
  EXPECT_EQ(FileBytes(sentFile).size(), 19u + 37 * 122 + 1 + 129);
  EXPECT_EQ(FileBytes(sentFile), FileBytes(referenceFile)) << "the stream of the resampled wave, at 22050 Hz";

  // -u: the loop of 1001 to 3000 at 44100 Hz is 501 to 1500 at 22050 Hz.
  const testutil::Printed looped =
      testutil::RunLine(fake::Script{}, {path, "-u", "-f", "22050", "-w", sentFile});
  EXPECT_EQ(looped.result, 0);
  // The end shown is the end point, one past the last frame of the loop, so the length is 1501 -
  // 501 = 1000. Loop type 1 is shown as Alternating.
  EXPECT_NE(
      looped.out.find(" replay mode: Alternating     reversed: no               loudness: 0           \n"
                      "sample start: 0             sample end: 1501          loop-length: 1000        \n"),
      std::string::npos)
      << looped.out;
  for (const std::string& p : {path, plain, sentFile, referenceFile}) std::remove(p.c_str());
}

}  // namespace

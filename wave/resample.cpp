// -f: a wave resampled to another rate by libsamplerate, in float from the
// first conversion to one rounding at the end.
#include <samplerate.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "wave/wave.h"

namespace {

// Frames a call of the resampler takes and gives: small fixed buffers, so a
// run holds the resampled wave and little more.
constexpr std::size_t kBlockFrames = 4096;

// Blocks of silence that flush the filter. Its reach is about 143 frames of
// the lower rate, so at 1/256 of the rate some 36,600 of the input: 9 blocks.
constexpr int kMaxFlushBlocks = 32;

// value x to / from, rounded to the nearest integer, halves up.
std::uint64_t Scale(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
  return (value * to * 2 + from) / (std::uint64_t{from} * 2);
}

// libsamplerate's state for one run, deleted with it.
class TConverter {
 public:
  TConverter() : state_(src_new(SRC_SINC_BEST_QUALITY, 1, &error_)) {}
  ~TConverter() {
    if (state_ != nullptr) src_delete(state_);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  SRC_STATE* State() const { return state_; }
  int Error() const { return error_; }

 private:
  int error_ = 0;
  SRC_STATE* state_;
};

ResampleOutcome Failed(int error, char* why, std::size_t size) {
  std::snprintf(why, size, "%s", src_strerror(error));
  return ResampleOutcome::kFailed;
}

// The output of the resampler, rounded once, up to the count the wave holds.
struct TOutput {
  std::uint8_t* samples;
  std::uint64_t frames;
  std::uint64_t written = 0;

  void Take(const float* in, std::size_t n) {
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(n, frames - written));
    if (kept == 0) return;  // samples may be null: a wave of no frames
    FloatsToSamples(in, kept, samples + 2 * written);
    written += kept;
  }
};

// Resamples n floats, feeding the output on until the input is used up;
// 0 or libsamplerate's error.
int Run(SRC_STATE* state, double ratio, const float* in, std::size_t n, TOutput& output) {
  float buffer[kBlockFrames];
  for (;;) {
    SRC_DATA data{};
    data.data_in = in;
    data.input_frames = static_cast<long>(n);
    data.data_out = buffer;
    data.output_frames = static_cast<long>(kBlockFrames);
    data.src_ratio = ratio;
    const int error = src_process(state, &data);
    if (error != 0) return error;
    output.Take(buffer, static_cast<std::size_t>(data.output_frames_gen));
    in += data.input_frames_used;
    n -= static_cast<std::size_t>(data.input_frames_used);
    if (n == 0) return 0;
  }
}

}  // namespace

std::uint64_t ResampledFrames(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  return Scale(frames, from, to);
}

bool CanResample(std::uint32_t from, std::uint32_t to) {
  return from != 0 && src_is_valid_ratio(static_cast<double>(to) / from) != 0;
}

WaveLoop ResampledLoop(const WaveLoop& loop, std::uint32_t from, std::uint32_t to) {
  WaveLoop scaled = loop;
  const std::uint64_t start = std::min<std::uint64_t>(Scale(loop.start, from, to), 0xFFFFFFFF);
  const std::uint64_t endPoint = std::max(Scale(std::uint64_t{loop.end} + 1, from, to), start + 1);
  scaled.start = static_cast<std::uint32_t>(start);
  scaled.end = static_cast<std::uint32_t>(std::min<std::uint64_t>(endPoint - 1, 0xFFFFFFFF));
  return scaled;
}

ResampleOutcome ResampleFrames(ByteSource& source, std::uint64_t pos, std::uint64_t frames, unsigned channels,
                               SampleKind kind, std::uint32_t from, std::uint32_t to, std::uint8_t* out,
                               char* why, std::size_t whySize, const std::atomic<int>* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->load() != 0; };
  const TConverter converter;
  if (converter.State() == nullptr) return Failed(converter.Error(), why, whySize);
  const double ratio = static_cast<double>(to) / from;
  TOutput output{out, ResampledFrames(frames, from, to)};
  const unsigned frameBytes = channels * kind.bytes;
  std::uint8_t in[64 * 1024];
  float mono[kBlockFrames];
  const std::uint64_t perBlock = std::min<std::uint64_t>(sizeof in / frameBytes, kBlockFrames);
  for (std::uint64_t f = 0; f < frames; f += perBlock) {
    if (stopped()) return ResampleOutcome::kStopped;
    const auto n = static_cast<std::size_t>(std::min(perBlock, frames - f));
    if (!source.ReadAt(pos + f * frameBytes, in, n * frameBytes)) return ResampleOutcome::kCut;
    FramesToFloats(in, n, channels, kind, mono);
    const int error = Run(converter.State(), ratio, mono, n, output);
    if (error != 0) return Failed(error, why, whySize);
  }
  // The flush: silence after the wave, until the filter has given every
  // frame of the count. The last frames lie within the filter's reach of the
  // end, so a few blocks do; the bound only keeps a faulty library from
  // holding the run.
  std::fill(std::begin(mono), std::end(mono), 0.0f);
  for (int block = 0; output.written < output.frames; ++block) {
    if (stopped()) return ResampleOutcome::kStopped;
    if (block == kMaxFlushBlocks) {
      std::snprintf(why, whySize, "it gave %llu of %llu frames",
                    static_cast<unsigned long long>(output.written),
                    static_cast<unsigned long long>(output.frames));
      return ResampleOutcome::kFailed;
    }
    const int error = Run(converter.State(), ratio, mono, kBlockFrames, output);
    if (error != 0) return Failed(error, why, whySize);
  }
  return ResampleOutcome::kDone;
}

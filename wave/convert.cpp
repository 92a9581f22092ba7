#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wave/wave.h"

namespace {

constexpr std::uint16_t kPcmTag = 1;
constexpr std::uint16_t kFloatTag = 3;
constexpr std::uint16_t kExtensibleTag = 0xFFFE;

std::int16_t Clip(long long v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// An integer sample in 1/65536 steps of a 16-bit sample, exactly.
long long IntegerSample(const std::uint8_t* p, unsigned bytes) {
  switch (bytes) {
    case 1: return (static_cast<long long>(p[0]) - 128) * 256 * 65536;
    case 2: return static_cast<long long>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * 65536;
    case 3: {
      const std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
      return static_cast<long long>(static_cast<std::int32_t>(u << 8) >> 8) * 256;
    }
    default: {
      const std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                              (std::uint32_t{p[3]} << 24);
      return static_cast<std::int32_t>(u);
    }
  }
}

double FloatSample(const std::uint8_t* p, unsigned bytes) {
  std::uint64_t u = 0;
  for (unsigned i = 0; i < bytes; ++i) u |= std::uint64_t{p[i]} << (8 * i);
  if (bytes == 4) {
    const auto bits = static_cast<std::uint32_t>(u);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// A value in 16-bit steps rounded half away from zero (std::round's way) and
// clipped; NaN has no value to keep.
std::int16_t RoundSample(double v) {
  return std::isnan(v) ? 0 : v <= -32768.0 ? -32768 : v >= 32767.0 ? 32767 : Clip(std::llround(v));
}

void PutSample(std::int16_t s, std::uint8_t* out) {
  const auto u = static_cast<std::uint16_t>(s);
  out[0] = static_cast<std::uint8_t>(u);
  out[1] = static_cast<std::uint8_t>(u >> 8);
}

// The channels' float samples times 32768, their mean.
double FloatMean(const std::uint8_t* in, unsigned channels, unsigned bytes) {
  double sum = 0;
  for (unsigned c = 0; c < channels; ++c) sum += FloatSample(in + c * bytes, bytes) * 32768.0;
  return sum / channels;
}

// The channels' integer samples in 1/65536 steps of a 16-bit sample, their sum.
long long IntegerSum(const std::uint8_t* in, unsigned channels, unsigned bytes) {
  long long sum = 0;
  for (unsigned c = 0; c < channels; ++c) sum += IntegerSample(in + c * bytes, bytes);
  return sum;
}

}  // namespace

bool ConvertibleFormat(const WaveFormat& format, std::uint16_t subFormatTag, SampleKind* kind) {
  const std::uint16_t tag = format.FormatTag == kExtensibleTag ? subFormatTag : format.FormatTag;
  unsigned bits = format.BitsPerSample;
  if (format.Channels < 1 || format.Channels > kMaxConvertChannels) return false;
  // Samples that do not fill whole bytes stand in the top bits of the bytes
  // that BlockAlign gives each: as PCM of that width they read the same.
  const unsigned containerBits =
      format.BlockAlign % format.Channels == 0 ? format.BlockAlign / format.Channels * 8 : 0;
  if (tag == kPcmTag && bits > 8 && bits % 8 != 0 && bits < containerBits && containerBits <= 32)
    bits = containerBits;
  if (tag == kPcmTag && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
    *kind = SampleKind{false, bits / 8};
    return true;
  }
  if (tag == kFloatTag && (bits == 32 || bits == 64)) {
    *kind = SampleKind{true, bits / 8};
    return true;
  }
  return false;
}

void ConvertFrames(const std::uint8_t* in, std::size_t frames, unsigned channels, SampleKind kind,
                   std::uint8_t* out) {
  for (std::size_t f = 0; f < frames; ++f) {
    std::int16_t s;
    if (kind.isFloat) {
      s = RoundSample(FloatMean(in, channels, kind.bytes));
    } else {
      const long long sum = IntegerSum(in, channels, kind.bytes);
      // The mean in 16-bit steps, rounded half away from zero, exactly.
      const long long d = static_cast<long long>(channels) * 65536;
      const long long magnitude = (std::llabs(sum) * 2 + d) / (2 * d);
      s = Clip(sum < 0 ? -magnitude : magnitude);
    }
    PutSample(s, out + 2 * f);
    in += channels * kind.bytes;
  }
}

void FramesToFloats(const std::uint8_t* in, std::size_t frames, unsigned channels, SampleKind kind,
                    float* out) {
  // Integer sums are exact; a float beyond this is a fault of the file that
  // the filter would spread over its neighbours (and infinity makes NaN).
  constexpr double kFloatLimit = 4 * 32768.0;
  for (std::size_t f = 0; f < frames; ++f) {
    double v;
    if (kind.isFloat) {
      v = FloatMean(in, channels, kind.bytes);
      v = std::isnan(v) ? 0 : std::clamp(v, -kFloatLimit, kFloatLimit);
    } else {
      v = static_cast<double>(IntegerSum(in, channels, kind.bytes)) / (channels * 65536.0);
    }
    out[f] = static_cast<float>(v);
    in += channels * kind.bytes;
  }
}

void FloatsToSamples(const float* in, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) PutSample(RoundSample(in[i]), out + 2 * i);
}

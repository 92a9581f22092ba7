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

}  // namespace

bool ConvertibleFormat(const WaveFormat& format, std::uint16_t subFormatTag, SampleKind* kind) {
  const std::uint16_t tag = format.FormatTag == kExtensibleTag ? subFormatTag : format.FormatTag;
  const unsigned bits = format.BitsPerSample;
  if (format.Channels < 1 || format.Channels > kMaxConvertChannels) return false;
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
      double sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += FloatSample(in + c * kind.bytes, kind.bytes) * 32768.0;
      const double mean = sum / channels;
      // std::round takes halves away from zero; NaN has no value to keep.
      s = std::isnan(mean)   ? 0
          : mean <= -32768.0 ? -32768
          : mean >= 32767.0  ? 32767
                             : Clip(std::llround(mean));
    } else {
      long long sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += IntegerSample(in + c * kind.bytes, kind.bytes);
      // The mean in 16-bit steps, rounded half away from zero, exactly.
      const long long d = static_cast<long long>(channels) * 65536;
      const long long magnitude = (std::llabs(sum) * 2 + d) / (2 * d);
      s = Clip(sum < 0 ? -magnitude : magnitude);
    }
    const auto u = static_cast<std::uint16_t>(s);
    out[2 * f] = static_cast<std::uint8_t>(u);
    out[2 * f + 1] = static_cast<std::uint8_t>(u >> 8);
    in += channels * kind.bytes;
  }
}

#include "wave/wave.h"

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFFu);
  Put16(out, v >> 16);
}

// Byte by byte: MinGW's GCC 12 at -O3 takes an insert into the reserved,
// empty vector for an overflow.
void PutId(std::vector<std::uint8_t>& out, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

constexpr std::uint32_t kFormatBytes = 16;
constexpr std::uint32_t kSmplBytes = 36 + 24;  // the header and one loop

}  // namespace

std::vector<std::uint8_t> BuildWaveFile(const std::vector<std::int16_t>& samples, std::uint32_t samplesPerSec,
                                        std::uint32_t samplePeriod, const WaveLoop& loop) {
  // At most 2^21 samples come from a dump: the sizes fit 32 bits.
  const auto dataBytes = static_cast<std::uint32_t>(2 * samples.size());
  const bool looped = loop.search == LoopSearch::kFound;
  std::vector<std::uint8_t> out;
  out.reserve(44 + dataBytes + 8 + kSmplBytes);
  PutId(out, "RIFF");
  Put32(out, 4 + 8 + kFormatBytes + 8 + dataBytes + (looped ? 8 + kSmplBytes : 0));
  PutId(out, "WAVE");

  PutId(out, "fmt ");
  Put32(out, kFormatBytes);
  Put16(out, 1);  // PCM
  Put16(out, 1);  // mono
  Put32(out, samplesPerSec);
  Put32(out, 2 * samplesPerSec);
  Put16(out, 2);
  Put16(out, 16);

  PutId(out, "data");
  Put32(out, dataBytes);
  for (std::int16_t s : samples) Put16(out, static_cast<std::uint16_t>(s));

  if (looped) {
    PutId(out, "smpl");
    Put32(out, kSmplBytes);
    Put32(out, 0);  // manufacturer
    Put32(out, 0);  // product
    Put32(out, samplePeriod);
    Put32(out, loop.unityNote);
    Put32(out, loop.pitchFraction);
    Put32(out, 0);  // SMPTE format
    Put32(out, 0);  // SMPTE offset
    Put32(out, 1);  // loops
    Put32(out, 0);  // sampler data
    Put32(out, 0);  // cue point id
    Put32(out, loop.type);
    Put32(out, loop.start);
    Put32(out, loop.end);
    Put32(out, 0);  // fraction
    Put32(out, 0);  // play count: endless
  }
  return out;
}

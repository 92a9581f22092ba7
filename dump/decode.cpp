#include "dump/decode.h"

#include <algorithm>

std::uint16_t WordOf(const std::uint8_t* pair, std::uint32_t bits) {
  return static_cast<std::uint16_t>(((std::uint32_t{pair[0]} << 7) | pair[1]) >> (14 - bits));
}

std::int16_t WordToSample(std::uint16_t word, std::uint32_t bits) {
  // The smallest sample that the truncating scale of SampleTo14 (and its
  // like for b bits) takes to the word: 0 is -32768, the largest word 32767.
  const std::uint32_t top = (1u << bits) - 1;
  const std::uint32_t u = (std::uint32_t{word} * 65535u + top - 1) / top;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(u) - 32768);
}

std::uint32_t RateOfPeriod(std::uint32_t period) {
  constexpr std::uint64_t kSecond = 1000000000;
  // The rates r with kSecond div r == period: lowest to highest.
  const std::uint64_t lowest = kSecond / (std::uint64_t{period} + 1) + 1;
  const std::uint64_t highest = kSecond / period;
  if (lowest > highest)
    return static_cast<std::uint32_t>((2 * kSecond + period) / (2 * std::uint64_t{period}));
  // The largest power of ten with a multiple among them: those multiples have
  // the most trailing zeros.
  std::uint64_t step = kSecond;
  while (highest / step * step < lowest) step /= 10;
  const std::uint64_t first = (lowest + step - 1) / step * step;
  const std::uint64_t last = highest / step * step;
  // Of those, the nearest to t = 2 * 10^9 / (2 * period + 1): the one at or
  // below t, or the next. Distances compare times 2 * period + 1, in
  // integers; no period of 21 bits has two at the same distance.
  const std::uint64_t odd = 2 * std::uint64_t{period} + 1;
  const std::uint64_t below = std::clamp(2 * kSecond / odd / step * step, first, last);
  const std::uint64_t above = std::min(below + step, last);
  const auto distance = [&](std::uint64_t r) {
    const std::uint64_t a = r * odd, b = 2 * kSecond;
    return a > b ? a - b : b - a;
  };
  return static_cast<std::uint32_t>(distance(above) < distance(below) ? above : below);
}

WaveLoop ReceivedLoop(const TDumpHeader& header, std::size_t words) {
  // A type the chunk names alike (0 forward, 1 alternating). "smpl" names
  // the loop's last word, the header the word after it.
  if (header.loopType > 1 || header.loopStart + 5 > header.loopEnd || header.loopEnd > words)
    return WaveLoop{};
  return WaveLoop{LoopSearch::kFound, 60, 0, header.loopType, header.loopStart, header.loopEnd - 1};
}

std::vector<std::uint8_t> ReceivedWaveFile(const TDumpHeader& header,
                                           const std::vector<std::uint16_t>& words) {
  std::vector<std::int16_t> samples(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) samples[i] = WordToSample(words[i], header.bits);
  return BuildWaveFile(samples, RateOfPeriod(header.period), header.period,
                       ReceivedLoop(header, words.size()));
}

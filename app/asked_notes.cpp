#include "app/asked_notes.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr std::int32_t kLastSampleNumber = 127;

// "126, 127, then 0 to 5": the runs of numbers as the sampler gets them.
std::string SentNumbers(std::int32_t first, std::size_t samples) {
  std::string text;
  std::size_t i = 0;
  while (i < samples) {
    const std::uint32_t from = (static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(i)) & 0x7Fu;
    const std::size_t run = std::min<std::size_t>(samples - i, 128 - from);
    const std::uint32_t to = from + static_cast<std::uint32_t>(run) - 1;
    text += i == 0 ? "" : ", then ";
    text += std::to_string(from);
    if (run == 2) text += ", " + std::to_string(to);
    if (run > 2) text += " to " + std::to_string(to);
    i += run;
  }
  return text;
}

}  // namespace

void WarnSampleNumbers(const TDumpSettings& given, std::size_t samples) {
  if (samples == 0) return;
  const std::int32_t first = given.smpNumber;
  // Counted on as the run counts them: unsigned, wrapping past 2^31 - 1.
  const auto last =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(samples - 1));
  const bool asTyped = first >= 0 && first <= kLastSampleNumber && last >= first && last <= kLastSampleNumber;
  if (asTyped) return;
  const std::string sent = SentNumbers(first, samples);
  if (samples == 1)
    PrintReason("warning: sample number %i: the sampler numbers its samples 0 to 127; it is sent as %s",
                static_cast<int>(first), sent.c_str());
  else
    PrintReason(
        "warning: sample numbers %i to %i: the sampler numbers its samples 0 to 127; they are sent as %s",
        static_cast<int>(first), static_cast<int>(last), sent.c_str());
}

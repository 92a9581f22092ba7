/*
 * Compares what the command line asked with what is used or sent, and prints a warning where they
 * differ. The checks keep no state and change neither the settings nor the wave. WarnFittedPoints
 * needs the settings from both before and after fitting, while the other two look at one set
 * alone. WarnSampleNumbers has SentNumbers write out the numbers that the sampler gets.
 */
#include "app/asked_notes.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/reason.h"

namespace {

constexpr std::int32_t kLastSampleNumber = 127;

// "126, 127, then 0 to 5": the runs of numbers as the sampler gets them.
std::string SentNumbers(std::int32_t first, std::size_t samples) {
  std::string text;
  std::size_t i = 0;
  // Each pass writes one run, which ends at 127 or with the last sample. With first 126 and 8
  // samples, the first pass has from 126 and run 2, the second from 0 and run 6. A first of -1
  // becomes 127, as the mask keeps the low 7 bits.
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

void WarnFittedPoints(const TDumpSettings& asked, const TDumpSettings& fitted, const TLoadedWave& wave) {
  const char* path = fitted.wavefile.c_str();
  const auto samples = static_cast<unsigned long>(wave.DataBytes / 2);
  // -u gave the end and the loop length wherever the line did not.
  const bool fromLoop = asked.useLoop && wave.Loop.search == LoopSearch::kFound;
  // A set bit in given means that the point was typed, so the warning then names the option and
  // not the loop.
  const bool endFromLoop = fromLoop && (asked.given & kGivenEnd) == 0;
  const bool loopFromLoop = fromLoop && (asked.given & kGivenLoop) == 0;
  if (asked.smpStart != 0 && fitted.smpStart != asked.smpStart)
    PrintReason("warning: %s: -s %i: not below the wave's %lu samples; start point %i is used", path,
                asked.smpStart, samples, fitted.smpStart);
  // The end is held against the fitted start, which may itself differ from the one asked.
  if (asked.smpEnd != 0 && fitted.smpEnd != asked.smpEnd) {
    if (endFromLoop)
      PrintReason(
          "warning: %s: the \"smpl\" loop's end %i is past the wave's %lu samples; end point %i is used",
          path, asked.smpEnd, samples, fitted.smpEnd);
    else if (asked.smpEnd < fitted.smpStart)
      PrintReason("warning: %s: -e %i: before the start point %i; end point %i is used", path, asked.smpEnd,
                  fitted.smpStart, fitted.smpEnd);
    else
      PrintReason("warning: %s: -e %i: past the wave's %lu samples; end point %i is used", path, asked.smpEnd,
                  samples, fitted.smpEnd);
  }
  if (asked.smpLoop != 0 && fitted.smpLoop != asked.smpLoop) {
    // Each text brings its own verb or colon, so that both run on into "not between" below.
    const std::string what = loopFromLoop
                                 ? "the \"smpl\" loop's length " + std::to_string(asked.smpLoop) + " is"
                                 : "-l " + std::to_string(asked.smpLoop) + ":";
    PrintReason("warning: %s: %s not between the start point %i and the end point %i; loop length %i is used",
                path, what.c_str(), fitted.smpStart, fitted.smpEnd, fitted.smpLoop);
  }
}

void WarnSampleName(const TDumpSettings& s) {
  for (const char* p = s.samplename; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte > 0x7E) {
      PrintReason(
          "warning: sample name \"%s\": bytes outside printable ASCII, which the sampler does not show as "
          "typed",
          s.samplename);
      // One line does for a name, however many such bytes follow.
      return;
    }
  }
}

void WarnSampleNumbers(const TDumpSettings& given, std::size_t samples) {
  // With no samples there is no last number: samples - 1 would wrap round.
  if (samples == 0) return;
  const std::int32_t first = given.smpNumber;
  // Counted on as the run counts them: unsigned, wrapping past 2^31 - 1.
  const auto last =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(samples - 1));
  // With first 126 and 8 samples, last is 133 and the warning is due. A last below first means
  // that the count wrapped.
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

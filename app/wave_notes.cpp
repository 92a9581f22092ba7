/*
 * Words what loading and checking a wave found: texts that explain a failure are returned to the
 * caller, while warnings and the conversion note go straight out through PrintReason. Descriptions
 * of faults and formats are first written into local buffers and then set into a longer line. The
 * limit checks work from DataBytes and SamplesPerSec and count two bytes a sample, so they expect
 * a wave that is already 16-bit mono.
 */
#include "app/wave_notes.h"

#include "app/reason.h"
#include "dump/messages.h"

std::string LoadFaultText(const char* path, const WaveFault& fault) {
  char text[256];
  DescribeWaveFault(fault, text, sizeof text);
  return ReasonText("%s: %s", path, text);
}

namespace {

const char* Plural(unsigned long n) { return n == 1 ? "" : "s"; }

}  // namespace

void WarnUnknownDataSize(const char* path, const WaveFault& fault) {
  if (!fault.sizeUnknown) return;
  PrintReason(
      "warning: %s: the \"data\" chunk declares 0x%lX bytes (a recording that stopped early); read to the "
      "end of the file: %lu bytes",
      path, static_cast<unsigned long>(kUnknownDataBytes), static_cast<unsigned long>(fault.endBytes));
}

void TellConversion(const char* path, const WaveFault& fault, std::uint32_t rate) {
  char text[128];
  DescribeConversion(fault.original, rate, text, sizeof text);
  PrintReason("%s", text);
  // With nothing left over the second line is skipped; the conversion line above is printed either
  // way.
  if (fault.partialBytes != 0) {
    const unsigned long frame = fault.frameBytes;
    PrintReason("%s: the \"data\" chunk ends in %lu byte%s of a partial frame (%lu bytes a frame), left out",
                path, static_cast<unsigned long>(fault.partialBytes), Plural(fault.partialBytes), frame);
  }
}

std::string FormatRefusal(const char* path, const WaveFormat& format, FormatCheck check) {
  if (format.ChunkBytes < kMinFormatBytes) {
    // Its zeros would read as a format, "0-bit mono PCM at 0 Hz".
    return ReasonText("%s: the \"fmt \" chunk is malformed: %lu bytes, where a format takes %lu", path,
                      static_cast<unsigned long>(format.ChunkBytes),
                      static_cast<unsigned long>(kMinFormatBytes));
  }
  char text[96];
  DescribeFormat(format, text, sizeof text);
  if (check == FormatCheck::kNoRate) {
    return ReasonText("%s: %s: 0 Hz is not a sample rate, so the wave cannot be sent", path, text);
  }
  SampleKind kind;
  // Both tests must hold: a format that cannot be converted, or one whose rate the header can
  // carry, gets the plain sox advice below. ConvertibleFormat needs somewhere to write kind, but
  // the result is not used here.
  if (format.SamplesPerSec > kMaxHeaderRate && ConvertibleFormat(format, format.SubFormatTag, &kind)) {
    // Kept at its rate, the sample header would carry another one.
    return ReasonText(
        "%s: %s; the sampler takes 16-bit mono PCM: send it with -x -f 22050 (a rate the sample header "
        "carries), or sox %s -b 16 -c 1 -r 22050 OUT.wav",
        path, text, path);
  }
  return ReasonText("%s: %s; the sampler takes 16-bit mono PCM: sox %s -b 16 -c 1 OUT.wav", path, text, path);
}

std::vector<std::string> DumpLimitLines(const TLoadedWave& wave) {
  std::vector<std::string> lines;
  const std::uint32_t samples = wave.DataBytes >> 1;
  if (samples > kMaxDumpSamples)
    lines.push_back(ReasonText("%lu samples; a sample dump carries at most %lu",
                               static_cast<unsigned long>(samples),
                               static_cast<unsigned long>(kMaxDumpSamples)));
  // Period and rate move in opposite directions, so the upper period limit catches rates that are
  // too low and the lower limit catches rates that are too high. Both tests add to the same list
  // as the length test, and an empty list means that no limit is broken.
  const std::uint32_t period = SamplePeriod(wave.Format.SamplesPerSec);
  if (period > kMaxDumpPeriod)
    lines.push_back(
        ReasonText("%lu Hz, a sample period of %lu ns; a sample dump carries at most %lu ns (477 Hz)",
                   static_cast<unsigned long>(wave.Format.SamplesPerSec), static_cast<unsigned long>(period),
                   static_cast<unsigned long>(kMaxDumpPeriod)));
  if (period < kMinDumpPeriod)
    lines.push_back(ReasonText(
        "%lu Hz, a sample period of 0 ns; a sample dump carries at least %lu ns (1000000000 Hz)",
        static_cast<unsigned long>(wave.Format.SamplesPerSec), static_cast<unsigned long>(kMinDumpPeriod)));
  return lines;
}

void WarnSamplerLimits(const TLoadedWave& wave, bool rateHint) {
  const std::uint32_t samples = wave.DataBytes >> 1;
  // Both ends of the range are accepted: the warning comes below the minimum or above the maximum,
  // and it does not stop the run.
  if (samples < kSamplerMinSamples || samples > kSamplerMaxSamples)
    PrintReason("warning: %lu sample%s; the S900/S950 takes %lu to %lu", static_cast<unsigned long>(samples),
                Plural(samples), static_cast<unsigned long>(kSamplerMinSamples),
                static_cast<unsigned long>(kSamplerMaxSamples));
  const std::uint32_t period = SamplePeriod(wave.Format.SamplesPerSec);
  if (period < kSamplerMinPeriod || period > kSamplerMaxPeriod)
    PrintReason(
        "warning: %lu Hz, a sample period of %lu ns; the S900/S950 takes %lu to %lu ns (2000 to 65535 Hz)",
        static_cast<unsigned long>(wave.Format.SamplesPerSec), static_cast<unsigned long>(period),
        static_cast<unsigned long>(kSamplerMinPeriod), static_cast<unsigned long>(kSamplerMaxPeriod));
  const std::uint32_t rate = wave.Format.SamplesPerSec;
  if (rate > kMaxHeaderRate) {
    // The field holds the rate times 2.5: tenths of a hertz are the field times 4.
    const unsigned long tenths = SampleHeaderRate(rate) * 4ul;
    // For a field of 55125, tenths is 220500, and the split by 10 prints 22050.0 Hz without
    // floating point.
    PrintReason("warning: %lu Hz: the sample header carries %lu.%lu Hz (rates up to %lu Hz fit it%s)",
                static_cast<unsigned long>(rate), tenths / 10, tenths % 10,
                static_cast<unsigned long>(kMaxHeaderRate), rateHint ? "; -f 22050 resamples to one" : "");
  }
}

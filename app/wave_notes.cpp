#include "app/wave_notes.h"

#include "app/settings.h"
#include "dump/dump.h"

void TellLoadFault(const char* path, const WaveFault& fault) {
  char text[256];
  DescribeWaveFault(fault, text, sizeof text);
  PrintReason("%s: %s", path, text);
}

void TellConversion(const WaveFormat& original, std::uint32_t rate) {
  char text[128];
  DescribeConversion(original, rate, text, sizeof text);
  PrintReason("%s", text);
}

void TellFormat(const char* path, const WaveFormat& format, int check) {
  char text[96];
  DescribeFormat(format, text, sizeof text);
  if (check == -4) {
    PrintReason("%s: %s: a sample rate of 0 cannot be sent", path, text);
    return;
  }
  PrintReason("%s: %s; the sampler takes 16-bit mono PCM: sox %s -b 16 -c 1 OUT.wav", path, text, path);
}

void TellDumpLimits(const TLoadedWave& wave) {
  const std::uint32_t samples = wave.DataBytes >> 1;
  if (samples > kMaxDumpSamples)
    PrintReason("%lu samples; a sample dump carries at most %lu", static_cast<unsigned long>(samples),
                static_cast<unsigned long>(kMaxDumpSamples));
  const std::uint32_t period = SamplePeriod(wave.Format.SamplesPerSec);
  if (period > kMaxDumpPeriod)
    PrintReason("%lu Hz, a sample period of %lu ns; a sample dump carries at most %lu ns (477 Hz)",
                static_cast<unsigned long>(wave.Format.SamplesPerSec), static_cast<unsigned long>(period),
                static_cast<unsigned long>(kMaxDumpPeriod));
}

void WarnSamplerLimits(const TLoadedWave& wave) {
  const std::uint32_t samples = wave.DataBytes >> 1;
  if (samples < kSamplerMinSamples || samples > kSamplerMaxSamples)
    PrintReason("warning: %lu samples; the S900/S950 takes %lu to %lu", static_cast<unsigned long>(samples),
                static_cast<unsigned long>(kSamplerMinSamples),
                static_cast<unsigned long>(kSamplerMaxSamples));
  const std::uint32_t period = SamplePeriod(wave.Format.SamplesPerSec);
  if (period < kSamplerMinPeriod || period > kSamplerMaxPeriod)
    PrintReason(
        "warning: %lu Hz, a sample period of %lu ns; the S900/S950 takes %lu to %lu ns (2000 to 65535 Hz)",
        static_cast<unsigned long>(wave.Format.SamplesPerSec), static_cast<unsigned long>(period),
        static_cast<unsigned long>(kSamplerMinPeriod), static_cast<unsigned long>(kSamplerMaxPeriod));
}

// Lines on standard error about the wave of a run: why it did not load or
// is refused (the reasons of its failure), and what the sampler will not take.
#pragma once

#include <string>
#include <vector>

#include "wave/wave.h"

// Why LoadWave failed (exit code 2).
std::string LoadFaultText(const char* path, const WaveFault& fault);

// A "data" chunk of unknown size, read to the end of the file: a warning.
void WarnUnknownDataSize(const char* path, const WaveFault& fault);

// What -x made 16-bit mono (and -f resampled to rate), and a partial frame
// it left out.
void TellConversion(const char* path, const WaveFault& fault, std::uint32_t rate);

// What the refused format is, and the conversion that fixes it (exit code 3).
std::string FormatRefusal(const char* path, const WaveFormat& format, FormatCheck check);

// Which of the dump header's fields the wave overflows (exit code 3), a line each.
std::vector<std::string> DumpLimitLines(const TLoadedWave& wave);

// One warning for each of the sampler's limits that the wave is outside, and
// for a rate that the sample header cannot carry; rateHint names -f there.
void WarnSamplerLimits(const TLoadedWave& wave, bool rateHint);

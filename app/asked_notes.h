// Warnings on standard error where what is sent differs from what the
// command line asked: each tells the value given and the value used.
#pragma once

#include <cstddef>

#include "app/settings.h"
#include "wave/wave.h"

// The sampler numbers its samples 0 to 127 and takes the low 7 bits of
// a number: one line when a number of the run is not sent as typed.
void WarnSampleNumbers(const TDumpSettings& given, std::size_t samples);

// One line for each point that the command line or -u's "smpl" loop gave and
// FitPoints moved: asked before fitting, fitted after. Defaults it moves
// (0 for none) are no news.
void WarnFittedPoints(const TDumpSettings& asked, const TDumpSettings& fitted, const TLoadedWave& wave);

// A name with bytes outside printable ASCII: the sampler shows ASCII.
void WarnSampleName(const TDumpSettings& s);

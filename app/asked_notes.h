// Warnings on standard error where what is sent differs from what the
// command line asked: each tells the value given and the value used.
#pragma once

#include <cstddef>

#include "app/settings.h"

// The sampler numbers its samples 0 to 127 and takes the low 7 bits of
// a number: one line when a number of the run is not sent as typed.
void WarnSampleNumbers(const TDumpSettings& given, std::size_t samples);

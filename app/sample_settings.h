// The settings of each sample of a run, fitted to its wave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/settings.h"
#include "dump/messages.h"
#include "wave/wave.h"

// text as a sample name: at most kMaxSamplename bytes, never cut inside a
// character.
void CutSampleName(char* out, const char* text);

// The sample name a wave file gives: its folder part and extension dropped,
// then cut as CutSampleName cuts.
void DefaultName(const char* wavefile, char* out);

// -u: the end, loop, replay and pitch of the wave's "smpl" loop, where the
// command line set none; before FitPoints. One line on stderr when there is
// no loop to take.
void UseSampleLoop(TDumpSettings& settings, const TLoadedWave& wave);

// The settings of sample index (0 the first file) of a run: the number
// counts on from smpNumber, and a further file is named after itself.
TDumpSettings SampleSettings(const TDumpSettings& given, std::size_t index);

// Fits start, end and loop to the sample count of a wave of dataBytes.
void FitPoints(TDumpSettings& settings, std::uint32_t dataBytes);

// What the sample header carries of the settings.
TSampleParams SampleParams(const TDumpSettings& settings);

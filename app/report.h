// What a run shows on standard output: the help screen, the version and
// the report of each sample.
#pragma once

#include <vector>

#include "app/settings.h"
#include "midi/port.h"
#include "wave/wave.h"

// The version line, after the banner, for --version.
void ShowVersion();

// The help screen, with the first kListedPorts ports of each direction.
void ShowHelp(const std::vector<TMidiPortInfo>& outputs, const std::vector<TMidiPortInfo>& inputs);
void ListPorts(const std::vector<TMidiPortInfo>& ports);
void PrintReport(const TDumpSettings& settings, const TLoadedWave& wave);

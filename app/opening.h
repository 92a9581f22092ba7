// Opening the ends of a run: the MIDI ports, and the file the stream or the
// received wave goes into. Each gives the run's failure when it does not open.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/settings.h"

class TFileLink;
class TMidiIn;
class TMidiOut;

// Turns -m's and -i's port addresses into the numbers of the ports listed
// under them (-1 where none is), before OpenPorts.
void ResolveAddresses(TDumpSettings& settings, const TMidiOut& midiOut, const TMidiIn* midiIn);
// Opens the MIDI out port and, when midiIn is given, the in port after it,
// dropping what waits there; the failure when one does not open.
// Receiving needs the in port's own device: one that opened another way is
// closed and refused, with who holds it.
std::optional<TRunFailure> OpenPorts(const TDumpSettings& settings, TMidiOut& midiOut, TMidiIn* midiIn,
                                     bool receiving = false);
// Opens the temporary file for the output path as typed (-w's, -g's wave
// file), refusing a target that is no regular file or is one of waves.
std::optional<TRunFailure> OpenOutputFile(const char* typed, const std::vector<std::string>& waves,
                                          TFileLink& file);
// -w -: standard output as TakeStandardOutput gave it; refused on a console.
std::optional<TRunFailure> OpenStandardOutput(std::FILE* stream, TFileLink& file);

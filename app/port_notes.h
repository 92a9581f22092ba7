// What standard error says of a port that another program holds: the way
// a run took around it, and why receiving cannot take one.
#pragma once

#include <string>

#include "midi/port.h"

// "pipewire (PID 812)", "process 812" when its name is not known, "another
// program" when the system does not say.
std::string HolderWords(const TMidiResult& busy);

// How to free a port that `busy` says is held: quit the program, or for a
// sound server's MIDI bridge the WirePlumber setting that turns it off.
std::string FreeingWords(const TMidiResult& busy);

// The line of a port opened another way: "MIDI out port 1 is held by
// pipewire (PID 812): sending through the ALSA sequencer" ("reading" for
// input), without the "wavlift: " that PrintReason adds.
std::string RouteNote(bool output, const std::string& port, const std::string& route,
                      const TMidiResult& busy);

// Why -g refuses an input port that opened another way (held, busy given)
// or that only the sequencer has (busy kOk, listed its name as listed).
std::string ReceiveRefusal(const std::string& port, const std::string& listed, const TMidiResult& busy);

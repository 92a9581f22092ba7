// -g: samples asked of the sampler, taken in over the two ports and
// written into wave files.
#pragma once

#include "app/settings.h"

class TMidiBackend;
class TMidiOut;

// -g: the sample asked for, received into the wave file; gives the exit
// code. Every refusal comes before a port opens.
int ReceiveToFile(int argc, const char* const* argv, const TDumpSettings& s, TMidiOut& midiOut,
                  TMidiBackend& midi);

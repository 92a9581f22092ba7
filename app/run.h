// One whole run of the tool.
#pragma once

class TMidiBackend;

// One whole run over the MIDI ports of midi; gives the exit code (app/errors.h).
int RunWavlift(int argc, const char* const* argv, TMidiBackend& midi);

// Windows: the winmm devices.
#include "midi/system.h"
#include "midi/winmm/winmm_midi.h"

std::unique_ptr<TMidiBackend> SystemMidi() { return WinmmMidi(); }

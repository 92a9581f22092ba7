// Linux: the raw ALSA ports.
#include "midi/alsa/alsa_raw.h"
#include "midi/system.h"

std::unique_ptr<TMidiBackend> SystemMidi() { return AlsaRawMidi(); }

// Raw ALSA MIDI: the subdevices of every card, addressed "hw:C,D,S".
#pragma once

#include <memory>

#include "midi/port.h"

std::unique_ptr<TMidiBackend> AlsaRawMidi();

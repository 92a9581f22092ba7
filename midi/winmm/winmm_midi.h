// winmm: the MIDI devices of Windows, numbered as winmm numbers them.
#pragma once

#include <memory>

#include "midi/port.h"

std::unique_ptr<TMidiBackend> WinmmMidi();

// The MIDI support of the system the program runs on, as one backend: each
// platform's file (midi/system_linux.cpp, midi/system_windows.cpp), which
// CMake picks, says which backends it holds and how they combine.
#pragma once

#include <memory>

#include "midi/port.h"

std::unique_ptr<TMidiBackend> SystemMidi();

// How a raw port is listed: its ALSA name and its id, within the help
// screen's column.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "midi/port.h"

// The id always fits: the name gives way to it, the whole at most 31 characters.
inline std::string PortName(const char* label, const char* hwId) {
  char name[kPortNameBytes];
  const int room = static_cast<int>(kPortNameBytes - 2 - std::strlen(hwId));
  std::snprintf(name, sizeof name, "%.*s %s", room, label, hwId);
  return name;
}

// How a port is listed: its ALSA name and its id, within the 32 bytes of the
// capability record.
#pragma once

#include <cstdio>
#include <cstring>

#include "midi/alsa/platform_types.h"

namespace midiplat {

// The id always fits: the name gives way to it, the whole at most 31 characters.
inline void PortName(const char* label, const char* hwId, char (&name)[kNameBytes]) {
  const int room = static_cast<int>(kNameBytes - 2 - std::strlen(hwId));
  std::snprintf(name, kNameBytes, "%.*s %s", room, label, hwId);
}

}  // namespace midiplat

// A scriptable stand-in for the MIDI output services: it records every call
// with its arguments, the bytes of each long message and when it ran.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/platform.h"

namespace fake {

using Clock = std::chrono::steady_clock;

struct Call {
  std::string name;    // "open", "close", "prepare", "long", "unprepare", "short", "reset", "caps", "count"
  int device = 0;      // open, caps
  std::string listed;  // open: the name in the entry it was given; "(none)" for none
  midiplat::HMIDIOUT handle = nullptr;
  std::vector<std::uint8_t> bytes;  // long: the message; short: the packed bytes
  Clock::time_point start;
  Clock::time_point finished;  // long: when kHeaderDone was set
};

struct Script {
  std::vector<std::string> names;     // one per device
  midiplat::MMRESULT openResult = 0;  // for any device the fake has
  midiplat::MMRESULT longResult = 0;
  std::chrono::nanoseconds perByte{0};           // simulated wire time
  std::vector<midiplat::MMRESULT> closeResults;  // consumed in order; then 0
  // Faults of one long message, counted from 0 over the run; -1: none.
  int refuseAt = -1;  // midiOutLongMsg refuses it with kError
  int hangAt = -1;    // taken, and never finished until a reset
  int signalAt = -1;  // signal is raised as it is handed over
  int signal = 0;
};

// A script of devices with these names, all else as in Script{}; or of
// count devices named "Port 0", "Port 1", ...
Script Devices(std::vector<std::string> names);
Script Devices(int count);

// Sets the script and forgets earlier calls.
void Reset(const Script& script = Script{});
const std::vector<Call>& Calls();

// Names of the calls, in order, without "count" and "caps".
std::vector<std::string> CallNames();

// Bytes of every long message the device took, concatenated in order.
std::vector<std::uint8_t> Stream();

}  // namespace fake

// A scriptable stand-in for the MIDI services: it records every call with
// its arguments, the bytes of each long message and when it ran, and plays
// the other end of the cable when the script gives it one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "midi/platform.h"

namespace fake {

using Clock = std::chrono::steady_clock;

struct Call {
  // Output: "open", "close", "prepare", "long", "unprepare", "short", "reset", "caps", "count";
  // input: "in open", "in close", "expect", "read", "discard", "in caps", "in count".
  std::string name;
  int device = 0;      // open, caps, in open, in caps
  std::string listed;  // open, in open: the name in the entry it was given; "(none)" for none
  midiplat::HMIDIOUT handle = nullptr;
  midiplat::HMIDIIN input = nullptr;
  std::vector<std::uint8_t> bytes;  // long: the message; short: the packed bytes; read: what it gave
  std::uint32_t size = 0;           // expect: n; read: the timeout in ms
  midiplat::MMRESULT result = 0;    // read
  Clock::time_point start;
  Clock::time_point finished;  // long: when kHeaderDone was set; read: when it returned
};

// Input that arrives no sooner than `after` from the moment it is timed
// from. A read hands over one piece at most (a part of it when it asks for
// fewer bytes), so a piece is what one read of the port gets.
struct Piece {
  std::chrono::microseconds after{0};
  std::vector<std::uint8_t> bytes;
};

// The other end of a two-way cable: called with every long message once the
// wire has finished it; the pieces it gives are timed from that moment and
// reach input device 0 while it is open (a closed port loses them).
using Sampler = std::function<std::vector<Piece>(const std::vector<std::uint8_t>& message)>;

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

  std::vector<std::string> inputs;      // one per input device
  midiplat::MMRESULT inOpenResult = 0;  // for any input device the fake has
  std::vector<Piece> input;             // arrives on an input device, timed from its open
  Sampler sampler;
  // Faults of one read, counted from 0 over the run; -1: none.
  int failReadAt = -1;  // the read gives readResult at once
  midiplat::MMRESULT readResult = midiplat::kError;
  int signalReadAt = -1;  // signal is raised as the read begins, which ends it with nothing
};

// A script of devices with these names, all else as in Script{}; or of
// count devices named "Port 0", "Port 1", ...
Script Devices(std::vector<std::string> names);
Script Devices(int count);

// Sets the script and forgets earlier calls.
void Reset(const Script& script = Script{});
const std::vector<Call>& Calls();

// Names of the calls, in order, without the counts and caps of either direction.
std::vector<std::string> CallNames();

// Bytes of every long message the device took, concatenated in order.
std::vector<std::uint8_t> Stream();

}  // namespace fake

// The benchmarks' MIDI device: one port, "Bench", that takes a set time per
// byte to finish a long message and keeps only counts of what it was given,
// so that a run costs no memory or time beyond the product's own.
#pragma once

#include <chrono>
#include <cstdint>

namespace benchdev {

struct Mode {
  std::chrono::nanoseconds perByte{0};  // 0: finished at once
  // Finish on a thread of its own while the caller polls, like a driver that
  // completes in the background; otherwise within midiOutLongMsg, as ALSA does.
  bool ownThread = false;
};

struct Totals {
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
};

// Sets the mode for the next messages and zeroes the totals.
void Reset(const Mode& mode);
Totals Sent();

}  // namespace benchdev

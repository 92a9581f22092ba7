// The benchmarks' MIDI backend: one port, "Bench", that takes a set time per
// byte to finish a message and keeps only counts of what it was given, so
// that a run costs no memory or time beyond the product's own. Its input
// port, "Bench in", can play a sampler that acknowledges the dump header
// and each block.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/port.h"

namespace benchdev {

using Clock = std::chrono::steady_clock;

struct Mode {
  std::chrono::nanoseconds perByte{0};  // 0: finished at once
  // Finish on a thread of its own while the caller sleeps until it is woken,
  // like a winmm driver that signals an event; otherwise within the send,
  // sleeping, as ALSA's drain does.
  bool ownThread = false;
  // The sampler's ACK to a dump header or block: ready this long after the
  // message's wire time, and then on the input for its own wire time (the
  // same per byte); a negative delay: no answer.
  std::chrono::nanoseconds answerAfter{-1};
};

struct Totals {
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
  // How much later than their wire time the device's sleeps ended, summed:
  // the system's wake-up latency, which a real driver has too.
  std::chrono::nanoseconds late{0};
  // The same for the reads, from the answer's arrival (or the read's
  // timeout). An answer is due a set time after the message's wire time,
  // not after the late wake-up that follows it: the sampler does not wait
  // for the host, so in closed loop that lateness is hidden in the delay.
  std::chrono::nanoseconds lateAnswers{0};
};

class TBenchMidi : public TMidiBackend {
 public:
  explicit TBenchMidi(const Mode& mode) : mode_(mode) {}

  std::vector<TMidiPortInfo> OutPorts() override { return {{"Bench", "bench"}}; }
  std::vector<TMidiPortInfo> InPorts() override { return {{"Bench in", "bench"}}; }
  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) override;
  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) override;

  Totals Sent() const { return totals_; }

 private:
  friend class TBenchOutPort;
  friend class TBenchInPort;

  Mode mode_;
  Totals totals_;
  // When the answer to the message last sent has come in whole; none
  // pending at the epoch.
  Clock::time_point answerAt_{};
};

}  // namespace benchdev

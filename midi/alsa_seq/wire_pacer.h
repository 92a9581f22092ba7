// The sequencer cannot tell when bytes have left the wire, and the bridge to
// a raw port drops an event that overflows its one-page buffer. So one
// message is in flight at a time: a send returns once its bytes have had
// their time on the wire, 320 us a byte at 31,250 baud, and 1 ms more. The
// previous bytes are then done when the next are handed over, so each
// message's time counts from its own handing over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "midi/port.h"

namespace alsaseq {

// The clock the pacer reads and sleeps on; the tests give one of their own.
class TWireClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~TWireClock() = default;
  virtual time_point Now() = 0;
  // May return early; the pacer reads the clock again.
  virtual void SleepUntil(time_point when) = 0;
};

// The system's monotonic clock.
TWireClock& SystemClock();

constexpr std::chrono::microseconds kByteTime{320};
constexpr std::chrono::microseconds kWireMargin{1000};

class TWirePacer {
 public:
  explicit TWirePacer(TWireClock& clock) : clock_(clock) {}

  // Called once `bytes` were handed over: returns when they are done.
  void Sent(std::size_t bytes);

 private:
  TWireClock& clock_;
};

// An output port that hands each message to `deliver` whole and returns
// once the pacer lets it: the sequencer's, and the bench's without one.
// SendShort hands on the message's bytes (as many as its status takes) the
// same way; Reset has nothing to drop, since nothing is ever held.
using TDeliver = std::function<TMidiResult(const std::uint8_t* bytes, std::size_t n)>;
std::unique_ptr<TMidiOutPort> PacedOutPort(TDeliver deliver, TWireClock& clock);

// The bytes a channel or system message of that status takes, 0 for a byte
// that is no status.
std::size_t ShortMessageBytes(std::uint8_t status);

}  // namespace alsaseq

#include "midi/alsa_seq/wire_pacer.h"

#include <thread>

namespace alsaseq {

namespace {

class TSteadyClock : public TWireClock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(time_point when) override { std::this_thread::sleep_until(when); }
};

}  // namespace

TWireClock& SystemClock() {
  static TSteadyClock clock;
  return clock;
}

void TWirePacer::Sent(std::size_t bytes) {
  if (bytes == 0) return;
  // The bytes reached the sequencer before this reading, so their wire time
  // counts from it at the latest.
  const TWireClock::time_point done = clock_.Now() + kByteTime * static_cast<long>(bytes) + kWireMargin;
  for (TWireClock::time_point now = clock_.Now(); now < done; now = clock_.Now()) clock_.SleepUntil(done);
}

}  // namespace alsaseq

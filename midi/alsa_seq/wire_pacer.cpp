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

namespace {

class TPacedOutPort : public TMidiOutPort {
 public:
  TPacedOutPort(TDeliver deliver, TWireClock& clock) : deliver_(std::move(deliver)), pacer_(clock) {}

  TMidiResult Send(const std::uint8_t* bytes, std::size_t n) override {
    if (closed_) return NotOpen();
    TMidiResult result = deliver_(bytes, n);
    if (result.Ok()) pacer_.Sent(n);
    return result;
  }

  TMidiResult SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
    const std::uint8_t bytes[3] = {status, data1, data2};
    const std::size_t n = ShortMessageBytes(status);
    if (n == 0) {
      TMidiResult result;
      result.status = TMidiStatus::kFailed;
      result.text = "not a status byte";
      return result;
    }
    return Send(bytes, n);
  }

  TMidiResult Reset() override { return closed_ ? NotOpen() : TMidiResult{}; }

  TMidiResult Close() override {
    if (closed_) return NotOpen();
    closed_ = true;
    deliver_ = nullptr;  // lets go of what it holds: the sequencer connection
    return TMidiResult{};
  }

 private:
  static TMidiResult NotOpen() {
    TMidiResult result;
    result.status = TMidiStatus::kNotOpen;
    result.text = "the port is not open";
    return result;
  }

  TDeliver deliver_;
  TWirePacer pacer_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<TMidiOutPort> PacedOutPort(TDeliver deliver, TWireClock& clock) {
  return std::make_unique<TPacedOutPort>(std::move(deliver), clock);
}

std::size_t ShortMessageBytes(std::uint8_t status) {
  // Program change and channel pressure (Cx, Dx) carry one data byte, the
  // other channel messages two; system messages are sent alone.
  return status < 0x80 ? 0 : status >= 0xF0 ? 1 : (status & 0xE0) == 0xC0 ? 2 : 3;
}

}  // namespace alsaseq

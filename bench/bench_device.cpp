/*
 * Plays a MIDI output and input port by sleeping for the time real hardware would take. Send works
 * out when the message would be off the wire, sleeps until then on the caller's thread or a second
 * one, and for messages of two set lengths notes in answerAt_ when a reply is due. Read waits for
 * that moment and hands over the reply bytes. Both ports hold a reference to the TBenchMidi that
 * made them and keep the totals and the pending answer there, so it must outlive them; one answer
 * can be pending at a time.
 */
#include "bench_device.h"

#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace benchdev {
namespace {

constexpr std::uint8_t kAck[] = {0xF0, 0x7E, 0x7F, 0xF7};

// Sleeps until end on CLOCK_MONOTONIC (steady_clock's), as a driver waiting
// for its hardware does; adds how late it woke to late.
void SleepUntil(Clock::time_point end, std::chrono::nanoseconds& late) {
  const auto since = end.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  // The deadline is absolute, so a sleep cut short by a signal resumes towards the same end
  // instead of starting its length again.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  const auto woke = Clock::now();
  if (woke > end) late += woke - end;
}

TMidiResult NoSuchPort() { return TMidiResult{TMidiStatus::kNoSuchPort, 0, "", 0, ""}; }

}  // namespace

class TBenchOutPort : public TMidiOutPort {
 public:
  explicit TBenchOutPort(TBenchMidi& midi) : midi_(midi) {}

  TMidiResult Send(const std::uint8_t*, std::size_t n) override {
    const Mode& mode = midi_.mode_;
    const auto end = Clock::now() + mode.perByte * n;
    ++midi_.totals_.messages;
    midi_.totals_.bytes += n;
    // A dump header or a block: the sampler answers it.
    const bool answered = n == 19 || n == 122;
    // At 320 us a byte and a 1 ms delay, the four reply bytes are in 1 + 1.28 = 2.28 ms after end.
    if (answered && mode.answerAfter.count() >= 0)
      midi_.answerAt_ = end + mode.answerAfter + mode.perByte * sizeof kAck;
    if (!mode.ownThread) {
      if (end > Clock::now()) SleepUntil(end, midi_.totals_.late);
      return TMidiResult{};
    }
    // Sleeps until the wire thread signals, then the flag decides, as the
    // winmm backend does with its event.
    bool done = false;
    std::thread wire([this, end, &done] {
      if (end > Clock::now()) SleepUntil(end, midi_.totals_.late);
      {
        // Setting the flag under the lock keeps the signal from falling between the waiter's check
        // and its sleep, where it would be lost.
        const std::lock_guard<std::mutex> hold(doneLock_);
        done = true;
      }
      doneSignal_.notify_one();
    });
    {
      std::unique_lock<std::mutex> hold(doneLock_);
      doneSignal_.wait(hold, [&done] { return done; });
    }
    // Joined before returning because the thread refers to done on this stack and adds to the
    // totals that are read later.
    wire.join();
    return TMidiResult{};
  }

  TMidiResult SendShort(std::uint8_t, std::uint8_t, std::uint8_t) override { return TMidiResult{}; }
  TMidiResult Reset() override { return TMidiResult{}; }
  TMidiResult Close() override { return TMidiResult{}; }

 private:
  TBenchMidi& midi_;
  std::mutex doneLock_;
  std::condition_variable doneSignal_;
};

class TBenchInPort : public TMidiInPort {
 public:
  explicit TBenchInPort(TBenchMidi& midi) : midi_(midi) {}

  void Expect(std::size_t, std::size_t) override {}

  // Sleeps until the pending answer is in, or for the time asked.
  TMidiResult Read(std::uint8_t* buffer, std::size_t size, std::chrono::milliseconds timeout,
                   std::size_t& got) override {
    got = 0;
    Clock::time_point& answerAt = midi_.answerAt_;
    const auto until = Clock::now() + timeout;
    const bool pending = answerAt != Clock::time_point{};
    // An answer due after the timeout stays pending, so a later Read can still collect it.
    if (!pending || answerAt > until) {
      SleepUntil(until, midi_.totals_.lateAnswers);
      return TMidiResult{TMidiStatus::kTimedOut, 0, "", 0, ""};
    }
    if (answerAt > Clock::now()) SleepUntil(answerAt, midi_.totals_.lateAnswers);
    answerAt = Clock::time_point{};
    if (size < sizeof kAck) return TMidiResult{TMidiStatus::kFailed, 0, "", 0, ""};
    for (std::size_t i = 0; i < sizeof kAck; ++i) buffer[i] = kAck[i];
    got = sizeof kAck;
    return TMidiResult{};
  }

  void Discard() override { midi_.answerAt_ = Clock::time_point{}; }

 private:
  TBenchMidi& midi_;
};

std::unique_ptr<TMidiOutPort> TBenchMidi::OpenOut(const TMidiPortRef& port, TMidiOpened& how) {
  if (port.number != 0) {
    how.result = NoSuchPort();
    return nullptr;
  }
  return std::make_unique<TBenchOutPort>(*this);
}

std::unique_ptr<TMidiInPort> TBenchMidi::OpenIn(const TMidiPortRef& port, TMidiOpened& how) {
  if (port.number != 0) {
    how.result = NoSuchPort();
    return nullptr;
  }
  return std::make_unique<TBenchInPort>(*this);
}

}  // namespace benchdev

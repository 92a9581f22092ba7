#include "app/links.h"

#include <algorithm>
#include <chrono>

#include "app/errors.h"
#include "app/host.h"
#include "app/reason.h"
#include "midi/midi_in.h"
#include "midi/midi_out.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps no longer than this at a time, so that a stop asked for from another
// thread (Windows runs its Ctrl-C handler on one) ends a pause this soon.
constexpr std::chrono::milliseconds kStopSlice{10};

}  // namespace

void WaitMilliseconds(std::uint32_t ms, const TStopFlag& stop) {
  // A monotonic clock finer than a millisecond: a 1 ms tick could end the
  // wait up to 1 ms early.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (stop.load() == 0) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return;
    // Polling the last stretch ends the wait within a clock reading or two of
    // its end. It costs under 0.5 % of a run's time on Linux (200 us after
    // each 39 ms packet and 5 ms pause), about 1 % on Windows (500 us).
    if (end - now > kSleepLateness) SleepUntil(std::min(now + kStopSlice, end - kSleepLateness));
  }
}

bool TPortLink::Send(const std::uint8_t* bytes, int length) {
  // A whole message is three bytes at least; shorter is the end of one.
  return length >= 3 ? out_.SendLongMessage(bytes, length) : out_.SendPart(bytes, length);
}

void TPortLink::Discard() {
  if (in_ != nullptr) in_->Discard();
}

void TPortLink::Expect(std::size_t next, std::size_t then) {
  if (in_ != nullptr) in_->Expect(next, then);
}

TInput TPortLink::Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) {
  if (in_ == nullptr) return TInput::kNothing;
  const Clock::time_point end = Clock::now() + timeout;
  // In slices, so that a stop from another thread, or a signal that came just
  // before a wait began, ends the wait this soon.
  for (;;) {
    if (stop_.load() != 0) return TInput::kStopped;
    const Clock::time_point now = Clock::now();
    if (now >= end) return TInput::kNothing;
    const auto slice = std::min(std::chrono::ceil<std::chrono::milliseconds>(end - now), kStopSlice);
    const ReadOutcome got = in_->Read(slice, in);
    if (got == ReadOutcome::kBytes) return TInput::kBytes;
    if (got == ReadOutcome::kFailed) return TInput::kFailed;
  }
}

TRunFailure TPortLink::SendFailure() const {
  char text[256];
  TMidiOut::ResultText(out_.SendResult, text, sizeof text);
  return {RunError::kSendFailed, port_, "", {ReasonText("MIDI out port %i: %s", port_, text)}};
}

TRunFailure TPortLink::ReadFailure() const {
  char text[256];
  TMidiIn::ResultText(in_ != nullptr ? in_->ReadResult : TMidiResult{}, text, sizeof text);
  return {RunError::kReadFailed, inPort_, "", {ReasonText("MIDI in port %i: %s", inPort_, text)}};
}

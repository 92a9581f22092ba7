#include "bench_device.h"

#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "midi/platform.h"

namespace midiplat {
struct OutputDevice {
  int number;
};
}  // namespace midiplat

namespace benchdev {
namespace {

using Clock = std::chrono::steady_clock;

Mode mode;
Totals totals;
midiplat::OutputDevice device{0};
std::thread wire;
// The wire thread's "done" signal, as winmm's event would give it.
std::mutex doneLock;
std::condition_variable doneSignal;

// Sleeps until end on CLOCK_MONOTONIC (steady_clock's), as a driver waiting
// for its hardware does; adds how late it woke to the totals.
void SleepUntil(Clock::time_point end) {
  const auto since = end.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  const auto woke = Clock::now();
  if (woke > end) totals.late += woke - end;
}

}  // namespace

void Reset(const Mode& m) {
  if (wire.joinable()) wire.join();
  mode = m;
  totals = Totals{};
}

Totals Sent() { return totals; }

}  // namespace benchdev

namespace midiplat {

using benchdev::mode;
using benchdev::wire;

unsigned midiOutGetNumDevs() { return 1; }

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  if (device != 0) return kBadDeviceId;
  static const char kName[] = "Bench";
  for (unsigned i = 0; i < sizeof kName; ++i) caps->szPname[i] = kName[i];
  return kNoError;
}

MMRESULT midiOutOpen(HMIDIOUT* handle, int device, const MIDIOUTCAPSA*) {
  if (device != 0) return kBadDeviceId;
  *handle = &benchdev::device;
  return kNoError;
}

MMRESULT midiOutClose(HMIDIOUT handle) { return handle == &benchdev::device ? kNoError : kInvalidHandle; }

MMRESULT midiOutPrepareHeader(HMIDIOUT, MIDIHDR* header) {
  header->dwFlags |= kHeaderPrepared;
  return kNoError;
}

MMRESULT midiOutLongMsg(HMIDIOUT, MIDIHDR* header) {
  const auto end = benchdev::Clock::now() + mode.perByte * header->dwBufferLength;
  ++benchdev::totals.messages;
  benchdev::totals.bytes += header->dwBufferLength;
  if (mode.ownThread) {
    wire = std::thread([header, end] {
      if (end > benchdev::Clock::now()) benchdev::SleepUntil(end);
      {
        const std::lock_guard<std::mutex> hold(benchdev::doneLock);
        header->dwFlags |= kHeaderDone;
      }
      benchdev::doneSignal.notify_one();
    });
    return kNoError;
  }
  if (end > benchdev::Clock::now()) benchdev::SleepUntil(end);
  header->dwFlags |= kHeaderDone;
  return kNoError;
}

bool midiOutWaitDone(HMIDIOUT, MIDIHDR* header, std::uint32_t) {
  // Sleeps until the wire thread signals, then the flag decides, as the
  // winmm backend does with its event.
  std::unique_lock<std::mutex> hold(benchdev::doneLock);
  benchdev::doneSignal.wait(hold, [header] { return (header->dwFlags & kHeaderDone) != 0; });
  return true;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT, MIDIHDR* header) {
  if (wire.joinable()) wire.join();
  header->dwFlags &= ~kHeaderPrepared;
  return kNoError;
}

MMRESULT midiOutShortMsg(HMIDIOUT, std::uint32_t) { return kNoError; }

MMRESULT midiOutReset(HMIDIOUT) { return kNoError; }

void midiOutGetErrorText(MMRESULT, char* text, unsigned size) {
  if (size > 0) text[0] = '\0';
}

void midiOutGetOpenErrorText(const MIDIOUTCAPSA*, MMRESULT result, char* text, unsigned size) {
  midiOutGetErrorText(result, text, size);
}

}  // namespace midiplat

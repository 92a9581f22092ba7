/*
 * Implements the midiplat calls over one output and one input device that exist only as timing.
 * midiOutLongMsg works out when a message would have left the wire, then sleeps until that moment
 * itself or leaves the sleep to a thread that midiOutWaitDone waits for. It also notes when the
 * answer is due, which midiInRead waits for and hands out. The mode, the totals, the pending
 * answer and the thread are shared by all calls, so Reset belongs before a run and Sent after it.
 */
#include "bench_device.h"

#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "midi/platform.h"

namespace midiplat {
// A handle is the address of the one object of this type, and midiOutClose knows it by that
// address.
struct OutputDevice {
  int number;
};
struct InputDevice {
  int number;
};
}  // namespace midiplat

namespace benchdev {
namespace {

using Clock = std::chrono::steady_clock;

Mode mode;
Totals totals;
midiplat::OutputDevice device{0};
midiplat::InputDevice input{0};
// The length counts too: midiOutLongMsg adds the wire time of these four bytes to the moment the
// answer is in, 1.28 ms at 320 us a byte.
constexpr std::uint8_t kAck[] = {0xF0, 0x7E, 0x7F, 0xF7};
// When the answer to the message last sent has come in whole; none pending
// at the epoch.
Clock::time_point answerAt{};
// Holds one message's thread at a time. Assigning to a std::thread that is still joinable ends the
// program, so midiOutUnprepareHeader has to join it before the next long message.
std::thread wire;
// The wire thread's "done" signal, as winmm's event would give it.
std::mutex doneLock;
std::condition_variable doneSignal;

// Sleeps until end on CLOCK_MONOTONIC (steady_clock's), as a driver waiting
// for its hardware does; adds how late it woke to late.
void SleepUntil(Clock::time_point end, std::chrono::nanoseconds& late) {
  // timespec wants whole seconds and a rest under 10^9 ns: 12.5 s becomes 12 and 500,000,000.
  const auto since = end.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  // The end is an absolute time, so going back to sleep after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  const auto woke = Clock::now();
  if (woke > end) late += woke - end;
}

}  // namespace

void Reset(const Mode& m) {
  // The thread adds to totals.late, so it must have ended before the totals are zeroed.
  if (wire.joinable()) wire.join();
  mode = m;
  totals = Totals{};
  answerAt = Clock::time_point{};
}

// Copied without a lock: complete once the last message is unprepared, since that joins the thread
// that adds to late.
Totals Sent() { return totals; }

}  // namespace benchdev

namespace midiplat {

using benchdev::mode;
using benchdev::wire;

unsigned midiOutGetNumDevs() { return 1; }

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  if (device != 0) return kBadDeviceId;
  static const char kName[] = "Bench";
  // sizeof counts the terminating zero, so the copy ends the string as well.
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
  // Taken on entry, so the bookkeeping below falls within the wire time. A 122-byte block at 320
  // us a byte ends 39.04 ms from here.
  const auto end = benchdev::Clock::now() + mode.perByte * header->dwBufferLength;
  ++benchdev::totals.messages;
  benchdev::totals.bytes += header->dwBufferLength;
  // A dump header or a block: the sampler answers it.
  const bool answered = header->dwBufferLength == 19 || header->dwBufferLength == 122;
  // Set by the calling thread before any sleep, so the wire thread never touches it. For a
  // 122-byte block at 320 us a byte and a delay of 1 ms, the answer is in after 39.04 + 1 + 1.28 =
  // 41.32 ms.
  if (answered && mode.answerAfter.count() >= 0)
    benchdev::answerAt = end + mode.answerAfter + mode.perByte * sizeof benchdev::kAck;
  if (mode.ownThread) {
    // The thread keeps the header's address, so the header must live until midiOutUnprepareHeader
    // has joined the thread.
    wire = std::thread([header, end] {
      if (end > benchdev::Clock::now()) benchdev::SleepUntil(end, benchdev::totals.late);
      {
        // The flag changes under the lock that the waiter holds while it tests it; otherwise the
        // signal could fall between its test and its sleep and be lost.
        const std::lock_guard<std::mutex> hold(benchdev::doneLock);
        header->dwFlags |= kHeaderDone;
      }
      benchdev::doneSignal.notify_one();
    });
    return kNoError;
  }
  if (end > benchdev::Clock::now()) benchdev::SleepUntil(end, benchdev::totals.late);
  header->dwFlags |= kHeaderDone;
  return kNoError;
}

bool midiOutWaitDone(HMIDIOUT, MIDIHDR* header, std::uint32_t) {
  // Sleeps until the wire thread signals, then the flag decides, as the
  // winmm backend does with its event.
  std::unique_lock<std::mutex> hold(benchdev::doneLock);
  // When the message finished within midiOutLongMsg the flag is already set and this returns at
  // once. The timeout is not used.
  benchdev::doneSignal.wait(hold, [header] { return (header->dwFlags & kHeaderDone) != 0; });
  return true;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT, MIDIHDR* header) {
  // Joined first, so that the thread is done with the header before its flags change and the
  // caller may reuse it.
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

unsigned midiInGetNumDevs() { return 1; }

MMRESULT midiInGetDevCapsA(int device, MIDIINCAPSA* caps) {
  if (device != 0) return kBadDeviceId;
  static const char kName[] = "Bench in";
  for (unsigned i = 0; i < sizeof kName; ++i) caps->szPname[i] = kName[i];
  return kNoError;
}

MMRESULT midiInOpen(HMIDIIN* handle, int device, const MIDIINCAPSA*) {
  if (device != 0) return kBadDeviceId;
  *handle = &benchdev::input;
  return kNoError;
}

void midiInGetOpenErrorText(const MIDIINCAPSA*, MMRESULT result, char* text, unsigned size) {
  midiOutGetErrorText(result, text, size);
}

void midiInExpect(HMIDIIN, std::uint32_t) {}

// Sleeps until the pending answer is in, or for the time asked.
MMRESULT midiInRead(HMIDIIN, std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeoutMs,
                    std::uint32_t* got) {
  *got = 0;
  const auto until = benchdev::Clock::now() + std::chrono::milliseconds(timeoutMs);
  const bool pending = benchdev::answerAt != benchdev::Clock::time_point{};
  // An answer due after the timeout stays pending, and a later read can still get it.
  if (!pending || benchdev::answerAt > until) {
    benchdev::SleepUntil(until, benchdev::totals.lateAnswers);
    return kTimedOut;
  }
  if (benchdev::answerAt > benchdev::Clock::now())
    benchdev::SleepUntil(benchdev::answerAt, benchdev::totals.lateAnswers);
  // Handed out once: the next read finds nothing pending until another header or block is sent.
  benchdev::answerAt = benchdev::Clock::time_point{};
  if (size < sizeof benchdev::kAck) return kError;
  for (std::uint32_t i = 0; i < sizeof benchdev::kAck; ++i) buffer[i] = benchdev::kAck[i];
  *got = sizeof benchdev::kAck;
  return kNoError;
}

void midiInDiscard(HMIDIIN) { benchdev::answerAt = benchdev::Clock::time_point{}; }

MMRESULT midiInClose(HMIDIIN handle) { return handle == &benchdev::input ? kNoError : kInvalidHandle; }

}  // namespace midiplat

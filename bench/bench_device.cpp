#include "bench_device.h"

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

void WaitUntil(Clock::time_point end) {
  while (Clock::now() < end) {
  }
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
      benchdev::WaitUntil(end);
      reinterpret_cast<volatile std::uint32_t&>(header->dwFlags) |= kHeaderDone;
    });
    return kNoError;
  }
  benchdev::WaitUntil(end);
  header->dwFlags |= kHeaderDone;
  return kNoError;
}

bool midiOutWaitDone(HMIDIOUT, MIDIHDR* header, std::uint32_t) {
  // Polled as winmm's flag is: read afresh every time.
  const volatile auto& flags = header->dwFlags;
  while ((flags & kHeaderDone) == 0) {
  }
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

}  // namespace midiplat

// Windows: every service is the winmm call of the same name.
#include <chrono>
#include <cstdio>

#include "midi/platform.h"

namespace midiplat {

unsigned midiOutGetNumDevs() { return ::midiOutGetNumDevs(); }

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  return ::midiOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<UINT>(device)), caps,
                              static_cast<UINT>(sizeof *caps));
}

MMRESULT midiOutOpen(HMIDIOUT* handle, int device, const MIDIOUTCAPSA*) {
  // Device -1 becomes MIDI_MAPPER (0xFFFFFFFF) as an unsigned id.
  return ::midiOutOpen(handle, static_cast<UINT>(device), 0, 0, CALLBACK_NULL);
}

MMRESULT midiOutClose(HMIDIOUT handle) { return ::midiOutClose(handle); }

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  return ::midiOutPrepareHeader(handle, header, static_cast<UINT>(sizeof *header));
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header) {
  return ::midiOutLongMsg(handle, header, static_cast<UINT>(sizeof *header));
}

bool midiOutWaitDone(HMIDIOUT, MIDIHDR* header, std::uint32_t timeoutMs) {
  // winmm sets the flag behind our back: read it afresh every time.
  const volatile auto& flags = header->dwFlags;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((flags & kHeaderDone) == 0)
    if (std::chrono::steady_clock::now() >= deadline) return false;
  return true;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  return ::midiOutUnprepareHeader(handle, header, static_cast<UINT>(sizeof *header));
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, std::uint32_t message) {
  return ::midiOutShortMsg(handle, message);
}

MMRESULT midiOutReset(HMIDIOUT handle) { return ::midiOutReset(handle); }

void midiOutGetErrorText(MMRESULT result, char* text, unsigned size) {
  if (size == 0) return;
  text[0] = '\0';
  if (::midiOutGetErrorTextA(result, text, size) != MMSYSERR_NOERROR || text[0] == '\0')
    std::snprintf(text, size, "error %u", static_cast<unsigned>(result));
}

}  // namespace midiplat

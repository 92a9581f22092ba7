// Windows: every service is the winmm call of the same name, on winmm's
// handle; a send sleeps on the device's event until winmm is done with it.
#include <cstdio>

#include "midi/platform.h"

namespace midiplat {

unsigned midiOutGetNumDevs() { return ::midiOutGetNumDevs(); }

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  return ::midiOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<UINT>(device)), caps,
                              static_cast<UINT>(sizeof *caps));
}

namespace {

// winmm's handle of an open device; null (which winmm refuses) after a
// failed open.
::HMIDIOUT Midi(HMIDIOUT handle) { return handle != nullptr ? handle->midi : nullptr; }

}  // namespace

MMRESULT midiOutOpen(HMIDIOUT* handle, int device, const MIDIOUTCAPSA*) {
  *handle = nullptr;
  // Auto-reset: each wake-up is used once, and the flag decides after it.
  const HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (done == nullptr) return kError;
  ::HMIDIOUT midi = nullptr;
  // Device -1 becomes MIDI_MAPPER (0xFFFFFFFF) as an unsigned id.
  const MMRESULT result =
      ::midiOutOpen(&midi, static_cast<UINT>(device), reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT);
  if (result != kNoError) {
    CloseHandle(done);
    return result;
  }
  *handle = new OutputDevice{midi, done};
  return kNoError;
}

MMRESULT midiOutClose(HMIDIOUT handle) {
  const MMRESULT result = ::midiOutClose(Midi(handle));
  // Still playing: the device stays open for the next try. Any other answer
  // ends the caller's loop, and the handle is not used again.
  if (result == kStillPlaying || handle == nullptr) return result;
  CloseHandle(handle->done);
  delete handle;
  return result;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  return ::midiOutPrepareHeader(Midi(handle), header, static_cast<UINT>(sizeof *header));
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header) {
  return ::midiOutLongMsg(Midi(handle), header, static_cast<UINT>(sizeof *header));
}

bool midiOutWaitDone(HMIDIOUT handle, MIDIHDR* header, std::uint32_t timeoutMs) {
  // winmm sets the flag behind our back: read it afresh every time. The
  // event also fires for the open and for other headers, so it only wakes
  // the thread; the flag, set before the event, decides.
  const volatile auto& flags = header->dwFlags;
  if (handle == nullptr) return (flags & kHeaderDone) != 0;
  const ULONGLONG start = GetTickCount64();
  while ((flags & kHeaderDone) == 0) {
    const ULONGLONG waited = GetTickCount64() - start;
    if (waited >= timeoutMs) return false;
    WaitForSingleObject(handle->done, static_cast<DWORD>(timeoutMs - waited));
  }
  return true;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  return ::midiOutUnprepareHeader(Midi(handle), header, static_cast<UINT>(sizeof *header));
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, std::uint32_t message) {
  return ::midiOutShortMsg(Midi(handle), message);
}

MMRESULT midiOutReset(HMIDIOUT handle) { return ::midiOutReset(Midi(handle)); }

void midiOutGetErrorText(MMRESULT result, char* text, unsigned size) {
  if (size == 0) return;
  text[0] = '\0';
  if (::midiOutGetErrorTextA(result, text, size) != MMSYSERR_NOERROR || text[0] == '\0')
    std::snprintf(text, size, "error %u", static_cast<unsigned>(result));
}

// winmm tells nothing of who holds a device: its own words are all there is.
void midiOutGetOpenErrorText(const MIDIOUTCAPSA*, MMRESULT result, char* text, unsigned size) {
  midiOutGetErrorText(result, text, size);
}

void midiInGetOpenErrorText(const MIDIINCAPSA*, MMRESULT result, char* text, unsigned size) {
  midiOutGetErrorText(result, text, size);
}

}  // namespace midiplat

// Windows: winmm. An output port sends each message as one long message
// and sleeps on the port's event until winmm is done with it; input takes
// winmm's callback and SysEx buffers (below).
#include "midi/winmm/winmm_midi.h"

#include <windows.h>
// mmsystem.h needs the types of windows.h before it.
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr MMRESULT kNoError = MMSYSERR_NOERROR;
constexpr MMRESULT kError = MMSYSERR_ERROR;

// winmm's own words for a result.
TMidiResult FromMm(MMRESULT result) {
  if (result == kNoError) return TMidiResult{};
  TMidiResult r;
  r.status = result == MMSYSERR_BADDEVICEID   ? TMidiStatus::kNoSuchPort
             : result == MMSYSERR_ALLOCATED   ? TMidiStatus::kBusy
             : result == MMSYSERR_INVALHANDLE ? TMidiStatus::kNotOpen
             : result == MIDIERR_STILLPLAYING ? TMidiStatus::kStillPlaying
                                              : TMidiStatus::kFailed;
  r.code = result;
  char text[MAXERRORLENGTH + 16] = "";
  if (::midiOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR || text[0] == '\0')
    std::snprintf(text, sizeof text, "error %u", static_cast<unsigned>(result));
  // winmm tells nothing of who holds a port: its own words are all there is.
  r.text = text;
  return r;
}

template <typename Caps, typename GetCaps>
std::vector<TMidiPortInfo> ListDevices(unsigned count, GetCaps getCaps) {
  std::vector<TMidiPortInfo> ports;
  for (unsigned i = 0; i < count; ++i) {
    Caps caps{};
    getCaps(static_cast<UINT_PTR>(i), &caps, static_cast<UINT>(sizeof caps));
    // A failed or overlong query must still leave a terminated name.
    caps.szPname[sizeof caps.szPname - 1] = '\0';
    ports.push_back(TMidiPortInfo{caps.szPname, ""});
  }
  return ports;
}

class TWinmmOutPort : public TMidiOutPort {
 public:
  TWinmmOutPort(::HMIDIOUT midi, HANDLE done) : midi_(midi), done_(done) {}
  ~TWinmmOutPort() override {
    while (midi_ != nullptr && Close().status == TMidiStatus::kStillPlaying) {
    }
  }
  TWinmmOutPort(const TWinmmOutPort&) = delete;
  TWinmmOutPort& operator=(const TWinmmOutPort&) = delete;

  TMidiResult Send(const std::uint8_t* bytes, std::size_t n) override {
    MIDIHDR header{};
    // winmm only reads the buffer; its record just has no const.
    header.lpData = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes));
    header.dwBufferLength = static_cast<DWORD>(n);
    ::midiOutPrepareHeader(midi_, &header, static_cast<UINT>(sizeof header));
    TMidiResult result = FromMm(::midiOutLongMsg(midi_, &header, static_cast<UINT>(sizeof header)));
    if (result.Ok() && !WaitDone(header, DoneBoundMs(n))) {
      // winmm still holds the header, which lives on this stack: a reset
      // hands it back before the unprepare.
      ::midiOutReset(midi_);
      result = TMidiResult{TMidiStatus::kTimedOut, 0, "", 0, ""};
    }
    ::midiOutUnprepareHeader(midi_, &header, static_cast<UINT>(sizeof header));
    return result;
  }

  TMidiResult SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
    const DWORD message = DWORD{status} | (DWORD{data1} << 8) | (DWORD{data2} << 16);
    return FromMm(::midiOutShortMsg(midi_, message));
  }

  TMidiResult Reset() override { return FromMm(::midiOutReset(midi_)); }

  TMidiResult Close() override {
    if (midi_ == nullptr) return FromMm(MMSYSERR_INVALHANDLE);
    const MMRESULT result = ::midiOutClose(midi_);
    // Still playing: the port stays open for the next try. Any other answer
    // ends the caller's loop, and the handle is not used again.
    if (result == MIDIERR_STILLPLAYING) return FromMm(result);
    CloseHandle(done_);
    midi_ = nullptr;
    return FromMm(result);
  }

 private:
  // True once winmm is done with the header, asleep till then; false after ms.
  bool WaitDone(const MIDIHDR& header, std::uint32_t timeoutMs) {
    // winmm sets the flag behind our back: read it afresh every time. The
    // event also fires for the open and for other headers, so it only wakes
    // the thread; the flag, set before the event, decides.
    const volatile auto& flags = header.dwFlags;
    const ULONGLONG start = GetTickCount64();
    while ((flags & MHDR_DONE) == 0) {
      const ULONGLONG waited = GetTickCount64() - start;
      if (waited >= timeoutMs) return false;
      WaitForSingleObject(done_, static_cast<DWORD>(timeoutMs - waited));
    }
    return true;
  }

  ::HMIDIOUT midi_;
  // Signalled by winmm when it has finished with a long message
  // (CALLBACK_EVENT: it calls nothing in the program), so that a send sleeps
  // instead of polling the header's flags.
  HANDLE done_;
};

// Input: winmm hands the bytes to OnInput on a thread of its own (Wine: the
// driver's; Windows: winmm's callback thread). OnInput only copies them into
// the device's store and signals its events; the program's thread takes them
// out in Read. winmm may not be called from inside the callback, and
// two reads may be further apart than the buffers last: a thread of the
// device's own gives winmm each SysEx buffer back as soon as it comes.

// Enough that the exclusives that come while the thread waits for a CPU to
// give one back each have one: 16 handshakes of 4 bytes are 20 ms on the
// cable, more than a timer tick (15.6 ms).
constexpr unsigned kInputBuffers = 16;
// Until the first Expect: the handshakes end with F7, which gives any
// buffer back, so any size takes them.
constexpr std::uint32_t kFirstPieceBytes = 256;
// About 20 s of a full cable (3,125 bytes a second) between two reads.
constexpr std::size_t kStoreBytes = 65536;
// More than the store takes between two reads: the bytes are lost, and the
// reads from then on say so.
constexpr MMRESULT kStoreOverrun = MMSYSERR_NOMEM;
// How long winmm may take to give the buffers back after a reset, and to
// tell the close (MIM_CLOSE).
constexpr DWORD kGiveBackMs = 2000;
// No winmm code: winmm did not give the buffers back, or tell the close, in time.
constexpr MMRESULT kGiveBackLate = 0xFFFFFFFF;

struct InputDevice {
  InputDevice()
      : arrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        returned(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    InitializeCriticalSection(&lock);
    InitializeCriticalSection(&calls);
  }
  ~InputDevice() {
    DeleteCriticalSection(&calls);
    DeleteCriticalSection(&lock);
    if (returned != nullptr) CloseHandle(returned);
    if (arrived != nullptr) CloseHandle(arrived);
  }
  InputDevice(const InputDevice&) = delete;
  InputDevice& operator=(const InputDevice&) = delete;

  ::HMIDIIN midi = nullptr;
  // Auto-reset: set by the callback after each hand-over, always with the
  // lock held, so that once the program's thread holds the lock after
  // MIM_CLOSE, the callback touches nothing of the device again.
  HANDLE arrived;
  // Auto-reset, the same way: set when a SysEx buffer comes back.
  HANDLE returned;
  CRITICAL_SECTION lock;

  // Under the lock, written by the callback: the bytes in the order they
  // came, in a ring; the buffers winmm handed back (one bit each); whether
  // buffer 0, the first queued, came back since it was; MIM_CLOSE.
  std::uint8_t store[kStoreBytes];
  std::size_t first = 0;
  std::size_t count = 0;
  bool overrun = false;
  unsigned back = 0;
  bool firstBack = false;
  bool closed = false;

  // The thread that gives the buffers back (Requeuer); the program's thread
  // only.
  HANDLE requeuer = nullptr;
  // Under calls, taken by the program's thread around its winmm calls on the
  // device and by Requeuer, which so never adds a buffer between a reset and
  // the buffers' new start.
  CRITICAL_SECTION calls;
  bool quit = false;
  MIDIHDR headers[kInputBuffers];
  std::vector<char> memory;
  // The sizes Expect was told: buffer 0 is of nextBytes, the others of
  // thenBytes.
  std::uint32_t nextBytes = 0;
  std::uint32_t thenBytes = 0;
  unsigned queued = 0;    // buffers winmm holds
  unsigned prepared = 0;  // buffers prepared
  // A failure of Expect, Discard or Requeuer, which have no result: the
  // next read gives it.
  MMRESULT fault = kNoError;
};

// The bytes of a short message: winmm puts the status in every one, a
// running status included.
std::size_t ShortLength(std::uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;  // program change, channel pressure: 2
  if (status == 0xF1 || status == 0xF3) return 2;
  return status == 0xF2 ? 3 : 1;
}

// With the lock held.
void Keep(InputDevice& device, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (device.count == kStoreBytes) {
      device.overrun = true;
      return;
    }
    device.store[(device.first + device.count) % kStoreBytes] = bytes[i];
    ++device.count;
  }
}

void CALLBACK OnInput(::HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message != MIM_DATA && message != MIM_LONGDATA && message != MIM_LONGERROR && message != MIM_CLOSE)
    return;
  InputDevice& device = *reinterpret_cast<InputDevice*>(instance);
  EnterCriticalSection(&device.lock);
  if (message == MIM_DATA) {
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(param1), static_cast<std::uint8_t>(param1 >> 8),
                                   static_cast<std::uint8_t>(param1 >> 16)};
    Keep(device, bytes, ShortLength(bytes[0]));
  } else if (message == MIM_CLOSE) {
    device.closed = true;
  } else {
    // A buffer comes back full, at F7, cut short by another status byte
    // (MIM_LONGERROR) or by a reset: its bytes came all the same.
    const MIDIHDR& header = *reinterpret_cast<const MIDIHDR*>(param1);
    Keep(device, reinterpret_cast<const std::uint8_t*>(header.lpData), header.dwBytesRecorded);
    device.back |= 1u << header.dwUser;
    if (header.dwUser == 0) device.firstBack = true;
    SetEvent(device.returned);
  }
  SetEvent(device.arrived);
  LeaveCriticalSection(&device.lock);
}

// The buffers the callback handed back since the last call: winmm no
// longer holds them.
unsigned TakeBack(InputDevice& device) {
  EnterCriticalSection(&device.lock);
  const unsigned back = device.back;
  device.back = 0;
  LeaveCriticalSection(&device.lock);
  device.queued &= ~back;
  return back;
}

MMRESULT Add(InputDevice& device, unsigned i) {
  MIDIHDR& header = device.headers[i];
  header.dwBytesRecorded = 0;
  const MMRESULT result = ::midiInAddBuffer(device.midi, &header, static_cast<UINT>(sizeof header));
  if (result == kNoError) device.queued |= 1u << i;
  return result;
}

// Gives winmm these buffers back. Buffer 0 of another size than the rest
// held the message awaited first: it stays out, so that the buffers winmm
// fills are those of the messages that follow.
MMRESULT Requeue(InputDevice& device, unsigned buffers) {
  for (unsigned i = 0; i < kInputBuffers; ++i) {
    if ((buffers & (1u << i)) == 0) continue;
    if (device.headers[i].dwBufferLength != device.thenBytes) continue;
    const MMRESULT result = Add(device, i);
    if (result != kNoError) return result;
  }
  return kNoError;
}

DWORD WINAPI Requeuer(void* instance) {
  InputDevice& device = *static_cast<InputDevice*>(instance);
  for (;;) {
    WaitForSingleObject(device.returned, INFINITE);
    EnterCriticalSection(&device.calls);
    if (device.quit) {
      LeaveCriticalSection(&device.calls);
      return 0;
    }
    if (device.fault == kNoError) device.fault = Requeue(device, TakeBack(device));
    const bool failed = device.fault != kNoError;
    LeaveCriticalSection(&device.calls);
    // A read asleep learns of it now.
    if (failed) SetEvent(device.arrived);
  }
}

// Waits, asleep, until the callback has done its part: done(device) holds
// under the lock.
template <typename Done>
MMRESULT AwaitCallback(InputDevice& device, Done done) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    TakeBack(device);
    EnterCriticalSection(&device.lock);
    const bool finished = done(device);
    LeaveCriticalSection(&device.lock);
    if (finished) return kNoError;
    const ULONGLONG waited = GetTickCount64() - start;
    if (waited >= kGiveBackMs) return kGiveBackLate;
    WaitForSingleObject(device.arrived, static_cast<DWORD>(kGiveBackMs - waited));
  }
}

// Stops input and has every buffer back, with the bytes it holds.
MMRESULT Reclaim(InputDevice& device) {
  const MMRESULT result = ::midiInReset(device.midi);
  return result != kNoError ? result
                            : AwaitCallback(device, [](const InputDevice& d) { return d.queued == 0; });
}

MMRESULT UnprepareAll(InputDevice& device) {
  for (unsigned i = 0; i < kInputBuffers; ++i) {
    if ((device.prepared & (1u << i)) == 0) continue;
    const MMRESULT result =
        ::midiInUnprepareHeader(device.midi, &device.headers[i], static_cast<UINT>(sizeof device.headers[i]));
    if (result != kNoError) return result;
    device.prepared &= ~(1u << i);
  }
  return kNoError;
}

// The closing order winmm documents: reset, every buffer back, unprepare.
MMRESULT StopInput(InputDevice& device) {
  const MMRESULT result = Reclaim(device);
  return result != kNoError ? result : UnprepareAll(device);
}

// New buffers, prepared and queued in order: buffer 0 of next bytes, the
// others of then; and input started. The old ones must be unprepared.
MMRESULT QueueBuffers(InputDevice& device, std::uint32_t next, std::uint32_t then) {
  const std::size_t room = std::max(next, then);
  device.memory.assign(std::size_t{kInputBuffers} * room, 0);
  device.nextBytes = next;
  device.thenBytes = then;
  EnterCriticalSection(&device.lock);
  device.firstBack = false;
  LeaveCriticalSection(&device.lock);
  for (unsigned i = 0; i < kInputBuffers; ++i) {
    MIDIHDR& header = device.headers[i];
    header = MIDIHDR{};
    header.lpData = device.memory.data() + std::size_t{i} * room;
    header.dwBufferLength = i == 0 ? next : then;
    header.dwUser = i;
    const MMRESULT result = ::midiInPrepareHeader(device.midi, &header, static_cast<UINT>(sizeof header));
    if (result != kNoError) return result;
    device.prepared |= 1u << i;
  }
  for (unsigned i = 0; i < kInputBuffers; ++i) {
    const MMRESULT result = Add(device, i);
    if (result != kNoError) return result;
  }
  return ::midiInStart(device.midi);
}

// The size of the buffer winmm fills next: buffer 0's until it came back.
std::uint32_t FilledNext(InputDevice& device) {
  EnterCriticalSection(&device.lock);
  const bool firstBack = device.firstBack;
  LeaveCriticalSection(&device.lock);
  return firstBack ? device.thenBytes : device.nextBytes;
}

// Closes the device once winmm lets go of it: true when it could be freed.
bool CloseInput(InputDevice* device) {
  // The buffers stay with the program's thread from here on.
  if (device->requeuer != nullptr) {
    EnterCriticalSection(&device->calls);
    device->quit = true;
    LeaveCriticalSection(&device->calls);
    SetEvent(device->returned);
    // One stuck in winmm leaves the device allocated rather than freed under it.
    if (WaitForSingleObject(device->requeuer, kGiveBackMs) != WAIT_OBJECT_0) return false;
    CloseHandle(device->requeuer);
    device->requeuer = nullptr;
  }
  MMRESULT result = StopInput(*device);
  if (result == kNoError) result = ::midiInClose(device->midi);
  // Still open: winmm may still call back into the device, which stays.
  if (result != kNoError) return false;
  // Freed once the callback has seen MIM_CLOSE, its last message; one that
  // never comes leaves the device allocated rather than freed under it.
  return AwaitCallback(*device, [](const InputDevice& d) { return d.closed; }) == kNoError;
}

class TWinmmInPort : public TMidiInPort {
 public:
  explicit TWinmmInPort(InputDevice* device) : device_(device) {}
  ~TWinmmInPort() override {
    if (CloseInput(device_)) delete device_;
  }
  TWinmmInPort(const TWinmmInPort&) = delete;
  TWinmmInPort& operator=(const TWinmmInPort&) = delete;

  // A buffer comes back only when full or at F7, and a driver may end an
  // exclusive at a reset, losing the bytes that continue it: buffers queued
  // in the order of the messages awaited take a dump from its header to its
  // F7 with no reset between. Only other sizes than those queued need the
  // queued buffers back first; what they hold stays in the store.
  void Expect(std::size_t next, std::size_t then) override {
    InputDevice& device = *device_;
    const auto nextBytes = static_cast<std::uint32_t>(next);
    const auto thenBytes = static_cast<std::uint32_t>(then);
    EnterCriticalSection(&device.calls);
    if (device.fault == kNoError && (nextBytes != FilledNext(device) || thenBytes != device.thenBytes)) {
      MMRESULT result = StopInput(device);
      if (result == kNoError) result = QueueBuffers(device, nextBytes, thenBytes);
      device.fault = result;
    }
    LeaveCriticalSection(&device.calls);
  }

  TMidiResult Read(std::uint8_t* buffer, std::size_t size, std::chrono::milliseconds timeout,
                   std::size_t& got) override {
    got = 0;
    InputDevice& device = *device_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      EnterCriticalSection(&device.calls);
      const MMRESULT fault = device.fault;
      LeaveCriticalSection(&device.calls);
      if (fault != kNoError) return FromMm(fault);
      EnterCriticalSection(&device.lock);
      const std::size_t n = std::min<std::size_t>(device.count, size);
      for (std::size_t i = 0; i < n; ++i) buffer[i] = device.store[(device.first + i) % kStoreBytes];
      device.first = (device.first + n) % kStoreBytes;
      device.count -= n;
      const bool overrun = device.overrun;
      LeaveCriticalSection(&device.lock);
      if (n > 0) {
        got = n;
        return TMidiResult{};
      }
      if (overrun) return FromMm(kStoreOverrun);
      // The event may be set for bytes already taken: the loop looks again.
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= left.zero()) return TMidiResult{TMidiStatus::kTimedOut, 0, "", 0, ""};
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      WaitForSingleObject(device.arrived, static_cast<DWORD>(ms));
    }
  }

  void Discard() override {
    InputDevice& device = *device_;
    EnterCriticalSection(&device.calls);
    if (device.fault != kNoError) {
      LeaveCriticalSection(&device.calls);
      return;
    }
    // A SysEx buffer part filled holds input that waits too: the reset hands
    // it over with the others, and all of it goes. The buffers come again in
    // the order Expect asked for.
    const std::uint32_t next = FilledNext(device);
    MMRESULT result = StopInput(device);
    EnterCriticalSection(&device.lock);
    device.first = 0;
    device.count = 0;
    device.overrun = false;
    LeaveCriticalSection(&device.lock);
    if (result == kNoError) result = QueueBuffers(device, next, device.thenBytes);
    device.fault = result;
    LeaveCriticalSection(&device.calls);
  }

 private:
  InputDevice* device_;
};

class TWinmmMidi : public TMidiBackend {
 public:
  std::vector<TMidiPortInfo> OutPorts() override {
    return ListDevices<MIDIOUTCAPSA>(::midiOutGetNumDevs(), ::midiOutGetDevCapsA);
  }
  std::vector<TMidiPortInfo> InPorts() override {
    return ListDevices<MIDIINCAPSA>(::midiInGetNumDevs(), ::midiInGetDevCapsA);
  }

  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) override {
    // Auto-reset: each wake-up is used once, and the flag decides after it.
    const HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (done == nullptr) {
      how.result = FromMm(kError);
      return nullptr;
    }
    ::HMIDIOUT midi = nullptr;
    // Port -1 becomes MIDI_MAPPER (0xFFFFFFFF) as an unsigned id.
    const MMRESULT result = ::midiOutOpen(&midi, static_cast<UINT>(port.number),
                                          reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT);
    how.result = FromMm(result);
    if (result != kNoError) {
      CloseHandle(done);
      return nullptr;
    }
    return std::make_unique<TWinmmOutPort>(midi, done);
  }

  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) override {
    auto* opened = new InputDevice;
    if (opened->arrived == nullptr || opened->returned == nullptr) {
      delete opened;
      how.result = FromMm(kError);
      return nullptr;
    }
    MMRESULT result =
        ::midiInOpen(&opened->midi, static_cast<UINT>(port.number), reinterpret_cast<DWORD_PTR>(&OnInput),
                     reinterpret_cast<DWORD_PTR>(opened), CALLBACK_FUNCTION);
    if (result != kNoError) {
      delete opened;
      how.result = FromMm(result);
      return nullptr;
    }
    result = QueueBuffers(*opened, kFirstPieceBytes, kFirstPieceBytes);
    if (result == kNoError) {
      opened->requeuer = CreateThread(nullptr, 0, Requeuer, opened, 0, nullptr);
      if (opened->requeuer == nullptr) result = kError;
    }
    how.result = FromMm(result);
    if (result != kNoError) {
      if (CloseInput(opened)) delete opened;
      return nullptr;
    }
    return std::make_unique<TWinmmInPort>(opened);
  }
};

}  // namespace

std::unique_ptr<TMidiBackend> WinmmMidi() { return std::make_unique<TWinmmMidi>(); }

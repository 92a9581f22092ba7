/*
 * Plays MIDI devices in memory, driven by one script and logging the calls made to it. A long
 * message is finished by a separate thread that sets the header's done flag, which midiOutWaitDone
 * polls. Unpreparing the header joins that thread and passes the message to the scripted sampler,
 * whose answer is queued on input 0 for midiInRead to hand out. An answer therefore becomes
 * readable only after the unprepare. The state is global and carries over from one run to the next
 * until Reset clears it.
 */
#include "fake_midi.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

namespace fake {
// Input on its way: due from `at`; `taken` bytes of it already read.
struct Arrival {
  // Pieces partly read stay at the front of the queue, with `taken` marking where the next read
  // goes on.
  Clock::time_point at;
  std::vector<std::uint8_t> bytes;
  std::size_t taken = 0;
};
}  // namespace fake

namespace midiplat {
struct OutputDevice {
  int number;
};
struct InputDevice {
  bool open = false;
  std::deque<fake::Arrival> queue;  // in the order of their times
};
}  // namespace midiplat

namespace fake {
namespace {

Script script;
std::vector<Call> calls;
std::size_t nextClose = 0;
midiplat::OutputDevice devices[64];
// A std::thread that is still joinable must not be assigned over, which would end the program. So
// a message on the wire has to be unprepared, or the fake reset, before the next long message
// starts one.
std::thread wire;  // finishes the message in flight, as a device would
int longCount = 0;
// Borrowed from the caller, who must keep the header alive until midiOutReset has marked it done.
midiplat::MIDIHDR* hanging = nullptr;  // the header a reset gives back
std::size_t wireCall = 0;              // the call of the message on the wire
midiplat::InputDevice inputs[64];
int readCount = 0;

// The reference points into `calls` and goes stale when a later call is recorded, because the
// vector may move its elements. The start time is taken here, before the caller does any of its
// own work.
Call& Record(const char* name, midiplat::HMIDIOUT handle) {
  Call call;
  call.name = name;
  call.handle = handle;
  call.start = Clock::now();
  calls.push_back(call);
  return calls.back();
}

// A handle is a pointer into `devices`, good only for as many entries as the script names. Whether
// the output was opened is not looked at, unlike for inputs.
bool Valid(midiplat::HMIDIOUT h) {
  return h != nullptr && h >= devices && h < devices + std::min<std::size_t>(script.names.size(), 64);
}

bool ValidInput(midiplat::HMIDIIN h) {
  return h != nullptr && h >= inputs && h < inputs + std::min<std::size_t>(script.inputs.size(), 64) &&
         h->open;
}

// Puts pieces on their way to an input, timed from `from`.
void Arrive(midiplat::InputDevice& device, Clock::time_point from, const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    // An empty piece would otherwise reach midiInRead as a successful read of 0 bytes.
    if (piece.bytes.empty()) continue;
    Arrival arrival{from + piece.after, piece.bytes, 0};
    // Searches for the first piece due later than this one, so pieces due at the same moment keep
    // the order they were given in. With 5 ms and 10 ms queued, another one for 5 ms goes between
    // them.
    auto at = std::upper_bound(device.queue.begin(), device.queue.end(), arrival.at,
                               [](Clock::time_point t, const Arrival& a) { return t < a.at; });
    device.queue.insert(at, std::move(arrival));
  }
}

// Waits for the wire to finish the message on it; the other end then hears
// it whole and answers.
void FinishWire() {
  // The join below leaves the thread unjoinable, so a second call returns here and a message is
  // answered once at most.
  if (!wire.joinable()) return;
  wire.join();
  const Call& sent = calls[wireCall];
  if (!script.sampler) return;
  const std::vector<Piece> answer = script.sampler(sent.bytes);
  // The answer is timed from when the wire finished, not from now, so a late unprepare does not
  // push it back. The sampler has already been called even if input 0 is closed.
  if (!script.inputs.empty() && inputs[0].open) Arrive(inputs[0], sent.finished, answer);
}

}  // namespace

Script Devices(std::vector<std::string> names) {
  Script s;
  s.names = std::move(names);
  return s;
}

Script Devices(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("Port " + std::to_string(i));
  return Devices(std::move(names));
}

void Reset(const Script& s) {
  // The wire thread writes into `calls`, so it must have ended before they are cleared. It is
  // joined directly, not through FinishWire, so the old script's sampler hears nothing more.
  if (wire.joinable()) wire.join();
  script = s;
  calls.clear();
  nextClose = 0;
  longCount = 0;
  hanging = nullptr;
  for (midiplat::InputDevice& device : inputs) device = midiplat::InputDevice{};
  readCount = 0;
}

const std::vector<Call>& Calls() { return calls; }

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const Call& c : calls)
    if (c.name != "count" && c.name != "caps" && c.name != "in count" && c.name != "in caps")
      names.push_back(c.name);
  return names;
}

// A refused message was recorded without its bytes and adds nothing here, while one that hangs was
// taken and does count.
std::vector<std::uint8_t> Stream() {
  std::vector<std::uint8_t> bytes;
  for (const Call& c : calls)
    if (c.name == "long") bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
  return bytes;
}

}  // namespace fake

namespace midiplat {

using fake::Call;
using fake::calls;
using fake::Record;
using fake::script;

unsigned midiOutGetNumDevs() {
  Record("count", nullptr);
  return static_cast<unsigned>(script.names.size());
}

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  Record("caps", nullptr).device = device;
  if (device < 0 || static_cast<std::size_t>(device) >= script.names.size()) return kBadDeviceId;
  // Copied whole, unterminated when 32 bytes or longer: the caller terminates.
  const std::string& name = script.names[static_cast<std::size_t>(device)];
  std::memcpy(caps->szPname, name.data(), std::min<std::size_t>(name.size() + 1, sizeof caps->szPname));
  return kNoError;
}

MMRESULT midiOutOpen(HMIDIOUT* handle, int device, const MIDIOUTCAPSA* caps) {
  Call& call = Record("open", nullptr);
  call.device = device;
  call.listed = caps != nullptr ? caps->szPname : "(none)";
  // The number is checked before the scripted result, so a device the script lacks gives
  // kBadDeviceId whatever openResult says. The attempt is in the log either way.
  if (device < 0 || static_cast<std::size_t>(device) >= script.names.size()) return kBadDeviceId;
  if (script.openResult != kNoError) return script.openResult;
  *handle = &fake::devices[device];
  calls.back().handle = *handle;
  return kNoError;
}

MMRESULT midiOutClose(HMIDIOUT handle) {
  Record("close", handle);
  if (!fake::Valid(handle)) return kInvalidHandle;
  // Only a close with a valid handle uses up a result. With closeResults holding one error, the
  // first such close fails and a retry succeeds.
  if (fake::nextClose < script.closeResults.size()) return script.closeResults[fake::nextClose++];
  return kNoError;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  Record("prepare", handle);
  if (!fake::Valid(handle)) return kInvalidHandle;
  header->dwFlags |= kHeaderPrepared;
  return kNoError;
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header) {
  Call& call = Record("long", handle);
  if (!fake::Valid(handle)) return kInvalidHandle;
  // Counted before the faults are looked at, so a refused message still uses its number: with
  // refuseAt = 0, sending it again is message 1 and goes through. A bad handle uses none.
  const int number = fake::longCount++;
  // The handler runs on this thread before raise returns. If it returns, the message still goes on
  // its way.
  if (number == script.signalAt) std::raise(script.signal);
  if (script.longResult != kNoError) return script.longResult;
  if (number == script.refuseAt) return kError;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
  call.bytes.assign(bytes, bytes + header->dwBufferLength);
  // Reports success but starts no thread, so the done flag stays clear and midiOutWaitDone times
  // out until midiOutReset sets it.
  if (number == script.hangAt) {
    fake::hanging = header;
    return kNoError;
  }
  // The device finishes on its own thread, after the wire time of the bytes,
  // while the caller polls the flag.
  const auto wireTime = script.perByte * header->dwBufferLength;
  // The thread gets an index because a reference into `calls` could go stale as the vector grows.
  const std::size_t index = calls.size() - 1;
  fake::wireCall = index;
  // The wire time runs from the start of the call: 10 bytes at 320,000 ns each are done 3.2 ms
  // after it. The header must outlive the thread, which writes to it at the end.
  fake::wire = std::thread([header, wireTime, index, start = call.start] {
    while (fake::Clock::now() - start < wireTime) {
    }
    calls[index].finished = fake::Clock::now();
    reinterpret_cast<volatile std::uint32_t&>(header->dwFlags) |= kHeaderDone;
  });
  return kNoError;
}

bool midiOutWaitDone(HMIDIOUT, MIDIHDR* header, std::uint32_t timeoutMs) {
  // The wire thread sets the flag behind our back: read it afresh every time.
  const volatile auto& flags = header->dwFlags;
  const auto deadline = fake::Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The flag is tested before the clock, so a timeout of 0 still reports a message that has
  // already finished.
  while ((flags & kHeaderDone) == 0) {
    if (fake::Clock::now() >= deadline) return false;
    // Lets the wire thread run where threads take turns (valgrind).
    std::this_thread::yield();
  }
  return true;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  // Joins before recording, since a new entry could move `calls` while the thread is still writing
  // its finish time there. This happens even for a bad handle.
  fake::FinishWire();
  Record("unprepare", handle);
  if (!fake::Valid(handle)) return kInvalidHandle;
  header->dwFlags &= ~kHeaderPrepared;
  return kNoError;
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, std::uint32_t message) {
  Call& call = Record("short", handle);
  // Lowest byte first: 0x00403C90 is recorded as 0x90, 0x3C, 0x40, 0x00.
  call.bytes = {static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                static_cast<std::uint8_t>(message >> 16), static_cast<std::uint8_t>(message >> 24)};
  return fake::Valid(handle) ? kNoError : kInvalidHandle;
}

MMRESULT midiOutReset(HMIDIOUT handle) {
  Record("reset", handle);
  if (!fake::Valid(handle)) return kInvalidHandle;
  // Releases only a message held by hangAt; one on the wire runs to its normal end. The pointer is
  // dropped so that a later reset leaves the caller's header alone.
  if (fake::hanging != nullptr) fake::hanging->dwFlags |= kHeaderDone;
  fake::hanging = nullptr;
  return kNoError;
}

void midiOutGetErrorText(MMRESULT result, char* text, unsigned size) {
  std::snprintf(text, size, "fake error %u", static_cast<unsigned>(result));
}

void midiOutGetOpenErrorText(const MIDIOUTCAPSA*, MMRESULT result, char* text, unsigned size) {
  midiOutGetErrorText(result, text, size);
}

unsigned midiInGetNumDevs() {
  Record("in count", nullptr);
  return static_cast<unsigned>(script.inputs.size());
}

MMRESULT midiInGetDevCapsA(int device, MIDIINCAPSA* caps) {
  Record("in caps", nullptr).device = device;
  if (device < 0 || static_cast<std::size_t>(device) >= script.inputs.size()) return kBadDeviceId;
  const std::string& name = script.inputs[static_cast<std::size_t>(device)];
  std::memcpy(caps->szPname, name.data(), std::min<std::size_t>(name.size() + 1, sizeof caps->szPname));
  return kNoError;
}

MMRESULT midiInOpen(HMIDIIN* handle, int device, const MIDIINCAPSA* caps) {
  Call& call = Record("in open", nullptr);
  call.device = device;
  call.listed = caps != nullptr ? caps->szPname : "(none)";
  if (device < 0 || static_cast<std::size_t>(device) >= script.inputs.size()) return kBadDeviceId;
  if (script.inOpenResult != kNoError) return script.inOpenResult;
  InputDevice& opened = fake::inputs[device];
  // Pieces left over from an earlier opening are dropped, and the script's input then starts
  // afresh, timed from this call.
  opened = InputDevice{};
  opened.open = true;
  fake::Arrive(opened, call.start, script.input);
  *handle = &opened;
  calls.back().input = *handle;
  return kNoError;
}

void midiInGetOpenErrorText(const MIDIINCAPSA*, MMRESULT result, char* text, unsigned size) {
  midiOutGetErrorText(result, text, size);
}

// Goes into the log and changes nothing in how later reads behave.
void midiInExpect(HMIDIIN handle, std::uint32_t bytes) {
  Call& call = Record("expect", nullptr);
  call.input = handle;
  call.size = bytes;
}

MMRESULT midiInRead(HMIDIIN handle, std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeoutMs,
                    std::uint32_t* got) {
  // This is where Record is about to put its entry. The index stays right if more calls are logged
  // before the read ends, for example by a signal handler.
  const std::size_t index = calls.size();
  Record("read", nullptr).input = handle;
  calls[index].size = timeoutMs;
  *got = 0;
  const auto finish = [index](MMRESULT result) {
    calls[index].result = result;
    calls[index].finished = fake::Clock::now();
    return result;
  };
  if (!fake::ValidInput(handle)) return finish(kInvalidHandle);
  const int number = fake::readCount++;
  if (number == script.failReadAt) return finish(script.readResult);
  if (number == script.signalReadAt) {
    std::raise(script.signal);
    return finish(kTimedOut);
  }
  const auto deadline = calls[index].start + std::chrono::milliseconds(timeoutMs);
  // A piece due exactly at the deadline is still delivered. With a timeout of 100 ms, one due at
  // 101 ms makes the read sleep the full 100, and it stays queued for a later read.
  if (handle->queue.empty() || handle->queue.front().at > deadline) {
    std::this_thread::sleep_until(deadline);
    return finish(kTimedOut);
  }
  fake::Arrival& next = handle->queue.front();
  std::this_thread::sleep_until(next.at);
  // Bytes of two pieces are not joined. A piece of 10 read 4 bytes at a time gives 4, 4 and 2, and
  // the last of these reads removes it from the queue.
  const std::size_t count = std::min<std::size_t>(size, next.bytes.size() - next.taken);
  std::memcpy(buffer, next.bytes.data() + next.taken, count);
  calls[index].bytes.assign(buffer, buffer + count);
  next.taken += count;
  if (next.taken == next.bytes.size()) handle->queue.pop_front();
  *got = static_cast<std::uint32_t>(count);
  return finish(kNoError);
}

void midiInDiscard(HMIDIIN handle) {
  Record("discard", nullptr).input = handle;
  if (!fake::ValidInput(handle)) return;
  // The time is taken once, so pieces falling due during the loop survive, as do later ones. A
  // piece already partly read is dropped with its remaining bytes.
  const auto now = fake::Clock::now();
  while (!handle->queue.empty() && handle->queue.front().at <= now) handle->queue.pop_front();
}

// Closing also empties the queue, and a second close finds the input not open and gives
// kInvalidHandle.
MMRESULT midiInClose(HMIDIIN handle) {
  Record("in close", nullptr).input = handle;
  if (!fake::ValidInput(handle)) return kInvalidHandle;
  *handle = InputDevice{};
  return kNoError;
}

}  // namespace midiplat

// Linux: ALSA rawmidi. The devices are the output (or input) subdevices of
// every card, in card, device, subdevice order. Rawmidi, not the sequencer,
// because only rawmidi can tell (by draining) when the bytes have left the
// driver, and because the sequencer hands on a SysEx only at its F7, too late
// for a dump header that has none.
//
// Ports stay non-blocking and every wait is a poll with a deadline: a
// blocking drain waits up to 10 s for a buffer that a pulled USB device never
// empties, while the poll of a device that is gone fails at once.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "midi/platform.h"

namespace midiplat {

struct OutputDevice {
  snd_rawmidi_t* rawmidi;
  pollfd poll;
  std::size_t bufferBytes;
};

struct InputDevice {
  snd_rawmidi_t* rawmidi;
  pollfd poll;
};

namespace {

using Clock = std::chrono::steady_clock;

struct SubdeviceId {
  int card;
  int device;
  int subdevice;
};

// The id rawmidi opens and the port list shows: "hw:card,device,subdevice".
void FormatHwId(const SubdeviceId& id, char* out, std::size_t size) {
  std::snprintf(out, size, "hw:%d,%d,%d", id.card, id.device, id.subdevice);
}

MMRESULT FromErrno(int error) { return kErrnoBase + static_cast<MMRESULT>(error < 0 ? -error : error); }

// alsa-lib reports its errors on stderr by default; the tool writes nothing
// there, and every failure already reaches the caller as a result code.
void Silent(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static const bool silenced = (snd_lib_error_set_handler(Silent), true);
  (void)silenced;
}

// Walks the subdevices of one direction in order, calling visit(id, info)
// until it returns true; gives the number of subdevices visited.
template <typename Visit>
int ForEachSubdevice(snd_rawmidi_stream_t stream, Visit visit) {
  SilenceAlsa();
  int count = 0;
  snd_rawmidi_info_t* info;
  snd_rawmidi_info_alloca(&info);
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char name[32];
    std::snprintf(name, sizeof name, "hw:%d", card);
    snd_ctl_t* ctl;
    if (snd_ctl_open(&ctl, name, 0) < 0) continue;
    int device = -1;
    while (snd_ctl_rawmidi_next_device(ctl, &device) == 0 && device >= 0) {
      snd_rawmidi_info_set_device(info, static_cast<unsigned>(device));
      snd_rawmidi_info_set_stream(info, stream);
      snd_rawmidi_info_set_subdevice(info, 0);
      if (snd_ctl_rawmidi_info(ctl, info) < 0) continue;
      const unsigned subdevices = snd_rawmidi_info_get_subdevices_count(info);
      for (unsigned sub = 0; sub < subdevices; ++sub) {
        snd_rawmidi_info_set_subdevice(info, sub);
        if (snd_ctl_rawmidi_info(ctl, info) < 0) continue;
        ++count;
        if (visit(SubdeviceId{card, device, static_cast<int>(sub)}, info)) {
          snd_ctl_close(ctl);
          return count;
        }
      }
    }
    snd_ctl_close(ctl);
  }
  return count;
}

unsigned CountSubdevices(snd_rawmidi_stream_t stream) {
  return static_cast<unsigned>(
      ForEachSubdevice(stream, [](const SubdeviceId&, snd_rawmidi_info_t*) { return false; }));
}

// The entry of subdevice number `device` of the direction: its name, cut to
// leave room for the id, which it ends with, and the id alone.
MMRESULT DescribeSubdevice(snd_rawmidi_stream_t stream, int device, char (&name)[kNameBytes],
                           char (&hwId)[24]) {
  hwId[0] = '\0';
  if (device < 0) return kBadDeviceId;
  bool found = false;
  int index = 0;
  ForEachSubdevice(stream, [&](const SubdeviceId& here, snd_rawmidi_info_t* info) {
    if (index++ != device) return false;
    const char* label = snd_rawmidi_info_get_subdevice_name(info);
    if (label == nullptr || *label == '\0') label = snd_rawmidi_info_get_name(info);
    FormatHwId(here, hwId, sizeof hwId);
    // The id always fits: the name gives way to it within the 32 bytes.
    const int room = static_cast<int>(kNameBytes - 2 - std::strlen(hwId));
    std::snprintf(name, kNameBytes, "%.*s %s", room, label, hwId);
    found = true;
    return true;
  });
  return found ? kNoError : kBadDeviceId;
}

// Opens the listed subdevice for one direction, non-blocking: a blocking
// open waits for another program to let go of the port, this one fails at
// once. Gives its poll descriptor too.
MMRESULT OpenSubdevice(const char* hwId, snd_rawmidi_t** input, snd_rawmidi_t** output, pollfd* fd) {
  // The device listed under that number, even when the cards were renumbered since.
  if (hwId[0] == '\0') return kBadDeviceId;
  SilenceAlsa();
  const int opened = snd_rawmidi_open(input, output, hwId, SND_RAWMIDI_NONBLOCK);
  if (opened == -EBUSY) return kAllocated;
  if (opened == -ENOENT || opened == -ENODEV || opened == -ENXIO) return kBadDeviceId;
  if (opened < 0) return FromErrno(opened);
  snd_rawmidi_t* rawmidi = input != nullptr ? *input : *output;
  if (snd_rawmidi_poll_descriptors(rawmidi, fd, 1) != 1) {
    snd_rawmidi_close(rawmidi);
    return FromErrno(-EINVAL);
  }
  return kNoError;
}

// The process that holds subdevice `sub` of a direction, as the card's
// rawmidi file tells it ("Output 0", then "  Owner PID    : 812"); 0 when
// it does not.
long OwnerPid(int card, int device, const char* direction, int sub) {
  std::ifstream file("/proc/asound/card" + std::to_string(card) + "/midi" + std::to_string(device));
  const std::string section = std::string(direction) + " " + std::to_string(sub);
  std::string line;
  bool inSection = false;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] != ' ') inSection = line == section;
    const std::size_t colon = line.find(':');
    if (inSection && colon != std::string::npos && line.compare(0, 13, "  Owner PID  ") == 0)
      return std::strtol(line.c_str() + colon + 1, nullptr, 10);
  }
  return 0;
}

// The words for a failed open of the subdevice listed as hwId: for a port
// busy, who holds it and how to free it.
void OpenErrorText(const char* hwId, const char* direction, MMRESULT result, char* text, unsigned size) {
  if (result != kAllocated) {
    midiOutGetErrorText(result, text, size);
    return;
  }
  SubdeviceId id{};
  long pid = 0;
  if (hwId != nullptr && std::sscanf(hwId, "hw:%d,%d,%d", &id.card, &id.device, &id.subdevice) == 3)
    pid = OwnerPid(id.card, id.device, direction, id.subdevice);
  std::string command;
  if (pid > 0) std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), command);
  if (pid <= 0) {
    std::snprintf(text, size,
                  "port busy: another program holds it; quit that program or close the port in it");
  } else if (command.empty()) {
    // The kernel keeps the pid of the process that opened the port.
    std::snprintf(text, size,
                  "port busy: opened by process %ld, which has ended: a program it started or a sequencer"
                  " connection it made holds the port (aconnect -l lists the connections)",
                  pid);
  } else {
    std::snprintf(text, size,
                  "port busy: process %ld (%s) holds it; quit that program or close the port in it", pid,
                  command.c_str());
  }
}

// The failure of a device whose poll reported an error: the status query
// gives the system's reason (-ENODEV once it is gone).
MMRESULT DeviceError(snd_rawmidi_t* rawmidi) {
  snd_rawmidi_status_t* status;
  snd_rawmidi_status_alloca(&status);
  const int error = snd_rawmidi_status(rawmidi, status);
  return FromErrno(error < 0 ? error : -EIO);
}

// Waits until the device's buffer is empty. Its avail_min is one byte short
// of the whole buffer (alsa-lib takes no more), so the port polls writable
// once at most one byte is left, which leaves within 320 us at MIDI's speed.
MMRESULT WaitEmpty(OutputDevice* device, Clock::time_point deadline) {
  snd_rawmidi_status_t* status;
  snd_rawmidi_status_alloca(&status);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return kTimedOut;
    pollfd fd = device->poll;
    fd.revents = 0;
    const int ready = ::poll(&fd, 1, static_cast<int>(left));
    // A signal (a stop asked for) lets the message finish all the same.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return FromErrno(errno);
    if (ready == 0) continue;
    unsigned short revents = 0;
    snd_rawmidi_poll_descriptors_revents(device->rawmidi, &fd, 1, &revents);
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return DeviceError(device->rawmidi);
    if ((revents & POLLOUT) == 0) continue;
    const int error = snd_rawmidi_status(device->rawmidi, status);
    if (error < 0) return FromErrno(error);
    if (snd_rawmidi_status_get_avail(status) >= device->bufferBytes) return kNoError;
    const timespec byteTime{0, 100000};
    nanosleep(&byteTime, nullptr);
  }
}

MMRESULT WriteAll(OutputDevice* device, const void* bytes, std::size_t length, Clock::time_point deadline) {
  const char* at = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t written = snd_rawmidi_write(device->rawmidi, at, length);
    if (written == -EINTR) continue;
    if (written == -EAGAIN || written == 0) {
      const MMRESULT waited = WaitEmpty(device, deadline);
      if (waited != kNoError) return waited;
      continue;
    }
    if (written < 0) return FromErrno(static_cast<int>(written));
    at += written;
    length -= static_cast<std::size_t>(written);
  }
  return kNoError;
}

// Writes the bytes and returns once they have left the driver, not merely
// its buffer; within the wire time of the bytes and 2 s.
MMRESULT SendAndDrain(OutputDevice* device, const void* bytes, std::size_t length) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(DoneBoundMs(static_cast<std::uint32_t>(length)));
  MMRESULT result = WriteAll(device, bytes, length, deadline);
  if (result == kNoError) result = WaitEmpty(device, deadline);
  if (result != kNoError) {
    // What the device did not take stays unsent: the close would wait for it.
    snd_rawmidi_drop(device->rawmidi);
    return result;
  }
  // The buffer is empty, so the drain waits only for the hardware's own FIFO.
  int drained;
  do {
    drained = snd_rawmidi_drain(device->rawmidi);
  } while (drained == -EINTR);
  return drained < 0 ? FromErrno(drained) : kNoError;
}

}  // namespace

unsigned midiOutGetNumDevs() { return CountSubdevices(SND_RAWMIDI_STREAM_OUTPUT); }

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  return DescribeSubdevice(SND_RAWMIDI_STREAM_OUTPUT, device, caps->szPname, caps->hwId);
}

MMRESULT midiOutOpen(HMIDIOUT* handle, int, const MIDIOUTCAPSA* caps) {
  *handle = nullptr;
  snd_rawmidi_t* rawmidi = nullptr;
  pollfd fd{};
  const MMRESULT opened = OpenSubdevice(caps != nullptr ? caps->hwId : "", nullptr, &rawmidi, &fd);
  if (opened != kNoError) return opened;
  snd_rawmidi_params_t* params;
  snd_rawmidi_params_alloca(&params);
  int error = snd_rawmidi_params_current(rawmidi, params);
  const std::size_t bufferBytes = snd_rawmidi_params_get_buffer_size(params);
  // alsa-lib takes an avail_min below the buffer size only; with a buffer of
  // one byte the default of 1 already means empty.
  if (error >= 0 && bufferBytes > 1)
    error = snd_rawmidi_params_set_avail_min(rawmidi, params, bufferBytes - 1);
  if (error >= 0) error = snd_rawmidi_params(rawmidi, params);
  if (error < 0) {
    snd_rawmidi_close(rawmidi);
    return FromErrno(error);
  }
  *handle = new OutputDevice{rawmidi, fd, bufferBytes};
  return kNoError;
}

void midiOutGetOpenErrorText(const MIDIOUTCAPSA* caps, MMRESULT result, char* text, unsigned size) {
  OpenErrorText(caps != nullptr ? caps->hwId : nullptr, "Output", result, text, size);
}

MMRESULT midiOutClose(HMIDIOUT handle) {
  if (handle == nullptr) return kInvalidHandle;
  snd_rawmidi_close(handle->rawmidi);
  delete handle;
  return kNoError;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  if (handle == nullptr) return kInvalidHandle;
  header->dwFlags |= kHeaderPrepared;
  return kNoError;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header) {
  if (handle == nullptr) return kInvalidHandle;
  header->dwFlags &= ~kHeaderPrepared;
  return kNoError;
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header) {
  if (handle == nullptr) return kInvalidHandle;
  if ((header->dwFlags & kHeaderPrepared) == 0) return kUnprepared;
  const MMRESULT result = SendAndDrain(handle, header->lpData, header->dwBufferLength);
  if (result != kNoError) return result;
  header->dwFlags |= kHeaderDone;
  return kNoError;
}

// The long message is done when midiOutLongMsg returns: nothing to wait for.
bool midiOutWaitDone(HMIDIOUT, MIDIHDR* header, std::uint32_t) {
  return (header->dwFlags & kHeaderDone) != 0;
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, std::uint32_t message) {
  if (handle == nullptr) return kInvalidHandle;
  const unsigned char bytes[3] = {static_cast<unsigned char>(message),
                                  static_cast<unsigned char>(message >> 8),
                                  static_cast<unsigned char>(message >> 16)};
  // Program change and channel pressure (Cx, Dx) carry one data byte, the
  // other channel messages two; system messages are sent alone.
  const unsigned status = bytes[0];
  const std::size_t length = status < 0x80 ? 0 : status >= 0xF0 ? 1 : (status & 0xE0) == 0xC0 ? 2 : 3;
  if (length == 0) return kError;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DoneBoundMs(3));
  return WriteAll(handle, bytes, length, deadline);
}

// A long message is done when midiOutLongMsg returns, so nothing is ever
// queued: dropping what the driver still holds is the whole reset.
MMRESULT midiOutReset(HMIDIOUT handle) {
  if (handle == nullptr) return kInvalidHandle;
  const int error = snd_rawmidi_drop(handle->rawmidi);
  return error < 0 ? FromErrno(error) : kNoError;
}

void midiOutGetErrorText(MMRESULT result, char* text, unsigned size) {
  const char* words = result == kNoError         ? "no error"
                      : result == kBadDeviceId   ? "no such port"
                      : result == kAllocated     ? "port busy"
                      : result == kInvalidHandle ? "the port is not open"
                      : result >= kErrnoBase     ? snd_strerror(-static_cast<int>(result - kErrnoBase))
                                                 : "error";
  std::snprintf(text, size, "%s", words);
}

unsigned midiInGetNumDevs() { return CountSubdevices(SND_RAWMIDI_STREAM_INPUT); }

MMRESULT midiInGetDevCapsA(int device, MIDIINCAPSA* caps) {
  return DescribeSubdevice(SND_RAWMIDI_STREAM_INPUT, device, caps->szPname, caps->hwId);
}

MMRESULT midiInOpen(HMIDIIN* handle, int, const MIDIINCAPSA* caps) {
  *handle = nullptr;
  snd_rawmidi_t* rawmidi = nullptr;
  pollfd fd{};
  const MMRESULT opened = OpenSubdevice(caps != nullptr ? caps->hwId : "", &rawmidi, nullptr, &fd);
  if (opened != kNoError) return opened;
  *handle = new InputDevice{rawmidi, fd};
  return kNoError;
}

void midiInGetOpenErrorText(const MIDIINCAPSA* caps, MMRESULT result, char* text, unsigned size) {
  OpenErrorText(caps != nullptr ? caps->hwId : nullptr, "Input", result, text, size);
}

// Rawmidi hands over whatever its buffer holds, in any pieces.
void midiInExpect(HMIDIIN, std::uint32_t) {}

MMRESULT midiInRead(HMIDIIN handle, std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeoutMs,
                    std::uint32_t* got) {
  *got = 0;
  if (handle == nullptr) return kInvalidHandle;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const ssize_t read = snd_rawmidi_read(handle->rawmidi, buffer, size);
    if (read > 0) {
      *got = static_cast<std::uint32_t>(read);
      return kNoError;
    }
    if (read < 0 && read != -EAGAIN && read != -EINTR) return FromErrno(static_cast<int>(read));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return kTimedOut;
    pollfd fd = handle->poll;
    fd.revents = 0;
    const int ready = ::poll(&fd, 1, static_cast<int>(left));
    // A signal ends the wait: the caller looks at what it asked for.
    if (ready < 0 && errno == EINTR) return kTimedOut;
    if (ready < 0) return FromErrno(errno);
    if (ready == 0) return kTimedOut;
    unsigned short revents = 0;
    snd_rawmidi_poll_descriptors_revents(handle->rawmidi, &fd, 1, &revents);
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return DeviceError(handle->rawmidi);
  }
}

void midiInDiscard(HMIDIIN handle) {
  if (handle == nullptr) return;
  std::uint8_t bytes[256];
  while (snd_rawmidi_read(handle->rawmidi, bytes, sizeof bytes) > 0) {
  }
}

MMRESULT midiInClose(HMIDIIN handle) {
  if (handle == nullptr) return kInvalidHandle;
  snd_rawmidi_close(handle->rawmidi);
  delete handle;
  return kNoError;
}

}  // namespace midiplat

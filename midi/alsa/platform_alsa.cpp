// Linux: ALSA rawmidi. The devices are the output subdevices of every card,
// in card, device, subdevice order. Rawmidi, not the sequencer, because only
// rawmidi can tell (by draining) when the bytes have left the driver.
//
// The port stays non-blocking and every wait is a poll with a deadline: a
// blocking drain waits up to 10 s for a buffer that a pulled USB device never
// empties, while the poll of a device that is gone fails at once.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "midi/platform.h"

namespace midiplat {

struct OutputDevice {
  snd_rawmidi_t* rawmidi;
  pollfd poll;
  std::size_t bufferBytes;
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

// Walks the output subdevices in order, calling visit(id, info) until it
// returns true; gives the number of subdevices visited.
template <typename Visit>
int ForEachOutput(Visit visit) {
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
      snd_rawmidi_info_set_stream(info, SND_RAWMIDI_STREAM_OUTPUT);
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

unsigned midiOutGetNumDevs() {
  return static_cast<unsigned>(ForEachOutput([](const SubdeviceId&, snd_rawmidi_info_t*) { return false; }));
}

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  caps->hwId[0] = '\0';
  if (device < 0) return kBadDeviceId;
  bool found = false;
  int index = 0;
  ForEachOutput([&](const SubdeviceId& here, snd_rawmidi_info_t* info) {
    if (index++ != device) return false;
    const char* label = snd_rawmidi_info_get_subdevice_name(info);
    if (label == nullptr || *label == '\0') label = snd_rawmidi_info_get_name(info);
    FormatHwId(here, caps->hwId, sizeof caps->hwId);
    // The id always fits: the name gives way to it within the 32 bytes.
    const int room = static_cast<int>(kNameBytes - 2 - std::strlen(caps->hwId));
    std::snprintf(caps->szPname, kNameBytes, "%.*s %s", room, label, caps->hwId);
    found = true;
    return true;
  });
  return found ? kNoError : kBadDeviceId;
}

MMRESULT midiOutOpen(HMIDIOUT* handle, int, const MIDIOUTCAPSA* caps) {
  *handle = nullptr;
  // The device listed under that number, even when the cards were renumbered since.
  if (caps == nullptr || caps->hwId[0] == '\0') return kBadDeviceId;
  SilenceAlsa();
  snd_rawmidi_t* rawmidi = nullptr;
  // A blocking open waits for another program to let go of the port; the
  // non-blocking one fails at once.
  const int opened = snd_rawmidi_open(nullptr, &rawmidi, caps->hwId, SND_RAWMIDI_NONBLOCK);
  if (opened == -EBUSY) return kAllocated;
  if (opened == -ENOENT || opened == -ENODEV || opened == -ENXIO) return kBadDeviceId;
  if (opened < 0) return FromErrno(opened);
  snd_rawmidi_params_t* params;
  snd_rawmidi_params_alloca(&params);
  pollfd fd{};
  int error = snd_rawmidi_params_current(rawmidi, params);
  const std::size_t bufferBytes = snd_rawmidi_params_get_buffer_size(params);
  // alsa-lib takes an avail_min below the buffer size only; with a buffer of
  // one byte the default of 1 already means empty.
  if (error >= 0 && bufferBytes > 1)
    error = snd_rawmidi_params_set_avail_min(rawmidi, params, bufferBytes - 1);
  if (error >= 0) error = snd_rawmidi_params(rawmidi, params);
  if (error >= 0 && snd_rawmidi_poll_descriptors(rawmidi, &fd, 1) != 1) error = -EINVAL;
  if (error < 0) {
    snd_rawmidi_close(rawmidi);
    return FromErrno(error);
  }
  *handle = new OutputDevice{rawmidi, fd, bufferBytes};
  return kNoError;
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

MMRESULT midiOutReset(HMIDIOUT handle) {
  if (handle == nullptr) return kInvalidHandle;
  snd_rawmidi_drop(handle->rawmidi);
  // All Notes Off (controller 123) on each of the 16 channels.
  unsigned char off[16 * 3];
  for (unsigned channel = 0; channel < 16; ++channel) {
    off[3 * channel] = static_cast<unsigned char>(0xB0 | channel);
    off[3 * channel + 1] = 123;
    off[3 * channel + 2] = 0;
  }
  return SendAndDrain(handle, off, sizeof off);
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

}  // namespace midiplat

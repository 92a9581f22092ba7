// Linux: ALSA rawmidi. The devices are the output subdevices of every card,
// in card, device, subdevice order. Rawmidi, not the sequencer, because only
// rawmidi can tell (by draining) when the bytes have left the driver.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "midi/platform.h"

namespace midiplat {

struct OutputDevice {
  snd_rawmidi_t* rawmidi;
};

namespace {

struct SubdeviceId {
  int card;
  int device;
  int subdevice;
};

// The id rawmidi opens and the port list shows: "hw:card,device,subdevice".
void FormatHwId(const SubdeviceId& id, char* out, std::size_t size) {
  std::snprintf(out, size, "hw:%d,%d,%d", id.card, id.device, id.subdevice);
}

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

// Finds output number n; false when there is no such output.
bool FindOutput(int n, SubdeviceId* id, MIDIOUTCAPSA* caps) {
  if (n < 0) return false;
  bool found = false;
  int index = 0;
  ForEachOutput([&](const SubdeviceId& here, snd_rawmidi_info_t* info) {
    if (index++ != n) return false;
    *id = here;
    if (caps != nullptr) {
      const char* label = snd_rawmidi_info_get_subdevice_name(info);
      if (label == nullptr || *label == '\0') label = snd_rawmidi_info_get_name(info);
      char hw[24];
      FormatHwId(here, hw, sizeof hw);
      // The id always fits: the name gives way to it within the 32 bytes.
      const int room = static_cast<int>(kNameBytes - 2 - std::strlen(hw));
      std::snprintf(caps->szPname, kNameBytes, "%.*s %s", room, label, hw);
    }
    found = true;
    return true;
  });
  return found;
}

}  // namespace

unsigned midiOutGetNumDevs() {
  return static_cast<unsigned>(ForEachOutput([](const SubdeviceId&, snd_rawmidi_info_t*) { return false; }));
}

MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps) {
  SubdeviceId id;
  return FindOutput(device, &id, caps) ? kNoError : kBadDeviceId;
}

MMRESULT midiOutOpen(HMIDIOUT* handle, int device) {
  *handle = nullptr;
  SubdeviceId id;
  if (!FindOutput(device, &id, nullptr)) return kBadDeviceId;
  char name[24];
  FormatHwId(id, name, sizeof name);
  snd_rawmidi_t* rawmidi = nullptr;
  // A blocking open waits for another program to let go of the port; the
  // non-blocking one fails at once, and writes are made blocking afterwards.
  const int opened = snd_rawmidi_open(nullptr, &rawmidi, name, SND_RAWMIDI_NONBLOCK);
  if (opened < 0) return opened == -EBUSY ? kAllocated : kError;
  if (snd_rawmidi_nonblock(rawmidi, 0) < 0) {
    snd_rawmidi_close(rawmidi);
    return kError;
  }
  *handle = new OutputDevice{rawmidi};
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

namespace {

MMRESULT WriteAll(snd_rawmidi_t* rawmidi, const void* bytes, std::size_t length) {
  const char* at = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t written = snd_rawmidi_write(rawmidi, at, length);
    if (written == -EINTR || written == -EAGAIN) continue;
    if (written <= 0) return kError;
    at += written;
    length -= static_cast<std::size_t>(written);
  }
  return kNoError;
}

}  // namespace

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header) {
  if (handle == nullptr) return kInvalidHandle;
  if ((header->dwFlags & kHeaderPrepared) == 0) return kUnprepared;
  const MMRESULT result = WriteAll(handle->rawmidi, header->lpData, header->dwBufferLength);
  if (result != kNoError) return result;
  // Done means the bytes have left the driver, not merely its buffer.
  snd_rawmidi_drain(handle->rawmidi);
  header->dwFlags |= kHeaderDone;
  return kNoError;
}

// The long message is done when midiOutLongMsg returns: nothing to wait for.
bool midiOutWaitDone(HMIDIOUT, MIDIHDR* header, std::uint32_t) { return (header->dwFlags & kHeaderDone) != 0; }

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
  return WriteAll(handle->rawmidi, bytes, length);
}

MMRESULT midiOutReset(HMIDIOUT handle) {
  if (handle == nullptr) return kInvalidHandle;
  snd_rawmidi_drop(handle->rawmidi);
  // All Notes Off (controller 123) on each of the 16 channels.
  for (unsigned channel = 0; channel < 16; ++channel) {
    const unsigned char off[3] = {static_cast<unsigned char>(0xB0 | channel), 123, 0};
    if (WriteAll(handle->rawmidi, off, sizeof off) != kNoError) return kError;
  }
  snd_rawmidi_drain(handle->rawmidi);
  return kNoError;
}

}  // namespace midiplat

// Linux: ALSA rawmidi. The ports are the output (or input) subdevices of
// every card, in card, device, subdevice order. Rawmidi, not the sequencer,
// because only rawmidi can tell (by draining) when the bytes have left the
// driver, and because the sequencer hands on a SysEx only at its F7, too late
// for a dump header that has none.
//
// Ports stay non-blocking and every wait is a poll with a deadline: a
// blocking drain waits up to 10 s for a buffer that a pulled USB device never
// empties, while the poll of a device that is gone fails at once.
#include "midi/alsa/alsa_raw.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "midi/alsa/port_name.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SubdeviceId {
  int card;
  int device;
  int subdevice;
};

// The id rawmidi opens and the port list shows: "hw:card,device,subdevice".
std::string HwId(const SubdeviceId& id) {
  char text[48];
  std::snprintf(text, sizeof text, "hw:%d,%d,%d", id.card, id.device, id.subdevice);
  return text;
}

TMidiResult Failure(TMidiStatus status, int error, const char* words) {
  return TMidiResult{status, static_cast<std::uint32_t>(error < 0 ? -error : error), words, 0, ""};
}

// The system's error number, in its words.
TMidiResult FromErrno(int error) {
  return Failure(TMidiStatus::kFailed, error, snd_strerror(error < 0 ? error : -error));
}

TMidiResult TimedOut() { return TMidiResult{TMidiStatus::kTimedOut, 0, "", 0, ""}; }

// alsa-lib reports its errors on stderr by default; the tool writes nothing
// there, and every failure already reaches the caller as a result.
void Silent(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static const bool silenced = (snd_lib_error_set_handler(Silent), true);
  (void)silenced;
}

// The subdevices of one direction in order, each with its name cut to leave
// room for the id, which it ends with.
std::vector<TMidiPortInfo> ListSubdevices(snd_rawmidi_stream_t stream) {
  SilenceAlsa();
  std::vector<TMidiPortInfo> ports;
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
        const char* label = snd_rawmidi_info_get_subdevice_name(info);
        if (label == nullptr || *label == '\0') label = snd_rawmidi_info_get_name(info);
        const std::string id = HwId(SubdeviceId{card, device, static_cast<int>(sub)});
        ports.push_back(TMidiPortInfo{PortName(label, id.c_str()), id});
      }
    }
    snd_ctl_close(ctl);
  }
  return ports;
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

// A busy subdevice: who holds it and how to free it.
TMidiResult Busy(const std::string& hwId, const char* direction) {
  TMidiResult busy{TMidiStatus::kBusy, EBUSY, "", 0, ""};
  SubdeviceId id{};
  if (std::sscanf(hwId.c_str(), "hw:%d,%d,%d", &id.card, &id.device, &id.subdevice) == 3)
    busy.holderPid = OwnerPid(id.card, id.device, direction, id.subdevice);
  if (busy.holderPid > 0)
    std::getline(std::ifstream("/proc/" + std::to_string(busy.holderPid) + "/comm"), busy.holder);
  char text[256];
  if (busy.holderPid <= 0) {
    std::snprintf(text, sizeof text,
                  "port busy: another program holds it; quit that program or close the port in it");
  } else if (busy.holder.empty()) {
    // The kernel keeps the pid of the process that opened the port.
    std::snprintf(text, sizeof text,
                  "port busy: opened by process %ld, which has ended: a program it started or a sequencer"
                  " connection it made holds the port (aconnect -l lists the connections)",
                  busy.holderPid);
  } else {
    std::snprintf(text, sizeof text,
                  "port busy: process %ld (%s) holds it; quit that program or close the port in it",
                  busy.holderPid, busy.holder.c_str());
  }
  busy.text = text;
  return busy;
}

// Opens the subdevice of that id for one direction, non-blocking: a blocking
// open waits for another program to let go of the port, this one fails at
// once. Gives its poll descriptor too.
TMidiResult OpenSubdevice(const std::string& hwId, const char* direction, snd_rawmidi_t** input,
                          snd_rawmidi_t** output, pollfd* fd) {
  // Only a listed port has an id: the device listed under that number, even
  // when the cards were renumbered since.
  if (hwId.empty()) return Failure(TMidiStatus::kNoSuchPort, 0, "no such port");
  SilenceAlsa();
  const int opened = snd_rawmidi_open(input, output, hwId.c_str(), SND_RAWMIDI_NONBLOCK);
  if (opened == -EBUSY) return Busy(hwId, direction);
  if (opened == -ENOENT || opened == -ENODEV || opened == -ENXIO)
    return Failure(TMidiStatus::kNoSuchPort, opened, "no such port");
  if (opened < 0) return FromErrno(opened);
  snd_rawmidi_t* rawmidi = input != nullptr ? *input : *output;
  if (snd_rawmidi_poll_descriptors(rawmidi, fd, 1) != 1) {
    snd_rawmidi_close(rawmidi);
    return FromErrno(-EINVAL);
  }
  return TMidiResult{};
}

// The failure of a device whose poll reported an error: the status query
// gives the system's reason (-ENODEV once it is gone).
TMidiResult DeviceError(snd_rawmidi_t* rawmidi) {
  snd_rawmidi_status_t* status;
  snd_rawmidi_status_alloca(&status);
  const int error = snd_rawmidi_status(rawmidi, status);
  return FromErrno(error < 0 ? error : -EIO);
}

class TAlsaOutPort : public TMidiOutPort {
 public:
  TAlsaOutPort(snd_rawmidi_t* rawmidi, pollfd poll, std::size_t bufferBytes)
      : rawmidi_(rawmidi), poll_(poll), bufferBytes_(bufferBytes) {}
  ~TAlsaOutPort() override { Close(); }
  TAlsaOutPort(const TAlsaOutPort&) = delete;
  TAlsaOutPort& operator=(const TAlsaOutPort&) = delete;

  // Writes the bytes and returns once they have left the driver, not merely
  // its buffer; within the wire time of the bytes and 2 s.
  TMidiResult Send(const std::uint8_t* bytes, std::size_t n) override {
    if (rawmidi_ == nullptr) return NotOpenHere();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DoneBoundMs(n));
    TMidiResult result = WriteAll(bytes, n, deadline);
    if (result.Ok()) result = WaitEmpty(deadline);
    if (!result.Ok()) {
      // What the device did not take stays unsent: the close would wait for it.
      snd_rawmidi_drop(rawmidi_);
      return result;
    }
    // The buffer is empty, so the drain waits only for the hardware's own FIFO.
    int drained;
    do {
      drained = snd_rawmidi_drain(rawmidi_);
    } while (drained == -EINTR);
    return drained < 0 ? FromErrno(drained) : TMidiResult{};
  }

  TMidiResult SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
    if (rawmidi_ == nullptr) return NotOpenHere();
    const std::uint8_t bytes[3] = {status, data1, data2};
    // Program change and channel pressure (Cx, Dx) carry one data byte, the
    // other channel messages two; system messages are sent alone.
    const std::size_t length = status < 0x80 ? 0 : status >= 0xF0 ? 1 : (status & 0xE0) == 0xC0 ? 2 : 3;
    if (length == 0) return Failure(TMidiStatus::kFailed, 0, "error");
    return WriteAll(bytes, length, Clock::now() + std::chrono::milliseconds(DoneBoundMs(3)));
  }

  // A message is done when Send returns, so nothing is ever queued: dropping
  // what the driver still holds is the whole reset.
  TMidiResult Reset() override {
    if (rawmidi_ == nullptr) return NotOpenHere();
    const int error = snd_rawmidi_drop(rawmidi_);
    return error < 0 ? FromErrno(error) : TMidiResult{};
  }

  TMidiResult Close() override {
    if (rawmidi_ == nullptr) return NotOpenHere();
    snd_rawmidi_close(rawmidi_);
    rawmidi_ = nullptr;
    return TMidiResult{};
  }

 private:
  static TMidiResult NotOpenHere() { return Failure(TMidiStatus::kNotOpen, 0, "the port is not open"); }

  // Waits until the device's buffer is empty. Its avail_min is one byte short
  // of the whole buffer (alsa-lib takes no more), so the port polls writable
  // once at most one byte is left, which leaves within 320 us at MIDI's speed.
  TMidiResult WaitEmpty(Clock::time_point deadline) {
    snd_rawmidi_status_t* status;
    snd_rawmidi_status_alloca(&status);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TimedOut();
      pollfd fd = poll_;
      fd.revents = 0;
      const int ready = ::poll(&fd, 1, static_cast<int>(left));
      // A signal (a stop asked for) lets the message finish all the same.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return FromErrno(errno);
      if (ready == 0) continue;
      unsigned short revents = 0;
      snd_rawmidi_poll_descriptors_revents(rawmidi_, &fd, 1, &revents);
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return DeviceError(rawmidi_);
      if ((revents & POLLOUT) == 0) continue;
      const int error = snd_rawmidi_status(rawmidi_, status);
      if (error < 0) return FromErrno(error);
      if (snd_rawmidi_status_get_avail(status) >= bufferBytes_) return TMidiResult{};
      const timespec byteTime{0, 100000};
      nanosleep(&byteTime, nullptr);
    }
  }

  TMidiResult WriteAll(const void* bytes, std::size_t length, Clock::time_point deadline) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
      const ssize_t written = snd_rawmidi_write(rawmidi_, at, length);
      if (written == -EINTR) continue;
      if (written == -EAGAIN || written == 0) {
        TMidiResult waited = WaitEmpty(deadline);
        if (!waited.Ok()) return waited;
        continue;
      }
      if (written < 0) return FromErrno(static_cast<int>(written));
      at += written;
      length -= static_cast<std::size_t>(written);
    }
    return TMidiResult{};
  }

  snd_rawmidi_t* rawmidi_;
  pollfd poll_;
  std::size_t bufferBytes_;
};

class TAlsaInPort : public TMidiInPort {
 public:
  TAlsaInPort(snd_rawmidi_t* rawmidi, pollfd poll) : rawmidi_(rawmidi), poll_(poll) {}
  ~TAlsaInPort() override { snd_rawmidi_close(rawmidi_); }
  TAlsaInPort(const TAlsaInPort&) = delete;
  TAlsaInPort& operator=(const TAlsaInPort&) = delete;

  // Rawmidi hands over whatever its buffer holds, in any pieces.
  void Expect(std::size_t, std::size_t) override {}

  TMidiResult Read(std::uint8_t* buffer, std::size_t size, std::chrono::milliseconds timeout,
                   std::size_t& got) override {
    got = 0;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const ssize_t read = snd_rawmidi_read(rawmidi_, buffer, size);
      if (read > 0) {
        got = static_cast<std::size_t>(read);
        return TMidiResult{};
      }
      if (read < 0 && read != -EAGAIN && read != -EINTR) return FromErrno(static_cast<int>(read));
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TimedOut();
      pollfd fd = poll_;
      fd.revents = 0;
      const int ready = ::poll(&fd, 1, static_cast<int>(left));
      // A signal ends the wait: the caller looks at what it asked for.
      if (ready < 0 && errno == EINTR) return TimedOut();
      if (ready < 0) return FromErrno(errno);
      if (ready == 0) return TimedOut();
      unsigned short revents = 0;
      snd_rawmidi_poll_descriptors_revents(rawmidi_, &fd, 1, &revents);
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return DeviceError(rawmidi_);
    }
  }

  void Discard() override {
    std::uint8_t bytes[256];
    while (snd_rawmidi_read(rawmidi_, bytes, sizeof bytes) > 0) {
    }
  }

 private:
  snd_rawmidi_t* rawmidi_;
  pollfd poll_;
};

class TAlsaRawMidi : public TMidiBackend {
 public:
  std::vector<TMidiPortInfo> OutPorts() override { return ListSubdevices(SND_RAWMIDI_STREAM_OUTPUT); }
  std::vector<TMidiPortInfo> InPorts() override { return ListSubdevices(SND_RAWMIDI_STREAM_INPUT); }

  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) override {
    snd_rawmidi_t* rawmidi = nullptr;
    pollfd fd{};
    how.result = OpenSubdevice(port.address, "Output", nullptr, &rawmidi, &fd);
    if (!how.result.Ok()) return nullptr;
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
      how.result = FromErrno(error);
      return nullptr;
    }
    return std::make_unique<TAlsaOutPort>(rawmidi, fd, bufferBytes);
  }

  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) override {
    snd_rawmidi_t* rawmidi = nullptr;
    pollfd fd{};
    how.result = OpenSubdevice(port.address, "Input", &rawmidi, nullptr, &fd);
    if (!how.result.Ok()) return nullptr;
    return std::make_unique<TAlsaInPort>(rawmidi, fd);
  }
};

}  // namespace

std::unique_ptr<TMidiBackend> AlsaRawMidi() { return std::make_unique<TAlsaRawMidi>(); }

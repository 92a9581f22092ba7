#include "midi/alsa_seq/seq_backend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>

#include "midi/alsa_seq/seq_ports.h"

namespace alsaseq {

const char* const kRouteName = "the ALSA sequencer";

namespace {

// The kernel sequencer's device, which the "default" sequencer opens.
constexpr const char* kSequencerDevice = "/dev/snd/seq";

using Clock = std::chrono::steady_clock;

// alsa-lib reports its errors on stderr by default; every failure already
// reaches the caller as a result.
void Silent(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static const bool silenced = (snd_lib_error_set_handler(Silent), true);
  (void)silenced;
}

TMidiResult Failure(int error) {
  TMidiResult result;
  const int number = error < 0 ? -error : error;
  result.status = number == EBUSY                       ? TMidiStatus::kBusy
                  : number == ENOENT || number == ENXIO ? TMidiStatus::kNoSuchPort
                                                        : TMidiStatus::kFailed;
  result.code = static_cast<std::uint32_t>(number);
  result.text = snd_strerror(-number);
  return result;
}

TMidiResult NoSuchPort() {
  TMidiResult result;
  result.status = TMidiStatus::kNoSuchPort;
  result.text = "no such port";
  return result;
}

// A client of our own with one port, connected to or from the target.
class TConnection {
 public:
  ~TConnection() {
    if (seq_ == nullptr) return;
    if (connected_) {
      if (output_)
        snd_seq_disconnect_to(seq_, port_, target_.client, target_.port);
      else
        snd_seq_disconnect_from(seq_, port_, target_.client, target_.port);
    }
    snd_seq_close(seq_);
  }

  // Gives kOk, or why the connection was not made: kBusy when the bridge
  // could not open the raw device, which a program holds itself.
  TMidiResult Open(const TAddress& target, bool output) {
    output_ = output;
    target_ = target;
    SilenceAlsa();
    int error = snd_seq_open(&seq_, "default", output ? SND_SEQ_OPEN_OUTPUT : SND_SEQ_OPEN_DUPLEX,
                             output ? 0 : SND_SEQ_NONBLOCK);
    if (error < 0) {
      seq_ = nullptr;
      return Failure(error);
    }
    snd_seq_set_client_name(seq_, "wavlift");
    const unsigned caps = output ? SND_SEQ_PORT_CAP_READ : SND_SEQ_PORT_CAP_WRITE;
    port_ = snd_seq_create_simple_port(seq_, "wavlift", caps,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) return Failure(port_);
    error = output ? snd_seq_connect_to(seq_, port_, target.client, target.port)
                   : snd_seq_connect_from(seq_, port_, target.client, target.port);
    if (error < 0) return Failure(error);
    connected_ = true;
    return TMidiResult{};
  }

  snd_seq_t* Seq() const { return seq_; }
  int Port() const { return port_; }
  const TAddress& Target() const { return target_; }

 private:
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  bool output_ = true;
  bool connected_ = false;
  TAddress target_;
};

// Each message one SysEx event sent direct, to the target alone: the bridge
// copies a SysEx event's bytes as they are, whether they open or end an
// exclusive or neither, and a port that has gone fails the send.
TDeliver SysExTo(std::shared_ptr<TConnection> connection) {
  return [connection](const std::uint8_t* bytes, std::size_t n) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, connection->Port());
    snd_seq_ev_set_dest(&event, connection->Target().client, connection->Target().port);
    snd_seq_ev_set_direct(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(n), const_cast<std::uint8_t*>(bytes));
    int sent;
    do {
      sent = snd_seq_event_output_direct(connection->Seq(), &event);
    } while (sent == -EINTR);
    return sent < 0 ? Failure(sent) : TMidiResult{};
  };
}

class TSeqInPort : public TMidiInPort {
 public:
  explicit TSeqInPort(std::unique_ptr<TConnection> connection) : connection_(std::move(connection)) {
    snd_midi_event_new(16, &decoder_);
    if (decoder_ != nullptr) snd_midi_event_no_status(decoder_, 1);
  }
  ~TSeqInPort() override {
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
  }

  // Events come whole: nothing to size.
  void Expect(std::size_t, std::size_t) override {}

  TMidiResult Read(std::uint8_t* buffer, std::size_t size, std::chrono::milliseconds timeout,
                   std::size_t& got) override {
    got = 0;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const TMidiResult taken = TakeEvents();
      if (!taken.Ok()) return taken;
      if (!pending_.empty()) {
        while (got < size && !pending_.empty()) {
          buffer[got++] = pending_.front();
          pending_.pop_front();
        }
        return TMidiResult{};
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TimedOut();
      pollfd fds[4];
      const int count = snd_seq_poll_descriptors(connection_->Seq(), fds, 4, POLLIN);
      const int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left));
      // A signal ends the wait: the caller looks at what it asked for.
      if (ready < 0 && errno == EINTR) return TimedOut();
      if (ready < 0) return Failure(-errno);
      if (ready == 0) return TimedOut();
    }
  }

  void Discard() override {
    TakeEvents();
    pending_.clear();
  }

 private:
  static TMidiResult TimedOut() {
    TMidiResult result;
    result.status = TMidiStatus::kTimedOut;
    return result;
  }

  // Moves the events that wait into pending_ as the bytes they stand for.
  TMidiResult TakeEvents() {
    for (;;) {
      snd_seq_event_t* event = nullptr;
      const int left = snd_seq_event_input(connection_->Seq(), &event);
      if (left == -EAGAIN) return TMidiResult{};
      // The kernel's own pool ran over: events were lost, as bytes are when a
      // raw device's buffer overruns.
      if (left == -ENOSPC) continue;
      if (left < 0) return Failure(left);
      if (event == nullptr) continue;
      if (event->type == SND_SEQ_EVENT_SYSEX) {
        const auto* bytes = static_cast<const std::uint8_t*>(event->data.ext.ptr);
        pending_.insert(pending_.end(), bytes, bytes + event->data.ext.len);
      } else if (event->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED || event->type == SND_SEQ_EVENT_PORT_EXIT) {
        return Failure(-ENODEV);
      } else if (decoder_ != nullptr) {
        std::uint8_t bytes[16];
        const long n = snd_midi_event_decode(decoder_, bytes, sizeof bytes, event);
        if (n > 0) pending_.insert(pending_.end(), bytes, bytes + n);
      }
    }
  }

  std::unique_ptr<TConnection> connection_;
  snd_midi_event_t* decoder_ = nullptr;
  std::deque<std::uint8_t> pending_;
};

class TSequencerMidi : public TMidiBackend {
 public:
  explicit TSequencerMidi(TWireClock& clock) : clock_(clock) {}
  ~TSequencerMidi() override {
    if (seq_ != nullptr) snd_seq_close(seq_);
  }

  std::vector<TMidiPortInfo> OutPorts() override { return Listed(TDirection::kOutput); }
  std::vector<TMidiPortInfo> InPorts() override { return Listed(TDirection::kInput); }

  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) override {
    auto connection = Connect(port, TDirection::kOutput, how);
    if (connection == nullptr) return nullptr;
    return PacedOutPort(SysExTo(std::shared_ptr<TConnection>(std::move(connection))), clock_);
  }

  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) override {
    auto connection = Connect(port, TDirection::kInput, how);
    if (connection == nullptr) return nullptr;
    return std::make_unique<TSeqInPort>(std::move(connection));
  }

 private:
  // The client the lists and the look-ups go through; null without a sequencer.
  snd_seq_t* Query() {
    if (seq_ == nullptr && !tried_) {
      tried_ = true;
      // Without the sequencer's device the open would only load alsa-lib's
      // configuration, which stays in memory to the end, to fail.
      if (access(kSequencerDevice, F_OK) != 0) return nullptr;
      SilenceAlsa();
      if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) seq_ = nullptr;
    }
    return seq_;
  }

  std::vector<TMidiPortInfo> Listed(TDirection direction) {
    std::vector<TMidiPortInfo> ports;
    if (Query() == nullptr) return ports;
    for (const TListedPort& port : SequencerOnlyPorts(seq_, direction)) {
      const std::string address = FormatAddress(port.address);
      ports.push_back({ListedName(port.name, address), address});
    }
    return ports;
  }

  // The port a reference names: a "client:port" address, a raw subdevice's
  // "hw:C,D,S" (its bridge port), else its number in the list.
  bool Resolve(const TMidiPortRef& ref, TDirection direction, TAddress* target) {
    if (!ref.address.empty()) {
      if (ParseAddress(ref.address.c_str(), target)) return true;
      int card = 0, device = 0, subdevice = 0;
      char end = 0;
      if (std::sscanf(ref.address.c_str(), "hw:%d,%d,%d%c", &card, &device, &subdevice, &end) == 3)
        return Query() != nullptr && BridgePort(seq_, card, device, subdevice, direction, target);
      return false;
    }
    if (ref.number < 0 || Query() == nullptr) return false;
    const std::vector<TListedPort> ports = SequencerOnlyPorts(seq_, direction);
    if (static_cast<std::size_t>(ref.number) >= ports.size()) return false;
    *target = ports[static_cast<std::size_t>(ref.number)].address;
    return true;
  }

  std::unique_ptr<TConnection> Connect(const TMidiPortRef& ref, TDirection direction, TMidiOpened& how) {
    how = TMidiOpened{};
    TAddress target;
    if (!Resolve(ref, direction, &target)) {
      how.result = NoSuchPort();
      return nullptr;
    }
    auto connection = std::make_unique<TConnection>();
    how.result = connection->Open(target, direction == TDirection::kOutput);
    if (!how.result.Ok()) return nullptr;
    return connection;
  }

  TWireClock& clock_;
  snd_seq_t* seq_ = nullptr;
  bool tried_ = false;
};

}  // namespace

std::unique_ptr<TMidiBackend> SequencerMidi(TWireClock& clock) {
  return std::make_unique<TSequencerMidi>(clock);
}

}  // namespace alsaseq

// A sequencer client of the tests' own, for the VM test. "hold" connects a
// port of its own to and from the bridge port of hw:0,0,0, so that the
// kernel opens the raw device both ways and holds it for as long as the
// client lives, as a sound server's MIDI bridge does. "port" offers a port
// only the sequencer has and prints every event it receives, with its time
// since the first, as hex bytes. Either says "ready" and then waits until it
// is killed.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "midi/alsa_seq/seq_ports.h"

namespace {

int Fail(const char* what, int error) {
  std::fprintf(stderr, "wavlift_seqpeer: %s: %s\n", what, snd_strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool hold = argc == 2 && std::strcmp(argv[1], "hold") == 0;
  if (!hold && !(argc == 2 && std::strcmp(argv[1], "port") == 0)) {
    std::fprintf(stderr, "usage: wavlift_seqpeer hold|port\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  snd_seq_t* seq = nullptr;
  int error = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
  if (error < 0) return Fail("open", error);
  snd_seq_set_client_name(seq, hold ? "Holder" : "Peer");
  const unsigned caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE |
                        (hold ? 0u : SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE);
  const int port = snd_seq_create_simple_port(seq, hold ? "Holder" : "Peer port", caps,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) return Fail("port", port);
  if (hold) {
    alsaseq::TAddress out, in;
    if (!alsaseq::BridgePort(seq, 0, 0, 0, alsaseq::TDirection::kOutput, &out) ||
        !alsaseq::BridgePort(seq, 0, 0, 0, alsaseq::TDirection::kInput, &in)) {
      std::fprintf(stderr, "wavlift_seqpeer: no sequencer port for hw:0,0,0\n");
      return 1;
    }
    if ((error = snd_seq_connect_to(seq, port, out.client, out.port)) < 0) return Fail("connect to", error);
    if ((error = snd_seq_connect_from(seq, port, in.client, in.port)) < 0) return Fail("connect from", error);
    std::printf("ready %s\n", alsaseq::FormatAddress(out).c_str());
  } else {
    std::printf("ready %d:%d\n", snd_seq_client_id(seq), port);
  }
  using Clock = std::chrono::steady_clock;
  Clock::time_point first{};
  bool any = false;
  for (;;) {
    snd_seq_event_t* event = nullptr;
    error = snd_seq_event_input(seq, &event);
    if (error == -ENOSPC) {
      std::printf("overrun\n");
      continue;
    }
    if (error < 0) return Fail("input", error);
    // The holder drops what the hardware sends: the tool reads it beside.
    if (hold || event == nullptr || event->type != SND_SEQ_EVENT_SYSEX) continue;
    const Clock::time_point now = Clock::now();
    if (!any) first = now;
    any = true;
    std::printf("at %.3f ms:", std::chrono::duration<double, std::milli>(now - first).count());
    const auto* bytes = static_cast<const unsigned char*>(event->data.ext.ptr);
    for (unsigned i = 0; i < event->data.ext.len; ++i) std::printf(" %02x", bytes[i]);
    std::printf("\n");
  }
}

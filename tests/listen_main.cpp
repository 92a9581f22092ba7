// The input side on a real device, for the VM test. Without arguments it
// lists the input ports; with a port and a time in ms it opens that port,
// says so, and reads with that deadline until a read gives nothing. It
// prints each piece read with its time since the open, each handshake the
// pieces make up, and how long the last read waited. A port that does not
// open gives its reason on standard error and exit code 1; a failed read,
// exit code 4.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dump/handshake.h"
#include "midi/midi_in.h"
#include "midi/system.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

const char* KindName(Handshake kind) {
  switch (kind) {
    case Handshake::kAck: return "ACK";
    case Handshake::kNak: return "NAK";
    case Handshake::kCancel: return "cancel";
    case Handshake::kWait: return "WAIT";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::unique_ptr<TMidiBackend> midi = SystemMidi();
  TMidiIn in(nullptr, *midi);
  if (argc < 3) {
    for (int i = 0; i < in.NumDevs(); ++i)
      std::printf("in %d: %s\n", i, in.DevCaps[static_cast<std::size_t>(i)].name.c_str());
    return 0;
  }
  const int port = std::atoi(argv[1]);
  const std::chrono::milliseconds deadline(std::atoi(argv[2]));
  const Clock::time_point opened = Clock::now();
  if (!in.Open(port)) {
    char text[256];
    in.OpenResultText(text, sizeof text);
    std::fprintf(stderr, "wavlift_listen: MIDI in port %d: %s\n", port, text);
    return 1;
  }
  std::printf("listening on %d for %d ms\n", port, static_cast<int>(deadline.count()));
  std::fflush(stdout);
  THandshakeReader reader;
  for (;;) {
    std::vector<std::uint8_t> bytes;
    const Clock::time_point asked = Clock::now();
    const ReadOutcome got = in.Read(deadline, bytes);
    if (got == ReadOutcome::kFailed) {
      char text[256];
      TMidiIn::ResultText(in.ReadResult, text, sizeof text);
      std::fprintf(stderr, "wavlift_listen: reading MIDI in port %d: %s\n", port, text);
      return 4;
    }
    if (got == ReadOutcome::kNothing) {
      std::printf("nothing: the read waited %.1f ms\n", MsSince(asked));
      return 0;
    }
    std::printf("at %.1f ms:", MsSince(opened));
    for (std::uint8_t b : bytes) std::printf(" %02x", b);
    std::printf("\n");
    std::vector<THandshake> handshakes;
    reader.Take(bytes.data(), bytes.size(), handshakes);
    for (const THandshake& h : handshakes) {
      if (h.numbered)
        std::printf("handshake %s channel %d block %d\n", KindName(h.kind), h.channel, h.block);
      else
        std::printf("handshake %s\n", KindName(h.kind));
    }
    std::fflush(stdout);
  }
}

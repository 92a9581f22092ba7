// Drives an input port of the winmm backend from its arguments, for the Wine
// checks, and prints what it got with times. Built by run.sh.
//
//   midi_in_probe list
//   midi_in_probe IN OUT STEP...
//
// list prints "IN_DEVICES count=N", then "IN_DEVICE i name" for each device.
// Otherwise the probe opens input device IN and output device OUT and runs
// the steps in order, one line of output each:
//   expect:N[:M]          Expect(N, M), M N when not given
//   send:HEX              one long message to OUT, once the device is done with it
//   read:MS[:SIZE]        one Read of at most SIZE bytes (default 4096) within MS
//   collect:N:MS[:SIZE]   reads until N bytes came or MS passed since the step began
//   sleep:MS
//   discard               Discard
//   close, open           the port closed, IN opened again
// At the end the input is closed if open, then the output. A result is
// winmm's code, 0 for none, and 4294967295 for a read that timed out.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_out.h"
#include "midi/winmm/winmm_midi.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

long long Since(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from).count();
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

bool ParseHex(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    out.push_back(static_cast<std::uint8_t>(std::strtoul(pair.c_str(), &end, 16)));
    if (*end != '\0') return false;
  }
  return true;
}

// The fields of a step after its name, as numbers: "read:200:3" gives 200, 3.
std::vector<unsigned long> Numbers(const std::string& step) {
  std::vector<unsigned long> numbers;
  for (std::size_t at = step.find(':'); at != std::string::npos; at = step.find(':', at + 1))
    numbers.push_back(std::strtoul(step.c_str() + at + 1, nullptr, 10));
  return numbers;
}

unsigned Code(const TMidiResult& result) {
  return result.status == TMidiStatus::kTimedOut ? 0xFFFFFFFFu : result.code;
}

int List(TMidiBackend& midi) {
  const std::vector<TMidiPortInfo> ports = midi.InPorts();
  std::printf("IN_DEVICES count=%zu\n", ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) std::printf("IN_DEVICE %zu %s\n", i, ports[i].name.c_str());
  return 0;
}

class TProbe {
 public:
  TProbe(TMidiBackend& midi, int in, int out) : midi_(midi), in_(in), out_(nullptr, midi) {
    out_.SetPort(out);
    out_.SetUsing(true);
    std::printf("OUT_OPEN dev=%d result=%u\n", out, Code(out_.OpenResult));
    Open();
  }
  ~TProbe() {
    if (port_ != nullptr) Close();
    out_.SetUsing(false);
    std::printf("OUT_CLOSE result=%u\n", Code(out_.CloseResult));
  }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  bool Run(const std::string& step) {
    const std::vector<unsigned long> n = Numbers(step);
    const std::string name = step.substr(0, step.find(':'));
    if (name == "expect" && (n.size() == 1 || n.size() == 2) && port_ != nullptr) {
      const unsigned long then = n.size() == 2 ? n[1] : n[0];
      port_->Expect(n[0], then);
      std::printf("EXPECT n=%lu then=%lu t_us=%lld\n", n[0], then, Since(kStart));
    } else if (name == "send") {
      std::vector<std::uint8_t> bytes;
      if (!ParseHex(step.substr(5), bytes)) return false;
      const bool taken = out_.SendLongMessage(bytes.data(), static_cast<int>(bytes.size()));
      std::printf("SEND len=%zu taken=%d t_us=%lld\n", bytes.size(), taken ? 1 : 0, Since(kStart));
    } else if (name == "read" && (n.size() == 1 || n.size() == 2) && port_ != nullptr) {
      Read(n[0], n.size() == 2 ? n[1] : kReadBytes);
    } else if (name == "collect" && (n.size() == 2 || n.size() == 3) && port_ != nullptr) {
      Collect(n[0], n[1], n.size() == 3 ? n[2] : kReadBytes);
    } else if (name == "sleep" && n.size() == 1) {
      Sleep(static_cast<DWORD>(n[0]));
      std::printf("SLEEP ms=%lu\n", n[0]);
    } else if (step == "discard" && port_ != nullptr) {
      port_->Discard();
      std::printf("DISCARD t_us=%lld\n", Since(kStart));
    } else if (step == "close" && port_ != nullptr) {
      Close();
    } else if (step == "open" && port_ == nullptr) {
      Open();
    } else {
      return false;
    }
    return true;
  }

 private:
  static constexpr unsigned long kReadBytes = 4096;

  // The device of that number, asked of winmm whether it has it or not.
  void Open() {
    TMidiPortRef ref;
    ref.number = in_;
    TMidiOpened how;
    port_ = midi_.OpenIn(ref, how);
    std::printf("OPEN dev=%d result=%u\n", in_, Code(how.result));
  }

  void Close() {
    port_.reset();
    std::printf("CLOSE t_us=%lld\n", Since(kStart));
  }

  void Read(unsigned long ms, unsigned long size) {
    std::vector<std::uint8_t> buffer(size);
    std::size_t got = 0;
    const Clock::time_point start = Clock::now();
    const TMidiResult result = port_->Read(buffer.data(), size, std::chrono::milliseconds(ms), got);
    const long long took = Since(start);
    std::printf("READ ms=%lu size=%lu result=%u got=%zu t_us=%lld took_us=%lld bytes=%s\n", ms, size,
                Code(result), got, Since(kStart), took, Hex(buffer.data(), got).c_str());
  }

  // The sizes of the reads are the pieces: how the bytes reached the program.
  void Collect(unsigned long count, unsigned long ms, unsigned long size) {
    std::vector<std::uint8_t> all, buffer(size);
    std::string pieces;
    TMidiResult result;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(ms);
    while (all.size() < count && Clock::now() < end) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      std::size_t got = 0;
      result = port_->Read(buffer.data(), size, std::chrono::milliseconds(left), got);
      if (!result.Ok()) break;
      all.insert(all.end(), buffer.begin(), buffer.begin() + got);
      pieces += (pieces.empty() ? "" : ",") + std::to_string(got);
    }
    std::printf("COLLECT n=%lu result=%u got=%zu t_us=%lld took_us=%lld pieces=%s bytes=%s\n", count,
                Code(result), all.size(), Since(kStart), Since(start), pieces.c_str(),
                Hex(all.data(), all.size()).c_str());
  }

  TMidiBackend& midi_;
  int in_;
  TMidiOut out_;
  std::unique_ptr<TMidiInPort> port_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::unique_ptr<TMidiBackend> midi = WinmmMidi();
  if (argc == 2 && std::string(argv[1]) == "list") return List(*midi);
  if (argc < 3) {
    std::fprintf(stderr, "usage: midi_in_probe list | midi_in_probe IN OUT STEP...\n");
    return 2;
  }
  TProbe probe(*midi, std::atoi(argv[1]), std::atoi(argv[2]));
  for (int i = 3; i < argc; ++i) {
    if (!probe.Run(argv[i])) {
      std::printf("BAD_STEP %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}

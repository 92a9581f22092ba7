// Drives the MIDI input services of the winmm backend from its arguments, for
// the Wine checks, and prints what it got with times. Built by run.sh.
//
//   midi_in_probe list
//   midi_in_probe IN OUT STEP...
//
// list prints "IN_DEVICES count=N", then "IN_DEVICE i result=R name" for each device.
// Otherwise the probe opens input device IN and output device OUT and runs
// the steps in order, one line of output each:
//   expect:N              midiInExpect(N)
//   send:HEX              one long message to OUT, once the device is done with it
//   read:MS[:SIZE]        one midiInRead of at most SIZE bytes (default 4096) within MS
//   collect:N:MS[:SIZE]   reads until N bytes came or MS passed since the step began
//   sleep:MS
//   discard               midiInDiscard
//   close, open           midiInClose, midiInOpen of IN again
// At the end the input is closed if open, then the output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "midi/midi_out.h"
#include "midi/platform.h"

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

int List() {
  const unsigned count = midiplat::midiInGetNumDevs();
  std::printf("IN_DEVICES count=%u\n", count);
  for (unsigned i = 0; i < count; ++i) {
    midiplat::MIDIINCAPSA caps{};
    const midiplat::MMRESULT result = midiplat::midiInGetDevCapsA(static_cast<int>(i), &caps);
    caps.szPname[midiplat::kNameBytes - 1] = '\0';
    std::printf("IN_DEVICE %u result=%u %s\n", i, static_cast<unsigned>(result), caps.szPname);
  }
  return 0;
}

class TProbe {
 public:
  TProbe(int in, int out) : in_(in), out_(nullptr) {
    out_.SetPort(out);
    out_.SetUsing(true);
    std::printf("OUT_OPEN dev=%d result=%u\n", out, static_cast<unsigned>(out_.OpenResult));
    Open();
  }
  ~TProbe() {
    if (open_) Close();
    out_.SetUsing(false);
    std::printf("OUT_CLOSE result=%u\n", static_cast<unsigned>(out_.CloseResult));
  }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  bool Run(const std::string& step) {
    const std::vector<unsigned long> n = Numbers(step);
    const std::string name = step.substr(0, step.find(':'));
    if (name == "expect" && n.size() == 1) {
      midiplat::midiInExpect(handle_, static_cast<std::uint32_t>(n[0]));
      std::printf("EXPECT n=%lu t_us=%lld\n", n[0], Since(kStart));
    } else if (name == "send") {
      std::vector<std::uint8_t> bytes;
      if (!ParseHex(step.substr(5), bytes)) return false;
      const bool taken = out_.SendLongMessage(bytes.data(), static_cast<int>(bytes.size()));
      std::printf("SEND len=%zu taken=%d t_us=%lld\n", bytes.size(), taken ? 1 : 0, Since(kStart));
    } else if (name == "read" && (n.size() == 1 || n.size() == 2)) {
      Read(n[0], n.size() == 2 ? n[1] : kReadBytes);
    } else if (name == "collect" && (n.size() == 2 || n.size() == 3)) {
      Collect(n[0], n[1], n.size() == 3 ? n[2] : kReadBytes);
    } else if (name == "sleep" && n.size() == 1) {
      Sleep(static_cast<DWORD>(n[0]));
      std::printf("SLEEP ms=%lu\n", n[0]);
    } else if (step == "discard") {
      midiplat::midiInDiscard(handle_);
      std::printf("DISCARD t_us=%lld\n", Since(kStart));
    } else if (step == "close" && open_) {
      Close();
    } else if (step == "open" && !open_) {
      Open();
    } else {
      return false;
    }
    return true;
  }

 private:
  static constexpr unsigned long kReadBytes = 4096;

  void Open() {
    const midiplat::MMRESULT result = midiplat::midiInOpen(&handle_, in_, nullptr);
    open_ = result == midiplat::kNoError;
    std::printf("OPEN dev=%d result=%u\n", in_, static_cast<unsigned>(result));
  }

  void Close() {
    const midiplat::MMRESULT result = midiplat::midiInClose(handle_);
    open_ = false;
    std::printf("CLOSE result=%u\n", static_cast<unsigned>(result));
  }

  void Read(unsigned long ms, unsigned long size) {
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t got = 0;
    const Clock::time_point start = Clock::now();
    const midiplat::MMRESULT result = midiplat::midiInRead(
        handle_, buffer.data(), static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(ms), &got);
    const long long took = Since(start);
    std::printf("READ ms=%lu size=%lu result=%u got=%u t_us=%lld took_us=%lld bytes=%s\n", ms, size,
                static_cast<unsigned>(result), got, Since(kStart), took, Hex(buffer.data(), got).c_str());
  }

  // The sizes of the reads are the pieces: how the bytes reached the program.
  void Collect(unsigned long count, unsigned long ms, unsigned long size) {
    std::vector<std::uint8_t> all, buffer(size);
    std::string pieces;
    midiplat::MMRESULT result = midiplat::kNoError;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(ms);
    while (all.size() < count && Clock::now() < end) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      std::uint32_t got = 0;
      result = midiplat::midiInRead(handle_, buffer.data(), static_cast<std::uint32_t>(size),
                                    static_cast<std::uint32_t>(left), &got);
      if (result != midiplat::kNoError) break;
      all.insert(all.end(), buffer.begin(), buffer.begin() + got);
      pieces += (pieces.empty() ? "" : ",") + std::to_string(got);
    }
    std::printf("COLLECT n=%lu result=%u got=%zu t_us=%lld took_us=%lld pieces=%s bytes=%s\n", count,
                static_cast<unsigned>(result), all.size(), Since(kStart), Since(start), pieces.c_str(),
                Hex(all.data(), all.size()).c_str());
  }

  int in_;
  TMidiOut out_;
  midiplat::HMIDIIN handle_ = nullptr;
  bool open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 2 && std::string(argv[1]) == "list") return List();
  if (argc < 3) {
    std::fprintf(stderr, "usage: midi_in_probe list | midi_in_probe IN OUT STEP...\n");
    return 2;
  }
  TProbe probe(std::atoi(argv[1]), std::atoi(argv[2]));
  for (int i = 3; i < argc; ++i) {
    if (!probe.Run(argv[i])) {
      std::printf("BAD_STEP %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}

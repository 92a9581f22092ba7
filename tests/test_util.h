// Small helpers shared by the tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

// "F0 7E 01" -> {0xF0, 0x7E, 0x01}
inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// The sample header of sample 1 "KICK", 44100 samples at 44100 Hz, every
// other setting at its default, laid out by offsets.
inline const Bytes kKickHeader =
    Hex("F0 47 01 0A 40 01 00 4B 00 49 00 43 00 4B 00 20 "  // 0-15: head, number 1, "KICK"
        "00 20 00 20 00 20 00 20 00 20 00 20 00 20 00 20 "  // 16-31: name padding, 6 more spaces
        "00 20 00 20 00 20 00 44 00 2C 01 00 00 00 00 2A "  // 32-47: count 44100, rate field
        "01 2E 01 40 01 03 00 00 00 00 00 4F 00 00 00 44 "  // 48-63: 44714, pitch 960, loudness 0, 'O', end
        "00 2C 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // 64-79: end 44100, start 0
        "00 00 00 00 00 00 00 12 01 00 00 00 00 4E 00 00 "  // 80-95: loop 0, 146, crossfade 0, 'N'
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // 96-111
        "00 00 00 00 00 40 01 00 00 00 00 00 00 00 00 1F "  // 112-127: C0, checksum
        "F7");

// The F7 that ends the dump after its last packet.
inline const Bytes kEndOfDump = {0xF7};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes Repeat(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Le16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
inline Bytes Id(const char (&id)[5]) { return Bytes(id, id + 4); }

// A chunk declaring body's size, with its pad byte when that is odd.
inline Bytes Chunk(const char (&id)[5], const Bytes& body) {
  return Cat({Id(id), Le32(static_cast<std::uint32_t>(body.size())), body,
              body.size() % 2 != 0 ? Bytes{0} : Bytes{}});
}

// A RIFF WAVE chunk around the given chunks, its size declared to fit.
inline Bytes Riff(const Bytes& chunks) {
  return Cat({Id("RIFF"), Le32(static_cast<std::uint32_t>(4 + chunks.size())), Id("WAVE"), chunks});
}

// Standard output (or the stream given) of whatever runs while it is alive,
// through a temporary file.
class StdoutCapture {
 public:
  explicit StdoutCapture(std::FILE* stream = stdout) : stream_(stream) {
    std::fflush(stream_);
    file_ = std::tmpfile();
    saved_ = dup(fileno(stream_));
    dup2(fileno(file_), fileno(stream_));
  }
  ~StdoutCapture() { Text(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Ends the capture and gives what was printed.
  std::string Text() {
    if (file_ == nullptr) return text_;
    std::fflush(stream_);
    dup2(saved_, fileno(stream_));
    close(saved_);
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  std::FILE* stream_;
  std::FILE* file_;
  int saved_;
  std::string text_;
};

// A canonical 16-bit PCM WAV file around the given data bytes.
inline Bytes PcmWave(const Bytes& data, std::uint32_t rate = 44100, unsigned channels = 1, unsigned bits = 16,
                     unsigned tag = 1) {
  const unsigned align = channels * bits / 8;
  return Cat({Id("RIFF"), Le32(static_cast<std::uint32_t>(36 + data.size())), Id("WAVE"),  //
              Id("fmt "), Le32(16), Le16(tag), Le16(channels), Le32(rate), Le32(rate * align), Le16(align),
              Le16(bits),  //
              Id("data"), Le32(static_cast<std::uint32_t>(data.size())), data});
}

inline std::string WriteTemp(const Bytes& bytes, const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  const std::string path =
      std::string(dir != nullptr ? dir : "/tmp") + "/wavlift-test-" + std::to_string(getpid()) + "-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace testutil

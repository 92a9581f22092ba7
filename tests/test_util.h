// Small helpers shared by the tests.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A path in the temporary folder that no other process of the tests uses.
inline std::string TempPath(const std::string& what) {
  static unsigned count = 0;
  std::error_code error;
  return (std::filesystem::temp_directory_path(error) /
          ("wavlift-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(count++)))
      .string();
}

// Standard output (or the stream given) of whatever runs while it is alive,
// through a temporary file named here (under Wine, tmpfile once gave no file
// with several test processes running).
class StdoutCapture {
 public:
  explicit StdoutCapture(std::FILE* stream = stdout) : stream_(stream), path_(TempPath("capture")) {
    std::fflush(stream_);
    file_ = std::fopen(path_.c_str(), "w+b");
    if (file_ == nullptr) return;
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
    std::remove(path_.c_str());
    return text_;
  }

 private:
  std::FILE* stream_;
  std::string path_;
  std::FILE* file_;
  int saved_ = -1;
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
  std::error_code error;
  const std::string path = (std::filesystem::temp_directory_path(error) /
                            ("wavlift-test-" + std::to_string(getpid()) + "-" + name))
                               .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// What a folder holds, sorted.
inline std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of its own for the files of one test, removed with what it holds.
class TempFolder {
 public:
  explicit TempFolder(const char* parent = nullptr) {
    std::error_code error;
    const std::filesystem::path dir =
        parent != nullptr ? std::filesystem::path(parent) : std::filesystem::temp_directory_path(error);
    // Made anew, never one that is there: the first name free.
    for (unsigned n = 0; n < 1000 && path_.empty(); ++n) {
      const std::filesystem::path candidate =
          dir / ("wavlift-run-" + std::to_string(getpid()) + "-" + std::to_string(Count()++));
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
    }
  }
  ~TempFolder() {
    // Links are removed, not what they lead to.
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // What the folder holds, sorted.
  std::vector<std::string> Names() const { return NamesIn(path_); }
  const std::string& Path() const { return path_; }

 private:
  static unsigned& Count() {
    static unsigned count = 0;
    return count;
  }

  std::string path_;
};

}  // namespace testutil

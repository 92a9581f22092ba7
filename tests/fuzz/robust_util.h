// Shared by the robustness tests: builders for small WAV files, scratch
// files, standard output captured, and the size of the largest allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace robust {

using Bytes = std::vector<std::uint8_t>;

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

// A chunk header declaring size, followed by body as it is (no pad).
inline Bytes ChunkSized(const char (&id)[5], std::uint32_t size, const Bytes& body) {
  return Cat({Id(id), Le32(size), body});
}

inline Bytes RiffSized(std::uint32_t size, const Bytes& chunks) { return Cat({Id("RIFF"), Le32(size), Id("WAVE"), chunks}); }

inline Bytes Riff(const Bytes& chunks) { return RiffSized(static_cast<std::uint32_t>(4 + chunks.size()), chunks); }

// The 16 bytes of a plain format record.
inline Bytes FmtBody(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
  const unsigned align = channels * bits / 8;
  return Cat({Le16(tag), Le16(channels), Le32(rate), Le32(rate * align), Le16(align), Le16(bits)});
}

inline Bytes Pcm16Mono(std::uint32_t rate = 22050) { return FmtBody(1, 1, rate, 16); }

// Writes bytes to a scratch file of this process and gives its path.
std::string WriteTemp(const Bytes& bytes, const std::string& name);

// Standard output, while alive, goes to a temporary file; Text() ends the
// capture and gives what was printed.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string Text();

 private:
  std::FILE* file_;
  int saved_;
  std::string text_;
};

// The largest single request to operator new since the last reset; every
// allocation of the test program goes through counting_new.cpp.
void ResetLargestAllocation();
std::size_t LargestAllocation();

}  // namespace robust

// Shared by the robustness tests: builders for odd WAV files on top of the
// tests' byte helpers, and the size of the largest allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_util.h"

namespace robust {

using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Id;
using testutil::Le16;
using testutil::Le32;
using testutil::Riff;
using testutil::StdoutCapture;
using testutil::WriteTemp;

// A chunk header declaring size, followed by body as it is (no pad).
inline Bytes ChunkSized(const char (&id)[5], std::uint32_t size, const Bytes& body) {
  return Cat({Id(id), Le32(size), body});
}

inline Bytes RiffSized(std::uint32_t size, const Bytes& chunks) {
  return Cat({Id("RIFF"), Le32(size), Id("WAVE"), chunks});
}

// The 16 bytes of a plain format record.
inline Bytes FmtBody(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
  const unsigned align = channels * bits / 8;
  return Cat({Le16(tag), Le16(channels), Le32(rate), Le32(rate * align), Le16(align), Le16(bits)});
}

inline Bytes Pcm16Mono(std::uint32_t rate = 22050) { return FmtBody(1, 1, rate, 16); }

// The largest single request to operator new since the last reset; every
// allocation of the test program goes through counting_new.cpp.
void ResetLargestAllocation();
std::size_t LargestAllocation();

// Requests above size fail from now on, as on a system out of memory;
// ~0 allows every request again.
void RefuseAllocationsAbove(std::size_t size);

// The most bytes held at once since the last reset, and those held now.
void ResetPeakHeld();
std::size_t PeakHeld();
std::size_t Held();

}  // namespace robust

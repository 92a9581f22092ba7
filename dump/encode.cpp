/*
 * Cuts values into MIDI data bytes of at most 7 bits each, the 16- and 32-bit splits running every
 * source byte through the 8-bit one.
 */
#include "dump/encode.h"

namespace {
std::uint8_t Low7(std::uint32_t bits) { return static_cast<std::uint8_t>(bits & 0x7Fu); }
}  // namespace

void Split8(std::uint8_t value, std::uint8_t* out) {
  out[0] = Low7(value);
  out[1] = static_cast<std::uint8_t>(value >> 7);
}

void Split16(std::int32_t value, std::uint8_t* out) {
  const auto bits = static_cast<std::uint32_t>(value);
  Split8(static_cast<std::uint8_t>(bits), out);
  Split8(static_cast<std::uint8_t>(bits >> 8), out + 2);
}

void Split32(std::int32_t value, std::uint8_t* out) {
  // Unsigned, so a negative value splits as its two's-complement bytes: -2 gives 7E 01 7F 01 7F 01
  // 7F 01.
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) Split8(static_cast<std::uint8_t>(bits >> (8 * i)), out + 2 * i);
}

void Pack21(std::uint32_t value, std::uint8_t* out) {
  out[0] = Low7(value);
  out[1] = Low7(value >> 7);
  out[2] = Low7(value >> 14);
}

void SampleTo14(const std::uint8_t* sample, std::uint8_t* out) {
  // Offset binary: inverting bit 15 of the two's-complement sample.
  const std::uint32_t u = (std::uint32_t{sample[0]} | (std::uint32_t{sample[1]} << 8)) ^ 0x8000u;
  // Scaled, not shifted: 0..65535 onto 0..16383, so -1, 0 and 1 meet at 8191.
  const std::uint32_t v = u * 16383u / 65535u;
  out[0] = Low7(v >> 7);
  out[1] = Low7(v);
}

// The first byte seeds the sum, so the range must not be empty; data bytes in give a data byte
// out.
std::uint8_t XorChecksum(const std::uint8_t* buffer, int end, int start) {
  std::uint8_t sum = buffer[start];
  for (int i = start + 1; i < end; ++i) sum = static_cast<std::uint8_t>(sum ^ buffer[i]);
  return sum;
}

// MIDI data encodings. Each writes a fixed count of data bytes (0x00-0x7F) at out.
#pragma once

#include <cstdint>

void Split8(std::uint8_t value, std::uint8_t* out);              // 2 bytes: low 7 bits, bit 7
void Split16(std::int32_t value, std::uint8_t* out);             // 4 bytes: bits 0-15, low byte first
void Split32(std::int32_t value, std::uint8_t* out);             // 8 bytes: low byte first
void Pack21(std::uint32_t value, std::uint8_t* out);             // 3 bytes: bits 0-20, low group first
void SampleTo14(const std::uint8_t* sample, std::uint8_t* out);  // 2 bytes, high group first
// buffer[start] ^ ... ^ buffer[end - 1]; the end is given before the start.
std::uint8_t XorChecksum(const std::uint8_t* buffer, int end, int start);

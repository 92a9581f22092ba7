/*
 * Builds the messages of a sample dump in fixed-size buffers and reads back the dump header and
 * blocks on the receiving side. Multi-byte fields go through the encoders of dump/encode.h, so
 * their bytes stay below 0x80. The two checksummed messages are filled first and summed last.
 * Nothing is sent here and no state is kept between calls.
 */
#include "dump/messages.h"

#include <cstring>

#include "dump/encode.h"

namespace {

// Every byte inside a message must be a data byte: 0x80 and above would
// read as a status byte to the receiver.
std::uint8_t SampleNumberByte(std::int32_t sampleNumber) {
  // Only the low 7 bits survive: 128 goes out as 0 and -1 as 127.
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(sampleNumber) & 0x7Fu);
}

}  // namespace

// The rate must not be 0. The division rounds down: 44100 Hz gives 22675 ns.
std::uint32_t SamplePeriod(std::uint32_t samplesPerSec) { return 1000000000u / samplesPerSec; }

std::uint32_t SampleHeaderRate(std::uint32_t samplesPerSec) {
  // Widened to 64 bits so that the product cannot overflow before the cut: 22050 gives 55125,
  // while 44100 gives 110250, cut to 44714.
  return static_cast<std::uint32_t>((std::uint64_t{samplesPerSec} * 5 / 2) & 0xFFFFu);
}

bool FitsDumpHeader(std::uint32_t samplesPerSec, std::uint32_t dataBytes) {
  const std::uint32_t period = SamplePeriod(samplesPerSec);
  // A rate above 10^9 gives period 0 and fails the lower bound; 476 Hz gives 2100840 ns and fails
  // the upper one.
  return (dataBytes >> 1) <= kMaxDumpSamples && period >= kMinDumpPeriod && period <= kMaxDumpPeriod;
}

void BuildDumpHeader(std::uint8_t (&out)[kDumpHeaderBytes], std::int32_t sampleNumber,
                     std::uint32_t samplesPerSec, std::uint32_t dataBytes) {
  const std::uint32_t samples = dataBytes >> 1;
  // Sample Dump Standard header, without channel byte or closing F7: the
  // sampler takes exactly these 19 bytes. 0E: 14 bits a sample.
  out[0] = 0xF0;
  out[1] = 0x7E;
  out[2] = 0x01;
  out[3] = SampleNumberByte(sampleNumber);
  out[4] = 0x00;
  out[5] = 0x0E;
  Pack21(SamplePeriod(samplesPerSec), out + 6);
  Pack21(samples, out + 9);
  // Loop start 0 and loop end at the sample count, with type 0 below: the fields ParseDumpHeader
  // reads at 12, 15 and 18.
  Pack21(0, out + 12);
  Pack21(samples, out + 15);
  out[18] = 0x00;
}

void BuildDataPacket(std::uint8_t (&out)[kDataPacketBytes], std::uint8_t packetNumber,
                     const std::uint8_t* data, std::uint32_t dataBytes, std::uint64_t first) {
  // Stored unmasked, so the caller must keep it below 0x80. The checksum does not cover it.
  out[0] = packetNumber;
  for (int k = 0; k < kPacketDataBytes / 2; ++k) {
    // 64 bits keep the offset and b + 1 from wrapping when the data size is near the 32-bit limit.
    const std::uint64_t b = first + 2u * static_cast<unsigned>(k);
    std::uint8_t* slot = out + 1 + 2 * k;
    if (b + 1 < dataBytes) {
      SampleTo14(data + b, slot);
    } else if (b < dataBytes) {
      // Odd data size: the last slot has only its low byte; the high reads 0.
      const std::uint8_t last[2] = {data[b], 0};
      SampleTo14(last, slot);
    } else {
      slot[0] = 0;
      slot[1] = 0;
    }
  }
  // Must follow the loop, as it sums all 120 slot bytes; CheckBlock repeats the same sum.
  out[kPacketChecksumEnd] = XorChecksum(out, kPacketChecksumEnd, kPacketChecksumStart);
}

// The fields from byte 7 to 126 adjoin without gaps, so every byte is written although the buffer
// is not cleared first. Moving or resizing one field shifts all those after it.
void BuildSampleHeader(std::uint8_t (&out)[kSampleHeaderBytes], const TSampleParams& p,
                       std::uint32_t samplesPerSec, std::uint32_t dataBytes) {
  static constexpr std::uint8_t kHead[] = {0xF0, 0x47, 0x01, 0x0A, 0x40};  // Akai, S900 header
  std::memcpy(out, kHead, sizeof kHead);
  out[5] = SampleNumberByte(p.number);
  out[6] = 0x00;

  for (std::size_t j = 0; j < 10; ++j) {
    // A longer name is cut at ten characters, a shorter or empty one filled with spaces.
    const char c = j < p.name.size() ? p.name[j] : ' ';
    Split8(static_cast<std::uint8_t>(c), out + 7 + 2 * j);
  }
  for (int j = 0; j < 6; ++j) Split8(' ', out + 27 + 2 * j);

  Split32(static_cast<std::int32_t>(dataBytes >> 1), out + 39);
  Split16(static_cast<std::int32_t>(SampleHeaderRate(samplesPerSec)), out + 47);
  Split16(p.pitch, out + 51);
  Split8(static_cast<std::uint8_t>(p.loudness), out + 55);
  // Extends the loudness byte to 16 bits: -5 goes out as FB then FF, 5 as 05 then 00.
  Split8(static_cast<std::uint8_t>(p.loudness < 0 ? 0xFF : 0x00), out + 57);  // sign byte
  Split8(static_cast<std::uint8_t>(p.replay), out + 59);
  Split8(0, out + 61);
  Split32(p.end, out + 63);
  Split32(p.start, out + 71);
  Split32(p.loop, out + 79);
  Split16(146, out + 87);
  Split8(p.crossfade, out + 91);
  Split8(static_cast<std::uint8_t>(p.reverse), out + 93);
  Split32(0, out + 95);
  Split32(0, out + 103);
  std::memset(out + 111, 0, 6);
  Split8(0xC0, out + 117);
  Split32(0, out + 119);
  out[kHeaderChecksumEnd] = XorChecksum(out, kHeaderChecksumEnd, kHeaderChecksumStart);
  out[128] = 0xF7;
}

std::uint64_t PacketCount(std::uint32_t dataBytes) {
  // An odd last byte takes a slot of its own.
  return BlockCount(static_cast<std::uint32_t>((std::uint64_t{dataBytes} + 1) / 2));
}

int MarksInPacket(std::uint64_t first, std::uint32_t dataBytes) {
  // One mark per slot whose offset or next offset is a multiple of the step.
  const std::uint32_t step = dataBytes / 79;
  int marks = 0;
  for (int k = 0; k < kPacketDataBytes / 2; ++k) {
    const std::uint64_t b = first + 2u * static_cast<unsigned>(k);
    // Below 79 bytes the step is 0; testing that first avoids a division by zero and marks all 60
    // slots. With 79000 bytes the step is 1000, and the packet at 960 gets one mark, for offset
    // 1000.
    if (step == 0 || b % step == 0 || (b + 1) % step == 0) ++marks;
  }
  return marks;
}

void BuildDumpRequest(std::uint8_t (&out)[kDumpRequestBytes], std::uint8_t sampleNumber) {
  const std::uint8_t request[kDumpRequestBytes] = {
      0xF0, 0x7E, 0x03, static_cast<std::uint8_t>(sampleNumber & 0x7F), 0x00, 0xF7};
  std::memcpy(out, request, sizeof request);
}

// Reads 19 bytes without checking the leading F0 7E 01. Each field undoes Pack21, which relies on
// bytes below 0x80: 13 31 01 gives 19 + 49 * 128 + 16384 = 22675.
TDumpHeader ParseDumpHeader(const std::uint8_t* h) {
  const auto field = [h](int at) {
    return std::uint32_t{h[at]} | (std::uint32_t{h[at + 1]} << 7) | (std::uint32_t{h[at + 2]} << 14);
  };
  return TDumpHeader{h[3], h[5], field(6), field(9), field(12), field(15), h[18]};
}

THeaderFault CheckDumpHeader(const TDumpHeader& header) {
  // Tested first, so a header with both faults reports the bits.
  if (header.bits < 8 || header.bits > 14) return THeaderFault::kBits;
  return header.period == 0 ? THeaderFault::kPeriod : THeaderFault::kNone;
}

TBlockFault CheckBlock(const std::uint8_t* block, std::uint8_t number) {
  // The checksum is judged before the number, so a damaged block reports kChecksum even when its
  // number is wrong too.
  if (XorChecksum(block, kPacketChecksumEnd, kPacketChecksumStart) != block[kPacketChecksumEnd])
    return TBlockFault::kChecksum;
  return block[0] == number ? TBlockFault::kNone : TBlockFault::kNumber;
}

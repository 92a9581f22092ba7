// The dump's message builders and readers (pure: bytes in, bytes out): the
// dump header, data packets and sample header a sender puts out, the
// request and the checks a receiver makes.
#pragma once

#include <cstdint>
#include <string>

#include "dump/dump_facts.h"

// Sample period in ns, as the dump header carries it: 10^9 div the rate (not 0).
std::uint32_t SamplePeriod(std::uint32_t samplesPerSec);

// Whether the header's 21-bit fields hold the sample count and the sample
// period whole: at most kMaxDumpSamples samples, rates of 477 Hz and more,
// and a period of at least 1 ns (a receiver takes 0 for no rate).
bool FitsDumpHeader(std::uint32_t samplesPerSec, std::uint32_t dataBytes);

void BuildDumpHeader(std::uint8_t (&out)[kDumpHeaderBytes], std::int32_t sampleNumber,
                     std::uint32_t samplesPerSec, std::uint32_t dataBytes);

// Packet of the wave data from byte offset first; slots past dataBytes are 00 00.
void BuildDataPacket(std::uint8_t (&out)[kDataPacketBytes], std::uint8_t packetNumber,
                     const std::uint8_t* data, std::uint32_t dataBytes, std::uint64_t first);

// The sample header's rate field: the rate times 2.5, exact as (rate * 5) / 2,
// cut to its low 16 bits. Rates up to kMaxHeaderRate fit it whole.
std::uint32_t SampleHeaderRate(std::uint32_t samplesPerSec);

// What the sample header tells the sampler of one sample, points fitted to
// the wave.
struct TSampleParams {
  std::string name;            // up to 10 characters, sent padded with spaces
  std::int32_t number = 1;     // low 7 bits sent
  char replay = 'O';           // 'O' one shot, 'L' looping, 'A' alternating
  char reverse = 'N';          // 'N' or 'R'
  std::int32_t start = 0;      // in samples
  std::int32_t end = 0;        // one past the last sample played
  std::int32_t loop = 0;       // loop length
  std::int32_t loudness = 0;   // -50 to 50
  std::int32_t pitch = 960;    // 1/16 semitones, 960 = C3
  std::uint8_t crossfade = 0;  // 0 off, 255 on
};

void BuildSampleHeader(std::uint8_t (&out)[kSampleHeaderBytes], const TSampleParams& params,
                       std::uint32_t samplesPerSec, std::uint32_t dataBytes);

std::uint64_t PacketCount(std::uint32_t dataBytes);

// Progress marks printed before the packet that starts at byte offset first.
int MarksInPacket(std::uint64_t first, std::uint32_t dataBytes);

// A dump header's fields, as the sampler sends them.
struct TDumpHeader {
  std::uint32_t sampleNumber;
  std::uint32_t bits;    // a word
  std::uint32_t period;  // ns
  std::uint32_t words;
  std::uint32_t loopStart;
  std::uint32_t loopEnd;   // the sampler's end point: one past the loop's last word
  std::uint32_t loopType;  // 0 forward, 1 alternating
};

// The request for a sample by its place in the sampler's memory (0-127):
// F0 7E 03 nn 00 F7.
void BuildDumpRequest(std::uint8_t (&out)[kDumpRequestBytes], std::uint8_t sampleNumber);

// The fields of a header: F0 7E 01, then 16 data bytes.
TDumpHeader ParseDumpHeader(const std::uint8_t* header);

// Why a header cannot be taken: 8 to 14 bits a word, a period of 1 ns or more.
enum class THeaderFault { kNone, kBits, kPeriod };
THeaderFault CheckDumpHeader(const TDumpHeader& header);

// Whether a block of the dump (122 data bytes) is the one awaited and whole.
enum class TBlockFault { kNone, kChecksum, kNumber };
TBlockFault CheckBlock(const std::uint8_t* block, std::uint8_t number);

// The sample dump's facts in one place: the messages' sizes and checksum
// ranges, what the dump header can carry, the S900/S950's own limits, and
// the timing of a transfer, open loop and closed.
#pragma once

#include <chrono>
#include <cstdint>

// Message sizes, in bytes.
constexpr int kDumpHeaderBytes = 19;
constexpr int kDataPacketBytes = 122;
constexpr int kSampleHeaderBytes = 129;
constexpr int kPacketDataBytes = 120;  // 60 samples of two bytes
constexpr int kHandshakeBytes = 4;
constexpr int kDumpRequestBytes = 6;

// The words (samples) of one block, and the blocks that carry a count of them.
constexpr std::uint32_t kBlockWords = kPacketDataBytes / 2;
constexpr std::uint32_t BlockCount(std::uint32_t words) { return (words + kBlockWords - 1) / kBlockWords; }

// The bytes each checksum covers, start to end - 1; the end is where the
// checksum itself stands.
constexpr int kPacketChecksumStart = 1;  // the data bytes after the packet number
constexpr int kPacketChecksumEnd = kDataPacketBytes - 1;
constexpr int kHeaderChecksumStart = 7;  // from the name to the last field
constexpr int kHeaderChecksumEnd = kSampleHeaderBytes - 2;

// What the dump header's 21-bit fields hold: at most this many samples, and
// a sample period of 1 ns to 0x1FFFFF ns (a receiver takes 0 for no rate).
constexpr std::uint32_t kMaxDumpSamples = 0x1FFFFF;
constexpr std::uint32_t kMaxDumpPeriod = 0x1FFFFF;
constexpr std::uint32_t kMinDumpPeriod = 1;

// The sample header's rate field (the rate times 2.5, 16 bits) holds rates
// up to this whole.
constexpr std::uint32_t kMaxHeaderRate = 26214;

// The S900/S950's own limits; a dump beyond them is still sent, with a warning.
constexpr std::uint32_t kSamplerMinSamples = 200;
constexpr std::uint32_t kSamplerMaxSamples = 475020;
constexpr std::uint32_t kSamplerMinPeriod = 15259;   // ns: 65535 Hz
constexpr std::uint32_t kSamplerMaxPeriod = 500000;  // ns: 2000 Hz
constexpr std::uint32_t kSamplerMinRate = 2000;      // Hz, the rates of those periods
constexpr std::uint32_t kSamplerMaxRate = 65535;

// The pauses of the open loop, in ms: after the dump header and after each
// packet, before the sample header, and after it before anything follows.
constexpr std::uint32_t kAfterMessage = 5;
constexpr std::uint32_t kBeforeSampleHeader = 1500;
constexpr std::uint32_t kAfterSampleHeader = 500;

// The waits for the other end's answer, sending and receiving alike: an
// answer within 2 s of a message; each WAIT gives 10 s more, up to 60 s for
// one message; a message asked for again on its fourth send is refused.
constexpr std::chrono::milliseconds kAnswerWait{2000};
constexpr std::chrono::milliseconds kWaitMore{10000};
constexpr std::chrono::milliseconds kLongestWait{60000};
constexpr int kMostSends = 4;
// Receiving: the sampler's dump header within 3 s of the request.
constexpr std::chrono::milliseconds kDumpHeaderWait{3000};

// A received dump's words made a WAV file: the samples, the rate and the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dump/messages.h"
#include "wave/wave.h"

// The b-bit word (8 to 14) that two data bytes hold left-justified: the top
// b bits of their 14.
std::uint16_t WordOf(const std::uint8_t* pair, std::uint32_t bits);

// A b-bit offset-binary word as a 16-bit sample, ceil(w * 65535 / (2^b - 1))
// - 32768: every 14-bit word that SampleTo14 makes comes back as a sample it
// makes the same word of.
std::int16_t WordToSample(std::uint16_t word, std::uint32_t bits);

// The sample rate of a period (not 0): of the rates r with 10^9 div r equal
// to it, the one with the most trailing zeros, then the one nearest to 10^9 /
// (period + 0.5); with none, 10^9 / period rounded.
std::uint32_t RateOfPeriod(std::uint32_t period);

// The loop a received file carries: the header's, when its start lies 5
// words or more before its end, both within the words, and its type is 0 or
// 1; none otherwise.
WaveLoop ReceivedLoop(const TDumpHeader& header, std::size_t words);

// The WAV file of a dump received whole, with its ReceivedLoop.
std::vector<std::uint8_t> ReceivedWaveFile(const TDumpHeader& header,
                                           const std::vector<std::uint16_t>& words);

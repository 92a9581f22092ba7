// The time left of a transfer, for the progress line: pure figures, the
// clock given by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "dump/dump_facts.h"
#include "dump/link.h"

using TMicros = std::chrono::microseconds;

// MIDI's wire time: 10 bits a byte at 31250 baud.
constexpr TMicros kByteTime{320};

// Sending a sample, open loop: the dump header and its 5 ms; each block and
// its 5 ms; the F7, 1500 ms, the sample header and 500 ms after the last block.
TMicros SendHeadTime();
TMicros SendBlockTime();
TMicros SendTailTime();

// Receiving: a block and our answer to it; the F7 after the last block.
TMicros ReceiveBlockTime();
TMicros ReceiveTailTime();

// What remains of a run from one of its samples on: that sample's blocks,
// each taking perBlock until a pace is measured, then `after`; then the
// blocks of the samples that follow, at the same pace, and their other time
// (laterFixed).
struct TWork {
  std::uint64_t blocks;
  TMicros perBlock;
  TMicros after;
  std::uint64_t laterBlocks = 0;
  TMicros laterFixed{0};
};

class TTimeLeft {
 public:
  // The sample's first block begins at start.
  TTimeLeft(const TWork& work, TClock::time_point start) : work_(work), start_(start) {}
  // With `done` blocks of the sample behind at now. measured: the pace is
  // the sampler's (closed loop), the time since start over the blocks done;
  // otherwise, and before the first block is done, each takes perBlock.
  TMicros Left(TClock::time_point now, std::uint64_t done, bool measured) const;

 private:
  TWork work_;
  TClock::time_point start_;
};

// Redraws of the line: at most one in each tenth of a second.
class TRedraws {
 public:
  // True when a redraw may come at now, which then counts as the last one.
  bool Take(TClock::time_point now);

 private:
  bool drawn_ = false;
  TClock::time_point last_;
};

// What the line tells: "sample 2 of 12".
struct TProgressCount {
  std::uint64_t sample;   // from 1
  std::uint64_t samples;  // 0: not known before the end
};

// The line's text, starting with two spaces (it follows the marks), in at
// most room characters: "  sample 2 of 12, block 120 of 735, 1:05 left";
// where that is too long only "  1:05 left"; "" where even that is. The time
// in whole seconds, rounded up; hours as 1:02:05.
std::string ProgressText(const TProgressCount& count, std::uint64_t block, std::uint64_t blocks, TMicros left,
                         std::size_t room);

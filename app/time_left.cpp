/*
 * Estimates the time left of a transfer and words it for the progress line. The free functions
 * price the fixed parts of a run as wire time plus pauses; a caller can put such prices into a
 * TWork, from which TTimeLeft::Left derives the remainder at the moment it is given. ProgressText
 * formats that remainder, and TRedraws limits how often the line is drawn. Nothing here reads the
 * clock.
 */
#include "app/time_left.h"

#include <cstdio>

namespace {

constexpr TMicros Ms(std::uint32_t ms) { return std::chrono::milliseconds(ms); }
constexpr TMicros Wire(int bytes) { return bytes * kByteTime; }

constexpr TMicros kRedrawGap{100000};

}  // namespace

TMicros SendHeadTime() { return Wire(kDumpHeaderBytes) + Ms(kAfterMessage); }
TMicros SendBlockTime() { return Wire(kDataPacketBytes) + Ms(kAfterMessage); }
TMicros SendTailTime() {
  return Wire(1) + Ms(kBeforeSampleHeader) + Wire(kSampleHeaderBytes) + Ms(kAfterSampleHeader);
}
TMicros ReceiveBlockTime() { return Wire(kDataPacketBytes + kHandshakeBytes); }
TMicros ReceiveTailTime() { return Wire(1); }

TMicros TTimeLeft::Left(TClock::time_point now, std::uint64_t done, bool measured) const {
  TMicros pace = work_.perBlock;
  if (measured && done > 0)
    pace = std::chrono::duration_cast<TMicros>(now - start_) / static_cast<TMicros::rep>(done);
  // Clamped at zero because the counts are unsigned: a done beyond blocks would wrap to a huge
  // remainder.
  const std::uint64_t rest = done < work_.blocks ? work_.blocks - done : 0;
  return pace * static_cast<TMicros::rep>(rest + work_.laterBlocks) + work_.after + work_.laterFixed;
}

bool TRedraws::Take(TClock::time_point now) {
  // Without drawn_ the first call would be compared with a last_ that no draw has set.
  if (drawn_ && now - last_ < kRedrawGap) return false;
  drawn_ = true;
  last_ = now;
  return true;
}

std::string ProgressText(const TProgressCount& count, std::uint64_t block, std::uint64_t blocks, TMicros left,
                         std::size_t room) {
  const auto micros = left.count() < 0 ? 0 : static_cast<unsigned long long>(left.count());
  // Rounds up, so 64,000,001 us becomes 65 s and prints as 1:05, and 0:00 appears just at zero or
  // less.
  const unsigned long long seconds = (micros + 999999) / 1000000;
  char time[48];
  if (seconds >= 3600)
    std::snprintf(time, sizeof time, "%llu:%02llu:%02llu left", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(time, sizeof time, "%llu:%02llu left", seconds / 60, seconds % 60);
  // With -g all the number of samples is known only at the end.
  char of[32] = "";
  if (count.samples != 0)
    std::snprintf(of, sizeof of, " of %llu", static_cast<unsigned long long>(count.samples));
  char full[160];
  std::snprintf(full, sizeof full, "  sample %llu%s, block %llu of %llu, %s",
                static_cast<unsigned long long>(count.sample), of, static_cast<unsigned long long>(block),
                static_cast<unsigned long long>(blocks), time);
  const std::string text = full;
  if (text.size() <= room) return text;
  const std::string brief = std::string("  ") + time;
  return brief.size() <= room ? brief : std::string();
}

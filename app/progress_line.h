// The progress line on standard error while a sample goes or comes: the
// sample, the block and the time left, after the marks on their line when
// standard output is the same terminal. Nothing when standard error is no
// terminal.
#pragma once

#include <cstdint>
#include <optional>

#include "app/host.h"
#include "app/time_left.h"

class TProgressLine {
 public:
  explicit TProgressLine(const TProgressCount& count);
  ~TProgressLine() { Clear(); }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // The sample's blocks begin now.
  void Begin(const TWork& work);
  // The marks of a block on standard output; the line steps out of their way.
  void Marks(int count);
  // Block `block` (from 1) of the sample is under way, `done` blocks are
  // behind; measured: the sampler's answers set the pace.
  void Update(std::uint64_t block, std::uint64_t done, bool measured);
  // At the end.
  void Clear();
  // Before a line on standard error: the line goes, and marks that stand on
  // the terminal both streams share end their line there. The marks go on at
  // the start of the line after the reason.
  void BeforeReason();

 private:
  TProgressCount count_;
  TStatusTerminal terminal_;
  std::optional<TTimeLeft> left_;
  std::uint64_t blocks_ = 0;
  TRedraws redraws_;
  bool shown_ = false;
  std::uint64_t column_ = 0;  // of standard output's cursor, where it shares the terminal
};

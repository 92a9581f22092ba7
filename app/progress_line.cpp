#include "app/progress_line.h"

#include <cstdio>
#include <string>

TProgressLine::TProgressLine(const TProgressCount& count) : count_(count), terminal_(StatusTerminal()) {}

void TProgressLine::Begin(const TWork& work) {
  if (terminal_.columns == 0) return;
  left_.emplace(work, TClock::now());
  blocks_ = work.blocks;
}

void TProgressLine::Marks(int count) {
  if (count <= 0) return;
  // The marks would write over the line, and leave its end standing.
  if (terminal_.sharesStdout) Clear();
  for (int i = 0; i < count; ++i) std::fputs("|", stdout);
  // On the terminal before the line that follows them.
  if (terminal_.sharesStdout) std::fflush(stdout);
  column_ += static_cast<std::uint64_t>(count);
}

void TProgressLine::Update(std::uint64_t block, std::uint64_t done, bool measured) {
  if (!left_) return;
  const TClock::time_point now = TClock::now();
  if (!redraws_.Take(now)) return;
  const auto columns = static_cast<std::uint64_t>(terminal_.columns);
  const std::uint64_t at = terminal_.sharesStdout ? column_ % columns : 0;
  // The last column is left free: a character there moves the cursor on to
  // the next line. Marks that fill their line end where the line cannot
  // stand.
  const bool full = terminal_.sharesStdout && column_ > 0 && at == 0;
  const std::size_t room = full ? 0 : static_cast<std::size_t>(columns - 1 - at);
  const std::string text = ProgressText(count_, block, blocks_, left_->Left(now, done, measured), room);
  if (text.empty() && !shown_) return;
  ShowStatus(text);
  shown_ = !text.empty();
}

void TProgressLine::Clear() {
  if (!shown_) return;
  ShowStatus("");
  shown_ = false;
}

void TProgressLine::BeforeReason() {
  Clear();
  // Marks that stand on the shared line would run into the reason; marks
  // that fill it have the cursor at the next one already.
  if (terminal_.sharesStdout && terminal_.columns > 0 &&
      column_ % static_cast<std::uint64_t>(terminal_.columns) != 0)
    std::fputs("\n", stderr);
  column_ = 0;
}

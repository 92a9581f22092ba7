// The progress line of the real programs under a pseudo-terminal: updated
// while a sample goes or comes, gone at the end, standard output unchanged,
// and nothing of it where standard error is no terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testutil::Bytes;

enum class Stream { kTerminal, kFile };

// A path of this process's own: ctest runs the tests side by side.
std::string Mine(const std::string& name) {
  return testing::TempDir() + "wavlift-test-" + std::to_string(getpid()) + "-" + name;
}

struct Ran {
  int code;
  std::string terminal;  // all the terminal got
  std::string file;      // the stream that went to a file
  double seconds;        // the run's time, as the test saw it: longer than the run's own
};

// Runs argv with its standard output and standard error each on the
// terminal (columns wide) or in a file; stop: SIGINT once the terminal shows
// a progress line.
Ran RunUnder(const std::vector<std::string>& argv, Stream out, Stream err, bool stop = false,
             int columns = 200) {
  const std::string path = Mine("terminal-stream");
  std::remove(path.c_str());
  winsize size{};
  size.ws_row = 50;
  size.ws_col = static_cast<unsigned short>(columns);
  int master = -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out == Stream::kFile) dup2(fd, 1);
    if (err == Stream::kFile) dup2(fd, 2);
    close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Ran ran{-1, "", "", 0};
  if (child < 0) return ran;
  char buffer[4096];
  bool stopped = false;
  for (;;) {
    if (stop && !stopped && ran.terminal.find(" left\x1b[") != std::string::npos)
      stopped = kill(child, SIGINT) == 0;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0)
      ran.terminal.append(buffer, static_cast<std::size_t>(got));
    else if (got < 0 && errno == EINTR)
      continue;
    else
      break;  // EIO once the child's side is closed
  }
  int status = 0;
  waitpid(child, &status, 0);
  ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(master);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes file = testutil::ReadFile(path);
  ran.file.assign(file.begin(), file.end());
  std::remove(path.c_str());
  return ran;
}

// What stays on the screen: a terminal of the given width that knows
// carriage return, line feed, erase to the end of the line (ESC [ K) and
// cursor back (ESC [ n D), and wraps at its last column.
std::string Screen(const std::string& bytes, std::size_t columns = 200) {
  std::vector<std::string> lines(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
      const std::string number = bytes.substr(i + 2, end - i - 2);
      if (end < bytes.size() && bytes[end] == 'K' && lines[row].size() > column) lines[row].resize(column);
      if (end < bytes.size() && bytes[end] == 'D')
        column -= std::min(column, number.empty() ? 1 : std::stoul(number));
      i = end;
    } else {
      if (column == columns) {
        column = 0;
        if (++row == lines.size()) lines.emplace_back();
      }
      if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
      lines[row][column++] = c;
    }
  }
  std::string screen;
  for (std::size_t r = 0; r < lines.size(); ++r) screen += (r > 0 ? "\n" : "") + lines[r];
  return screen;
}

// The progress lines drawn, in order: their block numbers.
std::vector<unsigned long> Drawn(const std::string& terminal, const std::string& sample) {
  const std::regex line("\x1b\\[K  sample " + sample +
                        ", block ([0-9]+) of ([0-9]+), [0-9]+:[0-9][0-9] left\x1b\\[([0-9]+)D");
  std::vector<unsigned long> blocks;
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), line); it != std::sregex_iterator();
       ++it) {
    blocks.push_back(std::stoul((*it)[1]));
    // The cursor goes back over the text exactly.
    EXPECT_EQ(std::stoul((*it)[3]), (*it)[0].length() - 3 - (*it)[3].length() - 3);
  }
  return blocks;
}

// A wave of 100 blocks.
std::string Wave(const std::string& name) {
  Bytes data(12000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  return testutil::WriteTemp(testutil::PcmWave(data, 22050), name);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Standard output as the terminal shows it: each line feed as CR LF.
std::string OnTerminal(const std::string& out) {
  std::string shown;
  for (const char c : out) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

struct Case {
  const char* what;
  std::vector<std::string> args;  // after the program
  const char* program;
  std::string sample;  // "1 of 1"
  unsigned long blocks;
};

// The files of the cases, made once and removed when the tests end.
struct Files {
  ~Files() {
    for (const std::string* path : {&wave, &other, &target, &stream}) std::remove(path->c_str());
  }
  std::string wave = Wave("terminal-a.wav");
  std::string other = Wave("terminal-b.wav");
  std::string target = Mine("terminal-get.wav");
  std::string stream = Mine("terminal.syx");
};

std::vector<Case> Cases() {
  static const Files files;
  const std::string& wave = files.wave;
  const std::string& other = files.other;
  const std::string& target = files.target;
  return {
      {"paced sending", {wave, "-m", "0"}, WAVLIFT_CAPTURE, "1 of 1", 100},
      {"receiving", {target, "-g", "5", "-i", "0"}, WAVLIFT_GET_PEER, "1 of 1", 100},
      {"a batch into a file, second sample",
       {wave, other, "-w", files.stream},
       WAVLIFT_BINARY,
       "2 of 2",
       100},
  };
}

std::vector<std::string> Argv(const Case& c) {
  std::vector<std::string> argv{c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return argv;
}

TEST(Terminal, BothStreamsOnOneTerminalTheLineFollowsTheMarksAndGoes) {
  for (const Case& c : Cases()) {
    const Ran plain = RunUnder(Argv(c), Stream::kFile, Stream::kTerminal);  // stdout to a file only
    const Ran ran = RunUnder(Argv(c), Stream::kTerminal, Stream::kTerminal);
    EXPECT_EQ(ran.code, 0) << c.what;
    EXPECT_EQ(ran.code, plain.code) << c.what;
    const std::vector<unsigned long> blocks = Drawn(ran.terminal, c.sample);
    ASSERT_FALSE(blocks.empty()) << c.what << ":\n" << ran.terminal;
    for (std::size_t k = 1; k < blocks.size(); ++k) EXPECT_LT(blocks[k - 1], blocks[k]) << c.what;
    EXPECT_LE(blocks.back(), c.blocks) << c.what;
    // At most ten a second, however the run went.
    EXPECT_LE(Count(ran.terminal, " left\x1b["), 10 * ran.seconds + 2) << c.what;
    // Each line stands after a mark, on the marks' line, or where the one
    // before it stood.
    const std::string start = "\x1b[K  sample";
    const std::regex before("(\\||left\x1b\\[[0-9]+D)$");
    for (std::size_t at = ran.terminal.find(start); at != std::string::npos;
         at = ran.terminal.find(start, at + 1))
      EXPECT_TRUE(std::regex_search(
          ran.terminal.substr(at - std::min<std::size_t>(at, 16), std::min<std::size_t>(at, 16)), before))
          << c.what << ": " << ran.terminal.substr(at - std::min<std::size_t>(at, 16), 16);
    // The screen at the end is standard output's alone.
    EXPECT_EQ(Screen(ran.terminal), Screen(OnTerminal(plain.file))) << c.what;
  }
}

TEST(Terminal, TheLineUpdatesWhileTheSampleGoes) {
  for (const Case& c : Cases()) {
    if (std::string(c.program) == WAVLIFT_BINARY) continue;  // -w goes at once: one line a sample
    const std::vector<unsigned long> blocks =
        Drawn(RunUnder(Argv(c), Stream::kTerminal, Stream::kTerminal).terminal, c.sample);
    EXPECT_GE(blocks.size(), 2u) << c.what;
  }
}

TEST(Terminal, StandardErrorAloneOnTheTerminalTheLineStandsThereAndGoes) {
  for (const Case& c : Cases()) {
    const Ran ran = RunUnder(Argv(c), Stream::kFile, Stream::kTerminal);
    const Ran none = RunUnder(Argv(c), Stream::kFile, Stream::kFile);  // both streams in the file
    EXPECT_EQ(ran.code, 0) << c.what;
    EXPECT_FALSE(Drawn(ran.terminal, c.sample).empty()) << c.what;
    // Standard output byte for byte as without a terminal; on the screen nothing stays.
    EXPECT_EQ(ran.file, none.file) << c.what;
    EXPECT_EQ(Screen(ran.terminal), "") << c.what;
  }
}

TEST(Terminal, StandardErrorNoTerminalNothingOfTheLine) {
  for (const Case& c : Cases()) {
    const Ran ran = RunUnder(Argv(c), Stream::kTerminal, Stream::kFile);
    const Ran plain = RunUnder(Argv(c), Stream::kFile, Stream::kFile);
    EXPECT_EQ(ran.code, 0) << c.what;
    EXPECT_EQ(ran.file, "") << c.what;
    EXPECT_EQ(ran.terminal, OnTerminal(plain.file)) << c.what;
  }
}

// 60 columns: the 80 marks wrap, the line gets shorter as they go and never
// wraps itself.
TEST(Terminal, ANarrowTerminalGetsTheTimeAloneOrNothing) {
  const std::vector<Case> cases = Cases();
  const Case& c = cases.front();
  const Ran plain = RunUnder(Argv(c), Stream::kFile, Stream::kTerminal, false, 60);
  const Ran ran = RunUnder(Argv(c), Stream::kTerminal, Stream::kTerminal, false, 60);
  EXPECT_EQ(ran.code, 0);
  EXPECT_FALSE(Drawn(ran.terminal, c.sample).empty()) << ran.terminal;
  EXPECT_TRUE(std::regex_search(ran.terminal, std::regex("\x1b\\[K  [0-9]+:[0-9][0-9] left\x1b\\[11D")))
      << ran.terminal;
  EXPECT_EQ(Screen(ran.terminal, 60), Screen(OnTerminal(plain.file), 60));
}

TEST(Terminal, AStopTakesTheLineAwayBeforeItsReason) {
  for (const Case& c : Cases()) {
    if (std::string(c.program) == WAVLIFT_BINARY) continue;  // -w is over before a stop comes
    const Ran ran = RunUnder(Argv(c), Stream::kTerminal, Stream::kTerminal, true);
    EXPECT_EQ(ran.code, 130) << c.what;
    const std::string screen = Screen(ran.terminal);
    EXPECT_NE(screen.find("wavlift: interrupted by signal 2"), std::string::npos) << c.what << ":\n"
                                                                                  << screen;
    EXPECT_FALSE(std::regex_search(screen, std::regex("[0-9]:[0-9][0-9] left"))) << c.what << ":\n" << screen;
  }
}

}  // namespace

namespace {

// The lines of what stays on the screen that begin with `start`.
std::vector<std::string> LinesStarting(const std::string& screen, const std::string& start) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= screen.size();) {
    const std::size_t end = std::min(screen.find('\n', at), screen.size());
    if (screen.compare(at, start.size(), start) == 0) lines.push_back(screen.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A warning about a later sample of a batch stands on a line of its own, not
// after the marks of the sample before it.
TEST(Terminal, WarningsOfABatchStandOnLinesOfTheirOwn) {
  const std::vector<Case> cases = Cases();
  const Case& batch = cases.back();
  std::vector<std::string> argv = Argv(batch);
  argv.insert(argv.end(), {"-s", "99999"});
  const Ran ran = RunUnder(argv, Stream::kTerminal, Stream::kTerminal);
  EXPECT_EQ(ran.code, 0);
  const std::vector<std::string> warnings = LinesStarting(Screen(ran.terminal), "wavlift: warning: ");
  ASSERT_EQ(warnings.size(), 2u) << Screen(ran.terminal);
  EXPECT_NE(warnings[1].find("terminal-b.wav: -s 99999"), std::string::npos) << warnings[1];
}

// A line on standard error after a sample's marks begins a line of its own:
// the sampler asked again for a block, one sample and a list alike.
TEST(Terminal, ALineAfterTheMarksStandsOnALineOfItsOwn) {
  static const Files files;
  const testutil::TempFolder folder;
  const std::vector<std::vector<std::string>> lines = {
      {files.target, "-g", "5", "-i", "0"},
      {folder.Path() + "/backup", "-g", "0-1", "-i", "0"},
  };
  setenv("WAVLIFT_PEER_CORRUPT", "50", 1);
  for (const std::vector<std::string>& line : lines) {
    std::vector<std::string> argv{WAVLIFT_GET_PEER};
    argv.insert(argv.end(), line.begin(), line.end());
    const Ran ran = RunUnder(argv, Stream::kTerminal, Stream::kTerminal);
    EXPECT_EQ(ran.code, 0) << line[2];
    const std::string screen = Screen(ran.terminal);
    const std::string why = "blocks asked for again (NAK), 1 time of 100 blocks: 51";
    EXPECT_NE(screen.find(why), std::string::npos) << screen;
    for (const std::string& shown : LinesStarting(screen, "|"))
      EXPECT_EQ(shown.find("wavlift:"), std::string::npos) << shown;
  }
  unsetenv("WAVLIFT_PEER_CORRUPT");
}

}  // namespace

// The host layer in a child process of its own: closed standard descriptors
// and a standard output whose reader is gone.
#include "app/host.h"
#include "app/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include "fake_midi.h"
#include "test_util.h"

namespace {

// The exit code of child() run in a forked process; -1 when it died of a signal.
int InChild(const std::function<int()>& child) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsNullDevice(int fd) {
  struct stat here {
  }, null{};
  return fstat(fd, &here) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(here.st_mode) &&
         here.st_rdev == null.st_rdev;
}

TEST(Utf8CharacterBytes, WholeCharactersOnlyInTheirShortestForm) {
  const struct {
    const char* text;
    std::size_t bytes;
  } cases[] = {
      {"a", 1},
      {"", 1},
      {"\xC3\xA9", 2},          // U+00E9
      {"\xE2\x82\xAC", 3},      // U+20AC
      {"\xF0\x9F\x8E\xB9", 4},  // U+1F3B9
      {"\xC3", 1},              // cut short by the end
      {"\xE2\x82", 1},
      {"\xC3x", 1},     // no continuation byte
      {"\xA9", 1},      // a continuation byte alone
      {"\xC0\x80", 1},  // overlong forms
      {"\xC1\xBF", 1},
      {"\xE0\x9F\xBF", 1},
      {"\xF0\x8F\xBF\xBF", 1},
      {"\xED\xA0\x80", 1},      // a surrogate
      {"\xED\x9F\xBF", 3},      // the last before them
      {"\xF4\x90\x80\x80", 1},  // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", 4},
      {"\xF5\x80\x80\x80", 1},
      {"\xFF", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8CharacterBytes(c.text), c.bytes) << ::testing::PrintToString(c.text);
}

TEST(Host, ClosedStandardDescriptorsAreOpenedOnTheNullDevice) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    EXPECT_EQ(InChild([closed] {
                close(closed);
                PrepareStandardStreams();
                if (!IsNullDevice(closed)) return 1;
                // The next file the run opens is not a standard descriptor.
                const int next = open("/dev/null", O_RDONLY);
                return next > 2 ? 0 : 2;
              }),
              0);
  }
  // All three closed, as a program started with <&- >&- 2>&- has them.
  EXPECT_EQ(InChild([] {
              for (int fd = 0; fd <= 2; ++fd) close(fd);
              PrepareStandardStreams();
              return IsNullDevice(0) && IsNullDevice(1) && IsNullDevice(2) ? 0 : 1;
            }),
            0);
}

TEST(Host, AStandardOutputWithoutReaderGivesFailedWritesNotASignal) {
  EXPECT_EQ(InChild([] {
              int ends[2];
              if (pipe(ends) != 0) return 3;
              close(ends[0]);
              dup2(ends[1], 1);
              PrepareStandardStreams();
              std::setvbuf(stdout, nullptr, _IONBF, 0);
              const bool failed = std::fputs("|", stdout) == EOF;
              return failed ? 0 : 1;
            }),
            0);
  // Without it the same write ends the process by SIGPIPE.
  EXPECT_EQ(InChild([] {
              int ends[2];
              if (pipe(ends) != 0) return 3;
              close(ends[0]);
              return static_cast<int>(write(ends[1], "|", 1));
            }),
            -1);
}

TEST(Host, ATransferGoesOnToTheEndWhenStandardOutputFails) {
  // 1200 bytes: 10 packets, each with its progress marks on a dead pipe.
  const std::string path = testutil::WriteTemp(testutil::PcmWave(testutil::Bytes(1200, 0x55)), "pipe.wav");
  EXPECT_EQ(InChild([&path] {
              int ends[2];
              if (pipe(ends) != 0) return 3;
              close(ends[0]);
              dup2(ends[1], 1);
              PrepareStandardStreams();
              fake::Script script;
              script.names = {"A"};
              fake::TFakeMidi midi(script);
              const char* argv[] = {"wavlift", path.c_str()};
              const int code = RunWavlift(2, argv, midi);
              return code == 0 && midi.Stream().size() == 19 + 122 * 10 + 1 + 129 ? 0 : 1;
            }),
            0);
  std::remove(path.c_str());
}

}  // namespace

// The host layer in a child process of its own: closed standard descriptors
// and a standard output whose reader is gone.
#include "app/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include "app/settings.h"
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

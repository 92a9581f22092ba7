#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/host.h"

// The backslash ends folders in names typed for Windows, the slash here.
const char kFolderSeparators[] = "\\/";

bool StdoutIsConsole() { return isatty(fileno(stdout)) != 0; }

std::FILE* OpenNewFile(const char* path) {
  // 0666 under the umask, as a file made by the shell's redirection.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

bool SyncFile(std::FILE* file) { return fsync(fileno(file)) == 0; }

bool MoveOver(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ErrorText(int error) { return std::strerror(error); }

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor: this one, as those below are open.
    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

extern "C" void OnStopSignal(int signal) { StopFlag.store(signal); }

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep console writes whole; the port's polls come back
  // early and poll again.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Measured on Linux 6.18: a sleep ends 60 to 100 us late at the median (50 us
// of it the default timer slack), about 1 in 20 later than 200 us.
const std::chrono::microseconds kSleepLateness{200};

namespace {

// The scheduling attributes of sched_setattr(2), as its manual gives them;
// the C library has no wrapper for the call.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for SCHED_OTHER since Linux 6.12: the time slice asked for
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t utilMin;
  std::uint32_t utilMax;
};

// With every CPU busy, a thread that wakes from a sleep waits for a running
// one's slice to end (about 3 ms): asking for a 0.1 ms slice lets it run at
// once. The thread runs a few microseconds a message, so the short slice
// costs nothing. Nice and policy stay as they are; older kernels ignore it.
bool AskForShortSlice() {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.policy != SCHED_OTHER) return false;
  attr.size = sizeof attr;
  attr.runtime = 100000;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point until) {
  // Once for the thread that sleeps, the one thread of the program.
  static const bool shortSlice = AskForShortSlice();
  (void)shortSlice;
  // steady_clock reads CLOCK_MONOTONIC; an absolute end cannot drift however
  // late the thread gets to the call. A signal ends it with EINTR.
  const auto since = until.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec end{};
  end.tv_sec = static_cast<time_t>(seconds.count());
  end.tv_nsec =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr);
}

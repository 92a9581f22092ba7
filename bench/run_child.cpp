// A whole wavlift run against the instant bench device, with the process's
// monotonic clock running 1000 times fast: the 5 ms pauses after each of the
// 34,953 packets of the longest wave a dump announces would otherwise make
// the memory figure a 3-minute run. Pauses hold no memory, so the peak is that of a real run.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "bench_device.h"

namespace {

constexpr std::int64_t kClockSpeedUp = 1000;
constexpr std::int64_t kNanosPerSecond = 1000000000;

std::int64_t Nanos(const timespec& t) { return t.tv_sec * kNanosPerSecond + t.tv_nsec; }

// The real monotonic clock when the fast one started: both read it then.
std::int64_t RealStart() {
  static const std::int64_t start = [] {
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return Nanos(now);
  }();
  return start;
}

timespec FromNanos(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / kNanosPerSecond);
  t.tv_nsec = static_cast<long>(ns % kNanosPerSecond);
  return t;
}

}  // namespace

// Takes the place of the C library's function for this process: the standard
// library's steady_clock reads CLOCK_MONOTONIC through it.
extern "C" int clock_gettime(clockid_t id, timespec* out) noexcept {
  const std::int64_t start = RealStart();
  if (syscall(SYS_clock_gettime, id, out) != 0) return -1;
  if (id != CLOCK_MONOTONIC) return 0;
  *out = FromNanos(start + (Nanos(*out) - start) * kClockSpeedUp);
  return 0;
}

// The pauses sleep until a time on that fast clock: the real clock reaches it
// 1000 times sooner. Declared as the C library declares it: a cancellation
// point, so without noexcept (clang refuses a mismatch).
extern "C" int clock_nanosleep(clockid_t id, int flags, const timespec* request, timespec* remain) {
  timespec real = *request;
  if (id == CLOCK_MONOTONIC) {
    const std::int64_t start = (flags & TIMER_ABSTIME) != 0 ? RealStart() : 0;
    real = FromNanos(start + (Nanos(*request) - start) / kClockSpeedUp);
  }
  return syscall(SYS_clock_nanosleep, id, flags, &real, remain) == 0 ? 0 : errno;
}

// The peak resident set of this process image, in KiB. Not getrusage: its
// ru_maxrss keeps the peak of the spawning process's memory from before exec.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
  return -1;
}

// Use: wavlift_bench_run <peak file> [wavlift arguments]
// Runs wavlift with the arguments and writes its peak resident set, in KiB,
// to the peak file.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  std::vector<const char*> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  benchdev::TBenchMidi midi(benchdev::Mode{});
  const int code = RunWavlift(static_cast<int>(args.size()), args.data(), midi);
  std::ofstream(argv[1]) << PeakKiB() << "\n";
  return code;
}

// wavlift's benchmarks: eight figures, each printed beside a floor measured
// in the same run, since the machines they run on are shared and noisy. It
// prints a table; no figure fails it. It exits nonzero only when a figure
// could not be measured (a run that failed or sent other bytes than it
// should, or no sox for figure 7).
//
// Use: wavlift_bench <wavlift> <wavlift_bench_run> <wavlift_bench_empty> <wavlift_bench_peak>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/links.h"
#include "app/run.h"
#include "bench_device.h"
#include "dump/encode.h"
#include "dump/link.h"
#include "dump/messages.h"
#include "midi/alsa_seq/wire_pacer.h"
#include "wave/wave.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// 31,250 baud, ten bits on the wire for each byte.
constexpr std::chrono::microseconds kWirePerByte{320};
// At two bytes a sample, one second of tone is 88,200 bytes, the size written out again in figures
// 1 and 8.
constexpr std::uint32_t kRate = 44100;
constexpr double kMB = 1e6;  // figures in MB are 10^6 bytes

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes a copy, so sorting leaves the caller's order alone. With an even count it returns the
// upper of the two middle values: of 30 runs, the 16th smallest. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The smallest value that at least the given fraction of v does not exceed.
double Percentile(std::vector<double> v, double fraction) {
  std::sort(v.begin(), v.end());
  // For 1000 values and 0.99 the rank is 990, so v[989] is returned and ten values lie above it in
  // the sorted list. A fraction of 0 gives rank 0, which would index before the start without the
  // test below.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(v.size())));
  return v[rank == 0 ? 0 : rank - 1];
}

// Fastest of a few passes, in seconds; the slower ones met other load.
template <typename Pass>
double Fastest(Pass pass) {
  double best = 1e9;
  // The pass runs seven times, so it must give the same result on a repeat. The first pass may
  // also pay for cold caches, which the minimum drops.
  for (int i = 0; i < 7; ++i) {
    const Clock::time_point start = Clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// A 440 Hz tone at three quarters of full scale: real audio, every sample
// different, as 16-bit little-endian bytes.
std::vector<std::uint8_t> Tone(std::uint32_t bytes, std::uint32_t rate = kRate) {
  std::vector<std::uint8_t> data(bytes);
  const double step = 2.0 * 3.141592653589793 * 440.0 / rate;
  // i counts bytes and i / 2 samples. The bound needs room for two bytes, so with an odd size the
  // last byte stays zero.
  for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
    // 24575 is three quarters of 32767, rounded down. The value goes through uint16_t before the
    // shift so that a negative sample splits into its two's complement bytes.
    const auto s = static_cast<std::int16_t>(24575.0 * std::sin(step * (i / 2)));
    data[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s));
    data[i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
  }
  return data;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  // Lowest byte first, whatever the host's byte order: 44100, or 0xAC44, in four bytes becomes 44
  // AC 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A PCM 16-bit mono RIFF WAVE file of the tone: "fmt " of 16 bytes, "data".
bool WriteWave(const std::string& path, std::uint32_t dataBytes, std::uint32_t rate = kRate) {
  std::vector<std::uint8_t> file;
  const auto tag = [&](const char* id) { file.insert(file.end(), id, id + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own eight bytes: 4 for WAVE, 24 for the fmt chunk with its header
  // and 8 for the data chunk's header make 36, so the file is 44 bytes longer than its data.
  PutLe(file, 36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  PutLe(file, 16, 4);
  PutLe(file, 1, 2);  // PCM
  PutLe(file, 1, 2);  // mono
  PutLe(file, rate, 4);
  PutLe(file, rate * 2, 4);
  PutLe(file, 2, 2);
  PutLe(file, 16, 2);
  tag("data");
  PutLe(file, dataBytes, 4);
  const std::vector<std::uint8_t> data = Tone(dataBytes, rate);
  file.insert(file.end(), data.begin(), data.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

// ---- child processes ----

volatile sig_atomic_t watched = 0;  // the child the alarm kills

void KillWatched(int) {
  // Zero must be kept out: kill(0, ...) would signal this process's whole group, the bench
  // included. The handler does no more than call kill, which POSIX allows in a signal handler.
  if (watched > 0) kill(watched, SIGKILL);
}

// ran is true after an ordinary exit, whatever the code. It stays false when the spawn failed or a
// signal, the timeout's included, ended the child, and the other two fields then keep their
// defaults.
struct ChildRun {
  bool ran = false;
  int exitCode = -1;
  double ms = 0;
};

// Runs args[0] with stdout and stderr on /dev/null (the help screen without
// a file argument tells why on stderr); killed after timeoutSeconds.
ChildRun Spawn(const std::vector<std::string>& args, unsigned timeoutSeconds) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which live until Spawn returns. posix_spawn takes
  // pointers to non-const char but does not change the text.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  ChildRun run;
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  // Returns an error number rather than setting errno. argv[0] is used as a path with no search of
  // PATH, so a bare program name has to be resolved first; FindProgram does that for sox.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return run;
  // Set before the alarm is armed: while watched is 0 the handler kills nothing, and a hanging
  // child would then hold the waitpid below without end.
  watched = pid;
  alarm(timeoutSeconds);
  int status = 0;
  pid_t waited;
  // The alarm's handler is installed without SA_RESTART, so waitpid can return EINTR when it
  // fires; going round again collects the child that the handler killed and leaves no zombie.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const Clock::time_point end = Clock::now();
  alarm(0);
  watched = 0;
  if (waited != pid || !WIFEXITED(status)) return run;
  run.ran = true;
  run.exitCode = WEXITSTATUS(status);
  run.ms = Ms(end - start);
  return run;
}

// ---- load ----

// CPU time of this process so far: the product's thread and the device's.
Clock::duration ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Every CPU busy: a child process with one spinning thread per CPU, so that
// its CPU time stays out of this process's figures. With the kernel's
// autogroups the scheduler shares the CPUs between sessions first: in a
// session of its own the load is like other programs' work; in the bench's
// session it competes with wavlift for that session's share.
class SpinLoad {
 public:
  explicit SpinLoad(bool ownSession) {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::fflush(stdout);
    child_ = fork();
    // The child stays in this branch, spinning until SIGKILL, and so does not run on into the
    // bench's own code.
    if (child_ == 0) {
      if (ownSession) setsid();
      std::vector<std::thread> spinners;
      // Starts at 1 because the child's first thread spins as well: with 8 CPUs, 7 threads are
      // added. If sysconf cannot tell the count and gives -1, that one thread is all the load.
      for (long i = 1; i < cpus; ++i)
        spinners.emplace_back([] {
          // The volatile counter gives the endless loop an effect that the compiler must keep.
          for (volatile unsigned long n = 0;; n = n + 1) {
          }
        });
      for (volatile unsigned long n = 0;; n = n + 1) {
      }
    }
    // Let the spinners start and the scheduler spread them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~SpinLoad() {
    // After a failed fork child_ is -1, and kill(-1, ...) would signal every process this user may
    // signal.
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    // Waiting makes sure the load is gone before the next case starts, and leaves no zombie.
    waitpid(child_, nullptr, 0);
  }
  // A copy would kill and wait for the same child a second time, when its pid could belong to
  // another process.
  SpinLoad(const SpinLoad&) = delete;
  SpinLoad& operator=(const SpinLoad&) = delete;
  bool Running() const { return child_ > 0; }

 private:
  pid_t child_ = -1;
};

// One run of a case, timed whole and in CPU, with the machine loaded for it
// when load is given (true: the spinning threads in a session of their own).
// Nothing when the load did not start: the case's line says so.
struct TTimedRun {
  int code;
  Clock::duration took;
  Clock::duration cpu;
};

template <typename Run>
std::optional<TTimedRun> TimedRun(const char* name, std::optional<bool> load, Run run) {
  // Lives until the function returns, so the load covers the run and both closing readings and has
  // ended before the caller's next case.
  std::optional<SpinLoad> spin;
  if (load) spin.emplace(*load);
  if (spin && !spin->Running()) {
    std::printf("   %-34s not measured: the load did not start\n", name);
    return std::nullopt;
  }
  // Read after the load's 200 ms of settling, which therefore counts neither as run time nor as
  // CPU time.
  const Clock::time_point start = Clock::now();
  const Clock::duration cpuStart = ProcessCpu();
  const int code = run();
  const Clock::duration cpu = ProcessCpu() - cpuStart;
  return TTimedRun{code, Clock::now() - start, cpu};
}

// ---- 1. run time over the floor ----

// RunWavlift with the console output of the run sent to /dev/null; listen:
// with -i 0, the bench device's input port.
int QuietRun(TMidiBackend& midi, const std::string& wave, bool listen = false) {
  const char* argv[] = {"wavlift", wave.c_str(), "-i", "0"};
  // Table lines still in stdio's buffer must go out before descriptor 1 is replaced, or they would
  // end up in /dev/null.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  const int code = RunWavlift(listen ? 4 : 2, argv, midi);
  // The run's buffered output is pushed out while descriptor 1 still points at /dev/null; after
  // the next dup2 it would appear in the table.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return code;
}

bool RunTimeOverFloor(const std::string& work) {
  std::printf(
      "\n1. Run time over the floor, and CPU time: RunWavlift, device taking %lld us a byte, sleeping\n",
      static_cast<long long>(kWirePerByte.count()));
  std::printf(
      "   floor = wire time of every byte sent + late + 5 ms after the header and each packet + 1500 + 500 "
      "ms\n");
  std::printf("   late = how much later than the wire time the device's own sleeps ended: its wake-ups\n");
  std::printf(
      "   in call: the device finishes within the send; on a thread: on its own, waking the caller\n");
  std::printf("   busy: one spinning thread per CPU, in a session of its own or in the bench's\n");
  std::printf("   %-34s %7s %10s %10s %8s %7s %7s %7s %6s\n", "wave, device, load", "packets", "floor ms",
              "run ms", "over ms", "over %", "late ms", "us/msg", "CPU %");
  enum class Load { kNone, kOtherSession, kSameSession };
  struct Case {
    const char* name;
    double seconds;
    bool ownThread;
    Load load;
  };
  const Case cases[] = {
      {"0.1 s, in call, idle", 0.1, false, Load::kNone},
      {"1 s, in call, idle", 1.0, false, Load::kNone},
      {"1 s, in call, busy, other session", 1.0, false, Load::kOtherSession},
      {"1 s, in call, busy, same session", 1.0, false, Load::kSameSession},
      {"0.1 s, on a thread, idle", 0.1, true, Load::kNone},
  };
  // A case whose run fails or whose load does not start clears this and the loop goes on, so the
  // other rows are still printed.
  bool measured = true;
  for (const Case& c : cases) {
    // Rounds to whole samples before doubling, which keeps the byte count even: 0.1 s is 4,410
    // samples, 8,820 bytes.
    const auto dataBytes = static_cast<std::uint32_t>(std::lround(c.seconds * kRate)) * 2;
    const std::string path = work + "/tone.wav";
    if (!WriteWave(path, dataBytes)) return false;
    // answerAfter keeps its default, a negative delay, so the device answers nothing and each case
    // is an open-loop run.
    benchdev::TBenchMidi midi(benchdev::Mode{kWirePerByte, c.ownThread});
    // Three states in one optional: empty for no load, true for a session of its own, false for
    // the bench's session. An optional that holds false still starts the load.
    const std::optional<bool> load =
        c.load == Load::kNone ? std::nullopt : std::optional<bool>(c.load == Load::kOtherSession);
    const std::optional<TTimedRun> timed = TimedRun(c.name, load, [&] { return QuietRun(midi, path); });
    if (!timed) {
      std::remove(path.c_str());
      measured = false;
      continue;
    }
    const auto [code, took, cpu] = *timed;
    const benchdev::Totals sent = midi.Sent();
    std::remove(path.c_str());

    const std::uint64_t packets = PacketCount(dataBytes);
    // The dump ends with a lone F7.
    const std::uint64_t expectedBytes =
        kDumpHeaderBytes + kDataPacketBytes * packets + 1 + kSampleHeaderBytes;
    // The three messages beyond the packets are the dump header, the closing F7 and the sample
    // header: the 1 s wave has 735 packets and 738 messages. A run that sent anything else is not
    // comparable with the floor, even with exit code 0.
    if (code != 0 || sent.messages != packets + 3 || sent.bytes != expectedBytes) {
      std::printf("   %-34s not measured: exit code %d, %llu messages, %llu bytes sent\n", c.name, code,
                  static_cast<unsigned long long>(sent.messages),
                  static_cast<unsigned long long>(sent.bytes));
      measured = false;
      continue;
    }
    // The floor uses the bytes that were counted and the device's own lateness, so what is left
    // over is the program's work and the overshoot of its waits. For 735 packets the pauses alone
    // come to 5 + 3,675 + 2,000 = 5,680 ms.
    const double floorMs = Ms(kWirePerByte * sent.bytes) + Ms(sent.late) + 5.0 +
                           5.0 * static_cast<double>(packets) + 1500.0 + 500.0;
    const double runMs = Ms(took);
    std::printf("   %-34s %7llu %10.3f %10.3f %8.3f %7.4f %7.3f %7.2f %6.3f\n", c.name,
                static_cast<unsigned long long>(packets), floorMs, runMs, runMs - floorMs,
                100.0 * (runMs - floorMs) / floorMs, Ms(sent.late),
                1000.0 * (runMs - floorMs) / static_cast<double>(sent.messages), 100.0 * Ms(cpu) / runMs);
  }

  // The work of each packet that the floor does not hold, timed alone over
  // the packets of the 1 s wave.
  constexpr std::uint32_t kBytes = 88200;
  const std::vector<std::uint8_t> data = Tone(kBytes);
  // Turns the seconds of a whole pass into microseconds a packet: with 735 packets a pass of 1 ms
  // is 1.36 us each.
  const double perPacket = 1e6 / static_cast<double>(PacketCount(kBytes));
  // Storing each result in a volatile makes the compiler keep the work that led to it.
  volatile int sink = 0;
  const double marks = Fastest([&] {
    int count = 0;
    for (std::uint64_t first = 0; first < kBytes; first += kPacketDataBytes)
      count += MarksInPacket(first, kBytes);
    sink = count;
  });
  const double build = Fastest([&] {
    std::uint8_t packet[kDataPacketBytes];
    int seen = 0;
    for (std::uint64_t first = 0; first < kBytes; first += kPacketDataBytes) {
      BuildDataPacket(packet, 0, data.data(), kBytes, first);
      seen ^= packet[kDataPacketBytes - 1];
    }
    sink = seen;
  });
  (void)sink;
  std::printf(
      "   per packet, alone: MarksInPacket %.2f us, BuildDataPacket %.2f us; WaitMilliseconds: see 2.\n",
      marks * perPacket, build * perPacket);
  std::printf("   goal: over under 0.5 %% idle and with every CPU busy; CPU under 2 %% of the run\n");
  return measured;
}

// ---- 2. wait accuracy ----

// A wait that polls the clock for all of its 5 ms, never sleeping: what
// preemption alone does to a wait, the floor of the sleeping one.
void Spin5() {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(5);
  while (Clock::now() < end) {
  }
}

// Overshoot past 5 ms of each of count calls of wait, in us.
template <typename Wait>
std::vector<double> Overshoots(int count, Wait wait) {
  std::vector<double> overUs(static_cast<std::size_t>(count));
  for (double& over : overUs) {
    const Clock::time_point start = Clock::now();
    wait();
    // A call of 5.080 ms gives 80; a negative value means that the wait came back early, which the
    // table counts in its last column.
    over = Us(Clock::now() - start) - 5000.0;
  }
  return overUs;
}

// The longest of ten times from a stop asked for on another thread at a random
// point of a 1500 ms pause, to the pause's end.
double StopLatencyMs() {
  double longest = 0;
  for (int i = 0; i < 10; ++i) {
    Clock::time_point asked;
    // A new flag each round, since one that still held the signal would be set before the next
    // pause began.
    TStopFlag stop{0};
    std::thread stopper([&asked, &stop, i] {
      // The delays grow in fixed steps: 100 ms in the first round, 433.117 ms in the last, all
      // well inside the 1500 ms pause.
      std::this_thread::sleep_for(std::chrono::microseconds(100000 + 37013 * i));
      // Taken before the store, so the figure includes the store; read after it, the time could
      // fall behind the end of the pause.
      asked = Clock::now();
      stop.store(SIGINT);
    });
    WaitMilliseconds(1500, stop);
    const Clock::time_point ended = Clock::now();
    // The join must come before asked is read, as it makes the other thread's write visible here.
    // ended is taken earlier so that the join's own time is not counted.
    stopper.join();
    longest = std::max(longest, Ms(ended - asked));
  }
  return longest;
}

bool WaitAccuracy() {
  constexpr int kCalls = 1000;
  // The floor: two clock readings with nothing between them.
  std::vector<double> readNs(kCalls);
  for (double& ns : readNs) {
    const Clock::time_point a = Clock::now();
    const Clock::time_point b = Clock::now();
    ns = Us(b - a) * 1000.0;
  }
  const Clock::duration cpuStart = ProcessCpu();
  const Clock::time_point start = Clock::now();
  // Stays 0, so no stop is ever asked for during these waits.
  const TStopFlag never{0};
  const auto wait = [&never] { WaitMilliseconds(5, never); };
  const std::vector<double> idle = Overshoots(kCalls, wait);
  // Worked out before the polling calls, which keep a CPU busy and would swamp the share of the
  // sleeping ones.
  const double idleCpu = 100.0 * Ms(ProcessCpu() - cpuStart) / Ms(Clock::now() - start);
  const std::vector<double> idleSpin = Overshoots(kCalls, Spin5);
  std::vector<double> other, otherSpin, same, sameSpin;
  for (const bool ownSession : {true, false}) {
    SpinLoad load(ownSession);
    // Nothing is printed on this path; main reports the figure as not measured.
    if (!load.Running()) return false;
    (ownSession ? other : same) = Overshoots(kCalls, wait);
    (ownSession ? otherSpin : sameSpin) = Overshoots(kCalls, Spin5);
  }
  std::printf("\n2. Wait accuracy: %d calls of WaitMilliseconds(5), overshoot past 5.000 ms\n", kCalls);
  std::printf("   %-30s %10s %10s %10s %10s %10s %8s\n", "", "min us", "median us", "mean us", "p99 us",
              "max us", "under 5");
  const auto row = [](const char* name, const std::vector<double>& overUs) {
    const auto under = std::count_if(overUs.begin(), overUs.end(), [](double o) { return o < 0; });
    double sum = 0;
    for (const double o : overUs) sum += o;
    std::printf("   %-30s %10.3f %10.3f %10.3f %10.3f %10.3f %8ld\n", name,
                *std::min_element(overUs.begin(), overUs.end()), Median(overUs),
                sum / static_cast<double>(overUs.size()), Percentile(overUs, 0.99),
                *std::max_element(overUs.begin(), overUs.end()), static_cast<long>(under));
  };
  row("idle", idle);
  row("busy, other session", other);
  row("busy, same session", same);
  row("floor: polling 5 ms, idle", idleSpin);
  row("floor: polling, busy, other", otherSpin);
  row("floor: polling, busy, same", sameSpin);
  std::printf("   %-30s %10.3f %10.3f %10s %10.3f\n", "floor: two clock readings",
              *std::min_element(readNs.begin(), readNs.end()) / 1000.0, Median(readNs) / 1000.0, "",
              Percentile(readNs, 0.99) / 1000.0);
  // Takes the smallest of the idle and both busy minima and adds it to 5 ms: a least overshoot of
  // 60 us gives 5.060000 ms.
  std::printf("   shortest wait %.6f ms; CPU time %.2f %% of the idle calls' wall time\n",
              5.0 + std::min({*std::min_element(idle.begin(), idle.end()),
                              *std::min_element(other.begin(), other.end()),
                              *std::min_element(same.begin(), same.end())}) /
                        1000.0,
              idleCpu);
  // StopLatencyMs runs here, after the load processes are gone, so it is measured without the
  // bench's own load.
  std::printf("   a stop from another thread ends WaitMilliseconds(1500) %.3f ms after it at most (of 10)\n",
              StopLatencyMs());
  std::printf("   goal: never under 5.000 ms, median overshoot under 100 us idle and with every CPU busy\n");
  return true;
}

// ---- 3. encoding speed ----

void EncodingSpeed() {
  constexpr std::uint32_t kBytes = 10000000;
  const std::vector<std::uint8_t> data = Tone(kBytes);
  const std::uint64_t packets = PacketCount(kBytes);
  volatile std::uint8_t sink = 0;  // keeps every result alive

  const double encode = Fastest([&] {
    std::uint8_t packet[kDataPacketBytes];
    std::uint8_t number = 0;
    std::uint8_t seen = 0;
    for (std::uint64_t first = 0; first < kBytes; first += kPacketDataBytes) {
      BuildDataPacket(packet, number, data.data(), kBytes, first);
      seen = static_cast<std::uint8_t>(seen ^ packet[kDataPacketBytes - 1]);
      // Packet numbers are seven bits wide, so 127 is followed by 0.
      number = static_cast<std::uint8_t>((number + 1) & 0x7F);
    }
    sink = seen;
  });
  // Allocated and zeroed outside the timed pass, so that memcpy is not charged for the first touch
  // of the pages.
  std::vector<std::uint8_t> copy(kBytes);
  const double memcopy = Fastest([&] {
    std::memcpy(copy.data(), data.data(), kBytes);
    // One byte read back keeps the copy from being dropped as unused.
    sink = copy[kBytes / 2];
  });
  // The parts of one packet, each over the whole wave.
  const double samples = Fastest([&] {
    std::uint8_t out[2];
    std::uint8_t seen = 0;
    for (std::uint32_t b = 0; b + 1 < kBytes; b += 2) {
      SampleTo14(data.data() + b, out);
      seen = static_cast<std::uint8_t>(seen ^ out[1]);
    }
    sink = seen;
  });
  const double checksums = Fastest([&] {
    std::uint8_t seen = 0;
    // The checksum runs over raw wave bytes in place of built packets, since just its speed
    // counts. Stopping a full packet length before the end keeps each window inside the data, at
    // the price of a window or so at the end.
    for (std::uint64_t first = 0; first + kDataPacketBytes <= kBytes; first += kPacketDataBytes)
      seen = static_cast<std::uint8_t>(
          seen ^ XorChecksum(data.data() + first, kPacketChecksumEnd, kPacketChecksumStart));
    sink = seen;
  });
  (void)sink;

  const double perPacketNs = 1e9 / static_cast<double>(packets);
  std::printf("\n3. Encoding speed: BuildDataPacket over a %.0f MB wave (%llu packets), results discarded\n",
              kBytes / kMB, static_cast<unsigned long long>(packets));
  std::printf("   %-30s %11s %11s %11s\n", "", "MB/s", "ns/packet", "vs packet");
  // Captures encode, so each row is set against the full packet's time. A pass of 10 ms would
  // print 1000 MB/s and, at some 83,000 packets, about 120 ns a packet.
  const auto row = [&](const char* name, double seconds) {
    std::printf("   %-30s %11.0f %11.1f %10.0f%%\n", name, kBytes / kMB / seconds, seconds * perPacketNs,
                100.0 * seconds / encode);
  };
  row("every DataPacket", encode);
  row("  60 SampleTo14 calls alone", samples);
  row("  XorChecksum alone", checksums);
  row("floor: memcpy of the wave", memcopy);
  std::printf("   encoding runs at %.3f of memcpy's speed\n", memcopy / encode);
  std::printf("   goal: at least 500 MB/s\n");
}

// ---- 4. memory ----

// Peak resident set, in KiB, of a bench run child given these wavlift arguments.
long ChildPeakKiB(const std::string& child, const std::string& work, std::vector<std::string> args,
                  unsigned timeoutSeconds, ChildRun* run) {
  const std::string report = work + "/peak.txt";
  // The child takes the report path as its first argument and drops it before passing the rest to
  // wavlift.
  args.insert(args.begin(), {child, report});
  *run = Spawn(args, timeoutSeconds);
  // Stays -1 when the report is missing or empty, which the caller's test for a positive peak
  // catches.
  long kib = -1;
  std::ifstream(report) >> kib;
  // Removed at once, so a later run that writes no report cannot be credited with this peak.
  std::remove(report.c_str());
  return kib;
}

bool Memory(const std::string& work, const std::string& child) {
  // The longest wave a dump header announces: 2,097,151 samples.
  constexpr std::uint32_t kBytes = 2 * kMaxDumpSamples;
  const std::string path = work + "/big.wav";
  if (!WriteWave(path, kBytes)) return false;
  ChildRun idle;
  ChildRun run;
  const long idleKiB = ChildPeakKiB(child, work, {}, 60, &idle);
  const long runKiB = ChildPeakKiB(child, work, {path}, 600, &run);
  std::remove(path.c_str());
  std::printf("\n4. Memory: peak resident set of a whole run on a %.0f MB wave, instant device\n",
              kBytes / kMB);
  if (!idle.ran || !run.ran || idle.exitCode != 0 || run.exitCode != 0 || idleKiB <= 0 || runKiB <= 0) {
    std::printf("   not measured: exit codes %d (help screen) and %d (run)\n", idle.exitCode, run.exitCode);
    return false;
  }
  // KiB to MB of 10^6 bytes, to match the wave's size: 10,240 KiB is 10.49 MB.
  const double idleMB = static_cast<double>(idleKiB) * 1024 / kMB;
  const double runMB = static_cast<double>(runKiB) * 1024 / kMB;
  std::printf("   %-30s %11s %11s\n", "", "peak MB", "less wave");
  std::printf("   %-30s %11.2f %11.2f\n", "whole run", runMB, runMB - kBytes / kMB);
  std::printf("   %-30s %11.2f\n", "floor: help screen, no wave", idleMB);
  std::printf(
      "   the run holds %.2f MB beyond the wave and the idle process (run took %.0f ms, clock 1000x)\n",
      runMB - kBytes / kMB - idleMB, run.ms);
  std::printf("   goal: wave + under 4 MB\n");
  return true;
}

// ---- 5. start-up ----

bool StartUp(const std::string& wavlift, const std::string& empty) {
  constexpr int kRounds = 30;
  std::vector<double> tool;
  std::vector<double> floor;
  for (int i = 0; i < kRounds; ++i) {
    // Taken in turns, so that both see the same load.
    const ChildRun a = Spawn({wavlift}, 10);
    const ChildRun b = Spawn({empty}, 10);
    if (!a.ran || !b.ran || a.exitCode != 0 || b.exitCode != 0) {
      std::printf("\n5. Start-up: not measured: exit codes %d (wavlift) and %d (empty program)\n", a.exitCode,
                  b.exitCode);
      return false;
    }
    tool.push_back(a.ms);
    floor.push_back(b.ms);
  }
  std::printf("\n5. Start-up: wall time of wavlift with no arguments (help screen, port list), %d runs\n",
              kRounds);
  std::printf("   %-30s %11s %11s\n", "", "min ms", "median ms");
  std::printf("   %-30s %11.3f %11.3f\n", "wavlift", *std::min_element(tool.begin(), tool.end()),
              Median(tool));
  std::printf("   %-30s %11.3f %11.3f\n", "floor: empty C++ program",
              *std::min_element(floor.begin(), floor.end()), Median(floor));
  // The empty program's median stands for process creation and loading the C++ runtime, which the
  // subtraction takes out.
  std::printf("   wavlift's own work: %.3f ms (median less median)\n", Median(tool) - Median(floor));
  std::printf("   goal: under 10 ms\n");
  return true;
}

// ---- 6. hostile files ----

// A file of the given size: the header bytes, then zeros, written or left
// as a hole.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size,
               bool sparse) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (!sparse) {
    const std::vector<char> zeros(1 << 20, 0);
    // size must not be smaller than head, as the unsigned difference would wrap. The 256 MB file
    // takes 256 writes of 1 MiB.
    for (std::uint64_t left = size - head.size(); left > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, zeros.size());
      out.write(zeros.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  // Closed first, so that the buffered bytes are in the file and any write error shows before the
  // length is set. truncate then lengthens a sparse file with a hole that reads as zeros; a file
  // written in full already has this size.
  out.close();
  return static_cast<bool>(out) && truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// A wave header whose data chunk declares dataBytes.
std::vector<std::uint8_t> HeaderDeclaring(std::uint32_t dataBytes) {
  std::vector<std::uint8_t> h;
  const auto tag = [&](const char* id) { h.insert(h.end(), id, id + 4); };
  tag("RIFF");
  // The RIFF size is the largest the field holds, whatever dataBytes is, so the data chunk's size
  // alone varies between the headers built here.
  PutLe(h, 0xFFFFFFFFu, 4);
  tag("WAVE");
  tag("fmt ");
  PutLe(h, 16, 4);
  for (std::uint32_t v : {1u, 1u}) PutLe(h, v, 2);
  PutLe(h, kRate, 4);
  PutLe(h, kRate * 2, 4);
  for (std::uint32_t v : {2u, 16u}) PutLe(h, v, 2);
  tag("data");
  PutLe(h, dataBytes, 4);
  return h;
}

bool HostileFiles(const std::string& work) {
  struct File {
    const char* what;
    std::vector<std::uint8_t> head;
    std::uint64_t size;
    bool sparse;
    bool loads;  // as a wave too long for a dump: figures, no samples
  } files[] = {
      {"256 MB of zeros, on disk", {}, 256u << 20, false, false},
      // 0xFFFFFFFF would be a recording's unknown size, read to the end.
      {"4 KB declaring 4 GB of data", HeaderDeclaring(0xFFFFFFFEu), 4096, true, false},
      {"4 GB sparse, declaring 4 GB", HeaderDeclaring(0xFFFFFFFFu), 44 + 0xFFFFFFFFull, true, true},
  };
  const std::string path = work + "/hostile.wav";
  std::printf("\n6. Hostile files: LoadWave refusing them in-process, fastest of 7\n");
  std::printf("   %-30s %11s %11s\n", "", "ms", "MB/s");
  bool ok = true;
  double zerosMs = 0;
  for (const File& f : files) {
    if (!WriteFile(path, f.head, f.size, f.sparse)) {
      std::printf("   %-30s not measured: the file could not be written\n", f.what);
      ok = false;
      continue;
    }
    bool loaded = false;
    // What LoadWave returns is destroyed inside the pass, so its release is timed too. loaded
    // keeps the outcome of the last pass.
    const double s = Fastest([&] { loaded = LoadWave(path.c_str(), kMaxDumpSamples).Loaded(); });
    // A file that loads when it should be refused, or the reverse, voids its row: the time would
    // belong to another outcome than the one named.
    if (loaded != f.loads) {
      std::printf("   %-30s not measured: LoadWave %s it\n", f.what, loaded ? "took" : "refused");
      ok = false;
      continue;
    }
    // Sparse files print 0 for the rate, as their size says little about the bytes that were read.
    std::printf("   %-30s %11.3f %11.0f\n", f.what, s * 1000, f.sparse ? 0.0 : f.size / kMB / s);
    if (!f.sparse) {
      zerosMs = s * 1000;
      // The floor: the same file read through once, 64 KB a call.
      const double floor = Fastest([&] {
        const int fd = open(path.c_str(), O_RDONLY);
        std::vector<char> block(64 * 1024);
        while (read(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
      });
      std::printf("   %-30s %11.3f %11.0f\n", "floor: read(2) of it, 64 KB", floor * 1000,
                  f.size / kMB / floor);
    }
  }
  std::remove(path.c_str());
  // The chunk count is written into the text: 268,435,456 bytes at eight a chunk header. It must
  // change with the size of the first file.
  std::printf("   the 256 MB walk passes 33,554,432 chunks of size 0 in %.0f ms\n", zerosMs);
  std::printf("   goal: 256 MB of zeros refused in under 1000 ms\n");
  return ok;
}

// ---- 7. resampling ----

// The program's path: as given when it holds a slash, else the first match
// on PATH; empty when there is none.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  // The last directory has no colon after it, so min puts end at the length of the string and the
  // next step leaves the loop. For /usr/bin:/bin the pieces run from 0 to 8 and from 9 to 13.
  for (std::size_t at = 0, end; at <= dirs.size(); at = end + 1) {
    end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    // Empty entries are skipped, although a shell would take them as the current directory.
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The fastest wall time of five runs and the peak resident set, in MB, of
// the command, run through the peak launcher; the peak is -1 on a failed run.
struct Cost {
  double ms = 0;
  double peakMB = -1;
};
Cost CommandCost(const std::string& peak, const std::string& work, const std::vector<std::string>& command) {
  Cost cost;
  cost.ms = 1e9;
  for (int i = 0; i < 5; ++i) {
    const ChildRun run = Spawn(command, 60);
    // A default Cost carries a peak of -1, the mark by which the caller's row knows a failure.
    if (!run.ran || run.exitCode != 0) return Cost{};
    cost.ms = std::min(cost.ms, run.ms);
  }
  const std::string report = work + "/peak.txt";
  std::vector<std::string> args{peak, report};
  args.insert(args.end(), command.begin(), command.end());
  // A sixth run goes through the launcher for the peak alone; the five timed ones are spawned
  // directly, so the launcher's own start is not in ms.
  const ChildRun run = Spawn(args, 60);
  long kib = -1;
  std::ifstream(report) >> kib;
  std::remove(report.c_str());
  if (run.ran && run.exitCode == 0 && kib > 0) cost.peakMB = static_cast<double>(kib) * 1024 / kMB;
  return cost;
}

bool Resampling(const std::string& work, const std::string& wavlift, const std::string& empty,
                const std::string& peak) {
  constexpr std::uint32_t kFrom = 48000, kTo = 22050;
  constexpr std::uint32_t kBytes = 10 * kFrom * 2;
  const std::string in = work + "/48k.wav";
  const std::string syx = work + "/22k.syx";
  const std::string out = work + "/22k.wav";
  std::printf("\n7. Resampling: 10 s of 48 kHz 16-bit mono to 22050 Hz, fastest of 5; peak resident set\n");
  const std::string sox = FindProgram("sox");
  if (!WriteWave(in, kBytes, kFrom)) return false;
  // The resampling alone: LoadWave in-process, the file in the page cache.
  bool loaded = false;
  std::uint32_t bytes = 0;
  const double load = Fastest([&] {
    const TWaveRead read = LoadWave(in.c_str(), kMaxDumpSamples, WaveReading{true, false, kTo});
    loaded = read.fault.reason == WaveReason::kLoaded;
    bytes = read.wave.DataBytes;
  });
  const Cost tool = CommandCost(peak, work, {wavlift, in, "-f", "22050", "-w", syx});
  const Cost help = CommandCost(peak, work, {wavlift, "-h"});
  const Cost floor = CommandCost(peak, work, {empty});
  Cost other;
  if (!sox.empty()) other = CommandCost(peak, work, {sox, in, "-r", "22050", out});
  for (const std::string& path : {in, syx, out}) std::remove(path.c_str());
  std::printf("   %-44s %11s %11s\n", "", "wall ms", "peak MB");
  bool measured = true;
  // Takes measured by reference: a failed command clears it, and the remaining rows are still
  // printed.
  const auto row = [&](const char* name, const Cost& c) {
    if (c.peakMB < 0) {
      std::printf("   %-44s not measured: the run failed\n", name);
      measured = false;
    } else {
      std::printf("   %-44s %11.3f %11.2f\n", name, c.ms, c.peakMB);
    }
  };
  row("wavlift in.wav -f 22050 -w out.syx", tool);
  if (sox.empty()) {
    std::printf("   %-44s not measured: no sox on PATH (apt-get install sox)\n",
                "sox in.wav -r 22050 out.wav");
    measured = false;
  } else {
    row("sox in.wav -r 22050 out.wav", other);
  }
  row("floor: wavlift -h (help screen)", help);
  row("floor: empty C++ program", floor);
  // Checks the length of the result before its time is quoted. Ten seconds at 22,050 Hz are
  // 220,500 samples, or 441,000 bytes.
  if (!loaded || bytes != 2 * ResampledFrames(kBytes / 2, kFrom, kTo)) {
    std::printf("   LoadWave with -f not measured: it gave %d and %lu bytes\n", loaded,
                static_cast<unsigned long>(bytes));
    return false;
  }
  // 10.0 is the wave's length in seconds: a load of 2 ms is 5,000 times as fast as playing.
  std::printf(
      "   LoadWave alone, in-process: %.3f ms, %.1f times as fast as the sound plays (%lu samples out)\n",
      load * 1000, 10.0 / load, static_cast<unsigned long>(bytes / 2));
  std::printf(
      "   the run holds %.2f MB beyond wavlift's help screen, of which the resampled wave is %.2f MB\n",
      tool.peakMB - help.peakMB, bytes / kMB);
  return measured;
}

// ---- 8. closed loop ----

bool ClosedLoop(const std::string& work) {
  // The sampler's answer: ready 1 ms after a block's last byte, then its
  // four bytes on the wire.
  constexpr std::chrono::milliseconds kAnswerAfter{1};
  constexpr std::uint32_t kBytes = 88200;  // 1 s at 44.1 kHz
  const std::string path = work + "/tone.wav";
  if (!WriteWave(path, kBytes)) return false;
  const std::uint64_t packets = PacketCount(kBytes);
  const std::uint64_t answers = packets + 1;  // the header's and each block's
  const std::uint64_t sentBytes = kDumpHeaderBytes + kDataPacketBytes * packets + 1 + kSampleHeaderBytes;
  std::printf("\n8. Closed loop against open loop: RunWavlift on a 1 s wave (%llu packets), in call, idle\n",
              static_cast<unsigned long long>(packets));
  std::printf(
      "   open floor = wire time of every byte sent + late + 5 ms after the header and each packet\n");
  std::printf(
      "   closed floor = wire time of every byte both ways (4 a handshake) + late of the reads + %lld ms "
      "before each answer\n",
      static_cast<long long>(kAnswerAfter.count()));
  std::printf(
      "   both: + 1500 + 500 ms around the sample header; the sampler answers the header and each block\n");
  std::printf("   %-22s %10s %10s %8s %7s %7s %6s\n", "", "floor ms", "run ms", "over ms", "over %",
              "late ms", "CPU %");
  // Indexed by closed: open loop in 0, closed loop in 1.
  double runMs[2] = {0, 0};
  for (const bool closed : {false, true}) {
    // The negative delay leaves the open loop's device silent. QuietRun gets the same closed, so
    // the run is told to listen just when there are answers to read.
    benchdev::TBenchMidi midi(benchdev::Mode{
        kWirePerByte, false, closed ? std::chrono::nanoseconds(kAnswerAfter) : std::chrono::nanoseconds(-1)});
    const Clock::time_point start = Clock::now();
    const Clock::duration cpuStart = ProcessCpu();
    const int code = QuietRun(midi, path, closed);
    const Clock::duration cpu = ProcessCpu() - cpuStart;
    const Clock::duration took = Clock::now() - start;
    const benchdev::Totals sent = midi.Sent();
    const char* name = closed ? "closed loop, -i 0" : "open loop";
    if (code != 0 || sent.messages != packets + 3 || sent.bytes != sentBytes) {
      std::printf("   %-22s not measured: exit code %d, %llu messages, %llu bytes sent\n", name, code,
                  static_cast<unsigned long long>(sent.messages),
                  static_cast<unsigned long long>(sent.bytes));
      std::remove(path.c_str());
      return false;
    }
    // For 735 packets there are 736 answers. The closed loop adds 2,944 bytes, or 942.08 ms, of
    // handshakes and 736 ms of delay; the open loop has 3,680 ms of pauses in their place. Before
    // lateness the closed floor is thus about 2 s lower.
    const double floorMs =
        closed ? Ms(kWirePerByte * (sentBytes + 4 * answers)) + Ms(sent.lateAnswers) +
                     Ms(kAnswerAfter) * static_cast<double>(answers) + 2000.0
               : Ms(kWirePerByte * sentBytes) + Ms(sent.late) + 5.0 * static_cast<double>(answers) + 2000.0;
    runMs[closed] = Ms(took);
    std::printf("   %-22s %10.3f %10.3f %8.3f %7.4f %7.3f %6.3f\n", name, floorMs, runMs[closed],
                runMs[closed] - floorMs, 100.0 * (runMs[closed] - floorMs) / floorMs,
                Ms(closed ? sent.lateAnswers : sent.late), 100.0 * Ms(cpu) / runMs[closed]);
  }
  std::remove(path.c_str());
  const double gain = runMs[0] - runMs[1];
  std::printf("   the closed loop is %.3f ms %s than the open loop (%.2f %%)\n", std::fabs(gain),
              gain > 0 ? "faster" : "slower", 100.0 * std::fabs(gain) / runMs[0]);
  std::printf(
      "   goal: closed loop no more than 0.5 %% over its floor and faster than the open loop; CPU under 2 "
      "%%\n");
  return true;
}

// The + 2 skips the colon and the blank after it. Where /proc/cpuinfo has no line of that name, as
// on many ARM systems, the result is "unknown".
std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line))
    if (line.compare(0, 10, "model name") == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// ---- 9. the sequencer route ----

// The sequencer route's output port with no sequencer behind it: each
// message is taken at once, as the kernel takes an event sent direct, and
// the route's own pacer holds the send for the bytes' wire time and 1 ms.
class TRouteBench : public TMidiBackend {
 public:
  std::vector<TMidiPortInfo> OutPorts() override { return {{"Route", "route"}}; }
  std::vector<TMidiPortInfo> InPorts() override { return {}; }
  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef&, TMidiOpened& how) override {
    how = TMidiOpened{};
    // The sender reaches the counters through its captured this, so the backend must live as long
    // as the port. It counts and returns at once; the pacer around it does the waiting.
    return alsaseq::PacedOutPort(
        [this](const std::uint8_t*, std::size_t n) {
          ++messages;
          bytes += n;
          return TMidiResult{};
        },
        alsaseq::SystemClock());
  }
  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef&, TMidiOpened& how) override {
    how.result.status = TMidiStatus::kNoSuchPort;
    return nullptr;
  }

  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
};

bool RouteOverFloor(const std::string& work) {
  std::printf("\n9. The sequencer route: run time over the floor, and CPU time, beside the bench device\n");
  std::printf(
      "   floor = wire time of every byte sent + 5 ms after the header and each packet + 1500 + 500 ms\n");
  std::printf(
      "   margin = the route's 1 ms after each message's wire time, by design; beyond = over - margin\n");
  std::printf(
      "   route: the sequencer's output port and pacer, the event taken at once; device: figure 1's\n");
  std::printf("   %-34s %7s %10s %10s %8s %7s %9s %9s %6s\n", "wave, port, load", "packets", "floor ms",
              "run ms", "over ms", "over %", "margin %", "beyond %", "CPU %");
  struct Case {
    const char* name;
    double seconds;
    bool route;
    bool busy;
  };
  const Case cases[] = {
      {"1 s, route, idle", 1.0, true, false},
      {"1 s, route, busy, other session", 1.0, true, true},
      {"0.1 s, route, idle", 0.1, true, false},
      {"1 s, bench device, idle", 1.0, false, false},
  };
  bool measured = true;
  for (const Case& c : cases) {
    const auto dataBytes = static_cast<std::uint32_t>(std::lround(c.seconds * kRate)) * 2;
    const std::string path = work + "/route.wav";
    if (!WriteWave(path, dataBytes)) return false;
    // Both backends are made anew for each case, so the one that is used starts with counts of
    // zero.
    TRouteBench route;
    benchdev::TBenchMidi device(benchdev::Mode{kWirePerByte, false});
    // busy maps to true, the load in a session of its own; the bench's session is not tried here.
    const std::optional<TTimedRun> timed =
        TimedRun(c.name, c.busy ? std::optional<bool>(true) : std::nullopt,
                 [&] { return c.route ? QuietRun(route, path) : QuietRun(device, path); });
    if (!timed) {
      std::remove(path.c_str());
      measured = false;
      continue;
    }
    const auto [code, took, cpu] = *timed;
    std::remove(path.c_str());
    const std::uint64_t messages = c.route ? route.messages : device.Sent().messages;
    const std::uint64_t bytes = c.route ? route.bytes : device.Sent().bytes;
    const std::uint64_t packets = PacketCount(dataBytes);
    if (code != 0 || messages != packets + 3 ||
        bytes != kDumpHeaderBytes + kDataPacketBytes * packets + 1 + kSampleHeaderBytes) {
      std::printf("   %-34s not measured: exit code %d, %llu messages, %llu bytes sent\n", c.name, code,
                  static_cast<unsigned long long>(messages), static_cast<unsigned long long>(bytes));
      measured = false;
      continue;
    }
    // Unlike in figure 1 no lateness is added, even for the bench device: the late wake-ups after
    // its sleeps show up as part of over.
    const double floorMs =
        Ms(kWirePerByte * bytes) + 5.0 + 5.0 * static_cast<double>(packets) + 1500.0 + 500.0;
    const double runMs = Ms(took);
    // One millisecond a message makes the message count the margin in ms: 738 for the 1 s wave.
    // The bench device has no such margin.
    const double marginMs = c.route ? static_cast<double>(messages) : 0.0;
    std::printf("   %-34s %7llu %10.3f %10.3f %8.3f %7.4f %9.4f %9.4f %6.3f\n", c.name,
                static_cast<unsigned long long>(packets), floorMs, runMs, runMs - floorMs,
                100.0 * (runMs - floorMs) / floorMs, 100.0 * marginMs / floorMs,
                100.0 * (runMs - floorMs - marginMs) / floorMs, 100.0 * Ms(cpu) / runMs);
  }
  std::printf(
      "   goal: over under 0.5 %%; the 1 ms margin alone is 2.3 %% of a packet's 44 ms; CPU under 2 %%\n");
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs(
        "use: wavlift_bench <wavlift> <wavlift_bench_run> <wavlift_bench_empty> <wavlift_bench_peak>\n",
        stderr);
    return 2;
  }
  // Zero-initialised, so sa_flags lacks SA_RESTART and the alarm interrupts waitpid in Spawn. The
  // handler must be in place before the first child is timed, since SIGALRM ends a process by
  // default.
  struct sigaction onAlarm {};
  onAlarm.sa_handler = KillWatched;
  sigaction(SIGALRM, &onAlarm, nullptr);

  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wavlift-bench-XXXXXX";
  // mkdtemp writes the generated name over the X's in place, so work holds the real path
  // afterwards.
  if (mkdtemp(&work[0]) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }

  std::printf("wavlift benchmarks, %s build: %ld CPUs, %s\n", WAVLIFT_BENCH_BUILD,
              sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str());
  bool measured = RunTimeOverFloor(work);
  if (!WaitAccuracy()) {
    std::printf("\n2. Wait accuracy: not measured: the load did not start\n");
    measured = false;
  }
  EncodingSpeed();
  // The call stands left of && so that it is made even when an earlier figure failed; the other
  // way round the remaining figures would be skipped.
  measured = Memory(work, argv[2]) && measured;
  measured = StartUp(argv[1], argv[3]) && measured;
  measured = HostileFiles(work) && measured;
  measured = Resampling(work, argv[1], argv[3], argv[4]) && measured;
  measured = ClosedLoop(work) && measured;
  measured = RouteOverFloor(work) && measured;
  // rmdir takes just an empty directory, so a figure has to delete the files it wrote before this
  // point.
  rmdir(work.c_str());
  return measured ? 0 : 1;
}

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/host.h"

// The backslash ends folders in names typed for Windows, the slash here.
const char kFolderSeparators[] = "\\/";

const char kPathSeparators[] = "/";

// Arguments come as the terminal typed them: UTF-8.
std::size_t CharacterBytes(const char* text) { return Utf8CharacterBytes(text); }

bool StdoutIsConsole() { return isatty(fileno(stdout)) != 0; }

bool IsConsole(std::FILE* file) { return isatty(fileno(file)) != 0; }

std::FILE* TakeStandardOutput() {
  std::fflush(stdout);
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (stream != nullptr)
      std::fclose(stream);
    else
      close(fd);
    return nullptr;
  }
  return stream;
}

TStatusTerminal StatusTerminal() {
  if (isatty(STDERR_FILENO) == 0) return {0, false};
  winsize size{};
  // A terminal that does not tell its width: the usual 80.
  const int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  struct stat out;
  struct stat err;
  const bool shares = isatty(STDOUT_FILENO) != 0 && fstat(STDOUT_FILENO, &out) == 0 &&
                      fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
  return {columns, shares};
}

void ShowStatus(const std::string& text) {
  // Erase to the end of the line, the text, and back by its length.
  std::string out = "\x1b[K" + text;
  if (!text.empty()) out += "\x1b[" + std::to_string(text.size()) + "D";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

std::FILE* OpenNewFile(const char* path) {
  // 0666 under the umask, as a file made by the shell's redirection.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

bool CopyPermissions(const char* path, std::FILE* file) {
  struct stat st;
  return stat(path, &st) == 0 && fchmod(fileno(file), st.st_mode & 07777) == 0;
}

bool SyncFile(std::FILE* file) { return fsync(fileno(file)) == 0; }

bool MoveOver(const char* from, const char* to) { return std::rename(from, to) == 0; }

namespace {

// Linux: when the process started, in clock ticks since boot, field 22 of
// /proc/PID/stat (after the command in parentheses, which may hold any
// character); false when the file cannot be read.
bool StartOf(const std::string& id, std::uint64_t* start) {
  std::FILE* file = std::fopen(("/proc/" + id + "/stat").c_str(), "rb");
  if (file == nullptr) return false;
  char text[1024];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  const char* at = std::strrchr(text, ')');
  for (int field = 2; at != nullptr && field < 22; ++field) at = std::strchr(at + 1, ' ');
  if (at == nullptr) return false;
  char* end = nullptr;
  *start = std::strtoull(at + 1, &end, 10);
  return end != at + 1;
}

}  // namespace

TProcessStamp ThisProcess() {
  TProcessStamp stamp{static_cast<std::uint64_t>(getpid()), 0};
  StartOf("self", &stamp.start);
  return stamp;
}

bool ProcessRuns(const TProcessStamp& stamp) {
  if (stamp.id == 0 || stamp.id > 0x7FFFFFFF) return false;  // no process has it
  std::uint64_t start = 0;
  if (StartOf(std::to_string(stamp.id), &start)) return start == stamp.start;
  // No /proc entry to read (hidden from other users): it runs if it exists.
  return kill(static_cast<pid_t>(stamp.id), 0) == 0 || errno == EPERM;
}

std::vector<std::string> FilesStartingWith(const std::string& prefix) {
  const std::size_t slash = prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
  const std::string start = prefix.substr(folder.size());
  std::vector<std::string> files;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir))
    if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0)
      files.push_back(folder + entry->d_name);
  closedir(dir);
  return files;
}

TFileIdentity IdentifyFile(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return {TFileKind::kMissing, 0, 0};
  const TFileKind kind = S_ISREG(st.st_mode)                          ? TFileKind::kRegular
                         : S_ISDIR(st.st_mode)                        ? TFileKind::kFolder
                         : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? TFileKind::kDevice
                         : S_ISFIFO(st.st_mode)                       ? TFileKind::kPipe
                         : S_ISSOCK(st.st_mode)                       ? TFileKind::kSocket
                                                                      : TFileKind::kOther;
  return {kind, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool MakeFolder(const char* path) { return mkdir(path, 0777) == 0; }

bool FollowLinks(const std::string& path, std::string* target) {
  std::string at = path;
  // Linux gives up after 40 links (MAXSYMLINKS), with ELOOP.
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    // Anything but a link (nothing there, or a path that cannot be looked
    // at) ends the walk: creating the file there tells what is wrong.
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = at;
      return true;
    }
    char link[4096];
    const ssize_t length = readlink(at.c_str(), link, sizeof link);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) == sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    // A relative link counts from the folder that holds it.
    const std::size_t slash = at.rfind('/');
    const std::string folder = link[0] == '/' || slash == std::string::npos ? "" : at.substr(0, slash + 1);
    at = folder + std::string(link, static_cast<std::size_t>(length));
  }
  errno = ELOOP;
  return false;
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
  // A closed terminal stops a run as Ctrl-C does: the sampler is told.
  sigaction(SIGHUP, &action, nullptr);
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

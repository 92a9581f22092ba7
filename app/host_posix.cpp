#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/host.h"
#include "dump/dump.h"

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

extern "C" void OnStopSignal(int signal) { RequestStop(signal); }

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

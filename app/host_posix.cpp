#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

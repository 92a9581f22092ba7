// FileSource over POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wave/wave.h"

// Opens a path as a regular file and serves positioned reads from it. Open stores the descriptor
// and size only once both checks pass, so ReadRaw needs a successful Open first, and the
// destructor closes what was stored.
WaveReason FileSource::Open(const char* path, WaveFault* fault) {
  // O_NONBLOCK: the open of a FIFO with no writer returns at once.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fault->reason = WaveReason::kDoesNotOpen;
    std::snprintf(fault->system, sizeof fault->system, "%s", std::strerror(errno));
    return fault->reason;
  }
  struct stat info;
  // Asks the open descriptor, not the path, so the file checked is the file read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    fault->reason = WaveReason::kNotAFile;
    return fault->reason;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  return WaveReason::kLoaded;
}

FileSource::~FileSource() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

long long FileSource::ReadRaw(std::uint64_t pos, void* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(static_cast<int>(handle_), static_cast<char*>(out) + done, n - done,
                              static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // End of file: the short count goes back, not -1.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

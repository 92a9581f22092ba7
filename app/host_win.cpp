#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
// mmsystem.h needs the types of windows.h before it.
#include <mmsystem.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/host.h"

const char kFolderSeparators[] = "\\";

bool StdoutIsConsole() { return _isatty(_fileno(stdout)) != 0; }

std::FILE* OpenNewFile(const char* path) {
  int fd = -1;
  const errno_t failed =
      _sopen_s(&fd, path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
  if (failed != 0) {
    errno = failed;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

bool SyncFile(std::FILE* file) { return _commit(_fileno(file)) == 0; }

bool MoveOver(const char* from, const char* to) {
  // rename refuses an existing target on Windows.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO;
  }
  return false;
}

bool IsFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ErrorText(int error) {
  char text[128];
  return strerror_s(text, sizeof text, error) == 0 ? text : "error " + std::to_string(error);
}

// The port is a winmm handle, never a C descriptor, and Windows has no
// SIGPIPE: a missing or failing standard output only makes writes fail.
void PrepareStandardStreams() {}

namespace {

// Called on a thread of its own; the flag takes a lock-free store. Ctrl-Break
// is what a supervisor sends to end a console program: SIGTERM's exit code.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT) {
    StopFlag.store(SIGINT);
    return TRUE;
  }
  if (event == CTRL_BREAK_EVENT) {
    StopFlag.store(SIGTERM);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
// Measured under Wine 8: a waitable timer ends 370 us late at the median,
// 470 us at the 90th percentile.
const std::chrono::microseconds kSleepLateness{500};

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 and later), which not
// every SDK's headers name yet.
constexpr DWORD kHighResolutionTimer = 0x00000002;

}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point until) {
  const auto left = until - std::chrono::steady_clock::now();
  if (left <= left.zero()) return;
  const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
  if (timer != nullptr) {
    // A relative due time, in 100 ns units, counts on the interrupt time,
    // which is monotonic as steady_clock is.
    LARGE_INTEGER due;
    due.QuadPart =
        -static_cast<LONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
    CloseHandle(timer);
    return;
  }
  // Without high-resolution timers: Sleep at a 1 ms tick overruns by up to a
  // tick, so it sleeps a millisecond less than is left, and not at all under 2.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  if (ms < 2) return;
  timeBeginPeriod(1);
  Sleep(static_cast<DWORD>(ms - 1));
  timeEndPeriod(1);
}

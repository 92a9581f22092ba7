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

const char kPathSeparators[] = "\\/:";

// The arguments are in the ANSI code page, which may take two bytes a
// character (932, 936, 949, 950) or be UTF-8.
std::size_t CharacterBytes(const char* text) {
  const UINT page = GetACP();
  if (page == CP_UTF8) return Utf8CharacterBytes(text);
  return text[0] != '\0' && text[1] != '\0' && IsDBCSLeadByteEx(page, static_cast<BYTE>(text[0])) ? 2 : 1;
}

bool StdoutIsConsole() { return _isatty(_fileno(stdout)) != 0; }

// _isatty also holds for NUL and COM ports: only a console has a console mode.
bool IsConsole(std::FILE* file) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), &mode) != 0;
}

std::FILE* TakeStandardOutput() {
  std::fflush(stdout);
  const int fd = _dup(_fileno(stdout));
  if (fd < 0) return nullptr;
  // Text mode would turn every 0A of the stream into 0D 0A.
  _setmode(fd, _O_BINARY);
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    if (stream != nullptr)
      std::fclose(stream);
    else
      _close(fd);
    return nullptr;
  }
  return stream;
}

TStatusTerminal StatusTerminal() {
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(err, &mode) == 0 || GetConsoleScreenBufferInfo(err, &info) == 0) return {0, false};
  // A process has one console: a standard output on a console is on this one.
  return {info.dwSize.X, GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0};
}

void ShowStatus(const std::string& text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(err, &info) == 0) return;
  const COORD at = info.dwCursorPosition;
  DWORD written = 0;
  FillConsoleOutputCharacterA(err, ' ', static_cast<DWORD>(info.dwSize.X - at.X), at, &written);
  WriteConsoleA(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  SetConsoleCursorPosition(err, at);
}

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

// Windows files have no permission bits but the read-only attribute, which
// the new file does not take: it stays writable.
bool CopyPermissions(const char*, std::FILE*) { return true; }

bool SyncFile(std::FILE* file) { return _commit(_fileno(file)) == 0; }

namespace {

// What GetLastError says, as the errno value nearest to it.
int ErrnoOfLastError() {
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

// The file at path opened for no access at all, reparse points followed
// (folders need backup semantics to open); INVALID_HANDLE_VALUE when it
// cannot be.
HANDLE OpenToLookAt(const char* path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool MoveOver(const char* from, const char* to) {
  // rename refuses an existing target on Windows.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = ErrnoOfLastError();
  return false;
}

namespace {

std::uint64_t Ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace

TProcessStamp ThisProcess() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return {GetCurrentProcessId(), Ticks(created)};
}

bool ProcessRuns(const TProcessStamp& stamp) {
  if (stamp.id > 0xFFFFFFFF) return false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(stamp.id));
  // ERROR_INVALID_PARAMETER: no process has the id. Any other refusal
  // (another user's process) cannot tell.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  FILETIME created, exited, kernel, user;
  DWORD code = 0;
  const bool known =
      GetProcessTimes(process, &created, &exited, &kernel, &user) && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return !known || (Ticks(created) == stamp.start && code == STILL_ACTIVE);
}

std::vector<std::string> FilesStartingWith(const std::string& prefix) {
  const std::size_t end = prefix.find_last_of("\\/:");
  const std::string folder = end == std::string::npos ? "" : prefix.substr(0, end + 1);
  std::vector<std::string> files;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) files.push_back(folder + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return files;
}

TFileIdentity IdentifyFile(const char* path) {
  const HANDLE file = OpenToLookAt(path);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfLastError();
    return {TFileKind::kMissing, 0, 0};
  }
  TFileIdentity id{TFileKind::kOther, 0, 0};
  BY_HANDLE_FILE_INFORMATION info;
  switch (GetFileType(file)) {
    case FILE_TYPE_CHAR: id.kind = TFileKind::kDevice; break;  // NUL, CON, COM1
    case FILE_TYPE_PIPE: id.kind = TFileKind::kPipe; break;
    case FILE_TYPE_DISK:
      if (GetFileInformationByHandle(file, &info)) {
        id.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TFileKind::kFolder
                                                                          : TFileKind::kRegular;
        id.volume = info.dwVolumeSerialNumber;
        id.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
      }
      break;
    default: break;
  }
  CloseHandle(file);
  return id;
}

bool MakeFolder(const char* path) {
  if (CreateDirectoryA(path, nullptr)) return true;
  errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : ErrnoOfLastError();
  return false;
}

bool FollowLinks(const std::string& path, std::string* target) {
  *target = path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link whose target is there: the target's own path. One whose target
  // is missing is taken as typed, and the rename then replaces the link.
  const HANDLE file = OpenToLookAt(path.c_str());
  if (file == INVALID_HANDLE_VALUE) return true;
  char final[MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
  CloseHandle(file);
  if (length == 0 || length >= sizeof final) {
    errno = length == 0 ? ErrnoOfLastError() : ENAMETOOLONG;
    return false;
  }
  // "\\?\C:\..." as "C:\...": the name the user knows.
  const bool drive = length > 6 && std::strncmp(final, "\\\\?\\", 4) == 0 && final[5] == ':';
  target->assign(final + (drive ? 4 : 0), length - (drive ? 4 : 0));
  return true;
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

// FileSource over Windows file handles.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "wave/wave.h"

namespace {

// Opens a disk file and serves reads at given offsets through its handle. Open stores the handle
// and size only after its checks pass; ReadRaw needs both steps done, and the destructor closes
// the handle. SystemText words an error code for the fault, or gives its number when the system
// has no text.
void SystemText(DWORD error, char (&out)[128]) {
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                 0, out, sizeof out, nullptr);
  if (n == 0) {
    std::snprintf(out, sizeof out, "system error %lu", static_cast<unsigned long>(error));
    return;
  }
  // The system's texts end with ".\r\n".
  std::size_t end = std::strlen(out);
  while (end > 0 &&
         (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == '.' || out[end - 1] == ' '))
    out[--end] = '\0';
}

}  // namespace

WaveReason FileSource::Open(const char* path, WaveFault* fault) {
  // CreateFileA fails on a folder with the flags used below, which would come out as kDoesNotOpen,
  // so folders are told apart first.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    fault->reason = WaveReason::kNotAFile;
    return fault->reason;
  }
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fault->reason = WaveReason::kDoesNotOpen;
    SystemText(GetLastError(), fault->system);
    return fault->reason;
  }
  // Pipes and devices (NUL, COM1, a named pipe) are not disk files.
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    fault->reason = WaveReason::kNotAFile;
    return fault->reason;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return WaveReason::kLoaded;
}

FileSource::~FileSource() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

long long FileSource::ReadRaw(std::uint64_t pos, void* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // The offset goes in the OVERLAPPED record; the handle stays synchronous.
    OVERLAPPED at{};
    // Low and high halves: position 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(pos + done);
    at.OffsetHigh = static_cast<DWORD>((pos + done) >> 32);
    const std::size_t left = n - done;
    // ReadFile counts in 32 bits: 4 GiB left would cast to 0, so a call asks for at most 1 GiB.
    const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    // With an OVERLAPPED offset, a read starting at the end fails with ERROR_HANDLE_EOF; that
    // counts as a short read, not an error.
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(out) + done, want, &got, &at))
      return GetLastError() == ERROR_HANDLE_EOF ? static_cast<long long>(done) : -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<long long>(done);
}

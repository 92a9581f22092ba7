#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
// mmsystem.h needs the types of windows.h before it.
#include <mmsystem.h>

#include <csignal>
#include <cstdio>

#include "app/host.h"
#include "dump/dump.h"

const char kFolderSeparators[] = "\\";

bool StdoutIsConsole() { return _isatty(_fileno(stdout)) != 0; }

// The port is a winmm handle, never a C descriptor, and Windows has no
// SIGPIPE: a missing or failing standard output only makes writes fail.
void PrepareStandardStreams() {}

namespace {

// Called on a thread of its own; RequestStop is a lock-free store. Ctrl-Break
// is what a supervisor sends to end a console program: SIGTERM's exit code.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT) {
    RequestStop(SIGINT);
    return TRUE;
  }
  if (event == CTRL_BREAK_EVENT) {
    RequestStop(SIGTERM);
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

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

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

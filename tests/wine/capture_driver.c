/* A MIDI driver for Wine's winmm that records what a program sends and
 * plays the other end of the cable from a script.
 *
 * Wine loads it as the audio driver "capture" (HKCU\Software\Wine\Drivers,
 * value Audio = capture, file system32\winecapture.drv). It offers MIDI
 * output and input devices; the audio entry points report no audio devices.
 *
 * Settings, read once per process from the environment:
 *   WINECAP_LOG         Windows path of the log; nothing is logged without it
 *   WINECAP_DEVICES     number of output devices (default 1)
 *   WINECAP_NAMES       device names separated by '|'; others are "Capture N"
 *   WINECAP_WIRE_US     simulated wire time per byte in microseconds
 *                       (default 320: 10 bits at MIDI's 31250 baud)
 *   WINECAP_CLOSE_BUSY  how many closes answer MIDIERR_STILLPLAYING (65)
 *                       before one is accepted (default 0)
 *   WINECAP_FAIL_LONG   the long message, counted from 1, that is refused
 *                       with MMSYSERR_ERROR, as a device that went away
 *                       (default 0: none)
 *   WINECAP_HANG_LONG   the long message, counted from 1, that is taken and
 *                       never finished until a reset (default 0: none)
 *   WINECAP_IN_DEVICES  number of input devices (default 0)
 *   WINECAP_IN_NAMES    input device names separated by '|'; others are
 *                       "Capture In N"
 *   WINECAP_IN_BUSY     input device D answers every open with
 *                       MMSYSERR_ALLOCATED, as one that another program
 *                       holds (D + 1; default 0: none)
 *   WINECAP_IN_RESET_ENDS  1: a reset ends the exclusive the cable is in,
 *                       as some drivers do; the bytes that continue it are
 *                       then data bytes of no message (default 0)
 *   WINECAP_SCRIPT      Windows path of the script of the other end; no
 *                       input comes without it
 *
 * The script: one reaction a line, fields in any order; blank lines and
 * lines beginning with '#' are skipped; a line it cannot take is logged
 * (SCRIPT_ERROR line=N) and left out.
 *   on=start|long:K bytes=HEX [dev=D] [after_us=A] [split=N,N,...] [gap_us=G]
 * on=start: input device D started for the first time since its open.
 * on=long:K: the K-th long message of the process (counted from 1 over all
 * output devices, refused ones included) done on the wire (DONE by=wire).
 * Every reaction of a trigger goes, in the script's order. Its bytes go down
 * the cable of input device D (default 0) A us after the trigger, or once the
 * cable has carried what it was given before, at WINECAP_WIRE_US a byte. The
 * driver receives them in pieces of the sizes in split (default: one piece;
 * the sizes add up to the bytes), each when its last byte has arrived, with
 * G us of silence between two pieces.
 *
 * The input side takes the bytes as a real driver does: real-time bytes
 * (F8-FF) go to the program at once as MIM_DATA, inside an exclusive too;
 * other short messages go as MIM_DATA when whole, running status expanded;
 * an exclusive fills the queued buffers from F0 to F7, a buffer going back
 * (MIM_LONGDATA, MHDR_DONE, dwBytesRecorded) when full or at F7; another
 * status byte cuts it short (MIM_LONGERROR with what the buffer holds).
 * Bytes with no buffer queued, on a device stopped or closed, an F7 outside
 * an exclusive and data bytes of no message are lost (IN_LOST). A stop gives
 * back the buffer being filled if it holds bytes, a reset every buffer; both
 * leave the cable where it is, unless WINECAP_IN_RESET_ENDS says otherwise:
 * an exclusive goes on into the buffers queued after them. A close with buffers queued answers MIDIERR_STILLPLAYING. The
 * callbacks reach the program in the order of the bytes.
 *
 * At each open and close a CPU line gives the CPU time used so far by the
 * calling thread and by the whole process.
 *
 * Log: one line per event, "<microseconds since load> <EVENT> key=value...",
 * written whole with one WriteFile so that the threads never mix lines.
 * Input calls are IN_GETNUMDEVS, IN_GETDEVCAPS, IN_OPEN, IN_CLOSE,
 * IN_PREPARE, IN_UNPREPARE, IN_ADDBUFFER, IN_START, IN_STOP, IN_RESET; the
 * input's own events IN_REACT (a trigger of a script line), IN_WIRE (a piece
 * arrived), IN_DATA (MIM_DATA), IN_DONE (a buffer given back, its bytes),
 * IN_LOST.
 * A long message is queued with MHDR_INQUEUE set; a worker thread per open
 * device holds it for its wire time, then clears MHDR_INQUEUE, sets MHDR_DONE
 * and logs DONE. Calls are stamped on entry and DONE just before the flag
 * is set: the program cannot see the flag earlier, so a pause it makes after
 * DONE shows in the log at least as long as it was; a preempted driver
 * thread cannot make it look shorter. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* mmsystem.h needs the types of windows.h before it. */
#include <mmsystem.h>
/* The driver's messages and records, and the manufacturer codes. */
#include <mmddk.h>
#include <mmreg.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Documented in the Windows driver kit, exported by winmm, not declared by
 * MinGW's headers. */
BOOL WINAPI DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message, DWORD_PTR user,
                           DWORD_PTR param1, DWORD_PTR param2);

#define MAX_DEVICES 64
#define QUEUE_SIZE 64

typedef struct {
  BOOL open;
  UINT id;
  MIDIOPENDESC desc;
  DWORD openFlags;
  CRITICAL_SECTION lock;
  HANDLE wake;
  HANDLE worker;
  BOOL quit;
  MIDIHDR* queue[QUEUE_SIZE];
  DWORD numbers[QUEUE_SIZE]; /* of the queued long messages, counted from 1 */
  unsigned head;
  unsigned count;
  MIDIHDR* current; /* taken by the worker, not yet done */
  MIDIHDR* hanging; /* never finished by the worker */
} Port;

static HANDLE logFile = INVALID_HANDLE_VALUE;
static CRITICAL_SECTION logLock;
static LARGE_INTEGER qpcStart, qpcFrequency;
static UINT deviceCount = 1;
static WCHAR deviceNames[MAX_DEVICES][MAXPNAMELEN];
static DWORD wireMicroseconds = 320;
static LONG closeBusyLeft = 0;
static DWORD failLong = 0;
static DWORD hangLong = 0;
static DWORD inResetEnds = 0;
static LONG longCount = 0;
static Port ports[MAX_DEVICES];

/* What makes the other end send: an input device started, or a long message
 * of the program's done on the wire. */
typedef enum { ON_START, ON_LONG } Trigger;

/* A line of the script: bytes the other end sends when triggered. */
typedef struct {
  Trigger on;
  DWORD number; /* ON_LONG: the long message, counted from 1 */
  UINT dev;
  DWORD afterMicroseconds;
  DWORD gapMicroseconds;
  BYTE* bytes;
  DWORD length;
  DWORD* pieces; /* the sizes the driver receives them in */
  DWORD pieceCount;
  unsigned line;
} Reaction;

/* A piece on its way down the cable, handed to the device when its last byte
 * has arrived. */
typedef struct Delivery {
  struct Delivery* next;
  long long due;
  UINT dev;
  unsigned line;
  DWORD length;
  BYTE bytes[];
} Delivery;

typedef struct {
  BOOL open;
  BOOL started;
  BOOL everStarted; /* since the open: the start reactions come once */
  UINT id;
  MIDIOPENDESC desc;
  DWORD openFlags;
  long long startStamp; /* of the first start: MIM_DATA and MIM_LONGDATA count from it */
  MIDIHDR* queue[QUEUE_SIZE];
  unsigned head; /* the buffer being filled */
  unsigned count;
  BOOL inSysex;
  BYTE status; /* of the short message being read; kept as running status */
  BYTE data[2];
  unsigned have;
} InPort;

/* Everything of the input side is under inLock, the program's callbacks
 * included: they reach the program in the order of the bytes. */
static CRITICAL_SECTION inLock;
static UINT inDeviceCount = 0;
static UINT inBusy = 0; /* the device held elsewhere, plus one */
static WCHAR inNames[MAX_DEVICES][MAXPNAMELEN];
static InPort inPorts[MAX_DEVICES];
static Reaction* reactions;
static unsigned reactionCount;
static Delivery* deliveries;             /* by due time */
static long long cableFree[MAX_DEVICES]; /* when each input cable has sent all it was given */
static HANDLE wireWake;
static HANDLE wireThread;
/* The program's calls waiting for inLock: they go before the cable, which
 * would otherwise take the lock again and again on a fast wire. */
static volatile LONG callsWaiting;

static void React(Trigger on, DWORD number, UINT dev, long long stamp);

static long long NowMicroseconds(void) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (now.QuadPart - qpcStart.QuadPart) * 1000000 / qpcFrequency.QuadPart;
}

/* The log line is built in pieces; the whole line goes out in one write. */
typedef struct {
  char text[8192];
  size_t used;
} Line;

static void Add(Line* line, const char* format, ...) {
  va_list args;
  int n;
  if (line->used >= sizeof line->text) return;
  va_start(args, format);
  n = vsnprintf(line->text + line->used, sizeof line->text - line->used, format, args);
  va_end(args);
  if (n > 0) line->used += (size_t)n;
  if (line->used > sizeof line->text - 1) line->used = sizeof line->text - 1;
}

static void AddHex(Line* line, const BYTE* bytes, DWORD length) {
  DWORD i;
  for (i = 0; i < length; ++i) Add(line, "%02X", (unsigned)bytes[i]);
}

static void Emit(Line* line) {
  DWORD written;
  if (logFile == INVALID_HANDLE_VALUE) return;
  if (line->used > sizeof line->text - 2) line->used = sizeof line->text - 2;
  line->text[line->used++] = '\n';
  EnterCriticalSection(&logLock);
  WriteFile(logFile, line->text, (DWORD)line->used, &written, NULL);
  LeaveCriticalSection(&logLock);
}

static void LogArgs(long long stamp, const char* format, va_list args) {
  Line line;
  int n;
  if (logFile == INVALID_HANDLE_VALUE) return;
  line.used = 0;
  Add(&line, "%lld ", stamp);
  n = vsnprintf(line.text + line.used, sizeof line.text - line.used, format, args);
  if (n > 0) line.used += (size_t)n;
  if (line.used > sizeof line.text - 1) line.used = sizeof line.text - 1;
  Emit(&line);
}

/* An event stamped with the time given: calls are stamped on entry. */
static void LogAt(long long stamp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogArgs(stamp, format, args);
  va_end(args);
}

static void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogArgs(NowMicroseconds(), format, args);
  va_end(args);
}

static DWORD ReadNumberSetting(const WCHAR* name, DWORD fallback) {
  WCHAR value[32];
  DWORD n = GetEnvironmentVariableW(name, value, 32);
  if (n == 0 || n >= 32) return fallback;
  return (DWORD)wcstoul(value, NULL, 10);
}

/* Device names from the setting, separated by '|'; the others are the
 * fallback with their number. */
static void ReadNames(const WCHAR* setting, const WCHAR* fallback, WCHAR (*out)[MAXPNAMELEN]) {
  WCHAR* names;
  DWORD n;
  UINT i;
  for (i = 0; i < MAX_DEVICES; ++i) swprintf(out[i], MAXPNAMELEN, fallback, i);
  n = GetEnvironmentVariableW(setting, NULL, 0);
  if (n > 0 && (names = malloc(n * sizeof *names)) != NULL) {
    WCHAR* p = names;
    GetEnvironmentVariableW(setting, names, n);
    for (i = 0; i < MAX_DEVICES && p != NULL; ++i) {
      WCHAR* bar = wcschr(p, L'|');
      size_t length = bar != NULL ? (size_t)(bar - p) : wcslen(p);
      /* szPname holds 31 characters and the terminating zero. */
      if (length > MAXPNAMELEN - 1) length = MAXPNAMELEN - 1;
      wmemcpy(out[i], p, length);
      out[i][length] = L'\0';
      p = bar != NULL ? bar + 1 : NULL;
    }
    free(names);
  }
}

static void ReadScript(void);

static void ReadSettings(void) {
  WCHAR path[MAX_PATH];
  DWORD n;

  deviceCount = ReadNumberSetting(L"WINECAP_DEVICES", 1);
  if (deviceCount > MAX_DEVICES) deviceCount = MAX_DEVICES;
  inDeviceCount = ReadNumberSetting(L"WINECAP_IN_DEVICES", 0);
  inBusy = ReadNumberSetting(L"WINECAP_IN_BUSY", 0);
  if (inDeviceCount > MAX_DEVICES) inDeviceCount = MAX_DEVICES;
  wireMicroseconds = ReadNumberSetting(L"WINECAP_WIRE_US", 320);
  closeBusyLeft = (LONG)ReadNumberSetting(L"WINECAP_CLOSE_BUSY", 0);
  failLong = ReadNumberSetting(L"WINECAP_FAIL_LONG", 0);
  hangLong = ReadNumberSetting(L"WINECAP_HANG_LONG", 0);
  inResetEnds = ReadNumberSetting(L"WINECAP_IN_RESET_ENDS", 0);
  ReadNames(L"WINECAP_NAMES", L"Capture %u", deviceNames);
  ReadNames(L"WINECAP_IN_NAMES", L"Capture In %u", inNames);

  n = GetEnvironmentVariableW(L"WINECAP_LOG", path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    logFile = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
  }
  /* After the log: a line it cannot take is logged. */
  ReadScript();
}

static void LogLoad(void) {
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) exe[0] = '\0';
  Log("LOAD pid=%lu devices=%u in_devices=%u reactions=%u wire_us=%lu close_busy=%ld fail_long=%lu "
      "hang_long=%lu exe=%s",
      GetCurrentProcessId(), deviceCount, inDeviceCount, reactionCount, wireMicroseconds, closeBusyLeft,
      failLong, hangLong, exe);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    QueryPerformanceFrequency(&qpcFrequency);
    QueryPerformanceCounter(&qpcStart);
    InitializeCriticalSection(&logLock);
    InitializeCriticalSection(&inLock);
    ReadSettings();
    LogLoad();
  }
  return TRUE;
}

/* Tells the opener of a device, in the way it asked for at open. */
static void Notify(Port* port, UINT message, DWORD_PTR param1) {
  DriverCallback(port->desc.dwCallback, HIWORD(port->openFlags & CALLBACK_TYPEMASK), (HDRVR)port->desc.hMidi,
                 message, port->desc.dwInstance, param1, 0);
}

/* Called with the port's lock held. Clears MHDR_INQUEUE before setting
 * MHDR_DONE: a program that sees DONE may unprepare the header at once.
 * Returns the time of DONE. */
static long long Finish(Port* port, MIDIHDR* header, const char* how) {
  volatile LONG* flags = (volatile LONG*)&header->dwFlags;
  const long long stamp = NowMicroseconds();
  InterlockedAnd(flags, ~(LONG)MHDR_INQUEUE);
  InterlockedOr(flags, (LONG)MHDR_DONE);
  LogAt(stamp, "DONE dev=%u hdr=%p by=%s", port->id, (void*)header, how);
  return stamp;
}

static void WaitWire(long long microseconds) {
  const long long end = NowMicroseconds() + microseconds;
  for (;;) {
    const long long left = end - NowMicroseconds();
    if (left <= 0) return;
    /* Sleep while far from the end, then spin for the last part. */
    Sleep(left > 3000 ? (DWORD)((left - 2000) / 1000) : 0);
  }
}

static DWORD WINAPI Worker(LPVOID argument) {
  Port* port = argument;
  for (;;) {
    MIDIHDR* header;
    DWORD number;
    long long done = 0;
    EnterCriticalSection(&port->lock);
    while (port->count == 0 && !port->quit) {
      LeaveCriticalSection(&port->lock);
      WaitForSingleObject(port->wake, INFINITE);
      EnterCriticalSection(&port->lock);
    }
    if (port->count == 0) {
      LeaveCriticalSection(&port->lock);
      return 0;
    }
    header = port->queue[port->head];
    number = port->numbers[port->head];
    port->head = (port->head + 1) % QUEUE_SIZE;
    port->count--;
    port->current = header;
    if (header == port->hanging) {
      /* Held until a reset gives it back. */
      LeaveCriticalSection(&port->lock);
      continue;
    }
    LeaveCriticalSection(&port->lock);

    WaitWire((long long)header->dwBufferLength * wireMicroseconds);

    EnterCriticalSection(&port->lock);
    /* A reset meanwhile has already given the header back. */
    const BOOL mine = port->current == header;
    if (mine) {
      done = Finish(port, header, "wire");
      port->current = NULL;
    }
    LeaveCriticalSection(&port->lock);
    if (!mine) continue;
    Notify(port, MOM_DONE, (DWORD_PTR)header);
    /* The other end has the whole message now. */
    React(ON_LONG, number, 0, done);
  }
}

static DWORD GetDevCaps(UINT id, DWORD_PTR caps, DWORD_PTR size) {
  if (id >= deviceCount) return MMSYSERR_BADDEVICEID;
  if (caps == 0) return MMSYSERR_INVALPARAM;
  if (size >= sizeof(MIDIOUTCAPSW)) {
    MIDIOUTCAPSW* w = (MIDIOUTCAPSW*)caps;
    ZeroMemory(w, sizeof *w);
    w->wMid = MM_UNMAPPED;
    w->wPid = MM_PID_UNMAPPED;
    w->vDriverVersion = 0x0100;
    wcscpy(w->szPname, deviceNames[id]);
    w->wTechnology = MOD_MIDIPORT;
    w->wChannelMask = 0xFFFF;
    return MMSYSERR_NOERROR;
  }
  if (size >= sizeof(MIDIOUTCAPSA)) {
    MIDIOUTCAPSA* a = (MIDIOUTCAPSA*)caps;
    ZeroMemory(a, sizeof *a);
    a->wMid = MM_UNMAPPED;
    a->wPid = MM_PID_UNMAPPED;
    a->vDriverVersion = 0x0100;
    WideCharToMultiByte(CP_ACP, 0, deviceNames[id], -1, a->szPname, MAXPNAMELEN, NULL, NULL);
    a->wTechnology = MOD_MIDIPORT;
    a->wChannelMask = 0xFFFF;
    return MMSYSERR_NOERROR;
  }
  return MMSYSERR_INVALPARAM;
}

static DWORD Open(UINT id, DWORD_PTR* user, const MIDIOPENDESC* desc, DWORD flags) {
  Port* port;
  if (id >= deviceCount) return MMSYSERR_BADDEVICEID;
  if (desc == NULL || user == NULL) return MMSYSERR_INVALPARAM;
  port = &ports[id];
  if (port->open) return MMSYSERR_ALLOCATED;
  ZeroMemory(port, sizeof *port);
  port->id = id;
  port->desc = *desc;
  port->openFlags = flags;
  InitializeCriticalSection(&port->lock);
  port->wake = CreateEventW(NULL, FALSE, FALSE, NULL);
  port->worker = port->wake != NULL ? CreateThread(NULL, 0, Worker, port, 0, NULL) : NULL;
  if (port->worker == NULL) {
    if (port->wake != NULL) CloseHandle(port->wake);
    DeleteCriticalSection(&port->lock);
    return MMSYSERR_NOMEM;
  }
  port->open = TRUE;
  *user = (DWORD_PTR)port;
  Notify(port, MOM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

static BOOL Pending(Port* port) { return port->count > 0 || port->current != NULL; }

static DWORD Close(Port* port) {
  EnterCriticalSection(&port->lock);
  if (Pending(port) || InterlockedDecrement(&closeBusyLeft) >= 0) {
    LeaveCriticalSection(&port->lock);
    return MIDIERR_STILLPLAYING;
  }
  port->quit = TRUE;
  LeaveCriticalSection(&port->lock);
  SetEvent(port->wake);
  WaitForSingleObject(port->worker, 10000);
  CloseHandle(port->worker);
  CloseHandle(port->wake);
  DeleteCriticalSection(&port->lock);
  port->open = FALSE;
  Notify(port, MOM_CLOSE, 0);
  return MMSYSERR_NOERROR;
}

static DWORD Prepare(MIDIHDR* header, DWORD_PTR size) {
  if (header == NULL || size < offsetof(MIDIHDR, dwOffset) || header->lpData == NULL)
    return MMSYSERR_INVALPARAM;
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

static DWORD Unprepare(MIDIHDR* header, DWORD_PTR size) {
  if (header == NULL || size < offsetof(MIDIHDR, dwOffset)) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~(DWORD)MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

static DWORD LongData(Port* port, MIDIHDR* header, DWORD_PTR size, unsigned* pending) {
  if (header == NULL || size < offsetof(MIDIHDR, dwOffset) || header->lpData == NULL)
    return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  const DWORD number = (DWORD)InterlockedIncrement(&longCount);
  if (number == failLong) return MMSYSERR_ERROR;
  EnterCriticalSection(&port->lock);
  if (number == hangLong) port->hanging = header;
  *pending = port->count + (port->current != NULL ? 1u : 0u);
  if (port->count == QUEUE_SIZE) {
    LeaveCriticalSection(&port->lock);
    return MMSYSERR_NOMEM;
  }
  header->dwFlags = (header->dwFlags & ~(DWORD)MHDR_DONE) | MHDR_INQUEUE;
  port->queue[(port->head + port->count) % QUEUE_SIZE] = header;
  port->numbers[(port->head + port->count) % QUEUE_SIZE] = number;
  port->count++;
  LeaveCriticalSection(&port->lock);
  SetEvent(port->wake);
  return MMSYSERR_NOERROR;
}

static void LogLongData(long long stamp, UINT id, const MIDIHDR* header, unsigned pending, DWORD result) {
  Line line;
  const DWORD length = header != NULL ? header->dwBufferLength : 0;
  line.used = 0;
  Add(&line, "%lld LONGDATA dev=%u hdr=%p len=%lu pending=%u result=%lu bytes=", stamp, id,
      (const void*)header, length, pending, result);
  if (header != NULL && header->lpData != NULL) AddHex(&line, (const BYTE*)header->lpData, length);
  Emit(&line);
}

static DWORD Reset(Port* port) {
  MIDIHDR* given[QUEUE_SIZE + 1];
  unsigned n = 0, i;
  EnterCriticalSection(&port->lock);
  port->hanging = NULL;
  if (port->current != NULL) {
    Finish(port, port->current, "reset");
    given[n++] = port->current;
    port->current = NULL;
  }
  while (port->count > 0) {
    MIDIHDR* header = port->queue[port->head];
    port->head = (port->head + 1) % QUEUE_SIZE;
    port->count--;
    Finish(port, header, "reset");
    given[n++] = header;
  }
  LeaveCriticalSection(&port->lock);
  for (i = 0; i < n; ++i) Notify(port, MOM_DONE, (DWORD_PTR)given[i]);
  return MMSYSERR_NOERROR;
}

static Port* OpenPort(UINT id) { return id < deviceCount && ports[id].open ? &ports[id] : NULL; }

static long long Microseconds(const FILETIME* kernel, const FILETIME* user) {
  ULARGE_INTEGER k, u;
  k.LowPart = kernel->dwLowDateTime;
  k.HighPart = kernel->dwHighDateTime;
  u.LowPart = user->dwLowDateTime;
  u.HighPart = user->dwHighDateTime;
  return (long long)((k.QuadPart + u.QuadPart) / 10); /* 100 ns units */
}

/* CPU time so far, user and kernel, of the thread that called (the program's)
 * and of the whole process (with this driver's worker and Wine's threads). */
static void LogCpu(long long stamp, const char* at) {
  FILETIME created, ended, kernel, user;
  long long thread = -1, process = -1;
  if (GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
    thread = Microseconds(&kernel, &user);
  if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
    process = Microseconds(&kernel, &user);
  LogAt(stamp, "CPU at=%s thread_us=%lld process_us=%lld", at, thread, process);
}

DWORD WINAPI modMessage(UINT id, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
  const long long stamp = NowMicroseconds();
  Port* port;
  DWORD result;
  (void)user;
  switch (message) {
    case DRVM_INIT:
    case DRVM_EXIT:
    case DRVM_ENABLE:
    case DRVM_DISABLE: LogAt(stamp, "DRVM msg=%u", message); return MMSYSERR_NOERROR;
    case MODM_GETNUMDEVS: LogAt(stamp, "GETNUMDEVS result=%u", deviceCount); return deviceCount;
    case MODM_GETDEVCAPS:
      result = GetDevCaps(id, param1, param2);
      LogAt(stamp, "GETDEVCAPS dev=%u size=%lu result=%lu", id, (unsigned long)param2, result);
      return result;
    case MODM_OPEN:
      result = Open(id, (DWORD_PTR*)user, (const MIDIOPENDESC*)param1, (DWORD)param2);
      LogAt(stamp, "OPEN dev=%u flags=%08lX result=%lu", id, (unsigned long)param2, result);
      LogCpu(stamp, "open");
      return result;
    case MODM_CLOSE:
      port = OpenPort(id);
      result = port != NULL ? Close(port) : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "CLOSE dev=%u result=%lu", id, result);
      LogCpu(stamp, "close");
      return result;
    case MODM_PREPARE:
      result = Prepare((MIDIHDR*)param1, param2);
      LogAt(stamp, "PREPARE dev=%u hdr=%p result=%lu", id, (void*)param1, result);
      return result;
    case MODM_UNPREPARE:
      result = Unprepare((MIDIHDR*)param1, param2);
      LogAt(stamp, "UNPREPARE dev=%u hdr=%p result=%lu", id, (void*)param1, result);
      return result;
    case MODM_LONGDATA: {
      unsigned pending = 0;
      port = OpenPort(id);
      result = port != NULL ? LongData(port, (MIDIHDR*)param1, param2, &pending) : MMSYSERR_INVALHANDLE;
      /* The worker cannot give the header back before it is logged: it
       * holds it for its wire time first, and the log goes out right now. */
      LogLongData(stamp, id, (const MIDIHDR*)param1, pending, result);
      return result;
    }
    case MODM_DATA:
      port = OpenPort(id);
      result = port != NULL ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "DATA dev=%u msg=%08lX result=%lu", id, (unsigned long)param1, result);
      return result;
    case MODM_RESET:
      port = OpenPort(id);
      result = port != NULL ? Reset(port) : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "RESET dev=%u result=%lu", id, result);
      return result;
    default: LogAt(stamp, "OTHER dev=%u msg=%u", id, message); return MMSYSERR_NOTSUPPORTED;
  }
}

/* ---------------------------------------------------------------------------
 * The input side: devices that receive what the script's other end sends. */

/* The script, one reaction a line (see the top of this file). */
static BOOL ParseNumber(const char* text, DWORD* value) {
  char* end;
  if (*text < '0' || *text > '9') return FALSE;
  *value = (DWORD)strtoul(text, &end, 10);
  return *end == '\0';
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

static BOOL ParseBytes(const char* text, Reaction* r) {
  const size_t digits = strlen(text);
  size_t i;
  if (digits == 0 || digits % 2 != 0 || (r->bytes = malloc(digits / 2)) == NULL) return FALSE;
  r->length = (DWORD)(digits / 2);
  for (i = 0; i < r->length; ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return FALSE;
    r->bytes[i] = (BYTE)(high * 16 + low);
  }
  return TRUE;
}

static BOOL ParsePieces(char* text, Reaction* r) {
  char* p;
  DWORD n = 1;
  for (p = text; *p != '\0'; ++p) n += *p == ',';
  if ((r->pieces = malloc(n * sizeof *r->pieces)) == NULL) return FALSE;
  for (p = strtok(text, ","); p != NULL; p = strtok(NULL, ",")) {
    if (r->pieceCount == n || !ParseNumber(p, &r->pieces[r->pieceCount]) || r->pieces[r->pieceCount] == 0)
      return FALSE;
    r->pieceCount++;
  }
  return r->pieceCount == n;
}

static BOOL ParseReaction(char* text, Reaction* r) {
  char* fields[8];
  char* token;
  unsigned n = 0, i;
  BOOL triggered = FALSE;
  DWORD sum = 0;
  char* split = NULL;
  /* Tokens first: strtok cannot be nested. */
  for (token = strtok(text, " \t\r"); token != NULL; token = strtok(NULL, " \t\r")) {
    if (n == 8) return FALSE;
    fields[n++] = token;
  }
  for (i = 0; i < n; ++i) {
    char* value = strchr(fields[i], '=');
    if (value == NULL) return FALSE;
    *value++ = '\0';
    if (strcmp(fields[i], "on") == 0) {
      if (strcmp(value, "start") == 0) {
        r->on = ON_START;
      } else if (strncmp(value, "long:", 5) == 0 && ParseNumber(value + 5, &r->number) && r->number > 0) {
        r->on = ON_LONG;
      } else {
        return FALSE;
      }
      triggered = TRUE;
    } else if (strcmp(fields[i], "dev") == 0) {
      DWORD dev;
      if (!ParseNumber(value, &dev) || dev >= MAX_DEVICES) return FALSE;
      r->dev = dev;
    } else if (strcmp(fields[i], "after_us") == 0) {
      if (!ParseNumber(value, &r->afterMicroseconds)) return FALSE;
    } else if (strcmp(fields[i], "gap_us") == 0) {
      if (!ParseNumber(value, &r->gapMicroseconds)) return FALSE;
    } else if (strcmp(fields[i], "bytes") == 0) {
      if (r->bytes != NULL || !ParseBytes(value, r)) return FALSE;
    } else if (strcmp(fields[i], "split") == 0) {
      split = value;
    } else {
      return FALSE;
    }
  }
  if (!triggered || r->bytes == NULL) return FALSE;
  if (split == NULL) {
    if ((r->pieces = malloc(sizeof *r->pieces)) == NULL) return FALSE;
    r->pieces[0] = r->length;
    r->pieceCount = 1;
    return TRUE;
  }
  if (!ParsePieces(split, r)) return FALSE;
  for (i = 0; i < r->pieceCount; ++i) sum += r->pieces[i];
  return sum == r->length;
}

static void ReadScript(void) {
  WCHAR path[MAX_PATH];
  HANDLE file;
  DWORD n, size, got;
  char *text, *line, *next;
  unsigned number = 0;

  n = GetEnvironmentVariableW(L"WINECAP_SCRIPT", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    Log("SCRIPT_ERROR line=0 why=open");
    return;
  }
  size = GetFileSize(file, NULL);
  text = size != INVALID_FILE_SIZE ? malloc((size_t)size + 1) : NULL;
  if (text == NULL || !ReadFile(file, text, size, &got, NULL) || got != size) {
    Log("SCRIPT_ERROR line=0 why=read");
    CloseHandle(file);
    free(text);
    return;
  }
  CloseHandle(file);
  text[size] = '\0';
  for (line = text; line != NULL; line = next) {
    Reaction r;
    Reaction* grown;
    next = strchr(line, '\n');
    if (next != NULL) *next++ = '\0';
    ++number;
    line += strspn(line, " \t\r");
    if (*line == '\0' || *line == '#') continue;
    ZeroMemory(&r, sizeof r);
    r.line = number;
    if (!ParseReaction(line, &r) ||
        (grown = realloc(reactions, (reactionCount + 1) * sizeof *reactions)) == NULL) {
      Log("SCRIPT_ERROR line=%u", number);
      free(r.bytes);
      free(r.pieces);
      continue;
    }
    reactions = grown;
    reactions[reactionCount++] = r;
  }
  free(text);
}

/* With inLock held. */
static void InNotify(InPort* port, UINT message, DWORD_PTR param1) {
  const DWORD_PTR stamp = message == MIM_OPEN || message == MIM_CLOSE
                              ? 0
                              : (DWORD_PTR)((NowMicroseconds() - port->startStamp) / 1000);
  DriverCallback(port->desc.dwCallback, HIWORD(port->openFlags & CALLBACK_TYPEMASK), (HDRVR)port->desc.hMidi,
                 message, port->desc.dwInstance, param1, stamp);
}

/* The buffer being filled goes back: full, at F7 (MIM_LONGDATA), an exclusive
 * cut short by another status byte (MIM_LONGERROR), a stop or a reset. */
static void GiveBack(InPort* port, UINT message, const char* how) {
  MIDIHDR* header = port->queue[port->head];
  volatile LONG* flags = (volatile LONG*)&header->dwFlags;
  Line line;
  port->head = (port->head + 1) % QUEUE_SIZE;
  port->count--;
  line.used = 0;
  Add(&line, "%lld IN_DONE dev=%u hdr=%p msg=%s recorded=%lu by=%s bytes=", NowMicroseconds(), port->id,
      (void*)header, message == MIM_LONGDATA ? "LONGDATA" : "LONGERROR", header->dwBytesRecorded, how);
  AddHex(&line, (const BYTE*)header->lpData, header->dwBytesRecorded);
  Emit(&line);
  InterlockedAnd(flags, ~(LONG)MHDR_INQUEUE);
  InterlockedOr(flags, (LONG)MHDR_DONE);
  InNotify(port, message, (DWORD_PTR)header);
}

/* Data bytes after a status byte. */
static unsigned DataBytes(BYTE status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2; /* program change, channel pressure: 1 */
  if (status == 0xF1 || status == 0xF3) return 1;
  return status == 0xF2 ? 2 : 0;
}

/* A short message goes to the program; a stopped device loses it. */
static void SendShort(InPort* port, BYTE status, BYTE data1, BYTE data2, Line* lost) {
  const DWORD message = (DWORD)status | (DWORD)data1 << 8 | (DWORD)data2 << 16;
  if (!port->started) {
    const BYTE bytes[3] = {status, data1, data2};
    AddHex(lost, bytes, status >= 0xF8 ? 1 : 1 + DataBytes(status));
    return;
  }
  Log("IN_DATA dev=%u msg=%06lX", port->id, message);
  InNotify(port, MIM_DATA, message);
}

/* A byte of an exclusive goes into the buffer being filled; a stopped device
 * or one with no buffer queued loses it, as a real driver does. */
static void Record(InPort* port, BYTE byte, Line* lost) {
  MIDIHDR* header;
  if (!port->started || port->count == 0) {
    AddHex(lost, &byte, 1);
    return;
  }
  header = port->queue[port->head];
  header->lpData[header->dwBytesRecorded++] = (char)byte;
  if (byte == 0xF7) {
    GiveBack(port, MIM_LONGDATA, "f7");
  } else if (header->dwBytesRecorded == header->dwBufferLength) {
    GiveBack(port, MIM_LONGDATA, "full");
  }
}

/* One byte as it comes off the cable. Where the cable is (in an exclusive,
 * the running status) is the cable's: a stop or a reset leaves it, so an
 * exclusive goes on into the buffers queued after them. */
static void Take(InPort* port, BYTE byte, Line* lost) {
  if (byte >= 0xF8) { /* real time: at once, inside an exclusive too */
    SendShort(port, byte, 0, 0, lost);
    return;
  }
  if (port->inSysex) {
    if (byte < 0x80 || byte == 0xF7) {
      Record(port, byte, lost);
      port->inSysex = byte != 0xF7;
      return;
    }
    /* Any other status byte ends the exclusive unfinished. */
    if (port->count > 0 && port->queue[port->head]->dwBytesRecorded > 0) GiveBack(port, MIM_LONGERROR, "cut");
    port->inSysex = FALSE;
  }
  if (byte == 0xF0) {
    port->inSysex = TRUE;
    port->status = 0;
    Record(port, byte, lost);
    return;
  }
  if (byte >= 0x80) {
    port->status = byte;
    port->have = 0;
    if (DataBytes(byte) > 0) return;
    if (byte == 0xF7) { /* nothing to end */
      AddHex(lost, &byte, 1);
    } else {
      SendShort(port, byte, 0, 0, lost);
    }
    port->status = 0;
    return;
  }
  if (port->status == 0) { /* a data byte of no message */
    AddHex(lost, &byte, 1);
    return;
  }
  port->data[port->have++] = byte;
  if (port->have < DataBytes(port->status)) return;
  SendShort(port, port->status, port->data[0], port->have > 1 ? port->data[1] : 0, lost);
  port->have = 0;
  /* System common messages leave no running status. */
  if (port->status >= 0xF0) port->status = 0;
}

static void Receive(const Delivery* delivery) {
  InPort* port = &inPorts[delivery->dev];
  Line line;
  size_t empty;
  DWORD i;
  const long long stamp = NowMicroseconds();
  line.used = 0;
  Add(&line, "%lld IN_WIRE dev=%u line=%u bytes=", stamp, delivery->dev, delivery->line);
  AddHex(&line, delivery->bytes, delivery->length);
  Emit(&line);
  line.used = 0;
  Add(&line, "%lld IN_LOST dev=%u bytes=", stamp, delivery->dev);
  empty = line.used;
  if (!port->open) {
    AddHex(&line, delivery->bytes, delivery->length);
  } else {
    for (i = 0; i < delivery->length; ++i) Take(port, delivery->bytes[i], &line);
  }
  if (line.used > empty) Emit(&line);
}

static BOOL AnyInPortOpen(void) {
  UINT i;
  for (i = 0; i < inDeviceCount; ++i)
    if (inPorts[i].open) return TRUE;
  return FALSE;
}

/* The cable: hands each piece over once its time has come. It ends when it
 * has nothing to carry and no input device is open; Schedule starts it. */
static DWORD WINAPI Wire(LPVOID unused) {
  (void)unused;
  for (;;) {
    Delivery* next;
    long long left = 0;
    while (callsWaiting > 0) Sleep(0);
    EnterCriticalSection(&inLock);
    next = deliveries;
    if (next == NULL && !AnyInPortOpen()) {
      CloseHandle(wireThread);
      wireThread = NULL;
      LeaveCriticalSection(&inLock);
      return 0;
    }
    if (next != NULL && (left = next->due - NowMicroseconds()) <= 0) {
      deliveries = next->next;
      Receive(next);
      LeaveCriticalSection(&inLock);
      free(next);
      continue;
    }
    LeaveCriticalSection(&inLock);
    /* Asleep while far from the next piece, then spinning for the last part;
     * a new piece wakes it. */
    if (next == NULL) {
      WaitForSingleObject(wireWake, INFINITE);
    } else if (left > 3000) {
      WaitForSingleObject(wireWake, (DWORD)((left - 2000) / 1000));
    } else {
      Sleep(0);
    }
  }
}

/* With inLock held: the reaction's pieces go down the cable of its device
 * one after the other, after what the cable carries already. */
static void Schedule(const Reaction* r, long long stamp) {
  long long at = stamp + r->afterMicroseconds;
  DWORD i, offset = 0;
  if (at < cableFree[r->dev]) at = cableFree[r->dev];
  if (wireThread == NULL) {
    if (wireWake == NULL) wireWake = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (wireWake != NULL) wireThread = CreateThread(NULL, 0, Wire, NULL, 0, NULL);
    if (wireThread == NULL) {
      Log("IN_REACT line=%u dev=%u failed=thread", r->line, r->dev);
      return;
    }
  }
  LogAt(stamp, "IN_REACT line=%u dev=%u", r->line, r->dev);
  for (i = 0; i < r->pieceCount; ++i) {
    Delivery* piece = malloc(sizeof *piece + r->pieces[i]);
    Delivery** place = &deliveries;
    if (i > 0) at += r->gapMicroseconds;
    at += (long long)r->pieces[i] * wireMicroseconds;
    if (piece == NULL) break;
    piece->due = at;
    piece->dev = r->dev;
    piece->line = r->line;
    piece->length = r->pieces[i];
    memcpy(piece->bytes, r->bytes + offset, r->pieces[i]);
    offset += r->pieces[i];
    while (*place != NULL && (*place)->due <= at) place = &(*place)->next;
    piece->next = *place;
    *place = piece;
  }
  cableFree[r->dev] = at;
  SetEvent(wireWake);
}

static void React(Trigger on, DWORD number, UINT dev, long long stamp) {
  unsigned i;
  EnterCriticalSection(&inLock);
  for (i = 0; i < reactionCount; ++i) {
    const Reaction* r = &reactions[i];
    if (r->on == on && (on == ON_START ? r->dev == dev : r->number == number)) Schedule(r, stamp);
  }
  LeaveCriticalSection(&inLock);
}

static DWORD InGetDevCaps(UINT id, DWORD_PTR caps, DWORD_PTR size) {
  if (id >= inDeviceCount) return MMSYSERR_BADDEVICEID;
  if (caps == 0) return MMSYSERR_INVALPARAM;
  if (size >= sizeof(MIDIINCAPSW)) {
    MIDIINCAPSW* w = (MIDIINCAPSW*)caps;
    ZeroMemory(w, sizeof *w);
    w->wMid = MM_UNMAPPED;
    w->wPid = MM_PID_UNMAPPED;
    w->vDriverVersion = 0x0100;
    wcscpy(w->szPname, inNames[id]);
    return MMSYSERR_NOERROR;
  }
  if (size >= sizeof(MIDIINCAPSA)) {
    MIDIINCAPSA* a = (MIDIINCAPSA*)caps;
    ZeroMemory(a, sizeof *a);
    a->wMid = MM_UNMAPPED;
    a->wPid = MM_PID_UNMAPPED;
    a->vDriverVersion = 0x0100;
    WideCharToMultiByte(CP_ACP, 0, inNames[id], -1, a->szPname, MAXPNAMELEN, NULL, NULL);
    return MMSYSERR_NOERROR;
  }
  return MMSYSERR_INVALPARAM;
}

static DWORD InOpen(UINT id, DWORD_PTR* user, const MIDIOPENDESC* desc, DWORD flags) {
  InPort* port;
  if (id >= inDeviceCount) return MMSYSERR_BADDEVICEID;
  if (desc == NULL || user == NULL) return MMSYSERR_INVALPARAM;
  port = &inPorts[id];
  if (port->open || id + 1 == inBusy) return MMSYSERR_ALLOCATED;
  ZeroMemory(port, sizeof *port);
  port->id = id;
  port->desc = *desc;
  port->openFlags = flags;
  port->open = TRUE;
  *user = (DWORD_PTR)port;
  InNotify(port, MIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

static DWORD InClose(InPort* port) {
  /* Documented: a device with buffers queued does not close. */
  if (port->count > 0) return MIDIERR_STILLPLAYING;
  port->open = FALSE;
  port->started = FALSE;
  InNotify(port, MIM_CLOSE, 0);
  /* The cable may have nothing more to do. */
  if (wireWake != NULL) SetEvent(wireWake);
  return MMSYSERR_NOERROR;
}

static DWORD InAddBuffer(InPort* port, MIDIHDR* header, DWORD_PTR size) {
  if (header == NULL || size < offsetof(MIDIHDR, dwOffset) || header->lpData == NULL ||
      header->dwBufferLength == 0)
    return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  if (port->count == QUEUE_SIZE) return MMSYSERR_NOMEM;
  header->dwBytesRecorded = 0;
  header->dwFlags = (header->dwFlags & ~(DWORD)MHDR_DONE) | MHDR_INQUEUE;
  port->queue[(port->head + port->count) % QUEUE_SIZE] = header;
  port->count++;
  return MMSYSERR_NOERROR;
}

static DWORD InStart(InPort* port, long long stamp) {
  port->started = TRUE;
  if (!port->everStarted) {
    port->everStarted = TRUE;
    port->startStamp = stamp;
    React(ON_START, 0, port->id, stamp);
  }
  return MMSYSERR_NOERROR;
}

/* Stop (documented): the buffer being filled comes back with what it holds,
 * the empty ones stay queued. Reset: every buffer comes back, and with
 * WINECAP_IN_RESET_ENDS the exclusive ends there. */
static DWORD InStop(InPort* port, BOOL reset) {
  port->started = FALSE;
  if (reset) {
    while (port->count > 0) GiveBack(port, MIM_LONGDATA, "reset");
    if (inResetEnds && port->inSysex) {
      port->inSysex = FALSE;
      port->status = 0;
    }
  } else if (port->count > 0 && port->queue[port->head]->dwBytesRecorded > 0) {
    GiveBack(port, MIM_LONGDATA, "stop");
  }
  return MMSYSERR_NOERROR;
}

static InPort* OpenInPort(UINT id) { return id < inDeviceCount && inPorts[id].open ? &inPorts[id] : NULL; }

DWORD WINAPI midMessage(UINT id, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
  const long long stamp = NowMicroseconds();
  InPort* port;
  DWORD result;
  (void)user;
  InterlockedIncrement(&callsWaiting);
  EnterCriticalSection(&inLock);
  InterlockedDecrement(&callsWaiting);
  port = OpenInPort(id);
  switch (message) {
    case DRVM_INIT:
    case DRVM_EXIT:
    case DRVM_ENABLE:
    case DRVM_DISABLE:
      LogAt(stamp, "IN_DRVM msg=%u", message);
      result = MMSYSERR_NOERROR;
      break;
    case MIDM_GETNUMDEVS:
      LogAt(stamp, "IN_GETNUMDEVS result=%u", inDeviceCount);
      result = inDeviceCount;
      break;
    case MIDM_GETDEVCAPS:
      result = InGetDevCaps(id, param1, param2);
      LogAt(stamp, "IN_GETDEVCAPS dev=%u size=%lu result=%lu", id, (unsigned long)param2, result);
      break;
    case MIDM_OPEN:
      result = InOpen(id, (DWORD_PTR*)user, (const MIDIOPENDESC*)param1, (DWORD)param2);
      LogAt(stamp, "IN_OPEN dev=%u flags=%08lX result=%lu", id, (unsigned long)param2, result);
      break;
    case MIDM_CLOSE:
      result = port != NULL ? InClose(port) : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "IN_CLOSE dev=%u result=%lu", id, result);
      break;
    case MIDM_PREPARE:
      result = Prepare((MIDIHDR*)param1, param2);
      LogAt(stamp, "IN_PREPARE dev=%u hdr=%p result=%lu", id, (void*)param1, result);
      break;
    case MIDM_UNPREPARE:
      result = Unprepare((MIDIHDR*)param1, param2);
      LogAt(stamp, "IN_UNPREPARE dev=%u hdr=%p result=%lu", id, (void*)param1, result);
      break;
    case MIDM_ADDBUFFER:
      result = port != NULL ? InAddBuffer(port, (MIDIHDR*)param1, param2) : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "IN_ADDBUFFER dev=%u hdr=%p len=%lu result=%lu", id, (void*)param1,
            param1 != 0 ? ((MIDIHDR*)param1)->dwBufferLength : 0, result);
      break;
    case MIDM_START:
      result = port != NULL ? InStart(port, stamp) : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "IN_START dev=%u result=%lu", id, result);
      break;
    case MIDM_STOP:
    case MIDM_RESET:
      result = port != NULL ? InStop(port, message == MIDM_RESET) : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "%s dev=%u result=%lu", message == MIDM_RESET ? "IN_RESET" : "IN_STOP", id, result);
      break;
    default: LogAt(stamp, "IN_OTHER dev=%u msg=%u", id, message); result = MMSYSERR_NOTSUPPORTED;
  }
  LeaveCriticalSection(&inLock);
  return result;
}

LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1, LPARAM param2) {
  switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_ENABLE:
    case DRV_DISABLE: return 1;
    default: return DefDriverProc(driverId, driver, message, param1, param2);
  }
}

/* The audio driver entry points that Wine's mmdevapi requires before it takes
 * a driver. Their object types stay opaque here: no audio device is offered. */
int WINAPI GetPriority(void) { return 3; /* the highest: preferred */ }

HRESULT WINAPI GetEndpointIDs(int flow, WCHAR*** ids, GUID** guids, UINT* count, UINT* defaultIndex) {
  (void)flow;
  *ids = NULL;
  *guids = NULL;
  *count = 0;
  *defaultIndex = 0;
  return S_OK;
}

HRESULT WINAPI GetAudioEndpoint(void* key, void* device, void** client) {
  (void)key;
  (void)device;
  *client = NULL;
  return E_NOTIMPL;
}

HRESULT WINAPI GetAudioSessionManager(void* device, void** manager) {
  (void)device;
  *manager = NULL;
  return E_NOTIMPL;
}

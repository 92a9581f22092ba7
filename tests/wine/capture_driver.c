/* A MIDI output driver for Wine's winmm that records what a program sends.
 *
 * Wine loads it as the audio driver "capture" (HKCU\Software\Wine\Drivers,
 * value Audio = capture, file system32\winecapture.drv). It offers MIDI
 * output devices only; the audio entry points report no audio devices.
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
 *
 * Log: one line per event, "<microseconds since load> <EVENT> key=value...",
 * written whole with one WriteFile so that the two threads never mix lines.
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
#include <stdio.h>
#include <stdlib.h>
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
static LONG longCount = 0;
static Port ports[MAX_DEVICES];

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

static void ReadSettings(void) {
  WCHAR path[MAX_PATH];
  WCHAR* names;
  DWORD n;
  UINT i;

  deviceCount = ReadNumberSetting(L"WINECAP_DEVICES", 1);
  if (deviceCount > MAX_DEVICES) deviceCount = MAX_DEVICES;
  wireMicroseconds = ReadNumberSetting(L"WINECAP_WIRE_US", 320);
  closeBusyLeft = (LONG)ReadNumberSetting(L"WINECAP_CLOSE_BUSY", 0);
  failLong = ReadNumberSetting(L"WINECAP_FAIL_LONG", 0);
  hangLong = ReadNumberSetting(L"WINECAP_HANG_LONG", 0);

  for (i = 0; i < MAX_DEVICES; ++i) swprintf(deviceNames[i], MAXPNAMELEN, L"Capture %u", i);
  n = GetEnvironmentVariableW(L"WINECAP_NAMES", NULL, 0);
  if (n > 0 && (names = malloc(n * sizeof *names)) != NULL) {
    WCHAR* p = names;
    GetEnvironmentVariableW(L"WINECAP_NAMES", names, n);
    for (i = 0; i < MAX_DEVICES && p != NULL; ++i) {
      WCHAR* bar = wcschr(p, L'|');
      size_t length = bar != NULL ? (size_t)(bar - p) : wcslen(p);
      /* szPname holds 31 characters and the terminating zero. */
      if (length > MAXPNAMELEN - 1) length = MAXPNAMELEN - 1;
      wmemcpy(deviceNames[i], p, length);
      deviceNames[i][length] = L'\0';
      p = bar != NULL ? bar + 1 : NULL;
    }
    free(names);
  }

  n = GetEnvironmentVariableW(L"WINECAP_LOG", path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    logFile = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
  }
}

static void LogLoad(void) {
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) exe[0] = '\0';
  Log("LOAD pid=%lu devices=%u wire_us=%lu close_busy=%ld fail_long=%lu hang_long=%lu exe=%s",
      GetCurrentProcessId(), deviceCount, wireMicroseconds, closeBusyLeft, failLong, hangLong, exe);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    QueryPerformanceFrequency(&qpcFrequency);
    QueryPerformanceCounter(&qpcStart);
    InitializeCriticalSection(&logLock);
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
 * MHDR_DONE: a program that sees DONE may unprepare the header at once. */
static void Finish(Port* port, MIDIHDR* header, const char* how) {
  volatile LONG* flags = (volatile LONG*)&header->dwFlags;
  const long long stamp = NowMicroseconds();
  InterlockedAnd(flags, ~(LONG)MHDR_INQUEUE);
  InterlockedOr(flags, (LONG)MHDR_DONE);
  LogAt(stamp, "DONE dev=%u hdr=%p by=%s", port->id, (void*)header, how);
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
      Finish(port, header, "wire");
      port->current = NULL;
    }
    LeaveCriticalSection(&port->lock);
    if (mine) Notify(port, MOM_DONE, (DWORD_PTR)header);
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
  port->count++;
  LeaveCriticalSection(&port->lock);
  SetEvent(port->wake);
  return MMSYSERR_NOERROR;
}

static void LogLongData(long long stamp, UINT id, const MIDIHDR* header, unsigned pending, DWORD result) {
  Line line;
  DWORD i;
  const DWORD length = header != NULL ? header->dwBufferLength : 0;
  line.used = 0;
  Add(&line, "%lld LONGDATA dev=%u hdr=%p len=%lu pending=%u result=%lu bytes=", stamp, id,
      (const void*)header, length, pending, result);
  for (i = 0; header != NULL && header->lpData != NULL && i < length; ++i)
    Add(&line, "%02X", (unsigned)(unsigned char)header->lpData[i]);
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
      return result;
    case MODM_CLOSE:
      port = OpenPort(id);
      result = port != NULL ? Close(port) : MMSYSERR_INVALHANDLE;
      LogAt(stamp, "CLOSE dev=%u result=%lu", id, result);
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

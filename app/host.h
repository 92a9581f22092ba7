// What the front end needs to know of the system it runs on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dump/link.h"

// The stop flag: the process's one global datum. The signal handlers set it
// to the signal's number; every transfer is given it and stops between two
// messages.
extern TStopFlag StopFlag;

// Characters that end the folder part of a path, for the default sample name.
extern const char kFolderSeparators[];

// Characters that end the folder part of a path, for the files beside one.
extern const char kPathSeparators[];

// The bytes of the character that text starts with, in the encoding of the
// command line's arguments: 1 for ASCII and for a byte that starts no whole
// character; never past the text's end.
std::size_t CharacterBytes(const char* text);

// CharacterBytes in UTF-8: a lead byte and its continuation bytes, the
// shortest form only (no overlong forms, no surrogates, nothing past
// U+10FFFF).
inline std::size_t Utf8CharacterBytes(const char* text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 1;
  // The second byte's range rules out the overlong and out-of-range forms.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (n > 1 && (byte(1) < low || byte(1) > high)) return 1;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
  return n;
}

// True when standard output is an interactive console.
bool StdoutIsConsole();
bool IsConsole(std::FILE* file);

// -w -: standard output as a binary stream of its own, for the caller to
// close; the descriptor of standard output then writes to standard error,
// so that everything printed goes there. nullptr with errno set when it
// cannot be taken.
std::FILE* TakeStandardOutput();

// Standard error as the progress line sees it: columns is 0 when it is no
// terminal; sharesStdout when standard output writes to the same terminal.
struct TStatusTerminal {
  int columns;
  bool sharesStdout;
};
TStatusTerminal StatusTerminal();

// Writes text (ASCII) on standard error's terminal at its cursor, over what
// stands from there to the end of the line, and leaves the cursor where it
// was; "" only clears.
void ShowStatus(const std::string& text);

// Creates path for writing, readable and writable as the user's other new
// files; nullptr with errno set (EEXIST when it is there already).
std::FILE* OpenNewFile(const char* path);

// Gives file the permission bits of the file at path; errno set on failure.
bool CopyPermissions(const char* path, std::FILE* file);

// Puts what was written to the file on the disk itself.
bool SyncFile(std::FILE* file);

// Renames from to to, replacing a file that is there; errno set on failure.
bool MoveOver(const char* from, const char* to);

// A process as the temporary files of -w name it: its id and when it
// started, so that a later run tells a process that is gone from one that
// took its id since.
struct TProcessStamp {
  std::uint64_t id;
  std::uint64_t start;  // Linux: clock ticks since boot; Windows: its creation time
};

TProcessStamp ThisProcess();

// True while the process of the stamp runs, and where that cannot be told.
bool ProcessRuns(const TProcessStamp& stamp);

// The paths of the files in prefix's folder whose paths begin with prefix.
std::vector<std::string> FilesStartingWith(const std::string& prefix);

// What stands at a path, links followed as an open follows them.
enum class TFileKind { kMissing, kRegular, kFolder, kDevice, kPipe, kSocket, kOther };
struct TFileIdentity {
  TFileKind kind;
  // Together they name the file: POSIX st_dev and st_ino, Windows the
  // volume serial number and the file index.
  std::uint64_t volume;
  std::uint64_t file;
};

// kMissing also when the path cannot be looked at; errno says why.
TFileIdentity IdentifyFile(const char* path);

// Makes the folder at path, as mkdir does: its parent must be there. False
// with errno set.
bool MakeFolder(const char* path);

// The path that opening path for writing creates or replaces: symbolic links
// followed to the end, as the shell's > follows them, also to a target that
// does not exist yet. False with errno set (ELOOP: the links make a loop).
bool FollowLinks(const std::string& path, std::string* target);

// The system's words for an errno value.
std::string ErrorText(int error);

// Called first: standard descriptors that are closed are opened on the null
// device, so the port never becomes standard output, and a standard output
// that fails (a closed pipe) gives failed writes instead of ending the run.
void PrepareStandardStreams();

// From here on SIGINT, SIGTERM and SIGHUP (a closed terminal; Windows:
// Ctrl-C and Ctrl-Break) set StopFlag instead of ending the process at once.
void CatchStopSignals();
// Sleeps until about `until` on steady_clock, the monotonic clock. It may end
// late by the system's wake-up latency, and ends early when a signal comes:
// callers that need the time met look at the clock again.
void SleepUntil(std::chrono::steady_clock::time_point until);

// How late SleepUntil wakes, but for about one wake-up in ten or twenty: a
// caller that must not be late sleeps until this long before its time, and
// polls the clock for the rest.
extern const std::chrono::microseconds kSleepLateness;

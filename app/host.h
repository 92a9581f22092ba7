// What the front end needs to know of the system it runs on.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "dump/dump.h"

// The stop flag: the process's one global datum. The signal handlers set it
// to the signal's number; every transfer is given it and stops between two
// messages.
extern TStopFlag StopFlag;

// Characters that end the folder part of a path, for the default sample name.
extern const char kFolderSeparators[];

// True when standard output is an interactive console.
bool StdoutIsConsole();

// Creates path for writing, readable and writable as the user's other new
// files; nullptr with errno set (EEXIST when it is there already).
std::FILE* OpenNewFile(const char* path);

// Puts what was written to the file on the disk itself.
bool SyncFile(std::FILE* file);

// Renames from to to, replacing a file that is there; errno set on failure.
bool MoveOver(const char* from, const char* to);

// True when path names an existing folder.
bool IsFolder(const char* path);

// The system's words for an errno value.
std::string ErrorText(int error);

// Called first: standard descriptors that are closed are opened on the null
// device, so the port never becomes standard output, and a standard output
// that fails (a closed pipe) gives failed writes instead of ending the run.
void PrepareStandardStreams();

// From here on SIGINT and SIGTERM (Windows: Ctrl-C and Ctrl-Break) set
// StopFlag instead of ending the process at once.
void CatchStopSignals();
// Sleeps until about `until` on steady_clock, the monotonic clock. It may end
// late by the system's wake-up latency, and ends early when a signal comes:
// callers that need the time met look at the clock again.
void SleepUntil(std::chrono::steady_clock::time_point until);

// How late SleepUntil wakes, but for about one wake-up in ten or twenty: a
// caller that must not be late sleeps until this long before its time, and
// polls the clock for the rest.
extern const std::chrono::microseconds kSleepLateness;

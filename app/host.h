// What the front end needs to know of the system it runs on.
#pragma once

#include <chrono>

// Characters that end the folder part of a path, for the default sample name.
extern const char kFolderSeparators[];

// True when standard output is an interactive console.
bool StdoutIsConsole();

// Called first: standard descriptors that are closed are opened on the null
// device, so the port never becomes standard output, and a standard output
// that fails (a closed pipe) gives failed writes instead of ending the run.
void PrepareStandardStreams();

// From here on SIGINT and SIGTERM (Windows: Ctrl-C and Ctrl-Break) ask the
// transfer to stop between two messages (RequestStop) instead of ending the
// process at once.
void CatchStopSignals();
// Sleeps until about `until` on steady_clock, the monotonic clock. It may end
// late by the system's wake-up latency, and ends early when a signal comes:
// callers that need the time met look at the clock again.
void SleepUntil(std::chrono::steady_clock::time_point until);

// How late SleepUntil wakes, but for about one wake-up in ten or twenty: a
// caller that must not be late sleeps until this long before its time, and
// polls the clock for the rest.
extern const std::chrono::microseconds kSleepLateness;

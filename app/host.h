// What the front end needs to know of the system it runs on.
#pragma once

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

// What the front end needs to know of the system it runs on.
#pragma once

#include <cstdio>
#include <string>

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

// From here on SIGINT and SIGTERM (Windows: Ctrl-C and Ctrl-Break) ask the
// transfer to stop between two messages (RequestStop) instead of ending the
// process at once.
void CatchStopSignals();

// What the front end needs to know of the system it runs on.
#pragma once

// Characters that end the folder part of a path, for the default sample name.
extern const char kFolderSeparators[];

// True when standard output is an interactive console.
bool StdoutIsConsole();

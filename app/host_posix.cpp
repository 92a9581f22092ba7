#include <unistd.h>

#include <cstdio>

#include "app/host.h"

// The backslash ends folders in names typed for Windows, the slash here.
const char kFolderSeparators[] = "\\/";

bool StdoutIsConsole() { return isatty(fileno(stdout)) != 0; }

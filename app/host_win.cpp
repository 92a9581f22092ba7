#include <io.h>

#include <cstdio>

#include "app/host.h"

const char kFolderSeparators[] = "\\";

bool StdoutIsConsole() { return _isatty(_fileno(stdout)) != 0; }

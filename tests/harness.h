// Whole command lines run in-process against the fake device.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "app/settings.h"
#include "fake_midi.h"

namespace testutil {

struct Printed {
  int result;  // of ParseCommandLine, or the run's exit code
  std::string out;
  std::string err;                // what went to standard error
  std::vector<fake::Call> calls;  // RunLine: what the run asked of the fake
};

struct Parsed {
  int result;  // of ParseCommandLine
  std::string out;
  std::string err;
  TDumpSettings settings;
};

// ParseCommandLine over "wavlift <args>", and the help screen when it gives 0.
// settings.smpNumber is 4242 before the parse, so a parse that wrote nothing
// leaves it there.
Parsed ParseLine(std::vector<std::string> args);

// The fields of s that do not hold what a file alone on the command line
// gives, each with its value, or "" when all do; samplename is the name
// expected, the default one being taken from the file.
std::string FieldsOffDefault(const TDumpSettings& s, const std::string& samplename);

// The help screen with a line for each of these ports: tests/help_screen.txt
// (the whole screen of a system without ports, written out by hand) with the
// port lines in their place.
std::string HelpScreen(const std::vector<std::string>& ports);

// RunWavlift over "wavlift <args>" against a fake of this script.
Printed RunLine(const fake::Script& script, std::vector<std::string> args);

}  // namespace testutil

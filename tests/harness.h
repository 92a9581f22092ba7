// Whole command lines run in-process against the fake device.
#pragma once

#include <string>
#include <vector>

#include "fake_midi.h"

namespace testutil {

struct Printed {
  int result;  // of ParseCommandLine, or the run's exit code
  std::string out;
  std::string err;  // RunLine only: what went to standard error
};

// ParseCommandLine over "wavlift <args>", with a component over a fake of
// the given ports for the help screen. DumpSettings.smpNumber is 4242 before
// the parse, so a parse that wrote nothing leaves it there.
Printed ParseLine(std::vector<std::string> args, const std::vector<std::string>& ports = {});

// RunWavlift over "wavlift <args>" against the fake set up with script.
Printed RunLine(const fake::Script& script, std::vector<std::string> args);

}  // namespace testutil

#include "harness.h"

#include "app/settings.h"
#include "dump/dump.h"
#include "midi/midi_out.h"
#include "test_util.h"

namespace testutil {
namespace {

std::vector<const char*> Argv(std::vector<std::string>& args) {
  args.insert(args.begin(), "wavlift");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return argv;
}

}  // namespace

Printed ParseLine(std::vector<std::string> args, const std::vector<std::string>& ports) {
  fake::Script script;
  script.names = ports;
  fake::Reset(script);
  TMidiOut component(nullptr);
  MidiOut = &component;
  const std::vector<const char*> argv = Argv(args);
  DumpSettings = TDumpSettings{};
  DumpSettings.smpNumber = 4242;
  StdoutCapture capture;
  const int result = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  Printed printed{result, capture.Text(), {}};
  MidiOut = nullptr;
  return printed;
}

Printed RunLine(const fake::Script& script, std::vector<std::string> args) {
  fake::Reset(script);
  RequestStop(0);  // a stop that ended an earlier run of this process
  const std::vector<const char*> argv = Argv(args);
  StdoutCapture capture;
  StdoutCapture errors(stderr);
  const int code = RunWavlift(static_cast<int>(argv.size()), argv.data());
  const std::string out = capture.Text();
  return {code, out, errors.Text()};
}

}  // namespace testutil

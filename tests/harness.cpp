/*
 * Runs wavlift's command-line code inside the test process and hands back its result with what it
 * wrote to both standard streams. ParseLine goes as far as the parse and the help screen, while
 * RunLine carries out the whole run on a fake MIDI device and also returns the calls made to it.
 * Both build their arguments through Argv. The other two functions produce text for a test to
 * compare: one names settings that differ from their defaults, the other gives the expected help
 * screen.
 */
#include "harness.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/host.h"
#include "app/options.h"
#include "app/report.h"
#include "app/run.h"
#include "app/settings.h"
#include "test_util.h"

namespace testutil {
namespace {

// Puts the program name first, then takes the pointers; inserting afterwards could move the
// strings. The pointers lead into args, so the caller must keep args alive and unchanged while it
// uses the result.
std::vector<const char*> Argv(std::vector<std::string>& args) {
  args.insert(args.begin(), "wavlift");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return argv;
}

}  // namespace

Parsed ParseLine(std::vector<std::string> args) {
  const std::vector<const char*> argv = Argv(args);
  Parsed parsed{};
  parsed.settings.smpNumber = 4242;
  StdoutCapture errors(stderr);
  StdoutCapture capture;
  parsed.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.settings);
  // Runs while the captures are still in place, so the help screen lands in parsed.out behind
  // whatever the parse printed.
  if (parsed.result == 0) ShowHelp({}, {});
  parsed.out = capture.Text();
  parsed.err = errors.Text();
  return parsed;
}

std::string FieldsOffDefault(const TDumpSettings& s, const std::string& samplename) {
  std::ostringstream off;
  // Values pass as long, so the letter fields show as character codes: a replay of 'R' gives
  // "replay 82 ". Every entry ends in a space, the last one too.
  const auto expect = [&](const char* field, long value, long fallback) {
    if (value != fallback) off << field << " " << value << " ";
  };
  if (s.samplename != samplename) off << "samplename \"" << s.samplename << "\" ";
  expect("midiPort", s.midiPort, 0);
  expect("smpNumber", s.smpNumber, 1);
  expect("replay", s.replay, 'O');
  expect("reverse", s.reverse, 'N');
  expect("crossfade", s.crossfade, 0);
  expect("smpStart", s.smpStart, 0);
  expect("smpEnd", s.smpEnd, 0);
  expect("smpLoop", s.smpLoop, 0);
  expect("smpLoudness", s.smpLoudness, 0);
  expect("smpPitch", s.smpPitch, 960);
  expect("smpRate", static_cast<long>(s.smpRate), 0);
  return off.str();
}

std::string HelpScreen(const std::vector<std::string>& ports) {
  std::ifstream in(WAVLIFT_HELP_SCREEN, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The port list stands under the option that takes a port.
  const std::string ask = "Choose one from this list:\n";
  const std::size_t at = text.find(ask);
  // Without this return, npos plus the length of the heading would wrap round to a small offset
  // and the port lines would go in near the top. The unchanged text makes the comparison fail
  // readably instead.
  if (at == std::string::npos) return text;
  std::string lines;
  for (std::size_t i = 0; i < ports.size(); ++i)
    lines += "                     (" + std::to_string(i) + ") " + ports[i] + "\n";
  return text.insert(at + ask.size(), lines);
}

Printed RunLine(const fake::Script& script, std::vector<std::string> args) {
  // Built anew for each call, so the calls returned belong to this run alone.
  fake::TFakeMidi midi(script);
  StopFlag.store(0);  // a stop that ended an earlier run of this process
  const std::vector<const char*> argv = Argv(args);
  StdoutCapture capture;
  StdoutCapture errors(stderr);
  const int code = RunWavlift(static_cast<int>(argv.size()), argv.data(), midi);
  const std::string out = capture.Text();
  return {code, out, errors.Text(), midi.Calls()};
}

}  // namespace testutil

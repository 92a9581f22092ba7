// Fuzz target: a command line given as bytes, arguments separated by NUL,
// through ParseCommandLine. Whether the help screen comes, and what each
// number option and the name end up as, are worked out here again from the
// rules of the parser; the other fields must hold values the sample header
// can carry, and the header built from them must be all data bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "dump/dump.h"
#include "fake_midi.h"
#include "midi/midi_out.h"
#include "require.h"

namespace {

constexpr std::size_t kMaxArgs = 4096;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ShowsHelp(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string a = Lower(args[i]);
    if (a == "-?" || a == "-h" || a == "-help") return true;
  }
  if (args.size() < 2) return true;
  const std::string file = Lower(args[1]);
  return file.empty() || file.size() > kMaxWavefile || file.size() < 4 ||
         file.compare(file.size() - 4, 4, ".wav") != 0;
}

// Index of the value after the first argument from entry 2 that is either
// word; args.size() when the match is last, -1 when nothing matches.
long Find(const std::vector<std::string>& args, const char* word, const char* longWord) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string a = Lower(args[i]);
    if (a == word || a == longWord) return static_cast<long>(i + 1);
  }
  return -1;
}

// Wraps modulo 2^32, as the parser's reader does past 32 bits.
std::int32_t Number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = (v * 10 + unsigned(text[i] - '0')) & 0xFFFFFFFFu;
  if (negative) v = (0x100000000u - v) & 0xFFFFFFFFu;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::int32_t NumberOption(const std::vector<std::string>& args, const char* word, const char* longWord,
                          std::int32_t fallback) {
  const long at = Find(args, word, longWord);
  if (at < 0 || static_cast<std::size_t>(at) >= args.size()) return fallback;
  const std::int32_t n = Number(args[static_cast<std::size_t>(at)]);
  return n != 0 ? n : fallback;
}

void CheckSettings(const std::vector<std::string>& args) {
  const TDumpSettings& s = DumpSettings;
  FUZZ_REQUIRE(args[1] == s.wavefile);
  FUZZ_REQUIRE(s.midiPort == NumberOption(args, "-m", "-midiport", 0));
  FUZZ_REQUIRE(s.smpNumber == NumberOption(args, "-n", "-number", 1));
  const auto notNegative = [](std::int32_t n) { return n < 0 ? 0 : n; };
  FUZZ_REQUIRE(s.smpStart == notNegative(NumberOption(args, "-s", "-start", 0)));
  FUZZ_REQUIRE(s.smpEnd == notNegative(NumberOption(args, "-e", "-end", 0)));
  FUZZ_REQUIRE(s.smpLoop == notNegative(NumberOption(args, "-l", "-loop", 0)));
  const std::int32_t loud = NumberOption(args, "-o", "-loud", 0);
  FUZZ_REQUIRE(s.smpLoudness == (loud < -50 || loud > 50 ? 0 : loud));
  const std::int32_t pitch = NumberOption(args, "-p", "-pitch", 960);
  FUZZ_REQUIRE(s.smpPitch == (pitch < 384 || pitch > 1536 ? 960 : pitch));

  FUZZ_REQUIRE(std::strlen(s.samplename) <= kMaxSamplename);
  const long name = Find(args, "-a", "-name");
  if (name >= 0) {
    const std::string value =
        static_cast<std::size_t>(name) < args.size() ? args[static_cast<std::size_t>(name)] : "";
    FUZZ_REQUIRE(value.substr(0, kMaxSamplename) == s.samplename);
  }
  FUZZ_REQUIRE(s.replay == 'O' || s.replay == 'L' || s.replay == 'A');
  FUZZ_REQUIRE(s.reverse == 'N' || s.reverse == 'R');
  FUZZ_REQUIRE(s.crossfade == 0 || s.crossfade == 255);

  const long output = Find(args, "-w", "-write");
  FUZZ_REQUIRE(s.writeToFile == (output >= 0));
  const bool hasValue = output >= 0 && static_cast<std::size_t>(output) < args.size();
  FUZZ_REQUIRE(s.outputFile == (hasValue ? args[static_cast<std::size_t>(output)] : ""));

  // Further files: from entry 2, ".wav" in any case, at most 128 characters,
  // and no occurrence right after a word that takes a value.
  static const char* const kValueWords[] = {
      "-m", "-midiport", "-n", "-number", "-a", "-name", "-r", "-replay", "-v", "-reverse",   "-s", "-start",
      "-e", "-end",      "-l", "-loop",   "-o", "-loud", "-p", "-pitch",  "-c", "-crossfade", "-w", "-write"};
  std::set<std::string> values;
  for (std::size_t i = 2; i + 1 < args.size(); ++i) {
    const std::string a = Lower(args[i]);
    for (const char* word : kValueWords)
      if (a == word) values.insert(args[i + 1]);
  }
  std::vector<std::string> files;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string a = Lower(args[i]);
    const bool wav = a.size() >= 4 && a.size() <= kMaxWavefile && a.compare(a.size() - 4, 4, ".wav") == 0;
    if (wav && values.count(args[i]) == 0) files.push_back(args[i]);
  }
  FUZZ_REQUIRE(s.moreFiles == files);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The help screen goes nowhere; the fake gives it three ports to list.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  fake::Script script;
  script.names = {"Port A", "Port B", "Port C"};
  fake::Reset(script);
  MidiOut = new TMidiOut(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"wavlift"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0 && args.size() < kMaxArgs) args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  // A record the parser did not write keeps this sample number.
  DumpSettings = TDumpSettings{};
  DumpSettings.smpNumber = 0;
  const int result = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  FUZZ_REQUIRE(result == (ShowsHelp(args) ? 0 : 1));
  if (result == 0) {
    FUZZ_REQUIRE(DumpSettings.smpNumber == 0 && DumpSettings.wavefile[0] == '\0');
    return 0;
  }
  CheckSettings(args);

  // The points fitted to a wave whose size comes from the input, then the
  // sample header made of them.
  LoadedWave = TLoadedWave{};
  LoadedWave.DataBytes = static_cast<std::uint32_t>(size * 2654435761u);
  FitPoints();
  std::uint8_t h[kSampleHeaderBytes];
  BuildSampleHeader(h, DumpSettings, 44100, LoadedWave.DataBytes);
  LoadedWave = TLoadedWave{};
  FUZZ_REQUIRE(h[0] == 0xF0 && h[128] == 0xF7);
  for (int i = 1; i < kSampleHeaderBytes - 1; ++i) FUZZ_REQUIRE(h[i] < 0x80);
  return 0;
}

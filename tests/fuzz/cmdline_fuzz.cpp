// Fuzz target: a command line given as bytes, arguments separated by NUL,
// through ParseCommandLine: whatever it makes of the line must be a setting
// the sample header can carry. A second line is made of values drawn from
// the same bytes, formatted the ways a user may write them; it must parse
// back to those values, and to the help screen once a help word is added.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/host.h"
#include "app/options.h"
#include "app/report.h"
#include "app/sample_settings.h"
#include "app/settings.h"
#include "dump/messages.h"
#include "fake_midi.h"
#include "midi/midi_out.h"
#include "require.h"

namespace {

constexpr std::size_t kMaxArgs = 4096;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A number option: a value of 0 or one outside lo..hi gives the default.
struct NumberOption {
  const char* word;
  const char* longWord;
  std::int32_t TDumpSettings::*field;
  std::int32_t lo, hi, fallback;
  bool zeroTaken;  // 0 is a value, not the absence of one
};

constexpr NumberOption kNumberOptions[] = {
    {"-m", "-midiport", &TDumpSettings::midiPort, kMin, kMax, 0, false},
    {"-n", "-number", &TDumpSettings::smpNumber, kMin, kMax, 1, true},
    {"-s", "-start", &TDumpSettings::smpStart, 0, kMax, 0, false},
    {"-e", "-end", &TDumpSettings::smpEnd, 0, kMax, 0, false},
    {"-l", "-loop", &TDumpSettings::smpLoop, 0, kMax, 0, false},
    {"-o", "-loud", &TDumpSettings::smpLoudness, -50, 50, 0, false},
    {"-p", "-pitch", &TDumpSettings::smpPitch, 384, 1536, 960, false},
};

std::int32_t Expected(const NumberOption& o, std::int32_t value) {
  return (value == 0 && !o.zeroTaken) || value < o.lo || value > o.hi ? o.fallback : value;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A help word, also with a second dash, or --version.
bool IsHelpWord(const std::string& a) {
  const std::string word = Lower(a);
  const std::string one = word.size() > 1 && word[0] == '-' && word[1] == '-' ? word.substr(1) : word;
  return one == "-?" || one == "-h" || one == "-help" || word == "--version";
}

// Bytes of the input taken in turn, over and over; zeros for an empty input.
class Draw {
 public:
  Draw(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return size_ == 0 ? 0 : data_[next_++ % size_]; }
  std::uint32_t Word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t{Byte()} << (8 * i);
    return w;
  }
  // Text of 1 to 255 without NUL: what an argument can hold.
  char Char() { return static_cast<char>(1 + Byte() % 255); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

// Any number, one inside the option's range, or one at an edge of it.
std::int32_t Value(const NumberOption& o, Draw& draw) {
  const std::uint32_t word = draw.Word();
  switch (draw.Byte() % 3) {
    case 0: return static_cast<std::int32_t>(word);
    case 1:
      return static_cast<std::int32_t>(o.lo +
                                       static_cast<std::int64_t>(word % (std::int64_t{o.hi} - o.lo + 1)));
    default: {
      const std::int64_t edges[] = {o.lo, o.hi, std::int64_t{o.lo} - 1, std::int64_t{o.hi} + 1, 0, 1, -1};
      const std::int64_t edge = edges[word % 7];
      return edge < kMin || edge > kMax ? o.lo : static_cast<std::int32_t>(edge);
    }
  }
}

// The settings of the line last parsed.
TDumpSettings parsed;

// The help screen lists these.
const std::vector<TMidiPortInfo> kPorts{{"Port A", ""}, {"Port B", ""}, {"Port C", ""}};

int Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // A record the parser did not write keeps an empty file name, which an
  // accepted line never has, and sample number 4242.
  parsed = TDumpSettings{};
  parsed.smpNumber = 4242;
  const int result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed);
  if (result == 0) ShowHelp(kPorts, kPorts);
  return result;
}

bool NothingWritten() { return parsed.smpNumber == 4242 && parsed.wavefile.empty(); }

// Every field holds a value its option can give, so the header carries it.
void CheckRanges() {
  const TDumpSettings& s = parsed;
  for (const NumberOption& o : kNumberOptions) {
    const std::int32_t v = s.*(o.field);
    FUZZ_REQUIRE(v == o.fallback || ((v != 0 || o.zeroTaken) && v >= o.lo && v <= o.hi));
  }
  FUZZ_REQUIRE(std::strlen(s.samplename) <= kMaxSamplename);
  FUZZ_REQUIRE(s.replay == 'O' || s.replay == 'L' || s.replay == 'A');
  FUZZ_REQUIRE(s.reverse == 'N' || s.reverse == 'R');
  FUZZ_REQUIRE(s.crossfade == 0 || s.crossfade == 255);
  // -g: a place in the sampler's memory, or -1 for a value that is none.
  FUZZ_REQUIRE(s.getNumber >= -1 && s.getNumber <= 127);
  FUZZ_REQUIRE(s.get || s.getNumber == -1);
  // A value taken is a list of places, each once; a value refused has its reason.
  FUZZ_REQUIRE(!s.get || s.getFault.empty() != s.getList.numbers.empty());
  bool seen[kMaxGetNumber + 1] = {};
  for (const std::uint8_t n : s.getList.numbers) {
    FUZZ_REQUIRE(n <= kMaxGetNumber && !seen[n]);
    seen[n] = true;
  }
  FUZZ_REQUIRE(s.getList.folder || s.getList.numbers.size() <= 1);
}

// The input as it is: help screen with nothing written, or an accepted
// line whose every field is in range.
void CheckRawLine(const std::vector<std::string>& args, std::size_t inputSize) {
  const int result = Parse(args);
  FUZZ_REQUIRE(result == 0 || result == 1 || result == kVersionAsked);
  if (result != 1) {
    FUZZ_REQUIRE(NothingWritten());
    return;
  }
  FUZZ_REQUIRE(std::none_of(args.begin() + 1, args.end(), IsHelpWord));
  const std::string& file = args[1];
  // -g with a list takes a folder, and a -g value refused is refused
  // whatever the file argument: the .wav rule is for the rest.
  if (parsed.get && (parsed.getList.folder || !parsed.getFault.empty())) {
    FUZZ_REQUIRE(parsed.getNumber == -1);
    FUZZ_REQUIRE(!parsed.getFault.empty() || (file.size() >= 1 && file.size() <= kMaxWavefile));
    FUZZ_REQUIRE(file == parsed.wavefile);
    CheckRanges();
    return;
  }
  FUZZ_REQUIRE(file.size() >= 4 && file.size() <= kMaxWavefile &&
               Lower(file.substr(file.size() - 4)) == ".wav");
  FUZZ_REQUIRE(file == parsed.wavefile);
  CheckRanges();
  // Further files are arguments of the line that begin with no '-'; -w is
  // there when its word is.
  for (const std::string& more : parsed.moreFiles) {
    FUZZ_REQUIRE(more.empty() || more[0] != '-');
    FUZZ_REQUIRE(std::find(args.begin() + 2, args.end(), more) != args.end());
  }
  const auto isWrite = [](const std::string& a) { return Lower(a) == "-w" || Lower(a) == "-write"; };
  FUZZ_REQUIRE(parsed.writeToFile == std::any_of(args.begin() + 2, args.end(), isWrite));

  // The points fitted to a wave whose size comes from the input, then the
  // sample header made of them.
  const auto dataBytes = static_cast<std::uint32_t>(inputSize * 2654435761u);
  FitPoints(parsed, dataBytes);
  std::uint8_t h[kSampleHeaderBytes];
  BuildSampleHeader(h, SampleParams(parsed), 44100, dataBytes);
  FUZZ_REQUIRE(h[0] == 0xF0 && h[128] == 0xF7);
  for (int i = 1; i < kSampleHeaderBytes - 1; ++i) FUZZ_REQUIRE(h[i] < 0x80);
}

std::string Spelled(const char* word, const char* longWord, std::uint8_t how) {
  std::string w = (how & 1) != 0 ? longWord : word;
  if ((how & 2) != 0)
    for (char& c : w)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return w;
}

// value as a user may write it: plainly, after white space, with a plus,
// followed by text that is no digit, or plus a multiple of 2^32.
std::string Formatted(std::int32_t value, Draw& draw) {
  const std::string plain = std::to_string(value);
  switch (draw.Byte() % 5) {
    case 0: return plain;
    case 1: return std::string(" \t\n\v\f\r").substr(draw.Byte() % 6, 1 + draw.Byte() % 3) + plain;
    case 2: return (value >= 0 ? "+" : "") + plain;
    case 3: return plain + std::string(draw.Byte() % 2 != 0 ? "x7" : " 9");
    default:
      return std::to_string(std::uint64_t{static_cast<std::uint32_t>(value)} +
                            (std::uint64_t{1u + draw.Byte() % 3u} << 32));
  }
}

// A line of values drawn from the input, each option given or left out, in
// an order and with fillers drawn too; what each field must come back as.
void CheckFormattedLine(Draw& draw) {
  std::string file = "F";
  for (int n = draw.Byte() % 124; n > 0; --n) file += draw.Char();
  const char* const ends[] = {".wav", ".WAV", ".Wav"};
  file += ends[draw.Byte() % 3];

  std::vector<std::vector<std::string>> options;
  TDumpSettings expected{};
  for (const NumberOption& o : kNumberOptions) {
    const std::int32_t value = Value(o, draw);
    const bool given = draw.Byte() % 4 != 0;
    expected.*(o.field) = given ? Expected(o, value) : o.fallback;
    if (given) options.push_back({Spelled(o.word, o.longWord, draw.Byte()), Formatted(value, draw)});
  }

  // The name starts with a letter, so it is taken for no option word.
  std::string name = "N";
  for (int n = draw.Byte() % 14; n > 0; --n) name += draw.Char();
  options.push_back({Spelled("-a", "-name", draw.Byte()), name});

  const std::pair<const char*, char> replays[] = {{"O", 'O'}, {"o", 'O'}, {"L", 'L'},    {"l", 'L'},
                                                  {"A", 'A'}, {"a", 'A'}, {"loop", 'O'}, {"", 'O'}};
  const auto& replay = replays[draw.Byte() % 8];
  expected.replay = replay.second;
  options.push_back({Spelled("-r", "-replay", draw.Byte()), replay.first});

  const std::pair<const char*, bool> yesNo[] = {{"yes", true}, {"YES", true}, {"Yes", true}, {"1", true},
                                                {"no", false}, {"0", false},  {"y", false},  {"", false}};
  const auto& reverse = yesNo[draw.Byte() % 8];
  expected.reverse = reverse.second ? 'R' : 'N';
  options.push_back({Spelled("-v", "-reverse", draw.Byte()), reverse.first});
  const auto& crossfade = yesNo[draw.Byte() % 8];
  expected.crossfade = crossfade.second ? 255 : 0;
  options.push_back({Spelled("-c", "-crossfade", draw.Byte()), crossfade.first});

  // The output file ends in ".wav" at times: as the value of -w it is no
  // further file.
  const bool write = draw.Byte() % 2 != 0;
  std::string output = "W";
  for (int n = draw.Byte() % 20; n > 0; --n) output += draw.Char();
  if (draw.Byte() % 2 != 0) output += ".wav";
  if (write) options.push_back({Spelled("-w", "-write", draw.Byte()), output});

  for (std::size_t i = options.size() - 1; i > 0; --i) std::swap(options[i], options[draw.Byte() % (i + 1)]);
  std::vector<std::string> args = {"wavlift", file};
  std::vector<std::string> moreFiles;
  for (const auto& option : options) {
    if (draw.Byte() % 4 == 0) {  // a further file, between two options, whatever its name
      const char* const names[] = {".wav", ".WAV", ".wv", ".aiff", ""};
      std::string more = "G";
      for (int n = draw.Byte() % 124 * (1 + draw.Byte() % 3); n > 0; --n) more += draw.Char();
      more += names[draw.Byte() % 5];
      moreFiles.push_back(more);
      args.push_back(more);
    }
    args.insert(args.end(), option.begin(), option.end());
  }
  // A later mention of an option changes nothing: the first one counts.
  if (draw.Byte() % 2 != 0) args.insert(args.end(), {options[draw.Byte() % options.size()][0], "7"});

  FUZZ_REQUIRE(Parse(args) == 1);
  const TDumpSettings& s = parsed;
  FUZZ_REQUIRE(file == s.wavefile);
  for (const NumberOption& o : kNumberOptions) FUZZ_REQUIRE(s.*(o.field) == expected.*(o.field));
  // The name's longest start of at most 10 bytes that ends between two
  // characters: the next one would not fit.
  const std::string kept = s.samplename;
  FUZZ_REQUIRE(name.compare(0, kept.size(), kept) == 0 && kept.size() <= kMaxSamplename);
  FUZZ_REQUIRE(kept.size() == name.size() ||
               kept.size() + Utf8CharacterBytes(name.c_str() + kept.size()) > kMaxSamplename);
  FUZZ_REQUIRE(s.replay == expected.replay);
  FUZZ_REQUIRE(s.reverse == expected.reverse);
  FUZZ_REQUIRE(s.crossfade == expected.crossfade);
  FUZZ_REQUIRE(s.writeToFile == write && s.outputFile == (write ? output : ""));
  FUZZ_REQUIRE(s.moreFiles == moreFiles);

  const char* const helpWords[] = {"-?", "-h", "-H", "-help", "-HeLp", "--help", "--version", "--Version"};
  const std::uint8_t asked = draw.Byte() % 8;
  args.insert(args.begin() + 1 + draw.Byte() % args.size(), helpWords[asked]);
  FUZZ_REQUIRE(Parse(args) == (asked < 6 ? 0 : kVersionAsked) && NothingWritten());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The help screen goes nowhere.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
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
  CheckRawLine(args, size);

  Draw draw(data, size);
  CheckFormattedLine(draw);
  return 0;
}

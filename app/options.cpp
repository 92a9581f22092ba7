#include <algorithm>
#include <cstring>

#include "app/host.h"
#include "app/settings.h"
#include "wave/wave.h"

TDumpSettings DumpSettings;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The whole argument, its case folded, against a word written in that case.
bool EqualsFolded(const char* arg, const char* word, char (*fold)(char)) {
  for (; *arg != '\0' && *word != '\0'; ++arg, ++word)
    if (fold(*arg) != *word) return false;
  return *arg == *word;
}

bool EqualsLower(const char* arg, const char* word) { return EqualsFolded(arg, word, Lower); }
bool EqualsUpper(const char* arg, const char* word) { return EqualsFolded(arg, word, Upper); }

bool IsHelp(const char* arg) {
  return EqualsLower(arg, "-?") || EqualsLower(arg, "-h") || EqualsLower(arg, "-help");
}

// Leading white space, one sign, decimal digits up to the first non-digit;
// no digits reads as 0. Beyond 32 bits the value wraps modulo 2^32.
std::int32_t ReadNumber(const char* text) {
  while (*text == ' ' || (*text >= 9 && *text <= 13)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

// The argument after the first match of either word, from entry 2 on;
// empty text when the match is the last argument. *found tells whether any matched.
const char* FindOption(int argc, const char* const* argv, const char* word, const char* longWord,
                       bool* found) {
  for (int i = 2; i < argc; ++i) {
    if (EqualsLower(argv[i], word) || EqualsLower(argv[i], longWord)) {
      *found = true;
      return i + 1 < argc ? argv[i + 1] : "";
    }
  }
  *found = false;
  return nullptr;
}

// A number option: a readable nonzero value replaces the default.
std::int32_t NumberOption(int argc, const char* const* argv, const char* word, const char* longWord,
                          std::int32_t fallback) {
  bool found;
  const char* value = FindOption(argc, argv, word, longWord, &found);
  if (!found) return fallback;
  const std::int32_t n = ReadNumber(value);
  return n != 0 ? n : fallback;
}

// A yes/no option: "NO" or "0", "YES" or "1", in any case.
template <typename T>
T YesNoOption(int argc, const char* const* argv, const char* word, const char* longWord, T no, T yes) {
  bool found;
  const char* value = FindOption(argc, argv, word, longWord, &found);
  if (found && (EqualsUpper(value, "YES") || EqualsUpper(value, "1"))) return yes;
  return no;
}

void CopyCut(char* out, const char* text, std::size_t max) {
  const std::size_t n = std::min(std::strlen(text), max);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Folder part and extension dropped, then at most 10 characters.
void DefaultName(const char* wavefile, char* out) {
  const char* base = wavefile;
  for (const char* p = wavefile; *p != '\0'; ++p)
    if (std::strchr(kFolderSeparators, *p) != nullptr) base = p + 1;
  const char* dot = std::strrchr(base, '.');
  const std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - base) : std::strlen(base);
  CopyCut(out, base, std::min<std::size_t>(length, kMaxSamplename));
}

bool EndsInWav(const char* file, std::size_t length) {
  return length >= 4 && EqualsLower(file + length - 4, ".wav");
}

// Why the file argument shows the help screen, on standard error; false
// when it is accepted.
bool TellFileArgumentFault(const char* file, std::size_t length) {
  if (length == 0) {
    PrintReason("no wave file given: the first argument names it");
  } else if (length > kMaxWavefile) {
    PrintReason("the wave file's name is longer than %i characters", kMaxWavefile);
  } else if (!EndsInWav(file, length)) {
    PrintReason("%s: the wave file's name does not end in .wav", file);
  } else {
    return false;
  }
  return true;
}

// Whether the option's value is the given word, as its parse compares it.
bool Taken(int argc, const char* const* argv, const char* word, const char* longWord, const char* value) {
  bool found;
  const char* text = FindOption(argc, argv, word, longWord, &found);
  return found && EqualsUpper(text, value);
}

// Whether -p gave a pitch, 960 included, rather than leaving the default.
bool PitchTaken(int argc, const char* const* argv) {
  bool found;
  const char* text = FindOption(argc, argv, "-p", "-pitch", &found);
  const std::int32_t n = found ? ReadNumber(text) : 0;
  return n >= 384 && n <= 1536;
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      ShowHelp();
      return 0;
    }
  }
  const char* file = argc > 1 ? argv[1] : "";
  const std::size_t length = std::strlen(file);
  if (TellFileArgumentFault(file, length)) {
    ShowHelp();
    return 0;
  }

  TDumpSettings s{};
  CopyCut(s.wavefile, file, kMaxWavefile);
  s.midiPort = NumberOption(argc, argv, "-m", "-midiport", 0);
  s.smpNumber = NumberOption(argc, argv, "-n", "-number", 1);

  DefaultName(s.wavefile, s.samplename);
  bool found;
  const char* name = FindOption(argc, argv, "-a", "-name", &found);
  if (found) CopyCut(s.samplename, name, kMaxSamplename);

  s.replay = 'O';
  const char* replay = FindOption(argc, argv, "-r", "-replay", &found);
  if (found) {
    if (EqualsUpper(replay, "L")) s.replay = 'L';
    if (EqualsUpper(replay, "A")) s.replay = 'A';
  }
  s.reverse = YesNoOption(argc, argv, "-v", "-reverse", 'N', 'R');

  const auto notNegative = [](std::int32_t n) { return n < 0 ? 0 : n; };
  s.smpStart = notNegative(NumberOption(argc, argv, "-s", "-start", 0));
  s.smpEnd = notNegative(NumberOption(argc, argv, "-e", "-end", 0));
  s.smpLoop = notNegative(NumberOption(argc, argv, "-l", "-loop", 0));
  s.smpLoudness = NumberOption(argc, argv, "-o", "-loud", 0);
  if (s.smpLoudness < -50 || s.smpLoudness > 50) s.smpLoudness = 0;
  s.smpPitch = NumberOption(argc, argv, "-p", "-pitch", 960);
  if (s.smpPitch < 384 || s.smpPitch > 1536) s.smpPitch = 960;
  s.crossfade = YesNoOption<std::uint8_t>(argc, argv, "-c", "-crossfade", 0, 255);
  FindOption(argc, argv, "-x", "-convert", &s.convert);
  FindOption(argc, argv, "-u", "-useloop", &s.useLoop);
  // What -u must leave as given: a value the parser took, not a default.
  s.given = (s.smpEnd != 0 ? kGivenEnd : 0u) | (s.smpLoop != 0 ? kGivenLoop : 0u) |
            (s.replay != 'O' || Taken(argc, argv, "-r", "-replay", "O") ? kGivenReplay : 0u) |
            (PitchTaken(argc, argv) ? kGivenPitch : 0u);

  DumpSettings = s;
  return 1;
}

void UseSampleLoop() {
  const WaveLoop& loop = LoadedWave.Loop;
  TDumpSettings& s = DumpSettings;
  if (loop.search != LoopSearch::kFound) {
    const char* why = loop.search == LoopSearch::kNoLoop ? "its \"smpl\" chunk holds no loop"
                      : loop.search == LoopSearch::kCut  ? "its \"smpl\" chunk is cut short"
                                                         : "no \"smpl\" chunk";
    PrintReason("%s: %s; -u takes nothing from it", s.wavefile, why);
    return;
  }
  // E is the loop's last frame; values past 32 bits are fitted like any other.
  const auto clip = [](std::uint64_t v) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(v, 0x7FFFFFFF));
  };
  const std::uint64_t end = std::uint64_t{loop.end} + 1;
  if ((s.given & kGivenEnd) == 0) s.smpEnd = clip(end);
  if ((s.given & kGivenLoop) == 0) s.smpLoop = end >= loop.start ? clip(end - loop.start) : 0;
  if ((s.given & kGivenReplay) == 0 && loop.type <= 2) s.replay = loop.type == 1 ? 'A' : 'L';
  // 16 steps a semitone; the fraction rounded to the nearest step.
  const std::uint64_t pitch =
      std::uint64_t{loop.unityNote} * 16 + ((std::uint64_t{loop.pitchFraction} * 16 + (1u << 31)) >> 32);
  if ((s.given & kGivenPitch) == 0 && pitch >= 384 && pitch <= 1536)
    s.smpPitch = static_cast<std::int32_t>(pitch);
}

void FitPoints() {
  const auto count = static_cast<std::int32_t>(LoadedWave.DataBytes / 2);
  TDumpSettings& s = DumpSettings;
  if (s.smpStart <= 0 || s.smpStart >= count) s.smpStart = 0;
  if (s.smpEnd <= 0 || s.smpEnd < s.smpStart || s.smpEnd > count) s.smpEnd = count;
  if (s.smpLoop > s.smpEnd || s.smpLoop < s.smpStart) s.smpLoop = s.smpEnd - 4;
}

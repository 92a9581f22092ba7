#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/settings.h"
#include "wave/wave.h"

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

// A readable nonzero number replaces the default.
std::int32_t NumberOr(const char* value, std::int32_t fallback) {
  const std::int32_t n = value != nullptr ? ReadNumber(value) : 0;
  return n != 0 ? n : fallback;
}

std::int32_t NotNegative(std::int32_t n) { return n < 0 ? 0 : n; }

// "YES" or "1", in any case; anything else, or no value, is no.
bool Yes(const char* value) {
  return value != nullptr && (EqualsUpper(value, "YES") || EqualsUpper(value, "1"));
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

// The argument after the first match of the row's words, from entry 2 on
// (entry 1 is the file); "" when the match is last, nullptr without a match.
const char* FindValue(int argc, const char* const* argv, const char* words) {
  for (int i = 2; i < argc; ++i)
    if (IsOptionWord(argv[i], words)) return i + 1 < argc ? argv[i + 1] : "";
  return nullptr;
}

// Every argument from entry 2 that ends in ".wav", fits wavefile's 128
// characters and never stands right after a word that takes a value: in
// "-a x.wav" x.wav is a name, in "-m 1 -m x.wav" an ignored value.
std::vector<std::string> MoreFiles(int argc, const char* const* argv) {
  std::set<std::string> values;
  for (int i = 2; i + 1 < argc; ++i)
    for (int row = 0; row < kOptionCount; ++row)
      if (kOptions[row].kind == TOptionKind::Value && IsOptionWord(argv[i], kOptions[row].words))
        values.insert(argv[i + 1]);
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]);
    if (length <= kMaxWavefile && EndsInWav(argv[i], length) && values.count(argv[i]) == 0)
      files.emplace_back(argv[i]);
  }
  return files;
}

// -f's value: digits only, 2000 to 65535 Hz (the sampler's sample periods); 0 otherwise.
std::uint32_t ReadRate(const char* text) {
  std::uint32_t rate = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || rate > 65535) return 0;
    rate = rate * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  return rate >= 2000 && rate <= 65535 ? rate : 0;
}

// Whether the option's value is the given word, as its parse compares it.
bool ValueIs(int argc, const char* const* argv, const char* words, const char* value) {
  const char* text = FindValue(argc, argv, words);
  return text != nullptr && EqualsUpper(text, value);
}

// Whether -p gave a pitch, 960 included, rather than leaving the default.
bool PitchTaken(int argc, const char* const* argv) {
  const char* text = FindValue(argc, argv, "-p|-pitch");
  const std::int32_t n = text != nullptr ? ReadNumber(text) : 0;
  return n >= 384 && n <= 1536;
}

}  // namespace

// In the order of the help screen, which is also the order of the scans.
const TOption kOptions[] = {
    {TOptionKind::File, "wavefile", "Path to wave file. 16bit-mono", nullptr, false, false},
    {TOptionKind::Value, "-m|-midiport", "Midi out port. Choose one from this list:",
     [](TDumpSettings& s, const char* v) { s.midiPort = NumberOr(v, 0); }, true, false},
    {TOptionKind::Value, "-n|-number", "Current number of samples in your S900/S950.",
     [](TDumpSettings& s, const char* v) { s.smpNumber = NumberOr(v, 1); }, false, false},
    {TOptionKind::Value, "-a|-name", "AKAI sample name. Max 10 characters.",
     [](TDumpSettings& s, const char* v) {
       if (v != nullptr)
         CopyCut(s.samplename, v, kMaxSamplename);
       else
         DefaultName(s.wavefile, s.samplename);
     },
     false, false},
    {TOptionKind::Value, "-r|-replay", "Replay mode. (O)ne shot | (L)ooping | (A)lternating.",
     [](TDumpSettings& s, const char* v) {
       s.replay = 'O';
       if (v != nullptr && EqualsUpper(v, "L")) s.replay = 'L';
       if (v != nullptr && EqualsUpper(v, "A")) s.replay = 'A';
     },
     false, false},
    {TOptionKind::Value, "-v|-reverse", "Sample reversed. no|yes.",
     [](TDumpSettings& s, const char* v) { s.reverse = Yes(v) ? 'R' : 'N'; }, false, false},
    {TOptionKind::Value, "-s|-start", "Sample start point. Measured in samples.",
     [](TDumpSettings& s, const char* v) { s.smpStart = NotNegative(NumberOr(v, 0)); }, false, false},
    {TOptionKind::Value, "-e|-end", "Sample end point. Measured in samples.",
     [](TDumpSettings& s, const char* v) { s.smpEnd = NotNegative(NumberOr(v, 0)); }, false, false},
    {TOptionKind::Value, "-l|-loop", "Sample loop-length. Measured in samples.",
     [](TDumpSettings& s, const char* v) { s.smpLoop = NotNegative(NumberOr(v, 0)); }, false, false},
    {TOptionKind::Value, "-o|-loud", "Sample loudness. Range: -50 to 50.",
     [](TDumpSettings& s, const char* v) {
       s.smpLoudness = NumberOr(v, 0);
       if (s.smpLoudness < -50 || s.smpLoudness > 50) s.smpLoudness = 0;
     },
     false, false},
    {TOptionKind::Value, "-p|-pitch", "Pitch, in 1/16 semitones (960=C3). Range: 384 to 1536.",
     [](TDumpSettings& s, const char* v) {
       s.smpPitch = NumberOr(v, 960);
       if (s.smpPitch < 384 || s.smpPitch > 1536) s.smpPitch = 960;
     },
     false, false},
    {TOptionKind::Value, "-c|-crossfade", "Velocity crossfade sample. no|yes.",
     [](TDumpSettings& s, const char* v) { s.crossfade = Yes(v) ? 255 : 0; }, false, false},
    {TOptionKind::Help, "-?|-h|-help", "Show this help.", nullptr, false, false},
    {TOptionKind::Value, "-w|-write", "Write the MIDI stream into this file; no port is opened.",
     [](TDumpSettings& s, const char* v) {
       s.writeToFile = v != nullptr;
       s.outputFile = v != nullptr ? v : "";
     },
     false, true},
    {TOptionKind::File, "wavefile ...", "Further wave files, sent as numbers smpNumber + 1, + 2, ...",
     nullptr, false, true},
    {TOptionKind::Flag, "-x|-convert", "Take any PCM or float wave; made 16-bit mono.",
     [](TDumpSettings& s, const char* v) { s.convert = v != nullptr; }, false, true},
    // After -x, which it implies.
    {TOptionKind::Value, "-f|-rate", "Resample to this rate in Hz, 2000 to 65535; implies -x.",
     [](TDumpSettings& s, const char* v) {
       if (v == nullptr) return;
       s.smpRate = ReadRate(v);
       s.rateRefused = s.smpRate == 0;
       s.rateValue = s.rateRefused ? v : "";
       s.convert = s.convert || !s.rateRefused;
     },
     false, true},
    {TOptionKind::Flag, "-u|-useloop", "End, loop, replay and pitch from the smpl chunk.",
     [](TDumpSettings& s, const char* v) { s.useLoop = v != nullptr; }, false, true},
};
const int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

bool IsOptionWord(const char* arg, const char* words) {
  while (*words != '\0') {
    const char* end = std::strchr(words, '|');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - words) : std::strlen(words);
    const char* a = arg;
    std::size_t i = 0;
    while (i < length && *a != '\0' && Lower(*a) == words[i]) ++a, ++i;
    if (i == length && *a == '\0') return true;
    words += length;
    if (*words == '|') ++words;
  }
  return false;
}

int ParseCommandLine(int argc, const char* const* argv, TDumpSettings& settings) {
  for (int i = 1; i < argc; ++i)
    for (int row = 0; row < kOptionCount; ++row)
      if (kOptions[row].kind == TOptionKind::Help && IsOptionWord(argv[i], kOptions[row].words)) return 0;
  const char* file = argc > 1 ? argv[1] : "";
  const std::size_t length = std::strlen(file);
  if (TellFileArgumentFault(file, length)) return 0;

  TDumpSettings s{};
  CopyCut(s.wavefile, file, kMaxWavefile);
  for (int row = 0; row < kOptionCount; ++row)
    if (kOptions[row].kind == TOptionKind::Value || kOptions[row].kind == TOptionKind::Flag)
      kOptions[row].take(s, FindValue(argc, argv, kOptions[row].words));
  s.moreFiles = MoreFiles(argc, argv);
  // What -u must leave as given: a value the parser took, not a default.
  s.given = (s.smpEnd != 0 ? kGivenEnd : 0u) | (s.smpLoop != 0 ? kGivenLoop : 0u) |
            (s.replay != 'O' || ValueIs(argc, argv, "-r|-replay", "O") ? kGivenReplay : 0u) |
            (PitchTaken(argc, argv) ? kGivenPitch : 0u);

  settings = s;
  return 1;
}

void UseSampleLoop(TDumpSettings& s, const TLoadedWave& wave) {
  const WaveLoop& loop = wave.Loop;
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

TDumpSettings SampleSettings(const TDumpSettings& given, std::size_t index) {
  TDumpSettings s = given;
  // Unsigned, so that counting on past 2^31 - 1 wraps instead of overflowing.
  s.smpNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(given.smpNumber) +
                                          static_cast<std::uint32_t>(index));
  if (index > 0) {
    CopyCut(s.wavefile, given.moreFiles[index - 1].c_str(), kMaxWavefile);
    DefaultName(s.wavefile, s.samplename);
  }
  return s;
}

void FitPoints(TDumpSettings& s, std::uint32_t dataBytes) {
  const auto count = static_cast<std::int32_t>(dataBytes / 2);
  if (s.smpStart <= 0 || s.smpStart >= count) s.smpStart = 0;
  if (s.smpEnd <= 0 || s.smpEnd < s.smpStart || s.smpEnd > count) s.smpEnd = count;
  if (s.smpLoop > s.smpEnd || s.smpLoop < s.smpStart) s.smpLoop = s.smpEnd - 4;
}

TSampleParams SampleParams(const TDumpSettings& s) {
  TSampleParams p;
  p.name = s.samplename;
  p.number = s.smpNumber;
  p.replay = s.replay;
  p.reverse = s.reverse;
  p.start = s.smpStart;
  p.end = s.smpEnd;
  p.loop = s.smpLoop;
  p.loudness = s.smpLoudness;
  p.pitch = s.smpPitch;
  p.crossfade = s.crossfade;
  return p;
}

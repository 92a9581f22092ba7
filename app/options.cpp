#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/reason.h"
#include "app/sample_settings.h"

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

// A number as the options read it, and whether the text was that number alone.
struct TNumberText {
  std::int32_t value;
  bool digits;  // at least one, after the white space and the sign
  bool whole;   // nothing after the digits, and the number within 32 bits
};

// Leading white space, one sign, decimal digits up to the first non-digit;
// no digits reads as 0. Beyond 32 bits the value wraps modulo 2^32.
TNumberText ParseNumber(const char* text) {
  while (*text == ' ' || (*text >= 9 && *text <= 13)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  std::uint32_t value = 0;
  std::uint64_t exact = 0;  // stops growing once past the limit
  const char* first = text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const auto digit = static_cast<std::uint32_t>(*text - '0');
    value = value * 10u + digit;
    if (exact <= limit) exact = exact * 10u + digit;
  }
  if (negative) value = 0u - value;
  const bool digits = text != first;
  return {static_cast<std::int32_t>(value), digits, digits && *text == '\0' && exact <= limit};
}

std::int32_t ReadNumber(const char* text) { return ParseNumber(text).value; }

// A readable nonzero number replaces the default.
std::int32_t NumberOr(const char* value, std::int32_t fallback) {
  const std::int32_t n = value != nullptr ? ReadNumber(value) : 0;
  return n != 0 ? n : fallback;
}

std::int32_t NotNegative(std::int32_t n) { return n < 0 ? 0 : n; }

// Digits only, with no sign and no more than fit: a port of a list or a
// place in the sampler's memory, where 0 is a value; -1 for anything else.
std::int32_t PortNumber(const char* text) {
  if (*text == '\0') return -1;
  std::int64_t n = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || n > 99999) return -1;
    n = n * 10 + (*text - '0');
  }
  return static_cast<std::int32_t>(n);
}

// "YES" or "1", in any case; anything else, or no value, is no.
bool Yes(const char* value) {
  return value != nullptr && (EqualsUpper(value, "YES") || EqualsUpper(value, "1"));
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

// -g with a list: the folder the samples go into.
bool TellFolderArgumentFault(std::size_t length) {
  if (length == 0)
    PrintReason("no folder given: the first argument names the one the samples go into");
  else if (length > kMaxWavefile)
    PrintReason("the folder's name is longer than %i characters", kMaxWavefile);
  else
    return false;
  return true;
}

// The entry of the first match of the row's words, from entry 2 on (entry 1
// is the file); argc without a match.
int FirstMatch(int argc, const char* const* argv, const char* words) {
  int i = 2;
  while (i < argc && !IsOptionWord(argv[i], words)) ++i;
  return i;
}

// The argument after the first match of the row's words; "" when the match
// is last, nullptr without a match.
const char* FindValue(int argc, const char* const* argv, const char* words) {
  const int i = FirstMatch(argc, argv, words);
  return i >= argc ? nullptr : i + 1 < argc ? argv[i + 1] : "";
}

// The row that has arg among its words, or nullptr.
const TOption* RowOfWord(const char* arg) {
  for (int row = 0; row < kOptionCount; ++row)
    if (kOptions[row].kind != TOptionKind::kFile && IsOptionWord(arg, kOptions[row].words))
      return &kOptions[row];
  return nullptr;
}

// The Help or Version row an argument asks for, or nullptr: a help word
// also with one more leading dash, "--help" as other programs take it.
const TOption* AskedRow(const char* arg) {
  for (int row = 0; row < kOptionCount; ++row) {
    const TOption& o = kOptions[row];
    if (o.kind == TOptionKind::kVersion && IsOptionWord(arg, o.words)) return &o;
    if (o.kind == TOptionKind::kHelp &&
        (IsOptionWord(arg, o.words) || (arg[0] == '-' && IsOptionWord(arg + 1, o.words))))
      return &o;
  }
  return nullptr;
}

// Whether entry i stands where an option's value does: right after a word of
// an option that takes one, be that word itself a value or a repeat.
bool IsValuePosition(const char* const* argv, int i) {
  const TOption* before = i > 2 ? RowOfWord(argv[i - 1]) : nullptr;
  return before != nullptr && before->kind == TOptionKind::kValue;
}

// "O, L or A" of "O|L|A".
std::string ChoicesText(const char* choices) {
  std::string text = choices;
  const std::size_t last = text.rfind('|');
  if (last != std::string::npos) text.replace(last, 1, " or ");
  for (std::size_t bar; (bar = text.find('|')) != std::string::npos;) text.replace(bar, 1, ", ");
  return text;
}

// Why the value after the word (nullptr: the word is last) is not taken as
// typed, as a warning; nothing when it is.
void WarnValue(const TOption& row, const char* word, const char* value) {
  const TOptionNotes& notes = row.notes;
  if (notes.value == TValueKind::kPath) return;  // a missing file fails the run with its reason
  if (value == nullptr) {
    if (notes.value == TValueKind::kName)
      PrintReason("warning: %s: no value; the sample name is empty", word);
    else
      PrintReason("warning: %s: no value; %s is used", word, notes.fallback);
    return;
  }
  if (notes.value == TValueKind::kName) {
    if (std::strlen(value) <= kMaxSamplename) return;
    TDumpSettings taken{};
    row.take(taken, value);
    PrintReason("warning: %s %s: longer than %i characters; the sample name is \"%s\"", word, value,
                kMaxSamplename, taken.samplename);
    return;
  }
  if (notes.value == TValueKind::kLetters) {
    if (!IsOptionWord(value, notes.choices))
      PrintReason("warning: %s %s: not %s; %s is used", word, value, ChoicesText(notes.choices).c_str(),
                  notes.fallback);
    return;
  }
  const TNumberText read = ParseNumber(value);
  TDumpSettings taken{};
  row.take(taken, value);
  if (!taken.midiAddress.empty()) return;  // -m's port address: no number in it to read
  const std::int32_t used = taken.*notes.number;
  const char* why = !read.digits         ? "not a number"
                    : used == read.value ? nullptr
                    : read.value == 0    ? "0 counts as no value"
                                         : "out of range";
  if (why != nullptr)
    PrintReason("warning: %s %s: %s; %s is used", word, value, why, notes.fallback);
  else if (!read.whole)
    PrintReason("warning: %s %s: read as %li", word, value, static_cast<long>(used));
}

// A later match of an option that takes a value: the first one counts.
void WarnRepeat(int argc, const char* const* argv, int first, int later) {
  // "-a Bass", '-a ""' for an empty value, "-a" for none.
  const auto given = [&](int i) {
    const std::string value = i + 1 >= argc          ? ""
                              : *argv[i + 1] == '\0' ? " \"\""
                                                     : std::string(" ") + argv[i + 1];
    return argv[i] + value;
  };
  PrintReason("warning: %s: the option is given more than once; the first, %s, is used", given(later).c_str(),
              given(first).c_str());
}

// Whether b is a one letter away from a: one changed, added or dropped, or
// two neighbours swapped.
bool OneEditApart(const std::string& a, const std::string& b) {
  if (a.size() > b.size()) return OneEditApart(b, a);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (a.size() < b.size()) return a.compare(i, std::string::npos, b, i + 1, std::string::npos) == 0;
  if (i == a.size()) return false;  // the same
  const bool swapped = i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i];
  return a.compare(i + (swapped ? 2 : 1), std::string::npos, b, i + (swapped ? 2 : 1), std::string::npos) ==
         0;
}

// Whether a word typed (dashes gone, lower case) is near an option's word:
// the same with other dashes, or from 3 letters one inside the other or one
// letter apart.
bool Near(const std::string& typed, const std::string& word) {
  if (typed == word) return true;
  if (typed.size() < 3 || word.size() < 3) return false;
  return word.find(typed) != std::string::npos || typed.find(word) != std::string::npos ||
         OneEditApart(typed, word);
}

// The '|'-separated words of a row, without their leading dashes.
std::vector<std::string> BareWords(const char* words) {
  std::vector<std::string> bare;
  for (const char* w = words;; ++w) {
    w += std::strspn(w, "-");
    const std::size_t length = std::strcspn(w, "|");
    bare.emplace_back(w, length);
    w += length;
    if (*w == '\0') return bare;
  }
}

// " (ports: -m)" for each option with a word near the argument; for
// "-n=5" the form meant, " (sample number: -n 5)". A hint names the first
// word of a letter: "-h", not "-?".
std::string Hint(const char* arg) {
  const char* bare = arg + std::strspn(arg, "-");
  std::string typed;
  for (const char* p = bare; *p != '\0'; ++p) typed += Lower(*p);
  const auto named = [](const TOption& o) {
    for (const std::string& w : BareWords(o.words))
      if (std::isalpha(static_cast<unsigned char>(w[0]))) return std::string(o.notes.topic) + ": -" + w;
    return std::string();
  };
  const char* equals = std::strchr(bare, '=');
  if (equals != nullptr) {
    const TOption* row = RowOfWord(("-" + typed.substr(0, static_cast<std::size_t>(equals - bare))).c_str());
    if (row != nullptr)
      return " (" + named(*row) + (row->kind == TOptionKind::kValue ? std::string(" ") + (equals + 1) : "") +
             ")";
  }
  std::string hints;
  for (int row = 0; row < kOptionCount; ++row) {
    if (kOptions[row].notes.topic == nullptr) continue;
    const std::vector<std::string> words = BareWords(kOptions[row].words);
    if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return Near(typed, w); }))
      hints += (hints.empty() ? "" : ", ") + named(kOptions[row]);
  }
  return hints.empty() ? "" : " (" + hints + ")";
}

// Whether arg is a word beginning with '-' that no option takes but that is
// near the word of an option taking a value: "--number" in "--number 5".
bool NearValueWord(const char* arg) {
  if (arg[0] != '-' || RowOfWord(arg) != nullptr) return false;
  const char* bare = arg + std::strspn(arg, "-");
  if (std::strchr(bare, '=') != nullptr) return false;  // "-n=5" carries its value
  std::string typed;
  for (const char* p = bare; *p != '\0'; ++p) typed += Lower(*p);
  for (int row = 0; row < kOptionCount; ++row) {
    if (kOptions[row].kind != TOptionKind::kValue) continue;
    for (const std::string& w : BareWords(kOptions[row].words))
      if (Near(typed, w)) return true;
  }
  return false;
}

// Every argument from entry 2 that does not begin with '-' and is not a
// value by its position, whatever its name and length: in "-a x.wav" x.wav
// is a name, in "-m 1 -m x.wav" an ignored value, in "-port 3" the value of
// a mistyped option, ignored with it. A file that is no wave fails the run
// with its reason before anything is sent.
std::vector<std::string> MoreFiles(int argc, const char* const* argv) {
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i)
    if (argv[i][0] != '-' && !IsValuePosition(argv, i) && !(i > 2 && NearValueWord(argv[i - 1])))
      files.emplace_back(argv[i]);
  return files;
}

// -f's value: digits only, 2000 to 65535 Hz (the sampler's sample periods); 0 otherwise.
std::uint32_t ReadRate(const char* text) {
  std::uint32_t rate = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || rate > kSamplerMaxRate) return 0;
    rate = rate * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  return rate >= kSamplerMinRate && rate <= kSamplerMaxRate ? rate : 0;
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

namespace {

constexpr TOptionNotes kNoNotes{nullptr, TValueKind::kNone, nullptr, nullptr, nullptr};
// What Yes and the parse of no take: anything else is no.
constexpr const char* kNoYes = "no|yes|0|1";

}  // namespace

// In the order of the help screen, which is also the order of the scans.
const TOption kOptions[] = {
    {TOptionKind::kFile, "wavefile", "Path to wave file. 16bit-mono", nullptr, TListedPorts::kNone, false,
     kNoNotes},
    {TOptionKind::kValue,
     "-m|-midiport",
     "Midi out port. Choose one from this list:",
     [](TDumpSettings& s, const char* v) {
       s.midiPort = NumberOr(v, 0);
       s.midiAddress = v != nullptr && IsPortAddress(v) ? v : "";
     },
     TListedPorts::kOutputs,
     false,
     {"ports", TValueKind::kNumber, "port 0", &TDumpSettings::midiPort, nullptr}},
    {TOptionKind::kValue,
     "-n|-number",
     "Current number of samples in your S900/S950.",
     // 0 is the sampler's first place: any number read counts, 0 too.
     [](TDumpSettings& s, const char* v) {
       s.smpNumber = v != nullptr && ParseNumber(v).digits ? ReadNumber(v) : 1;
     },
     TListedPorts::kNone,
     false,
     {"sample number", TValueKind::kNumber, "sample number 1", &TDumpSettings::smpNumber, nullptr}},
    {TOptionKind::kValue,
     "-a|-name",
     "AKAI sample name. Max 10 characters.",
     [](TDumpSettings& s, const char* v) {
       if (v != nullptr)
         CutSampleName(s.samplename, v);
       else
         DefaultName(s.wavefile.c_str(), s.samplename);
     },
     TListedPorts::kNone,
     false,
     {"sample name", TValueKind::kName, nullptr, nullptr, nullptr}},
    {TOptionKind::kValue,
     "-r|-replay",
     "Replay mode. (O)ne shot | (L)ooping | (A)lternating.",
     [](TDumpSettings& s, const char* v) {
       s.replay = 'O';
       if (v != nullptr && EqualsUpper(v, "L")) s.replay = 'L';
       if (v != nullptr && EqualsUpper(v, "A")) s.replay = 'A';
     },
     TListedPorts::kNone,
     false,
     {"replay mode", TValueKind::kLetters, "replay mode O", nullptr, "O|L|A"}},
    {TOptionKind::kValue,
     "-v|-reverse",
     "Sample reversed. no|yes.",
     [](TDumpSettings& s, const char* v) { s.reverse = Yes(v) ? 'R' : 'N'; },
     TListedPorts::kNone,
     false,
     {"reverse", TValueKind::kLetters, "reverse no", nullptr, kNoYes}},
    {TOptionKind::kValue,
     "-s|-start",
     "Sample start point. Measured in samples.",
     [](TDumpSettings& s, const char* v) { s.smpStart = NotNegative(NumberOr(v, 0)); },
     TListedPorts::kNone,
     false,
     {"start point", TValueKind::kNumber, "start point 0", &TDumpSettings::smpStart, nullptr}},
    {TOptionKind::kValue,
     "-e|-end",
     "Sample end point. Measured in samples.",
     [](TDumpSettings& s, const char* v) { s.smpEnd = NotNegative(NumberOr(v, 0)); },
     TListedPorts::kNone,
     false,
     {"end point", TValueKind::kNumber, "the end of the wave", &TDumpSettings::smpEnd, nullptr}},
    {TOptionKind::kValue,
     "-l|-loop",
     "Sample loop-length. Measured in samples.",
     [](TDumpSettings& s, const char* v) { s.smpLoop = NotNegative(NumberOr(v, 0)); },
     TListedPorts::kNone,
     false,
     {"loop length", TValueKind::kNumber, "loop length 0", &TDumpSettings::smpLoop, nullptr}},
    {TOptionKind::kValue,
     "-o|-loud",
     "Sample loudness. Range: -50 to 50.",
     [](TDumpSettings& s, const char* v) {
       s.smpLoudness = NumberOr(v, 0);
       if (s.smpLoudness < -50 || s.smpLoudness > 50) s.smpLoudness = 0;
     },
     TListedPorts::kNone,
     false,
     {"loudness", TValueKind::kNumber, "loudness 0", &TDumpSettings::smpLoudness, nullptr}},
    {TOptionKind::kValue,
     "-p|-pitch",
     "Pitch, in 1/16 semitones (960=C3). Range: 384 to 1536.",
     [](TDumpSettings& s, const char* v) {
       s.smpPitch = NumberOr(v, 960);
       if (s.smpPitch < 384 || s.smpPitch > 1536) s.smpPitch = 960;
     },
     TListedPorts::kNone,
     false,
     {"pitch", TValueKind::kNumber, "pitch 960", &TDumpSettings::smpPitch, nullptr}},
    {TOptionKind::kValue,
     "-c|-crossfade",
     "Velocity crossfade sample. no|yes.",
     [](TDumpSettings& s, const char* v) { s.crossfade = Yes(v) ? 255 : 0; },
     TListedPorts::kNone,
     false,
     {"crossfade", TValueKind::kLetters, "crossfade no", nullptr, kNoYes}},
    {TOptionKind::kHelp,
     "-?|-h|-help",
     "Show this help.",
     nullptr,
     TListedPorts::kNone,
     false,
     {"help", TValueKind::kNone, nullptr, nullptr, nullptr}},
    {TOptionKind::kValue,
     "-w|-write",
     "Write the MIDI stream into this file; no port is opened.",
     [](TDumpSettings& s, const char* v) {
       s.writeToFile = v != nullptr;
       s.outputFile = v != nullptr ? v : "";
     },
     TListedPorts::kNone,
     true,
     {"output file", TValueKind::kPath, nullptr, nullptr, nullptr}},
    {TOptionKind::kFile, "wavefile ...", "Further wave files, sent as numbers smpNumber + 1, + 2, ...",
     nullptr, TListedPorts::kNone, true, kNoNotes},
    {TOptionKind::kFlag,
     "-x|-convert",
     "Take any PCM or float wave; made 16-bit mono.",
     [](TDumpSettings& s, const char* v) { s.convert = v != nullptr; },
     TListedPorts::kNone,
     true,
     {"conversion", TValueKind::kNone, nullptr, nullptr, nullptr}},
    // After -x, which it implies.
    {TOptionKind::kValue,
     "-f|-rate",
     "Resample to this rate in Hz, 2000 to 65535; implies -x.",
     [](TDumpSettings& s, const char* v) {
       if (v == nullptr) return;
       s.smpRate = ReadRate(v);
       s.rateRefused = s.smpRate == 0;
       s.rateValue = s.rateRefused ? v : "";
       s.convert = s.convert || !s.rateRefused;
     },
     TListedPorts::kNone,
     true,
     // A value that is no rate is refused before anything opens.
     {"rate", TValueKind::kPath, nullptr, nullptr, nullptr}},
    {TOptionKind::kFlag,
     "-u|-useloop",
     "End, loop, replay and pitch from the smpl chunk.",
     [](TDumpSettings& s, const char* v) { s.useLoop = v != nullptr; },
     TListedPorts::kNone,
     true,
     {"smpl loop", TValueKind::kNone, nullptr, nullptr, nullptr}},
    {TOptionKind::kValue,
     "-i|-midiin",
     "Midi in port: the sampler answers each block. One of these:",
     [](TDumpSettings& s, const char* v) {
       s.listen = v != nullptr;
       s.midiInValue = v != nullptr ? v : "";
       s.midiInPort = v != nullptr ? PortNumber(v) : -1;
     },
     TListedPorts::kInputs,
     true,
     // A value that is no port fails the run with its reason.
     {"input ports", TValueKind::kPath, nullptr, nullptr, nullptr}},
    {TOptionKind::kValue,
     "-g|-get",
     "Receive smpNumber (as -n) into wavefile; 0-3,7|all: folder.",
     [](TDumpSettings& s, const char* v) {
       s.get = v != nullptr;
       s.getValue = v != nullptr ? v : "";
       const bool taken = v != nullptr && ReadGetList(v, &s.getList, &s.getFault);
       s.getNumber = taken && !s.getList.folder ? s.getList.numbers[0] : -1;
     },
     TListedPorts::kNone,
     true,
     // A value that is no sample number is refused before any port opens.
     {"receiving", TValueKind::kPath, nullptr, nullptr, nullptr}},
    {TOptionKind::kVersion,
     "--version",
     "Show the version.",
     nullptr,
     TListedPorts::kNone,
     true,
     {"version", TValueKind::kNone, nullptr, nullptr, nullptr}},
};
const int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

bool IsOptionWord(const char* arg, const char* words) {
  while (*words != '\0') {
    const char* end = std::strchr(words, '|');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - words) : std::strlen(words);
    const char* a = arg;
    std::size_t i = 0;
    while (i < length && *a != '\0' && Lower(*a) == Lower(words[i])) ++a, ++i;
    if (i == length && *a == '\0') return true;
    words += length;
    if (*words == '|') ++words;
  }
  return false;
}

void WarnIgnoredArguments(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    const TOption* row = RowOfWord(argv[i]);
    if (row != nullptr) {
      // Only the first match of an option counts, and so only its value.
      const int first = FirstMatch(argc, argv, row->words);
      if (row->kind == TOptionKind::kValue && first == i)
        WarnValue(*row, argv[i], i + 1 < argc ? argv[i + 1] : nullptr);
      else if (row->kind == TOptionKind::kValue)
        WarnRepeat(argc, argv, first, i);
    } else if (argv[i][0] == '-' && !IsValuePosition(argv, i)) {
      PrintReason("warning: %s is not an option; ignored%s", argv[i], Hint(argv[i]).c_str());
    }
  }
}

int ParseCommandLine(int argc, const char* const* argv, TDumpSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    const TOption* asked = AskedRow(argv[i]);
    if (asked != nullptr) return asked->kind == TOptionKind::kHelp ? 0 : kVersionAsked;
  }
  const char* file = argc > 1 ? argv[1] : "";
  const std::size_t length = std::strlen(file);
  // -g's value first: a value it refuses is refused whatever the file
  // argument, and a list takes a folder, which the .wav rule does not fit.
  const TGetTarget get = GetTarget(FindValue(argc, argv, "-g|-get"));
  if (get == TGetTarget::kWaveFile && TellFileArgumentFault(file, length)) return 0;
  if (get == TGetTarget::kFolder && TellFolderArgumentFault(length)) return 0;

  WarnIgnoredArguments(argc, argv);

  TDumpSettings s{};
  s.wavefile = file;
  for (int row = 0; row < kOptionCount; ++row)
    if (kOptions[row].kind == TOptionKind::kValue || kOptions[row].kind == TOptionKind::kFlag)
      kOptions[row].take(s, FindValue(argc, argv, kOptions[row].words));
  s.moreFiles = MoreFiles(argc, argv);
  // What -u must leave as given: a value the parser took, not a default.
  s.given = (s.smpEnd != 0 ? kGivenEnd : 0u) | (s.smpLoop != 0 ? kGivenLoop : 0u) |
            (s.replay != 'O' || ValueIs(argc, argv, "-r|-replay", "O") ? kGivenReplay : 0u) |
            (PitchTaken(argc, argv) ? kGivenPitch : 0u);

  settings = s;
  return 1;
}

bool WritesToStandardOutput(int argc, const char* const* argv) {
  const char* file = FindValue(argc, argv, "-w|-write");
  return file != nullptr && std::strcmp(file, "-") == 0;
}

bool IsPortAddress(const std::string& text) {
  const std::size_t colon = text.find(':');
  const auto digits = [&](std::size_t from, std::size_t to) {
    if (from >= to || to - from > 5) return false;
    for (std::size_t i = from; i < to; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  return colon != std::string::npos && digits(0, colon) && digits(colon + 1, text.size());
}

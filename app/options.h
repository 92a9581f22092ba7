// The option table, and the parser and the warnings that read the command
// line by it.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"

// One row of the option table: the words the parser matches and the line
// the help screen shows for them.
enum class TOptionKind {
  kFile,     // wave file arguments, not a word
  kValue,    // a word and the argument after it
  kFlag,     // a word alone
  kHelp,     // a word that shows the help screen
  kVersion,  // a word that shows the version
};

enum class TListedPorts { kNone, kOutputs, kInputs };

// How the warnings on standard error judge the value of a kValue row.
enum class TValueKind {
  kNone,     // kFile, kFlag and kHelp rows
  kNumber,   // read as a number into TOptionNotes::number
  kLetters,  // one of TOptionNotes::choices, in any case
  kName,     // text of up to kMaxSamplename characters
  kPath,     // any text; a missing one fails the run
};

// What the warnings about an argument that is ignored or not taken as typed
// know of an option.
struct TOptionNotes {
  const char* topic;  // in the hint for a word near one of the option's: "ports" in "(ports: -m)"
  TValueKind value;
  const char* fallback;                 // what a value not taken leaves: "port 0"
  std::int32_t TDumpSettings::*number;  // kNumber: the field the value goes to
  const char* choices;                  // kLetters: the values taken, '|'-separated
};

struct TOption {
  TOptionKind kind;
  const char* words;        // "-m|-midiport": every word the option has, as the help screen shows them
  const char* description;  // the help line after the colon
  // kValue and kFlag rows: sets the field from the argument after the first
  // match, "" when the match is the last argument, nullptr when no argument
  // matches (a flag looks only at whether it matched).
  void (*take)(TDumpSettings& s, const char* value);
  TListedPorts listsPorts;  // the port list that follows the line
  bool more;                // listed under "More options:"
  TOptionNotes notes;
};

extern const TOption kOptions[];
extern const int kOptionCount;

// True when arg, its case folded, is one of the '|'-separated words.
bool IsOptionWord(const char* arg, const char* words);

// One warning line on standard error for each word beginning with '-' that
// no option takes, with a hint where it is near an option's word, and for
// each option whose value is not taken as typed. Standard output, the
// settings and the exit code stay as they are.
void WarnIgnoredArguments(int argc, const char* const* argv);

// 1: settings is complete; 0: the help screen is to be shown (help asked
// for, or the file argument unacceptable: standard error says why);
// kVersionAsked: the version is to be shown. On 0 and kVersionAsked
// settings was not written.
constexpr int kVersionAsked = 2;
int ParseCommandLine(int argc, const char* const* argv, TDumpSettings& settings);

// Whether the line has -w - (the stream to standard output), as the parse
// reads it; looked at before anything is printed.
bool WritesToStandardOutput(int argc, const char* const* argv);

// Whether text is a port address as the sequencer lists it, "client:port".
bool IsPortAddress(const std::string& text);

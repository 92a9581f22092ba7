// The front end: the settings of one dump, the option parser, the help
// screen and run report, and the run sequence that ties a run together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dump/dump.h"
#include "midi/port.h"
#include "wave/wave.h"

class TFileLink;
class TMidiIn;
class TMidiOut;

constexpr int kMaxWavefile = 128;
// The help screen lists the first 12 ports of a direction; -m takes those
// numbers only.
constexpr int kListedPorts = 12;
constexpr int kMaxSamplename = 10;

struct TDumpSettings {
  char wavefile[kMaxWavefile + 1];      // as typed; ends in ".wav" in any case
  char samplename[kMaxSamplename + 1];  // sent padded with spaces
  std::uint8_t crossfade;               // 0 off, 255 on
  char replay;                          // 'O' one shot, 'L' looping, 'A' alternating
  char reverse;                         // 'N' or 'R'
  std::int32_t midiPort;
  std::int32_t smpNumber;
  std::int32_t smpLoop;  // loop length, in samples
  std::int32_t smpStart;
  std::int32_t smpEnd;
  std::int32_t smpLoudness;            // -50 to 50
  std::int32_t smpPitch;               // 1/16 semitones, 960 = C3
  bool convert;                        // -x: any PCM or float wave, made 16-bit mono
  std::uint32_t smpRate;               // -f: resampled to this rate (implies -x); 0 keeps the file's
  bool rateRefused;                    // -f's value is not a rate it takes; the run refuses it
  std::string rateValue;               // -f's value as typed, when refused
  bool useLoop;                        // -u: end, loop, replay and pitch from a "smpl" chunk
  unsigned given;                      // kGiven... bits: options the command line set, which -u leaves
  bool listen;                         // -i: the sampler's answers come in on midiInPort
  std::int32_t midiInPort;             // -1 when -i's value is not a number
  std::string midiInValue;             // -i's value as typed
  bool writeToFile;                    // -w: the stream goes into outputFile, no port is opened
  std::string outputFile;              // as typed; empty when -w had no value
  std::vector<std::string> moreFiles;  // further waves, in command-line order
  bool get;                            // -g: a sample comes from the sampler into wavefile
  std::int32_t getNumber;              // its place in the sampler's memory; -1 when -g's value is not 0-127
  std::string getValue;                // -g's value as typed
};

constexpr unsigned kGivenEnd = 1, kGivenLoop = 2, kGivenReplay = 4, kGivenPitch = 8;

// One row of the option table: the words the parser matches and the line
// the help screen shows for them.
enum class TOptionKind {
  File,   // wave file arguments, not a word
  Value,  // a word and the argument after it
  Flag,   // a word alone
  Help,   // a word that shows the help screen
};

enum class TListedPorts { kNone, kOutputs, kInputs };

// How the warnings on standard error judge the value of a Value row.
enum class TValueKind {
  None,     // File, Flag and Help rows
  Number,   // read as a number into TOptionNotes::number
  Letters,  // one of TOptionNotes::choices, in any case
  Name,     // text of up to kMaxSamplename characters
  Path,     // any text; a missing one fails the run
};

// What the warnings about an argument that is ignored or not taken as typed
// know of an option.
struct TOptionNotes {
  const char* topic;  // in the hint for a word near one of the option's: "ports" in "(ports: -m)"
  TValueKind value;
  const char* fallback;                 // what a value not taken leaves: "port 0"
  std::int32_t TDumpSettings::*number;  // Number: the field the value goes to
  const char* choices;                  // Letters: the values taken, '|'-separated
};

struct TOption {
  TOptionKind kind;
  const char* words;        // "-m|-midiport": every word the option has, as the help screen shows them
  const char* description;  // the help line after the colon
  // Value and Flag rows: sets the field from the argument after the first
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
// for, or the file argument unacceptable: standard error says why), and
// settings was not written.
int ParseCommandLine(int argc, const char* const* argv, TDumpSettings& settings);

// -u: the end, loop, replay and pitch of the wave's "smpl" loop, where the
// command line set none; before FitPoints. One line on stderr when there is
// no loop to take.
void UseSampleLoop(TDumpSettings& settings, const TLoadedWave& wave);

// The settings of sample index (0 the first file) of a run: the number
// counts on from smpNumber, and a further file is named after itself.
TDumpSettings SampleSettings(const TDumpSettings& given, std::size_t index);

// Fits start, end and loop to the sample count of a wave of dataBytes.
void FitPoints(TDumpSettings& settings, std::uint32_t dataBytes);

// What the sample header carries of the settings.
TSampleParams SampleParams(const TDumpSettings& settings);

// The help screen, with the first kListedPorts ports of each direction.
void ShowHelp(const std::vector<TMidiPortInfo>& outputs, const std::vector<TMidiPortInfo>& inputs);
void ListPorts(const std::vector<TMidiPortInfo>& ports);
void PrintReport(const TDumpSettings& settings, const TLoadedWave& wave);

// One line on standard error, "wavlift: " and the formatted text: why a run
// did not do what was asked, or a warning. Standard output stays as it is.
void PrintReason(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Opens port on the component; true when it did not open.
bool OpenPort(TMidiOut& midiOut, std::int32_t port);
// Opens the MIDI out port and, when midiIn is given, the in port after it,
// dropping what waits there: 0, or the exit code after its message, with
// the reason on standard error.
int OpenPorts(const TDumpSettings& settings, TMidiOut& midiOut, TMidiIn* midiIn);
// Opens the temporary file for the output path as typed (-w's, -g's wave
// file), refusing a target that is no regular file or is one of waves: 0,
// or the exit code after its message, with the reason on standard error.
int OpenOutputFile(const char* typed, const std::vector<std::string>& waves, TFileLink& file);

// -g: the sample asked for, received into the wave file; gives the exit
// code. Every refusal comes before a port opens.
int ReceiveToFile(int argc, const char* const* argv, const TDumpSettings& s, TMidiOut& midiOut,
                  TMidiBackend& midi);

// The lines on standard error that tell how the sampler took part in the
// transfer of a sample: its silence, the blocks it asked for again, its
// refusal.
void TellSendReport(const TSendReport& report, const TDumpSettings& settings, std::uint64_t blocks);

// One whole run over the MIDI ports of midi; gives the exit code (app/errors.h).
int RunWavlift(int argc, const char* const* argv, TMidiBackend& midi);

// The front end: the settings of one dump, the option parser, the help
// screen and run report, and the run sequence that ties a run together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dump/dump.h"
#include "midi/port_list.h"
#include "wave/wave.h"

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
  bool writeToFile;                    // -w: the stream goes into outputFile, no port is opened
  std::string outputFile;              // as typed; empty when -w had no value
  std::vector<std::string> moreFiles;  // further waves, in command-line order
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

struct TOption {
  TOptionKind kind;
  const char* words;        // "-m|-midiport": every word the option has, as the help screen shows them
  const char* description;  // the help line after the colon
  // Value and Flag rows: sets the field from the argument after the first
  // match, "" when the match is the last argument, nullptr when no argument
  // matches (a flag looks only at whether it matched).
  void (*take)(TDumpSettings& s, const char* value);
  bool listsPorts;  // the port list follows the line
  bool more;        // listed under "More options:"
};

extern const TOption kOptions[];
extern const int kOptionCount;

// True when arg, its case folded, is one of the '|'-separated words.
bool IsOptionWord(const char* arg, const char* words);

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

// The help screen, with the first kListedPorts output ports.
void ShowHelp(const TPortList& outputs);
void ListPorts(const TPortList& ports);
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

// One whole run; gives the exit code (app/errors.h).
int RunWavlift(int argc, const char* const* argv);

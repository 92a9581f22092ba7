// The front end: the settings of one dump, the option parser, the help
// screen and run report, and the run sequence that ties a run together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dump/messages.h"
#include "dump/sender.h"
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
constexpr int kMaxGetNumber = 127;

// -g's value read: one number (the file argument is the wave file), or a
// list of numbers and ascending ranges joined by commas, or all (the file
// argument is a folder, even for a list of one).
struct TGetList {
  bool folder = false;
  bool all = false;                   // 0 up to the first number that gets no dump
  std::vector<std::uint8_t> numbers;  // in the order given, each once; all: 0 to 127
};

// False, with the reason naming -g, when the value is none of these.
bool ReadGetList(const std::string& value, TGetList* list, std::string* reason);

// What the file argument is for a -g value (nullptr: no -g): the wave file,
// a folder, or nothing, as the value is refused before it is looked at.
enum class TGetTarget { kWaveFile, kFolder, kRefused };
TGetTarget GetTarget(const char* value);

// Numbers as -g takes them, runs of two or more as ranges: "0-3,7".
std::string GetListText(const std::vector<std::uint8_t>& numbers);

struct TDumpSettings {
  std::string wavefile;                 // as typed; the first file ends in ".wav" in any case
  char samplename[kMaxSamplename + 1];  // sent padded with spaces
  std::uint8_t crossfade;               // 0 off, 255 on
  char replay;                          // 'O' one shot, 'L' looping, 'A' alternating
  char reverse;                         // 'N' or 'R'
  std::int32_t midiPort;
  std::string midiAddress;  // -m's value when it is a port address, "client:port"; "" else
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
  std::string midiInValue;             // -i's value as typed; a port address ("client:port") too
  bool writeToFile;                    // -w: the stream goes into outputFile, no port is opened
  std::string outputFile;              // as typed; empty when -w had no value
  std::vector<std::string> moreFiles;  // further waves, in command-line order
  bool get;                            // -g: a sample comes from the sampler into wavefile
  std::int32_t getNumber;              // its place in the sampler's memory; -1 when -g's value is not 0-127
  std::string getValue;                // -g's value as typed
  TGetList getList;                    // -g's value read
  std::string getFault;                // why -g's value is refused; empty when it is taken
};

constexpr unsigned kGivenEnd = 1, kGivenLoop = 2, kGivenReplay = 4, kGivenPitch = 8;

// One row of the option table: the words the parser matches and the line
// the help screen shows for them.
enum class TOptionKind {
  File,     // wave file arguments, not a word
  Value,    // a word and the argument after it
  Flag,     // a word alone
  Help,     // a word that shows the help screen
  Version,  // a word that shows the version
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
// for, or the file argument unacceptable: standard error says why);
// kVersionAsked: the version is to be shown. On 0 and kVersionAsked
// settings was not written.
constexpr int kVersionAsked = 2;
int ParseCommandLine(int argc, const char* const* argv, TDumpSettings& settings);

// Whether the line has -w - (the stream to standard output), as the parse
// reads it; looked at before anything is printed.
bool WritesToStandardOutput(int argc, const char* const* argv);

// The version line, after the banner, for --version.
void ShowVersion();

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

// Whether text is a port address as the sequencer lists it, "client:port".
bool IsPortAddress(const std::string& text);

// Opens port on the component; true when it did not open.
bool OpenPort(TMidiOut& midiOut, std::int32_t port);
// Turns -m's and -i's port addresses into the numbers of the ports listed
// under them (-1 where none is), before OpenPorts.
void ResolveAddresses(TDumpSettings& settings, const TMidiOut& midiOut, const TMidiIn* midiIn);
// Opens the MIDI out port and, when midiIn is given, the in port after it,
// dropping what waits there: 0, or the exit code after its message, with
// the reason on standard error.
// Receiving needs the in port's own device: one that opened another way is
// closed and refused, with who holds it.
int OpenPorts(const TDumpSettings& settings, TMidiOut& midiOut, TMidiIn* midiIn, bool receiving = false);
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

// The front end: the settings of one dump, the option parser, the help
// screen and run report, and the run sequence that ties a run together.
#pragma once

#include <cstdint>

class TMidiOut;

constexpr int kMaxWavefile = 128;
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
  std::int32_t smpLoudness;  // -50 to 50
  std::int32_t smpPitch;     // 1/16 semitones, 960 = C3
  bool convert;              // -x: any PCM or float wave, made 16-bit mono
  bool useLoop;              // -u: end, loop, replay and pitch from a "smpl" chunk
  unsigned given;            // kGiven... bits: options the command line set, which -u leaves
};

constexpr unsigned kGivenEnd = 1, kGivenLoop = 2, kGivenReplay = 4, kGivenPitch = 8;

extern TDumpSettings DumpSettings;
extern TMidiOut* MidiOut;

// 1: DumpSettings is complete; 0: the help screen was shown and nothing set.
int ParseCommandLine(int argc, const char* const* argv);

// -u: the end, loop, replay and pitch of LoadedWave's "smpl" loop, where the
// command line set none; before FitPoints. One line on stderr when there is
// no loop to take.
void UseSampleLoop();

// Fits start, end and loop of DumpSettings to LoadedWave's sample count.
void FitPoints();

void ShowHelp();
void ListPorts();
void PrintReport();

// One line on standard error, "wavlift: " and the formatted text: why a run
// did not do what was asked, or a warning. Standard output stays as it is.
void PrintReason(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Opens midiPort on MidiOut; true when it did not open.
bool OpenPort(std::int32_t port);

// One whole run; gives the exit code: 0 done or help, 1 port, 2 load, 3 format
// or a wave the dump header cannot carry, 4 send, 130 or 143 stopped by SIGINT
// or SIGTERM (128 + the signal).
int RunWavlift(int argc, const char* const* argv);

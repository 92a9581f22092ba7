// The settings of one run, as the command line gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/get_list.h"

constexpr int kMaxWavefile = 128;
// The help screen lists the first 12 ports of a direction; -m takes those
// numbers only.
constexpr int kListedPorts = 12;
constexpr int kMaxSamplename = 10;
constexpr int kMaxGetNumber = 127;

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

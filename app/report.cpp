/*
 * Lays out fixed-column text on standard output from what the caller hands in, and keeps no state
 * between calls. The help screen walks the option table twice, once for each half, and puts a port
 * list under the row of an option that asks for one. The sample report prints the settings as they
 * stand, so they must already be fitted to the wave.
 */
#include "app/report.h"

#include <cstdio>

#include "app/options.h"
#include "wave/wave.h"

namespace {

// Five spaces, the words, and the colon placed so that every description
// starts in column 22.
void PrintOptionLines(bool more, const std::vector<TMidiPortInfo>& outputs,
                      const std::vector<TMidiPortInfo>& inputs) {
  for (int row = 0; row < kOptionCount; ++row) {
    const TOption& o = kOptions[row];
    if (o.more != more) continue;
    // 5 + 13 + 3 makes 21 characters before the description. %-13s pads but does not cut, so
    // longer option words would push their description out of line.
    std::printf("     %-13s : %s\n", o.words, o.description);
    if (o.listsPorts == TListedPorts::kOutputs) ListPorts(outputs);
    if (o.listsPorts == TListedPorts::kInputs) ListPorts(inputs);
  }
}

}  // namespace

void ShowHelp(const std::vector<TMidiPortInfo>& outputs, const std::vector<TMidiPortInfo>& inputs) {
  std::fputs(
      "\nUse: wavlift wavefile [-m|-midiport midiPort] [-n|-number smpNumber]\n"
      "     [-a|-name \"samplename\"] [-r|-replay O|L|A] [-v|-reverse no|yes]\n"
      "     [-s|-start smpStart] [-e|-end smpEnd] [-l|-loop smpLoop]\n"
      "     [-o|-loud smpLoudness] [-p|-pitch smpPitch] [-c|-crossfade no|yes]\n\n"
      "Options:\n",
      stdout);
  PrintOptionLines(false, outputs, inputs);
  std::fputs("\nMore options:\n", stdout);
  PrintOptionLines(true, outputs, inputs);
}

void ShowVersion() { std::printf("wavlift %s\n", WAVLIFT_VERSION); }

// The number shown is the port's index in the vector, 0 to 11 at most; an empty list prints
// nothing.
void ListPorts(const std::vector<TMidiPortInfo>& ports) {
  // 21 spaces: the port lines stand in the description column.
  for (std::size_t i = 0; i < ports.size() && i < std::size_t{kListedPorts}; ++i)
    std::printf("                     (%i) %s\n", static_cast<int>(i), ports[i].name.c_str());
}

namespace {

// An unknown letter gives an empty string, not null, because the result goes straight to a %s.
const char* ReplayWord(char replay) {
  switch (replay) {
    case 'A': return "Alternating";
    case 'L': return "Looping";
    case 'O': return "One shot";
    default: return "";
  }
}

const char* ReverseWord(char reverse) {
  switch (reverse) {
    case 'N': return "no";
    case 'R': return "yes";
    default: return "";
  }
}

}  // namespace

void PrintReport(const TDumpSettings& s, const TLoadedWave& wave) {
  std::printf("\ndumping: %s as [%i] \"%s\"\n\n", s.wavefile.c_str(), s.smpNumber, s.samplename);
  // The byte count is unsigned: a data chunk over 2 GB must not print negative.
  std::printf("       bytes: %-12lu     samples: %-12lu        pitch: %-12i\n",
              static_cast<unsigned long>(wave.DataBytes), static_cast<unsigned long>(wave.DataBytes / 2),
              s.smpPitch);
  std::printf(" replay mode: %-12s    reversed: %-12s     loudness: %-12i\n", ReplayWord(s.replay),
              ReverseWord(s.reverse), s.smpLoudness);
  std::printf("sample start: %-12i  sample end: %-12i  loop-length: %-12i\n\n", s.smpStart, s.smpEnd,
              s.smpLoop);
}

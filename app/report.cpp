#include <cstdarg>
#include <cstdio>

#include "app/settings.h"
#include "midi/midi_out.h"
#include "wave/wave.h"

void ShowHelp() {
  std::fputs(
      "\nUse: wavlift wavefile [-m|-midiport midiPort] [-n|-number smpNumber]\n"
      "     [-a|-name \"samplename\"] [-r|-replay O|L|A] [-v|-reverse no|yes]\n"
      "     [-s|-start smpStart] [-e|-end smpEnd] [-l|-loop smpLoop]\n"
      "     [-o|-loud smpLoudness] [-p|-pitch smpPitch] [-c|-crossfade no|yes]\n\n"
      "Options:\n"
      "     wavefile      : Path to wave file. 16bit-mono\n"
      "     -m|-midiport  : Midi out port. Choose one from this list:\n",
      stdout);
  ListPorts();
  std::fputs(
      "     -n|-number    : Current number of samples in your S900/S950.\n"
      "     -a|-name      : AKAI sample name. Max 10 characters.\n"
      "     -r|-replay    : Replay mode. (O)ne shot | (L)ooping | (A)lternating.\n"
      "     -v|-reverse   : Sample reversed. no|yes.\n"
      "     -s|-start     : Sample start point. Measured in samples.\n"
      "     -e|-end       : Sample end point. Measured in samples.\n"
      "     -l|-loop      : Sample loop-length. Measured in samples.\n"
      "     -o|-loud      : Sample loudness. Range: -50 to 50.\n"
      "     -p|-pitch     : Pitch, in 1/16 semitones (960=C3). Range: 384 to 1536.\n"
      "     -c|-crossfade : Velocity crossfade sample. no|yes.\n"
      "     -?|-h|-help   : Show this help.\n",
      stdout);
}

void ListPorts() {
  // 21 spaces: the port lines stand in the description column.
  for (int i = 0; i < MidiOut->NumDevs(); ++i)
    std::printf("                     (%i) %s\n", i, MidiOut->DevCaps[i].szPname);
}

namespace {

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

void PrintReport() {
  const TDumpSettings& s = DumpSettings;
  std::printf("\ndumping: %s as [%i] \"%s\"\n\n", s.wavefile, s.smpNumber, s.samplename);
  // The byte count is unsigned: a data chunk over 2 GB must not print negative.
  std::printf("       bytes: %-12lu     samples: %-12lu        pitch: %-12i\n",
              static_cast<unsigned long>(LoadedWave.DataBytes),
              static_cast<unsigned long>(LoadedWave.DataBytes / 2), s.smpPitch);
  std::printf(" replay mode: %-12s    reversed: %-12s     loudness: %-12i\n", ReplayWord(s.replay),
              ReverseWord(s.reverse), s.smpLoudness);
  std::printf("sample start: %-12i  sample end: %-12i  loop-length: %-12i\n\n", s.smpStart, s.smpEnd,
              s.smpLoop);
}

void PrintReason(const char* format, ...) {
  std::fputs("wavlift: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

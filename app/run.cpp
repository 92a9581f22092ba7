#include <cstdio>

#include "app/settings.h"
#include "dump/dump.h"
#include "midi/midi_out.h"
#include "wave/wave.h"

TMidiOut* MidiOut = nullptr;

namespace {
// What OpenPort gives: true stands for the failure.
constexpr bool kPortNotOpened = true;
}  // namespace

bool OpenPort(std::int32_t port) {
  MidiOut->SetPort(port);
  // The component keeps its old port for a number it does not have; sending
  // to that port instead would reach a device the user did not ask for.
  if (MidiOut->Port() != port) return kPortNotOpened;
  MidiOut->SetUsing(true);
  return MidiOut->OpenResult != 0;  // nonzero: not opened
}

int RunWavlift(int argc, const char* const* argv) {
  int exitCode = 0;
  MidiOut = new TMidiOut(nullptr);
  std::fputs("\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n", stdout);

  if (ParseCommandLine(argc, argv) != 0) {
    if (OpenPort(DumpSettings.midiPort) == kPortNotOpened) {
      std::printf("\nerror: could not open MIDI out port %i\n", DumpSettings.midiPort);
      exitCode = 1;
    } else if (LoadWave(DumpSettings.wavefile) != 0) {
      std::printf("\nerror: loading wave %s\n", DumpSettings.wavefile);
      exitCode = 2;
    } else {
      if (CheckWaveFormat() < 0) {
        std::fputs("\nerror: only PCM-16bit-mono wave files.\n", stdout);
        exitCode = 3;
      } else {
        FitPoints();
        PrintReport();
        SendDumpHeader(*MidiOut, LoadedWave, DumpSettings.smpNumber);
        WaitMilliseconds(5);
        SendDataPackets(*MidiOut, LoadedWave);
        WaitMilliseconds(1500);
        SendSampleHeader(*MidiOut, LoadedWave, DumpSettings);
        WaitMilliseconds(500);
      }
      FreeWave();
    }
    MidiOut->SetUsing(false);
  }

  delete MidiOut;
  MidiOut = nullptr;
  return exitCode;
}

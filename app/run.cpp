#include <cstdio>

#include "app/settings.h"
#include "app/wave_notes.h"
#include "dump/dump.h"
#include "midi/midi_out.h"
#include "wave/wave.h"

TMidiOut* MidiOut = nullptr;

bool OpenPort(std::int32_t port) {
  MidiOut->SetPort(port);
  // The component keeps its old port for a number it does not have; sending
  // to that port instead would reach a device the user did not ask for.
  if (MidiOut->Port() != port) return true;
  MidiOut->SetUsing(true);
  return MidiOut->OpenResult != 0;
}

int RunWavlift(int argc, const char* const* argv) {
  int exitCode = 0;
  WaveFault fault{};
  MidiOut = new TMidiOut(nullptr);
  std::fputs("\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n", stdout);

  if (ParseCommandLine(argc, argv) != 0) {
    if (OpenPort(DumpSettings.midiPort)) {
      std::printf("\nerror: could not open MIDI out port %i\n", DumpSettings.midiPort);
      exitCode = 1;
    } else if (LoadWave(DumpSettings.wavefile, &fault,
                        WaveReading{DumpSettings.convert, DumpSettings.useLoop}) != 0) {
      std::printf("\nerror: loading wave %s\n", DumpSettings.wavefile);
      TellLoadFault(DumpSettings.wavefile, fault);
      exitCode = 2;
    } else {
      if (fault.converted) TellConversion(fault.original);
      const int format = CheckWaveFormat();
      if (format < 0) {
        std::fputs("\nerror: only PCM-16bit-mono wave files.\n", stdout);
        TellFormat(DumpSettings.wavefile, LoadedWave.Format, format);
        exitCode = 3;
      } else if (!FitsDumpHeader(LoadedWave.Format.SamplesPerSec, LoadedWave.DataBytes)) {
        // The header's 21-bit fields would tell the sampler a wrapped count or period.
        std::fputs("\nerror: wave too long or rate too low for a sample dump.\n", stdout);
        TellDumpLimits(LoadedWave);
        exitCode = 3;
      } else {
        WarnSamplerLimits(LoadedWave);
        if (DumpSettings.useLoop) UseSampleLoop();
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

#include <cstdio>

#include "app/host.h"
#include "app/settings.h"
#include "app/wave_notes.h"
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

namespace {

// Why the port did not open, on standard error.
void PrintOpenReason(std::int32_t port) {
  if (MidiOut->NumDevs() == 0 && port >= 0) {
    PrintReason("this machine has no MIDI output port");
  } else if (MidiOut->Port() != port) {
    PrintReason("no MIDI out port %i: the ports are 0 to %i", port, MidiOut->NumDevs() - 1);
  } else {
    char text[256];
    TMidiOut::ResultText(MidiOut->OpenResult, text, sizeof text);
    PrintReason("MIDI out port %i: %s", port, text);
  }
}

// The three messages and their pauses. Gives the exit code: 0 all sent; 4
// a message failed; 128 + the signal's number when a stop was asked for.
// Nothing is sent after the message that failed or after the stop.
int Transfer(std::int32_t port) {
  SendOutcome sent = SendDumpHeader(*MidiOut, LoadedWave, DumpSettings.smpNumber);
  if (sent == SendOutcome::Taken) {
    WaitMilliseconds(5);
    sent = SendDataPackets(*MidiOut, LoadedWave);
  }
  if (sent == SendOutcome::Taken) {
    WaitMilliseconds(1500);
    sent = SendSampleHeader(*MidiOut, LoadedWave, DumpSettings);
  }
  if (sent == SendOutcome::Taken) {
    WaitMilliseconds(500);
    // A stop that cut the last pause short still ends the run as stopped.
    if (StopRequested() != 0) sent = SendOutcome::Stopped;
  }
  if (sent == SendOutcome::Failed) {
    std::printf("\nerror: sending to MIDI out port %i\n", port);
    char text[256];
    TMidiOut::ResultText(MidiOut->SendResult, text, sizeof text);
    PrintReason("MIDI out port %i: %s", port, text);
    return 4;
  }
  if (sent == SendOutcome::Stopped) {
    std::fputs("\nerror: interrupted\n", stdout);
    PrintReason("interrupted by signal %i; the transfer stopped between two messages", StopRequested());
    return 128 + StopRequested();
  }
  return 0;
}

}  // namespace

int RunWavlift(int argc, const char* const* argv) {
  int exitCode = 0;
  WaveFault fault{};
  MidiOut = new TMidiOut(nullptr);
  std::fputs("\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n", stdout);

  if (ParseCommandLine(argc, argv) != 0) {
    CatchStopSignals();
    if (OpenPort(DumpSettings.midiPort) == kPortNotOpened) {
      std::printf("\nerror: could not open MIDI out port %i\n", DumpSettings.midiPort);
      PrintOpenReason(DumpSettings.midiPort);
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
        exitCode = Transfer(DumpSettings.midiPort);
      }
      FreeWave();
    }
    MidiOut->SetUsing(false);
  }

  delete MidiOut;
  MidiOut = nullptr;
  return exitCode;
}

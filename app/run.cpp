#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/output_file.h"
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
  // A number the component does not have, or one the help screen does not
  // list, would leave the old port: a device the user did not ask for.
  if (port >= kListedPorts || !MidiOut->SetPort(port)) return kPortNotOpened;
  MidiOut->SetUsing(true);
  return MidiOut->OpenResult != 0;  // nonzero: not opened
}

namespace {

// Loads and checks one file into LoadedWave: 0, or the exit code after its
// message, with the reason on standard error.
int LoadChecked(const char* path) {
  WaveFault fault{};
  if (LoadWave(path, &fault, WaveReading{DumpSettings.convert, DumpSettings.useLoop, DumpSettings.smpRate}) !=
      0) {
    std::printf("\nerror: loading wave %s\n", path);
    TellLoadFault(path, fault);
    return 2;
  }
  if (fault.converted) TellConversion(fault.original, LoadedWave.Format.SamplesPerSec);
  const int format = CheckWaveFormat();
  if (format < 0) {
    std::fputs("\nerror: only PCM-16bit-mono wave files.\n", stdout);
    TellFormat(path, LoadedWave.Format, format);
    FreeWave();
    return 3;
  }
  if (!FitsDumpHeader(LoadedWave.Format.SamplesPerSec, LoadedWave.DataBytes)) {
    // The header's 21-bit fields would tell the sampler a wrapped count or period.
    std::fputs("\nerror: wave too long or rate too low for a sample dump.\n", stdout);
    TellDumpLimits(LoadedWave);
    FreeWave();
    return 3;
  }
  WarnSamplerLimits(LoadedWave);
  return 0;
}

// Every file is loaded and checked before the first message goes out, so a
// bad file anywhere on the line sends nothing. Gives 0 or the exit code.
int LoadAll(std::vector<TLoadedWave>& waves) {
  for (std::size_t i = 0; i <= DumpSettings.moreFiles.size(); ++i) {
    const int code = LoadChecked(i == 0 ? DumpSettings.wavefile : DumpSettings.moreFiles[i - 1].c_str());
    if (code != 0) return code;
    waves.push_back(LoadedWave);
    LoadedWave = TLoadedWave{};
  }
  return 0;
}

void FreeAll(std::vector<TLoadedWave>& waves) {
  for (const TLoadedWave& wave : waves) {
    LoadedWave = wave;
    FreeWave();
  }
  waves.clear();
}

// Why the port did not open, on standard error.
void PrintOpenReason(std::int32_t port) {
  const int listed = std::min(MidiOut->NumDevs(), kListedPorts);
  if (listed == 0 && port >= 0) {
    PrintReason("this machine has no MIDI output port");
  } else if (port >= listed) {
    PrintReason("no MIDI out port %i: the ports are 0 to %i", port, listed - 1);
  } else {
    char text[256];
    TMidiOut::ResultText(MidiOut->OpenResult, text, sizeof text);
    PrintReason("MIDI out port %i: %s", port, text);
  }
}

// One sample: the dump header, 5 ms, the packets, 1500 ms, the sample
// header and 500 ms. Nothing is sent after a message that failed or after
// a stop.
SendOutcome Transfer(TMessageSink& sink) {
  SendOutcome sent = SendDumpHeader(sink, LoadedWave, DumpSettings.smpNumber);
  if (sent == SendOutcome::Taken) {
    sink.Pause(5);
    sent = SendDataPackets(sink, LoadedWave);
  }
  if (sent == SendOutcome::Taken) {
    sink.Pause(1500);
    sent = SendSampleHeader(sink, LoadedWave, DumpSettings);
  }
  if (sent == SendOutcome::Taken) {
    sink.Pause(500);
    // A stop that cut the last pause short still ends the run as stopped.
    if (StopRequested() != 0) sent = SendOutcome::Stopped;
  }
  return sent;
}

// For each sample in turn: its report and its transfer, up to the first
// sample that is not sent whole.
SendOutcome SendAll(TMessageSink& sink, const std::vector<TLoadedWave>& waves) {
  const TDumpSettings given = DumpSettings;
  SendOutcome sent = SendOutcome::Taken;
  for (std::size_t i = 0; i < waves.size() && sent == SendOutcome::Taken; ++i) {
    DumpSettings = SampleSettings(given, i);
    LoadedWave = waves[i];
    if (DumpSettings.useLoop) UseSampleLoop();
    FitPoints();
    PrintReport();
    sent = Transfer(sink);
  }
  return sent;
}

// A stop's message; gives its exit code, 128 + the signal's number.
int Interrupted() {
  std::fputs("\nerror: interrupted\n", stdout);
  PrintReason("interrupted by signal %i; the transfer stopped between two messages", StopRequested());
  return 128 + StopRequested();
}

int SendToPort() {
  const std::int32_t port = DumpSettings.midiPort;
  int exitCode = 0;
  if (OpenPort(port) == kPortNotOpened) {
    std::printf("\nerror: could not open MIDI out port %i\n", port);
    PrintOpenReason(port);
    exitCode = 1;
  } else {
    std::vector<TLoadedWave> waves;
    exitCode = LoadAll(waves);
    if (exitCode == 0) {
      TPortSink sink(*MidiOut);
      const SendOutcome sent = SendAll(sink, waves);
      if (sent == SendOutcome::Failed) {
        std::printf("\nerror: sending to MIDI out port %i\n", port);
        char text[256];
        TMidiOut::ResultText(MidiOut->SendResult, text, sizeof text);
        PrintReason("MIDI out port %i: %s", port, text);
        exitCode = 4;
      } else if (sent == SendOutcome::Stopped) {
        exitCode = Interrupted();
      }
    }
    FreeAll(waves);
  }
  MidiOut->SetUsing(false);
  return exitCode;
}

// No port is opened: the file takes the bytes, in the same order, unpaced.
// Only a run that sends everything renames the temporary file over FILE; on
// any other end the sink removes it and FILE stays as it was.
int WriteToFile() {
  const std::string path = DumpSettings.outputFile;
  TFileSink file;
  if (!file.Open(path)) {
    std::printf("\nerror: could not open output file %s\n", path.c_str());
    PrintReason("%s", file.Reason().c_str());
    return 1;
  }
  std::vector<TLoadedWave> waves;
  int exitCode = LoadAll(waves);
  if (exitCode == 0) {
    const SendOutcome sent = SendAll(file, waves);
    if (sent == SendOutcome::Stopped) {
      exitCode = Interrupted();
    } else if (sent == SendOutcome::Failed || !file.Commit()) {
      std::printf("\nerror: writing output file %s\n", path.c_str());
      PrintReason("%s", file.Reason().c_str());
      exitCode = 4;
    }
  }
  FreeAll(waves);
  return exitCode;
}

// A -f value that is not a rate: refused before any port or file opens.
// Gives the exit code.
int RefuseRate(const TDumpSettings& s) {
  std::fputs("\nerror: -f takes a rate from 2000 to 65535 Hz\n", stdout);
  if (s.rateValue.empty())
    PrintReason("-f: no rate given (digits only, 2000 to 65535)");
  else
    PrintReason("-f %s: not a rate in Hz (digits only, 2000 to 65535)", s.rateValue.c_str());
  return 1;
}

}  // namespace

int RunWavlift(int argc, const char* const* argv) {
  int exitCode = 0;
  MidiOut = new TMidiOut(nullptr);
  std::fputs("\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n", stdout);

  if (ParseCommandLine(argc, argv) != 0) {
    CatchStopSignals();
    exitCode = DumpSettings.rateRefused   ? RefuseRate(DumpSettings)
               : DumpSettings.writeToFile ? WriteToFile()
                                          : SendToPort();
  }

  delete MidiOut;
  MidiOut = nullptr;
  return exitCode;
}

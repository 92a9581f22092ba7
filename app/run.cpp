#include <cstdio>
#include <string>
#include <vector>

#include "app/output_file.h"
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

namespace {

// Loads and checks one file into LoadedWave: 0, or the exit code after its message.
int LoadChecked(const char* path) {
  if (LoadWave(path) != 0) {
    std::printf("\nerror: loading wave %s\n", path);
    return 2;
  }
  if (CheckWaveFormat() < 0) {
    std::fputs("\nerror: only PCM-16bit-mono wave files.\n", stdout);
    FreeWave();
    return 3;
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

// One sample: the dump header, 5 ms, the packets, 1500 ms, the sample
// header and 500 ms.
void Transfer(TMessageSink& sink) {
  SendDumpHeader(sink, LoadedWave, DumpSettings.smpNumber);
  sink.Pause(5);
  SendDataPackets(sink, LoadedWave);
  sink.Pause(1500);
  SendSampleHeader(sink, LoadedWave, DumpSettings);
  sink.Pause(500);
}

// Every file is loaded and checked before the first message goes out, so a
// bad file anywhere on the line sends nothing. Then, for each sample in
// turn: its report and its transfer.
int LoadAndSend(TMessageSink& sink) {
  const TDumpSettings given = DumpSettings;
  std::vector<TLoadedWave> waves;
  for (std::size_t i = 0; i <= given.moreFiles.size(); ++i) {
    const int code = LoadChecked(i == 0 ? given.wavefile : given.moreFiles[i - 1].c_str());
    if (code != 0) {
      FreeAll(waves);
      return code;
    }
    waves.push_back(LoadedWave);
    LoadedWave = TLoadedWave{};
  }
  for (std::size_t i = 0; i < waves.size() && StopRequested() == 0; ++i) {
    DumpSettings = SampleSettings(given, i);
    LoadedWave = waves[i];
    FitPoints();
    PrintReport();
    Transfer(sink);
  }
  FreeAll(waves);
  return 0;
}

int SendToPort() {
  int exitCode = 0;
  if (OpenPort(DumpSettings.midiPort) == kPortNotOpened) {
    std::printf("\nerror: could not open MIDI out port %i\n", DumpSettings.midiPort);
    exitCode = 1;
  } else {
    TPortSink port(*MidiOut);
    exitCode = LoadAndSend(port);
  }
  MidiOut->SetUsing(false);
  return exitCode;
}

// No port is opened: the file takes the bytes, in the same order, unpaced.
int WriteToFile() {
  const std::string path = DumpSettings.outputFile;
  TFileSink file;
  if (!file.Open(path)) {
    std::printf("\nerror: could not open output file %s\n", path.c_str());
    PrintReason("%s", file.Reason().c_str());
    return 1;
  }
  const int exitCode = LoadAndSend(file);
  // An interrupted run keeps the file as it was, like a failed one.
  if (exitCode != 0 || StopRequested() != 0) return exitCode;
  if (!file.Commit()) {
    std::printf("\nerror: writing output file %s\n", path.c_str());
    PrintReason("%s", file.Reason().c_str());
    return 4;
  }
  return 0;
}

}  // namespace

int RunWavlift(int argc, const char* const* argv) {
  int exitCode = 0;
  MidiOut = new TMidiOut(nullptr);
  std::fputs("\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n", stdout);

  if (ParseCommandLine(argc, argv) != 0) exitCode = DumpSettings.writeToFile ? WriteToFile() : SendToPort();

  delete MidiOut;
  MidiOut = nullptr;
  return exitCode;
}

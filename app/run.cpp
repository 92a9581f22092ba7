#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/host.h"
#include "app/links.h"
#include "app/output_file.h"
#include "app/settings.h"
#include "app/wave_notes.h"
#include "dump/dump.h"
#include "midi/midi_out.h"
#include "wave/wave.h"

// Lock-free, so a signal handler may store to it.
TStopFlag StopFlag{0};
static_assert(TStopFlag::is_always_lock_free);

namespace {
// What OpenPort gives: true stands for the failure.
constexpr bool kPortNotOpened = true;
}  // namespace

bool OpenPort(TMidiOut& midiOut, std::int32_t port) {
  // A number the component does not have, or one the help screen does not
  // list, would leave the old port: a device the user did not ask for.
  if (port >= kListedPorts || !midiOut.SetPort(port)) return kPortNotOpened;
  midiOut.SetUsing(true);
  return midiOut.OpenResult != 0;  // nonzero: not opened
}

namespace {

// The progress marks on standard output, as the sender reaches each block.
class TMarksPrinter : public TSendObserver {
 public:
  void Marks(int count) override {
    for (; count > 0; --count) std::fputs("|", stdout);
  }
};

// A wave of the run, checked before anything is sent. In a batch only its
// figures stay in memory, and its samples are read again in their turn.
struct TCheckedWave {
  std::string path;
  TLoadedWave wave;
  std::uint64_t fingerprint;  // of the samples as checked
};

// FNV-1a over the samples: a file that changed between the check and its
// turn reads as another wave.
std::uint64_t Fingerprint(const std::vector<std::uint8_t>& data) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : data) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// What the report, the dump and -u take of a wave besides its samples.
bool SameFigures(const TLoadedWave& a, const TLoadedWave& b) {
  const WaveFormat& f = a.Format;
  const WaveFormat& g = b.Format;
  const WaveLoop& l = a.Loop;
  const WaveLoop& m = b.Loop;
  return a.DataBytes == b.DataBytes && f.FormatTag == g.FormatTag && f.Channels == g.Channels &&
         f.SamplesPerSec == g.SamplesPerSec && f.BitsPerSample == g.BitsPerSample && l.search == m.search &&
         l.unityNote == m.unityNote && l.pitchFraction == m.pitchFraction && l.type == m.type &&
         l.start == m.start && l.end == m.end;
}

// Loads and checks one file: 0, or the exit code after its message, with the
// reason on standard error.
int LoadChecked(const char* path, const TDumpSettings& s, TLoadedWave& wave) {
  TWaveRead read = LoadWave(path, WaveReading{s.convert, s.useLoop, s.smpRate});
  if (!read.Loaded()) {
    const int code = Fail(RunError::kNotLoaded, path);
    TellLoadFault(path, read.fault);
    return code;
  }
  if (read.fault.converted) TellConversion(read.fault.original, read.wave.Format.SamplesPerSec);
  const int format = CheckWaveFormat(read.wave);
  if (format < 0) {
    const int code = Fail(RunError::kFormatRefused);
    TellFormat(path, read.wave.Format, format);
    return code;
  }
  if (!FitsDumpHeader(read.wave.Format.SamplesPerSec, read.wave.DataBytes)) {
    // The header's 21-bit fields would tell the sampler a wrapped count or period.
    const int code = Fail(RunError::kTooLongForDump);
    TellDumpLimits(read.wave);
    return code;
  }
  WarnSamplerLimits(read.wave);
  wave = std::move(read.wave);
  return kExitDone;
}

// Every file is loaded and checked before the first message goes out, so a
// bad file anywhere on the line sends nothing. A batch keeps no samples:
// the run holds one wave at a time. Gives 0 or the exit code.
int CheckAll(const TDumpSettings& s, std::vector<TCheckedWave>& waves) {
  const bool batch = !s.moreFiles.empty();
  for (std::size_t i = 0; i <= s.moreFiles.size(); ++i) {
    TCheckedWave checked{i == 0 ? s.wavefile : s.moreFiles[i - 1], {}, 0};
    const int code = LoadChecked(checked.path.c_str(), s, checked.wave);
    if (code != kExitDone) return code;
    checked.fingerprint = Fingerprint(checked.wave.Data);
    if (batch) checked.wave.Data = std::vector<std::uint8_t>();
    waves.push_back(std::move(checked));
  }
  return kExitDone;
}

// A batch's wave, read again for its turn: 0 when it is the wave that was
// checked, else the exit code after the load message.
int ReadAgain(const TDumpSettings& s, TCheckedWave& checked) {
  const char* path = checked.path.c_str();
  TWaveRead read = LoadWave(path, WaveReading{s.convert, s.useLoop, s.smpRate});
  if (!read.Loaded()) {
    const int code = Fail(RunError::kNotLoaded, path);
    TellLoadFault(path, read.fault);
    return code;
  }
  if (!SameFigures(read.wave, checked.wave) || Fingerprint(read.wave.Data) != checked.fingerprint) {
    const int code = Fail(RunError::kNotLoaded, path);
    PrintReason("%s: the file changed after it was checked; nothing more is sent", path);
    return code;
  }
  checked.wave = std::move(read.wave);
  return kExitDone;
}

// For each sample in turn: its report and its transfer, up to the first
// sample that is not sent whole. Gives 0 or the exit code of a wave that
// could not be read again; outcome tells how far the sending got.
int SendAll(TLink& link, const TDumpSettings& given, std::vector<TCheckedWave>& waves, SendOutcome& outcome) {
  TMarksPrinter marks;
  outcome = SendOutcome::Taken;
  for (std::size_t i = 0; i < waves.size() && outcome == SendOutcome::Taken; ++i) {
    TCheckedWave& checked = waves[i];
    if (checked.wave.Data.size() != checked.wave.DataBytes) {
      const int code = ReadAgain(given, checked);
      if (code != kExitDone) return code;
    }
    TDumpSettings s = SampleSettings(given, i);
    if (s.useLoop) UseSampleLoop(s, checked.wave);
    FitPoints(s, checked.wave.DataBytes);
    PrintReport(s, checked.wave);
    outcome = SendSample(link, checked.wave, SampleParams(s), marks, StopFlag);
    checked.wave.Data = std::vector<std::uint8_t>();  // the next wave needs the room
  }
  return kExitDone;
}

// A stop's message; gives its exit code, 128 + the signal's number.
int Interrupted() {
  const int signal = StopFlag.load();
  const int code = Fail(RunError::kInterrupted, signal);
  PrintReason("interrupted by signal %i; the transfer stopped between two messages", signal);
  return code;
}

// The run once its link is ready: the waves checked, then sent over the
// link; the port and the file differ only in the link.
int Transfer(TRunLink& link, const TDumpSettings& s) {
  std::vector<TCheckedWave> waves;
  int code = CheckAll(s, waves);
  if (code != kExitDone) return code;
  SendOutcome sent;
  code = SendAll(link, s, waves, sent);
  if (code != kExitDone) return code;
  if (sent == SendOutcome::Stopped) return Interrupted();
  if (sent == SendOutcome::Failed || !link.Finish()) return link.ReportFailure();
  return kExitDone;
}

// Why the port did not open, on standard error.
void PrintOpenReason(const TMidiOut& midiOut, std::int32_t port) {
  const int listed = std::min(midiOut.NumDevs(), kListedPorts);
  if (listed == 0 && port >= 0) {
    PrintReason("this machine has no MIDI output port");
  } else if (port >= listed) {
    PrintReason("no MIDI out port %i: the ports are 0 to %i", port, listed - 1);
  } else {
    char text[256];
    midiOut.OpenResultText(text, sizeof text);
    PrintReason("MIDI out port %i: %s", port, text);
  }
}

int SendToPort(const TDumpSettings& s, TMidiOut& midiOut) {
  const std::int32_t port = s.midiPort;
  int code;
  if (OpenPort(midiOut, port) == kPortNotOpened) {
    code = Fail(RunError::kPortNotOpened, port);
    PrintOpenReason(midiOut, port);
  } else {
    TPortLink link(midiOut, port, StopFlag);
    code = Transfer(link, s);
  }
  midiOut.SetUsing(false);
  return code;
}

// No port is opened: the file takes the bytes, in the same order, unpaced.
// Only a run that sends everything renames the temporary file over FILE; on
// any other end the link removes it and FILE stays as it was.
int WriteToFile(const TDumpSettings& s) {
  TFileLink file;
  if (!file.Open(s.outputFile)) {
    const int code = Fail(RunError::kOutputNotOpened, s.outputFile.c_str());
    PrintReason("%s", file.Reason().c_str());
    return code;
  }
  return Transfer(file, s);
}

// A -f value that is not a rate: refused before any port or file opens.
// Gives the exit code.
int RefuseRate(const TDumpSettings& s) {
  const int code = Fail(RunError::kRateRefused);
  if (s.rateValue.empty())
    PrintReason("-f: no rate given (digits only, 2000 to 65535)");
  else
    PrintReason("-f %s: not a rate in Hz (digits only, 2000 to 65535)", s.rateValue.c_str());
  return code;
}

}  // namespace

int RunWavlift(int argc, const char* const* argv) {
  TMidiOut midiOut(nullptr);
  std::fputs("\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n", stdout);

  TDumpSettings settings;
  if (ParseCommandLine(argc, argv, settings) == 0) {
    ShowHelp(midiOut.Ports());
    return kExitDone;
  }
  if (settings.rateRefused) return RefuseRate(settings);
  CatchStopSignals();
  return settings.writeToFile ? WriteToFile(settings) : SendToPort(settings, midiOut);
}

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/asked_notes.h"
#include "app/block_list.h"
#include "app/errors.h"
#include "app/host.h"
#include "app/links.h"
#include "app/output_file.h"
#include "app/port_notes.h"
#include "app/progress_line.h"
#include "app/settings.h"
#include "app/wave_notes.h"
#include "dump/link.h"
#include "dump/messages.h"
#include "dump/sender.h"
#include "midi/midi_in.h"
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
  return !midiOut.OpenResult.Ok();
}

namespace {

// The progress marks on standard output as the sender reaches each block,
// and a line on standard error when the sampler falls silent; the progress
// line while the sample goes.
class TSendPrinter : public TSendObserver {
 public:
  TSendPrinter(const TDumpSettings& s, const TProgressCount& count, const TWork& work, bool listens)
      : s_(s), blocks_(work.blocks), line_(count), closed_(listens) {
    line_.Begin(work);
  }
  void Marks(int count) override {
    line_.Marks(count);
    line_.Update(block_ + 1, block_, closed_);
    ++block_;
  }
  // The line goes before the report of the sample.
  void End() { line_.Clear(); }
  // Before a line on standard error that comes after the marks.
  void BeforeReason() { line_.BeforeReason(); }
  void Unanswered(std::uint32_t at) override {
    closed_ = false;
    line_.BeforeReason();
    if (at == 0)
      PrintReason("no reply from the sampler on MIDI in port %i; sample %i sent without handshake",
                  s_.midiInPort, s_.smpNumber);
    else
      PrintReason(
          "no reply from the sampler on MIDI in port %i after block %lu of %llu; the rest of sample %i sent "
          "without handshake",
          s_.midiInPort, static_cast<unsigned long>(at), static_cast<unsigned long long>(blocks_),
          s_.smpNumber);
  }

 private:
  const TDumpSettings& s_;
  std::uint64_t blocks_;
  TProgressLine line_;
  bool closed_;  // the sampler's answers pace the blocks
  std::uint64_t block_ = 0;
};

// A wave of the run, checked before anything is sent. In a batch only its
// figures stay in memory, and its samples are read again in their turn.
struct TCheckedWave {
  std::string path;
  TLoadedWave wave;
  std::uint64_t fingerprint;  // of the samples as checked
  TDumpSettings settings;     // of its sample, fitted to the wave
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

// A stop while a wave was resampled, its message saying what was sent;
// gives its exit code, 128 + the signal's number.
int StoppedResampling(const char* path, const char* sent) {
  const int signal = StopFlag.load();
  const int code = Fail(RunError::kInterrupted, signal);
  PrintReason("interrupted by signal %i while %s was resampled; %s", signal, path, sent);
  return code;
}

// Loads and checks one file: 0, or the exit code after its message, with the
// reason on standard error.
int LoadChecked(const char* path, const TDumpSettings& s, TLoadedWave& wave) {
  TWaveRead read = LoadWave(path, kMaxDumpSamples, WaveReading{s.convert, s.useLoop, s.smpRate, &StopFlag});
  if (read.fault.reason == WaveReason::kStopped) return StoppedResampling(path, "nothing was sent");
  if (!read.Loaded()) {
    const int code = Fail(RunError::kNotLoaded, path);
    TellLoadFault(path, read.fault);
    return code;
  }
  WarnUnknownDataSize(path, read.fault);
  if (read.fault.converted) TellConversion(path, read.fault, read.wave.Format.SamplesPerSec);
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
  // -x keeps the file's rate unless -f gives one.
  WarnSamplerLimits(read.wave, s.convert && s.smpRate == 0);
  wave = std::move(read.wave);
  return kExitDone;
}

// The sample's settings of wave i, -u's loop taken and the points fitted,
// with a line for each value the wave changes.
TDumpSettings FittedSettings(const TDumpSettings& given, std::size_t i, const TLoadedWave& wave) {
  TDumpSettings s = SampleSettings(given, i);
  if (s.useLoop) UseSampleLoop(s, wave);
  const TDumpSettings asked = s;
  FitPoints(s, wave.DataBytes);
  WarnFittedPoints(asked, s, wave);
  WarnSampleName(s);
  return s;
}

// Every file is loaded and checked before the first message goes out, so a
// bad file anywhere on the line sends nothing. A batch keeps no samples:
// the run holds one wave at a time. Gives 0 or the exit code.
int CheckAll(const TDumpSettings& s, std::vector<TCheckedWave>& waves) {
  const bool batch = !s.moreFiles.empty();
  for (std::size_t i = 0; i <= s.moreFiles.size(); ++i) {
    TCheckedWave checked{i == 0 ? s.wavefile : s.moreFiles[i - 1], {}, 0, {}};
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
  TWaveRead read = LoadWave(path, kMaxDumpSamples, WaveReading{s.convert, s.useLoop, s.smpRate, &StopFlag});
  if (read.fault.reason == WaveReason::kStopped)
    return StoppedResampling(path, "it and the samples after it were not sent");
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

// What remains of the run at the start of wave i, open loop.
TWork RunWork(const std::vector<TCheckedWave>& waves, std::size_t i) {
  TWork work{PacketCount(waves[i].wave.DataBytes), SendBlockTime(), SendTailTime()};
  for (std::size_t later = i + 1; later < waves.size(); ++later) {
    work.laterBlocks += PacketCount(waves[later].wave.DataBytes);
    work.laterFixed += SendHeadTime() + SendTailTime();
  }
  return work;
}

// For each sample in turn: its report and its transfer, up to the first
// sample that is not sent whole. Gives 0, or the exit code of a wave that
// could not be read again or of a sampler that refused it; outcome tells
// how far the sending got.
int SendAll(TLink& link, const TDumpSettings& given, std::vector<TCheckedWave>& waves, SendOutcome& outcome) {
  outcome = SendOutcome::Taken;
  for (std::size_t i = 0; i < waves.size() && outcome == SendOutcome::Taken; ++i) {
    TCheckedWave& checked = waves[i];
    if (checked.wave.Data.size() != checked.wave.DataBytes) {
      const int code = ReadAgain(given, checked);
      if (code != kExitDone) return code;
    }
    const TDumpSettings& s = checked.settings;
    PrintReport(s, checked.wave);
    const std::uint64_t blocks = PacketCount(checked.wave.DataBytes);
    TSendPrinter printer(s, {i + 1, waves.size()}, RunWork(waves, i), link.Listens());
    const TSendReport report = SendSample(link, checked.wave, SampleParams(s), printer, StopFlag);
    printer.End();
    outcome = report.outcome;
    // A refusal's message on standard output comes before the lines that tell it.
    if (outcome != SendOutcome::Refused && !report.resent.empty()) printer.BeforeReason();
    const int code = outcome == SendOutcome::Refused ? Fail(RunError::kRefused) : kExitDone;
    TellSendReport(report, s, blocks);
    if (code != kExitDone) return code;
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
  WarnSampleNumbers(s, waves.size());
  // Told before the first mark: between two samples a line would follow the marks.
  for (std::size_t i = 0; i < waves.size(); ++i) waves[i].settings = FittedSettings(s, i, waves[i].wave);
  SendOutcome sent;
  code = SendAll(link, s, waves, sent);
  if (code != kExitDone) return code;
  if (sent == SendOutcome::Stopped) return Interrupted();
  if (sent != SendOutcome::Taken) return link.ReportFailure(sent);
  if (!link.Finish()) return link.ReportFailure(SendOutcome::Failed);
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

// Why the MIDI in port did not open, on standard error.
void PrintInOpenReason(const TMidiIn& midiIn, const TDumpSettings& s) {
  const int listed = std::min(midiIn.NumDevs(), kListedPorts);
  const char* where =
      listed == 0 ? "this machine has no MIDI input port" : "the input ports are listed by wavlift -h";
  if (s.midiInValue.empty()) {
    PrintReason("-i: no port number after it; %s", where);
  } else if (s.midiInPort < 0 && IsPortAddress(s.midiInValue)) {
    PrintReason("no MIDI in port %s: %s", s.midiInValue.c_str(), where);
  } else if (s.midiInPort < 0) {
    PrintReason("-i %s: not a port number; %s", s.midiInValue.c_str(), where);
  } else if (listed == 0) {
    PrintReason("this machine has no MIDI input port");
  } else if (s.midiInPort >= listed) {
    PrintReason("no MIDI in port %i: the ports are 0 to %i", s.midiInPort, listed - 1);
  } else {
    char text[256];
    midiIn.OpenResultText(text, sizeof text);
    PrintReason("MIDI in port %i: %s", s.midiInPort, text);
  }
}

// The input opens after the output; what waits on it then is not an answer.
bool OpenInPort(TMidiIn& midiIn, std::int32_t port) {
  if (port < 0 || port >= kListedPorts || !midiIn.Open(port)) return false;
  midiIn.Discard();
  return true;
}

// The number of the port listed under address; -1 when none is.
std::int32_t ListedAt(const std::vector<TMidiPortInfo>& ports, const std::string& address) {
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (ports[i].address == address) return static_cast<std::int32_t>(i);
  return -1;
}

// The route a port opened by, when not its own device: one line, naming
// the program that holds the device.
void PrintRoute(bool output, std::int32_t port, const std::string& route, const TMidiResult& bypassed) {
  if (!route.empty() && !bypassed.Ok())
    PrintReason("%s", RouteNote(output, std::to_string(port), route, bypassed).c_str());
}

}  // namespace

void ResolveAddresses(TDumpSettings& s, const TMidiOut& midiOut, const TMidiIn* midiIn) {
  if (!s.midiAddress.empty()) s.midiPort = ListedAt(midiOut.DevCaps, s.midiAddress);
  if (midiIn != nullptr && IsPortAddress(s.midiInValue))
    s.midiInPort = ListedAt(midiIn->DevCaps, s.midiInValue);
}

int OpenPorts(const TDumpSettings& s, TMidiOut& midiOut, TMidiIn* midiIn, bool receiving) {
  // An address no port is listed under opens nothing: -1 is a port of its own on Windows.
  if (!s.midiAddress.empty() && s.midiPort < 0) {
    const int code = Fail(RunError::kAddressNotListed, s.midiAddress.c_str());
    PrintReason("no MIDI out port %s: the ports are listed by wavlift -h", s.midiAddress.c_str());
    return code;
  }
  if (OpenPort(midiOut, s.midiPort) == kPortNotOpened) {
    const int code = Fail(RunError::kPortNotOpened, s.midiPort);
    PrintOpenReason(midiOut, s.midiPort);
    return code;
  }
  if (midiIn != nullptr && !OpenInPort(*midiIn, s.midiInPort)) {
    const int code = Fail(RunError::kInPortNotOpened, s.midiInValue.c_str());
    PrintInOpenReason(*midiIn, s);
    return code;
  }
  // The sampler's dump header has no F7: another way than the port's own
  // device never hands it on.
  if (receiving && midiIn != nullptr && !midiIn->Route.empty()) {
    const int code = Fail(RunError::kInPortNotOpened, s.midiInValue.c_str());
    const std::string listed = midiIn->DevCaps[static_cast<std::size_t>(s.midiInPort)].name;
    PrintReason("%s", ReceiveRefusal(std::to_string(s.midiInPort), listed, midiIn->Bypassed).c_str());
    midiIn->Close();
    return code;
  }
  PrintRoute(true, s.midiPort, midiOut.Route, midiOut.Bypassed);
  if (midiIn != nullptr) PrintRoute(false, s.midiInPort, midiIn->Route, midiIn->Bypassed);
  return kExitDone;
}

int OpenOutputFile(const char* typed, const std::vector<std::string>& waves, TFileLink& file) {
  std::string target;
  std::string refused;
  if (FindOutputTarget(typed, waves, &target, &refused) && file.Open(target)) return kExitDone;
  const int code = Fail(RunError::kOutputNotOpened, typed);
  PrintReason("%s", refused.empty() ? file.Reason().c_str() : refused.c_str());
  return code;
}

namespace {

int SendToPort(const TDumpSettings& typed, TMidiOut& midiOut, TMidiBackend& midi) {
  // The input side is looked at only when the sampler is to be heard.
  std::optional<TMidiIn> midiIn;
  if (typed.listen) midiIn.emplace(nullptr, midi);
  TDumpSettings s = typed;
  ResolveAddresses(s, midiOut, midiIn ? &*midiIn : nullptr);
  int code = OpenPorts(s, midiOut, midiIn ? &*midiIn : nullptr);
  if (code == kExitDone) {
    TPortLink link(midiOut, s.midiPort, midiIn ? &*midiIn : nullptr, s.midiInPort, StopFlag);
    code = Transfer(link, s);
  }
  if (midiIn) midiIn->Close();
  midiOut.SetUsing(false);
  return code;
}

// -w -: standard output as TakeStandardOutput gave it; refused on a console.
int OpenStandardOutput(std::FILE* stream, TFileLink& file) {
  if (file.OpenStream(stream)) return kExitDone;
  const int code = Fail(RunError::kOutputNotOpened, "-");
  PrintReason("%s", file.Reason().c_str());
  return code;
}

// No port is opened: the file takes the bytes, in the same order, unpaced.
// Only a run that sends everything renames the temporary file over FILE; on
// any other end the link removes it and FILE stays as it was. The target is
// looked at before anything else: before any wave is read. With -w - the
// bytes go to standard output (stream) as they come.
int WriteToFile(const TDumpSettings& s, std::FILE* stream) {
  std::vector<std::string> inputs{s.wavefile};
  inputs.insert(inputs.end(), s.moreFiles.begin(), s.moreFiles.end());
  TFileLink file;
  const int code = s.outputFile == "-" ? OpenStandardOutput(stream, file)
                                       : OpenOutputFile(s.outputFile.c_str(), inputs, file);
  return code != kExitDone ? code : Transfer(file, s);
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

void TellSendReport(const TSendReport& report, const TDumpSettings& s, std::uint64_t blocks) {
  const auto total = static_cast<unsigned long long>(blocks);
  if (!report.resent.empty()) {
    PrintReason("sample %i: the sampler asked for blocks again (NAK), %lu resend%s of %llu blocks: %s",
                s.smpNumber, static_cast<unsigned long>(report.resent.size()),
                report.resent.size() == 1 ? "" : "s", total, BlockList(report.resent).c_str());
  }
  if (report.outcome != SendOutcome::Refused) return;
  const unsigned long at = report.refusedAt;
  if (report.cancelled && at == 0)
    PrintReason(
        "sample %i: the sampler cancelled the dump after its header (a sample it cannot take: too long, "
        "a rate it does not play, or no room)",
        s.smpNumber);
  else if (report.cancelled)
    PrintReason("sample %i: the sampler cancelled the dump after block %lu of %llu", s.smpNumber, at, total);
  else if (at == 0)
    PrintReason("sample %i: the sampler asked for the dump header four times (NAK) and never took it",
                s.smpNumber);
  else
    PrintReason("sample %i: the sampler asked for block %lu of %llu four times (NAK) and never took it",
                s.smpNumber, at, total);
}

int RunWavlift(int argc, const char* const* argv, TMidiBackend& midi) {
  TMidiOut midiOut(nullptr, midi);
  // -w -: standard output carries the stream alone, so from the banner on
  // everything printed goes to standard error.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
      WritesToStandardOutput(argc, argv) ? TakeStandardOutput() : nullptr, std::fclose);
  std::fputs("\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n", stdout);

  TDumpSettings settings;
  const int parsed = ParseCommandLine(argc, argv, settings);
  if (parsed == kVersionAsked) {
    ShowVersion();
    return kExitDone;
  }
  if (parsed == 0) {
    const TMidiIn midiIn(nullptr, midi);
    ShowHelp(midiOut.DevCaps, midiIn.DevCaps);
    return kExitDone;
  }
  if (settings.rateRefused) return RefuseRate(settings);
  CatchStopSignals();
  if (settings.get) return ReceiveToFile(argc, argv, settings, midiOut, midi);
  return settings.writeToFile ? WriteToFile(settings, stream.release()) : SendToPort(settings, midiOut, midi);
}

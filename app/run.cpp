#include "app/run.h"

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
#include "app/opening.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/port_notes.h"
#include "app/progress_line.h"
#include "app/reason.h"
#include "app/receive_to_file.h"
#include "app/report.h"
#include "app/sample_settings.h"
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

// A stop while a wave was resampled, its reason saying what was sent.
TRunFailure StoppedResampling(const char* path, const char* sent) {
  const int signal = StopFlag.load();
  return {RunError::kInterrupted,
          signal,
          "",
          {ReasonText("interrupted by signal %i while %s was resampled; %s", signal, path, sent)}};
}

// Loads and checks one file; the failure when it is not to be sent.
std::optional<TRunFailure> LoadChecked(const char* path, const TDumpSettings& s, TLoadedWave& wave) {
  TWaveRead read = LoadWave(path, kMaxDumpSamples, WaveReading{s.convert, s.useLoop, s.smpRate, &StopFlag});
  if (read.fault.reason == WaveReason::kStopped) return StoppedResampling(path, "nothing was sent");
  if (!read.Loaded()) return TRunFailure{RunError::kNotLoaded, 0, path, {LoadFaultText(path, read.fault)}};
  WarnUnknownDataSize(path, read.fault);
  if (read.fault.converted) TellConversion(path, read.fault, read.wave.Format.SamplesPerSec);
  const FormatCheck format = CheckWaveFormat(read.wave);
  if (format != FormatCheck::kAccepted)
    return TRunFailure{RunError::kFormatRefused, 0, "", {FormatRefusal(path, read.wave.Format, format)}};
  // The header's 21-bit fields would tell the sampler a wrapped count or period.
  if (!FitsDumpHeader(read.wave.Format.SamplesPerSec, read.wave.DataBytes))
    return TRunFailure{RunError::kTooLongForDump, 0, "", DumpLimitLines(read.wave)};
  // -x keeps the file's rate unless -f gives one.
  WarnSamplerLimits(read.wave, s.convert && s.smpRate == 0);
  wave = std::move(read.wave);
  return std::nullopt;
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
// the run holds one wave at a time.
std::optional<TRunFailure> CheckAll(const TDumpSettings& s, std::vector<TCheckedWave>& waves) {
  const bool batch = !s.moreFiles.empty();
  for (std::size_t i = 0; i <= s.moreFiles.size(); ++i) {
    TCheckedWave checked{i == 0 ? s.wavefile : s.moreFiles[i - 1], {}, 0, {}};
    if (auto failure = LoadChecked(checked.path.c_str(), s, checked.wave)) return failure;
    checked.fingerprint = Fingerprint(checked.wave.Data);
    if (batch) checked.wave.Data = std::vector<std::uint8_t>();
    waves.push_back(std::move(checked));
  }
  return std::nullopt;
}

// A batch's wave, read again for its turn; the failure when it is not the
// wave that was checked.
std::optional<TRunFailure> ReadAgain(const TDumpSettings& s, TCheckedWave& checked) {
  const char* path = checked.path.c_str();
  TWaveRead read = LoadWave(path, kMaxDumpSamples, WaveReading{s.convert, s.useLoop, s.smpRate, &StopFlag});
  if (read.fault.reason == WaveReason::kStopped)
    return StoppedResampling(path, "it and the samples after it were not sent");
  if (!read.Loaded()) return TRunFailure{RunError::kNotLoaded, 0, path, {LoadFaultText(path, read.fault)}};
  if (!SameFigures(read.wave, checked.wave) || Fingerprint(read.wave.Data) != checked.fingerprint)
    return TRunFailure{RunError::kNotLoaded,
                       0,
                       path,
                       {ReasonText("%s: the file changed after it was checked; nothing more is sent", path)}};
  checked.wave = std::move(read.wave);
  return std::nullopt;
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

// A line for the blocks the sampler asked for again.
void TellResentBlocks(const TSendReport& report, const TDumpSettings& s, std::uint64_t blocks) {
  const auto total = static_cast<unsigned long long>(blocks);
  if (!report.resent.empty()) {
    PrintReason("sample %i: the sampler asked for blocks again (NAK), %lu resend%s of %llu blocks: %s",
                s.smpNumber, static_cast<unsigned long>(report.resent.size()),
                report.resent.size() == 1 ? "" : "s", total, BlockList(report.resent).c_str());
  }
}

// The reason of a sampler that refused the sample.
std::string RefusalText(const TSendReport& report, const TDumpSettings& s, std::uint64_t blocks) {
  const auto total = static_cast<unsigned long long>(blocks);
  const unsigned long at = report.refusedAt;
  if (report.cancelled && at == 0)
    return ReasonText(
        "sample %i: the sampler cancelled the dump after its header (a sample it cannot take: too long, "
        "a rate it does not play, or no room)",
        s.smpNumber);
  if (report.cancelled)
    return ReasonText("sample %i: the sampler cancelled the dump after block %lu of %llu", s.smpNumber, at,
                      total);
  if (at == 0)
    return ReasonText("sample %i: the sampler asked for the dump header four times (NAK) and never took it",
                      s.smpNumber);
  return ReasonText("sample %i: the sampler asked for block %lu of %llu four times (NAK) and never took it",
                    s.smpNumber, at, total);
}

// For each sample in turn: its report and its transfer, up to the first
// sample that is not sent whole. Gives the failure of a wave that could not
// be read again or of a sampler that refused it; outcome tells how far the
// sending got.
std::optional<TRunFailure> SendAll(TLink& link, const TDumpSettings& given, std::vector<TCheckedWave>& waves,
                                   SendOutcome& outcome) {
  outcome = SendOutcome::kTaken;
  for (std::size_t i = 0; i < waves.size() && outcome == SendOutcome::kTaken; ++i) {
    TCheckedWave& checked = waves[i];
    if (checked.wave.Data.size() != checked.wave.DataBytes) {
      if (auto failure = ReadAgain(given, checked)) return failure;
    }
    const TDumpSettings& s = checked.settings;
    PrintReport(s, checked.wave);
    const std::uint64_t blocks = PacketCount(checked.wave.DataBytes);
    TSendPrinter printer(s, {i + 1, waves.size()}, RunWork(waves, i), link.Listens());
    const TSendReport report = SendSample(link, checked.wave, SampleParams(s), printer, StopFlag);
    printer.End();
    outcome = report.outcome;
    // The resend line comes before any text on standard output now.
    if (!report.resent.empty()) printer.BeforeReason();
    TellResentBlocks(report, s, blocks);
    if (outcome == SendOutcome::kRefused)
      return TRunFailure{RunError::kRefused, 0, "", {RefusalText(report, s, blocks)}};
    checked.wave.Data = std::vector<std::uint8_t>();  // the next wave needs the room
  }
  return std::nullopt;
}

// A stop between two messages.
TRunFailure Interrupted() {
  const int signal = StopFlag.load();
  return {RunError::kInterrupted,
          signal,
          "",
          {ReasonText("interrupted by signal %i; the transfer stopped between two messages", signal)}};
}

// The run once its link is ready: the waves checked, then sent over the
// link; the port and the file differ only in the link.
std::optional<TRunFailure> Transfer(TRunLink& link, const TDumpSettings& s) {
  std::vector<TCheckedWave> waves;
  if (auto failure = CheckAll(s, waves)) return failure;
  WarnSampleNumbers(s, waves.size());
  // Told before the first mark: between two samples a line would follow the marks.
  for (std::size_t i = 0; i < waves.size(); ++i) waves[i].settings = FittedSettings(s, i, waves[i].wave);
  SendOutcome sent;
  if (auto failure = SendAll(link, s, waves, sent)) return failure;
  if (sent == SendOutcome::kStopped) return Interrupted();
  if (sent == SendOutcome::kReadFailed) return link.ReadFailure();
  if (sent != SendOutcome::kTaken || !link.Finish()) return link.SendFailure();
  return std::nullopt;
}

std::optional<TRunFailure> SendToPort(const TDumpSettings& typed, TMidiOut& midiOut, TMidiBackend& midi) {
  // The input side is looked at only when the sampler is to be heard.
  std::optional<TMidiIn> midiIn;
  if (typed.listen) midiIn.emplace(nullptr, midi);
  TDumpSettings s = typed;
  ResolveAddresses(s, midiOut, midiIn ? &*midiIn : nullptr);
  std::optional<TRunFailure> failure = OpenPorts(s, midiOut, midiIn ? &*midiIn : nullptr);
  if (!failure) {
    TPortLink link(midiOut, s.midiPort, midiIn ? &*midiIn : nullptr, s.midiInPort, StopFlag);
    failure = Transfer(link, s);
  }
  if (midiIn) midiIn->Close();
  midiOut.SetUsing(false);
  return failure;
}

// No port is opened: the file takes the bytes, in the same order, unpaced.
// Only a run that sends everything renames the temporary file over FILE; on
// any other end the link removes it and FILE stays as it was. The target is
// looked at before anything else: before any wave is read. With -w - the
// bytes go to standard output (stream) as they come.
std::optional<TRunFailure> WriteToFile(const TDumpSettings& s, std::FILE* stream) {
  std::vector<std::string> inputs{s.wavefile};
  inputs.insert(inputs.end(), s.moreFiles.begin(), s.moreFiles.end());
  TFileLink file;
  const std::optional<TRunFailure> failure = s.outputFile == "-"
                                                 ? OpenStandardOutput(stream, file)
                                                 : OpenOutputFile(s.outputFile.c_str(), inputs, file);
  return failure ? failure : Transfer(file, s);
}

// A -f value that is not a rate: refused before any port or file opens.
TRunFailure RateRefusal(const TDumpSettings& s) {
  return {RunError::kRateRefused,
          0,
          "",
          {s.rateValue.empty()
               ? std::string("-f: no rate given (digits only, 2000 to 65535)")
               : ReasonText("-f %s: not a rate in Hz (digits only, 2000 to 65535)", s.rateValue.c_str())}};
}

}  // namespace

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
  if (settings.rateRefused) return TellFailure(RateRefusal(settings));
  CatchStopSignals();
  if (settings.get) return ReceiveToFile(argc, argv, settings, midiOut, midi);
  const std::optional<TRunFailure> failure =
      settings.writeToFile ? WriteToFile(settings, stream.release()) : SendToPort(settings, midiOut, midi);
  return failure ? TellFailure(*failure) : kExitDone;
}

// -g: a sample asked of the sampler, taken in over the two ports and
// written into the wave file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/host.h"
#include "app/links.h"
#include "app/output_file.h"
#include "app/settings.h"
#include "dump/dump.h"
#include "midi/midi_in.h"
#include "midi/midi_out.h"

namespace {

// What receiving cannot serve, each refused before a port opens. words:
// the option's row; nullptr for the further wave files.
struct TRefusal {
  const char* words;
  const char* what;  // as the message names it
  bool (*given)(const TDumpSettings& s);
  const char* why;
};

constexpr TRefusal kRefusals[] = {
    {nullptr, "further wave files", [](const TDumpSettings& s) { return !s.moreFiles.empty(); },
     "one sample is received, into the first file named"},
    {"-w|-write", "-w", [](const TDumpSettings& s) { return s.writeToFile; },
     "-w writes a stream to send; -g writes the wave file itself"},
    {"-f|-rate", "-f", [](const TDumpSettings& s) { return s.smpRate != 0 || s.rateRefused; },
     "-f resamples a wave to send; the sampler's own rate comes back with the sample"},
    {"-x|-convert", "-x", [](const TDumpSettings& s) { return s.convert; },
     "-x converts a wave to send; a received wave is 16-bit mono already"},
    {"-u|-useloop", "-u", [](const TDumpSettings& s) { return s.useLoop; },
     "-u takes a loop to send; the received wave carries the sampler's own loop"},
};

// The rows receiving takes its values from.
constexpr const char* kTaken[] = {"-m|-midiport", "-i|-midiin", "-g|-get"};

bool Served(const char* words) {
  for (const char* taken : kTaken)
    if (std::strcmp(words, taken) == 0) return true;
  for (const TRefusal& r : kRefusals)
    if (r.words != nullptr && std::strcmp(words, r.words) == 0) return true;
  return false;
}

// The options on the command line that describe a sample to send, as typed;
// the value after an option word is no option.
std::string IgnoredOptions(int argc, const char* const* argv) {
  std::string ignored;
  for (int i = 2; i < argc; ++i)
    for (int row = 0; row < kOptionCount; ++row) {
      const TOption& o = kOptions[row];
      if ((o.kind != TOptionKind::Value && o.kind != TOptionKind::Flag) || !IsOptionWord(argv[i], o.words))
        continue;
      if (!Served(o.words)) ignored += (ignored.empty() ? "" : ", ") + std::string(argv[i]);
      if (o.kind == TOptionKind::Value) ++i;
      break;
    }
  return ignored;
}

// 0, or the exit code of the first refusal, after its message.
int Refuse(int argc, const char* const* argv, const TDumpSettings& s) {
  if (s.getNumber < 0) {
    const int code = Fail(RunError::kNoSampleNumber);
    PrintReason("-g %s: the sample's place in the sampler's memory is a number from 0 (the first) to 127",
                s.getValue.c_str());
    return code;
  }
  for (const TRefusal& r : kRefusals)
    if (r.given(s)) {
      const int code = Fail(RunError::kNotWithGet, r.what);
      PrintReason("%s", r.why);
      return code;
    }
  if (!s.listen) {
    const int code = Fail(RunError::kNeedsInPort);
    PrintReason("the sampler sends over a second cable, from its MIDI out to a MIDI in port given with -i");
    return code;
  }
  const std::string ignored = IgnoredOptions(argc, argv);
  if (!ignored.empty())
    PrintReason("%s ignored: they describe a sample to send, and -g receives", ignored.c_str());
  return kExitDone;
}

std::uint32_t Blocks(const TDumpHeader& h) {
  return (h.words + kPacketDataBytes / 2 - 1) / (kPacketDataBytes / 2);
}

// The sample's figures on standard output once its header is in, then the
// marks as each block is taken.
class TReceivePrinter : public TReceiveObserver {
 public:
  explicit TReceivePrinter(const TDumpSettings& s) : s_(s) {}
  void HeaderTaken(const TDumpHeader& h) override {
    if (h.sampleNumber != static_cast<std::uint32_t>(s_.getNumber))
      PrintReason("the sampler sent sample %lu for sample %i; it is taken",
                  static_cast<unsigned long>(h.sampleNumber), s_.getNumber);
    std::printf("     samples: %-12lu        rate: %-12lu        bits: %-12lu\n",
                static_cast<unsigned long>(h.words), static_cast<unsigned long>(RateOfPeriod(h.period)),
                static_cast<unsigned long>(h.bits));
    const WaveLoop loop = ReceivedLoop(h, h.words);
    if (loop.search == LoopSearch::kFound)
      std::printf("        loop: %-12s  loop start: %-12lu    loop end: %-12lu\n\n",
                  loop.type == 1 ? "Alternating" : "Looping", static_cast<unsigned long>(loop.start),
                  static_cast<unsigned long>(loop.end));
    else
      std::printf("        loop: %-12s\n\n", "none");
  }
  void Marks(int count) override {
    for (; count > 0; --count) std::fputs("|", stdout);
  }

 private:
  const TDumpSettings& s_;
};

// Why the dump ended before it was whole, on standard error.
void TellBreak(const TReceived& r) {
  const auto at = static_cast<unsigned long>(r.block + 1);
  const auto blocks = static_cast<unsigned long>(Blocks(r.header));
  switch (r.why) {
    case TBreak::kChecksum:
      PrintReason("block %lu of %lu came with a wrong checksum four times; cancel sent", at, blocks);
      break;
    case TBreak::kNumber:
      PrintReason("another block came four times where block %lu of %lu was awaited; cancel sent", at,
                  blocks);
      break;
    case TBreak::kSilence:
      if (r.block < Blocks(r.header))
        PrintReason("the sampler fell silent awaiting block %lu of %lu; cancel sent", at, blocks);
      else
        PrintReason("no end of the dump (F7) after its last block; cancel sent");
      break;
    case TBreak::kStatusByte:
      PrintReason("another MIDI message broke into the dump at block %lu of %lu; cancel sent", at, blocks);
      break;
    case TBreak::kEarlyEnd: PrintReason("the dump ended after %lu of its %lu blocks", at - 1, blocks); break;
    case TBreak::kTooLong:
      PrintReason("more blocks came than the dump's header told (%lu); cancel sent", blocks);
      break;
  }
}

void TellResends(const TReceived& r) {
  if (r.resends.empty()) return;
  std::string which;
  for (std::size_t i = 0; i < r.resends.size() && i < 8; ++i)
    which += (i > 0 ? ", " : "") + std::to_string(r.resends[i].block + 1);
  if (r.resends.size() > 8) which += ", ...";
  PrintReason("blocks asked for again (NAK), %lu time%s of %lu blocks: %s",
              static_cast<unsigned long>(r.resends.size()), r.resends.size() == 1 ? "" : "s",
              static_cast<unsigned long>(Blocks(r.header)), which.c_str());
}

// The exit code of the end of the exchange, after its message; the file is
// written only when the dump came whole.
int Finish(const TReceived& r, TPortLink& link, TFileLink& file, const TDumpSettings& s) {
  if (r.headerIn) TellResends(r);
  switch (r.end) {
    case TReceiveEnd::kReceived: {
      const std::vector<std::uint8_t> wave = ReceivedWaveFile(r.header, r.words);
      if (!file.Send(wave.data(), static_cast<int>(wave.size())) || !file.Finish())
        return file.ReportFailure(SendOutcome::Failed);
      return kExitDone;
    }
    case TReceiveEnd::kNoDump: {
      const int code = Fail(RunError::kNoDump);
      PrintReason(
          "no reply to the request for sample %i in 3 s: check both cables (our MIDI out to the sampler's "
          "in, its out to our in), the MIDI in port (-i %i) and that the sampler holds sample %i",
          s.getNumber, s.midiInPort, s.getNumber);
      return code;
    }
    case TReceiveEnd::kBadHeader: {
      const int code = Fail(RunError::kDumpNotTaken);
      if (r.headerFault == THeaderFault::kBits)
        PrintReason("the dump's words are %lu bits; wavlift takes 8 to 14; cancel sent",
                    static_cast<unsigned long>(r.header.bits));
      else
        PrintReason("the dump's header gives a sample period of 0 ns; cancel sent");
      return code;
    }
    case TReceiveEnd::kBrokeOff: {
      const int code = Fail(RunError::kDumpBrokeOff);
      TellBreak(r);
      return code;
    }
    case TReceiveEnd::kCancelled: {
      const int code = Fail(RunError::kDumpBrokeOff);
      if (r.headerIn)
        PrintReason("the sampler cancelled the dump at block %lu of %lu",
                    static_cast<unsigned long>(r.block + 1), static_cast<unsigned long>(Blocks(r.header)));
      else
        PrintReason("the sampler cancelled instead of sending sample %i", s.getNumber);
      return code;
    }
    case TReceiveEnd::kStopped: {
      const int signal = StopFlag.load();
      const int code = Fail(RunError::kInterrupted, signal);
      PrintReason("interrupted by signal %i; the sampler was told to cancel, %s left as it was", signal,
                  s.wavefile);
      return code;
    }
    case TReceiveEnd::kSendFailed: return link.ReportFailure(SendOutcome::Failed);
    case TReceiveEnd::kReadFailed: return link.ReportFailure(SendOutcome::ReadFailed);
  }
  return link.ReportFailure(SendOutcome::Failed);
}

}  // namespace

int ReceiveToFile(int argc, const char* const* argv, const TDumpSettings& s, TMidiOut& midiOut,
                  TMidiBackend& midi) {
  int code = Refuse(argc, argv, s);
  if (code != kExitDone) return code;
  // The temporary file beside the target: renamed over it only once the
  // dump is whole, removed on every other end.
  // The target is checked as -w's is (links followed, no device, pipe,
  // socket or folder), before any port opens.
  TFileLink file;
  code = OpenOutputFile(s.wavefile, {}, file);
  if (code != kExitDone) return code;
  TMidiIn midiIn(nullptr, midi);
  code = OpenPorts(s, midiOut, &midiIn);
  if (code == kExitDone) {
    std::printf("\nreceiving: [%i] into %s\n\n", s.getNumber, s.wavefile);
    TPortLink link(midiOut, s.midiPort, &midiIn, s.midiInPort, StopFlag);
    TReceivePrinter printer(s);
    const TReceived received = ReceiveSample(link, StopFlag, static_cast<std::uint8_t>(s.getNumber), printer);
    code = Finish(received, link, file, s);
  }
  midiIn.Close();
  midiOut.SetUsing(false);
  return code;
}

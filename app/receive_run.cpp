// -g: a sample asked of the sampler, taken in over the two ports and
// written into the wave file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/block_list.h"
#include "app/errors.h"
#include "app/host.h"
#include "app/links.h"
#include "app/output_file.h"
#include "app/progress_line.h"
#include "app/settings.h"
#include "dump/decode.h"
#include "dump/messages.h"
#include "dump/receiver.h"
#include "dump/sender.h"
#include "midi/midi_in.h"
#include "midi/midi_out.h"

namespace {

// What receiving cannot serve, each refused before a port opens. words:
// the option's row; nullptr for the further wave files.
struct TRefusal {
  // Compared as a whole string in Served, so it must match the words of the kOptions row letter
  // for letter.
  const char* words;
  const char* what;  // as the message names it
  bool (*given)(const TDumpSettings& s);
  const char* why;
};

constexpr TRefusal kRefusals[] = {
    {nullptr, "further wave files",
     [](const TDumpSettings& s) { return !s.getList.folder && !s.moreFiles.empty(); },
     "one sample is received, into the first file named"},
    {nullptr, "further wave files",
     [](const TDumpSettings& s) { return s.getList.folder && !s.moreFiles.empty(); },
     "the samples are received into the folder named first"},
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

// True for an option that receiving either uses or refuses by itself, so IgnoredOptions names the
// rest. The row with null words is skipped before strcmp, which cannot take a null pointer.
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
  // Index 0 is the program and 1 the wave file, so options start at 2.
  for (int i = 2; i < argc; ++i)
    for (int row = 0; row < kOptionCount; ++row) {
      const TOption& o = kOptions[row];
      if ((o.kind != TOptionKind::Value && o.kind != TOptionKind::Flag) || !IsOptionWord(argv[i], o.words))
        continue;
      // Gathered as typed: -n 5 -r L gives "-n, -r".
      if (!Served(o.words)) ignored += (ignored.empty() ? "" : ", ") + std::string(argv[i]);
      if (o.kind == TOptionKind::Value) ++i;
      break;
    }
  return ignored;
}

// 0, or the exit code of the first refusal, after its message.
int Refuse(int argc, const char* const* argv, const TDumpSettings& s) {
  if (!s.getFault.empty()) {
    const int code = Fail(RunError::kNoSampleNumber);
    PrintReason("%s", s.getFault.c_str());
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

std::uint32_t Blocks(const TDumpHeader& h) { return BlockCount(h.words); }

// The sample's figures on standard output once its header is in, then the
// marks as each block is taken; the progress line meanwhile, count telling
// which sample of the run it is.
class TReceivePrinter : public TReceiveObserver {
 public:
  TReceivePrinter(std::uint8_t number, const TProgressCount& count) : number_(number), line_(count) {}
  void HeaderTaken(const TDumpHeader& h) override {
    line_.Begin({Blocks(h), ReceiveBlockTime(), ReceiveTailTime()});
    if (h.sampleNumber != number_)
      PrintReason("the sampler sent sample %lu for sample %u; it is taken",
                  static_cast<unsigned long>(h.sampleNumber), number_);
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
    line_.Marks(count);
    ++taken_;
    line_.Update(taken_, taken_, true);
  }
  // The line goes before the end's message.
  void End() { line_.Clear(); }
  // Before a line on standard error that comes after the marks.
  void BeforeReason() { line_.BeforeReason(); }

 private:
  unsigned number_;
  TProgressLine line_;
  std::uint64_t taken_ = 0;
};

// Why the dump ended before it was whole, on standard error, after the
// prefix ("sample 5: " in a list).
void TellBreak(const TReceived& r, const char* p = "") {
  const auto at = static_cast<unsigned long>(r.block + 1);
  const auto blocks = static_cast<unsigned long>(Blocks(r.header));
  switch (r.why) {
    case TBreak::kChecksum:
      PrintReason("%sblock %lu of %lu came with a wrong checksum four times; cancel sent", p, at, blocks);
      break;
    case TBreak::kNumber:
      PrintReason("%sanother block came four times where block %lu of %lu was awaited; cancel sent", p, at,
                  blocks);
      break;
    case TBreak::kSilence:
      if (r.block < Blocks(r.header))
        PrintReason("%sthe sampler fell silent awaiting block %lu of %lu; cancel sent", p, at, blocks);
      else
        PrintReason("%sno end of the dump (F7) after its last block; cancel sent", p);
      break;
    case TBreak::kStatusByte:
      PrintReason("%sanother MIDI message broke into the dump at block %lu of %lu; cancel sent", p, at,
                  blocks);
      break;
    case TBreak::kEarlyEnd:
      PrintReason("%sthe dump ended after %lu of its %lu blocks", p, at - 1, blocks);
      break;
    case TBreak::kTooLong:
      PrintReason("%smore blocks came than the dump's header told (%lu); cancel sent", p, blocks);
      break;
  }
}

void TellResends(const TReceived& r, const char* p = "") {
  if (r.resends.empty()) return;
  std::vector<std::uint32_t> blocks;
  for (const TResend& resend : r.resends) blocks.push_back(resend.block);
  PrintReason("%sblocks asked for again (NAK), %lu time%s of %lu blocks: %s", p,
              static_cast<unsigned long>(r.resends.size()), r.resends.size() == 1 ? "" : "s",
              static_cast<unsigned long>(Blocks(r.header)), BlockList(blocks).c_str());
}

void TellBadHeader(const TReceived& r, const char* p = "") {
  if (r.headerFault == THeaderFault::kBits)
    PrintReason("%sthe dump's words are %lu bits; wavlift takes 8 to 14; cancel sent", p,
                static_cast<unsigned long>(r.header.bits));
  else
    PrintReason("%sthe dump's header gives a sample period of 0 ns; cancel sent", p);
}

// The exit code of the end of the exchange, after its message; the file is
// written only when the dump came whole.
int Finish(const TReceived& r, TPortLink& link, TFileLink& file, const TDumpSettings& s,
           TReceivePrinter& printer) {
  if (r.headerIn && !r.resends.empty()) {
    printer.BeforeReason();
    TellResends(r);
  }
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
      TellBadHeader(r);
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
                  s.wavefile.c_str());
      return code;
    }
    case TReceiveEnd::kSendFailed: return link.ReportFailure(SendOutcome::Failed);
    case TReceiveEnd::kReadFailed: return link.ReportFailure(SendOutcome::ReadFailed);
  }
  return link.ReportFailure(SendOutcome::Failed);
}

// -g with a list or all: each sample into its file in the folder.

// The folder as typed, ending in a separator.
std::string FolderPrefix(const char* folder) {
  const std::string typed = folder;
  return typed.empty() || std::strchr("/\\", typed.back()) != nullptr ? typed : typed + "/";
}

// The folder there, or made (its parent must be), before any port opens:
// 0, or the exit code after its message.
int PrepareFolder(const TDumpSettings& s) {
  const TFileIdentity there = IdentifyFile(s.wavefile.c_str());
  if (there.kind == TFileKind::kFolder) return kExitDone;
  std::string reason;
  if (there.kind != TFileKind::kMissing)
    reason = std::string(s.wavefile) + " is there and is no folder; -g " + s.getValue + " takes a folder";
  else if (MakeFolder(s.wavefile.c_str()))
    return kExitDone;
  else
    reason = std::string("cannot make the folder ") + s.wavefile + ": " + ErrorText(errno);
  const int code = Fail(RunError::kNoFolder, s.wavefile.c_str());
  PrintReason("%s", reason.c_str());
  return code;
}

// How one sample of a list ended.
enum class TListed {
  kWhole,     // its file is written
  kNotWhole,  // told on standard error; the run goes on
  kNoDump,    // nothing came: with all, where the memory ends
  kRunEnds,   // a stop or a fault of a port or the file: the run ends with its code
};

TListed TakeListed(const TReceived& r, TPortLink& link, TFileLink& file, const TDumpSettings& s,
                   std::size_t index, TReceivePrinter& printer, int* code) {
  const unsigned n = s.getList.numbers[index];
  const std::string prefix = "sample " + std::to_string(n) + ": ";
  const char* p = prefix.c_str();
  switch (r.end) {
    case TReceiveEnd::kReceived: {
      if (!r.resends.empty()) printer.BeforeReason();
      TellResends(r, p);
      const std::vector<std::uint8_t> wave = ReceivedWaveFile(r.header, r.words);
      if (file.Send(wave.data(), static_cast<int>(wave.size())) && file.Finish()) return TListed::kWhole;
      *code = file.ReportFailure(SendOutcome::Failed);
      return TListed::kRunEnds;
    }
    case TReceiveEnd::kNoDump:
      if (s.getList.all && index == 0)
        PrintReason(
            "no reply to the request for sample 0 in 3 s: check both cables (our MIDI out to the sampler's "
            "in, its out to our in), the MIDI in port (-i %i) and that the sampler holds a sample",
            s.midiInPort);
      else if (!s.getList.all)
        PrintReason(
            "%sno reply to the request in 3 s: the sampler holds no sample %u, or a cable or -i is wrong", p,
            n);
      return TListed::kNoDump;
    case TReceiveEnd::kBadHeader: TellBadHeader(r, p); return TListed::kNotWhole;
    case TReceiveEnd::kBrokeOff:
      printer.BeforeReason();
      TellBreak(r, p);
      return TListed::kNotWhole;
    case TReceiveEnd::kCancelled:
      if (r.headerIn) {
        printer.BeforeReason();
        PrintReason("%sthe sampler cancelled the dump at block %lu of %lu", p,
                    static_cast<unsigned long>(r.block + 1), static_cast<unsigned long>(Blocks(r.header)));
        return TListed::kNotWhole;
      }
      // Its answer for a number it does not hold, as far as can be told.
      PrintReason("%sthe sampler cancelled instead of sending it%s", p,
                  s.getList.all ? "; taken as the end of its memory" : "");
      return s.getList.all ? TListed::kNoDump : TListed::kNotWhole;
    case TReceiveEnd::kStopped: {
      const int signal = StopFlag.load();
      *code = Fail(RunError::kInterrupted, signal);
      PrintReason(
          "interrupted by signal %i; the sampler was told to cancel, sample %u not written, the samples "
          "before it kept",
          signal, n);
      return TListed::kRunEnds;
    }
    case TReceiveEnd::kSendFailed: *code = link.ReportFailure(SendOutcome::Failed); return TListed::kRunEnds;
    case TReceiveEnd::kReadFailed:
      *code = link.ReportFailure(SendOutcome::ReadFailed);
      return TListed::kRunEnds;
  }
  *code = link.ReportFailure(SendOutcome::Failed);
  return TListed::kRunEnds;
}

// One request at a time, in the order given; the summary on standard output
// at the end. Gives the exit code.
int ReceiveListed(TPortLink& link, const TDumpSettings& s) {
  const std::string folder = FolderPrefix(s.wavefile.c_str());
  const std::vector<std::uint8_t>& numbers = s.getList.numbers;
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> missed;
  int code = kExitDone;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    char name[8];
    std::snprintf(name, sizeof name, "%03u.wav", static_cast<unsigned>(numbers[k]));
    const std::string path = folder + name;
    TFileLink file;
    code = OpenOutputFile(path.c_str(), {}, file);
    if (code != kExitDone) {
      missed.push_back(numbers[k]);
      break;
    }
    std::printf("\nreceiving: [%u] into %s\n\n", static_cast<unsigned>(numbers[k]), path.c_str());
    TReceivePrinter printer(numbers[k], {k + 1, s.getList.all ? 0 : numbers.size()});
    const TReceived r = ReceiveSample(link, StopFlag, numbers[k], printer);
    printer.End();  // before the lines that tell how it ended
    const TListed end = TakeListed(r, link, file, s, k, printer, &code);
    if (end == TListed::kNoDump && s.getList.all) break;
    (end == TListed::kWhole ? received : missed).push_back(numbers[k]);
    if (end == TListed::kRunEnds) break;
  }
  // A run that ended early leaves the rest of a list to be asked for again;
  // with all the rest is not known.
  const std::size_t asked = received.size() + missed.size();
  if (!s.getList.all && asked < numbers.size())
    missed.insert(missed.end(), numbers.begin() + asked, numbers.end());
  std::printf("\nreceived %lu of %lu samples into %s", static_cast<unsigned long>(received.size()),
              static_cast<unsigned long>(received.size() + missed.size()), folder.c_str());
  if (!received.empty()) std::printf(": %s", GetListText(received).c_str());
  if (!missed.empty()) std::printf("; not received: %s", GetListText(missed).c_str());
  std::fputs("\n", stdout);
  if (code != kExitDone) return code;
  return missed.empty() && !received.empty() ? kExitDone : kExitNotAllReceived;
}

int ReceiveIntoFolder(TDumpSettings s, TMidiOut& midiOut, TMidiBackend& midi) {
  int code = PrepareFolder(s);
  if (code != kExitDone) return code;
  TMidiIn midiIn(nullptr, midi);
  ResolveAddresses(s, midiOut, &midiIn);
  code = OpenPorts(s, midiOut, &midiIn, true);
  if (code == kExitDone) {
    TPortLink link(midiOut, s.midiPort, &midiIn, s.midiInPort, StopFlag);
    code = ReceiveListed(link, s);
  }
  midiIn.Close();
  midiOut.SetUsing(false);
  return code;
}

}  // namespace

int ReceiveToFile(int argc, const char* const* argv, const TDumpSettings& typed, TMidiOut& midiOut,
                  TMidiBackend& midi) {
  TDumpSettings s = typed;
  int code = Refuse(argc, argv, s);
  if (code != kExitDone) return code;
  if (s.getList.folder) return ReceiveIntoFolder(s, midiOut, midi);
  // The temporary file beside the target: renamed over it only once the
  // dump is whole, removed on every other end.
  // The target is checked as -w's is (links followed, no device, pipe,
  // socket or folder), before any port opens.
  TFileLink file;
  code = OpenOutputFile(s.wavefile.c_str(), {}, file);
  if (code != kExitDone) return code;
  TMidiIn midiIn(nullptr, midi);
  ResolveAddresses(s, midiOut, &midiIn);
  code = OpenPorts(s, midiOut, &midiIn, true);
  if (code == kExitDone) {
    std::printf("\nreceiving: [%i] into %s\n\n", s.getNumber, s.wavefile.c_str());
    TPortLink link(midiOut, s.midiPort, &midiIn, s.midiInPort, StopFlag);
    TReceivePrinter printer(static_cast<std::uint8_t>(s.getNumber), {1, 1});
    const TReceived received = ReceiveSample(link, StopFlag, static_cast<std::uint8_t>(s.getNumber), printer);
    printer.End();
    code = Finish(received, link, file, s, printer);
  }
  midiIn.Close();
  midiOut.SetUsing(false);
  return code;
}

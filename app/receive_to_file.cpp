#include "app/receive_to_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/block_list.h"
#include "app/errors.h"
#include "app/host.h"
#include "app/links.h"
#include "app/opening.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/progress_line.h"
#include "app/reason.h"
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
      if ((o.kind != TOptionKind::kValue && o.kind != TOptionKind::kFlag) || !IsOptionWord(argv[i], o.words))
        continue;
      if (!Served(o.words)) ignored += (ignored.empty() ? "" : ", ") + std::string(argv[i]);
      if (o.kind == TOptionKind::kValue) ++i;
      break;
    }
  return ignored;
}

// The first refusal; a line for the options that are ignored.
std::optional<TRunFailure> Refuse(int argc, const char* const* argv, const TDumpSettings& s) {
  if (!s.getFault.empty()) return TRunFailure{RunError::kNoSampleNumber, 0, "", {s.getFault}};
  for (const TRefusal& r : kRefusals)
    if (r.given(s)) return TRunFailure{RunError::kNotWithGet, 0, r.what, {r.why}};
  if (!s.listen)
    return TRunFailure{
        RunError::kNeedsInPort,
        0,
        "",
        {"the sampler sends over a second cable, from its MIDI out to a MIDI in port given with -i"}};
  const std::string ignored = IgnoredOptions(argc, argv);
  if (!ignored.empty())
    PrintReason("%s ignored: they describe a sample to send, and -g receives", ignored.c_str());
  return std::nullopt;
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

// Why the dump ended before it was whole, after the prefix ("sample 5: " in
// a list).
std::string BreakText(const TReceived& r, const char* p = "") {
  const auto at = static_cast<unsigned long>(r.block + 1);
  const auto blocks = static_cast<unsigned long>(Blocks(r.header));
  switch (r.why) {
    case TBreak::kChecksum:
      return ReasonText("%sblock %lu of %lu came with a wrong checksum four times; cancel sent", p, at,
                        blocks);
    case TBreak::kNumber:
      return ReasonText("%sanother block came four times where block %lu of %lu was awaited; cancel sent", p,
                        at, blocks);
    case TBreak::kSilence:
      if (r.block < Blocks(r.header))
        return ReasonText("%sthe sampler fell silent awaiting block %lu of %lu; cancel sent", p, at, blocks);
      return ReasonText("%sno end of the dump (F7) after its last block; cancel sent", p);
    case TBreak::kStatusByte:
      return ReasonText("%sanother MIDI message broke into the dump at block %lu of %lu; cancel sent", p, at,
                        blocks);
    case TBreak::kEarlyEnd:
      return ReasonText("%sthe dump ended after %lu of its %lu blocks", p, at - 1, blocks);
    case TBreak::kTooLong:
      return ReasonText("%smore blocks came than the dump's header told (%lu); cancel sent", p, blocks);
  }
  return "";
}

void TellResends(const TReceived& r, const char* p = "") {
  if (r.resends.empty()) return;
  std::vector<std::uint32_t> blocks;
  for (const TResend& resend : r.resends) blocks.push_back(resend.block);
  PrintReason("%sblocks asked for again (NAK), %lu time%s of %lu blocks: %s", p,
              static_cast<unsigned long>(r.resends.size()), r.resends.size() == 1 ? "" : "s",
              static_cast<unsigned long>(Blocks(r.header)), BlockList(blocks).c_str());
}

std::string BadHeaderText(const TReceived& r, const char* p = "") {
  if (r.headerFault == THeaderFault::kBits)
    return ReasonText("%sthe dump's words are %lu bits; wavlift takes 8 to 14; cancel sent", p,
                      static_cast<unsigned long>(r.header.bits));
  return ReasonText("%sthe dump's header gives a sample period of 0 ns; cancel sent", p);
}

// A stop while receiving, the sampler told to cancel; then what became of
// the file.
TRunFailure Stopped(const std::string& files) {
  const int signal = StopFlag.load();
  return {
      RunError::kInterrupted,
      signal,
      "",
      {ReasonText("interrupted by signal %i; the sampler was told to cancel, %s", signal, files.c_str())}};
}

// The failure of the end of the exchange; the file is written only when the
// dump came whole.
std::optional<TRunFailure> Finish(const TReceived& r, TPortLink& link, TFileLink& file,
                                  const TDumpSettings& s, TReceivePrinter& printer) {
  if (r.headerIn && !r.resends.empty()) {
    printer.BeforeReason();
    TellResends(r);
  }
  switch (r.end) {
    case TReceiveEnd::kReceived: {
      const std::vector<std::uint8_t> wave = ReceivedWaveFile(r.header, r.words);
      if (!file.Send(wave.data(), static_cast<int>(wave.size())) || !file.Finish()) return file.SendFailure();
      return std::nullopt;
    }
    case TReceiveEnd::kNoDump:
      return TRunFailure{
          RunError::kNoDump,
          0,
          "",
          {ReasonText("no reply to the request for sample %i in 3 s: check both cables (our MIDI out to the "
                      "sampler's in, its out to our in), the MIDI in port (-i %i) and that the sampler holds "
                      "sample %i",
                      s.getNumber, s.midiInPort, s.getNumber)}};
    case TReceiveEnd::kBadHeader: return TRunFailure{RunError::kDumpNotTaken, 0, "", {BadHeaderText(r)}};
    case TReceiveEnd::kBrokeOff: return TRunFailure{RunError::kDumpBrokeOff, 0, "", {BreakText(r)}};
    case TReceiveEnd::kCancelled:
      return TRunFailure{
          RunError::kDumpBrokeOff,
          0,
          "",
          {r.headerIn ? ReasonText("the sampler cancelled the dump at block %lu of %lu",
                                   static_cast<unsigned long>(r.block + 1),
                                   static_cast<unsigned long>(Blocks(r.header)))
                      : ReasonText("the sampler cancelled instead of sending sample %i", s.getNumber)}};
    case TReceiveEnd::kStopped: return Stopped(ReasonText("%s left as it was", s.wavefile.c_str()));
    case TReceiveEnd::kSendFailed: return link.SendFailure();
    case TReceiveEnd::kReadFailed: return link.ReadFailure();
  }
  return link.SendFailure();
}

// -g with a list or all: each sample into its file in the folder.

// The folder as typed, ending in a separator.
std::string FolderPrefix(const char* folder) {
  const std::string typed = folder;
  return typed.empty() || std::strchr("/\\", typed.back()) != nullptr ? typed : typed + "/";
}

// The folder there, or made (its parent must be), before any port opens.
std::optional<TRunFailure> PrepareFolder(const TDumpSettings& s) {
  const TFileIdentity there = IdentifyFile(s.wavefile.c_str());
  if (there.kind == TFileKind::kFolder) return std::nullopt;
  std::string reason;
  if (there.kind != TFileKind::kMissing)
    reason = std::string(s.wavefile) + " is there and is no folder; -g " + s.getValue + " takes a folder";
  else if (MakeFolder(s.wavefile.c_str()))
    return std::nullopt;
  else
    reason = std::string("cannot make the folder ") + s.wavefile + ": " + ErrorText(errno);
  return TRunFailure{RunError::kNoFolder, 0, s.wavefile, {reason}};
}

// How one sample of a list ended.
enum class TListed {
  kWhole,     // its file is written
  kNotWhole,  // told on standard error; the run goes on
  kNoDump,    // nothing came: with all, where the memory ends
  kRunEnds,   // a stop or a fault of a port or the file: the run ends with its failure
};

TListed TakeListed(const TReceived& r, TPortLink& link, TFileLink& file, const TDumpSettings& s,
                   std::size_t index, TReceivePrinter& printer, std::optional<TRunFailure>* failure) {
  const unsigned n = s.getList.numbers[index];
  const std::string prefix = "sample " + std::to_string(n) + ": ";
  const char* p = prefix.c_str();
  switch (r.end) {
    case TReceiveEnd::kReceived: {
      if (!r.resends.empty()) printer.BeforeReason();
      TellResends(r, p);
      const std::vector<std::uint8_t> wave = ReceivedWaveFile(r.header, r.words);
      if (file.Send(wave.data(), static_cast<int>(wave.size())) && file.Finish()) return TListed::kWhole;
      *failure = file.SendFailure();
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
    case TReceiveEnd::kBadHeader: PrintReason("%s", BadHeaderText(r, p).c_str()); return TListed::kNotWhole;
    case TReceiveEnd::kBrokeOff:
      printer.BeforeReason();
      PrintReason("%s", BreakText(r, p).c_str());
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
    case TReceiveEnd::kStopped:
      *failure = Stopped(ReasonText("sample %u not written, the samples before it kept", n));
      return TListed::kRunEnds;
    case TReceiveEnd::kSendFailed: *failure = link.SendFailure(); return TListed::kRunEnds;
    case TReceiveEnd::kReadFailed: *failure = link.ReadFailure(); return TListed::kRunEnds;
  }
  *failure = link.SendFailure();
  return TListed::kRunEnds;
}

// One request at a time, in the order given; the summary on standard output
// at the end, after the message of a failure that ended the run. Gives the
// exit code.
int ReceiveListed(TPortLink& link, const TDumpSettings& s) {
  const std::string folder = FolderPrefix(s.wavefile.c_str());
  const std::vector<std::uint8_t>& numbers = s.getList.numbers;
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> missed;
  std::optional<TRunFailure> failure;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    char name[8];
    std::snprintf(name, sizeof name, "%03u.wav", static_cast<unsigned>(numbers[k]));
    const std::string path = folder + name;
    TFileLink file;
    failure = OpenOutputFile(path.c_str(), {}, file);
    if (failure) {
      missed.push_back(numbers[k]);
      break;
    }
    std::printf("\nreceiving: [%u] into %s\n\n", static_cast<unsigned>(numbers[k]), path.c_str());
    TReceivePrinter printer(numbers[k], {k + 1, s.getList.all ? 0 : numbers.size()});
    const TReceived r = ReceiveSample(link, StopFlag, numbers[k], printer);
    printer.End();  // before the lines that tell how it ended
    const TListed end = TakeListed(r, link, file, s, k, printer, &failure);
    if (end == TListed::kNoDump && s.getList.all) break;
    (end == TListed::kWhole ? received : missed).push_back(numbers[k]);
    if (end == TListed::kRunEnds) break;
  }
  // A run that ended early leaves the rest of a list to be asked for again;
  // with all the rest is not known.
  const std::size_t asked = received.size() + missed.size();
  if (!s.getList.all && asked < numbers.size())
    missed.insert(missed.end(), numbers.begin() + asked, numbers.end());
  const int code = failure ? TellFailure(*failure) : kExitDone;
  std::printf("\nreceived %lu of %lu samples into %s", static_cast<unsigned long>(received.size()),
              static_cast<unsigned long>(received.size() + missed.size()), folder.c_str());
  if (!received.empty()) std::printf(": %s", GetListText(received).c_str());
  if (!missed.empty()) std::printf("; not received: %s", GetListText(missed).c_str());
  std::fputs("\n", stdout);
  if (code != kExitDone) return code;
  return missed.empty() && !received.empty() ? kExitDone : kExitNotAllReceived;
}

int ReceiveIntoFolder(TDumpSettings s, TMidiOut& midiOut, TMidiBackend& midi) {
  if (auto failure = PrepareFolder(s)) return TellFailure(*failure);
  TMidiIn midiIn(nullptr, midi);
  ResolveAddresses(s, midiOut, &midiIn);
  std::optional<TRunFailure> failure = OpenPorts(s, midiOut, &midiIn, true);
  int code = kExitDone;
  if (!failure) {
    TPortLink link(midiOut, s.midiPort, &midiIn, s.midiInPort, StopFlag);
    code = ReceiveListed(link, s);
  }
  midiIn.Close();
  midiOut.SetUsing(false);
  return failure ? TellFailure(*failure) : code;
}

}  // namespace

int ReceiveToFile(int argc, const char* const* argv, const TDumpSettings& typed, TMidiOut& midiOut,
                  TMidiBackend& midi) {
  TDumpSettings s = typed;
  if (auto failure = Refuse(argc, argv, s)) return TellFailure(*failure);
  if (s.getList.folder) return ReceiveIntoFolder(s, midiOut, midi);
  // The temporary file beside the target: renamed over it only once the
  // dump is whole, removed on every other end.
  // The target is checked as -w's is (links followed, no device, pipe,
  // socket or folder), before any port opens.
  TFileLink file;
  if (auto failure = OpenOutputFile(s.wavefile.c_str(), {}, file)) return TellFailure(*failure);
  TMidiIn midiIn(nullptr, midi);
  ResolveAddresses(s, midiOut, &midiIn);
  std::optional<TRunFailure> failure = OpenPorts(s, midiOut, &midiIn, true);
  if (!failure) {
    std::printf("\nreceiving: [%i] into %s\n\n", s.getNumber, s.wavefile.c_str());
    TPortLink link(midiOut, s.midiPort, &midiIn, s.midiInPort, StopFlag);
    TReceivePrinter printer(static_cast<std::uint8_t>(s.getNumber), {1, 1});
    const TReceived received = ReceiveSample(link, StopFlag, static_cast<std::uint8_t>(s.getNumber), printer);
    printer.End();
    failure = Finish(received, link, file, s, printer);
  }
  midiIn.Close();
  midiOut.SetUsing(false);
  return failure ? TellFailure(*failure) : kExitDone;
}

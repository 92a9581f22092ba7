#include "dump/sender.h"

#include <algorithm>

#include "dump/handshake.h"

namespace {

constexpr std::uint8_t kEndOfExclusive = 0xF7;

// What came back for the message last sent: the link's input as it ended
// the wait (kNothing: no answer within it), and on kBytes the answer, an
// ACK, NAK or cancel.
struct TAnswer {
  TInput input;
  Handshake handshake = Handshake::kWait;
};

class TSampleSender {
 public:
  TSampleSender(TLink& link, const TLoadedWave& wave, const TSampleParams& params, TSendObserver& observer,
                const TStopFlag& stop, const TNow& now)
      : link_(link), wave_(wave), params_(params), observer_(observer), stop_(stop), now_(now) {}

  TSendReport Run();

 private:
  bool StopAsked() const { return stop_.load() != 0; }
  // Sends the message at (0 the dump header, k + 1 block k) and, in closed
  // loop, again as long as the sampler asks for it. kTaken: the dump goes on.
  SendOutcome SendAnswered(const std::uint8_t* bytes, int length, std::uint32_t at);
  TAnswer Await();
  // Ends the dump: the F7 as a message of its own.
  bool EndDump() { return link_.Send(&kEndOfExclusive, 1); }
  // The report of a dump that ended with outcome; the F7 goes out first
  // where the dump header did.
  TSendReport& EndedBy(SendOutcome outcome, bool headerSent);
  TSendReport& Outcome(SendOutcome outcome) {
    report_.outcome = outcome;
    return report_;
  }

  TLink& link_;
  const TLoadedWave& wave_;
  const TSampleParams& params_;
  TSendObserver& observer_;
  const TStopFlag& stop_;
  const TNow& now_;
  bool closed_ = false;  // answers are awaited
  THandshakeReader reader_;
  std::vector<std::uint8_t> input_;
  std::vector<THandshake> handshakes_;
  TSendReport report_;
};

TAnswer TSampleSender::Await() {
  const TClock::time_point start = now_();
  const TClock::time_point limit = start + kLongestWait;
  TClock::time_point deadline = start + kAnswerWait;
  for (;;) {
    if (StopAsked()) return {TInput::kStopped};
    const TClock::time_point at = now_();
    if (at >= deadline) return {TInput::kNothing};
    input_.clear();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - at);
    const TInput got = link_.Read(left, input_);
    if (got == TInput::kStopped || got == TInput::kFailed) return {got};
    if (got == TInput::kNothing) continue;
    handshakes_.clear();
    reader_.Take(input_.data(), input_.size(), handshakes_);
    for (const THandshake& h : handshakes_) {
      // Every handshake answers the message last sent: a block number in the
      // later form is not compared, since the sampler's own form has none.
      if (h.kind == Handshake::kWait) {
        deadline = std::min(now_() + kWaitMore, limit);
        continue;
      }
      // What follows the answer in the same piece is no answer to the next message.
      reader_.Reset();
      return {TInput::kBytes, h.kind};
    }
  }
}

SendOutcome TSampleSender::SendAnswered(const std::uint8_t* bytes, int length, std::uint32_t at) {
  for (int sends = 1;; ++sends) {
    if (!link_.Send(bytes, length)) return SendOutcome::kFailed;
    if (!closed_) return SendOutcome::kTaken;
    const TAnswer answer = Await();
    switch (answer.input) {
      case TInput::kStopped: return SendOutcome::kStopped;
      case TInput::kFailed: return SendOutcome::kReadFailed;
      case TInput::kNothing:
        // The rest of this sample goes as without an input port; the time
        // waited already stands for the pause.
        closed_ = false;
        report_.silentAfter = at;
        observer_.Unanswered(at);
        return SendOutcome::kTaken;
      case TInput::kBytes: break;
    }
    if (answer.handshake == Handshake::kAck) {
      if (at == 0) report_.answered = true;
      return SendOutcome::kTaken;
    }
    if (answer.handshake == Handshake::kCancel) {
      report_.refusedAt = at;
      report_.cancelled = true;
      return SendOutcome::kRefused;
    }
    if (sends == kMostSends) {
      report_.refusedAt = at;
      return SendOutcome::kRefused;
    }
    if (at > 0) report_.resent.push_back(at - 1);
    if (StopAsked()) return SendOutcome::kStopped;
  }
}

TSendReport& TSampleSender::EndedBy(SendOutcome outcome, bool headerSent) {
  // A device that failed takes nothing more; otherwise the sampler is told
  // that the dump is over, and leaves its dump mode.
  if (outcome != SendOutcome::kFailed && headerSent && !EndDump()) return Outcome(SendOutcome::kFailed);
  return Outcome(outcome);
}

TSendReport TSampleSender::Run() {
  report_.listened = closed_ = link_.Listens();
  // An answer to anything earlier is not an answer to this dump.
  if (closed_) link_.Discard();

  if (StopAsked()) return Outcome(SendOutcome::kStopped);
  std::uint8_t header[kDumpHeaderBytes];
  BuildDumpHeader(header, params_.number, wave_.Format.SamplesPerSec, wave_.DataBytes);
  SendOutcome step = SendAnswered(header, kDumpHeaderBytes, 0);
  if (step != SendOutcome::kTaken) return EndedBy(step, step != SendOutcome::kFailed);
  if (!closed_ && !report_.listened) link_.Pause(kAfterMessage);

  std::uint8_t packet[kDataPacketBytes];
  std::uint8_t number = 0;
  std::uint32_t block = 0;
  // 64-bit offsets: near 4 GB of data a 32-bit offset would wrap and never end.
  for (std::uint64_t first = 0; first < wave_.DataBytes; first += kPacketDataBytes, ++block) {
    if (StopAsked()) return EndedBy(SendOutcome::kStopped, true);  // before the marks of a packet never sent
    observer_.Marks(MarksInPacket(first, wave_.DataBytes));
    BuildDataPacket(packet, number, wave_.Data.data(), wave_.DataBytes, first);
    // Once its marks are out the packet goes too: the marks tell what was sent.
    const bool wasClosed = closed_;
    step = SendAnswered(packet, kDataPacketBytes, block + 1);
    if (step != SendOutcome::kTaken) return EndedBy(step, true);
    if (!wasClosed) link_.Pause(kAfterMessage);
    number = static_cast<std::uint8_t>((number + 1) & 0x7F);  // 127 wraps to 0
  }
  if (!EndDump()) return Outcome(SendOutcome::kFailed);

  link_.Pause(kBeforeSampleHeader);
  if (StopAsked()) return Outcome(SendOutcome::kStopped);
  std::uint8_t sampleHeader[kSampleHeaderBytes];
  BuildSampleHeader(sampleHeader, params_, wave_.Format.SamplesPerSec, wave_.DataBytes);
  if (!link_.Send(sampleHeader, kSampleHeaderBytes)) return Outcome(SendOutcome::kFailed);
  link_.Pause(kAfterSampleHeader);
  // A stop that cut the last pause short still ends the run as stopped.
  return Outcome(StopAsked() ? SendOutcome::kStopped : SendOutcome::kTaken);
}

}  // namespace

TSendReport SendSample(TLink& link, const TLoadedWave& wave, const TSampleParams& params,
                       TSendObserver& observer, const TStopFlag& stop, const TNow& now) {
  return TSampleSender(link, wave, params, observer, stop, now).Run();
}

#include "dump/receiver.h"

#include <algorithm>

#include "dump/decode.h"
#include "dump/handshake.h"

namespace {

// What the input gave next.
enum class TUnit { kHeader, kBlock, kEnd, kStatusByte, kCancel, kWait, kNothing, kStopped, kFailed };

// The sampler's stream, from pieces of any size, as the units of a dump.
// Real-time bytes are passed over anywhere; a message from F0 to F7 is a
// handshake or nothing, wherever it stands. Before the header nothing else
// counts; after it, data bytes make blocks, and F7 or another status byte
// ends the dump.
class TDumpInput {
 public:
  TDumpInput(TLink& link, const TStopFlag& stop, const TNow& now) : link_(link), stop_(stop), now_(now) {}

  // The next unit within base, each WAIT allowing 10 s more from when it
  // came, 60 s in all.
  TUnit Await(TClock::duration base) {
    const TClock::time_point start = now_();
    TClock::time_point deadline = start + base;
    for (;;) {
      const TUnit unit = Next(deadline);
      if (unit != TUnit::kWait) return unit;
      deadline = std::min(start + kLongestWait, std::max(deadline, now_() + kWaitMore));
    }
  }

  // The header or block just given.
  const std::uint8_t* Header() const { return header_; }
  const std::uint8_t* Block() const { return block_; }

  void HeaderTaken() { afterHeader_ = true; }

 private:
  TUnit Next(TClock::time_point deadline) {
    TUnit unit;
    for (;;) {
      while (next_ < pending_.size())
        if (Take(pending_[next_++], &unit)) return unit;
      pending_.clear();
      next_ = 0;
      if (stop_.load() != 0) return TUnit::kStopped;
      const TClock::time_point now = now_();
      if (now >= deadline) return TUnit::kNothing;
      switch (link_.Read(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), pending_)) {
        case TInput::kBytes:
        case TInput::kNothing: break;  // the clock tells whether the wait is over
        case TInput::kStopped: return TUnit::kStopped;
        case TInput::kFailed: return TUnit::kFailed;
      }
    }
  }

  // True when byte completes a unit.
  bool Take(std::uint8_t byte, TUnit* unit) {
    switch (sysex_.Feed(byte)) {
      case TSysExByte::kDropped: return false;
      case TSysExByte::kInMessage: {
        // The header has no F7: it ends at its 19th byte.
        const std::vector<std::uint8_t>& m = sysex_.Message();
        if (afterHeader_ || m.size() != kDumpHeaderBytes || m[1] != 0x7E || m[2] != 0x01) return false;
        std::copy(m.begin(), m.end(), header_);
        sysex_.Reset();
        *unit = TUnit::kHeader;
        return true;
      }
      case TSysExByte::kMessage: return TakeHandshake(sysex_.Message(), unit);
      case TSysExByte::kOutside: break;  // a status byte that ended a message counts for itself
    }
    if (!afterHeader_) return false;
    if (byte >= 0x80) {
      *unit = byte == 0xF7 ? TUnit::kEnd : TUnit::kStatusByte;
      return true;
    }
    block_[blockBytes_++] = byte;
    if (blockBytes_ < kDataPacketBytes) return false;
    blockBytes_ = 0;
    *unit = TUnit::kBlock;
    return true;
  }

  // Cancel and WAIT count, in either form.
  static bool TakeHandshake(const std::vector<std::uint8_t>& message, TUnit* unit) {
    THandshake handshake;
    if (!ParseHandshake(message.data(), message.size(), &handshake)) return false;
    if (handshake.kind != Handshake::kCancel && handshake.kind != Handshake::kWait) return false;
    *unit = handshake.kind == Handshake::kCancel ? TUnit::kCancel : TUnit::kWait;
    return true;
  }

  TLink& link_;
  const TStopFlag& stop_;
  const TNow& now_;
  std::vector<std::uint8_t> pending_;
  std::size_t next_ = 0;
  bool afterHeader_ = false;
  // Messages of the header's size at most: a longer one is no handshake.
  TSysExReader sysex_{kDumpHeaderBytes};
  std::uint8_t header_[kDumpHeaderBytes] = {};
  std::uint8_t block_[kDataPacketBytes] = {};
  std::size_t blockBytes_ = 0;
};

bool SendHandshake(TLink& link, Handshake kind) {
  std::uint8_t message[kHandshakeBytes];
  BuildHandshake(message, kind);
  return link.Send(message, kHandshakeBytes);
}

// How a wait that gave no awaited unit ends the dump.
TReceiveEnd Ending(TUnit unit, TReceived& r) {
  switch (unit) {
    case TUnit::kCancel: return TReceiveEnd::kCancelled;
    case TUnit::kStopped: return TReceiveEnd::kStopped;
    case TUnit::kFailed: return TReceiveEnd::kReadFailed;
    case TUnit::kNothing: r.why = TBreak::kSilence; break;
    case TUnit::kStatusByte: r.why = TBreak::kStatusByte; break;
    case TUnit::kEnd: r.why = TBreak::kEarlyEnd; break;
    default: r.why = TBreak::kTooLong; break;  // a block where the F7 was awaited
  }
  return TReceiveEnd::kBrokeOff;
}

// The exchange after the request went out.
TReceiveEnd Exchange(TLink& link, TDumpInput& input, TReceiveObserver& observer, TReceived& r) {
  TUnit unit = input.Await(kDumpHeaderWait);
  if (unit == TUnit::kNothing) return TReceiveEnd::kNoDump;
  if (unit != TUnit::kHeader) return Ending(unit, r);
  r.headerIn = true;
  r.header = ParseDumpHeader(input.Header());
  r.headerFault = CheckDumpHeader(r.header);
  if (r.headerFault != THeaderFault::kNone) return TReceiveEnd::kBadHeader;
  observer.HeaderTaken(r.header);
  input.HeaderTaken();
  link.Expect(kDataPacketBytes, kDataPacketBytes);
  if (!SendHandshake(link, Handshake::kAck)) return TReceiveEnd::kSendFailed;

  const std::uint32_t words = r.header.words;
  const std::uint32_t blocks = BlockCount(words);
  r.words.reserve(words);
  int tries = 0;
  while (r.block < blocks) {
    unit = input.Await(kAnswerWait);
    if (unit != TUnit::kBlock) return Ending(unit, r);
    const std::uint8_t* block = input.Block();
    const TBlockFault fault = CheckBlock(block, static_cast<std::uint8_t>(r.block & 0x7F));
    if (fault != TBlockFault::kNone) {
      if (++tries == kMostSends) {
        r.why = fault == TBlockFault::kChecksum ? TBreak::kChecksum : TBreak::kNumber;
        return TReceiveEnd::kBrokeOff;
      }
      r.resends.push_back(TResend{r.block, fault});
      link.Expect(kDataPacketBytes, kDataPacketBytes);
      if (!SendHandshake(link, Handshake::kNak)) return TReceiveEnd::kSendFailed;
      continue;
    }
    const std::uint32_t first = r.block * kBlockWords;
    for (std::uint32_t i = 0; i < kBlockWords && first + i < words; ++i)
      r.words.push_back(WordOf(block + 1 + 2 * i, r.header.bits));
    observer.Marks(MarksInPacket(std::uint64_t{first} * 2, 2 * words));
    tries = 0;
    ++r.block;
    if (!SendHandshake(link, Handshake::kAck)) return TReceiveEnd::kSendFailed;
  }
  unit = input.Await(kAnswerWait);
  return unit == TUnit::kEnd ? TReceiveEnd::kReceived : Ending(unit, r);
}

}  // namespace

TReceived ReceiveSample(TLink& link, const TStopFlag& stop, std::uint8_t sampleNumber,
                        TReceiveObserver& observer, const TNow& now) {
  TReceived r{};
  if (stop.load() != 0) {
    r.end = TReceiveEnd::kStopped;
    return r;
  }
  link.Discard();
  // The dump runs from its header to its F7 as one exclusive: the blocks
  // are awaited with the header.
  link.Expect(kDumpHeaderBytes, kDataPacketBytes);
  std::uint8_t request[kDumpRequestBytes];
  BuildDumpRequest(request, sampleNumber);
  if (!link.Send(request, sizeof request)) {
    r.end = TReceiveEnd::kSendFailed;
    return r;
  }
  TDumpInput input(link, stop, now);
  r.end = Exchange(link, input, observer, r);
  // The sampler may still be in its dump.
  if (r.end != TReceiveEnd::kReceived && r.end != TReceiveEnd::kCancelled &&
      r.end != TReceiveEnd::kSendFailed && !SendHandshake(link, Handshake::kCancel))
    r.end = TReceiveEnd::kSendFailed;
  return r;
}

/*
 * Plays the sampler's end of a MIDI sample dump, in both directions, over the fake port. The
 * receiving side is a state machine fed byte by byte: finished headers and blocks pass from Take
 * to Answer, which picks the scripted reply, and Send cuts it into timed pieces. The sending side
 * builds its whole dump on a request, then an ACK moves its position on and a NAK leaves it, so
 * the same unit goes out again. SamplerMemory hands messages to one of several senders and gathers
 * their logs. State lasts between calls, so messages must come in wire order.
 */
#include "sampler_model.h"

#include <algorithm>

namespace model {
namespace {

constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kEnd = 0xF7;
// F0 7E 01, the sample number, a zero and the word size are 6 bytes, four 3-byte fields add 12,
// and the loop type makes 19.
constexpr std::size_t kDumpHeaderBytes = 19;
constexpr std::size_t kBlockBytes = 122;  // number, 120 data bytes, checksum

constexpr std::uint8_t kAck = 0x7F;
constexpr std::uint8_t kNak = 0x7E;
constexpr std::uint8_t kCancel = 0x7D;
constexpr std::uint8_t kWait = 0x7C;

}  // namespace

// A header or block may be spread over several calls, and one message may complete several units,
// whose answers are then collected in order.
std::vector<fake::Piece> ReceivingSampler::Hear(const std::vector<std::uint8_t>& message) {
  std::vector<fake::Piece> answer;
  for (std::uint8_t byte : message) Take(byte, answer);
  return answer;
}

std::vector<std::string> ReceivingSampler::Log() const {
  // Works on a copy, so reading the log midway does not split a running stray count into two
  // entries.
  std::vector<std::string> log = log_;
  if (stray_ > 0) log.push_back(Stray(stray_));
  return log;
}

void ReceivingSampler::FlushStray() {
  if (stray_ > 0) log_.push_back(Stray(stray_));
  stray_ = 0;
}

void ReceivingSampler::Take(std::uint8_t byte, std::vector<fake::Piece>& answer) {
  // Clock, active sensing and the other real-time bytes may come anywhere.
  if (byte >= 0xF8) return;
  const bool status = byte >= 0x80;
  switch (state_) {
    case State::Idle:
    case State::Over:
      if (byte == kSysEx) {
        Status(byte);
      } else if (byte == kEnd && state_ == State::Over) {
        // A cancelled dump may still be closed by its F7, which is logged as its end; in Idle the
        // same byte is stray.
        FlushStray();
        log_.push_back("end");
        state_ = State::Idle;
      } else {
        ++stray_;
      }
      return;
    case State::SysEx:
      if (status && byte != kEnd) {
        Status(byte);
        return;
      }
      unit_.push_back(byte);
      if (byte == kEnd) {
        const bool akai = unit_.size() > 1 && unit_[1] == 0x47;
        log_.push_back(akai ? "sample header" : "sysex");
        if (akai) naked_ = 0;
        state_ = State::Idle;
      } else if (unit_.size() == 3 && unit_[1] == 0x7E && unit_[2] == 0x01) {
        // A dump header has no F7 of its own: from here its bytes are counted, and the blocks
        // follow directly.
        state_ = State::Header;
      }
      return;
    case State::Header:
      if (status) {
        log_.push_back("dump cut off");
        naked_ = 0;
        state_ = State::Idle;
        // The byte that broke off the dump is taken again from Idle: F0 opens its message, another
        // status byte counts as stray. The state must change first, or this call would repeat
        // without end.
        Take(byte, answer);
        return;
      }
      unit_.push_back(byte);
      if (unit_.size() == kDumpHeaderBytes) HeaderDone(answer);
      return;
    case State::Blocks:
      if (byte == kEnd) {
        log_.push_back(unit_.empty() ? "end" : "end inside a block");
        naked_ = 0;
        state_ = State::Idle;
      } else if (status) {
        log_.push_back("dump cut off");
        naked_ = 0;
        state_ = State::Idle;
        Take(byte, answer);
      } else {
        unit_.push_back(byte);
        if (unit_.size() == kBlockBytes) BlockDone(answer);
      }
      return;
  }
}

// Any status byte ends what was being taken; F0 begins a message.
void ReceivingSampler::Status(std::uint8_t byte) {
  FlushStray();
  unit_.clear();
  state_ = State::Idle;
  if (byte != kSysEx) return;
  unit_.push_back(byte);
  state_ = State::SysEx;
}

void ReceivingSampler::HeaderDone(std::vector<fake::Piece>& answer) {
  // naked_ is not reset here: a refused header comes back this way, and a cleared count would have
  // it refused forever.
  header_ = unit_;
  unit_.clear();
  log_.push_back("header");
  block_ = 0;
  lastNumber_ = -1;
  lastKept_ = true;
  // Set before Answer, which may replace it with Idle after a NAK or Over after a cancel.
  state_ = State::Blocks;
  Answer(ReceiverScript::kHeader, 0, false, answer);
}

// block_ is the position the script refers to, apart from the number byte. If block 3 was refused
// and number 4 comes next, block_ first moves to 4; if 3 comes again, it stays.
void ReceivingSampler::BlockDone(std::vector<fake::Piece>& answer) {
  const std::uint8_t number = unit_[0];
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i + 1 < kBlockBytes; ++i) sum ^= unit_[i];
  const bool bad = sum != unit_[kBlockBytes - 1];
  // A block refused and not sent again: the sender went on without it.
  if (!lastKept_ && number != lastNumber_) ++block_;
  log_.push_back("block " + std::to_string(number) + (bad ? " bad checksum" : ""));
  lastNumber_ = number;
  Answer(block_, number, bad, answer);
  // Cleared only after Answer, which copies the data out of unit_.
  unit_.clear();
}

void ReceivingSampler::Answer(int at, std::uint8_t number, bool bad, std::vector<fake::Piece>& answer) {
  const bool block = at != ReceiverScript::kHeader;
  // kNever needs its own test, since -2 is below every position. Once set, silent_ lasts through
  // later dumps too.
  if (script_.silentFrom != ReceiverScript::kNever && at >= script_.silentFrom) silent_ = true;
  bool kept = !bad;
  if (silent_) {
    // Nothing to ask again with: a damaged block stays damaged.
  } else if (at == script_.cancelAt) {
    Send(kCancel, number, script_.delay, answer);
    log_.push_back("cancel");
    naked_ = 0;
    state_ = State::Over;
    return;
  } else if (bad || (at == script_.nakAt && naked_ < script_.naks)) {
    // A bad checksum does not use up a scripted NAK.
    if (!bad) ++naked_;
    Send(kNak, number, script_.delay, answer);
    log_.push_back("NAK");
    kept = false;
  } else {
    std::chrono::microseconds after = script_.delay;
    // With a delay of 1000, a gap of 100000 and two waits, WAIT goes at 1000 and 101000 and ACK at
    // 201000 microseconds.
    if (at == script_.waitAt) {
      for (int i = 0; i < script_.waits; ++i, after += script_.waitGap) {
        Send(kWait, number, after, answer);
        log_.push_back("WAIT");
      }
    }
    Send(kAck, number, after, answer);
    log_.push_back("ACK");
  }
  if (!block) {
    // A refused header is sent again, as a header.
    if (!kept) state_ = State::Idle;
    return;
  }
  lastKept_ = kept;
  if (!kept) return;
  // Drops the number and the checksum, keeping 120 bytes.
  data_.insert(data_.end(), unit_.begin() + 1, unit_.end() - 1);
  ++block_;
}

void ReceivingSampler::Send(std::uint8_t code, std::uint8_t number, std::chrono::microseconds after,
                            std::vector<fake::Piece>& answer) const {
  std::vector<std::uint8_t> bytes = {kSysEx, 0x7E};
  if (script_.numbered) bytes.push_back(script_.channel);
  bytes.push_back(code);
  if (script_.numbered) bytes.push_back(number);
  bytes.push_back(kEnd);
  // An ACK of F0 7E 7F F7 becomes 90 3C 40 F0 F8 7E 7F FE F7 80 3C 00.
  if (script_.noise) {
    // Clock and active sensing inside, a note on before and its note off after.
    bytes.insert(bytes.begin() + 1, 0xF8);
    bytes.insert(bytes.end() - 1, 0xFE);
    bytes.insert(bytes.begin(), {0x90, 0x3C, 0x40});
    bytes.insert(bytes.end(), {0x80, 0x3C, 0x00});
  }
  const std::size_t pieces = static_cast<std::size_t>(std::max(script_.pieces, 1));
  std::size_t from = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    // Four bytes in three pieces end at 1, 2 and 4. More pieces than bytes leaves some empty.
    const std::size_t to = bytes.size() * (i + 1) / pieces;
    answer.push_back(fake::Piece{after, std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + to)});
    from = to;
  }
}

std::vector<std::vector<std::uint8_t>> SendingSampler::Units(std::uint8_t number) const {
  // Seven bits a byte, lowest first: 45351 becomes 27 62 02 in hex. Bits above the 21st are lost.
  const auto field = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>(v >> 7 & 0x7F),
                           static_cast<std::uint8_t>(v >> 14 & 0x7F)});
  };
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<std::uint8_t> header = {kSysEx, 0x7E, 0x01, number, 0x00, script_.bits};
  field(header, script_.period);
  field(header, static_cast<std::uint32_t>(script_.words.size()));
  field(header, script_.loopStart);
  field(header, script_.loopEnd);
  header.push_back(script_.loopType);
  units.push_back(header);
  // Two bytes a word, its bits at the top of their 14.
  const std::size_t words = script_.words.size();
  // 61 words make two blocks, the second padded with zeros; no words make none.
  for (std::size_t first = 0, k = 0; first < words; first += 60, ++k) {
    std::vector<std::uint8_t> block(kBlockBytes, 0);
    block[0] = static_cast<std::uint8_t>(k & 0x7F);
    for (std::size_t i = 0; i < 60 && first + i < words; ++i) {
      // A header of more bits than 14 is refused before its blocks; they
      // still get the top 14 bits of each word.
      const std::uint32_t w = script_.words[first + i];
      // The 12-bit word ABC shifts to 2AF0 and goes out as 55 70. A word wider than `bits` could
      // spill into the status range.
      const std::uint32_t v = script_.bits <= 14 ? w << (14 - script_.bits) : w >> (script_.bits - 14);
      block[1 + 2 * i] = static_cast<std::uint8_t>(v >> 7);
      block[2 + 2 * i] = static_cast<std::uint8_t>(v & 0x7F);
    }
    // The checksum leaves out the number byte, as BlockDone expects.
    for (std::size_t i = 1; i + 1 < kBlockBytes; ++i) block[kBlockBytes - 1] ^= block[i];
    units.push_back(block);
  }
  units.push_back({kEnd});
  return units;
}

std::vector<fake::Piece> SendingSampler::Hear(const std::vector<std::uint8_t>& message) {
  const bool ours =
      message.size() >= 4 && message[0] == kSysEx && message[1] == 0x7E && message.back() == kEnd;
  const std::uint8_t code = ours ? message[2] : 0;
  if (code == 0x03 && message.size() == 6) {
    log_.push_back("request " + std::to_string(message[3]));
    units_ = Units(static_cast<std::uint8_t>(script_.number >= 0 ? script_.number : message[3]));
    at_ = SenderScript::kHeader;
    corrupted_ = 0;
    return SendUnit();
  }
  if (message.size() != 4 || (code != kAck && code != kNak && code != kCancel)) {
    log_.push_back("other");
    return {};
  }
  log_.push_back(code == kAck ? "ACK" : code == kNak ? "NAK" : "cancel");
  // Without this return, an ACK with no dump under way would step from kNever to kHeader and send
  // the header.
  if (code == kCancel || at_ == SenderScript::kNever) {
    at_ = SenderScript::kNever;
    return {};
  }
  if (code == kAck) {
    ++at_;
    corrupted_ = 0;
  }
  return SendUnit();
}

// Unit at_ (the header at kHeader), as the script has it.
std::vector<fake::Piece> SendingSampler::SendUnit() {
  const int at = at_;
  // Position -1 is units_[0], so block k is units_[k + 1]. An ACK after the F7 runs past the end
  // and gets nothing.
  if (static_cast<std::size_t>(at + 1) >= units_.size()) return {};
  if (script_.silentFrom != SenderScript::kNever && at >= script_.silentFrom) return {};
  std::vector<std::uint8_t> bytes = units_[static_cast<std::size_t>(at + 1)];
  std::string what = at == SenderScript::kHeader ? "header"
                     : bytes.size() == 1         ? "end"
                                                 : "block " + std::to_string(at);
  if (at == script_.cancelAt) {
    bytes = {kSysEx, 0x7E, kCancel, kEnd};
    what = "cancel";
    at_ = SenderScript::kNever;
  } else if (at == script_.corruptAt && corrupted_ < script_.corrupts && bytes.size() == kBlockBytes) {
    ++corrupted_;
    // Flips a data bit in the copy and leaves the checksum, so the check fails while units_ stays
    // whole for the resend.
    bytes[5] ^= 0x01;
    what += " bad";
  }
  if (script_.noise) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 0xF8);
    bytes.insert(bytes.begin(), 0xFE);
  }
  log_.push_back(what);
  return {fake::Piece{script_.delay, bytes}};
}

SamplerMemory::SamplerMemory(std::vector<SenderScript> samples, bool cancelsMissing)
    : cancelsMissing_(cancelsMissing) {
  for (SenderScript& s : samples) samples_.emplace_back(std::move(s));
}

std::vector<fake::Piece> SamplerMemory::Hear(const std::vector<std::uint8_t>& message) {
  const bool request =
      message.size() == 6 && message[0] == kSysEx && message[1] == 0x7E && message[2] == 0x03;
  if (request) {
    const std::size_t n = message[3];
    // The choice holds for the handshakes that follow, until the next request. samples_ does not
    // grow after construction, so the pointer stays good.
    current_ = n < samples_.size() ? &samples_[n] : nullptr;
    if (current_ == nullptr) {
      log_.push_back("request " + std::to_string(n));
      if (!cancelsMissing_) return {};
      log_.push_back("cancel");
      return {fake::Piece{std::chrono::microseconds(1000), {kSysEx, 0x7E, kCancel, kEnd}}};
    }
  }
  if (current_ == nullptr) {
    const bool handshake = message.size() == 4 && message[0] == kSysEx && message[1] == 0x7E;
    const std::uint8_t code = handshake ? message[2] : 0;
    log_.push_back(code == kAck ? "ACK" : code == kNak ? "NAK" : code == kCancel ? "cancel" : "other");
    return {};
  }
  // Only entries added by this call are copied over, as the sample's own log also holds those of
  // earlier requests.
  const std::size_t before = current_->Log().size();
  std::vector<fake::Piece> answer = current_->Hear(message);
  log_.insert(log_.end(), current_->Log().begin() + static_cast<std::ptrdiff_t>(before),
              current_->Log().end());
  return answer;
}

}  // namespace model

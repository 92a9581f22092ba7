#include "sampler_model.h"

#include <algorithm>

namespace model {
namespace {

constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kEnd = 0xF7;
constexpr std::size_t kDumpHeaderBytes = 19;
constexpr std::size_t kBlockBytes = 122;  // number, 120 data bytes, checksum

constexpr std::uint8_t kAck = 0x7F;
constexpr std::uint8_t kNak = 0x7E;
constexpr std::uint8_t kCancel = 0x7D;
constexpr std::uint8_t kWait = 0x7C;

}  // namespace

std::vector<fake::Piece> ReceivingSampler::Hear(const std::vector<std::uint8_t>& message) {
  std::vector<fake::Piece> answer;
  for (std::uint8_t byte : message) Take(byte, answer);
  return answer;
}

std::vector<std::string> ReceivingSampler::Log() const {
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
        state_ = State::Header;
      }
      return;
    case State::Header:
      if (status) {
        log_.push_back("dump cut off");
        naked_ = 0;
        state_ = State::Idle;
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
  header_ = unit_;
  unit_.clear();
  log_.push_back("header");
  block_ = 0;
  lastNumber_ = -1;
  lastKept_ = true;
  state_ = State::Blocks;
  Answer(ReceiverScript::kHeader, 0, false, answer);
}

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
  unit_.clear();
}

void ReceivingSampler::Answer(int at, std::uint8_t number, bool bad, std::vector<fake::Piece>& answer) {
  const bool block = at != ReceiverScript::kHeader;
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
    if (!bad) ++naked_;
    Send(kNak, number, script_.delay, answer);
    log_.push_back("NAK");
    kept = false;
  } else {
    std::chrono::microseconds after = script_.delay;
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
    const std::size_t to = bytes.size() * (i + 1) / pieces;
    answer.push_back(fake::Piece{after, std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + to)});
    from = to;
  }
}

}  // namespace model

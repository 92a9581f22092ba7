/*
 * Builds and recognises handshakes, and assembles them from input that may break anywhere. Bytes
 * pass one at a time through TSysExReader, which keeps a half-received message between calls;
 * THandshakeReader then parses each whole message and ignores those that are no handshake. Reset
 * drops the half-received message.
 */
#include "dump/handshake.h"

namespace {

constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kEndOfSysEx = 0xF7;
constexpr std::uint8_t kNonRealTime = 0x7E;

bool IsHandshakeCode(std::uint8_t code) {
  return code >= static_cast<std::uint8_t>(Handshake::kWait) &&
         code <= static_cast<std::uint8_t>(Handshake::kAck);
}

}  // namespace

void BuildHandshake(std::uint8_t (&out)[kHandshakeBytes], Handshake kind) {
  out[0] = kSysEx;
  out[1] = kNonRealTime;
  out[2] = static_cast<std::uint8_t>(kind);
  out[3] = kEndOfSysEx;
}

bool ParseHandshake(const std::uint8_t* m, std::size_t length, THandshake* handshake) {
  // The length test comes first, so the fixed indexes and length - 1 stay inside the message.
  if (length < 4 || m[0] != kSysEx || m[1] != kNonRealTime || m[length - 1] != kEndOfSysEx) return false;
  if (length == 4 && IsHandshakeCode(m[2])) {
    *handshake = THandshake{static_cast<Handshake>(m[2]), false, 0, 0};
    return true;
  }
  // Here the code sits one byte later: F0 7E 00 7F 05 F7 is an ACK on channel 0 for block 5.
  if (length == 6 && IsHandshakeCode(m[3])) {
    *handshake = THandshake{static_cast<Handshake>(m[3]), true, m[2], m[4]};
    return true;
  }
  return false;
}

TSysExByte TSysExReader::Feed(std::uint8_t b) {
  // Clock, active sensing and the other real-time bytes may come anywhere.
  if (b >= 0xF8) return TSysExByte::kDropped;
  if (b == kSysEx) {
    message_.assign(1, b);
    inMessage_ = true;
    overlong_ = false;
    return TSysExByte::kDropped;
  }
  if (!inMessage_) return TSysExByte::kOutside;
  if (b >= 0x80 && b != kEndOfSysEx) {
    Reset();
    return TSysExByte::kOutside;
  }
  // The limit counts F0 and F7: with 6, a sixth byte is still stored and a seventh marks the
  // message overlong. The bytes that follow are then dropped up to its F7.
  if (message_.size() >= maxBytes_) overlong_ = true;
  if (!overlong_) message_.push_back(b);
  if (b != kEndOfSysEx) return overlong_ ? TSysExByte::kDropped : TSysExByte::kInMessage;
  if (overlong_) {
    Reset();
    return TSysExByte::kDropped;
  }
  // The message stays readable until the next F0 or Reset.
  inMessage_ = false;
  return TSysExByte::kMessage;
}

void TSysExReader::Take(const std::uint8_t* bytes, std::size_t length,
                        std::vector<std::vector<std::uint8_t>>& out) {
  for (std::size_t i = 0; i < length; ++i)
    if (Feed(bytes[i]) == TSysExByte::kMessage) out.push_back(message_);
}

void TSysExReader::Reset() {
  message_.clear();
  inMessage_ = false;
  overlong_ = false;
}

// The list is emptied on each call, but sysex_ is not, so a handshake split over two pieces is
// still found.
void THandshakeReader::Take(const std::uint8_t* bytes, std::size_t length, std::vector<THandshake>& out) {
  messages_.clear();
  sysex_.Take(bytes, length, messages_);
  for (const std::vector<std::uint8_t>& m : messages_) {
    THandshake handshake{};
    if (ParseHandshake(m.data(), m.size(), &handshake)) out.push_back(handshake);
  }
}

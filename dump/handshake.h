// The handshake (the receiver's answers to the dump header and to each
// block) and the one assembler of system-exclusive messages that both the
// sender's and the receiver's input go through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dump/dump_facts.h"

// The sampler's own form is F0 7E code F7; the later form carries a
// channel and a block number, F0 7E cc code pp F7.
enum class Handshake : std::uint8_t { kWait = 0x7C, kCancel = 0x7D, kNak = 0x7E, kAck = 0x7F };

struct THandshake {
  Handshake kind;
  bool numbered;  // the later form; channel and block are its bytes
  std::uint8_t channel;
  std::uint8_t block;
};

// The sampler's form of a handshake, as a receiver of ours sends it.
void BuildHandshake(std::uint8_t (&out)[kHandshakeBytes], Handshake kind);

// True, with what it says, when the whole message (F0 to F7) is a handshake.
bool ParseHandshake(const std::uint8_t* message, std::size_t length, THandshake* handshake);

// What one byte was to the assembler.
enum class TSysExByte {
  kDropped,    // real-time, the F0 that starts a message, or of a message too long
  kInMessage,  // a data byte added to the message begun
  kMessage,    // the F7 that completes a message
  kOutside,    // a byte outside any message, or a status byte that ends one unfinished
};

// Assembles system-exclusive messages from input in pieces of any size:
// real-time bytes (F8-FF) inside a message are dropped, any other status
// byte ends a message unfinished (F0 starts the next), and a message longer
// than maxBytes is dropped whole.
class TSysExReader {
 public:
  explicit TSysExReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  TSysExByte Feed(std::uint8_t byte);
  // kInMessage: the message so far; kMessage: the whole message, F0 to F7.
  const std::vector<std::uint8_t>& Message() const { return message_; }
  // Appends each message the piece completes, F0 to F7, to out; the other
  // bytes are ignored.
  void Take(const std::uint8_t* bytes, std::size_t length, std::vector<std::vector<std::uint8_t>>& out);
  // Forgets a message begun.
  void Reset();

 private:
  std::size_t maxBytes_;
  std::vector<std::uint8_t> message_;
  bool inMessage_ = false;
  bool overlong_ = false;
};

// The handshakes in input of any pieces; everything else is ignored.
class THandshakeReader {
 public:
  // Appends each handshake the piece completes to out.
  void Take(const std::uint8_t* bytes, std::size_t length, std::vector<THandshake>& out);
  void Reset() { sysex_.Reset(); }

 private:
  TSysExReader sysex_{6};  // the longest handshake
  std::vector<std::vector<std::uint8_t>> messages_;
};

// Samplers of our own for the other end of the fake's cable, one class per
// role. ReceivingSampler is an S900 taking a sample dump: it follows the
// stream (dump header, blocks, F7, sample header) and answers as its script
// says, with the handshake the procedure gives it. SendingSampler is one
// asked for a sample: it sends its dump a unit at a time, each on the
// answer to the one before.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fake_midi.h"

namespace model {

struct ReceiverScript {
  // Where a script names a block (counted from 0 within a dump, resends
  // not counted), these stand for the dump header and for none.
  static constexpr int kHeader = -1;
  static constexpr int kNever = -2;

  std::chrono::microseconds delay{1000};  // from the end of a message to its answer
  int nakAt = kNever;                     // answered NAK `naks` times, then as usual
  int naks = 1;
  int cancelAt = kNever;    // answered with cancel, and the dump is over for it
  int silentFrom = kNever;  // no answer from here on (kHeader: none at all)
  int waitAt = kNever;      // answered WAIT `waits` times, `waitGap` apart, then ACK after another gap
  int waits = 1;
  std::chrono::microseconds waitGap{100000};
  int pieces = 1;         // each answer reaches the port in this many reads
  bool noise = false;     // real-time bytes inside each answer, a note before and after it
  bool numbered = false;  // the later form: channel and block number
  std::uint8_t channel = 0;
};

class ReceivingSampler {
 public:
  explicit ReceivingSampler(ReceiverScript script = ReceiverScript{}) : script_(script) {}
  // The fake's hook; the sampler must outlive the script it is set in.
  fake::Sampler Hook() {
    return [this](const std::vector<std::uint8_t>& message) { return Hear(message); };
  }
  // Takes one message of the wire; gives the answer to what it completed.
  std::vector<fake::Piece> Hear(const std::vector<std::uint8_t>& message);

  // What it took and answered, in order: "header", "block 5" (its number
  // byte), "block 5 bad checksum", "end" (the F7 of a dump),
  // "end inside a block", "dump cut off" (another status byte in the dump),
  // "sample header", "sysex", "stray 12" (bytes outside any message, up to
  // the next status byte or to now), and its answers "ACK", "NAK", "cancel",
  // "WAIT".
  std::vector<std::string> Log() const;
  // The last dump header taken, and the data of the blocks it kept.
  const std::vector<std::uint8_t>& Header() const { return header_; }
  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  enum class State { Idle, SysEx, Header, Blocks, Over };
  void Take(std::uint8_t byte, std::vector<fake::Piece>& answer);
  void Status(std::uint8_t byte);
  void HeaderDone(std::vector<fake::Piece>& answer);
  void BlockDone(std::vector<fake::Piece>& answer);
  // The answer to the message at `at` (kHeader or a block), number its byte.
  void Answer(int at, std::uint8_t number, bool badChecksum, std::vector<fake::Piece>& answer);
  void Send(std::uint8_t code, std::uint8_t number, std::chrono::microseconds after,
            std::vector<fake::Piece>& answer) const;
  void FlushStray();
  static std::string Stray(std::size_t count) { return "stray " + std::to_string(count); }

  ReceiverScript script_;
  State state_ = State::Idle;
  std::vector<std::uint8_t> unit_;  // the message or block being taken
  std::vector<std::uint8_t> header_;
  std::vector<std::uint8_t> data_;
  int block_ = 0;        // the block awaited, counted within the dump
  int lastNumber_ = -1;  // the number byte of the block last taken
  bool lastKept_ = true;
  int naked_ = 0;  // NAKs given to the message at nakAt
  bool silent_ = false;
  std::size_t stray_ = 0;
  std::vector<std::string> log_;
};

struct SenderScript {
  // Where a script names a unit of the dump: the header, block k (from 0),
  // or, past the last block, the F7; kNever for none.
  static constexpr int kHeader = -1;
  static constexpr int kNever = -2;

  std::uint8_t bits = 12;  // a word, in the header and in the data
  std::uint32_t period = 45351;
  std::vector<std::uint16_t> words;  // of `bits` bits, offset binary
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;  // the end point: one past the loop's last word
  std::uint8_t loopType = 0;
  int number = -1;  // the header's sample number; -1: the one asked for

  std::chrono::microseconds delay{1000};  // from the end of our message to its answer
  int corruptAt = kNever;                 // sent with a wrong checksum `corrupts` times, then whole
  int corrupts = 1;
  int silentFrom = kNever;  // sends nothing from this unit on
  int cancelAt = kNever;    // sends cancel instead of this unit
  bool noise = false;       // real-time bytes inside each unit
};

class SendingSampler {
 public:
  explicit SendingSampler(SenderScript script) : script_(std::move(script)) {}
  fake::Sampler Hook() {
    return [this](const std::vector<std::uint8_t>& message) { return Hear(message); };
  }
  // Takes one whole message of ours; gives what it sends in answer.
  std::vector<fake::Piece> Hear(const std::vector<std::uint8_t>& message);

  // What it heard and sent, in order: "request 5", "ACK", "NAK", "cancel",
  // "other" (any other message), and "header", "block 2", "block 2 bad",
  // "end" (the F7) as it sent them.
  const std::vector<std::string>& Log() const { return log_; }

  // The units of its dump as it sends them when whole: the 19-byte header
  // for sample `number`, the blocks of 122 bytes, the F7.
  std::vector<std::vector<std::uint8_t>> Units(std::uint8_t number) const;

 private:
  std::vector<fake::Piece> SendUnit();

  SenderScript script_;
  std::vector<std::vector<std::uint8_t>> units_;
  int at_ = SenderScript::kNever;  // the unit last sent; kNever: no dump under way
  int corrupted_ = 0;
  std::vector<std::string> log_;
};

// A sampler holding several samples, numbered from 0 in its memory: a
// request for one it holds is answered as that sample's SendingSampler
// answers; one past them gets silence, or cancel when its script says so.
class SamplerMemory {
 public:
  explicit SamplerMemory(std::vector<SenderScript> samples, bool cancelsMissing = false);
  fake::Sampler Hook() {
    return [this](const std::vector<std::uint8_t>& message) { return Hear(message); };
  }
  std::vector<fake::Piece> Hear(const std::vector<std::uint8_t>& message);
  // What the samples asked for heard and sent, in order, as SendingSampler
  // logs it; "request 7" also for a sample it does not hold.
  const std::vector<std::string>& Log() const { return log_; }

 private:
  std::vector<SendingSampler> samples_;
  bool cancelsMissing_;
  SendingSampler* current_ = nullptr;
  std::vector<std::string> log_;
};

}  // namespace model

// Receiving a sample: the request, the header and block checks, and the
// exchange against a sampler of the tests' own over a scripted link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "dump/decode.h"
#include "dump/encode.h"
#include "dump/link.h"
#include "dump/messages.h"
#include "dump/receiver.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::Cat;
using testutil::Hex;
using Clock = std::chrono::steady_clock;

// Log lines are compared as text, so these keep the form HexOf writes: upper-case pairs with one
// space between and none at the ends.
const std::string kAck = "F0 7E 7F F7";
const std::string kNak = "F0 7E 7E F7";
const std::string kCancel = "F0 7E 7D F7";

std::string HexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

TEST(DumpRequest, AsksForTheSampleByItsPlace) {
  // 0 and 127 are the ends of what one seven-bit data byte can hold; 5 is the sample the exchange
  // tests ask for.
  for (std::uint8_t n : {0, 5, 127}) {
    std::uint8_t out[kDumpRequestBytes];
    BuildDumpRequest(out, n);
    EXPECT_EQ(Bytes(out, out + kDumpRequestBytes), Cat({Hex("F0 7E 03"), {n}, Hex("00 F7")})) << int{n};
  }
}

TEST(DumpHeader, ParsesTheSamplersFields) {
  // Sample 7, 12 bits, 45351 ns, 130 words, loop 10 to 130 alternating.
  const Bytes h = Hex("F0 7E 01 07 00 0C 27 62 02 02 01 00 0A 00 00 02 01 00 01");
  const TDumpHeader f = ParseDumpHeader(h.data());
  EXPECT_EQ(f.sampleNumber, 7u);
  EXPECT_EQ(f.bits, 12u);
  EXPECT_EQ(f.period, 45351u);
  EXPECT_EQ(f.words, 130u);
  EXPECT_EQ(f.loopStart, 10u);
  EXPECT_EQ(f.loopEnd, 130u);
  EXPECT_EQ(f.loopType, 1u);
  // The largest count three seven-bit bytes can hold: 7F 7F 7F gives 2^21 - 1, with no bit lost at
  // the top.
  EXPECT_EQ(ParseDumpHeader(Hex("F0 7E 01 00 00 0E 7F 7F 7F 7F 7F 7F 00 00 00 7F 7F 7F 00").data()).words,
            2097151u);
}

TEST(DumpHeader, TakesEightToFourteenBitsAndAPeriod) {
  struct Case {
    std::uint32_t bits, period;
    // Both ends of the accepted ranges are here with the nearest values outside them: 7 and 15
    // bits, and a period of 0. No case has two faults, so the table does not settle which is
    // reported first.
    THeaderFault fault;
  } cases[] = {{8, 1, THeaderFault::kNone},      {14, 2097151, THeaderFault::kNone},
               {7, 20000, THeaderFault::kBits},  {15, 20000, THeaderFault::kBits},
               {16, 20000, THeaderFault::kBits}, {12, 0, THeaderFault::kPeriod}};
  for (const Case& c : cases)
    EXPECT_EQ(CheckDumpHeader(TDumpHeader{0, c.bits, c.period, 100, 0, 100, 0}), c.fault)
        << c.bits << " bits, " << c.period << " ns";
}

// A block of 12-bit words, as the sampler sends them.
Bytes Block(std::uint8_t number, const std::vector<std::uint16_t>& words, std::size_t first) {
  Bytes b(kDataPacketBytes, 0);
  b[0] = number;
  // The second condition ends a short last block early: with 130 words and first at 120, ten words
  // are written and the rest stays zero from the constructor.
  for (std::size_t i = 0; i < 60 && first + i < words.size(); ++i) {
    // Words are left-justified over two seven-bit bytes: the upper 7 bits, then the lower 5 moved
    // up by 2. 0x5A5 becomes 2D 14. Both bytes stay below 0x80, so neither looks like a status
    // byte.
    b[1 + 2 * i] = static_cast<std::uint8_t>(words[first + i] >> 5);
    b[2 + 2 * i] = static_cast<std::uint8_t>((words[first + i] & 31) << 2);
  }
  // Computed last, since it has to cover the words already in place.
  b[kPacketChecksumEnd] = XorChecksum(b.data(), kPacketChecksumEnd, kPacketChecksumStart);
  return b;
}

TEST(DumpBlock, ChecksTheChecksumThenTheNumber) {
  const std::vector<std::uint16_t> words(60, 0x5A5);
  Bytes bad = Block(3, words, 0);
  bad[50] ^= 0x10;
  EXPECT_EQ(CheckBlock(Block(3, words, 0).data(), 3), TBlockFault::kNone);
  EXPECT_EQ(CheckBlock(Block(3, words, 0).data(), 4), TBlockFault::kNumber);
  EXPECT_EQ(CheckBlock(bad.data(), 3), TBlockFault::kChecksum);
  // Both faults at once: the checksum is the one reported, which fixes the order of the two
  // checks.
  EXPECT_EQ(CheckBlock(bad.data(), 4), TBlockFault::kChecksum);
}

// What arrives from the sampler, ms after the message it answers went out:
// bytes, or the user's stop, or a failure of the input.
struct Arrival {
  int ms;
  Bytes bytes;
  // The default lets most scripts give just a time and bytes; a stop or a failure is written with
  // empty bytes and its kind.
  TInput kind = TInput::kBytes;
};
using Answer = std::vector<Arrival>;

// The sampler's side of a dump: the header after the request, the next
// block after each ACK, the same one after a NAK, F7 after the last ACK,
// nothing after cancel. replace[n] stands for its n-th answer (0 answers the
// request), the rest going on as before.
struct Sampler {
  std::vector<Bytes> units;  // the header, the blocks, F7
  // Keys count messages sent, not blocks. Without resends, 1 answers the ACK of the header with
  // block 0, 2 brings block 1, and 4 the F7. Each NAK moves the later keys up by one.
  std::map<int, Answer> replace;
  int answers = 0;
  std::size_t at = 0;

  // The third byte tells the kind of message, so a message needs at least three bytes. The place
  // in units moves on before a replacement is looked up: a damaged block put in for block 1 leaves
  // at on block 1, and the NAK then fetches the good one from units.
  Answer Reply(const Bytes& message) {
    Answer answer;
    if (message[2] == 0x03) {
      at = 0;
      answer = {{20, units[0]}};
    } else if (message[2] == 0x7F || message[2] == 0x7E) {
      if (message[2] == 0x7F) ++at;
      // A unit of one byte is the closing F7, which follows after 1 ms; blocks take 40 ms. Past
      // the last unit the answer stays empty, which the receiver meets as silence.
      if (at < units.size()) answer = {{units[at].size() == 1 ? 1 : 40, units[at]}};
    }
    // Counted for each message that gets here, a cancel included, so a key can also replace an
    // answer that would have been empty.
    const auto r = replace.find(answers++);
    return r != replace.end() ? r->second : answer;
  }
};

// The input of a link delivers what is due in pieces of at most the size
// expected; a read waits on a clock of its own, from 0.
class ScriptedLink : public TLink {
 public:
  // Keeps references: the sampler and the stop flag have to outlive the link.
  ScriptedLink(Sampler& sampler, TStopFlag& stop) : sampler_(sampler), stop_(stop) {}

  // Logs the message with the scripted time, then asks the sampler and queues its answer at now
  // plus each arrival's delay. The log entry comes before the failure check, so a failed send is
  // still seen in the log, while the sampler never hears of it.
  bool Send(const std::uint8_t* bytes, int length) override {
    const Bytes message(bytes, bytes + length);
    log.push_back(std::to_string(Ms()) + ": " + HexOf(message));
    if (sends_++ == failingSend) return false;
    for (const Arrival& a : sampler_.Reply(message)) {
      // Keeps the queue sorted by due time. Passing over equal times puts a later insertion behind
      // an earlier one, so bytes due together keep their order.
      auto it = queue_.begin();
      const Clock::time_point due = now + std::chrono::milliseconds(a.ms);
      while (it != queue_.end() && it->due <= due) ++it;
      queue_.insert(it, Due{due, a});
    }
    return true;
  }
  void Pause(std::uint32_t) override {}
  bool Listens() const override { return true; }
  // Drops what is due by now and leaves later arrivals queued.
  void Discard() override {
    log.push_back("discard");
    while (!queue_.empty() && queue_.front().due <= now) queue_.pop_front();
  }
  // The second size is logged when it differs from the first, but has no effect on reading here:
  // the cap stays at next until another call.
  void Expect(std::size_t next, std::size_t then) override {
    log.push_back("expect " + std::to_string(next) + (then != next ? " then " + std::to_string(then) : ""));
    expected_ = next;
  }
  // No real time passes: the clock jumps to the next arrival, or by the whole timeout if nothing
  // is due within it. An Expect with a size above 0 has to come first, since with a cap of 0 no
  // bytes are handed over and the arrival never leaves the queue.
  TInput Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) override {
    if (queue_.empty() || queue_.front().due > now + timeout) {
      now += timeout;
      return TInput::kNothing;
    }
    Due& d = queue_.front();
    // An arrival that came due earlier is delivered at once; max keeps the clock from going back.
    now = std::max(now, d.due);
    // Copied out because d refers into the queue and pop_front below destroys it.
    const TInput kind = d.arrival.kind;
    // Sets the flag as well as returning the kind, so the receiver finds the stop either way.
    if (kind == TInput::kStopped) stop_ = SIGINT;
    Bytes& b = d.arrival.bytes;
    // A longer arrival is handed over in parts. What is left keeps its due time, so the next read
    // gets it without the clock moving.
    const std::size_t n = std::min(b.size(), expected_);
    in.insert(in.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    if (b.empty()) queue_.pop_front();
    return kind;
  }

  long long Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  }

  // Public because Receive also gives it to ReceiveSample as its clock. Deadlines and reads thus
  // share one time, and the logged milliseconds come out exact.
  Clock::time_point now{};
  std::vector<std::string> log;
  int failingSend = -1;  // the send, from 0, that fails

  // Input already waiting when the exchange starts.
  void Waiting(const Bytes& bytes) { queue_.push_back(Due{now, Arrival{0, bytes}}); }

 private:
  struct Due {
    Clock::time_point due;
    Arrival arrival;
  };
  Sampler& sampler_;
  TStopFlag& stop_;
  std::deque<Due> queue_;
  std::size_t expected_ = 0;
  int sends_ = 0;
};

// How a run differs from a plain one.
struct Conditions {
  int failingSend = -1;             // the send, from 0, that fails
  bool stopFirst = false;           // the user stops before the run
  std::size_t stopAfterBlocks = 0;  // the user stops when this many blocks are taken
};

struct Heard : TReceiveObserver {
  void HeaderTaken(const TDumpHeader& header) override { headers.push_back(header.words); }
  // Raises the stop from inside the callback, between two reads. With stopAfterBlocks at 0 this
  // never happens, because the size is at least 1 after the push; otherwise stop has to be set
  // beforehand.
  void Marks(int n) override {
    marks.push_back(n);
    if (marks.size() == stopAfterBlocks) *stop = SIGINT;
  }
  std::vector<std::uint32_t> headers;
  std::vector<int> marks;
  TStopFlag* stop = nullptr;
  std::size_t stopAfterBlocks = 0;
};

struct Exchanged {
  TReceived received;
  std::vector<std::string> log;
  Heard heard;
};

// Sample 5 asked for.
Exchanged Receive(Sampler& sampler, const Conditions& conditions = {}) {
  TStopFlag stop{conditions.stopFirst ? SIGTERM : 0};
  ScriptedLink link(sampler, stop);
  link.failingSend = conditions.failingSend;
  link.Waiting(Hex("F0 7E 7D F7"));  // a cancel from before: discarded
  Exchanged run;
  run.heard.stop = &stop;
  run.heard.stopAfterBlocks = conditions.stopAfterBlocks;
  run.received = ReceiveSample(link, stop, 5, run.heard, [&link] { return link.now; });
  run.log = link.log;
  return run;
}

Bytes Header(std::uint32_t number, std::uint32_t bits, std::uint32_t words) {
  // The twelve zeros hold four three-byte fields: period at 6, words at 9, loop start at 12, loop
  // end at 15. The start is left 0 and the end set to the word count.
  Bytes h = Cat({Hex("F0 7E 01"),
                 {static_cast<std::uint8_t>(number), 0x00, static_cast<std::uint8_t>(bits)},
                 Bytes(12, 0),
                 {0x00}});
  Pack21(45351, h.data() + 6);
  Pack21(words, h.data() + 9);
  Pack21(words, h.data() + 15);
  return h;
}

// Sample 5: 130 words of 12 bits in three blocks.
std::vector<std::uint16_t> Words() {
  std::vector<std::uint16_t> words;
  // 97 is odd, so the products stay distinct modulo 4096 and a lost, repeated or swapped word
  // shows in the comparison. The values wrap within 12 bits: i = 43 gives 4171 - 4096 = 75.
  for (std::uint16_t i = 0; i < 130; ++i) words.push_back(static_cast<std::uint16_t>(i * 97 % 4096));
  return words;
}

Sampler Dump(std::map<int, Answer> replace = {}, const Bytes& header = Header(5, 12, 130)) {
  const std::vector<std::uint16_t> w = Words();
  // The place in this list is what Sampler::at counts: 0 the header, 1 to 3 the blocks, 4 the F7.
  return Sampler{{header, Block(0, w, 0), Block(1, w, 60), Block(2, w, 120), {0xF7}}, std::move(replace)};
}

Bytes Corrupt(Bytes block) {
  // Flips the lowest bit of a data byte. The block number is untouched and the byte stays below
  // 0x80, so the fault found is the checksum, not the number or a status byte.
  block[7] ^= 0x01;
  return block;
}

// Inserts bytes at position at.
Bytes With(Bytes unit, std::size_t at, const Bytes& bytes) {
  unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
  return unit;
}

// Puts a whole result into one line so that a table can state it as text. Block numbers count from
// 0, so "at 3" in a dump of three blocks means all were taken and the F7 was awaited.
std::string Outcome(const TReceived& r) {
  // Indexed by the enum's value: the order has to follow TReceiveEnd, and kWhys below the enum of
  // r.why.
  static const char* const kEnds[] = {"received",  "no dump", "bad header",  "broke off",
                                      "cancelled", "stopped", "send failed", "read failed"};
  static const char* const kWhys[] = {"checksum",    "number",    "silence",
                                      "status byte", "early end", "too long"};
  std::string text = kEnds[static_cast<int>(r.end)];
  if (r.end == TReceiveEnd::kBrokeOff)
    text += std::string(" at ") + std::to_string(r.block) + ": " + kWhys[static_cast<int>(r.why)];
  if (r.end == TReceiveEnd::kCancelled || r.end == TReceiveEnd::kStopped)
    text += " at " + std::to_string(r.block);
  if (r.end == TReceiveEnd::kBadHeader) text += r.headerFault == THeaderFault::kBits ? ": bits" : ": period";
  for (const TResend& s : r.resends)
    text += std::string(", again ") + std::to_string(s.block) +
            (s.fault == TBlockFault::kChecksum ? " checksum" : " number");
  return text;
}

std::vector<std::string> Log(std::vector<std::string> after) {
  // What each run for sample 5 that gets as far as its request logs first: old input dropped, the
  // sizes announced, the request at 0 ms.
  std::vector<std::string> log = {"discard", "expect 19 then 122", "0: F0 7E 03 05 00 F7"};
  log.insert(log.end(), after.begin(), after.end());
  return log;
}

std::string At(int ms, const std::string& message) { return std::to_string(ms) + ": " + message; }

TEST(ReceiveSample, AnswersEachUnitAndEndsAtTheF7) {
  Sampler sampler = Dump();
  const Exchanged run = Receive(sampler);
  EXPECT_EQ(Outcome(run.received), "received");
  // The header comes at 20 ms and blocks 40 ms after each ACK: 60, 100, 140. The F7 at 141 gets no
  // answer, so the last ACK is the one for block 2.
  EXPECT_EQ(run.log, Log({"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(140, kAck)}));
  EXPECT_TRUE(run.received.headerIn);
  EXPECT_EQ(run.received.header.sampleNumber, 5u);
  EXPECT_EQ(run.received.words, Words());
  EXPECT_EQ(run.heard.headers, std::vector<std::uint32_t>{130});
  // 260 bytes: a step of 3, marks at the multiples of 3 below 360.
  EXPECT_EQ(run.heard.marks, (std::vector<int>{40, 40, 40}));
}

TEST(ReceiveSample, EveryEndOfTheExchange) {
  // The right block 1. Cases damage it, delay it, or send it again in place of block 2, where its
  // checksum holds and its number does not.
  const Bytes w = Block(1, Words(), 60);
  const Bytes wait = Hex("F0 7E 7C F7");
  struct Case {
    const char* what;
    // Keys shift with resends. For two faults at block 0 and two at block 1, answers 1 and 2 are
    // bad, 3 is block 0 whole, and 4 and 5 are block 1. All four are made good, whereas four in a
    // row at one block end the dump: the limit of three resends is per block.
    Sampler sampler;
    // Times show the limits: 3000 ms for the header, 2000 ms for a block or the F7. A WAIT allows
    // 10 s from its arrival, 60 + 1500 + 10000 = 11560. The total is held to 60 s from the ACK: a
    // WAIT at 55060 would allow 65060, but the cancel goes out at 60060. A cancel from the sampler
    // is not answered.
    std::vector<std::string> log;  // after the request
    std::string outcome;
  } cases[] = {
      {"a bad checksum once",
       Dump({{2, {{40, Corrupt(w)}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), "expect 122", At(100, kNak), At(140, kAck), At(180, kAck)},
       "received, again 1 checksum"},
      {"a bad checksum four times",
       Dump({{2, {{40, Corrupt(w)}}},
             {3, {{40, Corrupt(w)}}},
             {4, {{40, Corrupt(w)}}},
             {5, {{40, Corrupt(w)}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), "expect 122", At(100, kNak), "expect 122", At(140, kNak),
        "expect 122", At(180, kNak), At(220, kCancel)},
       "broke off at 1: checksum, again 1 checksum, again 1 checksum, again 1 checksum"},
      {"two bad checksums at block 0 and two at block 1",
       Dump({{1, {{40, Corrupt(Block(0, Words(), 0))}}},
             {2, {{40, Corrupt(Block(0, Words(), 0))}}},
             {4, {{40, Corrupt(w)}}},
             {5, {{40, Corrupt(w)}}}}),
       {"expect 122", At(20, kAck), "expect 122", At(60, kNak), "expect 122", At(100, kNak), At(140, kAck),
        "expect 122", At(180, kNak), "expect 122", At(220, kNak), At(260, kAck), At(300, kAck)},
       "received, again 0 checksum, again 0 checksum, again 1 checksum, again 1 checksum"},
      {"the block before again",
       Dump({{3, {{40, w}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), "expect 122", At(140, kNak), At(180, kAck)},
       "received, again 2 number"},
      {"no F7",
       Dump({{4, {}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(140, kAck), At(2140, kCancel)},
       "broke off at 3: silence"},
      {"a note where the F7 belongs",
       Dump({{4, {{1, Hex("90 3C 40")}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(140, kAck), At(141, kCancel)},
       "broke off at 3: status byte"},
      {"a block where the F7 belongs",
       Dump({{4, {{40, Block(3, Words(), 180)}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(140, kAck), At(180, kCancel)},
       "broke off at 3: too long"},
      {"F7 before the last block",
       Dump({{3, {{1, {0xF7}}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(101, kCancel)},
       "broke off at 2: early end"},
      {"a status byte inside a block",
       Dump({{2, {{40, With(w, 61, {0xB0})}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kCancel)},
       "broke off at 1: status byte"},
      {"other messages before the header and between blocks",
       Dump({{0,
              {{5, Cat({Hex("90 3C 40 05 F7 F0 47 00"), Bytes(40, 0x11), Hex("F7 F0 7E 01 02 F7")})},
               {20, Header(5, 12, 130)}}},
             {2, {{40, Cat({Hex("F0 7E 7F F7 F0 7E 00 7F 01 F7 F0 43 10 F7"), w})}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(140, kAck)},
       "received"},
      {"a header again inside the dump: its bytes make no block",
       Dump({{2, {{40, Cat({Header(5, 12, 130), w})}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(2060, kCancel)},
       "broke off at 1: silence"},
      {"a header of 16 bits", Dump({}, Header(5, 16, 130)), {At(20, kCancel)}, "bad header: bits"},
      {"cancel for the header", Dump({{0, {{20, Hex(kCancel)}}}}), {}, "cancelled at 0"},
      {"cancel with a channel at block 2",
       Dump({{3, {{40, Hex("F0 7E 00 7D 02 F7")}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck)},
       "cancelled at 2"},
      {"no reply", Dump({{0, {}}}), {At(3000, kCancel)}, "no dump"},
      {"silence after the header",
       Dump({{1, {}}}),
       {"expect 122", At(20, kAck), At(2020, kCancel)},
       "broke off at 0: silence"},
      {"silence after block 1",
       Dump({{3, {}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(2100, kCancel)},
       "broke off at 2: silence"},
      {"a WAIT, then the block 9 s later",
       Dump({{2, {{1500, wait}, {9000, w}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(9060, kAck), At(9100, kAck)},
       "received"},
      {"a WAIT with a channel, then nothing: 10 s from it",
       Dump({{2, {{1500, Hex("F0 7E 00 7C 01 F7")}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(11560, kCancel)},
       "broke off at 1: silence"},
      {"a WAIT every 9 s: 60 s in all",
       Dump({{2,
              {{1000, wait},
               {10000, wait},
               {19000, wait},
               {28000, wait},
               {37000, wait},
               {46000, wait},
               {55000, wait}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(60060, kCancel)},
       "broke off at 1: silence"},
      {"a stop",
       Dump({{2, {{500, {}, TInput::kStopped}}}}),
       {"expect 122", At(20, kAck), At(60, kAck), At(560, kCancel)},
       "stopped at 1"},
      {"a read that fails",
       Dump({{1, {{500, {}, TInput::kFailed}}}}),
       {"expect 122", At(20, kAck), At(520, kCancel)},
       "read failed"},
  };
  // Not const, since the run moves the case's sampler on.
  for (Case& c : cases) {
    const Exchanged run = Receive(c.sampler);
    EXPECT_EQ(Outcome(run.received), c.outcome) << c.what;
    EXPECT_EQ(run.log, Log(c.log)) << c.what;
    // Words are compared for a complete dump alone; the other cases are settled by outcome and
    // log.
    if (run.received.end == TReceiveEnd::kReceived) {
      EXPECT_EQ(run.received.words, Words()) << c.what;
    }
  }
}

TEST(ReceiveSample, RealTimeBytesAnywhereAndPiecesOfAnySize) {
  const std::vector<std::uint16_t> w = Words();
  // The outer position counts in the header already lengthened by F8, so FE lands inside the three
  // bytes of the word count.
  const Bytes header = With(With(Header(5, 12, 130), 3, {0xF8}), 12, {0xFE});
  // F8 comes before the block number, FA and FC among the words, FF near the end. With these the
  // block is longer than the 122 bytes expected, so the receiver has to leave them out of its
  // count.
  const Bytes block1 = With(With(With(Block(1, w, 60), 0, {0xF8}), 50, {0xFA, 0xFC}), 124, {0xFF});
  Sampler sampler = Dump(
      {{0, {{5, Bytes(header.begin(), header.begin() + 4)}, {20, Bytes(header.begin() + 4, header.end())}}},
       {2,
        {{10, Bytes(block1.begin(), block1.begin() + 1)},
         {30, Bytes(block1.begin() + 1, block1.begin() + 70)},
         {40, Bytes(block1.begin() + 70, block1.end())}}},
       {4, {{1, {0xFE, 0xF7}}}}});
  const Exchanged run = Receive(sampler);
  EXPECT_EQ(Outcome(run.received), "received");
  // The same times as a plain run: a unit is answered when its last piece is in, block 1 at 60 +
  // 40 = 100.
  EXPECT_EQ(run.log, Log({"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(140, kAck)}));
  EXPECT_EQ(run.received.words, w);
}

TEST(ReceiveSample, AHeaderForAnotherSampleIsTaken) {
  Sampler sampler = Dump({}, Header(9, 12, 130));
  const Exchanged run = Receive(sampler);
  EXPECT_EQ(Outcome(run.received), "received");
  // 5 was asked for; the header's own number is kept in the result.
  EXPECT_EQ(run.received.header.sampleNumber, 9u);
}

TEST(ReceiveSample, AStopBeforehandSendsNothing) {
  Sampler sampler = Dump();
  const Exchanged run = Receive(sampler, Conditions{-1, true});
  EXPECT_EQ(Outcome(run.received), "stopped at 0");
  // Even the discard is missing: the flag is looked at before the link is used.
  EXPECT_EQ(run.log, std::vector<std::string>{});
}

TEST(ReceiveSample, AStopBetweenWaitsEndsTheNextAtOnce) {
  Sampler sampler = Dump();
  Conditions conditions;
  conditions.stopAfterBlocks = 2;
  const Exchanged run = Receive(sampler, conditions);
  EXPECT_EQ(Outcome(run.received), "stopped at 2");
  // The cancel has the same time as the last ACK: block 2, due at 140, is not waited for.
  EXPECT_EQ(run.log, Log({"expect 122", At(20, kAck), At(60, kAck), At(100, kAck), At(100, kCancel)}));
}

TEST(ReceiveSample, ASendThatFailsEndsIt) {
  for (int failing : {0, 1, 2}) {
    Sampler sampler = Dump();
    const Exchanged run = Receive(sampler, Conditions{failing});
    EXPECT_EQ(Outcome(run.received), "send failed") << failing;
    const std::vector<std::string> all = Log({"expect 122", At(20, kAck), At(60, kAck)});
    // The log ends with the send that failed, and no cancel is tried after it. Failure 0 leaves
    // the three opening lines; 1 and 2 add "expect 122" and one or two ACKs, hence 4 + failing.
    EXPECT_EQ(run.log, std::vector<std::string>(all.begin(), all.begin() + (failing == 0 ? 3 : 4 + failing)))
        << failing;
  }
}

TEST(ReceiveSample, TheStreamThatDashWWritesComesBackAsItsFourteenBitValues) {
  // One second at 44100 Hz: 735 blocks, their numbers wrapping at 128.
  Bytes data;
  for (std::uint32_t i = 0; i < 44100; ++i) {
    // The cast wraps the product to 16 bits, giving 44100 different values over the whole range;
    // the bytes then go in low first.
    const auto s = static_cast<std::uint16_t>(i * 1499u);
    data.push_back(static_cast<std::uint8_t>(s));
    data.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  const auto bytes = static_cast<std::uint32_t>(data.size());
  Sampler sampler;
  std::uint8_t header[kDumpHeaderBytes];
  BuildDumpHeader(header, 5, 44100, bytes);
  sampler.units.emplace_back(header, header + kDumpHeaderBytes);
  for (std::uint64_t first = 0; first < bytes; first += kPacketDataBytes) {
    std::uint8_t packet[kDataPacketBytes];
    // The division binds before the mask: block 128 is numbered 0 again, and the last, 734, is 734
    // - 5 * 128 = 94.
    BuildDataPacket(packet, static_cast<std::uint8_t>(first / kPacketDataBytes & 0x7F), data.data(), bytes,
                    first);
    sampler.units.emplace_back(packet, packet + kDataPacketBytes);
  }
  sampler.units.push_back({0xF7});

  const Exchanged run = Receive(sampler);
  // An assertion, because the rest works on the words received.
  ASSERT_EQ(Outcome(run.received), "received");
  EXPECT_EQ(run.log.size(), 3u + 2 + 735);  // expect 122, an ACK for the header and one for each block
  std::vector<std::uint16_t> values;
  for (std::size_t b = 0; b < data.size(); b += 2) {
    std::uint8_t pair[2];
    // Gives two seven-bit halves, the upper first, joined below into the value the receiver should
    // have put together.
    SampleTo14(&data[b], pair);
    values.push_back(static_cast<std::uint16_t>(pair[0] << 7 | pair[1]));
  }
  EXPECT_EQ(run.received.words, values);
  int marks = 0;
  for (int m : run.heard.marks) marks += m;
  // The total is checked, not how the marks fall on the 735 blocks.
  EXPECT_EQ(marks, 80);

  // Its file sends as the same stream again.
  const Bytes file = ReceivedWaveFile(run.received.header, run.received.words);
  // Reads from the buffer of file, which has to stay alive and unchanged until ReadWave is done.
  MemorySource source(file.data(), file.size());
  const TWaveRead read = ReadWave(source, kMaxDumpSamples, WaveReading{false, true});
  ASSERT_EQ(read.fault.reason, WaveReason::kLoaded);
  const TLoadedWave& wave = read.wave;
  // A period is in whole nanoseconds and 44100 Hz is about 22675.7, so dividing back gives about
  // 44101.4 from 22675 or 44099.5 from 22676. This checks that the exact rate is recovered all the
  // same.
  EXPECT_EQ(wave.Format.SamplesPerSec, 44100u);
  std::uint8_t again[kDumpHeaderBytes];
  BuildDumpHeader(again, 5, wave.Format.SamplesPerSec, wave.DataBytes);
  // Built from what was read back, then compared whole, so rate, length and loop all have to
  // survive the round trip.
  EXPECT_EQ(Bytes(again, again + kDumpHeaderBytes), sampler.units[0]);
  for (std::uint64_t first = 0; first < wave.DataBytes; first += kPacketDataBytes) {
    std::uint8_t packet[kDataPacketBytes];
    BuildDataPacket(packet, static_cast<std::uint8_t>(first / kPacketDataBytes & 0x7F), wave.Data.data(),
                    wave.DataBytes, first);
    // Unit 0 is the header, hence the 1. Stops at the first block that differs, with its byte
    // offset in the message.
    ASSERT_EQ(Bytes(packet, packet + kDataPacketBytes), sampler.units[1 + first / kPacketDataBytes]) << first;
  }
  EXPECT_EQ(wave.Loop.search, LoopSearch::kFound);
  EXPECT_EQ(wave.Loop.start, 0u);
  // The loop's end is the index of its last sample: 44100 samples run from 0 to 44099.
  EXPECT_EQ(wave.Loop.end, 44099u);
}

}  // namespace

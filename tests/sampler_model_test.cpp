/*
 * Checks two scripted sampler models, one that receives a sample dump and answers it, and one that
 * sends a dump of its own when asked. Header and Block build the messages, Play feeds them to a
 * receiving model and gathers its log and answer pieces, and Sent joins the pieces a sending model
 * returns. The models keep state from one Hear call to the next, so the order of the messages is
 * part of what each test checks. One test puts the receiving model behind the fake MIDI driver,
 * where wire time and a closed port come into play.
 */
#include "sampler_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_midi.h"
#include "midi/midi_in.h"
#include "midi/midi_out.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using model::ReceiverScript;
using model::ReceivingSampler;
using testutil::Bytes;
using testutil::Hex;
using Log = std::vector<std::string>;

// A dump header for `words` words at 20 kHz, and a block of `number` whose
// data bytes are all `fill`.
Bytes Header(std::uint32_t words = 120) {
  Bytes h = Hex("F0 7E 01 00 00 0E 50 06 00");
  // Length, loop start and loop end go out as three 7-bit groups each, lowest first, since a data
  // byte inside SysEx must keep its top bit clear. 180 words is 0xB4 and becomes 34 01 00.
  for (std::uint32_t field : {words, 0u, words})
    for (int shift = 0; shift < 21; shift += 7)
      h.push_back(static_cast<std::uint8_t>((field >> shift) & 0x7F));
  // The loop type ends the header at 19 bytes. No F7 follows it: the SysEx stays open for the
  // blocks until kEnd.
  h.push_back(0x00);
  return h;
}

// A number byte, 120 data bytes and a checksum. The checksum does not cover the number: Block(1,
// 0x22) carries 0 and is still acknowledged.
Bytes Block(std::uint8_t number, std::uint8_t fill, bool damaged = false) {
  Bytes b(122, fill);
  b[0] = number;
  b[121] = damaged ? 0x01 : 0x00;  // 120 equal bytes XOR to 0
  return b;
}

const Bytes kEnd = Hex("F7");
const Bytes kSampleHeader = Hex("F0 47 01 0A 40 00 F7");

struct Heard {
  Log log;
  Bytes answers;                                 // every piece, in order
  std::vector<std::chrono::microseconds> times;  // of each piece
};

// With keep set, the messages go to that sampler, and script only builds a local one that hears
// nothing. The log returned is the sampler's whole log, not just the part from this call.
Heard Play(const ReceiverScript& script, const std::vector<Bytes>& messages,
           ReceivingSampler* keep = nullptr) {
  ReceivingSampler sampler(script);
  ReceivingSampler& s = keep != nullptr ? *keep : sampler;
  Heard heard;
  for (const Bytes& m : messages)
    for (const fake::Piece& p : s.Hear(m)) {
      heard.answers.insert(heard.answers.end(), p.bytes.begin(), p.bytes.end());
      heard.times.push_back(p.after);
    }
  heard.log = s.Log();
  return heard;
}

// Takes a plain function pointer, so the lambdas given to it cannot capture anything.
ReceiverScript With(void (*set)(ReceiverScript&)) {
  ReceiverScript s;
  set(s);
  return s;
}

TEST(ReceivingSampler, AnswersAsItsScriptSays) {
  const Bytes h = Header(), b0 = Block(0, 0x11), b1 = Block(1, 0x22), b2 = Block(2, 0x33);
  const char* ack = "F0 7E 7F F7";
  const char* nak = "F0 7E 7E F7";
  struct Case {
    const char* name;
    ReceiverScript script;
    std::vector<Bytes> messages;
    Log log;
    std::string answers;
  };
  // cancelAt counts blocks as they arrive, not by their number byte: in the later form the second
  // block carries 0x45, meets cancelAt = 1, is logged as 69 and puts 45 in the answer. A cancel
  // closes the dump, so a block after it is logged as stray with its length. NAKs left over for
  // one block are not spent on the next: with nakAt = 0 and naks = 2, a sender that moves on gets
  // an ACK for block 1.
  const Case cases[] = {
      {"ACK everything",
       {},
       {h, b0, b1, kEnd, kSampleHeader},
       {"header", "ACK", "block 0", "ACK", "block 1", "ACK", "end", "sample header"},
       std::string(ack) + " " + ack + " " + ack},
      {"NAK block 1 twice",
       With([](ReceiverScript& s) { s.nakAt = 1, s.naks = 2; }),
       {h, b0, b1, b1, b1, b2, kEnd},
       {"header", "ACK", "block 0", "ACK", "block 1", "NAK", "block 1", "NAK", "block 1", "ACK", "block 2",
        "ACK", "end"},
       std::string(ack) + " " + ack + " " + nak + " " + nak + " " + ack + " " + ack},
      {"NAK the header",
       With([](ReceiverScript& s) { s.nakAt = ReceiverScript::kHeader; }),
       {h, h, b0},
       {"header", "NAK", "header", "ACK", "block 0", "ACK"},
       std::string(nak) + " " + ack + " " + ack},
      {"cancel after the header",
       With([](ReceiverScript& s) { s.cancelAt = ReceiverScript::kHeader; }),
       {h, b0, kEnd},
       {"header", "cancel", "stray 122", "end"},
       "F0 7E 7D F7"},
      {"cancel at block 1",
       With([](ReceiverScript& s) { s.cancelAt = 1; }),
       {h, b0, b1, kEnd},
       {"header", "ACK", "block 0", "ACK", "block 1", "cancel", "end"},
       std::string(ack) + " " + ack + " F0 7E 7D F7"},
      {"silent from the start",
       With([](ReceiverScript& s) { s.silentFrom = ReceiverScript::kHeader; }),
       {h, b0, kEnd},
       {"header", "block 0", "end"},
       ""},
      {"silent from block 1",
       With([](ReceiverScript& s) { s.silentFrom = 1; }),
       {h, b0, b1, b2},
       {"header", "ACK", "block 0", "ACK", "block 1", "block 2"},
       std::string(ack) + " " + ack},
      {"WAIT twice, then ACK",
       With([](ReceiverScript& s) { s.waitAt = 0, s.waits = 2; }),
       {h, b0},
       {"header", "ACK", "block 0", "WAIT", "WAIT", "ACK"},
       std::string(ack) + " F0 7E 7C F7 F0 7E 7C F7 " + ack},
      {"a damaged block, then sent again",
       {},
       {h, Block(0, 0x11, true), b0},
       {"header", "ACK", "block 0 bad checksum", "NAK", "block 0", "ACK"},
       std::string(ack) + " " + nak + " " + ack},
      {"a sender that goes on after a NAK",
       With([](ReceiverScript& s) { s.nakAt = 0, s.naks = 2; }),
       {h, b0, b1},
       {"header", "ACK", "block 0", "NAK", "block 1", "ACK"},
       std::string(ack) + " " + nak + " " + ack},
      {"a dump without its F7",
       {},
       {h, b0, kSampleHeader},
       {"header", "ACK", "block 0", "ACK", "dump cut off", "sample header"},
       std::string(ack) + " " + ack},
      {"the later form",
       With([](ReceiverScript& s) { s.numbered = true, s.channel = 3, s.cancelAt = 1; }),
       {h, b0, Block(0x45, 0), kEnd},
       {"header", "ACK", "block 0", "ACK", "block 69", "cancel", "end"},
       "F0 7E 03 7F 00 F7 F0 7E 03 7F 00 F7 F0 7E 03 7D 45 F7"},
      {"noise",
       With([](ReceiverScript& s) { s.noise = true; }),
       {h},
       {"header", "ACK"},
       "90 3C 40 F0 F8 7E 7F FE F7 80 3C 00"},
  };
  for (const Case& c : cases) {
    const Heard heard = Play(c.script, c.messages);
    EXPECT_EQ(heard.log, c.log) << c.name;
    EXPECT_EQ(heard.answers, Hex(c.answers)) << c.name;
  }
}

TEST(ReceivingSampler, TimesItsAnswersAndSplitsThem) {
  ReceiverScript script;
  script.delay = 3ms;
  script.waitAt = ReceiverScript::kHeader;
  script.waits = 2;
  script.waitGap = 50ms;
  script.pieces = 3;
  const Heard heard = Play(script, {Header()});
  EXPECT_EQ(heard.answers, Hex("F0 7E 7C F7 F0 7E 7C F7 F0 7E 7F F7"));
  using us = std::chrono::microseconds;
  // Three answers in three pieces make nine times, each counted from the message and not from the
  // piece before. The WAITs come at 3 ms and 53 ms, the ACK one more gap later at 103 ms, and the
  // pieces of one answer share a time.
  EXPECT_EQ(heard.times, (std::vector<us>{3ms, 3ms, 3ms, 53ms, 53ms, 53ms, 103ms, 103ms, 103ms}));
}

TEST(ReceivingSampler, KeepsTheHeaderAndTheDataOfTheBlocksItTook) {
  ReceiverScript script;
  script.nakAt = 1;
  ReceivingSampler sampler(script);
  const Bytes h = Header(180);
  // 180 words at two bytes each fill three blocks. The sampler is passed as keep so that its
  // header and data can still be read after Play returns.
  Play(script, {h, Block(0, 0x11), Block(1, 0x22), Block(2, 0x33), kEnd, h, Block(0, 0x44)}, &sampler);
  EXPECT_EQ(sampler.Header(), h);
  Bytes data(120, 0x11);
  data.insert(data.end(), 120, 0x33);  // block 1 was refused and not sent again
  data.insert(data.end(), 120, 0x44);  // the second dump
  EXPECT_EQ(sampler.Data(), data);
}

// Over the fake's cable: the answer comes after the wire has finished the
// message and the delay, one read for each piece; a closed port loses it.
TEST(ReceivingSampler, AnswersThroughTheFakesInputAtTheirTime) {
  ReceiverScript script;
  script.delay = 5ms;
  script.pieces = 2;
  // Declared before midi so that it outlives the fake, whose hook feeds this very object, as the
  // log at the end shows.
  ReceivingSampler sampler(script);
  fake::Script s = fake::Devices(1);
  s.inputs = {"In"};
  // The speed of a MIDI cable: ten bits a byte at 31250 baud.
  s.perByte = 320us;
  s.sampler = sampler.Hook();
  fake::TFakeMidi midi(s);
  TMidiOut out(nullptr, midi);
  TMidiIn in(nullptr, midi);
  out.SetUsing(true);
  ASSERT_TRUE(in.Open(0));
  const Bytes h = Header();
  ASSERT_TRUE(out.SendLongMessage(h.data(), static_cast<int>(h.size())));
  Bytes got;
  ASSERT_EQ(in.Read(1s, got), ReadOutcome::kBytes);
  // Read adds to got instead of replacing it, so after the second piece the whole answer stands
  // there.
  ASSERT_EQ(in.Read(1s, got), ReadOutcome::kBytes);
  EXPECT_EQ(got, Hex("F0 7E 7F F7"));
  const auto& calls = midi.Calls();
  const fake::Call* sent = nullptr;
  const fake::Call* first = nullptr;
  for (const fake::Call& c : calls) {
    if (c.name == "send") sent = &c;
    if (c.name == "read" && first == nullptr) first = &c;
  }
  ASSERT_TRUE(sent != nullptr && first != nullptr);
  // The 19 header bytes need 19 x 320 us = 6.08 ms on the wire. The delay is then measured from
  // the end of the send, not from its start.
  EXPECT_GE(sent->finished - sent->start, 19 * 320us);
  EXPECT_GE(first->finished - sent->finished, 5ms);
  EXPECT_EQ(first->bytes, Hex("F0 7E"));

  in.Close();
  const Bytes b = Block(0, 0x11);
  ASSERT_TRUE(out.SendLongMessage(b.data(), static_cast<int>(b.size())));
  ASSERT_TRUE(in.Open(0));
  got.clear();
  EXPECT_EQ(in.Read(30ms, got), ReadOutcome::kNothing);
  // The log shows that the block was heard and acknowledged while the input was closed, so the
  // empty read means a lost answer and not a sampler that kept quiet.
  EXPECT_EQ(sampler.Log(), (Log{"header", "ACK", "block 0", "ACK"}));
}

}  // namespace

namespace {

using model::SenderScript;
using model::SendingSampler;

// Three 12-bit words, the loop from word 1 to the end alternating.
SenderScript ThreeWords() {
  SenderScript s;
  s.words = {0x000, 0xFFF, 0x5A5};
  s.loopStart = 1;
  s.loopEnd = 3;
  s.loopType = 1;
  return s;
}

// Drops the times and the borders between pieces, so callers compare bytes only.
Bytes Sent(const std::vector<fake::Piece>& pieces) {
  Bytes bytes;
  for (const fake::Piece& p : pieces) bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
  return bytes;
}

TEST(SendingSampler, ItsDumpLeftJustifiesEachWordInTwoBytes) {
  const std::vector<Bytes> units = SendingSampler(ThreeWords()).Units(5);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0], Hex("F0 7E 01 05 00 0C 27 62 02 03 00 00 01 00 00 03 00 00 01"));
  // A word puts its top seven bits in the first byte and its low five, shifted up by two, in the
  // second: 0xFFF gives 7F 7C and 0x5A5 gives 2D 14. The zero fill leaves the checksum alone, so
  // it is 7F ^ 7C ^ 2D ^ 14 = 3A.
  Bytes block = testutil::Cat({Hex("00 00 00 7F 7C 2D 14"), Bytes(114, 0), Hex("3A")});
  EXPECT_EQ(units[1], block);
  EXPECT_EQ(units[2], Hex("F7"));
}

TEST(SendingSampler, SendsEachUnitOnTheAnswerToTheOneBefore) {
  SenderScript script = ThreeWords();
  script.corruptAt = 0;
  SendingSampler sampler(script);
  // Units returns the undamaged messages even with corruptAt set, so they can serve as the
  // reference below.
  const std::vector<Bytes> units = sampler.Units(7);
  EXPECT_EQ(Sent(sampler.Hear(Hex("F0 7E 7F F7"))), Bytes{});  // no dump asked for yet
  EXPECT_EQ(Sent(sampler.Hear(Hex("F0 7E 03 07 00 F7"))), units[0]);
  Bytes bad = units[1];
  // Byte 5 is a data byte: 2D becomes 2C while the checksum stays 3A and no longer fits. Only the
  // first send is damaged; the NAK brings the block intact.
  bad[5] ^= 0x01;
  EXPECT_EQ(Sent(sampler.Hear(Hex("F0 7E 7F F7"))), bad);
  EXPECT_EQ(Sent(sampler.Hear(Hex("F0 7E 7E F7"))), units[1]);
  EXPECT_EQ(Sent(sampler.Hear(Hex("F0 7E 7F F7"))), units[2]);
  EXPECT_EQ(Sent(sampler.Hear(Hex("F0 7E 7F F7"))), Bytes{});
  EXPECT_EQ(sampler.Log(),
            (Log{"ACK", "request 7", "header", "ACK", "block 0 bad", "NAK", "block 0", "ACK", "end", "ACK"}));
}

TEST(SendingSampler, FallsSilentOrCancelsWhereItsScriptSays) {
  SenderScript silent = ThreeWords();
  // Counts blocks, so 0 still lets the 19-byte header out and holds back what its ACK would bring.
  silent.silentFrom = 0;
  SendingSampler quiet(silent);
  EXPECT_EQ(Sent(quiet.Hear(Hex("F0 7E 03 00 00 F7"))).size(), 19u);
  EXPECT_EQ(Sent(quiet.Hear(Hex("F0 7E 7F F7"))), Bytes{});
  SenderScript cancel = ThreeWords();
  cancel.cancelAt = 0;
  // The request below asks for sample 0, but the number set in the script wins and the header
  // carries 9.
  cancel.number = 9;
  SendingSampler refusing(cancel);
  EXPECT_EQ(Sent(refusing.Hear(Hex("F0 7E 03 00 00 F7"))), refusing.Units(9)[0]);
  EXPECT_EQ(Sent(refusing.Hear(Hex("F0 7E 7F F7"))), Hex("F0 7E 7D F7"));
  EXPECT_EQ(Sent(refusing.Hear(Hex("F0 7E 7F F7"))), Bytes{});
}

}  // namespace

// Whole runs with -i against a sampler of our own on the fake's input side:
// what the sampler's answers make the run print and return. What is sent
// for each answer is the sender's (sender_test.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "dump/messages.h"
#include "harness.h"
#include "sampler_model.h"
#include "test_util.h"

namespace {

using model::ReceiverScript;
using model::ReceivingSampler;
using testutil::Bytes;
using Log = std::vector<std::string>;
using Names = std::vector<std::string>;

const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

// 300 samples: five blocks.
Bytes Data() {
  // 600 bytes at 120 data bytes a block fill the five blocks exactly. The blocks begin with 5, 29,
  // 53, 77 and 101 (120 * 13 + 5 = 1565, which is 29 modulo 256), so a block that is swapped or
  // repeated shows in a comparison.
  Bytes data(600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return data;
}

// Both ends of one run: what the program printed and sent, and what the model sampler made of it.
// A test can hold one against the other.
struct Heard {
  testutil::Printed printed;
  Bytes stream;
  Log log;           // what the sampler took and answered
  Bytes dumpHeader;  // as the sampler kept them
  Bytes data;
};

// Two ports each way. The tests send to output 1 and listen on input 0, so mixing up the two
// numbers would show. Port 2 is the first number out of range.
fake::Script TwoWay() {
  fake::Script s = fake::Devices({"Out A", "Out B"});
  s.inputs = {"In A", "In B"};
  return s;
}

// Runs one command line against a model sampler that answers by the given script. The script comes
// by value, so setting the hook leaves the caller's copy as it was. The sampler lives until its
// log, header and data have been read after the run.
Heard Answered(const ReceiverScript& answers, std::vector<std::string> args, fake::Script s = TwoWay()) {
  ReceivingSampler sampler(answers);
  s.sampler = sampler.Hook();
  Heard h;
  h.printed = testutil::RunLine(s, std::move(args));
  h.stream = fake::Stream(h.printed.calls);
  h.log = sampler.Log();
  h.dumpHeader = sampler.Header();
  h.data = sampler.Data();
  return h;
}

// The fake's sampler answers on input device 0.
class ClosedLoop : public ::testing::Test {
 protected:
  // Makes the reference run, without -i and on a fake without inputs. What it prints and sends is
  // what the closed-loop runs are measured against. If it fails, the ASSERT keeps the test body
  // from running on an empty reference.
  void SetUp() override {
    wave = testutil::WriteTemp(testutil::PcmWave(Data(), 22050), "loop.wav");
    open = testutil::RunLine(fake::Devices({"Out A", "Out B"}), {wave, "-m", "1", "-n", "4"});
    ASSERT_EQ(open.result, 0);
    openStream = fake::Stream(open.calls);
  }
  void TearDown() override { std::remove(wave.c_str()); }

  // The command line of the reference run plus input port 0; extra arguments go at the end. The 4
  // after -n is the sample number that the messages on standard error name.
  std::vector<std::string> Line(std::vector<std::string> more = {}) const {
    std::vector<std::string> line = {wave, "-m", "1", "-n", "4", "-i", "0"};
    line.insert(line.end(), more.begin(), more.end());
    return line;
  }
  // The report and the marks of the first `blocks` blocks.
  std::string OutUpTo(int blocks) const {
    // Cuts the reference output at its first mark and puts back the marks of the first blocks,
    // each asked for by its byte offset in the 600 bytes: block 2 starts at 240. Zero blocks give
    // the report alone. What the full run prints after its marks is dropped, because a run that
    // breaks off prints its error there instead. This relies on the report holding no '|' of its
    // own.
    int marks = 0;
    for (int k = 0; k < blocks; ++k)
      marks += MarksInPacket(static_cast<std::uint64_t>(k) * kPacketDataBytes, 600);
    return open.out.substr(0, open.out.find('|')) + std::string(static_cast<std::size_t>(marks), '|');
  }

  std::string wave;
  testutil::Printed open;
  Bytes openStream;
};

// The sampler answers the header and each of the five blocks, but neither the end of the dump nor
// the sample header after it. The sender must not wait for an answer to those two.
const Log kAllTaken = {"header", "ACK",     "block 0", "ACK",     "block 1", "ACK", "block 2",
                       "ACK",    "block 3", "ACK",     "block 4", "ACK",     "end", "sample header"};

TEST_F(ClosedLoop, ASamplerThatTakesEveryBlockGetsTheStreamOfTheOpenLoop) {
  const Heard h = Answered(ReceiverScript{}, Line());
  EXPECT_EQ(h.printed.result, 0);
  EXPECT_EQ(h.printed.out, open.out);
  EXPECT_EQ(h.printed.err, "");
  EXPECT_EQ(h.stream, openStream);
  EXPECT_EQ(h.log, kAllTaken);
  // It kept the data of each block as sent.
  Bytes blocks;
  // A block takes 122 bytes on the wire, of which the first and the last are not data. For block 1
  // the data runs from byte 19 + 122 + 1 = 142 up to, but not including, byte 262.
  for (int k = 0; k < 5; ++k)
    blocks.insert(blocks.end(), openStream.begin() + 19 + 122 * k + 1,
                  openStream.begin() + 19 + 122 * k + 121);
  EXPECT_EQ(h.data, blocks);
  // The input port opened after the output, what waited on it was dropped,
  // and both closed.
  Names order;
  for (const std::string& name : fake::CallNames(h.printed.calls))
    if (name == "open" || name == "in open" || name == "discard" || name == "close" || name == "in close")
      order.push_back(name);
  // Guards the iterator arithmetic below: with fewer calls, begin() + 3 or end() - 2 would leave
  // the vector.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(Names(order.begin(), order.begin() + 3), (Names{"open", "in open", "discard"}));
  EXPECT_EQ(Names(order.end() - 2, order.end()), (Names{"in close", "close"}));
}

// An answer that was misread would show as a resend or a missing reply, and both print a line on
// standard error. The empty err is therefore what proves that the answers were understood.
TEST_F(ClosedLoop, AnswersInPiecesWithNoiseAndInTheLaterFormAreTakenAlike) {
  ReceiverScript answers;
  answers.pieces = 3;
  answers.noise = true;
  answers.numbered = true;
  answers.channel = 5;
  const Heard h = Answered(answers, Line());
  EXPECT_EQ(h.printed.result, 0);
  EXPECT_EQ(h.printed.out, open.out);
  EXPECT_EQ(h.printed.err, "");
}

TEST_F(ClosedLoop, ABlockAskedForAgainGoesAgainAndIsToldOnStandardError) {
  ReceiverScript answers;
  // Blocks count from 0 in the script and from 1 in the messages, so block 2 is told as 3. Two
  // NAKs make two resends, and the list names the block once for each: "3, 3".
  answers.nakAt = 2;
  answers.naks = 2;
  const Heard h = Answered(answers, Line());
  EXPECT_EQ(h.printed.result, 0);
  EXPECT_EQ(h.printed.out, open.out);  // the marks of block 2 once
  EXPECT_EQ(h.printed.err,
            "wavlift: sample 4: the sampler asked for blocks again (NAK), 2 resends of 5 blocks: 3, 3\n");
}

// Three ways to be refused, with the same error and exit code. They differ in how many marks stand
// before the error and in the explanation on standard error.
TEST_F(ClosedLoop, ARefusalEndsTheDumpWithF7AndTheRunWithCode5) {
  const std::string refused = "\nerror: the sampler refused the transfer\n";
  ReceiverScript cancelHeader;
  cancelHeader.cancelAt = ReceiverScript::kHeader;
  ReceiverScript cancelBlock;
  // Blocks 0 to 3 have gone out when the cancel comes, so four blocks have their marks and the
  // message says "after block 4 of 5".
  cancelBlock.cancelAt = 3;
  ReceiverScript nakForever;
  nakForever.nakAt = 1;
  // The first sending and three resends make four NAKs, and the fourth ends the transfer. The
  // marks stop after two blocks, since resends add none.
  nakForever.naks = 4;
  const struct {
    const char* what;
    ReceiverScript answers;
    std::string out;
    std::string err;
  } cases[] = {
      {"cancel after the header", cancelHeader, OutUpTo(0) + refused,
       "wavlift: sample 4: the sampler cancelled the dump after its header (a sample it cannot take: too "
       "long, a "
       "rate it does not play, or no room)\n"},
      {"cancel at block 3", cancelBlock, OutUpTo(4) + refused,
       "wavlift: sample 4: the sampler cancelled the dump after block 4 of 5\n"},
      {"block 1 asked for four times", nakForever, OutUpTo(2) + refused,
       "wavlift: sample 4: the sampler asked for blocks again (NAK), 3 resends of 5 blocks: 2, 2, 2\n"
       "wavlift: sample 4: the sampler asked for block 2 of 5 four times (NAK) and never took it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Heard h = Answered(c.answers, Line());
    EXPECT_EQ(h.printed.result, 5);
    EXPECT_EQ(h.printed.out, c.out);
    EXPECT_EQ(h.printed.err, c.err);
  }
}

// Silence is not an error: the run ends with 0 and prints the full report and marks. The line on
// standard error tells from where on the sample went without handshake.
TEST_F(ClosedLoop, ASilentSamplerGetsTheRestOpenLoopWithOneLine) {
  ReceiverScript none;
  none.silentFrom = ReceiverScript::kHeader;
  ReceiverScript later;
  // Block 2, the third, gets no answer, hence "after block 3 of 5".
  later.silentFrom = 2;
  const struct {
    const char* what;
    ReceiverScript answers;
    std::string err;
  } cases[] = {
      {"silent from the start", none,
       "wavlift: no reply from the sampler on MIDI in port 0; sample 4 sent without handshake\n"},
      {"silent from block 2", later,
       "wavlift: no reply from the sampler on MIDI in port 0 after block 3 of 5; the rest of sample 4 sent "
       "without handshake\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Heard h = Answered(c.answers, Line());
    EXPECT_EQ(h.printed.result, 0);
    EXPECT_EQ(h.printed.out, open.out);
    EXPECT_EQ(h.printed.err, c.err);
  }
}

// The log is compared here because the stream alone could not show a block that was sent too
// early. If a WAIT were taken for an ACK, "block 2" would stand before the last ACK of block 1.
TEST_F(ClosedLoop, AWaitHoldsTheNextBlockBack) {
  ReceiverScript answers;
  answers.waitAt = 1;
  answers.waits = 2;
  answers.waitGap = std::chrono::milliseconds(300);  // past the 2 s a plain wait would not go
  const Heard h = Answered(answers, Line());
  EXPECT_EQ(h.printed.result, 0);
  EXPECT_EQ(h.printed.out, open.out);
  EXPECT_EQ(h.printed.err, "");
  // In real time: the next block waits for the ACK after the WAITs.
  const Log expected = {"header",  "ACK", "block 0", "ACK", "block 1", "WAIT", "WAIT", "ACK",
                        "block 2", "ACK", "block 3", "ACK", "block 4", "ACK",  "end",  "sample header"};
  EXPECT_EQ(h.log, expected);
}

// The input is opened before the first byte goes out, so a port that fails leaves the output
// silent. Bad numbers, a missing value, a busy port and a machine without inputs end alike with
// code 1; the reason is on standard error.
TEST_F(ClosedLoop, AnInputPortThatDoesNotOpenSendsNothing) {
  fake::Script busy = TwoWay();
  // The 4 comes back in the message as "fake error 4".
  busy.inOpenResult = fake::Error(TMidiStatus::kBusy, 4);
  const struct {
    const char* what;
    std::vector<std::string> line;
    fake::Script script;
    std::string out;
    std::string err;
  } cases[] = {
      {"no such port",
       {wave, "-m", "1", "-i", "2"},
       TwoWay(),
       "\nerror: could not open MIDI in port 2\n",
       "wavlift: no MIDI in port 2: the ports are 0 to 1\n"},
      {"not a number",
       {wave, "-m", "1", "-i", "x"},
       TwoWay(),
       "\nerror: could not open MIDI in port x\n",
       "wavlift: -i x: not a port number; the input ports are listed by wavlift -h\n"},
      {"no value",
       {wave, "-m", "1", "-i"},
       TwoWay(),
       "\nerror: could not open MIDI in port \n",
       "wavlift: -i: no port number after it; the input ports are listed by wavlift -h\n"},
      {"busy",
       {wave, "-m", "1", "-i", "0"},
       busy,
       "\nerror: could not open MIDI in port 0\n",
       "wavlift: MIDI in port 0: fake error 4\n"},
      {"no input ports",
       {wave, "-m", "1", "-i", "0"},
       fake::Devices({"Out A", "Out B"}),
       "\nerror: could not open MIDI in port 0\n",
       "wavlift: this machine has no MIDI input port\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Heard h = Answered(ReceiverScript{}, c.line, c.script);
    EXPECT_EQ(h.printed.result, 1);
    // Comparing the whole output also shows that the report and the marks are absent: the error
    // follows the banner directly.
    EXPECT_EQ(h.printed.out, kBanner + c.out);
    EXPECT_EQ(h.printed.err, c.err);
    EXPECT_TRUE(h.stream.empty());
  }
}

// Both scripts act on the first read, which is the wait for the answer to the header. No block has
// been sent by then, so the output has the report without marks.
TEST_F(ClosedLoop, AFailedReadOrAStopEndsTheDumpWithF7) {
  fake::Script failing = TwoWay();
  failing.failReadAt = 0;
  fake::Script stopped = TwoWay();
  stopped.signalReadAt = 0;
  // SIGTERM is signal 15, and the exit code is 128 + 15 = 143.
  stopped.signal = SIGTERM;
  // What must have gone out: the 19 bytes of the header and the end of the dump. A dump that has
  // begun is closed even when the run breaks off.
  const Bytes headerAndEnd =
      testutil::Cat({Bytes(openStream.begin(), openStream.begin() + 19), testutil::kEndOfDump});
  const struct {
    const char* what;
    fake::Script script;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"a failed read", failing, 4, OutUpTo(0) + "\nerror: reading from MIDI in port 0\n",
       "wavlift: MIDI in port 0: fake error 1\n"},
      {"SIGTERM in a wait", stopped, 143, OutUpTo(0) + "\nerror: interrupted\n",
       "wavlift: interrupted by signal 15; the transfer stopped between two messages\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Heard h = Answered(ReceiverScript{}, Line(), c.script);
    EXPECT_EQ(h.printed.result, c.code);
    EXPECT_EQ(h.printed.out, c.out);
    EXPECT_EQ(h.printed.err, c.err);
    EXPECT_EQ(h.stream, headerAndEnd);
  }
  testutil::RunLine(fake::Devices(1), {});  // takes the last stop back
}

// The same file is given twice, so a second attempt would show as another "header" in the log and
// as more bytes in the stream. Neither is there: the first refusal ends the whole run.
TEST_F(ClosedLoop, ARefusedSampleOfABatchEndsTheBatch) {
  ReceiverScript cancel;
  cancel.cancelAt = ReceiverScript::kHeader;
  const Heard h = Answered(cancel, {wave, wave, "-m", "1", "-n", "4", "-i", "0"});
  EXPECT_EQ(h.printed.result, 5);
  EXPECT_EQ(h.log, (Log{"header", "cancel", "end"}));
  EXPECT_EQ(h.stream,
            testutil::Cat({Bytes(openStream.begin(), openStream.begin() + 19), testutil::kEndOfDump}));
}

// Port 7 does not exist on this fake and would end a sending run with code 1. Here the result is 0
// with nothing on standard error, so the number was not even checked.
TEST_F(ClosedLoop, WithWriteTheInputPortIsIgnored) {
  const std::string alone = wave + ".syx";
  ASSERT_EQ(testutil::RunLine(TwoWay(), {wave, "-n", "4", "-w", alone}).result, 0);
  // Read now, because the second run writes to the same path.
  const Bytes written = testutil::ReadFile(alone);
  const testutil::Printed o = testutil::RunLine(TwoWay(), {wave, "-n", "4", "-i", "7", "-w", alone});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(testutil::ReadFile(alone), written);
  // The file holds the very bytes that the open-loop run sent to the port.
  EXPECT_EQ(written, openStream);
  // No MIDI call at all: neither an output nor an input was opened.
  EXPECT_EQ(fake::CallNames(o.calls), Names{});
  std::remove(alone.c_str());
}

TEST(ClosedLoopHelp, TheInputPortsStandUnderTheInLine) {
  fake::Script s = TwoWay();
  const testutil::Printed o = testutil::RunLine(s, {"-h"});
  const std::string in =
      "     -i|-midiin    : Midi in port: the sampler answers each block. One of these:\n"
      "                     (0) In A\n"
      "                     (1) In B\n";
  // Searched for rather than compared, as the help holds other text too. The three lines must
  // stand together, with the numbers that -i takes.
  EXPECT_NE(o.out.find(in), std::string::npos) << o.out;
}

}  // namespace

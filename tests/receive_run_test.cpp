// -g: whole command lines against the fake's two ports, a sampler of the
// tests' own sending its dump at the other end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dump/messages.h"
#include "harness.h"
#include "sampler_model.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Le16;
using testutil::Le32;
using Names = std::vector<std::string>;
using model::SenderScript;
using testutil::RunLine;

const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

// A path that cannot be opened gives empty Bytes, so a missing file shows up as a mismatch with
// the bytes expected and not as an error of its own.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// 130 words of b bits, every one different, the top and bottom among them.
std::vector<std::uint16_t> Words(unsigned bits) {
  // top + 1 is a power of two and the multiplier is odd, so the values of i from 2 to 129 give
  // different words as long as bits is 8 or more. At 12 bits, i = 2 gives 866.
  const unsigned top = (1u << bits) - 1;
  std::vector<std::uint16_t> words = {0, static_cast<std::uint16_t>(top)};
  for (unsigned i = 2; i < 130; ++i) words.push_back(static_cast<std::uint16_t>(i * 2654435761u % (top + 1)));
  return words;
}

// The file a dump gives, written out here from its definition: a word w of
// b bits is the sample ceil(w * 65535 / (2^b - 1)) - 32768; the loop, when
// given, runs to the word before the header's end point.
Bytes ExpectedWave(const std::vector<std::uint16_t>& words, unsigned bits, std::uint32_t rate,
                   std::uint32_t period, int loopType = -1, std::uint32_t start = 0, std::uint32_t end = 0) {
  // Traced at 12 bits: word 0 gives -32768, word 4095 gives 32767, and word 866 scales to
  // 13859.17, is rounded up to 13860 and becomes -18908. The mask then turns a negative sample
  // into its two's complement 16 bits for Le16.
  Bytes data;
  for (std::uint16_t w : words) {
    const double scaled = std::ceil(w * 65535.0 / ((1u << bits) - 1));
    const Bytes s = Le16(static_cast<unsigned>(static_cast<int>(scaled) - 32768) & 0xFFFF);
    data.insert(data.end(), s.begin(), s.end());
  }
  // 16-bit mono PCM: each frame is 2 bytes, hence 2 * rate bytes a second.
  Bytes chunks = Cat({Chunk("fmt ", Cat({Le16(1), Le16(1), Le32(rate), Le32(2 * rate), Le16(2), Le16(16)})),
                      Chunk("data", data)});
  // A loopType of -1 leaves the smpl chunk out altogether. With a loop, the chunk's end is the
  // last word played, while the header's end is one past it: 10 to 120 is written as 10 to 119, a
  // loop of 110 words.
  if (loopType >= 0)
    chunks =
        Cat({chunks, Chunk("smpl", Cat({Le32(0), Le32(0), Le32(period), Le32(60), Le32(0), Le32(0), Le32(0),
                                        Le32(1), Le32(0), Le32(0), Le32(static_cast<std::uint32_t>(loopType)),
                                        Le32(start), Le32(end - 1), Le32(0), Le32(0)}))});
  return testutil::Riff(chunks);
}

// A label in 12 columns, its value in 12: the report's layout.
std::string Field(const std::string& label, const std::string& value) {
  // A label may have at most 12 characters: 12 - label.size() is unsigned, and a longer one would
  // wrap round to a huge count. A longer value is allowed and simply gets no padding.
  return std::string(12 - label.size(), ' ') + label + ": " + value +
         std::string(value.size() < 12 ? 12 - value.size() : 0, ' ');
}

// The progress bar of a whole dump, added up packet by packet. Each word travels as two data
// bytes, so 130 words are 260 bytes, and MarksInPacket is asked once for each of the 3 packets.
std::string Marks(std::uint32_t words) {
  int marks = 0;
  for (std::uint64_t first = 0; first < 2 * words; first += kPacketDataBytes)
    marks += MarksInPacket(first, 2 * std::uint64_t{words});
  return std::string(static_cast<std::size_t>(marks), '|');
}

// Sample 5, 12 bits at 22050 Hz, looping from 10 to 120 alternating.
SenderScript TwelveBits() {
  // Bits, period and sample number stay at SenderScript's defaults; the tests below count on 12
  // bits and a period of 45351 ns there. The 130 words make 3 blocks.
  SenderScript s;
  s.words = Words(12);
  s.loopStart = 10;
  s.loopEnd = 120;
  s.loopType = 1;
  return s;
}

// Two outputs against one input, so that a test can choose -m 1 and see that the two port numbers
// are not mixed up. The sampler comes by reference because tests read its log after the run.
fake::Script Ports(model::SendingSampler& sampler) {
  fake::Script script = fake::Devices({"Out 0", "Out 1"});
  script.inputs = {"In 0"};
  script.sampler = sampler.Hook();
  return script;
}

// A target that is there before the run, with what it holds.
struct Target {
  // WriteTemp reads before, so before must stay declared ahead of path: members are initialised in
  // the order of their declaration, not in the order of use.
  explicit Target(const std::string& name) : path(testutil::WriteTemp(before, name)) {}
  ~Target() { std::remove(path.c_str()); }
  // A leftover path + ".tmp" counts as a change too, so a run that breaks off has to clear up its
  // temporary file as well as spare the target.
  bool AsItWas() const { return ReadFile(path) == before && !Exists(path + ".tmp"); }
  Bytes before = {'o', 'l', 'd'};
  std::string path;
};

// Both ports closed at the end of the run, the input first; nothing sent after.
bool BothClosedAtTheEnd(const testutil::Printed& run) {
  // The searches run backwards, so a smaller iterator means a later call: out < in says the output
  // closed after the input, and in < sent says the last send came before both. A run that sent
  // nothing has sent at rend() and still passes; a missing "in close" fails.
  const Names calls = fake::CallNames(run.calls);
  const auto in = std::find(calls.rbegin(), calls.rend(), "in close");
  const auto out = std::find(calls.rbegin(), calls.rend(), "close");
  const auto sent = std::find(calls.rbegin(), calls.rend(), "send");
  return in != calls.rend() && out < in && in < sent && calls.back() == "close";
}

TEST(Get, TheHelpScreenListsItUnderMoreOptions) {
  // The search for the option's line starts at the heading, so the same line printed further up
  // the screen would not count.
  const std::string help = RunLine(fake::Script{}, {"-h"}).out;
  const std::size_t more = help.find("\nMore options:\n");
  ASSERT_NE(more, std::string::npos);
  EXPECT_NE(
      help.find("\n     -g|-get       : Receive smpNumber (as -n) into wavefile; 0-3,7|all: folder.\n", more),
      std::string::npos);
}

// A plain successful run, checked on each side: exit code, both output streams, the file's bytes,
// what the sampler heard and the order of the port calls.
TEST(Get, ReceivesTheSampleIntoTheWaveFileAndReportsIt) {
  model::SendingSampler sampler(TwelveBits());
  Target target("get-12.wav");
  const testutil::Printed o = RunLine(Ports(sampler), {target.path, "-g", "5", "-m", "1", "-i", "0"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, kBanner + "\nreceiving: [5] into " + target.path + "\n\n" + Field("samples", "130") +
                       Field("rate", "22050") + Field("bits", "12") + "\n" + Field("loop", "Alternating") +
                       Field("loop start", "10") + Field("loop end", "119") + "\n\n" + Marks(130));
  // The period goes into the smpl chunk as the sampler sent it, in nanoseconds, while the fmt
  // chunk has the rate derived from it: 1e9 / 45351 is about 22050.2, taken as 22050.
  EXPECT_EQ(ReadFile(target.path), ExpectedWave(Words(12), 12, 22050, 45351, 1, 10, 120));
  EXPECT_FALSE(Exists(target.path + ".tmp"));
  // The request is for the number typed; the exchange after it is the receiver's (receive_test.cpp).
  ASSERT_FALSE(sampler.Log().empty());
  EXPECT_EQ(sampler.Log().front(), "request 5");
  EXPECT_TRUE(BothClosedAtTheEnd(o));
  // The output opens first; what waited on the input before the request is dropped.
  const Names calls = fake::CallNames(o.calls);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(Names(calls.begin(), calls.begin() + 3), (Names{"open", "in open", "discard"}));
  // -m 1 and -i 0 differ on purpose: if the two were swapped, both device numbers would come out
  // wrong here.
  for (const fake::Call& call : o.calls) {
    if (call.name == "open") {
      EXPECT_EQ(call.device, 1);
    }
    if (call.name == "in open") {
      EXPECT_EQ(call.device, 0);
    }
  }
}

TEST(Get, FourteenBitsWithoutALoopThroughNoiseAndAResend) {
  SenderScript s;
  s.bits = 14;
  // 1e9 / 22675 is about 44101.4, yet 44100 is expected below, in the report and in the file. A
  // rate that is merely the rounded quotient would fail this test.
  s.period = 22675;
  s.words = Words(14);
  s.loopStart = 128;  // 2 words before the end: no loop
  s.loopEnd = 130;
  s.noise = true;
  // The script counts blocks from 0 and the messages count from 1, so the damaged block 1 is
  // reported as block 2. It is sent well the second time, which leaves one NAK and a successful
  // run.
  s.corruptAt = 1;
  s.number = 9;  // another sample than asked: taken, with a note
  model::SendingSampler sampler(s);
  Target target("get-14.wav");
  const testutil::Printed o = RunLine(Ports(sampler), {target.path, "-g", "5", "-i", "0"});
  EXPECT_EQ(o.result, 0);
  // Both notes go to standard error although the run succeeds; the expected text also fixes their
  // order, with the sample number first.
  EXPECT_EQ(o.err,
            "wavlift: the sampler sent sample 9 for sample 5; it is taken\n"
            "wavlift: blocks asked for again (NAK), 1 time of 3 blocks: 2\n");
  EXPECT_NE(o.out.find(Field("rate", "44100") + Field("bits", "14") + "\n" + Field("loop", "none") + "\n\n"),
            std::string::npos);
  // No loop type is passed, so the expected file has no smpl chunk: the two-word loop must be
  // dropped from the file as well as from the report.
  EXPECT_EQ(ReadFile(target.path), ExpectedWave(Words(14), 14, 44100, 22675));
}

// Each case breaks the exchange at another stage. The exit code tells the kinds apart: 5 when the
// sampler's dump fails, 4 when reading the port fails, and 128 plus the signal number for a stop,
// so 130 for SIGINT and 129 for SIGHUP.
TEST(Get, EveryEndShortOfAWholeDumpLeavesTheTargetAsItWas) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture anything: a case can work only
    // through the two scripts it is handed.
    void (*change)(SenderScript& s, fake::Script& f);
    int code;
    std::string error;  // the line on standard output
    // Standard error without its leading "wavlift: ". TARGET stands for the target's path, which
    // is known only once the case runs.
    std::string reason;
  } cases[] = {
      {"no reply", [](SenderScript& s, fake::Script&) { s.silentFrom = SenderScript::kHeader; }, 5,
       "no sample dump from the sampler",
       "no reply to the request for sample 5 in 3 s: check both cables (our MIDI out to the sampler's in, "
       "its out "
       "to our in), the MIDI in port (-i 0) and that the sampler holds sample 5"},
      {"a header of 16 bits", [](SenderScript& s, fake::Script&) { s.bits = 16; }, 5,
       "a sample dump that cannot be taken",
       "the dump's words are 16 bits; wavlift takes 8 to 14; cancel sent"},
      {"a bad checksum four times",
       [](SenderScript& s, fake::Script&) {
         // Four bad copies use up the tries: the first three are each answered with a NAK, which
         // is why block 2 is listed three times, and the fourth ends the dump with a cancel.
         s.corruptAt = 1;
         s.corrupts = 4;
       },
       5, "the sample dump broke off",
       "blocks asked for again (NAK), 3 times of 3 blocks: 2, 2, 2\n"
       "wavlift: block 2 of 3 came with a wrong checksum four times; cancel sent"},
      {"silence after block 1", [](SenderScript& s, fake::Script&) { s.silentFrom = 2; }, 5,
       "the sample dump broke off", "the sampler fell silent awaiting block 3 of 3; cancel sent"},
      {"no F7", [](SenderScript& s, fake::Script&) { s.silentFrom = 3; }, 5, "the sample dump broke off",
       "no end of the dump (F7) after its last block; cancel sent"},
      {"the sampler cancels", [](SenderScript& s, fake::Script&) { s.cancelAt = 1; }, 5,
       "the sample dump broke off", "the sampler cancelled the dump at block 2 of 3"},
      {"a read that fails", [](SenderScript&, fake::Script& f) { f.failReadAt = 0; }, 4,
       "reading from MIDI in port 0", "MIDI in port 0: "},
      {"Ctrl-C",
       [](SenderScript&, fake::Script& f) {
         // The signal arrives at the first read, before any of the dump has been taken.
         f.signalReadAt = 0;
         f.signal = SIGINT;
       },
       130, "interrupted", "interrupted by signal 2; the sampler was told to cancel, TARGET left as it was"},
      {"a closed terminal",
       [](SenderScript&, fake::Script& f) {
         f.signalReadAt = 0;
         f.signal = SIGHUP;
       },
       129, "interrupted", "interrupted by signal 1; the sampler was told to cancel, TARGET left as it was"},
  };
  for (Case& c : cases) {
    // The change has to come before the sampler is built from s, and Ports needs that sampler.
    // That is why the case first writes into a spare fake script f, from which the fields are
    // carried over afterwards.
    SenderScript s = TwelveBits();
    fake::Script f;
    c.change(s, f);
    model::SendingSampler sampler(s);
    fake::Script script = Ports(sampler);
    // Just these three fields reach the run. A new case that sets another field of the fake script
    // must have it copied here too, or its change has no effect.
    script.failReadAt = f.failReadAt;
    script.signalReadAt = f.signalReadAt;
    script.signal = f.signal;
    Target target("get-fails.wav");
    const testutil::Printed o = RunLine(script, {target.path, "-g", "5", "-i", "0"});
    std::string reason = c.reason;
    // 6 is the length of "TARGET". Reasons without the word are left as they are.
    if (reason.find("TARGET") != std::string::npos) reason.replace(reason.find("TARGET"), 6, target.path);
    EXPECT_EQ(o.result, c.code) << c.what;
    EXPECT_NE(o.out.find("\nerror: " + c.error + "\n"), std::string::npos) << c.what << o.out;
    // A failed read is told in the system's words, after the port.
    if (c.code == 4)
      EXPECT_EQ(o.err.substr(0, reason.size() + 9), "wavlift: " + reason) << c.what;
    else
      EXPECT_EQ(o.err, "wavlift: " + reason + "\n") << c.what;
    EXPECT_TRUE(target.AsItWas()) << c.what;
    // The ports must be closed in the usual order after a failure or a signal too, with any cancel
    // sent before that.
    EXPECT_TRUE(BothClosedAtTheEnd(o)) << c.what;
  }
}

// Each case is a usage error with exit code 1. The empty call list shows that the command line is
// judged before a port is touched, and the target must survive as well.
TEST(Get, RefusalsComeBeforeAnyPortOpens) {
  struct Case {
    // "-1" is read as the value of -g and not as an option, a -g at the end of the line has an
    // empty value, and -U is reported as -u.
    Names args;  // after the file
    std::string error;
    std::string reason;
  } cases[] = {
      {{"-g", "x", "-i", "0"},
       "-g needs a sample number from 0 to 127",
       "-g x: the sample's place in the sampler's memory is a number from 0 (the first) to 127"},
      {{"-g", "128", "-i", "0"},
       "-g needs a sample number from 0 to 127",
       "-g 128: the sample's place in the sampler's memory is a number from 0 (the first) to 127"},
      {{"-g", "-1", "-i", "0"},
       "-g needs a sample number from 0 to 127",
       "-g -1: the sample's place in the sampler's memory is a number from 0 (the first) to 127"},
      {{"-i", "0", "-g"},
       "-g needs a sample number from 0 to 127",
       "-g : the sample's place in the sampler's memory is a number from 0 (the first) to 127"},
      {{"-g", "3"},
       "receiving needs a MIDI in port (-i)",
       "the sampler sends over a second cable, from its MIDI out to a MIDI in port given with -i"},
      {{"-g", "3", "-i", "0", "-w", "out.syx"},
       "receiving (-g) does not go with -w",
       "-w writes a stream to send; -g writes the wave file itself"},
      {{"-g", "3", "-i", "0", "-f", "22050"},
       "receiving (-g) does not go with -f",
       "-f resamples a wave to send; the sampler's own rate comes back with the sample"},
      {{"-g", "3", "-i", "0", "-x"},
       "receiving (-g) does not go with -x",
       "-x converts a wave to send; a received wave is 16-bit mono already"},
      {{"-g", "3", "-i", "0", "-U"},
       "receiving (-g) does not go with -u",
       "-u takes a loop to send; the received wave carries the sampler's own loop"},
      {{"-g", "3", "-i", "0", "b.wav"},
       "receiving (-g) does not go with further wave files",
       "one sample is received, into the first file named"},
  };
  // One sampler serves all the cases, so the single check of its log after the loop covers every
  // run.
  model::SendingSampler sampler(TwelveBits());
  for (const Case& c : cases) {
    Target target("get-refused.wav");
    Names args = {target.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testutil::Printed o = RunLine(Ports(sampler), args);
    EXPECT_EQ(o.result, 1) << c.error;
    EXPECT_EQ(o.out, kBanner + "\nerror: " + c.error + "\n") << c.error;
    EXPECT_EQ(o.err, "wavlift: " + c.reason + "\n") << c.error;
    EXPECT_EQ(fake::CallNames(o.calls), Names{}) << c.error;
    EXPECT_TRUE(target.AsItWas()) << c.error;
  }
  EXPECT_EQ(sampler.Log(), Names{});
}

// The output port is missing in the first run (-m 2, with ports 0 and 1) and the input port in the
// second (-i 1, with port 0 alone). In neither may a request go out, even where the other port
// could be opened.
TEST(Get, PortsThatDoNotOpenSendNothing) {
  model::SendingSampler sampler(TwelveBits());
  Target target("get-ports.wav");
  const testutil::Printed out = RunLine(Ports(sampler), {target.path, "-g", "0", "-m", "2", "-i", "0"});
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.out, kBanner + "\nerror: could not open MIDI out port 2\n");
  const testutil::Printed in = RunLine(Ports(sampler), {target.path, "-g", "0", "-i", "1"});
  EXPECT_EQ(in.result, 1);
  EXPECT_EQ(in.out, kBanner + "\nerror: could not open MIDI in port 1\n");
  EXPECT_EQ(in.err, "wavlift: no MIDI in port 1: the ports are 0 to 0\n");
  EXPECT_EQ(sampler.Log(), Names{});
  EXPECT_TRUE(target.AsItWas());
}

TEST(Get, OptionsThatDescribeASampleToSendAreIgnoredWithOneWarning) {
  model::SendingSampler sampler(TwelveBits());
  Target target("get-ignored.wav");
  // -n 7 stands beside -g 5 to show that the number of a sample to send has no part in receiving.
  // The ignored options are listed in the order and the letter case in which they were typed.
  const testutil::Printed o = RunLine(Ports(sampler), {target.path, "-a", "-m", "-g", "5", "-n", "7", "-i",
                                                       "0", "-R", "L", "-c", "yes", "-V"});
  EXPECT_EQ(o.result, 0);
  // "-m" is the value of -a, and as a word of its own takes "-g" for its
  // port, as the command line is read; "-V" stands last, without one.
  EXPECT_EQ(o.err,
            "wavlift: warning: -m -g: not a number; port 0 is used\n"
            "wavlift: warning: -V: no value; reverse no is used\n"
            "wavlift: -a, -n, -R, -c, -V ignored: they describe a sample to send, and -g receives\n");
  EXPECT_EQ(ReadFile(target.path), ExpectedWave(Words(12), 12, 22050, 45351, 1, 10, 120));
}

TEST(Get, ATargetThatCannotBeWrittenIsRefusedBeforeAnyPortOpens) {
  model::SendingSampler sampler(TwelveBits());
  // WriteTemp is used here just to get a path; the file is removed so that a folder can take its
  // name.
  const std::string folder = testutil::WriteTemp({}, "get-dir.wav");
  std::remove(folder.c_str());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const testutil::Printed o = RunLine(Ports(sampler), {folder, "-g", "5", "-i", "0"});
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, kBanner + "\nerror: could not open output file " + folder + "\n");
  EXPECT_EQ(o.err, "wavlift: " + folder + " is a folder\n");
  EXPECT_EQ(fake::CallNames(o.calls), Names{});
  // The folder must be empty for rmdir to remove it, so a file left inside by the run would keep
  // it on disk.
  rmdir(folder.c_str());
}

// The dump of a -w stream: its header, its packets and the F7, sent back a
// unit at a time as the sampler would.
struct StreamSampler {
  std::vector<Bytes> units;
  std::size_t at = 0;
  // Byte 2 tells the kind of message. A request (0x03) goes back to the header, an ACK (0x7F)
  // moves on one unit, and a cancel (0x7D) gets no answer. Anything else leaves the place alone,
  // so the same unit is sent again. Past the last unit the sampler is silent.
  std::vector<fake::Piece> Hear(const Bytes& message) {
    if (message[2] == 0x03) at = 0;
    if (message[2] == 0x7F) ++at;
    if (message[2] == 0x7D || at >= units.size()) return {};
    return {fake::Piece{std::chrono::microseconds(500), units[at]}};
  }
};

// A round trip: a wave is written as a stream, the stream is played back as a sampler's dump, and
// the wave received is written as a stream again. The two dumps are compared and not the two
// waves, since 16-bit samples lose two bits on the way to 14-bit words.
TEST(Get, AFileSentWithDashWComesBackWithItsFourteenBitValues) {
  Bytes data;
  for (unsigned i = 0; i < 1000; ++i) {
    const Bytes s = Le16(i * 6553u & 0xFFFF);
    data.insert(data.end(), s.begin(), s.end());
  }
  const std::string wave = testutil::WriteTemp(testutil::PcmWave(data, 32000), "get-sent.wav");
  const std::string stream = wave + ".syx";
  ASSERT_EQ(RunLine(fake::Script{}, {wave, "-w", stream}).result, 0);
  const Bytes sent = ReadFile(stream);
  // 1000 words of two bytes fill 16 packets of 120 bytes and 80 bytes of a 17th, which still takes
  // up a whole packet in the stream.
  const std::size_t dumpBytes = kDumpHeaderBytes + 17 * kDataPacketBytes + 1;  // 2000 bytes in 17 packets
  ASSERT_GT(sent.size(), dumpBytes);
  // Finding the F7 at the computed place confirms the sizes before the stream is cut up by them.
  ASSERT_EQ(sent[dumpBytes - 1], 0xF7);

  StreamSampler sampler;
  // Unit 0 is the header, units 1 to 17 are the packets and unit 18 is the F7. The ACK of the
  // header therefore brings the first packet.
  sampler.units.emplace_back(sent.begin(), sent.begin() + kDumpHeaderBytes);
  for (std::size_t k = 0; k < 17; ++k) {
    const auto first = sent.begin() + static_cast<std::ptrdiff_t>(kDumpHeaderBytes + k * kDataPacketBytes);
    sampler.units.emplace_back(first, first + kDataPacketBytes);
  }
  sampler.units.push_back({0xF7});
  fake::Script script = fake::Devices(1);
  script.inputs = {"In 0"};
  // Captured by reference, so the place reached is kept in this one object and it has to outlive
  // the run.
  script.sampler = [&sampler](const Bytes& m) { return sampler.Hear(m); };
  Target target("get-back.wav");
  // StreamSampler does not look at the number asked for, so -g 1 gets this dump whatever number
  // its header carries.
  ASSERT_EQ(RunLine(script, {target.path, "-g", "1", "-i", "0"}).result, 0);

  // The wave received sends as the same dump.
  const std::string again = wave + ".again.syx";
  ASSERT_EQ(RunLine(fake::Script{}, {target.path, "-w", again}).result, 0);
  const Bytes resent = ReadFile(again);
  ASSERT_GT(resent.size(), dumpBytes);
  // The comparison stops at the F7; the bytes that follow the dump in the stream are left out.
  EXPECT_EQ(Bytes(resent.begin(), resent.begin() + dumpBytes), Bytes(sent.begin(), sent.begin() + dumpBytes));
  for (const std::string& path : {wave, stream, again}) std::remove(path.c_str());
}

// -g with a list or all: a sampler holding several samples.

// What standard output shows of sample n received into path, as a whole run
// of -g with one number shows it after the banner.
std::string Report(unsigned n, const std::string& path, const SenderScript& s, std::uint32_t rate) {
  // A loop counts from 5 words up and must end within the sample: 10 to 120 passes, 128 to 130
  // does not. WaveOf repeats this condition, so the two must change together, or report and file
  // would be expected to disagree.
  std::string loop = Field("loop", "none");
  if (s.loopEnd >= s.loopStart + 5 && s.loopEnd <= s.words.size())
    loop = Field("loop", s.loopType == 1 ? "Alternating" : "Looping") +
           Field("loop start", std::to_string(s.loopStart)) +
           Field("loop end", std::to_string(s.loopEnd - 1));
  return "\nreceiving: [" + std::to_string(n) + "] into " + path + "\n\n" +
         Field("samples", std::to_string(s.words.size())) + Field("rate", std::to_string(rate)) +
         Field("bits", std::to_string(s.bits)) + "\n" + loop + "\n\n" +
         Marks(static_cast<std::uint32_t>(s.words.size()));
}

// Sample 1 of the memories: 14 bits at 44100 Hz, 700 words, looping forward.
SenderScript FourteenBitsLooping() {
  // 700 words are 1400 data bytes, so the dump has 12 blocks, the last with 80 bytes of data. That
  // makes it differ from TwelveBits in length, bits, rate and kind of loop, and a mix-up between
  // two samples of one run shows.
  SenderScript s;
  s.bits = 14;
  s.period = 22675;
  for (unsigned i = 0; i < 700; ++i) s.words.push_back(static_cast<std::uint16_t>(i * 2654435761u % 16384));
  s.loopStart = 20;
  s.loopEnd = 600;
  return s;
}

// The rate is passed in because the period alone does not give it exactly: 22675 ns belongs to
// 44100 Hz here.
Bytes WaveOf(const SenderScript& s, std::uint32_t rate) {
  const bool loop = s.loopEnd >= s.loopStart + 5 && s.loopEnd <= s.words.size();
  return ExpectedWave(s.words, s.bits, rate, s.period, loop ? s.loopType : -1, s.loopStart, s.loopEnd);
}

fake::Script Ports(model::SamplerMemory& memory) {
  fake::Script script = fake::Devices({"Out 0"});
  script.inputs = {"In 0"};
  script.sampler = memory.Hook();
  return script;
}

// The log of a dump without trouble. Every block, and the end as well, follows an ACK, so Dump(3)
// has four ACKs. Blocks count from 0, unlike in the messages to the user.
Names Dump(int blocks) {
  Names log = {"header"};
  for (int k = 0; k < blocks; ++k) log.insert(log.end(), {"ACK", "block " + std::to_string(k)});
  log.insert(log.end(), {"ACK", "end"});
  return log;
}

Names Joined(std::initializer_list<Names> parts) {
  Names all;
  for (const Names& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(GetList, AllReceivesEachSampleIntoItsFileUntilTheFirstNumberWithoutADump) {
  SenderScript broken = TwelveBits();
  // Sample 2 falls silent after its block 0. The list must carry on with sample 3 after that, and
  // the missing sample makes the exit code 5 although the other three arrive.
  broken.silentFrom = 1;
  model::SamplerMemory memory({TwelveBits(), FourteenBitsLooping(), broken, TwelveBits()});
  testutil::TempFolder parent;
  const std::string folder = parent.Path() + "/backup";  // made by the run
  const testutil::Printed o = RunLine(Ports(memory), {folder, "-g", "all", "-i", "0"});
  const std::string d = folder + "/";
  EXPECT_EQ(o.result, 5);
  // Sample 2 shows its header and the marks of one block out of 260 bytes. The number 4 is
  // announced before its silence shows that the memory has ended, so its line is printed, but it
  // is not counted in "3 of 4".
  EXPECT_EQ(o.out, kBanner + Report(0, d + "000.wav", TwelveBits(), 22050) +
                       Report(1, d + "001.wav", FourteenBitsLooping(), 44100) + "\nreceiving: [2] into " + d +
                       "002.wav\n\n" + Field("samples", "130") + Field("rate", "22050") +
                       Field("bits", "12") + "\n" + Field("loop", "Alternating") + Field("loop start", "10") +
                       Field("loop end", "119") + "\n\n" +
                       std::string(static_cast<std::size_t>(MarksInPacket(0, 260)), '|') +
                       Report(3, d + "003.wav", TwelveBits(), 22050) + "\nreceiving: [4] into " + d +
                       "004.wav\n\n\nreceived 3 of 4 samples into " + d + ": 0-1,3; not received: 2\n");
  EXPECT_EQ(o.err, "wavlift: sample 2: the sampler fell silent awaiting block 2 of 3; cancel sent\n");
  // The list of names has no 002.wav and no temporary file, so the sample that broke off leaves
  // nothing behind.
  EXPECT_EQ(testutil::NamesIn(folder), (Names{"000.wav", "001.wav", "003.wav"}));
  EXPECT_EQ(ReadFile(d + "000.wav"), WaveOf(TwelveBits(), 22050));
  EXPECT_EQ(ReadFile(d + "001.wav"), WaveOf(FourteenBitsLooping(), 44100));
  EXPECT_EQ(ReadFile(d + "003.wav"), WaveOf(TwelveBits(), 22050));
  // A cancel goes out after the silent block and after the unanswered request 4 too. The next
  // request follows a cancel directly.
  EXPECT_EQ(memory.Log(), Joined({{"request 0"},
                                  Dump(3),
                                  {"request 1"},
                                  Dump(12),
                                  {"request 2", "header", "ACK", "block 0", "ACK", "cancel"},
                                  {"request 3"},
                                  Dump(3),
                                  {"request 4", "cancel"}}));
  EXPECT_TRUE(BothClosedAtTheEnd(o));
}

// The same silence or cancel is judged by how the number was asked for. With all it marks the end
// of the memory and the run succeeds, provided something was received; for a number in a list it
// is a failure with exit code 5.
TEST(GetList, EveryEndOfAListTellsWhatCameInItsSummaryAndExitCode) {
  struct Case {
    const char* what;
    const char* value;
    // False lets the sampler stay silent for such a number.
    bool cancelsMissing;  // the sampler answers a number it lacks with cancel
    int code;
    std::string err;
    std::string summary;  // after "received "; D: the folder
    Names files;
  } cases[] = {
      {"all of a whole memory ends quietly",
       "all",
       false,
       0,
       "",
       "2 of 2 samples into D: 0-1",
       {"000.wav", "001.wav"}},
      {"a list with a missing number",
       "0-1,7",
       false,
       5,
       "wavlift: sample 7: no reply to the request in 3 s: the sampler holds no sample 7, or a cable or -i "
       "is "
       "wrong\n",
       "2 of 3 samples into D: 0-1; not received: 7",
       {"000.wav", "001.wav"}},
      {"a list in its own order", "1,0", false, 0, "", "2 of 2 samples into D: 1,0", {"000.wav", "001.wav"}},
      {"a list of one", "1-1", false, 0, "", "1 of 1 samples into D: 1", {"001.wav"}},
      {"a cancel where the memory ends",
       "all",
       true,
       0,
       "wavlift: sample 2: the sampler cancelled instead of sending it; taken as the end of its memory\n",
       "2 of 2 samples into D: 0-1",
       {"000.wav", "001.wav"}},
      {"a cancel for a listed number",
       "2,0",
       true,
       5,
       "wavlift: sample 2: the sampler cancelled instead of sending it\n",
       "1 of 2 samples into D: 0; not received: 2",
       {"000.wav"}},
      {"all, and nothing there", "all", false, 5, "", "0 of 0 samples into D", {}},
  };
  for (const Case& c : cases) {
    // The case is recognised by its text, so whoever renames it in the table has to rename it here
    // too; otherwise it would run with two samples in the memory.
    const bool empty = std::string(c.what) == "all, and nothing there";
    model::SamplerMemory memory(
        empty ? std::vector<SenderScript>{} : std::vector<SenderScript>{TwelveBits(), TwelveBits()},
        c.cancelsMissing);
    testutil::TempFolder folder;
    const testutil::Printed o = RunLine(Ports(memory), {folder.Path(), "-g", c.value, "-i", "0"});
    std::string summary = c.summary;
    // Replaces the first capital D, so no summary may have another one before it. A summary
    // without a D would make replace throw, as find then gives npos.
    summary.replace(summary.find('D'), 1, folder.Path() + "/");
    std::string err = c.err;
    if (empty)
      err =
          "wavlift: no reply to the request for sample 0 in 3 s: check both cables (our MIDI out to the "
          "sampler's in, its out to our in), the MIDI in port (-i 0) and that the sampler holds a sample\n";
    EXPECT_EQ(o.result, c.code) << c.what;
    EXPECT_EQ(o.err, err) << c.what;
    const std::string last = "\nreceived " + summary + "\n";
    // Compares just the tail of the output. std::min keeps the start from wrapping round when the
    // output is shorter than the line expected, so such a run fails the check and does not throw.
    EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), last.size())), last) << c.what;
    EXPECT_EQ(testutil::NamesIn(folder.Path()), c.files) << c.what;
    // Both samples in the memory are the same, so one expected wave serves for each file; which
    // sample went into which file is not tested here.
    for (const std::string& f : c.files)
      EXPECT_EQ(ReadFile(folder.Path() + "/" + f), WaveOf(TwelveBits(), 22050));
    EXPECT_TRUE(BothClosedAtTheEnd(o)) << c.what;
  }
}

// The summary counts the numbers never asked for as not received: it is
// what to ask for again.
TEST(GetList, AStopKeepsTheFilesReceivedAndRemovesTheCurrentOnesTemporaryFile) {
  model::SamplerMemory memory({TwelveBits(), TwelveBits(), TwelveBits()});
  fake::Script script = Ports(memory);
  // Ctrl-C as sample 1's second block comes in.
  int blocks = 0;
  // Replaces the hook that Ports set, and passes each message on to the memory so that its log
  // stays complete.
  script.sampler = [&memory, &blocks](const Bytes& m) {
    std::vector<fake::Piece> answer = memory.Hear(m);
    // Despite its name, blocks counts ACKs. Sample 0 takes four, sample 1's header takes the
    // fifth, and the sixth brings its block 1. The answer is fetched before the signal is raised,
    // so that block is already in the log. The size test comes first and guards m[2].
    if (m.size() == 4 && m[2] == 0x7F && ++blocks == 6) std::raise(SIGINT);
    return answer;
  };
  testutil::TempFolder folder;
  const testutil::Printed o = RunLine(script, {folder.Path(), "-g", "0-2", "-i", "0"});
  EXPECT_EQ(o.result, 130);
  EXPECT_EQ(
      o.err,
      "wavlift: interrupted by signal 2; the sampler was told to cancel, sample 1 not written, the samples "
      "before it kept\n");
  const std::string d = folder.Path() + "/";
  EXPECT_EQ(o.out.substr(o.out.find("\nerror: ")),
            "\nerror: interrupted\n\nreceived 1 of 3 samples into " + d + ": 0; not received: 1-2\n");
  EXPECT_EQ(testutil::NamesIn(folder.Path()), Names{"000.wav"});
  EXPECT_EQ(ReadFile(d + "000.wav"), WaveOf(TwelveBits(), 22050));
  // The log ends with the cancel for sample 1: after the signal, sample 2 is not asked for at all.
  EXPECT_EQ(memory.Log(), Joined({{"request 0"},
                                  Dump(3),
                                  {"request 1", "header", "ACK", "block 0", "ACK", "block 1", "cancel"}}));
  EXPECT_TRUE(BothClosedAtTheEnd(o));
}

TEST(GetList, AFolderThatIsNotOneIsRefusedBeforeAnyPortOpens) {
  model::SamplerMemory memory({TwelveBits()});
  testutil::TempFolder parent;
  const std::string file = parent.Path() + "/backup";
  // Makes an empty file where the run would want its folder.
  std::fclose(std::fopen(file.c_str(), "wb"));
  // The parent "none" does not exist. The run makes the last folder of a path but not the ones
  // above it, hence the system's error in the reason.
  const std::string orphan = parent.Path() + "/none/backup";
  struct Case {
    std::string folder;
    std::string reason;
  } cases[] = {
      {file, file + " is there and is no folder; -g all takes a folder"},
      {orphan, "cannot make the folder " + orphan + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const testutil::Printed o = RunLine(Ports(memory), {c.folder, "-g", "all", "-i", "0"});
    EXPECT_EQ(o.result, 1) << c.folder;
    EXPECT_EQ(o.out, kBanner + "\nerror: no folder " + c.folder + " to receive into\n");
    EXPECT_EQ(o.err, "wavlift: " + c.reason + "\n");
    EXPECT_EQ(fake::CallNames(o.calls), Names{}) << c.folder;
  }
  // Neither refusal may leave anything new behind, so the file made above is still the only entry.
  EXPECT_EQ(testutil::NamesIn(parent.Path()), Names{"backup"});
  EXPECT_EQ(memory.Log(), Names{});
}

TEST(GetList, AValueRefusedIsRefusedBeforeTheFileArgumentIsLookedAt) {
  struct Case {
    Names args;
    int code;
    std::string out;  // after the banner
    std::string err;
  } cases[] = {
      // Neither a .wav name nor a folder: the value is refused first.
      {{"backup", "-g", "5-2", "-i", "0"},
       1,
       "\nerror: -g needs a sample number from 0 to 127\n",
       "wavlift: -g 5-2: the range 5-2 runs downward; ranges go up, as 2-5\n"},
      {{"kick.aif", "-i", "0", "-g", ",,"},
       1,
       "\nerror: -g needs a sample number from 0 to 127\n",
       "wavlift: -g ,,: an empty item in the list: numbers or ranges joined by commas\n"},
      {{"backup", "-g", "200", "-i", "0"},
       1,
       "\nerror: -g needs a sample number from 0 to 127\n",
       "wavlift: -g 200: the sample's place in the sampler's memory is a number from 0 (the first) to 127\n"},
  };
  for (const Case& c : cases) {
    // The fake has no ports here, as none of these lines should get as far as opening one.
    const testutil::Printed o = RunLine(fake::Script{}, c.args);
    EXPECT_EQ(o.result, c.code) << c.args[0];
    EXPECT_EQ(o.out, kBanner + c.out) << c.args[0];
    EXPECT_EQ(o.err, c.err) << c.args[0];
    EXPECT_EQ(fake::CallNames(o.calls), Names{});
  }
  // A list takes one folder, and nothing more.
  const testutil::Printed more = RunLine(fake::Script{}, {"backup", "-g", "0-3", "-i", "0", "b.wav"});
  EXPECT_EQ(more.result, 1);
  EXPECT_EQ(more.out, kBanner + "\nerror: receiving (-g) does not go with further wave files\n");
  EXPECT_EQ(more.err, "wavlift: the samples are received into the folder named first\n");
  EXPECT_EQ(fake::CallNames(more.calls), Names{});
  // One number keeps the .wav rule: a folder's name shows the help screen.
  const testutil::Printed one = RunLine(fake::Script{}, {"backup", "-g", "5", "-i", "0"});
  EXPECT_EQ(one.result, 0);
  EXPECT_NE(one.out.find("\nUse: wavlift"), std::string::npos);
  EXPECT_EQ(one.err, "wavlift: backup: the wave file's name does not end in .wav\n");
}

// The whole way round: two samples are received, sent back into a stream with -u taking the loops
// from the files, and then checked twice, against streams with the loops typed by hand and against
// the sampler's own words.
TEST(GetList, ABackupSentBackWithItsLoopsGivesTheSamplerTheWordsItSent) {
  const std::vector<SenderScript> samples = {TwelveBits(), FourteenBitsLooping()};
  model::SamplerMemory memory(samples);
  testutil::TempFolder folder;
  ASSERT_EQ(RunLine(Ports(memory), {folder.Path(), "-g", "all", "-i", "0"}).result, 0);
  const std::string d = folder.Path() + "/";
  const std::string restored = d + "restored.syx";
  ASSERT_EQ(
      RunLine(fake::Script{}, {d + "000.wav", d + "001.wav", "-n", "0", "-x", "-u", "-w", restored}).result,
      0);
  const Bytes stream = ReadFile(restored);

  // Each sample as sent with its loop given by hand: the loop's end, its
  // length and its type, under the number it had.
  const Names by_hand[] = {{d + "000.wav", "-n", "0", "-e", "120", "-l", "110", "-r", "A"},
                           {d + "001.wav", "-n", "1", "-e", "600", "-l", "580", "-r", "L"}};
  // Each run writes over one.syx, so its bytes are added here before the next one. The stream of
  // two files must equal the two single streams joined.
  Bytes expected;
  for (const Names& line : by_hand) {
    Names args = line;
    args.insert(args.end(), {"-w", d + "one.syx"});
    ASSERT_EQ(RunLine(fake::Script{}, args).result, 0);
    const Bytes one = ReadFile(d + "one.syx");
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(stream, expected);

  // The words of each dump, at the bits the sampler sent them with.
  std::size_t at = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const SenderScript& s = samples[n];
    ASSERT_GE(stream.size(), at + kDumpHeaderBytes);
    // Byte 3 of a dump header is the sample's number.
    EXPECT_EQ(stream[at + 3], n);
    at += kDumpHeaderBytes;
    std::vector<std::uint16_t> words;
    // The last packet is only partly filled: 130 words are read as 60, 60 and 10. The inner loop
    // stops at the last word, yet the place still moves on by a whole packet.
    while (words.size() < s.words.size()) {
      ASSERT_GE(stream.size(), at + kDataPacketBytes);
      // Data starts at byte 1 of a packet, with seven bits to a byte and the high ones first. The
      // stream has 14-bit values, so a 12-bit word sits two places up: bytes 27 and 8 give 3464,
      // and shifted right by 2 that is 866.
      for (int i = 0; i < kPacketDataBytes / 2 && words.size() < s.words.size(); ++i)
        words.push_back(static_cast<std::uint16_t>((stream[at + 1 + 2 * i] << 7 | stream[at + 2 + 2 * i]) >>
                                                   (14 - s.bits)));
      at += kDataPacketBytes;
    }
    EXPECT_EQ(words, s.words) << n;
    at += 1 + kSampleHeaderBytes;  // the F7, then the sample header
  }
  // Ending exactly at the stream's size shows that nothing follows the second sample.
  EXPECT_EQ(at, stream.size());
}

}  // namespace

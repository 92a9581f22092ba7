// Faults of the MIDI output device, met by whole runs over the fake
// platform: what the run does, that it never hangs on a device, and that
// the port is closed on every path that opened it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_midi.h"
#include "harness.h"
#include "robust_util.h"

namespace {

using namespace robust;
using fake::Call;
using fake::Devices;
using std::chrono::milliseconds;

constexpr int kPackets = 3;
constexpr std::size_t kStreamBytes = 19 + 122 * kPackets + 1 + 129;

Bytes Samples() {
  Bytes b;
  for (int i = 0; i < 120 * kPackets - 40; ++i) b.push_back(static_cast<std::uint8_t>(i * 37));
  return b;
}

// 160 samples: shorter than the S900/S950 takes, so a run that sends it
// warns first.
const std::string kShortWarning = "wavlift: warning: 160 samples; the S900/S950 takes 200 to 475020\n";

const Bytes kGoodWave = Riff(Cat({Chunk("fmt ", Pcm16Mono()), Chunk("data", Samples())}));
const Bytes kStereoWave = Riff(Cat({Chunk("fmt ", FmtBody(1, 2, 22050, 16)), Chunk("data", Samples())}));
const Bytes kBrokenWave(kGoodWave.begin(), kGoodWave.begin() + 50);

struct RunResult {
  int code;
  std::string out;
  std::vector<Call> calls;
  std::vector<std::string> names;
  Bytes stream;
};

// One whole run of "wavlift <args>"; "@good", "@stereo" and "@broken" in
// the arguments stand for the path of a scratch file with that wave.
RunResult RunWith(const fake::Script& script, std::vector<std::string> args) {
  const std::string good = WriteTemp(kGoodWave, "good.wav");
  const std::string stereo = WriteTemp(kStereoWave, "stereo.wav");
  const std::string broken = WriteTemp(kBrokenWave, "broken.wav");
  for (std::string& a : args) {
    if (a == "@good") a = good;
    if (a == "@stereo") a = stereo;
    if (a == "@broken") a = broken;
  }
  const testutil::Printed printed = testutil::RunLine(script, args);
  RunResult r;
  r.code = printed.result;
  r.out = printed.out;
  r.calls = printed.calls;
  r.names = fake::CallNames(printed.calls);
  r.stream = fake::Stream(printed.calls);
  for (const std::string& p : {good, stereo, broken}) std::remove(p.c_str());
  return r;
}

std::vector<std::string> Names(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

// Every open that gave a port is followed by closes of that port, the
// last of which ends the loop; nothing reaches the port after it.
void ExpectClosedAfterEveryOpen(const RunResult& r) {
  for (std::size_t i = 0; i < r.calls.size(); ++i) {
    if (r.calls[i].name != "open" || r.calls[i].port < 0) continue;
    std::size_t j = i + 1;
    while (j < r.calls.size() && r.calls[j].name != "close") ++j;
    ASSERT_LT(j, r.calls.size()) << "device " << r.calls[i].device << " opened and never closed";
    EXPECT_EQ(r.calls[j].port, r.calls[i].port);
  }
  ASSERT_FALSE(r.names.empty());
  EXPECT_EQ(r.names.back(), "close");
}

// The messages of a run of the good wave: dump header, packets, the F7 that
// ends the dump, sample header.
constexpr int kMessages = 3 + kPackets;
constexpr std::size_t kMessageBytes[kMessages] = {19, 122, 122, 122, 1, 129};
constexpr int kEndOfDump = kPackets + 1;

// The first count messages of the stream of a clean run.
Bytes FirstMessages(const Bytes& stream, int count) {
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += kMessageBytes[i];
  return Bytes(stream.begin(), stream.begin() + static_cast<long>(bytes));
}

// Banner and report of the run, and the marks printed before the packets up
// to message last: step 320 div 79 = 4, so 30 marks a packet.
std::string OutputUpTo(const std::string& clean, int last) {
  const std::string head = clean.substr(0, clean.find('|'));
  const int packets = std::min(std::max(last, 0), kPackets);
  return head + std::string(static_cast<std::size_t>(30 * packets), '|');
}

// "wavlift <good wave> <args>", with what went to stdout and stderr.
testutil::Printed RunGood(const fake::Script& script, std::vector<std::string> args = {}) {
  const std::string good = WriteTemp(kGoodWave, "good.wav");
  args.insert(args.begin(), good);
  const testutil::Printed printed = testutil::RunLine(script, args);
  std::remove(good.c_str());
  return printed;
}

// A send for each message handed over, between open and close.
std::vector<std::string> CallsForMessages(int count) {
  std::vector<std::string> names = {"open"};
  names.insert(names.end(), static_cast<std::size_t>(count), "send");
  names.push_back("close");
  return names;
}

TEST(DeviceFaults, ARefusedMessageEndsTheTransferWithCode4AndNothingAfterIt) {
  const RunResult clean = RunWith(Devices(1), {"@good"});
  ASSERT_EQ(clean.code, 0);
  ASSERT_EQ(clean.stream.size(), kStreamBytes);
  ASSERT_EQ(std::count(clean.out.begin(), clean.out.end(), '|'), 30 * kPackets);
  for (int refused = 0; refused < kMessages; ++refused) {
    SCOPED_TRACE("message " + std::to_string(refused) + " refused");
    fake::Script s = Devices(1);
    s.refuseAt = refused;
    const testutil::Printed printed = RunGood(s);
    EXPECT_EQ(printed.result, 4);
    EXPECT_EQ(printed.out, OutputUpTo(clean.out, refused) + "\nerror: sending to MIDI out port 0\n");
    EXPECT_EQ(printed.err, kShortWarning + "wavlift: MIDI out port 0: fake error 1\n");
    EXPECT_EQ(fake::CallNames(printed.calls), CallsForMessages(refused + 1));
    EXPECT_EQ(fake::Stream(printed.calls), FirstMessages(clean.stream, refused));
  }
  // A device that refuses everything: the dump header is the only attempt.
  fake::Script all = Devices(1);
  all.sendResult = fake::Error(TMidiStatus::kFailed, 1);
  const RunResult r = RunWith(all, {"@good", "-m", "0"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.names, CallsForMessages(1));
  EXPECT_TRUE(r.stream.empty());
}

TEST(DeviceFaults, AMessageTheDeviceNeverFinishesEndsTheRun) {
  fake::Script s = Devices(1);
  s.hangAt = 2;  // the second packet
  const RunResult clean = RunWith(Devices(1), {"@good"});
  const testutil::Printed printed = RunGood(s);
  EXPECT_EQ(printed.result, 4);
  EXPECT_EQ(printed.out, OutputUpTo(clean.out, 2) + "\nerror: sending to MIDI out port 0\n");
  EXPECT_EQ(printed.err, kShortWarning +
                             "wavlift: MIDI out port 0: the device did not finish a message within its wire "
                             "time and 2 s\n");
  // The device took the bytes of the packet, and nothing after it.
  EXPECT_EQ(fake::CallNames(printed.calls), CallsForMessages(3));
  EXPECT_EQ(fake::Stream(printed.calls), FirstMessages(clean.stream, 3));
}

TEST(DeviceFaults, AStopSignalEndsTheRunAfterTheMessageOnTheWire) {
  const RunResult clean = RunWith(Devices(1), {"@good"});
  struct Case {
    int at;  // the message being handed over when the signal comes
    int signal;
    int code;
  } cases[] = {
      {0, SIGINT, 130},
      {2, SIGTERM, 143},
      {kEndOfDump, SIGTERM, 143},
      {kMessages - 1, SIGINT, 130},  // the sample header: the pause before the close is cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " at message " + std::to_string(c.at));
    fake::Script s = Devices(1);
    s.perByte = std::chrono::microseconds(320);  // the signal comes while the message is on the wire
    s.signalAt = c.at;
    s.signal = c.signal;
    const testutil::Printed printed = RunGood(s);
    EXPECT_EQ(printed.result, c.code);
    EXPECT_EQ(printed.out, OutputUpTo(clean.out, c.at) + "\nerror: interrupted\n");
    EXPECT_EQ(printed.err, kShortWarning + "wavlift: interrupted by signal " + std::to_string(c.signal) +
                               "; the transfer stopped between two messages\n");
    // Whole messages only: the one on the wire finished; and a dump left
    // open gets its F7, so that the sampler leaves its dump mode.
    const bool ended = c.at < kEndOfDump;
    EXPECT_EQ(fake::CallNames(printed.calls), CallsForMessages(c.at + 1 + (ended ? 1 : 0)));
    Bytes expected = FirstMessages(clean.stream, c.at + 1);
    if (ended) expected.push_back(0xF7);
    EXPECT_EQ(fake::Stream(printed.calls), expected);
    for (const Call& call : printed.calls)
      if (call.name == "send") {
        EXPECT_GE(call.finished - call.start, s.perByte * call.bytes.size());
      }
  }
  testutil::RunLine(Devices(1), {});  // takes the last stop back
}

TEST(DeviceFaults, DeviceCounts) {
  struct Case {
    int devices;
    std::string port;
    int opened;  // -1: nothing opens
  } cases[] = {
      {0, "0", -1}, {1, "0", 0}, {12, "11", 11}, {13, "11", 11}, {13, "12", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.devices) + " devices, port " + c.port);
    const RunResult help = RunWith(Devices(c.devices), {});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.names.empty()) << "the help screen opens nothing";
    const int listed = std::min(c.devices, 12);
    for (int i = 0; i < c.devices; ++i) {
      const std::string line =
          "                     (" + std::to_string(i) + ") Port " + std::to_string(i) + "\n";
      EXPECT_EQ(help.out.find(line) != std::string::npos, i < listed) << line;
    }
    int listings = 0;
    for (const Call& call : help.calls) listings += call.name == "ports" ? 1 : 0;
    EXPECT_EQ(listings, 1) << "the ports are taken stock of once, listed or not";

    // A file that is not there: the run gets as far as the port and no further.
    const RunResult r = RunWith(Devices(c.devices), {"missing.wav", "-m", c.port});
    EXPECT_TRUE(r.stream.empty());
    if (c.opened >= 0) {
      EXPECT_EQ(r.code, 2);
      ASSERT_EQ(r.names, Names({"open", "close"}));
      EXPECT_EQ(r.calls[r.calls.size() - 2].device, c.opened);
      ExpectClosedAfterEveryOpen(r);
    } else {
      EXPECT_NE(r.code, 0);
      for (const Call& call : r.calls) EXPECT_FALSE(call.name == "open" && call.port >= 0);
      if (!r.names.empty()) {
        EXPECT_EQ(r.names, Names({"open"})) << "a refused open leaves nothing to close";
      }
    }
  }
}

TEST(DeviceFaults, ASlowDeviceChangesTheTimingOnly) {
  const RunResult quick = RunWith(Devices(1), {"@good"});
  fake::Script s = Devices(1);
  s.perByte = std::chrono::microseconds(320);  // 31250 baud, 10 bits a byte: a packet takes 39 ms
  const RunResult slow = RunWith(s, {"@good"});
  ASSERT_EQ(slow.code, 0);
  EXPECT_EQ(slow.stream.size(), kStreamBytes);
  EXPECT_EQ(slow.stream, quick.stream) << "a slow device changes the timing only";
  EXPECT_EQ(slow.out, quick.out);
  for (const Call& c : slow.calls) {
    if (c.name == "send") {
      EXPECT_GE(c.finished - c.start, s.perByte * c.bytes.size()) << "the device was slow";
    }
  }
  ExpectClosedAfterEveryOpen(slow);
}

}  // namespace

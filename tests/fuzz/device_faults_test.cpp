// Faults of the MIDI output device, met by whole runs over the fake
// platform: what the run does, that it never hangs on a device, and that
// the port is closed on every path that opened it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "fake_midi.h"
#include "harness.h"
#include "robust_util.h"

namespace {

using namespace robust;
using fake::Call;
using fake::Devices;
using std::chrono::milliseconds;

constexpr int kPackets = 3;
constexpr std::size_t kStreamBytes = 19 + 122 * kPackets + 129;

Bytes Samples() {
  Bytes b;
  for (int i = 0; i < 120 * kPackets - 40; ++i) b.push_back(static_cast<std::uint8_t>(i * 37));
  return b;
}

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
  r.calls = fake::Calls();
  r.names = fake::CallNames();
  r.stream = fake::Stream();
  fake::Reset();
  for (const std::string& p : {good, stereo, broken}) std::remove(p.c_str());
  return r;
}

std::vector<std::string> Names(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

// Every open that gave a handle is followed by closes of that handle, the
// last of which ends the loop; nothing reaches the device after it.
void ExpectClosedAfterEveryOpen(const RunResult& r) {
  for (std::size_t i = 0; i < r.calls.size(); ++i) {
    if (r.calls[i].name != "open" || r.calls[i].handle == nullptr) continue;
    std::size_t j = i + 1;
    while (j < r.calls.size() && r.calls[j].name != "close") ++j;
    ASSERT_LT(j, r.calls.size()) << "device " << r.calls[i].device << " opened and never closed";
    EXPECT_EQ(r.calls[j].handle, r.calls[i].handle);
  }
  ASSERT_FALSE(r.names.empty());
  EXPECT_EQ(r.names.back(), "close");
}

int Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST(DeviceFaults, RefusedLongMessagesAreNotWaitedFor) {
  fake::Script s = Devices(1);
  s.longResult = midiplat::kError;
  const RunResult r = RunWith(s, {"@good"});
  EXPECT_EQ(r.code, 0);
  // Dump header, three packets, sample header: each prepared, refused,
  // unprepared, and the transfer goes on with its marks and pauses.
  std::vector<std::string> expected = {"open"};
  for (int i = 0; i < 2 + kPackets; ++i) expected.insert(expected.end(), {"prepare", "long", "unprepare"});
  expected.push_back("close");
  EXPECT_EQ(r.names, expected);
  EXPECT_TRUE(r.stream.empty());
  // Step 320 div 79 = 4: one mark for each multiple of 4 below 3 x 120.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '|'), (120 * kPackets - 1) / 4 + 1);
  std::vector<const Call*> longs;
  for (const Call& c : r.calls)
    if (c.name == "long") longs.push_back(&c);
  for (const Call* c : longs)
    EXPECT_EQ(c->finished, fake::Clock::time_point{}) << "the device finished nothing";
  for (std::size_t i = 1; i + 1 < longs.size(); ++i)
    EXPECT_GE(longs[i + 1]->start - longs[i]->start, milliseconds(5));
  EXPECT_GE(longs.back()->start - longs[longs.size() - 2]->start, milliseconds(1500));
}

TEST(DeviceFaults, EveryPathThatOpenedThePortClosesItToTheEnd) {
  // Close results are consumed in order; a failed open leaves no handle and
  // its close is refused at once, whatever the script says.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    midiplat::MMRESULT openResult;
    std::vector<midiplat::MMRESULT> closes;
    int code;
    int closeCalls;
  } cases[] = {
      {"help, with a file that would load", {"@good", "-h"}, 0, {65, 0}, 0, 0},
      {"open refused", {"@good"}, midiplat::kAllocated, {65, 0}, 1, 1},
      {"missing file", {"missing.wav"}, 0, {65, 65, 0}, 2, 3},
      {"broken file", {"@broken"}, 0, {65, 0}, 2, 2},
      {"stereo file", {"@stereo"}, 0, {65, 0}, 3, 2},
      {"transfer", {"@good"}, 0, {65, 65, 65, 0}, 0, 4},
      {"transfer, close ends in an error", {"@good"}, 0, {65, 65, midiplat::kInvalidHandle}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Script s = Devices(1);
    s.openResult = c.openResult;
    s.closeResults = c.closes;
    const RunResult r = RunWith(s, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(Count(r.names, "close"), c.closeCalls);
    EXPECT_EQ(r.stream.size(), c.code == 0 && c.closeCalls > 0 ? kStreamBytes : 0u);
    if (c.closeCalls == 0) {
      EXPECT_TRUE(r.names.empty());
      continue;
    }
    const std::size_t firstClose = std::find(r.names.begin(), r.names.end(), "close") - r.names.begin();
    EXPECT_EQ(r.names.size() - firstClose, static_cast<std::size_t>(c.closeCalls))
        << "nothing but closes after the first";
    EXPECT_EQ(Count(r.names, "open"), 1);
    ExpectClosedAfterEveryOpen(r);
    if (c.openResult != 0) {
      EXPECT_EQ(r.calls.back().handle, nullptr);
    }
  }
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
    int caps = 0;
    for (const Call& call : help.calls) caps += call.name == "caps" ? 1 : 0;
    EXPECT_EQ(caps, listed) << "device 12 and up are never asked for";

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
      for (const Call& call : r.calls) EXPECT_FALSE(call.name == "open" && call.handle != nullptr);
      if (!r.names.empty()) {
        EXPECT_EQ(r.names, Names({"open", "close"})) << "a refused open is still closed";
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
    if (c.name == "long") {
      EXPECT_GE(c.finished - c.start, s.perByte * c.bytes.size()) << "the device was slow";
    }
  }
  ExpectClosedAfterEveryOpen(slow);
}

}  // namespace

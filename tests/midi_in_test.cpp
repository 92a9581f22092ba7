/*
 * Drives the MIDI input component against a scripted fake port, with no device needed. The script
 * gives the ports, the pieces of input with their times, and the read that is to fail or be
 * interrupted. The component lists the inputs when it is built, and Open must succeed before Read,
 * Expect or Discard reach the port. The fake records the calls it gets, so the tests can also show
 * that a refused request never got that far.
 */
#include "midi/midi_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "fake_midi.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using testutil::Bytes;
using testutil::Hex;
using Names = std::vector<std::string>;

fake::Script Inputs(std::vector<std::string> names) {
  fake::Script s;
  s.inputs = std::move(names);
  return s;
}

// The one output from Devices(1) must not be counted among the inputs. Names keep 31 characters,
// and building the list opens nothing.
TEST(TMidiIn, ListsEveryInputApartFromTheOutputsAndCutsLongNames) {
  fake::Script s = fake::Devices(1);
  s.inputs = {"In A", std::string(40, 'x'), "In C"};
  fake::TFakeMidi midi(s);
  TMidiIn in(nullptr, midi);
  EXPECT_EQ(in.NumDevs(), 3);
  Names names;
  for (const TMidiPortInfo& port : in.DevCaps) names.push_back(port.name);
  EXPECT_EQ(names, (Names{"In A", std::string(31, 'x'), "In C"}));
  EXPECT_EQ(midi.CallNames(), Names{});
}

TEST(TMidiIn, OpensTheListedDeviceAndReportsWhyOneDidNot) {
  fake::Script s = Inputs({"In A", "In B"});
  fake::TFakeMidi midi(s);
  TMidiIn in(nullptr, midi);
  EXPECT_FALSE(in.Open(2));  // past the list: the system is not asked
  EXPECT_EQ(in.OpenResult.status, TMidiStatus::kNoSuchPort);
  EXPECT_FALSE(in.Open(-1));
  EXPECT_EQ(in.OpenResult.status, TMidiStatus::kNoSuchPort);
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(midi.CallNames(), Names{});
  EXPECT_TRUE(in.Open(1));
  EXPECT_EQ(midi.Calls().back().listed, "In B");
  EXPECT_TRUE(in.Open(0));  // the open port is closed first
  EXPECT_EQ(midi.CallNames(), (Names{"in open", "in close", "in open"}));

  s.inOpenResult = fake::Error(TMidiStatus::kBusy, 4);
  fake::TFakeMidi held(s);
  TMidiIn busy(nullptr, held);
  EXPECT_FALSE(busy.Open(0));
  EXPECT_FALSE(busy.IsOpen());
  EXPECT_EQ(busy.OpenResult.status, TMidiStatus::kBusy);
  char text[64];
  busy.OpenResultText(text, sizeof text);
  EXPECT_STREQ(text, "fake error 4");  // the system's words for the listed port
  busy.Close();                        // nothing open: no call
  EXPECT_EQ(held.CallNames(), Names{"in open"});
}

// The temporary is destroyed at the end of its own statement, so the close is already recorded
// when the calls are compared.
TEST(TMidiIn, DestroyingAnOpenComponentClosesIt) {
  fake::TFakeMidi midi(Inputs({"In"}));
  { TMidiIn(nullptr, midi).Open(0); }
  EXPECT_EQ(midi.CallNames(), (Names{"in open", "in close"}));
}

// Input comes piece by piece at its time, appended to what the caller has;
// a read with nothing coming waits its whole time.
TEST(TMidiIn, ReadsPiecesAtTheirTimeAndWaitsOutItsDeadline) {
  fake::Script s = Inputs({"In"});
  // Times count from the opening and a read returns one piece. The 5 ms read ends before the first
  // piece, the next two reads each fetch a piece due at 20 ms, the 10 ms read falls in the gap,
  // and the last waits for 60 ms.
  s.input = {{20ms, Hex("F0 7E")}, {20ms, Hex("7F F7")}, {60ms, Hex("FE")}};
  fake::TFakeMidi midi(s);
  TMidiIn in(nullptr, midi);
  ASSERT_TRUE(in.Open(0));
  const auto opened = midi.Calls().back().start;
  // Starts with a byte of its own to show that Read appends and does not clear.
  Bytes got = Hex("AA");
  EXPECT_EQ(in.Read(5ms, got), ReadOutcome::kNothing);
  EXPECT_EQ(in.Read(100ms, got), ReadOutcome::kBytes);
  EXPECT_EQ(in.Read(0ms, got), ReadOutcome::kBytes);  // already there: no wait
  EXPECT_EQ(got, Hex("AA F0 7E 7F F7"));
  EXPECT_EQ(in.Read(10ms, got), ReadOutcome::kNothing);
  EXPECT_EQ(in.Read(100ms, got), ReadOutcome::kBytes);
  EXPECT_EQ(got, Hex("AA F0 7E 7F F7 FE"));

  std::vector<fake::Call> reads;
  for (const fake::Call& c : midi.Calls())
    if (c.name == "read") reads.push_back(c);
  ASSERT_EQ(reads.size(), 5u);
  // Times have a lower bound alone, as a loaded machine may end a wait late.
  EXPECT_GE(reads[0].finished - reads[0].start, 5ms);
  EXPECT_GE(reads[1].finished - opened, 20ms);
  EXPECT_GE(reads[3].finished - reads[3].start, 10ms);
  EXPECT_GE(reads[4].finished - opened, 60ms);
  EXPECT_EQ(reads[1].size, 100u);  // the timeout reached the port
}

TEST(TMidiIn, DiscardDropsWhatArrivedAndKeepsWhatIsStillComing) {
  fake::Script s = Inputs({"In"});
  // The last message well after the discard, which a loaded machine may delay.
  s.input = {{0ms, Hex("F0 7E 7F F7")}, {0ms, Hex("F8")}, {300ms, Hex("F0 7E 7E F7")}};
  fake::TFakeMidi midi(s);
  TMidiIn in(nullptr, midi);
  in.Discard();  // not open: no call
  in.Expect(19, 122);
  ASSERT_TRUE(in.Open(0));
  in.Expect(19, 122);
  // Lets the two pieces due at 0 ms arrive, so that Discard has something to drop.
  std::this_thread::sleep_for(5ms);
  in.Discard();
  Bytes got;
  EXPECT_EQ(in.Read(1000ms, got), ReadOutcome::kBytes);
  EXPECT_EQ(got, Hex("F0 7E 7E F7"));
  EXPECT_EQ(midi.CallNames(), (Names{"in open", "expect", "discard", "read"}));
  for (const fake::Call& c : midi.Calls()) {
    if (c.name == "expect") {
      EXPECT_EQ(c.size, 19u);
      EXPECT_EQ(c.then, 122u);
    }
  }
}

TEST(TMidiIn, AFailedReadKeepsItsCodeAndASignalEndsAWaitWithNothing) {
  fake::Script s = Inputs({"In"});
  // Reads are counted from 0 and those refused before the opening are not counted: the first read
  // on the port gets the signal, the second fails with code 19.
  s.failReadAt = 1;
  s.readResult = fake::Error(TMidiStatus::kFailed, 19);
  s.signalReadAt = 0;
  s.signal = SIGUSR1;
  fake::TFakeMidi midi(s);
  // An empty handler must be in place before the read, since SIGUSR1 ends the process by default.
  // The old one is put back at the end.
  auto* old = std::signal(SIGUSR1, [](int) {});
  TMidiIn in(nullptr, midi);
  Bytes got;
  EXPECT_EQ(in.Read(10ms, got), ReadOutcome::kFailed);  // not open
  EXPECT_EQ(in.ReadResult.status, TMidiStatus::kNotOpen);
  ASSERT_TRUE(in.Open(0));
  const auto before = fake::Clock::now();
  // The signal has to end a 10 s wait in under 1 s, and counts as nothing read, not as a failure.
  EXPECT_EQ(in.Read(10s, got), ReadOutcome::kNothing);
  EXPECT_LT(fake::Clock::now() - before, 1s);
  EXPECT_EQ(in.Read(10ms, got), ReadOutcome::kFailed);
  EXPECT_EQ(in.ReadResult.code, 19u);
  char text[32];
  TMidiIn::ResultText(in.ReadResult, text, sizeof text);
  EXPECT_STREQ(text, "fake error 19");
  EXPECT_TRUE(got.empty());
  std::signal(SIGUSR1, old);
}

}  // namespace

/*
 * Drives TMidiIn against a scripted fake of the MIDI platform. A Script names the input ports,
 * times the arriving pieces and plants failures; fake::Reset installs it and has to come before
 * the component is built. The tests then open, read and discard, and compare both the outcome and
 * the fake's log of calls, which also shows when the platform was not asked at all. Timing checks
 * are mostly lower bounds, so a slow machine does not break them.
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

// One output is scripted as well, so a count of 4 would mean the two lists were mixed. A name
// keeps 31 characters, and listing logs no call.
TEST(TMidiIn, ListsEveryInputApartFromTheOutputsAndCutsLongNames) {
  fake::Script s = fake::Devices(1);
  s.inputs = {"In A", std::string(40, 'x'), "In C"};
  fake::Reset(s);
  TMidiIn in(nullptr);
  EXPECT_EQ(in.NumDevs(), 3);
  EXPECT_EQ(in.Ports().names, (Names{"In A", std::string(31, 'x'), "In C"}));
  EXPECT_EQ(fake::CallNames(), Names{});
}

TEST(TMidiIn, OpensTheListedDeviceAndReportsWhyOneDidNot) {
  fake::Script s = Inputs({"In A", "In B"});
  fake::Reset(s);
  TMidiIn in(nullptr);
  EXPECT_FALSE(in.Open(2));  // past the list: the system is not asked
  EXPECT_EQ(in.OpenResult, midiplat::kBadDeviceId);
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(fake::CallNames(), Names{});
  EXPECT_TRUE(in.Open(1));
  EXPECT_EQ(fake::Calls().back().listed, "In B");
  EXPECT_TRUE(in.Open(0));  // the open port is closed first
  EXPECT_EQ(fake::CallNames(), (Names{"in open", "in close", "in open"}));

  s.inOpenResult = midiplat::kAllocated;
  // This starts a new log. The first component is still open, but it closes only at the end of the
  // test, after the last look at the log.
  fake::Reset(s);
  TMidiIn busy(nullptr);
  EXPECT_FALSE(busy.Open(0));
  EXPECT_FALSE(busy.IsOpen());
  EXPECT_EQ(busy.OpenResult, midiplat::kAllocated);
  char text[64];
  busy.OpenResultText(text, sizeof text);
  EXPECT_STREQ(text, "fake error 4");  // the platform's words for the listed port
  busy.Close();                        // nothing open: no call
  EXPECT_EQ(fake::CallNames(), Names{"in open"});
}

TEST(TMidiIn, DestroyingAnOpenComponentClosesIt) {
  // The temporary dies at the end of its statement, so the close is logged before the check.
  fake::Reset(Inputs({"In"}));
  { TMidiIn(nullptr).Open(0); }
  EXPECT_EQ(fake::CallNames(), (Names{"in open", "in close"}));
}

// Input comes piece by piece at its time, appended to what the caller has;
// a read with nothing coming waits its whole time.
TEST(TMidiIn, ReadsPiecesAtTheirTimeAndWaitsOutItsDeadline) {
  // Times count from the open. The 5 ms read ends before the first piece; the next two reads take
  // one piece each, though both are due at 20 ms; the 10 ms read falls into the gap before 60 ms.
  fake::Script s = Inputs({"In"});
  s.input = {{20ms, Hex("F0 7E")}, {20ms, Hex("7F F7")}, {60ms, Hex("FE")}};
  fake::Reset(s);
  TMidiIn in(nullptr);
  ASSERT_TRUE(in.Open(0));
  const auto opened = fake::Calls().back().start;
  // The AA already there must survive, which shows that a read appends.
  Bytes got = Hex("AA");
  EXPECT_EQ(in.Read(5ms, got), ReadOutcome::Nothing);
  EXPECT_EQ(in.Read(100ms, got), ReadOutcome::Bytes);
  EXPECT_EQ(in.Read(0ms, got), ReadOutcome::Bytes);  // already there: no wait
  EXPECT_EQ(got, Hex("AA F0 7E 7F F7"));
  EXPECT_EQ(in.Read(10ms, got), ReadOutcome::Nothing);
  EXPECT_EQ(in.Read(100ms, got), ReadOutcome::Bytes);
  EXPECT_EQ(got, Hex("AA F0 7E 7F F7 FE"));

  std::vector<fake::Call> reads;
  for (const fake::Call& c : fake::Calls())
    if (c.name == "read") reads.push_back(c);
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_GE(reads[0].finished - reads[0].start, 5ms);
  EXPECT_GE(reads[1].finished - opened, 20ms);
  EXPECT_GE(reads[3].finished - reads[3].start, 10ms);
  EXPECT_GE(reads[4].finished - opened, 60ms);
  EXPECT_EQ(reads[1].size, 100u);  // the timeout reached the platform
}

TEST(TMidiIn, DiscardDropsWhatArrivedAndKeepsWhatIsStillComing) {
  fake::Script s = Inputs({"In"});
  // The last message well after the discard, which a loaded machine may delay.
  s.input = {{0ms, Hex("F0 7E 7F F7")}, {0ms, Hex("F8")}, {300ms, Hex("F0 7E 7E F7")}};
  fake::Reset(s);
  TMidiIn in(nullptr);
  in.Discard();  // not open: no call
  ASSERT_TRUE(in.Open(0));
  in.Expect(19);
  // Gives both pieces due at 0 ms time to arrive; the discard is meant for input already there,
  // and the read must then return only the third.
  std::this_thread::sleep_for(5ms);
  in.Discard();
  Bytes got;
  EXPECT_EQ(in.Read(1000ms, got), ReadOutcome::Bytes);
  EXPECT_EQ(got, Hex("F0 7E 7E F7"));
  EXPECT_EQ(fake::CallNames(), (Names{"in open", "expect", "discard", "read"}));
  for (const fake::Call& c : fake::Calls()) {
    if (c.name == "expect") {
      EXPECT_EQ(c.size, 19u);
    }
  }
}

TEST(TMidiIn, AFailedReadKeepsItsCodeAndASignalEndsAWaitWithNothing) {
  // The read positions count from 0 and only reads that reach the platform: the one on the closed
  // port does not count, so the 10 s read gets the signal and the one after it fails.
  fake::Script s = Inputs({"In"});
  s.failReadAt = 1;
  s.readResult = midiplat::kErrnoBase + 19;
  s.signalReadAt = 0;
  s.signal = SIGUSR1;
  fake::Reset(s);
  // Without a handler SIGUSR1 would end the process; an empty one only interrupts the wait. The
  // old handler is put back at the end.
  auto* old = std::signal(SIGUSR1, [](int) {});
  TMidiIn in(nullptr);
  Bytes got;
  EXPECT_EQ(in.Read(10ms, got), ReadOutcome::Failed);  // not open
  EXPECT_EQ(in.ReadResult, midiplat::kInvalidHandle);
  ASSERT_TRUE(in.Open(0));
  const auto before = fake::Clock::now();
  EXPECT_EQ(in.Read(10s, got), ReadOutcome::Nothing);
  // A signal gives Nothing long before the 10 s are over, so Nothing does not prove that the
  // deadline has passed.
  EXPECT_LT(fake::Clock::now() - before, 1s);
  EXPECT_EQ(in.Read(10ms, got), ReadOutcome::Failed);
  EXPECT_EQ(in.ReadResult, midiplat::kErrnoBase + 19);
  EXPECT_TRUE(got.empty());
  std::signal(SIGUSR1, old);
}

}  // namespace

// The time left of the progress line, on a clock of the test's own.
#include "app/time_left.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dump/link.h"
#include "dump/messages.h"
#include "dump/sender.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const TClock::time_point kStart{std::chrono::hours(1)};

// The open loop's figures: 320 us a byte on the wire, 5 ms after the header
// (19 bytes) and each block (122), then the F7, 1500 ms, the sample header
// (129 bytes) and 500 ms.
TEST(TimeLeft, TheOpenLoopsFiguresAreTheWireTimeAndThePauses) {
  EXPECT_EQ(SendHeadTime(), microseconds(11080));
  EXPECT_EQ(SendBlockTime(), microseconds(44040));
  EXPECT_EQ(SendTailTime(), microseconds(2041600));
  // Receiving: a block and our 4-byte answer; the F7.
  EXPECT_EQ(ReceiveBlockTime(), microseconds(40320));
  EXPECT_EQ(ReceiveTailTime(), microseconds(320));
}

TEST(TimeLeft, OpenLoopCountsWhatRemainsClosedLoopTheMeasuredPace) {
  const TWork one{735, microseconds(44040), microseconds(2041600)};
  const TWork batch{10, microseconds(44040), microseconds(2041600), 20, microseconds(3000000)};
  struct Case {
    const char* what;
    TWork work;
    milliseconds since;  // the first block's start
    std::uint64_t done;
    bool measured;
    microseconds left;
  };
  const Case cases[] = {
      {"open loop, nothing sent", one, milliseconds(0), 0, false, microseconds(735 * 44040 + 2041600)},
      {"open loop ignores the clock", one, milliseconds(9000), 100, false,
       microseconds(635 * 44040 + 2041600)},
      {"every block done: the tail", one, milliseconds(5000), 735, false, microseconds(2041600)},
      {"closed loop, 10 blocks in 1 s", one, milliseconds(1000), 10, true,
       microseconds(725 * 100000 + 2041600)},
      {"closed loop before a block is done", one, milliseconds(1000), 0, true,
       microseconds(735 * 44040 + 2041600)},
      {"later samples, open loop", batch, milliseconds(0), 5, false,
       microseconds(25 * 44040 + 2041600 + 3000000)},
      {"later samples at the measured pace", batch, milliseconds(400), 5, true,
       microseconds(25 * 80000 + 2041600 + 3000000)},
  };
  for (const Case& c : cases) {
    const TTimeLeft left(c.work, kStart);
    EXPECT_EQ(left.Left(kStart + c.since, c.done, c.measured), c.left) << c.what;
  }
}

// A link on a clock of its own: each byte takes its wire time, each pause its
// length.
class WireClock : public TLink {
 public:
  bool Send(const std::uint8_t*, int length) override {
    now += length * kByteTime;
    return true;
  }
  void Pause(std::uint32_t ms) override { now += milliseconds(ms); }
  bool Listens() const override { return false; }
  void Discard() override {}
  void Expect(std::size_t, std::size_t) override {}
  TInput Read(std::chrono::milliseconds, std::vector<std::uint8_t>&) override { return TInput::kNothing; }

  TClock::time_point now = kStart;
};

// At each block the time left, taken as the sender reaches it.
class LeftAtEachBlock : public TSendObserver {
 public:
  LeftAtEachBlock(const WireClock& link, const TTimeLeft& left) : link_(link), left_(left) {}
  void Marks(int) override {
    at.push_back(link_.now);
    left.push_back(left_.Left(link_.now, left.size(), false));
  }
  void Unanswered(std::uint32_t) override {}

  std::vector<TClock::time_point> at;
  std::vector<microseconds> left;

 private:
  const WireClock& link_;
  const TTimeLeft& left_;
};

// The open loop's estimate against the sender itself: at every block, the
// time left is what the rest of the sending takes.
TEST(TimeLeft, TheOpenLoopsEstimateIsTheSendersOwnPace) {
  for (const std::uint32_t bytes : {2u, 120u, 121u, 88200u}) {
    TLoadedWave wave;
    wave.Format.FormatTag = 1;
    wave.Format.Channels = 1;
    wave.Format.BitsPerSample = 16;
    wave.Format.SamplesPerSec = 22050;
    wave.DataBytes = bytes;
    wave.Data.assign(bytes, 0);
    WireClock link;
    const TTimeLeft left({PacketCount(bytes), SendBlockTime(), SendTailTime()}, kStart + SendHeadTime());
    LeftAtEachBlock seen(link, left);
    TStopFlag stop{0};
    ASSERT_EQ(SendSample(link, wave, TSampleParams{}, seen, stop, [&] { return link.now; }).outcome,
              SendOutcome::kTaken);
    ASSERT_EQ(seen.at.size(), PacketCount(bytes));
    EXPECT_EQ(seen.at.front(), kStart + SendHeadTime()) << bytes << " bytes";
    for (std::size_t k = 0; k < seen.at.size(); ++k)
      EXPECT_EQ(seen.at[k] + seen.left[k], link.now) << bytes << " bytes, block " << k;
  }
}

TEST(TimeLeft, RedrawsComeAtMostTenTimesASecond) {
  TRedraws redraws;
  struct Step {
    milliseconds at;
    bool taken;
  };
  // Each gap counts from the last redraw taken, not from the last asked.
  const Step steps[] = {{milliseconds(0), true},   {milliseconds(1), false},   {milliseconds(99), false},
                        {milliseconds(100), true}, {milliseconds(150), false}, {milliseconds(199), false},
                        {milliseconds(200), true}, {milliseconds(1000), true}, {milliseconds(1099), false}};
  for (const Step& s : steps) EXPECT_EQ(redraws.Take(kStart + s.at), s.taken) << s.at.count() << " ms";
}

TEST(TimeLeft, TheTextFitsItsRoom) {
  const std::string full = "  sample 2 of 12, block 120 of 735, 1:05 left";
  struct Case {
    microseconds left;
    std::size_t room;
    std::string text;
  };
  const Case cases[] = {
      {microseconds(65000000), 200, full},
      {microseconds(64000001), 200, full},  // seconds rounded up
      {microseconds(65000000), full.size(), full},
      {microseconds(65000000), full.size() - 1, "  1:05 left"},
      {microseconds(65000000), 11, "  1:05 left"},
      {microseconds(65000000), 10, ""},
      {microseconds(0), 11, "  0:00 left"},
      {microseconds(1), 11, "  0:01 left"},
      {microseconds(599999999), 11, ""},  // "  10:00 left" is one too wide
      {microseconds(3725000000), 14, "  1:02:05 left"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressText({2, 12}, 120, 735, c.left, c.room), c.text) << c.left.count() << " us, " << c.room;
}

TEST(TimeLeft, ASampleCountNotKnownYetIsLeftOut) {
  EXPECT_EQ(ProgressText({3, 0}, 120, 735, std::chrono::seconds(65), 200),
            "  sample 3, block 120 of 735, 1:05 left");
}

}  // namespace

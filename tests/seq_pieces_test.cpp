// The sequencer route's pieces that need no sequencer: the wire pacing over
// a clock of the tests' own, the addresses, and which ports are listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/alsa_seq/seq_ports.h"
#include "midi/alsa_seq/wire_pacer.h"

namespace {

using namespace std::chrono_literals;
using alsaseq::TAddress;
using alsaseq::TDirection;
using alsaseq::TPortFacts;

// Starts at 1 s; each reading costs `readCost`; a sleep ends `early` before
// its time the first `earlyWakes` times, else on time.
class TTestClock : public alsaseq::TWireClock {
 public:
  // The cost is added before the value is returned, so with a cost of 50 us the first reading is
  // already start + 50 us. At cost 0 only sleeps and the tests themselves move the time.
  time_point Now() override {
    now += readCost;
    return now;
  }
  // The time asked for is recorded before anything shortens the sleep, so `sleeps` holds the
  // deadlines, not the wake times. A deadline already past does not move the clock back to it.
  void SleepUntil(time_point when) override {
    sleeps.push_back(when);
    if (when > now) now = when;
    if (earlyWakes > 0) {
      --earlyWakes;
      now -= early;
    }
  }

  time_point now = time_point(1s);
  std::chrono::microseconds readCost{0};
  int earlyWakes = 0;
  std::chrono::microseconds early{0};
  std::vector<time_point> sleeps;
};

struct PaceCase {
  const char* what;
  std::size_t bytes;
  std::chrono::microseconds readCost;
  int earlyWakes;
  std::chrono::microseconds doneAt;  // what each sleep is until, from the start
  std::chrono::microseconds waited;  // from the start to the return
  // How many times SleepUntil is called, early wakes included.
  std::size_t sleeps;
};

TEST(TWirePacer, ReturnsOnceTheBytesHadTheirWireTimeAndAMillisecond) {
  // The expected times are bytes * 320 us + 1 ms: 19 bytes give 6080 + 1000 = 7080 us. With the
  // slow clock the first reading puts the deadline at 50 + 7080 = 7130 us, and the reading that
  // finds it reached costs 50 us more, hence 7180 us waited. With nothing sent even the
  // millisecond is left out.
  const PaceCase cases[] = {
      {"dump header", 19, 0us, 0, 7080us, 7080us, 1},
      {"data packet", 122, 0us, 0, 40040us, 40040us, 1},
      {"sample header", 129, 0us, 0, 42280us, 42280us, 1},
      {"the F7 that ends a dump", 1, 0us, 0, 1320us, 1320us, 1},
      // The time counts from the first reading after the handing over, so
      // time spent before it is not taken off the wire's.
      {"a slow clock", 19, 50us, 0, 50us + 7080us, 50us + 7080us + 50us, 1},
      {"a sleep that wakes early", 122, 0us, 2, 40040us, 40040us, 3},
      {"nothing sent", 0, 0us, 0, 0us, 0us, 0},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTestClock clock;
    clock.readCost = c.readCost;
    clock.earlyWakes = c.earlyWakes;
    // Set for every case, but it has an effect only where `earlyWakes` is above zero.
    clock.early = 300us;
    const TTestClock::time_point start = clock.now;
    alsaseq::TWirePacer(clock).Sent(c.bytes);
    EXPECT_EQ(clock.now - start, c.waited);
    EXPECT_EQ(clock.sleeps.size(), c.sleeps);
    // A sleep that ended early must be repeated towards the same deadline. With 122 bytes the
    // first two sleeps end at 39740 us and the third at 40040 us; a deadline worked out afresh
    // after each wake would drift later and fail here.
    for (const TTestClock::time_point& to : clock.sleeps) EXPECT_EQ(to, start + c.doneAt);
  }
}

TEST(TWirePacer, EachMessageCountsFromItsOwnHandingOver) {
  TTestClock clock;
  alsaseq::TWirePacer pacer(clock);
  const TTestClock::time_point start = clock.now;
  pacer.Sent(19);
  clock.now += 5ms;  // the pause after the header
  pacer.Sent(122);
  // 7080 + 5000 + 40040 = 52120 us. Were the second deadline counted from the first one instead of
  // from its own handing over, the pause would be swallowed and the total would be 47120 us.
  EXPECT_EQ(clock.now - start, 19 * 320us + 1ms + 5ms + 122 * 320us + 1ms);
}

// What a paced port handed on, and when by the test's clock.
struct Delivered {
  std::vector<std::uint8_t> bytes;
  // Taken as the message is handed on, before its own wire time is waited out.
  std::chrono::microseconds at;
};

TEST(PacedOutPort, HandsOnEachMessageWholeAndTheNextOnlyOnceTheWireIsDone) {
  TTestClock clock;
  const TTestClock::time_point start = clock.now;
  std::vector<Delivered> delivered;
  bool refuse = false;
  // The function captures by reference, so setting `refuse` later changes what the open port
  // meets. It records a message before it answers, which is why a refused one still appears in
  // `delivered`.
  auto port = alsaseq::PacedOutPort(
      [&](const std::uint8_t* bytes, std::size_t n) {
        // The bytes are copied during the call, so the record does not depend on the pointer
        // staying valid afterwards. The time comes from the field rather than from Now(), which
        // could move the clock.
        delivered.push_back({std::vector<std::uint8_t>(bytes, bytes + n),
                             std::chrono::duration_cast<std::chrono::microseconds>(clock.now - start)});
        TMidiResult result;
        if (refuse) result.status = TMidiStatus::kFailed;
        return result;
      },
      clock);
  const std::uint8_t header[4] = {0xF0, 0x7E, 0x01, 0x00};
  const std::uint8_t end[1] = {0xF7};
  EXPECT_TRUE(port->Send(header, sizeof header).Ok());
  EXPECT_TRUE(port->Send(end, sizeof end).Ok());
  EXPECT_TRUE(port->SendShort(0x90, 0x3C, 0x40).Ok());
  // The status byte decides how many bytes go out: three for 0x90, two for 0xC5, so 0x7F is
  // dropped, and one for 0xF8.
  EXPECT_TRUE(port->SendShort(0xC5, 0x07, 0x7F).Ok());
  EXPECT_TRUE(port->SendShort(0xF8, 0x00, 0x00).Ok());
  // 0x3C is no status byte, so the call fails without handing anything on; the expected list has
  // no entry for it.
  EXPECT_EQ(port->SendShort(0x3C, 0x40, 0x00).status, TMidiStatus::kFailed);
  const std::chrono::microseconds afterShorts =
      std::chrono::duration_cast<std::chrono::microseconds>(clock.now - start);
  refuse = true;
  EXPECT_EQ(port->Send(header, sizeof header).status, TMidiStatus::kFailed);
  // A refused message took no wire time.
  EXPECT_EQ(clock.now - start, afterShorts);
  EXPECT_TRUE(port->Reset().Ok());
  EXPECT_TRUE(port->Close().Ok());
  // A closed port must not reach the function at all: one more entry would break the count of six
  // below.
  EXPECT_EQ(port->Send(header, sizeof header).status, TMidiStatus::kNotOpen);
  EXPECT_EQ(port->Close().status, TMidiStatus::kNotOpen);

  const std::vector<std::vector<std::uint8_t>> bytes = {
      {0xF0, 0x7E, 0x01, 0x00}, {0xF7}, {0x90, 0x3C, 0x40}, {0xC5, 0x07}, {0xF8}, {0xF0, 0x7E, 0x01, 0x00}};
  // Each time is the one before plus that message's wait: 4 bytes take 1280 + 1000 = 2280 us, then
  // F7 1320 us, giving 3600 us, and so on to 8520 us for the refused header.
  const std::vector<std::chrono::microseconds> at = {0us, 2280us, 3600us, 5560us, 7200us, 8520us};
  // Stops the test on a wrong count, since the loop indexes all three lists together.
  ASSERT_EQ(delivered.size(), bytes.size());
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delivered[i].bytes, bytes[i]);
    EXPECT_EQ(delivered[i].at, at[i]);
  }
}

TEST(SeqAddress, TakesClientColonPortAndNothingElse) {
  struct Case {
    const char* text;
    bool taken;
    int client;
    int port;
  };
  const Case cases[] = {
      {"128:0", true, 128, 0},  {"20:1", true, 20, 1},   {"0:0", true, 0, 0},       {"128", false, 0, 0},
      {"128:", false, 0, 0},    {":0", false, 0, 0},     {"128:0x", false, 0, 0},   {"-1:0", false, 0, 0},
      {"128:-1", false, 0, 0},  {" 128:0", false, 0, 0}, {"128: 0", false, 0, 0},   {"1:2:3", false, 0, 0},
      {"99999:0", false, 0, 0}, {"", false, 0, 0},       {"hw:1,0,0", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted case contains a 7, so a leftover 7 shows that nothing was written. "128:" must
    // leave both fields alone, even though its client number could be read.
    TAddress address{7, 7};
    EXPECT_EQ(alsaseq::ParseAddress(c.text, &address), c.taken);
    EXPECT_EQ(address.client, c.taken ? c.client : 7);
    EXPECT_EQ(address.port, c.taken ? c.port : 7);
    if (c.taken) {
      // Holds because each accepted text is already in the form FormatAddress writes.
      EXPECT_EQ(alsaseq::FormatAddress(address), c.text);
    }
  }
}

TEST(SequencerOnlyPorts, ListsWhatOnlyTheSequencerReachesEachWay) {
  // Named from the port's side: a port others may write to is an output for this program, so `kIn`
  // rows are listed under kOutput and `kOut` rows under kInput.
  constexpr unsigned kIn = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  constexpr unsigned kOut = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  constexpr unsigned kBridge =
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;
  constexpr unsigned kApp = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
  constexpr int kOwn = 130;
  // The client number alone does not find all our ports: the last case has another client number
  // and is left out by its process id.
  constexpr int kOwnPid = 4242;
  struct Case {
    const char* what;
    TPortFacts port;
    bool output;
    bool input;
  };
  const Case cases[] = {
      {"System's announce port", {{0, 1}, true, -1, -1, "System", kOut, 0}, false, false},
      {"Midi Through", {{14, 0}, true, -1, -1, "Midi Through", kIn | kOut, kApp}, false, false},
      {"a card's bridge to its raw port",
       {{20, 0}, true, 1, -1, "UM-ONE", kIn | kOut, kBridge},
       false,
       false},
      {"a card's synth, no raw port",
       {{17, 0}, true, 0, -1, "OPL3 FM synth", kIn, SND_SEQ_PORT_TYPE_SYNTH},
       true,
       false},
      {"a Bluetooth adapter, both ways",
       {{128, 0}, false, -1, 812, "BLE MIDI", kIn | kOut, kApp},
       true,
       true},
      {"a program's input", {{129, 0}, false, -1, 900, "Synth", kIn, kApp}, true, false},
      {"a program's output", {{129, 1}, false, -1, 900, "Keys", kOut, kApp}, false, true},
      {"writable, no connection taken",
       {{129, 2}, false, -1, 900, "Keys", SND_SEQ_PORT_CAP_WRITE, kApp},
       false,
       false},
      {"routing not allowed",
       {{129, 3}, false, -1, 900, "Keys", kIn | kOut | SND_SEQ_PORT_CAP_NO_EXPORT, kApp},
       false,
       false},
      {"our own", {{kOwn, 0}, false, -1, kOwnPid, "wavlift", kIn | kOut, kApp}, false, false},
      {"another client of ours",
       {{kOwn + 1, 0}, false, -1, kOwnPid, "wavlift", kIn | kOut, kApp},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(alsaseq::ListedOnlyBySequencer(c.port, TDirection::kOutput, kOwn, kOwnPid), c.output);
    EXPECT_EQ(alsaseq::ListedOnlyBySequencer(c.port, TDirection::kInput, kOwn, kOwnPid), c.input);
  }
}

TEST(SeqPortName, TheAddressStaysWholeAndTheLabelGivesWay) {
  struct Case {
    std::string label;
    std::string address;
    std::string listed;
  };
  // The label gets what 31 characters leave after the address and one space: 31 - 5 - 1 = 25 for
  // "128:0", so the two longer labels are cut to the same name. An empty label still keeps the
  // space.
  const Case cases[] = {
      {"BLE MIDI", "128:0", "BLE MIDI 128:0"},
      {"A label of exactly twenty-five", "128:0", "A label of exactly twenty 128:0"},
      {"A label of exactly twenty-", "128:0", "A label of exactly twenty 128:0"},
      {"A label of exactly twenty", "128:0", "A label of exactly twenty 128:0"},
      {"A label of exactly twent", "128:0", "A label of exactly twent 128:0"},
      {"", "65535:65535", " 65535:65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(alsaseq::ListedName(c.label, c.address), c.listed);
    EXPECT_LE(alsaseq::ListedName(c.label, c.address).size(), 31u);
  }
}

}  // namespace

// Whole command lines over a port that opened another way than its own
// device (the fake says so, as the sequencer route does), and over port
// addresses: what standard error adds, what -g refuses, which port opens.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "sampler_model.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// The fake hands this text to the run as its route, and the expected messages repeat it word for
// word after "through".
const char kRoute[] = "the ALSA sequencer";

using fake::Busy;

// The fake's ports are addressed by their names.
fake::Script TwoWay(const char* route, TMidiResult bypassed) {
  // Port 0 has the name of a raw device and port 1 that of a sequencer address, and the inputs are
  // the same two. An empty route means that the port opened as its own device; bypassed tells who
  // holds the device that was passed by, and a plain TMidiResult that there was none.
  fake::Script s = fake::Devices({"Serial MIDI 1 hw:0,0,0", "128:0"});
  s.inputs = s.names;
  s.route = route;
  s.bypassed = bypassed;
  return s;
}

// Gives each open as one string of direction, device index and listed name, such as "open 1
// 128:0", in the order of the calls. Comparing the list therefore checks the order and the number
// of opens as well as the ports.
std::vector<std::string> Opens(const testutil::Printed& run) {
  std::vector<std::string> opens;
  for (const fake::Call& call : run.calls)
    if (call.name == "open" || call.name == "in open")
      opens.push_back(call.name + " " + std::to_string(call.device) + " " + call.listed);
  return opens;
}

// Each test gets its own wave file, and TearDown removes it even when an ASSERT has ended the test
// early. The wave is long enough to bring no warning about its length, which the exact comparisons
// of standard error depend on.
class RouteRun : public ::testing::Test {
 protected:
  void SetUp() override { wave_ = testutil::WriteTemp(testutil::PcmWave(Bytes(600, 3), 22050), "route.wav"); }
  void TearDown() override { std::remove(wave_.c_str()); }
  std::string wave_;
};

TEST_F(RouteRun, AHeldPortSendsAsAFreeOneWithOneLineNamingTheHolder) {
  // The run over a free port is the yardstick for the cases below, so it has to succeed in silence
  // before they are compared with it.
  const testutil::Printed free = testutil::RunLine(TwoWay("", TMidiResult{}), {wave_});
  ASSERT_EQ(free.result, 0);
  ASSERT_EQ(free.err, "");
  struct Case {
    const char* what;
    TMidiResult bypassed;
    std::string err;
  };
  // Without a program name the message falls back on the process number, so the second row reads
  // "process 812".
  const Case cases[] = {
      {"held by PipeWire", Busy("pipewire", 812),
       "wavlift: MIDI out port 0 is held by pipewire (PID 812): sending through the ALSA sequencer\n"},
      {"held by a process that has ended", Busy("", 812),
       "wavlift: MIDI out port 0 is held by process 812: sending through the ALSA sequencer\n"},
      // A port only the sequencer has passes no device by: nothing to say.
      {"the sequencer's own port", TMidiResult{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testutil::Printed routed = testutil::RunLine(TwoWay(kRoute, c.bypassed), {wave_});
    EXPECT_EQ(routed.result, 0);
    // The route may show on standard error alone: the report and the bytes sent must equal those
    // of the free port.
    EXPECT_EQ(routed.out, free.out);
    EXPECT_EQ(routed.err, c.err);
    EXPECT_EQ(fake::Stream(routed.calls), fake::Stream(free.calls));
  }
}

TEST_F(RouteRun, TheClosedLoopOverAHeldInputSaysSoForBothPorts) {
  model::ReceivingSampler sampler;
  // The one bypassed result serves both directions, so both lines name the same holder. They
  // differ in "out" and "sending" against "in" and "reading", and the line for the out port comes
  // first.
  fake::Script s = TwoWay(kRoute, Busy("pipewire", 812));
  s.sampler = sampler.Hook();
  const testutil::Printed run = testutil::RunLine(s, {wave_, "-i", "0"});
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.err,
            "wavlift: MIDI out port 0 is held by pipewire (PID 812): sending through the ALSA sequencer\n"
            "wavlift: MIDI in port 0 is held by pipewire (PID 812): reading through the ALSA sequencer\n");
}

TEST_F(RouteRun, ReceivingRefusesAnInputThatOpenedAnotherWayBeforeSendingAnything) {
  // This advice is expected only where the holder is pipewire; for another program the message
  // says to quit it or close the port in it.
  const std::string wirePlumber =
      "turn off PipeWire's MIDI bridge: wireplumber.profiles = { main = { monitor.alsa-midi = disabled } } in"
      " WirePlumber 0.5, alsa_monitor.properties = { [\"alsa.midi\"] = false } in 0.4, then restart "
      "WirePlumber";
  struct Case {
    const char* what;
    TMidiResult bypassed;
    const char* in;
    std::string err;
  };
  // The last row has no holder to name. Its message gives the port's number and its address, 1 and
  // 128:0, while the error on standard output repeats what was typed.
  const Case cases[] = {
      {"held by PipeWire", Busy("pipewire", 812), "0",
       "wavlift: MIDI in port 0 is held by pipewire (PID 812): receiving needs its raw device, as the "
       "sampler's"
       " dump header, which has no F7, never comes through the ALSA sequencer; " +
           wirePlumber + "\n"},
      {"held by another program", Busy("aconnect", 77), "0",
       "wavlift: MIDI in port 0 is held by aconnect (PID 77): receiving needs its raw device, as the "
       "sampler's"
       " dump header, which has no F7, never comes through the ALSA sequencer; quit that program or close the"
       " port in it\n"},
      {"the sequencer's own, by its address", TMidiResult{}, "128:0",
       "wavlift: MIDI in port 1 (128:0) is the ALSA sequencer's alone: receiving needs a raw MIDI "
       "port,"
       " as the sampler's dump header, which has no F7, never comes through the sequencer\n"},
  };
  // One sample into its file, and a list or all into a folder.
  for (const char* get : {"5", "0-2", "all"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", -g " + get);
      const testutil::TempFolder folder;
      // A single number needs a file as its target, here one that already exists; a list or all
      // needs a folder. The conversion to std::string makes this a comparison of text, as == on
      // two char pointers would compare addresses.
      const std::string target = std::string(get) == "5" ? folder.Write("route-get.wav", {'o', 'l', 'd'})
                                                         : folder.Path() + "/backup";
      const testutil::Printed run =
          testutil::RunLine(TwoWay(kRoute, c.bypassed), {target, "-g", get, "-i", c.in});
      EXPECT_EQ(run.result, 1);
      // Cuts off what is printed before the error, so that the error must also be the end of the
      // output. If it is missing, find returns npos and substr throws, which fails the test.
      EXPECT_EQ(run.out.substr(run.out.find("\nerror")),
                std::string("\nerror: could not open MIDI in port ") + c.in + "\n");
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(fake::Stream(run.calls), Bytes{});
      const Names calls = fake::CallNames(run.calls);
      // The out port opens first and closes last, and no send stands between. The refusal comes
      // after the input has opened, since only then is its route known, and both ports must still
      // be closed.
      EXPECT_EQ(calls, (Names{"open", "in open", "discard", "in close", "close"}));
    }
}

TEST_F(RouteRun, APortAddressOpensThePortListedUnderIt) {
  struct Case {
    std::vector<std::string> args;
    int result;
    std::vector<std::string> opens;
    std::string err;
  };
  // An argument in the form of an address is looked up and not cut down to a number: 129:0 fails,
  // where 1:x is read as 1. With a bad -m nothing opens, but with a bad -i the out port is already
  // open, so one open is expected.
  const Case cases[] = {
      {{"-m", "128:0"}, 0, {"open 1 128:0"}, ""},
      // The sampler answers on input 0 alone: the line names the port by its number.
      {{"-m", "1", "-i", "128:0"},
       0,
       {"open 1 128:0", "in open 1 128:0"},
       "wavlift: no reply from the sampler on MIDI in port 1; sample 1 sent without handshake\n"},
      // Not an address: read as a number from its first digits, as ever.
      {{"-m", "1:x"}, 0, {"open 1 128:0"}, "wavlift: warning: -m 1:x: read as 1\n"},
      {{"-m", "129:0"}, 1, {}, "wavlift: no MIDI out port 129:0: the ports are listed by wavlift -h\n"},
      {{"-i", "129:0"},
       1,
       {"open 0 Serial MIDI 1 hw:0,0,0"},
       "wavlift: no MIDI in port 129:0: the input ports are listed by wavlift -h\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {wave_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    // No route is set here, so no line about a holder can mix with the expected messages.
    fake::Script s = fake::Devices({"Serial MIDI 1 hw:0,0,0", "128:0"});
    s.inputs = s.names;
    // A new sampler for each case keeps the state of one run out of the next.
    model::ReceivingSampler sampler;
    s.sampler = sampler.Hook();
    const testutil::Printed run = testutil::RunLine(s, args);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(Opens(run), c.opens);
    EXPECT_EQ(run.err, c.err);
    if (c.result != 0) {
      // Works for the failing rows because each has a single option, with its value at index 1.
      const std::string typed = c.args[1];
      EXPECT_EQ(run.out.substr(run.out.find("\nerror")), "\nerror: could not open MIDI " +
                                                             std::string(c.args[0] == "-m" ? "out" : "in") +
                                                             " port " + typed + "\n");
    }
  }
}

}  // namespace

namespace {

// Receiving addresses its out port as sending does, one sample and a list
// alike (the test's sampler answers on input 0 alone).
TEST(RouteGet, APortAddressOpensThePortListedUnderIt) {
  // The same sample is stored twice, so that the numbers 0 and 1 of the list both exist.
  model::SenderScript sample;
  sample.words.assign(120, 0x800);
  for (const char* get : {"0", "0-1"}) {
    SCOPED_TRACE(std::string("-g ") + get);
    model::SamplerMemory memory({sample, sample});
    fake::Script s = fake::Devices({"Serial MIDI 1 hw:0,0,0", "128:0"});
    s.inputs = s.names;
    s.sampler = memory.Hook();
    const testutil::TempFolder folder;
    const std::string target = folder.Path() + (std::string(get) == "0" ? "/s0.wav" : "/backup");
    const testutil::Printed run = testutil::RunLine(s, {target, "-g", get, "-m", "128:0", "-i", "0"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, "");
    // Exactly two opens are expected for the list too: the ports are opened once for the whole run
    // and not again for each sample.
    EXPECT_EQ(Opens(run), (std::vector<std::string>{"open 1 128:0", "in open 0 Serial MIDI 1 hw:0,0,0"}));
  }
}

}  // namespace

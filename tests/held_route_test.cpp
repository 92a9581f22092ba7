// Which way a port opens: raw MIDI, the sequencer beside a holder of the raw
// device, or the sequencer alone for its own ports; over fakes of both.
#include "midi/alsa_seq/held_route.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "midi/alsa_seq/seq_backend.h"

namespace {

// Both fake backends of a test write to one log, so it shows the order of tries across the two,
// not just within each.
struct TOpenLog {
  std::vector<std::string> opens;  // "raw out 1 hw:1,0,0", "seq in -1 hw:0,0,0"
};

// A port that does nothing and reports success. It implements both directions so that the one Open
// template can return it as either port type.
class TNoPort : public TMidiOutPort, public TMidiInPort {
 public:
  TMidiResult Send(const std::uint8_t*, std::size_t) override { return {}; }
  TMidiResult SendShort(std::uint8_t, std::uint8_t, std::uint8_t) override { return {}; }
  TMidiResult Reset() override { return {}; }
  TMidiResult Close() override { return {}; }
  void Expect(std::size_t, std::size_t) override {}
  TMidiResult Read(std::uint8_t*, std::size_t, std::chrono::milliseconds, std::size_t&) override {
    return {};
  }
  void Discard() override {}
};

// Lists `ports` both ways; an open gives the result scripted for the
// port's address ("" for one opened by number), else opens.
class TFakeBackend : public TMidiBackend {
 public:
  // The refusals are keyed by port address. The log is held by reference and must outlive the
  // backend.
  TFakeBackend(std::string name, std::vector<TMidiPortInfo> ports, std::map<std::string, TMidiStatus> refused,
               TOpenLog& log)
      : name_(std::move(name)), ports_(std::move(ports)), refused_(std::move(refused)), log_(log) {}

  std::vector<TMidiPortInfo> OutPorts() override { return ports_; }
  std::vector<TMidiPortInfo> InPorts() override { return ports_; }
  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) override {
    return Open<TMidiOutPort>("out", port, how);
  }
  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) override {
    return Open<TMidiInPort>("in", port, how);
  }

 private:
  template <typename Port>
  std::unique_ptr<Port> Open(const char* direction, const TMidiPortRef& port, TMidiOpened& how) {
    // Logged before the outcome is decided, so refused tries appear too. A port opened by number
    // leaves the address empty and the entry ends in a space, as in "seq 0 ".
    log_.opens.push_back(name_ + " " + direction + " " + std::to_string(port.number) + " " + port.address);
    // Wipes what an earlier try left in how. Code that tries a second backend with the same object
    // must copy the first result beforehand if it still needs it.
    how = TMidiOpened{};
    // Looks up the address as it was passed in, not the one listed under the number. A refusal
    // under "" therefore applies to a port asked for by number alone.
    const auto refused = refused_.find(port.address);
    if (refused == refused_.end()) return std::make_unique<TNoPort>();
    how.result.status = refused->second;
    // Carries the backend's name, so a test can tell whose refusal reached the caller when both
    // refused.
    how.result.text = name_ + " refused";
    // Only a busy port has a holder to name; the other refusals leave these fields at their
    // defaults.
    if (refused->second == TMidiStatus::kBusy) {
      how.result.holder = "pipewire";
      how.result.holderPid = 812;
    }
    return nullptr;
  }

  std::string name_;
  std::vector<TMidiPortInfo> ports_;
  std::map<std::string, TMidiStatus> refused_;
  TOpenLog& log_;
};

// One request and its expected outcome. The two maps script which addresses each backend refuses,
// and opens lists the tries in order, without a direction.
struct ChoiceCase {
  const char* what;
  TMidiPortRef ref;
  std::map<std::string, TMidiStatus> rawRefuses;
  std::map<std::string, TMidiStatus> seqRefuses;
  std::vector<std::string> opens;  // the same for both directions
  bool opened;
  TMidiStatus status;
  std::string text;
  std::string route;
  // The status of the raw port that was passed over when the sequencer opened in its place. It
  // stays kOk when no raw port was tried first, and also when the sequencer's try failed as well.
  TMidiStatus bypassed;
};

// The joined list sets the numbering: the raw port is 0, and the sequencer's ports follow as 1 and
// 2.
TEST(RawThenSequencer, ListsTheRawPortsThenTheSequencersBothWays) {
  TOpenLog log;
  auto backend = alsaseq::RawThenSequencer(
      std::make_unique<TFakeBackend>("raw", std::vector<TMidiPortInfo>{{"UM-ONE hw:1,0,0", "hw:1,0,0"}},
                                     std::map<std::string, TMidiStatus>{}, log),
      std::make_unique<TFakeBackend>(
          "seq", std::vector<TMidiPortInfo>{{"BLE MIDI 128:0", "128:0"}, {"Synth 129:0", "129:0"}},
          std::map<std::string, TMidiStatus>{}, log));
  for (const auto& ports : {backend->OutPorts(), backend->InPorts()}) {
    // An assertion, because the lines below index three entries.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name + "|" + ports[1].name + "|" + ports[2].name,
              "UM-ONE hw:1,0,0|BLE MIDI 128:0|Synth 129:0");
    EXPECT_EQ(ports[0].address + "|" + ports[1].address + "|" + ports[2].address, "hw:1,0,0|128:0|129:0");
  }
  // Listing must not open a port in either backend.
  EXPECT_TRUE(log.opens.empty());
}

// With two raw ports listed, numbers from 2 on belong to the sequencer, less two: 2 becomes its
// port 0 and 9 its port 7. An address outranks the number, so {0, "129:0"} goes to the sequencer
// although 0 is a raw port. When a raw port is busy, the sequencer is asked by the raw address
// with number -1. Any other raw failure ends the attempt there.
TEST(RawThenSequencer, OpensTheRawPortAndTheSequencerWhereRawMidiCannotGo) {
  using S = TMidiStatus;
  const ChoiceCase cases[] = {
      {"a free raw port", {1, ""}, {}, {}, {"raw 1 hw:1,0,0"}, true, S::kOk, "", "", S::kOk},
      {"a free raw port by its listed address",
       {1, "hw:1,0,0"},
       {},
       {},
       {"raw 1 hw:1,0,0"},
       true,
       S::kOk,
       "",
       "",
       S::kOk},
      {"a raw port a sequencer connection holds",
       {1, ""},
       {{"hw:1,0,0", S::kBusy}},
       {},
       {"raw 1 hw:1,0,0", "seq -1 hw:1,0,0"},
       true,
       S::kOk,
       "",
       "the ALSA sequencer",
       S::kBusy},
      {"a raw port a program holds itself: refused for the raw device's reason",
       {1, ""},
       {{"hw:1,0,0", S::kBusy}},
       {{"hw:1,0,0", S::kBusy}},
       {"raw 1 hw:1,0,0", "seq -1 hw:1,0,0"},
       false,
       S::kBusy,
       "raw refused",
       "",
       S::kOk},
      {"a raw port that failed otherwise: no second try",
       {0, ""},
       {{"hw:0,0,0", S::kFailed}},
       {},
       {"raw 0 hw:0,0,0"},
       false,
       S::kFailed,
       "raw refused",
       "",
       S::kOk},
      {"the first sequencer-only port, numbered on",
       {2, ""},
       {},
       {},
       {"seq 0 "},
       true,
       S::kOk,
       "",
       "the ALSA sequencer",
       S::kOk},
      {"a sequencer-only port by its address",
       {0, "129:0"},
       {},
       {},
       {"seq 0 129:0"},
       true,
       S::kOk,
       "",
       "the ALSA sequencer",
       S::kOk},
      {"a sequencer-only port that does not connect",
       {0, "129:0"},
       {},
       {{"129:0", S::kFailed}},
       {"seq 0 129:0"},
       false,
       S::kFailed,
       "seq refused",
       "",
       S::kOk},
      {"a number past both lists: the sequencer's own words",
       {9, ""},
       {},
       {{"", S::kNoSuchPort}},
       {"seq 7 "},
       false,
       S::kNoSuchPort,
       "seq refused",
       "",
       S::kOk},
      {"a negative number: the raw backend's meaning",
       {-1, ""},
       {{"", S::kNoSuchPort}},
       {},
       {"raw -1 "},
       false,
       S::kNoSuchPort,
       "raw refused",
       "",
       S::kOk},
  };
  for (const ChoiceCase& c : cases) {
    // The same table holds for output and input, so each case runs twice with new backends and an
    // empty log.
    for (const char* direction : {"out", "in"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + direction);
      TOpenLog log;
      auto backend = alsaseq::RawThenSequencer(
          std::make_unique<TFakeBackend>(
              "raw",
              std::vector<TMidiPortInfo>{{"Port hw:0,0,0", "hw:0,0,0"}, {"UM-ONE hw:1,0,0", "hw:1,0,0"}},
              c.rawRefuses, log),
          std::make_unique<TFakeBackend>(
              "seq", std::vector<TMidiPortInfo>{{"BLE MIDI 128:0", "128:0"}, {"Synth 129:0", "129:0"}},
              c.seqRefuses, log));
      TMidiOpened how;
      // Only whether a port came back is kept; the port itself is destroyed at the end of the
      // expression.
      const bool opened = std::string(direction) == "out" ? backend->OpenOut(c.ref, how) != nullptr
                                                          : backend->OpenIn(c.ref, how) != nullptr;
      std::vector<std::string> opens;
      // Puts the direction after the backend's name: "raw 1 hw:1,0,0" becomes "raw out 1
      // hw:1,0,0". The second substr starts at the space and so keeps the separator.
      for (const std::string& open : c.opens) {
        const std::size_t space = open.find(' ');
        opens.push_back(open.substr(0, space) + " " + direction + open.substr(space));
      }
      // Compares the whole list, so a try too many fails as surely as a missing one. This is what
      // proves that a raw port failing with kFailed is not followed by a sequencer try.
      EXPECT_EQ(log.opens, opens);
      EXPECT_EQ(opened, c.opened);
      EXPECT_EQ(how.result.status, c.status);
      // When both backends are busy this must be "raw refused": the raw device's reason has to
      // survive the second try.
      EXPECT_EQ(how.result.text, c.text);
      EXPECT_EQ(how.route, c.route);
      EXPECT_EQ(how.bypassed.status, c.bypassed);
      // Checks that the holder's name and process id come along with the status, so the caller can
      // still say who has the raw device after the sequencer has opened.
      if (c.bypassed == TMidiStatus::kBusy) {
        EXPECT_EQ(how.bypassed.holder, "pipewire");
        EXPECT_EQ(how.bypassed.holderPid, 812);
      }
    }
  }
}

}  // namespace

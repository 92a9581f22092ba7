/*
 * Carries out a Script as a MIDI backend that needs no device. TFakeMidi opens ports that hold a
 * reference back to it, and the ports log their calls in its one list and take their faults from
 * its counters, so numbering runs on across ports. A send can trigger the sampler, whose pieces
 * are queued by due time on input port 0, where Read waits for them. The fake has to outlive the
 * ports it hands out.
 */
#include "fake_midi.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

namespace fake {

// Error(kBusy, 4) reads "fake error 4", so a test can predict the line a program prints from the
// code alone.
TMidiResult Error(TMidiStatus status, std::uint32_t code) {
  return TMidiResult{status, code, "fake error " + std::to_string(code), 0, ""};
}

TMidiResult Busy(const char* holder, long pid) {
  TMidiResult busy;
  busy.status = TMidiStatus::kBusy;
  busy.holder = holder;
  busy.holderPid = pid;
  return busy;
}

Script Devices(std::vector<std::string> names) {
  Script s;
  s.names = std::move(names);
  return s;
}

// A count of 0 gives an empty list, and then each open ends in kNoSuchPort.
Script Devices(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("Port " + std::to_string(i));
  return Devices(std::move(names));
}

// Not before the time: a sleep of the MinGW runtime can end a fraction of a
// millisecond early.
namespace {
void SleepUntil(Clock::time_point at) {
  while (Clock::now() < at) std::this_thread::sleep_until(at);
}
}  // namespace

// Listings are left out so that a test of the call order does not depend on how often the program
// looks at the ports.
std::vector<std::string> CallNames(const std::vector<Call>& calls) {
  std::vector<std::string> names;
  for (const Call& c : calls)
    if (c.name != "ports" && c.name != "in ports") names.push_back(c.name);
  return names;
}

// A refused send adds nothing, as its record has no bytes; one that hangs does count, since its
// bytes were stored before the wait. Short messages are not included.
std::vector<std::uint8_t> Stream(const std::vector<Call>& calls) {
  std::vector<std::uint8_t> bytes;
  for (const Call& c : calls)
    if (c.name == "send") bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
  return bytes;
}

namespace {

std::vector<TMidiPortInfo> Listed(const std::vector<std::string>& names) {
  std::vector<TMidiPortInfo> ports;
  for (const std::string& name : names) ports.push_back(TMidiPortInfo{name, name});
  return ports;
}

TMidiResult TimedOut() { return TMidiResult{TMidiStatus::kTimedOut, 0, "", 0, ""}; }

}  // namespace

// Keeps no state but its number. Dropping the port without Close leaves no "close" in the record,
// unlike an input port, which logs its end when destroyed.
class TFakeOutPort : public TMidiOutPort {
 public:
  TFakeOutPort(TFakeMidi& midi, int id) : midi_(midi), id_(id) {}

  TMidiResult Send(const std::uint8_t* bytes, std::size_t n) override {
    Script& script = midi_.script_;
    // The record is found by index because a reference into calls_ dies when a later call makes
    // the vector grow.
    const std::size_t index = midi_.calls_.size();
    midi_.Record("send", id_);
    const auto finish = [this, index](TMidiResult result) {
      midi_.calls_[index].result = result;
      return result;
    };
    // Counted before the faults are looked at, so a refused message uses up a number too.
    const int number = midi_.sends_++;
    // A handler that returns lets the send carry on as usual.
    if (number == script.signalAt) std::raise(script.signal);
    if (!script.sendResult.Ok()) return finish(script.sendResult);
    if (number == script.refuseAt) return finish(Error(TMidiStatus::kFailed, 1));
    Call& call = midi_.calls_[index];
    call.bytes.assign(bytes, bytes + n);
    // The bytes are kept but `finished` stays unset, and the sampler never hears of the message.
    if (number == script.hangAt) {
      SleepUntil(call.start + std::chrono::milliseconds(DoneBoundMs(n)));
      return finish(TimedOut());
    }
    // The wire takes its time with the bytes, polled as a driver's flag is.
    const auto wireTime = script.perByte * n;
    while (Clock::now() - call.start < wireTime) std::this_thread::yield();
    // Stamped before the sampler runs, so the time it spends on its answer does not count as wire
    // time.
    call.finished = Clock::now();
    if (script.sampler) {
      const std::vector<Piece> answer = script.sampler(call.bytes);
      if (!midi_.inputs_.empty() && midi_.inputs_[0].open)
        TFakeMidi::Arrive(midi_.inputs_[0], midi_.calls_[index].finished, answer);
    }
    return finish(TMidiResult{});
  }

  TMidiResult SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
    midi_.Record("short", id_).bytes = {status, data1, data2};
    return TMidiResult{};
  }

  TMidiResult Reset() override {
    midi_.Record("reset", id_);
    return TMidiResult{};
  }

  // The place in closeResults belongs to the fake, not the port. With {kStillPlaying, kOk} the
  // first close is unfinished, the second succeeds, and so does each one after the list runs out.
  TMidiResult Close() override {
    midi_.Record("close", id_);
    std::vector<TMidiStatus>& results = midi_.script_.closeResults;
    if (midi_.nextClose_ >= results.size()) return TMidiResult{};
    const TMidiStatus status = results[midi_.nextClose_++];
    return status == TMidiStatus::kOk ? TMidiResult{} : TMidiResult{status, 0, "fake close", 0, ""};
  }

 private:
  TFakeMidi& midi_;
  int id_;
};

class TFakeInPort : public TMidiInPort {
 public:
  TFakeInPort(TFakeMidi& midi, std::size_t number, int id) : midi_(midi), number_(number), id_(id) {}
  ~TFakeInPort() override {
    midi_.Record("in close", id_);
    // Marks the port closed and drops what was queued; a later sampler answer is lost until the
    // port is opened again.
    midi_.inputs_[number_] = TFakeMidi::Input{};
  }
  // A copy would log a second "in close" and clear the slot while the port is still in use.
  TFakeInPort(const TFakeInPort&) = delete;
  TFakeInPort& operator=(const TFakeInPort&) = delete;

  void Expect(std::size_t next, std::size_t then) override {
    Call& call = midi_.Record("expect", id_);
    call.size = static_cast<std::uint32_t>(next);
    call.then = static_cast<std::uint32_t>(then);
  }

  TMidiResult Read(std::uint8_t* buffer, std::size_t size, std::chrono::milliseconds timeout,
                   std::size_t& got) override {
    const Script& script = midi_.script_;
    const std::size_t index = midi_.calls_.size();
    midi_.Record("read", id_).size = static_cast<std::uint32_t>(timeout.count());
    // Set before any return, so a failed or timed-out read never leaves an old count with the
    // caller.
    got = 0;
    const auto finish = [this, index](TMidiResult result) {
      midi_.calls_[index].result = result;
      midi_.calls_[index].finished = Clock::now();
      return result;
    };
    const int number = midi_.reads_++;
    if (number == script.failReadAt) return finish(script.readResult);
    if (number == script.signalReadAt) {
      std::raise(script.signal);
      // Returns at once without waiting out the timeout, and leaves queued input for the next
      // read.
      return finish(TimedOut());
    }
    TFakeMidi::Input& input = midi_.inputs_[number_];
    const auto deadline = midi_.calls_[index].start + timeout;
    // The front is the earliest piece. With a timeout of 50 ms and a piece due in 60, the read
    // waits the full 50, gives nothing, and the piece stays queued.
    if (input.queue.empty() || input.queue.front().at > deadline) {
      SleepUntil(deadline);
      return finish(TimedOut());
    }
    TFakeMidi::Arrival& next = input.queue.front();
    SleepUntil(next.at);
    // A piece of 10 bytes read 4 at a time gives 4, 4 and 2; it leaves the queue only once all of
    // it is taken.
    const std::size_t count = std::min(size, next.bytes.size() - next.taken);
    std::memcpy(buffer, next.bytes.data() + next.taken, count);
    midi_.calls_[index].bytes.assign(buffer, buffer + count);
    next.taken += count;
    if (next.taken == next.bytes.size()) input.queue.pop_front();
    got = count;
    return finish(TMidiResult{});
  }

  // Drops what is due by now, a half-read piece included, and keeps what is still on its way.
  void Discard() override {
    midi_.Record("discard", id_);
    TFakeMidi::Input& input = midi_.inputs_[number_];
    const auto now = Clock::now();
    while (!input.queue.empty() && input.queue.front().at <= now) input.queue.pop_front();
  }

 private:
  TFakeMidi& midi_;
  std::size_t number_;
  int id_;
};

// inputs_ is sized from the member script_, as the parameter has been moved from by then. This
// relies on script_ being declared before inputs_.
TFakeMidi::TFakeMidi(Script script) : script_(std::move(script)), inputs_(script_.inputs.size()) {}

// The reference returned holds only until the next Record.
Call& TFakeMidi::Record(const char* name, int port) {
  Call call;
  call.name = name;
  call.port = port;
  call.start = Clock::now();
  calls_.push_back(call);
  return calls_.back();
}

void TFakeMidi::Arrive(Input& input, Clock::time_point from, const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    // An empty piece would make a read succeed with 0 bytes.
    if (piece.bytes.empty()) continue;
    Arrival arrival{from + piece.after, piece.bytes, 0};
    // Keeps the queue sorted by time; pieces due at the same moment stay in the order they were
    // added.
    auto at = std::upper_bound(input.queue.begin(), input.queue.end(), arrival.at,
                               [](Clock::time_point t, const Arrival& a) { return t < a.at; });
    input.queue.insert(at, std::move(arrival));
  }
}

std::vector<TMidiPortInfo> TFakeMidi::OutPorts() {
  Record("ports", -1);
  return Listed(script_.names);
}

std::vector<TMidiPortInfo> TFakeMidi::InPorts() {
  Record("in ports", -1);
  return Listed(script_.inputs);
}

bool TFakeMidi::Opens(Call& call, const TMidiPortRef& port, std::size_t listed, const TMidiResult& result,
                      TMidiOpened& how) {
  // Written before the checks, so a refused open also shows which port was asked for.
  call.device = port.number;
  call.listed = port.address.empty() ? "(none)" : port.address;
  // Checked before the scripted result: a number outside the list gives kNoSuchPort even when the
  // script says busy.
  if (port.number < 0 || static_cast<std::size_t>(port.number) >= listed) {
    how.result = Error(TMidiStatus::kNoSuchPort, 2);
    return false;
  }
  how.result = result;
  if (!how.result.Ok()) return false;
  how.route = script_.route;
  how.bypassed = script_.bypassed;
  return true;
}

std::unique_ptr<TMidiOutPort> TFakeMidi::OpenOut(const TMidiPortRef& port, TMidiOpened& how) {
  Call& call = Record("open", -1);
  if (!Opens(call, port, script_.names.size(), script_.openResult, how)) return nullptr;
  // Only opens that succeed are numbered; a refused one keeps -1.
  call.port = opens_++;
  return std::make_unique<TFakeOutPort>(*this, call.port);
}

std::unique_ptr<TMidiInPort> TFakeMidi::OpenIn(const TMidiPortRef& port, TMidiOpened& how) {
  Call& call = Record("in open", -1);
  if (!Opens(call, port, script_.inputs.size(), script_.inOpenResult, how)) return nullptr;
  call.port = inOpens_++;
  Input& opened = inputs_[static_cast<std::size_t>(port.number)];
  // Each open starts afresh, with the scripted input timed again from this open.
  opened = Input{};
  opened.open = true;
  Arrive(opened, call.start, script_.input);
  return std::make_unique<TFakeInPort>(*this, static_cast<std::size_t>(port.number), call.port);
}

}  // namespace fake

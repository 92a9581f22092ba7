// A scriptable MIDI backend for the tests: it records every call with its
// arguments, the bytes of each message and when it ran, and plays the other
// end of the cable when the script gives it one.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/port.h"

namespace fake {

using Clock = std::chrono::steady_clock;

struct Call {
  // Output: "ports", "open", "send", "short", "reset", "close";
  // input: "in ports", "in open", "expect", "read", "discard", "in close".
  std::string name;
  int device = 0;      // open, in open: the number asked for
  std::string listed;  // open, in open: the address it was given; "(none)" for none
  // Which open made the port the call is about, counted from 0 over the
  // fake's life, each direction apart; -1: none (a refused open).
  int port = -1;
  std::vector<std::uint8_t> bytes;  // send: the message; short: the three bytes; read: what it gave
  std::uint32_t size = 0;           // expect: next; read: the timeout in ms
  std::uint32_t then = 0;           // expect: then
  TMidiResult result;               // send, read
  Clock::time_point start;
  Clock::time_point finished;  // send: when the wire was done with it; read: when it returned
};

// Input that arrives no sooner than `after` from the moment it is timed
// from. A read hands over one piece at most (a part of it when it asks for
// fewer bytes), so a piece is what one read of the port gets.
struct Piece {
  std::chrono::microseconds after{0};
  std::vector<std::uint8_t> bytes;
};

// The other end of a two-way cable: called with every message once the
// wire has finished it; the pieces it gives are timed from that moment and
// reach input port 0 while it is open (a closed port loses them).
using Sampler = std::function<std::vector<Piece>(const std::vector<std::uint8_t>& message)>;

// A failure as the fake words it: "fake error <code>".
TMidiResult Error(TMidiStatus status, std::uint32_t code);

// A port another program holds, as the system names the holder ("" and 0
// where it cannot).
TMidiResult Busy(const char* holder, long pid);

struct Script {
  std::vector<std::string> names;  // one per output port; each port's address is its name
  TMidiResult openResult;          // for any port the fake has
  // The way an open that succeeds says it took, and why (TMidiOpened);
  // for both directions.
  std::string route;
  TMidiResult bypassed;
  TMidiResult sendResult;                 // for every message
  std::chrono::nanoseconds perByte{0};    // simulated wire time
  std::vector<TMidiStatus> closeResults;  // consumed in order; then kOk
  // Faults of one message, counted from 0 over the run; -1: none.
  int refuseAt = -1;  // refused with fake error 1
  int hangAt = -1;    // taken, and never finished: kTimedOut after its DoneBoundMs
  int signalAt = -1;  // signal is raised as it is handed over
  int signal = 0;

  std::vector<std::string> inputs;  // one per input port, addressed by its name
  TMidiResult inOpenResult;         // for any input port the fake has
  std::vector<Piece> input;         // arrives on an input port, timed from its open
  Sampler sampler;
  // Faults of one read, counted from 0 over the run; -1: none.
  int failReadAt = -1;  // the read gives readResult at once
  TMidiResult readResult = Error(TMidiStatus::kFailed, 1);
  int signalReadAt = -1;  // signal is raised as the read begins, which ends it with nothing
};

// A script of ports with these names, all else as in Script{}; or of count
// ports named "Port 0", "Port 1", ...
Script Devices(std::vector<std::string> names);
Script Devices(int count);

// Names of the calls, in order, without the listings of either direction.
std::vector<std::string> CallNames(const std::vector<Call>& calls);
// Bytes of every message the port took, concatenated in order.
std::vector<std::uint8_t> Stream(const std::vector<Call>& calls);

class TFakeMidi : public TMidiBackend {
 public:
  explicit TFakeMidi(Script script = Script{});

  std::vector<TMidiPortInfo> OutPorts() override;
  std::vector<TMidiPortInfo> InPorts() override;
  std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) override;
  std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) override;

  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<std::string> CallNames() const { return fake::CallNames(calls_); }
  std::vector<std::uint8_t> Stream() const { return fake::Stream(calls_); }

 private:
  friend class TFakeOutPort;
  friend class TFakeInPort;

  // Input on its way: due from `at`; `taken` bytes of it already read.
  struct Arrival {
    Clock::time_point at;
    std::vector<std::uint8_t> bytes;
    std::size_t taken = 0;
  };
  struct Input {
    bool open = false;
    std::deque<Arrival> queue;  // in the order of their times
  };

  Call& Record(const char* name, int port);
  // What an open of either direction records and answers: false, with how's
  // result, when the port is not among the listed ones or the script refuses it.
  bool Opens(Call& call, const TMidiPortRef& port, std::size_t listed, const TMidiResult& result,
             TMidiOpened& how);
  static void Arrive(Input& input, Clock::time_point from, const std::vector<Piece>& pieces);

  Script script_;
  std::vector<Call> calls_;
  std::size_t nextClose_ = 0;
  int opens_ = 0;
  int inOpens_ = 0;
  int sends_ = 0;
  int reads_ = 0;
  std::vector<Input> inputs_;
};

}  // namespace fake

// The two links a run sends over: the MIDI port, and the file of -w
// (app/output_file.h). Each tells the run how its failure reads.
#pragma once

#include <cstdint>

#include "app/errors.h"
#include "dump/link.h"
#include "dump/sender.h"

class TMidiIn;
class TMidiOut;

// A link of a run: a send that failed, a read that failed, or a finish that
// did not, comes back as the run's failure.
class TRunLink : public TLink {
 public:
  // After the last message: true when what was sent stands (the file
  // renamed into place); false when it failed, and SendFailure tells why.
  virtual bool Finish() = 0;
  // The failure of a send or of the finish.
  virtual TRunFailure SendFailure() const = 0;
  // The failure of a read.
  virtual TRunFailure ReadFailure() const = 0;
};

// Returns once at least ms milliseconds have passed on the monotonic clock,
// never sooner, or soon after the stop flag is set. It sleeps for most of
// the time and polls the clock for the last fraction of a millisecond.
void WaitMilliseconds(std::uint32_t ms, const TStopFlag& stop);

// The MIDI out port, open, and the MIDI in port when one is open: whole
// messages through SendLongMessage (the F7 that ends a dump through
// SendPart), pauses and reads waited in real time.
class TPortLink : public TRunLink {
 public:
  TPortLink(TMidiOut& out, std::int32_t port, TMidiIn* in, std::int32_t inPort, const TStopFlag& stop)
      : out_(out), port_(port), in_(in), inPort_(inPort), stop_(stop) {}

  bool Send(const std::uint8_t* bytes, int length) override;
  void Pause(std::uint32_t ms) override { WaitMilliseconds(ms, stop_); }
  bool Listens() const override { return in_ != nullptr; }
  void Discard() override;
  void Expect(std::size_t next, std::size_t then) override;
  TInput Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) override;
  bool Finish() override { return true; }
  TRunFailure SendFailure() const override;
  TRunFailure ReadFailure() const override;

 private:
  TMidiOut& out_;
  std::int32_t port_;
  TMidiIn* in_;  // null: nothing comes back
  std::int32_t inPort_;
  const TStopFlag& stop_;
};

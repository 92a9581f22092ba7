// The two links a run sends over: the MIDI port, and the file of -w
// (app/output_file.h). Each tells the run how its failure reads.
#pragma once

#include <cstdint>

#include "dump/dump.h"

class TMidiOut;

// A link of a run: a send that failed, or a finish that did not, is told as
// one message and one reason, with its exit code.
class TRunLink : public TLink {
 public:
  // After the last message: true when what was sent stands (the file
  // renamed into place); false when it failed, and ReportFailure tells why.
  virtual bool Finish() = 0;
  // The message and the reason of a failed send or finish; the exit code.
  virtual int ReportFailure() const = 0;
};

// Returns once at least ms milliseconds have passed on the monotonic clock,
// never sooner, or soon after the stop flag is set. It sleeps for most of
// the time and polls the clock for the last fraction of a millisecond.
void WaitMilliseconds(std::uint32_t ms, const TStopFlag& stop);

// The MIDI out port, open: SendLongMessage, and pauses waited in real time.
class TPortLink : public TRunLink {
 public:
  TPortLink(TMidiOut& out, std::int32_t port, const TStopFlag& stop) : out_(out), port_(port), stop_(stop) {}

  bool Send(const std::uint8_t* bytes, int length) override;
  void Pause(std::uint32_t ms) override { WaitMilliseconds(ms, stop_); }
  // Nothing comes back without an input port.
  bool Listens() const override { return false; }
  void Discard() override {}
  void Expect(std::size_t) override {}
  TInput Read(std::chrono::milliseconds, std::vector<std::uint8_t>&) override { return TInput::kNothing; }
  bool Finish() override { return true; }
  int ReportFailure() const override;

 private:
  TMidiOut& out_;
  std::int32_t port_;
  const TStopFlag& stop_;
};

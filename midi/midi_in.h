// TMidiIn: counts and names the MIDI input ports of a backend once, all of
// them, opens one of them and reads what it receives, with a deadline. It
// never prints; the results of the last failed open and read stay in
// OpenResult and ReadResult.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_out.h"
#include "midi/port.h"

// What a read gave.
enum class ReadOutcome {
  kBytes,    // one or more bytes arrived
  kNothing,  // none within the time, or a signal came first
  kFailed,   // the port failed: ReadResult says how
};

class TMidiIn : public TComponent {
 public:
  // The backend outlives the component.
  TMidiIn(TComponent* owner, TMidiBackend& midi);
  ~TMidiIn() override;
  // It owns the open port.
  TMidiIn(const TMidiIn&) = delete;
  TMidiIn& operator=(const TMidiIn&) = delete;

  int NumDevs() const { return static_cast<int>(DevCaps.size()); }

  // Closes the open port, if any, and opens the port of that number: true
  // when it opened; false, with OpenResult, when it did not (a number past
  // the list is kNoSuchPort without asking the system).
  bool Open(int port);
  bool IsOpen() const { return device_ != nullptr; }
  void Close();

  // The next message awaited is at most `next` bytes, those after it at
  // most `then`.
  void Expect(std::size_t next, std::size_t then);
  // Drops the input that waits.
  void Discard();
  // Waits up to timeout for input and appends what arrived to in; Nothing
  // also when a signal ended the wait; Failed (kNotOpen) unless open.
  ReadOutcome Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in);

  // One entry per port, its name cut to kPortNameBytes - 1 characters.
  std::vector<TMidiPortInfo> DevCaps;
  TMidiResult OpenResult;
  // The last read that failed; kOk while none did.
  TMidiResult ReadResult;
  // The way the last open took when not the port's own device ("" when it
  // was), and why the device was passed by.
  std::string Route;
  TMidiResult Bypassed;

  // The words for OpenResult, of the port last opened; for a port busy, who
  // holds it and how to free it where the system tells.
  void OpenResultText(char* text, unsigned size) const;
  // The words for a read's result: the system's own text.
  static void ResultText(const TMidiResult& result, char* text, unsigned size);

 private:
  TMidiBackend& midi_;
  std::unique_ptr<TMidiInPort> device_;
};

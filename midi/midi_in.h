// TMidiIn: counts and names the MIDI input devices once, all of them, opens
// one of them and reads what it receives, with a deadline. It never prints;
// the results of the last failed open and read stay in OpenResult and
// ReadResult.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "midi/midi_out.h"
#include "midi/port_list.h"
#include "platform_types.h"

// What a read gave.
enum class ReadOutcome {
  Bytes,    // one or more bytes arrived
  Nothing,  // none within the time, or a signal came first
  Failed,   // the device failed: ReadResult says how
};

class TMidiIn : public TComponent {
 public:
  explicit TMidiIn(TComponent* owner);
  ~TMidiIn() override;
  // It owns the device handle and the DevCaps table.
  TMidiIn(const TMidiIn&) = delete;
  TMidiIn& operator=(const TMidiIn&) = delete;

  int NumDevs() const { return ports_.Count(); }
  const TPortList& Ports() const { return ports_; }

  // Closes the open port, if any, and opens the port of that number: true
  // when it opened; false, with OpenResult, when it did not (a number past
  // the list is kBadDeviceId without asking the system).
  bool Open(int port);
  bool IsOpen() const { return devHandle_ != nullptr; }
  int Port() const { return port_; }
  void Close();

  // The input from here on comes in pieces of at most n bytes.
  void Expect(std::size_t n);
  // Drops the input that waits.
  void Discard();
  // Waits up to timeout for input and appends what arrived to in; Nothing
  // also when a signal ended the wait; Failed (kInvalidHandle) unless open.
  ReadOutcome Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in);

  std::vector<midiplat::MIDIINCAPSA> DevCaps;  // one entry per device
  midiplat::MMRESULT OpenResult = 0;
  // The platform's code for the last read that failed; 0 while none did.
  midiplat::MMRESULT ReadResult = 0;

  // The words for OpenResult, of the port last opened; for a port busy, who
  // holds it and how to free it where the system tells.
  void OpenResultText(char* text, unsigned size) const;
  // The words for a read's result: the system's own text.
  static void ResultText(midiplat::MMRESULT result, char* text, unsigned size);

 private:
  const midiplat::MIDIINCAPSA* Listed() const;

  int port_ = 0;
  TPortList ports_;
  midiplat::HMIDIIN devHandle_ = nullptr;
};

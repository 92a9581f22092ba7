// TMidiOut: counts and names the MIDI output devices once, all of them,
// opens and closes one of them, and hands it whole messages. It never prints; the results of
// the last open, close and failed send stay in OpenResult, CloseResult and
// SendResult.
#pragma once

#include <cstdint>
#include <vector>

#include "midi/port_list.h"
#include "platform_types.h"

// The component base: construction with an owner and destruction. No owner
// is ever passed and nothing asks for one, so it is not kept.
class TComponent {
 public:
  explicit TComponent(TComponent* /*owner*/) {}
  virtual ~TComponent() = default;
};

class TMidiOut : public TComponent {
 public:
  explicit TMidiOut(TComponent* owner);
  ~TMidiOut() override;
  // It owns the device handle and the DevCaps table.
  TMidiOut(const TMidiOut&) = delete;
  TMidiOut& operator=(const TMidiOut&) = delete;

  bool Using() const { return using_; }
  void SetUsing(bool value);
  int Port() const { return port_; }
  // False, and the port unchanged, for a number at or past NumDevs; a
  // negative number is taken and left to the open (-1 is winmm's mapper).
  bool SetPort(int value);
  int NumDevs() const { return ports_.Count(); }
  const TPortList& Ports() const { return ports_; }

  // Returns once the device has finished with the bytes: true when it took
  // them all. Sends nothing, and gives false, unless the port is in use and
  // length is at least 3. A refused or unfinished message sets SendResult.
  bool SendLongMessage(const std::uint8_t* buffer, int length);
  void SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  void ResetOutput();

  std::vector<midiplat::MIDIOUTCAPSA> DevCaps;  // one entry per device
  midiplat::MMRESULT OpenResult = 0;
  midiplat::MMRESULT CloseResult = 0;
  // The platform's code for the last message the device refused, or
  // kTimedOut when it did not finish one in time; 0 while all were taken.
  midiplat::MMRESULT SendResult = 0;

  // The words for a result of this component: "no such port", "port busy",
  // the system's own text.
  static void ResultText(midiplat::MMRESULT result, char* text, unsigned size);
  // The words for OpenResult, of the port last opened; for a port busy, who
  // holds it and how to free it where the system tells.
  void OpenResultText(char* text, unsigned size) const;

 private:
  const midiplat::MIDIOUTCAPSA* Listed() const;
  void OpenDevice();
  void CloseDevice();

  bool using_ = false;
  int port_ = 0;
  TPortList ports_;
  midiplat::HMIDIOUT devHandle_ = nullptr;
};

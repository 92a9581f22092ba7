// TMidiOut: counts and names the MIDI output ports of a backend once, all of
// them, opens and closes one of them, and hands it whole messages. It never
// prints; the results of the last open, close and failed send stay in
// OpenResult, CloseResult and SendResult.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/port.h"

// The component base: construction with an owner and destruction. No owner
// is ever passed and nothing asks for one, so it is not kept.
class TComponent {
 public:
  explicit TComponent(TComponent* /*owner*/) {}
  virtual ~TComponent() = default;
};

class TMidiOut : public TComponent {
 public:
  // The backend outlives the component.
  TMidiOut(TComponent* owner, TMidiBackend& midi);
  ~TMidiOut() override;
  // It owns the open port.
  TMidiOut(const TMidiOut&) = delete;
  TMidiOut& operator=(const TMidiOut&) = delete;

  bool Using() const { return using_; }
  void SetUsing(bool value);
  int Port() const { return port_; }
  // False, and the port unchanged, for a number at or past NumDevs; a
  // negative number is taken and left to the open (-1 is winmm's mapper).
  bool SetPort(int value);
  int NumDevs() const { return static_cast<int>(DevCaps.size()); }

  // Returns once the port has finished with the bytes: true when it took
  // them all. Sends nothing, and gives false, unless the port is in use and
  // length is at least 3. A refused or unfinished message sets SendResult.
  bool SendLongMessage(const std::uint8_t* buffer, int length);
  // The same for any bytes from one up: a part of a system-exclusive
  // message that another buffer began, such as the F7 that ends a dump.
  bool SendPart(const std::uint8_t* buffer, int length);
  void SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  void ResetOutput();

  // One entry per port, its name cut to kPortNameBytes - 1 characters.
  std::vector<TMidiPortInfo> DevCaps;
  TMidiResult OpenResult;
  TMidiResult CloseResult;
  // The last message the port refused, or kTimedOut when it did not finish
  // one in time; kOk while all were taken.
  TMidiResult SendResult;
  // The way the last open took when not the port's own device ("" when it
  // was), and why the device was passed by.
  std::string Route;
  TMidiResult Bypassed;

  // The words for a result of this component: "no such port", "port busy",
  // the system's own text.
  static void ResultText(const TMidiResult& result, char* text, unsigned size);
  // The words for OpenResult, of the port last opened; for a port busy, who
  // holds it and how to free it where the system tells.
  void OpenResultText(char* text, unsigned size) const;

 private:
  void OpenDevice();
  void CloseDevice();
  bool SendBuffer(const std::uint8_t* buffer, int length);

  TMidiBackend& midi_;
  bool using_ = false;
  int port_ = 0;
  std::unique_ptr<TMidiOutPort> device_;
};

// The ports as TMidiOut and TMidiIn keep them: every name cut to
// kPortNameBytes - 1 characters.
std::vector<TMidiPortInfo> CutNames(std::vector<TMidiPortInfo> ports);

// The result of a call on a port that is not open.
TMidiResult NotOpen();

// TMidiOut: counts and names the MIDI output devices once, opens and closes
// one of them, and hands it whole messages. It never prints; the results of
// the last open and close stay in OpenResult and CloseResult.
#pragma once

#include <cstdint>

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
  static constexpr int MaxDevs = 12;

  explicit TMidiOut(TComponent* owner);
  ~TMidiOut() override;
  // It owns the device handle and the DevCaps table.
  TMidiOut(const TMidiOut&) = delete;
  TMidiOut& operator=(const TMidiOut&) = delete;

  bool Using() const { return using_; }
  void SetUsing(bool value);
  int Port() const { return port_; }
  void SetPort(int value);
  int NumDevs() const { return numDevs_; }

  // Returns once the device has finished with the bytes: true when it took
  // them all. Sends nothing, and gives false, unless the port is in use and
  // length is at least 3.
  bool SendLongMessage(const std::uint8_t* buffer, int length);
  void SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  void ResetOutput();

  midiplat::MIDIOUTCAPSA* DevCaps;  // MaxDevs entries; the first NumDevs() filled
  midiplat::MMRESULT OpenResult = 0;
  midiplat::MMRESULT CloseResult = 0;

 private:
  void OpenDevice();
  void CloseDevice();

  bool using_ = false;
  int port_ = 0;
  int numDevs_ = 0;
  midiplat::HMIDIOUT devHandle_ = nullptr;
};

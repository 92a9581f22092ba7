/*
 * Keeps an output port open while it is in use and passes messages to it, storing the outcome of
 * opens, closes and failed sends in separate results. Being in use and having a device are two
 * states: a failed open leaves the first without the second, so sends check both.
 */
#include "midi/midi_out.h"

#include <cstdio>

// Only names are cut; addresses stay whole, because opens go by them.
std::vector<TMidiPortInfo> CutNames(std::vector<TMidiPortInfo> ports) {
  for (TMidiPortInfo& port : ports)
    if (port.name.size() >= kPortNameBytes) port.name.resize(kPortNameBytes - 1);
  return ports;
}

TMidiResult NotOpen() { return TMidiResult{TMidiStatus::kNotOpen, 0, "the port is not open", 0, ""}; }

TMidiOut::TMidiOut(TComponent* owner, TMidiBackend& midi)
    : TComponent(owner), DevCaps(CutNames(midi.OutPorts())), midi_(midi) {}

TMidiOut::~TMidiOut() {
  if (using_) CloseDevice();
}

void TMidiOut::OpenDevice() {
  TMidiPortRef ref;
  ref.number = port_;
  // The port listed under that number, even when the system renumbered its ports since.
  if (port_ >= 0 && port_ < NumDevs()) ref.address = DevCaps[static_cast<std::size_t>(port_)].address;
  TMidiOpened how;
  device_ = midi_.OpenOut(ref, how);
  if (!how.result.Ok()) device_.reset();
  OpenResult = how.result;
  Route = how.route;
  Bypassed = how.bypassed;
}

void TMidiOut::OpenResultText(char* text, unsigned size) const {
  std::snprintf(text, size, "%s", OpenResult.text.c_str());
}

void TMidiOut::CloseDevice() {
  if (device_ == nullptr) {
    CloseResult = NotOpen();
    return;
  }
  // The device may answer that it is still playing, so closing is repeated until it gives another
  // result; the call blocks that long.
  do {
    CloseResult = device_->Close();
  } while (CloseResult.status == TMidiStatus::kStillPlaying);
  device_.reset();
}

void TMidiOut::SetUsing(bool value) {
  // Acts only on a change, so setting the same value twice neither reopens nor closes again. After
  // a failed open the value is still true, and a later SetPort tries the new port.
  if (value && !using_) OpenDevice();
  if (!value && using_) CloseDevice();
  using_ = value;
}

bool TMidiOut::SetPort(int value) {
  if (value >= NumDevs()) return false;
  if (!using_) {
    port_ = value;
    return true;
  }
  // Close comes before the number changes and open after it, as OpenDevice reads port_. True means
  // the number was taken; whether the port opened is in OpenResult.
  CloseDevice();
  port_ = value;
  OpenDevice();
  return true;
}

bool TMidiOut::SendLongMessage(const std::uint8_t* buffer, int length) {
  if (length < 3) return false;
  return SendBuffer(buffer, length);
}

bool TMidiOut::SendPart(const std::uint8_t* buffer, int length) {
  if (length < 1) return false;
  return SendBuffer(buffer, length);
}

bool TMidiOut::SendBuffer(const std::uint8_t* buffer, int length) {
  // Out of use, the send is refused without touching SendResult; in use but without a device, it
  // records kNotOpen.
  if (!using_) return false;
  TMidiResult result =
      device_ != nullptr ? device_->Send(buffer, static_cast<std::size_t>(length)) : NotOpen();
  const bool taken = result.Ok();
  if (!taken) SendResult = std::move(result);
  return taken;
}

void TMidiOut::ResultText(const TMidiResult& result, char* text, unsigned size) {
  if (result.status == TMidiStatus::kTimedOut) {
    std::snprintf(text, size, "the device did not finish a message within its wire time and 2 s");
    return;
  }
  std::snprintf(text, size, "%s", result.text.c_str());
}

void TMidiOut::SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  // The result is dropped here, so a failed short message does not show in SendResult.
  if (using_ && device_ != nullptr) device_->SendShort(status, data1, data2);
}

void TMidiOut::ResetOutput() {
  if (using_ && device_ != nullptr) device_->Reset();
}

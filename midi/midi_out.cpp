#include "midi/midi_out.h"

#include <cstdio>

#include "midi/platform.h"

// Calls name midiplat:: in full: on Windows the winmm functions of the same
// names are in the global namespace too, and an unqualified call is ambiguous.
using namespace midiplat;

TMidiOut::TMidiOut(TComponent* owner) : TComponent(owner), DevCaps(midiplat::midiOutGetNumDevs()) {
  for (std::size_t i = 0; i < DevCaps.size(); ++i) {
    midiplat::midiOutGetDevCapsA(static_cast<int>(i), &DevCaps[i]);
    // A failed or overlong query must still leave a terminated name.
    DevCaps[i].szPname[kNameBytes - 1] = '\0';
    ports_.names.emplace_back(DevCaps[i].szPname);
  }
}

TMidiOut::~TMidiOut() {
  if (using_) CloseDevice();
}

// The entry listed under the number: on ALSA it names the device to open.
const MIDIOUTCAPSA* TMidiOut::Listed() const {
  return ports_.Has(port_) ? &DevCaps[static_cast<std::size_t>(port_)] : nullptr;
}

void TMidiOut::OpenDevice() { OpenResult = midiplat::midiOutOpen(&devHandle_, port_, Listed()); }

void TMidiOut::OpenResultText(char* text, unsigned size) const {
  midiplat::midiOutGetOpenErrorText(Listed(), OpenResult, text, size);
}

void TMidiOut::CloseDevice() {
  do {
    CloseResult = midiplat::midiOutClose(devHandle_);
  } while (CloseResult == kStillPlaying);
}

void TMidiOut::SetUsing(bool value) {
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
  CloseDevice();
  port_ = value;
  OpenDevice();
  return true;
}

bool TMidiOut::SendLongMessage(const std::uint8_t* buffer, int length) {
  if (!using_ || length < 3) return false;
  MIDIHDR header{};
  // The platform only reads the buffer; winmm's record just has no const.
  header.lpData = reinterpret_cast<char*>(const_cast<std::uint8_t*>(buffer));
  header.dwBufferLength = static_cast<std::uint32_t>(length);
  header.dwFlags = 0;
  midiplat::midiOutPrepareHeader(devHandle_, &header);
  MMRESULT result = midiplat::midiOutLongMsg(devHandle_, &header);
  if (result == kNoError &&
      !midiplat::midiOutWaitDone(devHandle_, &header, DoneBoundMs(header.dwBufferLength))) {
    // The device still holds the header, which lives on this stack: a reset
    // hands it back before the unprepare.
    midiplat::midiOutReset(devHandle_);
    result = kTimedOut;
  }
  midiplat::midiOutUnprepareHeader(devHandle_, &header);
  if (result != kNoError) SendResult = result;
  return result == kNoError;
}

void TMidiOut::ResultText(MMRESULT result, char* text, unsigned size) {
  if (result == kTimedOut) {
    std::snprintf(text, size, "the device did not finish a message within its wire time and 2 s");
    return;
  }
  midiplat::midiOutGetErrorText(result, text, size);
}

void TMidiOut::SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  if (!using_) return;
  const std::uint32_t message =
      std::uint32_t{status} | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 16);
  midiplat::midiOutShortMsg(devHandle_, message);
}

void TMidiOut::ResetOutput() {
  if (using_) midiplat::midiOutReset(devHandle_);
}

#include "midi/midi_out.h"

#include "midi/platform.h"

// Calls name midiplat:: in full: on Windows the winmm functions of the same
// names are in the global namespace too, and an unqualified call is ambiguous.
using namespace midiplat;

TMidiOut::TMidiOut(TComponent* owner) : TComponent(owner), DevCaps(new MIDIOUTCAPSA[MaxDevs]()) {
  const unsigned count = midiplat::midiOutGetNumDevs();
  numDevs_ = count > MaxDevs ? MaxDevs : static_cast<int>(count);
  for (int i = 0; i < numDevs_; ++i) {
    midiplat::midiOutGetDevCapsA(i, &DevCaps[i]);
    // A failed or overlong query must still leave a terminated name.
    DevCaps[i].szPname[kNameBytes - 1] = '\0';
  }
}

TMidiOut::~TMidiOut() {
  if (using_) CloseDevice();
  delete[] DevCaps;
}

void TMidiOut::OpenDevice() { OpenResult = midiplat::midiOutOpen(&devHandle_, port_); }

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

void TMidiOut::SetPort(int value) {
  if (value >= numDevs_) return;
  if (!using_) {
    port_ = value;
    return;
  }
  CloseDevice();
  port_ = value;
  OpenDevice();
}

namespace {

// A message's time on the wire, 320 us a byte at 31,250 baud, and 2 s more:
// a device that is not done by then will never be.
std::uint32_t DoneTimeoutMs(int length) { return static_cast<std::uint32_t>(length) * 320u / 1000u + 2000u; }

}  // namespace

bool TMidiOut::SendLongMessage(const std::uint8_t* buffer, int length) {
  if (!using_ || length < 3) return false;
  MIDIHDR header{};
  // The platform only reads the buffer; winmm's record just has no const.
  header.lpData = reinterpret_cast<char*>(const_cast<std::uint8_t*>(buffer));
  header.dwBufferLength = static_cast<std::uint32_t>(length);
  header.dwFlags = 0;
  midiplat::midiOutPrepareHeader(devHandle_, &header);
  const bool taken = midiplat::midiOutLongMsg(devHandle_, &header) == kNoError &&
                     midiplat::midiOutWaitDone(devHandle_, &header, DoneTimeoutMs(length));
  midiplat::midiOutUnprepareHeader(devHandle_, &header);
  return taken;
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

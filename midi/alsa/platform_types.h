// Types and codes of the MIDI output services on systems without winmm.
// Field names follow the winmm records so that TMidiOut reads the same on
// every platform; only the fields TMidiOut uses are present.
#pragma once

#include <cstdint>

namespace midiplat {

using MMRESULT = std::uint32_t;
struct OutputDevice;
using HMIDIOUT = OutputDevice*;
struct InputDevice;
using HMIDIIN = InputDevice*;

constexpr unsigned kNameBytes = 32;

struct MIDIOUTCAPSA {
  char szPname[kNameBytes];  // zero-terminated device name
  char hwId[24];             // "hw:card,device,subdevice" as listed; empty when the query failed
};

struct MIDIINCAPSA {
  char szPname[kNameBytes];  // zero-terminated device name
  char hwId[24];             // "hw:card,device,subdevice" as listed; empty when the query failed
};

struct MIDIHDR {
  char* lpData;
  std::uint32_t dwBufferLength;
  std::uint32_t dwFlags;  // kHeaderDone is set once the device has finished
};

constexpr MMRESULT kNoError = 0;
constexpr MMRESULT kError = 1;
constexpr MMRESULT kBadDeviceId = 2;
constexpr MMRESULT kAllocated = 4;
constexpr MMRESULT kInvalidHandle = 5;
constexpr MMRESULT kUnprepared = 64;
constexpr MMRESULT kStillPlaying = 65;
// No platform's code: the device did not finish a message within DoneBoundMs.
constexpr MMRESULT kTimedOut = 0xFFFFFFFF;
// The system's error number e comes back as kErrnoBase + e.
constexpr MMRESULT kErrnoBase = 0x10000;

constexpr std::uint32_t kHeaderDone = 1;
constexpr std::uint32_t kHeaderPrepared = 2;

}  // namespace midiplat

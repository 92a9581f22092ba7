// The winmm records and codes themselves, under the names TMidiOut uses;
// the device handle is winmm's with an event beside it.
#pragma once

#include <windows.h>
// mmsystem.h needs the types of windows.h before it.
#include <mmsystem.h>

#include <cstdint>

namespace midiplat {

// An open device: winmm's handle, and the event winmm signals when it has
// finished with a long message (CALLBACK_EVENT: it calls nothing in the
// program), so that a send sleeps instead of polling the header's flags.
struct OutputDevice {
  ::HMIDIOUT midi;
  HANDLE done;
};
using HMIDIOUT = OutputDevice*;
// An open input device: winmm's handle and what its callback hands over.
struct InputDevice;
using HMIDIIN = InputDevice*;

using ::MIDIHDR;
using ::MIDIINCAPSA;
using ::MIDIOUTCAPSA;
using ::MMRESULT;

constexpr unsigned kNameBytes = MAXPNAMELEN;

constexpr MMRESULT kNoError = MMSYSERR_NOERROR;
constexpr MMRESULT kError = MMSYSERR_ERROR;
constexpr MMRESULT kBadDeviceId = MMSYSERR_BADDEVICEID;
constexpr MMRESULT kAllocated = MMSYSERR_ALLOCATED;
constexpr MMRESULT kInvalidHandle = MMSYSERR_INVALHANDLE;
constexpr MMRESULT kUnprepared = MIDIERR_UNPREPARED;
constexpr MMRESULT kStillPlaying = MIDIERR_STILLPLAYING;
// No platform's code: the device did not finish a message within DoneBoundMs.
constexpr MMRESULT kTimedOut = 0xFFFFFFFF;

constexpr std::uint32_t kHeaderDone = MHDR_DONE;
constexpr std::uint32_t kHeaderPrepared = MHDR_PREPARED;

constexpr int kMidiMapper = -1;  // MIDI_MAPPER as a signed device number

}  // namespace midiplat

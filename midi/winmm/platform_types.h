// The winmm records and codes themselves, under the names TMidiOut uses.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// mmsystem.h needs the types of windows.h before it.
#include <mmsystem.h>

#include <cstdint>

namespace midiplat {

using ::HMIDIOUT;
using ::MIDIHDR;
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

// The MIDI output services TMidiOut relies on, one backend per platform
// (midi/alsa/, midi/winmm/, the tests' fake in tests/); CMake links one.
// Results are MMRESULT codes: kNoError (0) on success.
//
// midiOutGetNumDevs()            number of output devices, numbered from 0
// midiOutGetDevCapsA(dev, caps)  fills caps for device dev, the name above all
// midiOutOpen(&h, dev, caps)     opens dev, listed as caps (or null), without callback; 0 and h, else nonzero
// midiOutClose(h)                0 closed; kStillPlaying while buffers are queued; other: failed
// midiOutPrepareHeader(h, hdr)   prepares hdr for sending
// midiOutLongMsg(h, hdr)         0 when queued; kHeaderDone set in hdr->dwFlags once the device is done
// midiOutWaitDone(h, hdr, ms)    true once kHeaderDone is set in hdr->dwFlags; false after ms milliseconds
// midiOutUnprepareHeader(h, hdr) releases the preparation
// midiOutShortMsg(h, msg)        sends status (bits 0-7), data1 (8-15), data2 (16-23)
// midiOutReset(h)                resets the output; hands every queued header back done
// midiOutGetErrorText(r, t, n)   the platform's words for result r, in t of n bytes
#pragma once

#include <cstdint>

#include "platform_types.h"

namespace midiplat {

unsigned midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(int device, MIDIOUTCAPSA* caps);
MMRESULT midiOutOpen(HMIDIOUT* handle, int device, const MIDIOUTCAPSA* caps);
MMRESULT midiOutClose(HMIDIOUT handle);
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header);
MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header);
bool midiOutWaitDone(HMIDIOUT handle, MIDIHDR* header, std::uint32_t timeoutMs);
MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header);
MMRESULT midiOutShortMsg(HMIDIOUT handle, std::uint32_t message);
MMRESULT midiOutReset(HMIDIOUT handle);
void midiOutGetErrorText(MMRESULT result, char* text, unsigned size);

// The longest a device may take over a message of n bytes: its time on the
// wire, 320 us a byte at 31,250 baud, and 2 s more. A device that is not done
// by then will never be.
constexpr std::uint32_t DoneBoundMs(std::uint32_t bytes) { return bytes * 320u / 1000u + 2000u; }

}  // namespace midiplat

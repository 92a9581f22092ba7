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
// midiOutWaitDone(h, hdr, ms)    true once kHeaderDone is in hdr->dwFlags, asleep till then; false after ms
// midiOutUnprepareHeader(h, hdr) releases the preparation
// midiOutShortMsg(h, msg)        sends status (bits 0-7), data1 (8-15), data2 (16-23)
// midiOutReset(h)                resets the output; hands every queued header back done
// midiOutGetErrorText(r, t, n)   the platform's words for result r, in t of n bytes
// midiOutGetOpenErrorText(caps, r, t, n)  the words for r from opening the device listed as caps (or
//                                null); port busy: who holds it and how to free it, where the system tells
//
// Input, on the same thread as the output, with the same result codes, worded by
// midiOutGetErrorText; the input devices are numbered apart from the outputs and
// named as they are. MIDIINCAPSA holds at least szPname. Reading takes input as
// it arrives; nothing is lost between two reads of an open device.
// midiInGetNumDevs()             number of input devices, numbered from 0
// midiInGetDevCapsA(dev, caps)   fills caps for input device dev, the name above all
// midiInOpen(&h, dev, caps)      opens dev, listed as caps (or null), and starts taking input; 0 and h, else nonzero
// midiInGetOpenErrorText(caps, r, t, n)  the same for r from midiInOpen
// midiInExpect(h, n)             input from here on comes in pieces of at most n bytes (winmm: SysEx buffers of n)
// midiInRead(h, buf, size, ms, &got)  0 and got (1 to size) bytes, in the order they came; kTimedOut when none
//                                came within ms, or sooner on a signal; other: the device failed
// midiInDiscard(h)               drops the input that waits
// midiInClose(h)                 stops input and closes (winmm: reset, every buffer back, unprepare, close)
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
void midiOutGetOpenErrorText(const MIDIOUTCAPSA* caps, MMRESULT result, char* text, unsigned size);

unsigned midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(int device, MIDIINCAPSA* caps);
MMRESULT midiInOpen(HMIDIIN* handle, int device, const MIDIINCAPSA* caps);
void midiInGetOpenErrorText(const MIDIINCAPSA* caps, MMRESULT result, char* text, unsigned size);
void midiInExpect(HMIDIIN handle, std::uint32_t bytes);
MMRESULT midiInRead(HMIDIIN handle, std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeoutMs,
                    std::uint32_t* got);
void midiInDiscard(HMIDIIN handle);
MMRESULT midiInClose(HMIDIIN handle);

// The longest a device may take over a message of n bytes: its time on the
// wire, 320 us a byte at 31,250 baud, and 2 s more. A device that is not done
// by then will never be.
constexpr std::uint32_t DoneBoundMs(std::uint32_t bytes) { return bytes * 320u / 1000u + 2000u; }

}  // namespace midiplat

// The ALSA sequencer as a backend: the ports only the sequencer has, and a
// raw port ("hw:C,D,S") through the card's bridge port, which reaches it
// while another program's sequencer connection holds its raw device.
//
// Output: each message one SysEx event sent direct to the port, byte for
// byte as it goes to a raw device (the bridge copies event bytes as they
// are); one in flight, paced by the wire (midi/alsa_seq/wire_pacer.h).
// Input: the bridge hands on a SysEx at its F7, so whole exclusives such as
// handshakes arrive, an unfinished one only after 256 bytes.
#pragma once

#include <memory>

#include "midi/alsa_seq/wire_pacer.h"
#include "midi/port.h"

namespace alsaseq {

// The words an open through the sequencer gives in TMidiOpened::route.
extern const char* const kRouteName;

// clock paces the output ports it opens.
std::unique_ptr<TMidiBackend> SequencerMidi(TWireClock& clock = SystemClock());

}  // namespace alsaseq

// Raw MIDI first, the sequencer where raw MIDI cannot go: a listed raw port
// whose device another program holds (a sequencer connection of its own,
// which the sequencer can still reach it beside), and the ports only the
// sequencer has, listed after the raw ones and numbered on from them. An
// open through the sequencer names it in TMidiOpened::route; `bypassed` is
// the raw device's kBusy where there was one, kOk for the sequencer's own.
#pragma once

#include <memory>

#include "midi/port.h"

namespace alsaseq {

std::unique_ptr<TMidiBackend> RawThenSequencer(std::unique_ptr<TMidiBackend> raw,
                                               std::unique_ptr<TMidiBackend> sequencer);

}  // namespace alsaseq

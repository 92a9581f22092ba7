// Linux: the raw ALSA ports, and the ALSA sequencer where they cannot go (a
// port another program holds through the sequencer, the sequencer's own).
#include "midi/alsa/alsa_raw.h"
#include "midi/alsa_seq/held_route.h"
#include "midi/alsa_seq/seq_backend.h"
#include "midi/system.h"

std::unique_ptr<TMidiBackend> SystemMidi() {
  return alsaseq::RawThenSequencer(AlsaRawMidi(), alsaseq::SequencerMidi());
}

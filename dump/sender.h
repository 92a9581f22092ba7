// The sender: one sample's messages put on a link in their order and pace.
#pragma once

#include <cstdint>
#include <vector>

#include "dump/link.h"
#include "dump/messages.h"
#include "wave/wave.h"

// What the sender tells its caller as it goes.
class TSendObserver {
 public:
  virtual ~TSendObserver() = default;
  // The progress marks of a block, before the block is first sent.
  virtual void Marks(int count) = 0;
  // No answer came to the message at (0 the dump header, k + 1 block k):
  // the rest of the sample goes without handshake.
  virtual void Unanswered(std::uint32_t at) = 0;
};

// How far a sender got: every message taken; one not taken (the link knows
// why) and nothing sent after it; a stop asked for; the sampler refusing the
// dump (cancel, or a message refused four times); or the input failing (the
// link knows why).
enum class SendOutcome { kTaken, kFailed, kStopped, kRefused, kReadFailed };

// What a sample's transfer came to. Messages are counted as the dump holds
// them: 0 is the dump header, k + 1 is block k.
struct TSendReport {
  SendOutcome outcome = SendOutcome::kTaken;
  bool listened = false;  // the link could hear the sampler
  bool answered = false;  // the sampler answered the dump header: closed loop
  // The message after which no answer came within its wait, and from which
  // the rest of the sample went without handshake; -1 when none.
  std::int64_t silentAfter = -1;
  std::vector<std::uint32_t> resent;  // each block sent again, once for each time
  // Refused: the message the sampler would not take, and whether it said
  // cancel (otherwise it asked for it four times).
  std::uint32_t refusedAt = 0;
  bool cancelled = false;
};

// One sample, the whole sequence: the dump header, each data packet, the F7
// that ends the dump, 1500 ms, the sample header and 500 ms. Open loop (a
// link that cannot hear, or a sampler that stays silent) waits 5 ms after
// the header and after each packet; closed loop waits for the sampler's
// answer to each instead (up to 2 s, WAIT: 10 s more, at most 60 s a
// message), sends a message again on NAK (four sends at most) and ends the
// dump on cancel. Nothing is sent after a message the link did not take; a
// stop or a refusal once the dump header is out ends the dump with its F7.
TSendReport SendSample(TLink& link, const TLoadedWave& wave, const TSampleParams& params,
                       TSendObserver& observer, const TStopFlag& stop, const TNow& now = TClock::now);

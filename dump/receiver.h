// Receiving a sample: the sampler's dump asked for, taken in and answered.
#pragma once

#include <cstdint>
#include <vector>

#include "dump/link.h"
#include "dump/messages.h"

// How receiving ended.
enum class TReceiveEnd {
  kReceived,    // the dump, whole, to its F7
  kNoDump,      // no dump header within 3 s of the request
  kBadHeader,   // a header that cannot be taken; headerFault tells why
  kBrokeOff,    // at block (the block count: at the F7); why tells
  kCancelled,   // the sampler sent cancel, awaiting block
  kStopped,     // a stop was asked for
  kSendFailed,  // the link did not take a message; it knows why
  kReadFailed,  // the input failed; the link knows why
};

enum class TBreak {
  kChecksum,    // the block's fourth try: its checksum was wrong
  kNumber,      // the block's fourth try: it carried another number
  kSilence,     // nothing whole within the wait
  kStatusByte,  // another status byte ended the dump
  kEarlyEnd,    // its F7 came before the last block
  kTooLong,     // another block came where its F7 was awaited
};

// A block asked for again, and why.
struct TResend {
  std::uint32_t block;
  TBlockFault fault;
};

struct TReceived {
  TReceiveEnd end;
  bool headerIn;  // header holds what the sampler sent
  TDumpHeader header;
  THeaderFault headerFault;
  std::uint32_t block;  // the block awaited at the end
  TBreak why;
  std::vector<std::uint16_t> words;  // the words of the blocks taken
  std::vector<TResend> resends;
};

// What the caller hears while the dump comes in: the header, then the
// progress marks of each block once it is taken (Marks), counted as when
// sending (MarksInPacket).
class TReceiveObserver {
 public:
  virtual ~TReceiveObserver() = default;
  // The header is taken; its blocks follow.
  virtual void HeaderTaken(const TDumpHeader& header) = 0;
  // The progress marks of a block just taken.
  virtual void Marks(int count) = 0;
};

// Asks the sampler for a sample and takes its dump in, answering the header
// and each block. Once the request is out, every end but a whole dump, the
// sampler's own cancel and a failed send sends cancel, so that the sampler
// stops sending; when that fails too, the end is kSendFailed.
TReceived ReceiveSample(TLink& link, const TStopFlag& stop, std::uint8_t sampleNumber,
                        TReceiveObserver& observer, const TNow& now = TClock::now);

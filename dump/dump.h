// The sample dump: MIDI data encodings, the message builders (pure: bytes
// in, bytes out), the link a transfer runs over, and the sender that puts
// one sample's messages on it in their order and pace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wave/wave.h"

// Encodings. Each writes a fixed count of data bytes (0x00-0x7F) at out.
void Split8(std::uint8_t value, std::uint8_t* out);              // 2 bytes: low 7 bits, bit 7
void Split16(std::int32_t value, std::uint8_t* out);             // 4 bytes: bits 0-15, low byte first
void Split32(std::int32_t value, std::uint8_t* out);             // 8 bytes: low byte first
void Pack21(std::uint32_t value, std::uint8_t* out);             // 3 bytes: bits 0-20, low group first
void SampleTo14(const std::uint8_t* sample, std::uint8_t* out);  // 2 bytes, high group first
// buffer[start] ^ ... ^ buffer[end - 1]; the end is given before the start.
std::uint8_t XorChecksum(const std::uint8_t* buffer, int end, int start);

constexpr int kDumpHeaderBytes = 19;
constexpr int kDataPacketBytes = 122;
constexpr int kSampleHeaderBytes = 129;
constexpr int kPacketDataBytes = 120;  // 60 samples of two bytes

// The bytes each checksum covers, start to end - 1; the end is where the
// checksum itself stands.
constexpr int kPacketChecksumStart = 1;  // the data bytes after the packet number
constexpr int kPacketChecksumEnd = kDataPacketBytes - 1;
constexpr int kHeaderChecksumStart = 7;  // from the name to the last field
constexpr int kHeaderChecksumEnd = kSampleHeaderBytes - 2;

// Sample period in ns, as the dump header carries it: 10^9 div the rate (not 0).
std::uint32_t SamplePeriod(std::uint32_t samplesPerSec);

// Whether the header's 21-bit fields hold the sample count and the sample
// period whole: at most kMaxDumpSamples samples, rates of 477 Hz and more.
constexpr std::uint32_t kMaxDumpPeriod = 0x1FFFFF;
bool FitsDumpHeader(std::uint32_t samplesPerSec, std::uint32_t dataBytes);

void BuildDumpHeader(std::uint8_t (&out)[kDumpHeaderBytes], std::int32_t sampleNumber,
                     std::uint32_t samplesPerSec, std::uint32_t dataBytes);

// Packet of the wave data from byte offset first; slots past dataBytes are 00 00.
void BuildDataPacket(std::uint8_t (&out)[kDataPacketBytes], std::uint8_t packetNumber,
                     const std::uint8_t* data, std::uint32_t dataBytes, std::uint64_t first);

// The sample header's rate field: the rate times 2.5, exact as (rate * 5) / 2,
// cut to its low 16 bits. Rates up to kMaxHeaderRate fit it whole.
constexpr std::uint32_t kMaxHeaderRate = 26214;
std::uint32_t SampleHeaderRate(std::uint32_t samplesPerSec);

// What the sample header tells the sampler of one sample, points fitted to
// the wave.
struct TSampleParams {
  std::string name;            // up to 10 characters, sent padded with spaces
  std::int32_t number = 1;     // low 7 bits sent
  char replay = 'O';           // 'O' one shot, 'L' looping, 'A' alternating
  char reverse = 'N';          // 'N' or 'R'
  std::int32_t start = 0;      // in samples
  std::int32_t end = 0;        // one past the last sample played
  std::int32_t loop = 0;       // loop length
  std::int32_t loudness = 0;   // -50 to 50
  std::int32_t pitch = 960;    // 1/16 semitones, 960 = C3
  std::uint8_t crossfade = 0;  // 0 off, 255 on
};

void BuildSampleHeader(std::uint8_t (&out)[kSampleHeaderBytes], const TSampleParams& params,
                       std::uint32_t samplesPerSec, std::uint32_t dataBytes);

std::uint64_t PacketCount(std::uint32_t dataBytes);

// Progress marks printed before the packet that starts at byte offset first.
int MarksInPacket(std::uint64_t first, std::uint32_t dataBytes);

// Set to the signal's number when the user asks a transfer to stop (0 while
// none was asked for); a signal handler may write it. Looked at between
// messages, and by the waits, which end soon after it is set.
using TStopFlag = std::atomic<int>;

// What a wait for the other end's answer gave.
enum class TInput {
  kBytes,    // bytes arrived
  kNothing,  // none within the time
  kStopped,  // a stop was asked for meanwhile
  kFailed,   // the input failed; the link knows why
};

// The other end of a transfer: MIDI ports (an input one when the sampler can
// answer) or a file that takes the stream. Messages go out whole, one at a
// time; answers come in as bytes, in pieces of any size.
class TLink {
 public:
  virtual ~TLink() = default;
  // True when the bytes were taken whole; false: the link knows why.
  virtual bool Send(const std::uint8_t* bytes, int length) = 0;
  // Returns once ms have passed on the monotonic clock, or soon after a stop.
  virtual void Pause(std::uint32_t ms) = 0;
  // True when answers can come back.
  virtual bool Listens() const = 0;
  // Drops the input that waits.
  virtual void Discard() = 0;
  // The message awaited next is at most `next` bytes and those after it at
  // most `then`, told before the message that asks for it goes out (winmm
  // gives back a SysEx buffer only when full or at F7).
  virtual void Expect(std::size_t next, std::size_t then) = 0;
  // Waits up to timeout for input; kBytes appends what arrived to in.
  virtual TInput Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) = 0;
};

// The handshake: the receiver's answers to the dump header and to each
// block. The sampler's own form is F0 7E code F7; the later form carries a
// channel and a block number, F0 7E cc code pp F7.
enum class Handshake : std::uint8_t { Wait = 0x7C, Cancel = 0x7D, Nak = 0x7E, Ack = 0x7F };

struct THandshake {
  Handshake kind;
  bool numbered;  // the later form; channel and block are its bytes
  std::uint8_t channel;
  std::uint8_t block;
};

constexpr int kHandshakeBytes = 4;

// The sampler's form of a handshake, as a receiver of ours sends it.
void BuildHandshake(std::uint8_t (&out)[kHandshakeBytes], Handshake kind);

// True, with what it says, when the whole message (F0 to F7) is a handshake.
bool ParseHandshake(const std::uint8_t* message, std::size_t length, THandshake* handshake);

// Assembles system-exclusive messages from input in pieces of any size:
// real-time bytes (F8-FF) inside a message are dropped, any other status
// byte ends a message unfinished (F0 starts the next), and a message longer
// than maxBytes is dropped whole. Bytes outside a message are ignored.
class TSysExReader {
 public:
  explicit TSysExReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  // Appends each message the piece completes, F0 to F7, to out.
  void Take(const std::uint8_t* bytes, std::size_t length, std::vector<std::vector<std::uint8_t>>& out);
  // Forgets a message begun.
  void Reset();

 private:
  std::size_t maxBytes_;
  std::vector<std::uint8_t> message_;
  bool inMessage_ = false;
  bool overlong_ = false;
};

// The handshakes in input of any pieces; everything else is ignored.
class THandshakeReader {
 public:
  // Appends each handshake the piece completes to out.
  void Take(const std::uint8_t* bytes, std::size_t length, std::vector<THandshake>& out);
  void Reset() { sysex_.Reset(); }

 private:
  TSysExReader sysex_{6};  // the longest handshake
  std::vector<std::vector<std::uint8_t>> messages_;
};

// The monotonic clock the waits for an answer keep to; tests give their own.
using TClock = std::chrono::steady_clock;
using TNow = std::function<TClock::time_point()>;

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
enum class SendOutcome { Taken, Failed, Stopped, Refused, ReadFailed };

// What a sample's transfer came to. Messages are counted as the dump holds
// them: 0 is the dump header, k + 1 is block k.
struct TSendReport {
  SendOutcome outcome = SendOutcome::Taken;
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

// Receiving a sample: the sampler's dump asked for, taken in and answered.

// A dump header's fields, as the sampler sends them.
struct TDumpHeader {
  std::uint32_t sampleNumber;
  std::uint32_t bits;    // a word
  std::uint32_t period;  // ns
  std::uint32_t words;
  std::uint32_t loopStart;
  std::uint32_t loopEnd;   // the sampler's end point: one past the loop's last word
  std::uint32_t loopType;  // 0 forward, 1 alternating
};

// The b-bit word (8 to 14) that two data bytes hold left-justified: the top
// b bits of their 14.
std::uint16_t WordOf(const std::uint8_t* pair, std::uint32_t bits);

// A b-bit offset-binary word as a 16-bit sample, ceil(w * 65535 / (2^b - 1))
// - 32768: every 14-bit word that SampleTo14 makes comes back as a sample it
// makes the same word of.
std::int16_t WordToSample(std::uint16_t word, std::uint32_t bits);

// The sample rate of a period (not 0): of the rates r with 10^9 div r equal
// to it, the one with the most trailing zeros, then the one nearest to 10^9 /
// (period + 0.5); with none, 10^9 / period rounded.
std::uint32_t RateOfPeriod(std::uint32_t period);

// The loop a received file carries: the header's, when its start lies 5
// words or more before its end, both within the words, and its type is 0 or
// 1; none otherwise.
WaveLoop ReceivedLoop(const TDumpHeader& header, std::size_t words);

// The WAV file of a dump received whole, with its ReceivedLoop.
std::vector<std::uint8_t> ReceivedWaveFile(const TDumpHeader& header,
                                           const std::vector<std::uint16_t>& words);

// The request for a sample by its place in the sampler's memory (0-127):
// F0 7E 03 nn 00 F7.
constexpr int kDumpRequestBytes = 6;
void BuildDumpRequest(std::uint8_t (&out)[kDumpRequestBytes], std::uint8_t sampleNumber);

// The fields of a header: F0 7E 01, then 16 data bytes.
TDumpHeader ParseDumpHeader(const std::uint8_t* header);

// Why a header cannot be taken: 8 to 14 bits a word, a period of 1 ns or more.
enum class THeaderFault { kNone, kBits, kPeriod };
THeaderFault CheckDumpHeader(const TDumpHeader& header);

// Whether a block of the dump (122 data bytes) is the one awaited and whole.
enum class TBlockFault { kNone, kChecksum, kNumber };
TBlockFault CheckBlock(const std::uint8_t* block, std::uint8_t number);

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

// The sample dump: MIDI data encodings, the message builders (pure: bytes
// in, bytes out), the link a transfer runs over, and the sender that puts
// one sample's messages on it in their order and pace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // The input from here on comes in pieces of at most n bytes: the size of
  // the message awaited next, told before the message that asks for it
  // goes out (winmm gives back a SysEx buffer only when full or at F7).
  virtual void Expect(std::size_t n) = 0;
  // Waits up to timeout for input; kBytes appends what arrived to in.
  virtual TInput Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) = 0;
};

// What the sender tells its caller as it goes.
class TSendObserver {
 public:
  virtual ~TSendObserver() = default;
  // The progress marks of a block, before the block is first sent.
  virtual void Marks(int count) = 0;
};

// How far a sender got: every message taken; one refused or unfinished (the
// link knows why), and nothing sent after it; or a stop asked for before the
// next message, which is not sent.
enum class SendOutcome { Taken, Failed, Stopped };

// One sample, the whole sequence: the dump header, 5 ms, each data packet
// followed by 5 ms, 1500 ms, the sample header and 500 ms. Nothing is sent
// after a message that failed, nor once a stop is asked for.
SendOutcome SendSample(TLink& link, const TLoadedWave& wave, const TSampleParams& params,
                       TSendObserver& observer, const TStopFlag& stop);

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

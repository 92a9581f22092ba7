// The wave file reader: a RIFF WAVE file's "fmt " record and "data" bytes,
// read into a wave that owns them, and the check that the transfer can send it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The first 18 bytes of the "fmt " chunk; fields the chunk does not cover stay 0.
struct WaveFormat {
  std::uint16_t FormatTag;
  std::uint16_t Channels;
  std::uint32_t SamplesPerSec;
  std::uint32_t AvgBytesPerSec;
  std::uint16_t BlockAlign;
  std::uint16_t BitsPerSample;
  std::uint16_t ExtraSize;
  // Not of the record: what the descriptions need to know of the chunk.
  std::uint32_t ChunkBytes;    // the "fmt " chunk's declared size
  std::uint16_t SubFormatTag;  // extensible (0xFFFE): the sub-format's tag, 0 when the chunk has none
};

// A "fmt " chunk shorter than this cannot hold BitsPerSample: it is malformed.
constexpr std::uint32_t kMinFormatBytes = 16;

// What -u found of a "smpl" chunk: its tuning and its first loop.
enum class LoopSearch { kNotLooked, kNoChunk, kNoLoop, kCut, kFound };
struct WaveLoop {
  LoopSearch search;
  std::uint32_t unityNote;      // MIDI note; 60 is C3
  std::uint32_t pitchFraction;  // of a semitone, in 1/2^32
  std::uint32_t type;           // 0 forward, 1 alternating, 2 backward
  std::uint32_t start;          // sample frames
  std::uint32_t end;            // the loop's last frame
};

struct TLoadedWave {
  WaveFormat Format{};
  std::uint32_t DataBytes = 0;     // as the "data" chunk declares it, odd or even
  std::vector<std::uint8_t> Data;  // DataBytes bytes of signed 16-bit little-endian samples
  WaveLoop Loop{};
};

// What came of reading a wave: loaded, or why not. One text for each in
// WaveReasonText.
enum class WaveReason {
  kLoaded,
  kTooLong,      // more than the maxSamples asked: Format and DataBytes set, the data not read
  kDoesNotOpen,  // WaveFault::system says why
  kNotAFile,     // a pipe, a device or a folder
  kNotRiffWave,
  kRf64,  // "RF64", the 64-bit form: not read
  kNoFormatChunk,
  kFormatCut,
  kNoDataChunk,   // none after the "fmt " chunk
  kDataCut,       // WaveFault::declared and ::present
  kNoMemory,      // for WaveFault::declared bytes
  kRatesTooFar,   // -f: the file's rate (WaveFault::original) and WaveFault::rate are
                  // more than 256 times apart, beyond what the resampler takes
  kNotResampled,  // the resampler failed; WaveFault::system has its words
  kStopped,       // the stop flag was set while the wave was resampled
};

// A reason and the figures that go with it.
struct WaveFault {
  WaveReason reason;
  char system[128];        // kDoesNotOpen, kNotResampled: the system's or the library's text
  std::uint64_t declared;  // kDataCut, kNoMemory: bytes the data chunk declares
  std::uint64_t present;   // kDataCut: bytes the file holds after the chunk's header
  bool converted;          // the wave was made 16-bit mono from the format in original
  WaveFormat original;
  std::uint32_t partialBytes;  // converted: the bytes of a last partial frame, left out
  std::uint32_t rate;          // kRatesTooFar: the rate asked for
  std::uint32_t frameBytes;    // converted: the bytes of a frame of original
  // The "data" chunk declares kUnknownDataBytes, as a recorder that stopped
  // early leaves it, and was read to the end of the file: endBytes bytes.
  bool sizeUnknown;
  std::uint32_t endBytes;
};

// The size a "data" chunk declares when its writer never set it.
constexpr std::uint32_t kUnknownDataBytes = 0xFFFFFFFF;

const char* WaveReasonText(WaveReason reason);

// The reason with its figures, as one line of text without a newline.
void DescribeWaveFault(const WaveFault& fault, char* out, std::size_t size);

// The format in words, e.g. "24-bit stereo PCM at 44100 Hz".
void DescribeFormat(const WaveFormat& format, char* out, std::size_t size);

// Random-access bytes to read a wave from: a file or a block in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies n bytes from pos; false when fewer than n are there.
  virtual bool ReadAt(std::uint64_t pos, void* out, std::size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t pos, void* out, std::size_t n) override;

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
};

// A regular file, read through a buffer: the walk over small chunks costs
// a system call per buffer, not per chunk.
class FileSource : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens without blocking (a FIFO with no writer would hold the run), then
  // takes only a regular file: kLoaded, kDoesNotOpen or kNotAFile.
  WaveReason Open(const char* path, WaveFault* fault);
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t pos, void* out, std::size_t n) override;

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  // The system's read of up to n bytes at pos: how many it gave, or -1.
  long long ReadRaw(std::uint64_t pos, void* out, std::size_t n);

  std::intptr_t handle_ = -1;  // the platform's descriptor or handle
  std::uint64_t size_ = 0;
  std::uint8_t buffer_[kBufferBytes];
  std::uint64_t bufferPos_ = 0;
  std::size_t bufferBytes_ = 0;
};

// What a converted file's samples are: integer or float, and their size.
struct SampleKind {
  bool isFloat;
  unsigned bytes;
};

constexpr unsigned kMaxConvertChannels = 16;

// PCM of 8 (unsigned), 16, 24 or 32 bits, or float of 32 or 64 bits, plain
// or extensible (whose sub-format tag is given), of 1 to 16 channels. PCM of
// 9 to 31 bits that are no multiple of 8 (12, 20) is read as PCM of the 16,
// 24 or 32 bits a sample that BlockAlign gives: its samples stand in their
// top bits.
bool ConvertibleFormat(const WaveFormat& format, std::uint16_t subFormatTag, SampleKind* kind);

// Frames of the given channels to 16-bit mono: the channels' mean, integer
// samples scaled exactly, float ones times 32768, rounded half away from
// zero and clipped. out gets 2 bytes a frame, little-endian.
void ConvertFrames(const std::uint8_t* in, std::size_t frames, unsigned channels, SampleKind kind,
                   std::uint8_t* out);

// Frames as ConvertFrames takes them to mono floats in 16-bit steps, before
// any rounding: the channels' mean, integer samples scaled exactly, float
// ones times 32768; NaN gives 0 and a float beyond 4 times full scale is
// clipped to that.
void FramesToFloats(const std::uint8_t* in, std::size_t frames, unsigned channels, SampleKind kind,
                    float* out);

// Floats in 16-bit steps to 16-bit little-endian samples, rounded half away
// from zero and clipped, as ConvertFrames rounds.
void FloatsToSamples(const float* in, std::size_t count, std::uint8_t* out);

// "converted 24-bit stereo to 16-bit mono", or with rate other than the
// original's "converted 24-bit stereo at 48000 Hz to 16-bit mono at 22050 Hz".
void DescribeConversion(const WaveFormat& original, std::uint32_t rate, char* out, std::size_t size);

// The frames of a wave of the given frames resampled from one rate to
// another (to at most 65535 Hz): frames x to / from, rounded to the nearest
// frame, halves up.
std::uint64_t ResampledFrames(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

// Whether the resampler goes from one rate to the other: 1/256 to 256 times.
bool CanResample(std::uint32_t from, std::uint32_t to);

// The loop of a wave resampled from one rate to another: its start S and
// its end point E + 1 (E its last frame) each scaled as ResampledFrames
// scales a count, the end point kept at least S + 1.
WaveLoop ResampledLoop(const WaveLoop& loop, std::uint32_t from, std::uint32_t to);

// What came of resampling a data chunk.
enum class ResampleOutcome { kDone, kCut, kFailed, kStopped };

// Reads frames of the given channels and kind from pos in source, a block at
// a time, makes them mono floats (FramesToFloats) and resamples them from one
// rate to the other with libsamplerate's best sinc filter (SRC_SINC_BEST_QUALITY);
// each sample is rounded once into out, which takes exactly ResampledFrames
// 16-bit samples, every one the filter's output: silence fed after the wave
// flushes it until the count is reached. kCut: the source ended early;
// kFailed: libsamplerate failed, why gets its words. kStopped: stop (when
// not null) was set; it is looked at between blocks.
ResampleOutcome ResampleFrames(ByteSource& source, std::uint64_t pos, std::uint64_t frames, unsigned channels,
                               SampleKind kind, std::uint32_t from, std::uint32_t to, std::uint8_t* out,
                               char* why, std::size_t whySize, const std::atomic<int>* stop);

// What a run asks of the reader beyond the plain walk.
struct WaveReading {
  bool convert;   // -x: a convertible format other than 16-bit mono PCM is
                  // read into 16-bit mono, a block of the input at a time,
                  // and Format tells the converted wave
  bool findLoop;  // -u: the first "smpl" chunk of the RIFF form, anywhere in it
  // -f: with convert, a convertible wave at another rate (not 0) is
  // resampled to this one (2000 to 65535 Hz, the sampler's range), and its
  // loop scaled to it; 0 keeps every rate.
  std::uint32_t rate = 0;
  // The stop flag: resampling ends between two blocks once it is set.
  const std::atomic<int>* stop = nullptr;
};

// What a read gave: the wave, and the reason with its figures. kLoaded: the
// wave holds it all. kTooLong (more than the maxSamples the read was given,
// 16-bit mono samples as the wave is sent): Format and DataBytes are set,
// Data is empty. Otherwise the wave is all zero.
struct TWaveRead {
  TLoadedWave wave;
  WaveFault fault{};

  bool Loaded() const { return fault.reason == WaveReason::kLoaded || fault.reason == WaveReason::kTooLong; }
};

// A wave of more than maxSamples samples, as it would be sent, is not read:
// the caller passes the most its transfer can carry.
TWaveRead ReadWave(ByteSource& source, std::uint32_t maxSamples, WaveReading reading = {});

// Reads the file at path; a file that does not open or is not a regular file
// gives kDoesNotOpen or kNotAFile.
TWaveRead LoadWave(const char* path, std::uint32_t maxSamples, WaveReading reading = {});

// Whether the transfer takes a format, and if not the first field that is
// wrong, in this order.
enum class FormatCheck { kAccepted, kNotPcm, kNot16Bits, kNotMono, kNoRate };
FormatCheck CheckFormat(const WaveFormat& format);
FormatCheck CheckWaveFormat(const TLoadedWave& wave);

// The bytes of a 16-bit mono PCM WAV file: "fmt ", "data" with the samples,
// then, when loop.search is kFound, a "smpl" chunk of that one loop (its unity
// note, pitch fraction, type, start and last frame) and the sample period in ns.
std::vector<std::uint8_t> BuildWaveFile(const std::vector<std::int16_t>& samples, std::uint32_t samplesPerSec,
                                        std::uint32_t samplePeriod, const WaveLoop& loop);

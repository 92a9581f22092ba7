/*
 * Walks the chunks of a RIFF WAVE source and gives the sound as stored or as 16-bit mono, with a
 * reason and figures for what happened. LoadWave opens a file and passes it to ReadWave, which
 * lets Read find the form, then the "fmt " chunk, then the "data" chunk after it, and choose
 * ReadPlain or ReadConverted. These reach the bytes through ByteSource::ReadAt, which gives the
 * full count asked for or fails. Outcome records the result in a WaveFault, which the describing
 * functions later turn into text. A wave that is too long still carries its format and byte count,
 * but no data.
 */
#include "wave/wave.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Chunk ids as they stand in the file; they compare as exact 4-byte values.
constexpr char kRiffId[4] = {'R', 'I', 'F', 'F'};
constexpr char kRf64Id[4] = {'R', 'F', '6', '4'};
constexpr char kWaveId[4] = {'W', 'A', 'V', 'E'};
constexpr char kFmtId[4] = {'f', 'm', 't', ' '};
constexpr char kDataId[4] = {'d', 'a', 't', 'a'};
constexpr char kSmplId[4] = {'s', 'm', 'p', 'l'};

constexpr std::uint64_t kChunkHeaderBytes = 8;  // id, then 32-bit size
// The fields DecodeFormat reads: 16 bytes up to the bits per sample, then the 2-byte extra size,
// which a 16-byte PCM chunk does not have.
constexpr std::size_t kFormatBytes = 18;
// The extensible format's sub-format tag: the first two bytes of its GUID,
// after cbSize, the valid bits and the channel mask.
constexpr std::size_t kSubFormatOffset = 24;
// The 24 bytes before the GUID and its 16.
constexpr std::size_t kExtensibleFormatBytes = 40;
constexpr std::uint16_t kExtensibleTag = 0xFFFE;

// Built from single bytes, so neither the alignment of p nor the byte order of the machine
// matters.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p) {
  // The bytes are widened to unsigned before the shift; as an int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

bool SameId(const std::uint8_t* p, const char (&id)[4]) { return std::memcmp(p, id, 4) == 0; }

// Position after a chunk of the given size that starts at pos, pad byte included.
std::uint64_t AfterChunk(std::uint64_t pos, std::uint32_t size) {
  // The sum is 64-bit, so a declared size near 0xFFFFFFFF cannot wrap it back to an earlier
  // position. A chunk at 12 with size 5 is followed by one at 12 + 8 + 5 + 1 = 26.
  return pos + kChunkHeaderBytes + size + (size & 1u);
}

// Where a chunk's contents start, past its header, and the size it declares. Nothing here has
// checked that size against the source; whoever reads the contents must.
struct Chunk {
  std::uint64_t dataPos;
  std::uint32_t size;
};

// Searches from pos for the chunk with the given id, passing over others,
// up to end (the RIFF chunk's contents) or the end of the source.
bool FindChunk(ByteSource& source, std::uint64_t pos, std::uint64_t end, const char (&id)[4], Chunk* found) {
  std::uint8_t header[kChunkHeaderBytes];
  // Only the header has to lie before end; the contents of a chunk that is found may run past it.
  // The position grows by at least 8 a turn, so the search ends even on chunks of size 0.
  while (pos + kChunkHeaderBytes <= end && source.ReadAt(pos, header, sizeof header)) {
    const std::uint32_t size = Le32(header + 4);
    if (SameId(header, id)) {
      *found = Chunk{pos + kChunkHeaderBytes, size};
      return true;
    }
    pos = AfterChunk(pos, size);
  }
  return false;
}

// Finds the first "RIFF" chunk of form type "WAVE" from the start: kLoaded,
// kNotRiffWave, or kRf64 when an "RF64" form "WAVE" comes first.
WaveReason FindRiffWave(ByteSource& source, Chunk* riff) {
  std::uint64_t pos = 0;
  // Room for the header and the 4-byte form type behind it.
  std::uint8_t header[kChunkHeaderBytes + 4];
  while (source.ReadAt(pos, header, kChunkHeaderBytes)) {
    const std::uint32_t size = Le32(header + 4);
    const bool riffId = SameId(header, kRiffId);
    // The form type is read only after a matching id. A RIFF chunk of another form is passed over
    // whole, like any unknown chunk, and the search goes on behind it.
    if ((riffId || SameId(header, kRf64Id)) && source.ReadAt(pos + kChunkHeaderBytes, header + 8, 4) &&
        SameId(header + 8, kWaveId)) {
      if (!riffId) return WaveReason::kRf64;
      *riff = Chunk{pos + kChunkHeaderBytes, size};
      return WaveReason::kLoaded;
    }
    pos = AfterChunk(pos, size);
  }
  return WaveReason::kNotRiffWave;
}

// The extensible format's sub-format tag, or 0 when the chunk has none.
std::uint16_t SubFormatTag(ByteSource& source, const Chunk& fmt, const WaveFormat& format) {
  std::uint8_t tag[2];
  // The 0 given here matches no encoding that ConvertibleFormat knows, so an extensible chunk too
  // short for its GUID is not converted.
  if (format.FormatTag != kExtensibleTag || fmt.size < kExtensibleFormatBytes ||
      !source.ReadAt(fmt.dataPos + kSubFormatOffset, tag, sizeof tag))
    return 0;
  return Le16(tag);
}

// Takes an array of exactly kFormatBytes, so the offsets stay inside it. ChunkBytes and
// SubFormatTag are not in these bytes; Read sets them afterwards.
WaveFormat DecodeFormat(const std::uint8_t (&b)[kFormatBytes]) {
  WaveFormat f;
  f.FormatTag = Le16(b + 0);
  f.Channels = Le16(b + 2);
  f.SamplesPerSec = Le32(b + 4);
  f.AvgBytesPerSec = Le32(b + 8);
  f.BlockAlign = Le16(b + 12);
  f.BitsPerSample = Le16(b + 14);
  f.ExtraSize = Le16(b + 16);
  return f;
}

// Records the reason and its figures for the caller, and gives the reason.
WaveReason Outcome(WaveFault& fault, WaveReason reason, std::uint64_t declared = 0,
                   std::uint64_t present = 0) {
  // Only these three fields change, so details stored before the call, such as system, original or
  // sizeUnknown, survive it.
  fault.reason = reason;
  fault.declared = declared;
  fault.present = present;
  return reason;
}

// A wave that is too long counts as loaded, because its format and byte count must reach the limit
// check; ReadWave clears the wave for the other reasons.
bool Loaded(WaveReason reason) { return reason == WaveReason::kLoaded || reason == WaveReason::kTooLong; }

// "mono", "stereo" or "6-channel".
void ChannelText(unsigned channels, char (&out)[24]) {
  if (channels == 1)
    std::snprintf(out, sizeof out, "mono");
  else if (channels == 2)
    std::snprintf(out, sizeof out, "stereo");
  else
    std::snprintf(out, sizeof out, "%u-channel", channels);
}

// Null for a tag without a name here; EncodingText then falls back to "extensible" or to the
// number.
const char* EncodingWord(unsigned tag) {
  switch (tag) {
    case 1: return "PCM";
    case 3: return "IEEE float";
    case 6: return "A-law";
    case 7: return "mu-law";
    default: return nullptr;
  }
}

// "PCM", "IEEE float extensible", "extensible", "format tag 0x0055".
void EncodingText(const WaveFormat& format, char (&out)[32]) {
  const bool extensible = format.FormatTag == kExtensibleTag;
  const char* name = EncodingWord(extensible ? format.SubFormatTag : format.FormatTag);
  if (name != nullptr)
    std::snprintf(out, sizeof out, "%s%s", name, extensible ? " extensible" : "");
  else if (extensible)
    std::snprintf(out, sizeof out, "extensible");
  else
    std::snprintf(out, sizeof out, "format tag 0x%04X", unsigned{format.FormatTag});
}

// A block of exactly n bytes, or false when there is no memory for it.
bool Allocate(std::vector<std::uint8_t>& block, std::size_t n) {
  // Lack of memory becomes an ordinary outcome of the read, reported with the byte count that was
  // asked for.
  try {
    block.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Converts the data chunk's frames to 16-bit mono into block, a block of the
// input at a time; false when the source ends early.
bool ConvertBlocks(ByteSource& source, const Chunk& data, unsigned channels, SampleKind kind,
                   std::uint64_t frames, std::uint8_t* block) {
  // Not 0, since ConvertibleFormat has accepted the channels and the sample width before this is
  // called.
  const unsigned frameBytes = channels * kind.bytes;
  std::uint8_t in[64 * 1024];
  // Whole frames only, so no frame is split between two reads: 24-bit stereo has 6 bytes a frame,
  // which gives 10922 frames or 65532 bytes. A frame must fit in the buffer, or this would be 0
  // and the loop would not advance.
  const std::uint64_t perBlock = sizeof in / frameBytes;
  for (std::uint64_t f = 0; f < frames; f += perBlock) {
    const std::uint64_t n = std::min(perBlock, frames - f);
    if (!source.ReadAt(data.dataPos + f * frameBytes, in, static_cast<std::size_t>(n * frameBytes)))
      return false;
    // A frame becomes one 2-byte sample whatever its input width, so block must hold 2 * frames
    // bytes.
    ConvertFrames(in, static_cast<std::size_t>(n), channels, kind, block + 2 * f);
  }
  return true;
}

// The data chunk as 16-bit mono at the given rate: converted, or at another
// rate than the file's resampled.
WaveReason ReadConverted(ByteSource& source, const Chunk& data, const WaveFormat& format, SampleKind kind,
                         std::uint64_t present, std::uint32_t rate, std::uint32_t maxSamples,
                         const std::atomic<int>* stop, TLoadedWave& wave, WaveFault& fault) {
  const std::uint32_t from = format.SamplesPerSec;
  const bool resample = rate != from;
  // Tested before any sizes are worked out, since CanResample also guards the division by the
  // file's rate. The two rates are kept for DescribeWaveFault.
  if (resample && !CanResample(from, rate)) {
    fault.original = format;
    fault.rate = rate;
    return Outcome(fault, WaveReason::kRatesTooFar);
  }
  // Whole frames; bytes left at the end are dropped and reported as partialBytes. 1003 bytes of
  // 16-bit stereo make 250 frames and leave 3 bytes.
  const std::uint64_t frames = data.size / (format.Channels * kind.bytes);
  // ResampleFrames works out its own count with the same function and writes that many samples, so
  // the block allocated below must be sized from this one.
  const std::uint64_t count = resample ? ResampledFrames(frames, from, rate) : frames;
  // Starts as a copy, so ChunkBytes still tells the size of the file's own chunk; the fields set
  // below describe the converted samples.
  WaveFormat mono = format;
  mono.FormatTag = 1;
  mono.Channels = 1;
  mono.SamplesPerSec = rate;
  mono.BitsPerSample = 16;
  mono.BlockAlign = 2;
  mono.AvgBytesPerSec = rate * 2;
  mono.ExtraSize = 0;
  mono.SubFormatTag = 0;
  if (count > maxSamples) {
    // Never read; what the limit check needs is the count.
    wave.Format = mono;
    // Capped so that twice the count still fits 32 bits: 0x7FFFFFFF * 2 is 0xFFFFFFFE.
    wave.DataBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0x7FFFFFFF) * 2);
    return Outcome(fault, WaveReason::kTooLong, data.size);
  }
  // The count is at most maxSamples here, so the product fits as long as maxSamples is no more
  // than 0x7FFFFFFF.
  const auto bytes = static_cast<std::uint32_t>(count * 2);
  std::vector<std::uint8_t> block;
  if (!Allocate(block, bytes)) return Outcome(fault, WaveReason::kNoMemory, bytes);
  bool whole = true;
  if (resample) {
    // As large as fault.system, so the copy below loses nothing of the message.
    char why[sizeof WaveFault::system];
    const ResampleOutcome outcome = ResampleFrames(source, data.dataPos, frames, format.Channels, kind, from,
                                                   rate, block.data(), why, sizeof why, stop);
    // Returning here frees the half-filled block and leaves wave as it was.
    if (outcome == ResampleOutcome::kStopped) return Outcome(fault, WaveReason::kStopped);
    if (outcome == ResampleOutcome::kFailed) {
      std::snprintf(fault.system, sizeof fault.system, "%s", why);
      return Outcome(fault, WaveReason::kNotResampled);
    }
    whole = outcome == ResampleOutcome::kDone;
  } else {
    whole = ConvertBlocks(source, data, format.Channels, kind, frames, block.data());
  }
  // Both ways of converting end here when the source gave out before the last frame.
  if (!whole) return Outcome(fault, WaveReason::kDataCut, data.size, present);
  // The wave is filled in only after the conversion has succeeded, and the block is moved rather
  // than copied.
  wave.Format = mono;
  wave.DataBytes = bytes;
  wave.Data = std::move(block);
  fault.converted = true;
  fault.original = format;
  fault.partialBytes = static_cast<std::uint32_t>(data.size % (format.Channels * kind.bytes));
  fault.frameBytes = format.Channels * kind.bytes;
  return Outcome(fault, WaveReason::kLoaded);
}

// The data chunk as it is stored; no more than maxSamples is read, since
// the data of a longer wave would never be sent.
WaveReason ReadPlain(ByteSource& source, const Chunk& data, const WaveFormat& format, std::uint64_t present,
                     std::uint32_t maxSamples, TLoadedWave& wave, WaveFault& fault) {
  // Counts 2 bytes a sample whatever the format says, and an odd last byte does not count: with a
  // limit of 1000, 2001 bytes pass and 2002 do not.
  if ((data.size >> 1) > maxSamples) {
    wave.Format = format;
    wave.DataBytes = data.size;
    return Outcome(fault, WaveReason::kTooLong, data.size);
  }
  std::vector<std::uint8_t> block;
  if (!Allocate(block, data.size)) return Outcome(fault, WaveReason::kNoMemory, data.size);
  if (!source.ReadAt(data.dataPos, block.data(), data.size))
    return Outcome(fault, WaveReason::kDataCut, data.size, present);
  // The format is stored even if it is not 16-bit mono PCM; CheckFormat is what refuses it.
  wave.Format = format;
  wave.DataBytes = data.size;
  wave.Data = std::move(block);
  return Outcome(fault, WaveReason::kLoaded);
}

// "smpl": 36 bytes of header (the unity note at 12, the pitch fraction at
// 16, the loop count at 28), then 24 bytes a loop (type at 4, start at 8,
// end at 12).
constexpr std::size_t kSmplHeaderBytes = 36;
constexpr std::size_t kSmplLoopBytes = 24;

// Reports through the search field how far it came; the other fields are filled in only for
// kFound.
WaveLoop FindLoop(ByteSource& source, std::uint64_t from, std::uint64_t riffEnd) {
  WaveLoop loop{};
  Chunk smpl;
  if (!FindChunk(source, from, riffEnd, kSmplId, &smpl)) {
    loop.search = LoopSearch::kNoChunk;
    return loop;
  }
  // The header and the first loop. Further loops are not read.
  std::uint8_t b[kSmplHeaderBytes + kSmplLoopBytes];
  // The header is read apart from the loop, so a chunk of just 36 bytes that counts 0 loops gives
  // kNoLoop and not kCut.
  if (smpl.size < kSmplHeaderBytes || !source.ReadAt(smpl.dataPos, b, kSmplHeaderBytes)) {
    loop.search = LoopSearch::kCut;
    return loop;
  }
  if (Le32(b + 28) == 0) {
    loop.search = LoopSearch::kNoLoop;
    return loop;
  }
  // The header promises a loop, so a chunk below 60 bytes is cut, not loopless.
  if (smpl.size < sizeof b ||
      !source.ReadAt(smpl.dataPos + kSmplHeaderBytes, b + kSmplHeaderBytes, kSmplLoopBytes)) {
    loop.search = LoopSearch::kCut;
    return loop;
  }
  loop.search = LoopSearch::kFound;
  loop.unityNote = Le32(b + 12);
  loop.pitchFraction = Le32(b + 16);
  loop.type = Le32(b + kSmplHeaderBytes + 4);
  // Start and end are taken as stored, with no check of their order or against the wave's length.
  // The end is the loop's last sample, which is why ResampledLoop scales end + 1.
  loop.start = Le32(b + kSmplHeaderBytes + 8);
  loop.end = Le32(b + kSmplHeaderBytes + 12);
  return loop;
}

}  // namespace

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// reason is added. The empty text serves values outside the enumeration.
const char* WaveReasonText(WaveReason reason) {
  switch (reason) {
    case WaveReason::kLoaded: return "loaded";
    case WaveReason::kTooLong: return "more samples than a sample dump can announce";
    case WaveReason::kDoesNotOpen: return "does not open";
    case WaveReason::kNotAFile: return "not a regular file";
    case WaveReason::kNotRiffWave: return "not a RIFF WAVE file";
    case WaveReason::kRf64: return "an RF64 file (the 64-bit form of WAV), which is not read; save it as WAV";
    case WaveReason::kNoFormatChunk: return "no \"fmt \" chunk";
    case WaveReason::kFormatCut: return "the \"fmt \" chunk is cut short";
    case WaveReason::kNoDataChunk: return "no \"data\" chunk after the \"fmt \" chunk";
    case WaveReason::kDataCut: return "the \"data\" chunk is cut short";
    case WaveReason::kNoMemory: return "no memory";
    case WaveReason::kRatesTooFar: return "cannot be resampled";
    case WaveReason::kNotResampled: return "libsamplerate did not resample it";
    case WaveReason::kStopped: return "stopped while it was resampled";
  }
  return "";
}

// Which fields of the fault count depends on the reason: system holds text for two of them, and
// declared is the data chunk's size for a cut, but the bytes that could not be allocated for lack
// of memory.
void DescribeWaveFault(const WaveFault& fault, char* out, std::size_t size) {
  const char* text = WaveReasonText(fault.reason);
  switch (fault.reason) {
    case WaveReason::kDoesNotOpen: std::snprintf(out, size, "%s: %s", text, fault.system); break;
    case WaveReason::kDataCut:
      std::snprintf(out, size, "%s: it declares %" PRIu64 " bytes, the file holds %" PRIu64, text,
                    fault.declared, fault.present);
      break;
    case WaveReason::kNoMemory:
      std::snprintf(out, size, "%s for %" PRIu64 " bytes of data", text, fault.declared);
      break;
    case WaveReason::kRatesTooFar:
      std::snprintf(out, size, "%s: %lu Hz and %lu Hz are more than 256 times apart", text,
                    static_cast<unsigned long>(fault.original.SamplesPerSec),
                    static_cast<unsigned long>(fault.rate));
      break;
    case WaveReason::kNotResampled: std::snprintf(out, size, "%s: %s", text, fault.system); break;
    default: std::snprintf(out, size, "%s", text); break;
  }
}

// The rates are named only if they differ. 24-bit stereo brought from 48000 to 44100 gives
// "converted 24-bit stereo at 48000 Hz to 16-bit mono at 44100 Hz".
void DescribeConversion(const WaveFormat& original, std::uint32_t rate, char* out, std::size_t size) {
  char channels[24];
  ChannelText(original.Channels, channels);
  char from[32] = "";
  char to[32] = "";
  if (rate != original.SamplesPerSec) {
    std::snprintf(from, sizeof from, " at %lu Hz", static_cast<unsigned long>(original.SamplesPerSec));
    std::snprintf(to, sizeof to, " at %lu Hz", static_cast<unsigned long>(rate));
  }
  const bool extensible = original.FormatTag == kExtensibleTag;
  // For an extensible format the encoding stands in the sub-format tag, so that is the one
  // compared with IEEE float.
  const bool isFloat = (extensible ? original.SubFormatTag : original.FormatTag) == 3;
  std::snprintf(out, size, "converted %u-bit %s%s%s%s to 16-bit mono%s", unsigned{original.BitsPerSample},
                channels, isFloat ? " float" : "", extensible ? " extensible" : "", from, to);
}

void DescribeFormat(const WaveFormat& format, char* out, std::size_t size) {
  char channels[24];
  ChannelText(format.Channels, channels);
  char encoding[32];
  EncodingText(format, encoding);
  std::snprintf(out, size, "%u-bit %s %s at %lu Hz", unsigned{format.BitsPerSample}, channels, encoding,
                static_cast<unsigned long>(format.SamplesPerSec));
}

bool MemorySource::ReadAt(std::uint64_t pos, void* out, std::size_t n) {
  // Compares n with what is left instead of adding it to pos, which could wrap; the first test
  // keeps the subtraction from going below 0. Reading 0 bytes at the very end succeeds.
  if (pos > size_ || n > size_ - pos) return false;
  if (n > 0) std::memcpy(out, bytes_ + pos, n);
  return true;
}

// Small reads, such as the headers in a chunk search, are served from a buffer that holds
// bufferBytes_ bytes of the file from bufferPos_ on. Larger ones bypass the buffer and leave it as
// it is.
bool FileSource::ReadAt(std::uint64_t pos, void* out, std::size_t n) {
  if (pos > size_ || n > size_ - pos) return false;
  if (n == 0) return true;
  // The data block goes straight into place.
  if (n > kBufferBytes) return ReadRaw(pos, out, n) == static_cast<long long>(n);
  // The request must lie wholly inside the buffer. With 50 bytes held from 100 on, 10 bytes at 140
  // are served from it, while 11 bytes there refill it from 140.
  if (pos < bufferPos_ || pos - bufferPos_ + n > bufferBytes_) {
    const std::uint64_t left = size_ - pos;
    const long long got = ReadRaw(pos, buffer_, left < kBufferBytes ? left : kBufferBytes);
    bufferPos_ = pos;
    // A failed read empties the buffer, so bytes of the old position cannot be taken for those at
    // the new one. A short read keeps what came and fails only if that is less than n.
    bufferBytes_ = got < 0 ? 0 : static_cast<std::size_t>(got);
    if (bufferBytes_ < n) return false;
  }
  std::memcpy(out, buffer_ + (pos - bufferPos_), n);
  return true;
}

namespace {

WaveReason Read(ByteSource& source, std::uint32_t maxSamples, WaveReading reading, TLoadedWave& wave,
                WaveFault& fault) {
  Chunk riff;
  const WaveReason form = FindRiffWave(source, &riff);
  if (form != WaveReason::kLoaded) return Outcome(fault, form);
  const std::uint64_t riffEnd = riff.dataPos + riff.size;

  Chunk fmt;
  // The search starts behind the 4-byte form type, where the first inner chunk stands.
  if (!FindChunk(source, riff.dataPos + 4, riffEnd, kFmtId, &fmt))
    return Outcome(fault, WaveReason::kNoFormatChunk);
  // Zeroed first, so fields that a short chunk does not reach read as 0: a 16-byte chunk gets an
  // extra size of 0. The chunk is reported as cut only if the source ends within the bytes read
  // here.
  std::uint8_t format[kFormatBytes] = {};
  if (!source.ReadAt(fmt.dataPos, format, fmt.size < kFormatBytes ? fmt.size : kFormatBytes))
    return Outcome(fault, WaveReason::kFormatCut);

  Chunk data;
  // AfterChunk wants the start of the chunk's header, while dataPos is behind it, hence the
  // subtraction. A "data" chunk that stands before "fmt " is not found.
  if (!FindChunk(source, AfterChunk(fmt.dataPos - kChunkHeaderBytes, fmt.size), riffEnd, kDataId, &data))
    return Outcome(fault, WaveReason::kNoDataChunk);
  // A size beyond what the file holds fails before anything is allocated.
  const std::uint64_t present = data.dataPos < source.Size() ? source.Size() - data.dataPos : 0;
  // A size that stands for unknown is replaced by the rest of the source, and must be so before
  // the check below, which would call it cut. A source that really holds that many bytes keeps its
  // declared size.
  if (data.size == kUnknownDataBytes && present < data.size) {
    data.size = static_cast<std::uint32_t>(present);
    fault.sizeUnknown = true;
    fault.endBytes = data.size;
  }
  if (data.size > present) return Outcome(fault, WaveReason::kDataCut, data.size, present);
  WaveFormat decoded = DecodeFormat(format);
  decoded.ChunkBytes = fmt.size;
  decoded.SubFormatTag = SubFormatTag(source, fmt, decoded);
  SampleKind kind;
  // Already in the form that is sent. Extensible PCM is not plain even at 16-bit mono, so
  // conversion rewrites its tag to 1.
  const bool plain = decoded.FormatTag == 1 && decoded.BitsPerSample == 16 && decoded.Channels == 1;
  // A rate of 0 has no period to resample from; the format check refuses it.
  const bool resample =
      reading.rate != 0 && decoded.SamplesPerSec != 0 && decoded.SamplesPerSec != reading.rate;
  const std::uint32_t rate = resample ? reading.rate : decoded.SamplesPerSec;
  WaveReason reason;
  // ConvertibleFormat comes last and sets kind only when it returns true, so kind is not used
  // unset. A format it refuses goes to ReadPlain and is left for CheckFormat to name.
  if (reading.convert && (!plain || resample) && ConvertibleFormat(decoded, decoded.SubFormatTag, &kind))
    reason = ReadConverted(source, data, decoded, kind, present, rate, maxSamples, reading.stop, wave, fault);
  else
    reason = ReadPlain(source, data, decoded, present, maxSamples, wave, fault);
  if (reading.findLoop && (reason == WaveReason::kLoaded || reason == WaveReason::kTooLong)) {
    // Searched from the start of the RIFF contents, since "smpl" may stand before or after the
    // data.
    wave.Loop = FindLoop(source, riff.dataPos + 4, riffEnd);
    // The loop describes the wave that is sent.
    if (wave.Loop.search == LoopSearch::kFound && wave.Format.SamplesPerSec != decoded.SamplesPerSec)
      wave.Loop = ResampledLoop(wave.Loop, decoded.SamplesPerSec, wave.Format.SamplesPerSec);
  }
  return reason;
}

}  // namespace

TWaveRead ReadWave(ByteSource& source, std::uint32_t maxSamples, WaveReading reading) {
  TWaveRead read;
  // A read that fails leaves the wave all zero: what it read so far goes.
  if (!Loaded(Read(source, maxSamples, reading, read.wave, read.fault))) read.wave = TLoadedWave{};
  return read;
}

TWaveRead LoadWave(const char* path, std::uint32_t maxSamples, WaveReading reading) {
  TWaveRead read;
  FileSource file;
  // Open has put its reason in the fault, and the wave goes back as it was created.
  if (file.Open(path, &read.fault) != WaveReason::kLoaded) return read;
  return ReadWave(file, maxSamples, reading);
}

// Gives the first mismatch in this order, so 8-bit stereo PCM is reported as kNot16Bits. The
// sub-format is not looked at: extensible PCM that was not converted is kNotPcm.
FormatCheck CheckFormat(const WaveFormat& format) {
  if (format.FormatTag != 1) return FormatCheck::kNotPcm;
  if (format.BitsPerSample != 16) return FormatCheck::kNot16Bits;
  if (format.Channels != 1) return FormatCheck::kNotMono;
  // The transfer divides by the rate for the sample period.
  if (format.SamplesPerSec == 0) return FormatCheck::kNoRate;
  return FormatCheck::kAccepted;
}

// Judges the format the wave has after reading, so a converted wave is checked as 16-bit mono and
// not as what its file held.
FormatCheck CheckWaveFormat(const TLoadedWave& wave) { return CheckFormat(wave.Format); }

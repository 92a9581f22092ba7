#include "wave/wave.h"

#include <cstring>
#include <new>

TLoadedWave LoadedWave;

namespace {

// Chunk ids as they stand in the file; they compare as exact 4-byte values.
constexpr char kRiffId[4] = {'R', 'I', 'F', 'F'};
constexpr char kWaveId[4] = {'W', 'A', 'V', 'E'};
constexpr char kFmtId[4] = {'f', 'm', 't', ' '};
constexpr char kDataId[4] = {'d', 'a', 't', 'a'};

constexpr std::uint64_t kChunkHeaderBytes = 8;  // id, then 32-bit size
constexpr std::size_t kFormatBytes = 18;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

bool SameId(const std::uint8_t* p, const char (&id)[4]) { return std::memcmp(p, id, 4) == 0; }

// Position after a chunk of the given size that starts at pos, pad byte included.
std::uint64_t AfterChunk(std::uint64_t pos, std::uint32_t size) {
  return pos + kChunkHeaderBytes + size + (size & 1u);
}

struct Chunk {
  std::uint64_t dataPos;
  std::uint32_t size;
};

// Searches from pos for the chunk with the given id, passing over others,
// up to end (the RIFF chunk's contents) or the end of the source.
bool FindChunk(ByteSource& source, std::uint64_t pos, std::uint64_t end, const char (&id)[4], Chunk* found) {
  std::uint8_t header[kChunkHeaderBytes];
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

// Finds the first "RIFF" chunk of form type "WAVE" from the start.
bool FindRiffWave(ByteSource& source, Chunk* riff) {
  std::uint64_t pos = 0;
  std::uint8_t header[kChunkHeaderBytes + 4];
  while (source.ReadAt(pos, header, kChunkHeaderBytes)) {
    const std::uint32_t size = Le32(header + 4);
    if (SameId(header, kRiffId) && source.ReadAt(pos + kChunkHeaderBytes, header + 8, 4) &&
        SameId(header + 8, kWaveId)) {
      *riff = Chunk{pos + kChunkHeaderBytes, size};
      return true;
    }
    pos = AfterChunk(pos, size);
  }
  return false;
}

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

}  // namespace

bool MemorySource::ReadAt(std::uint64_t pos, void* out, std::size_t n) {
  if (pos > size_ || n > size_ - pos) return false;
  if (n > 0) std::memcpy(out, bytes_ + pos, n);
  return true;
}

bool FileSource::Open(const char* path) {
  file_.open(path, std::ios::binary);
  if (!file_) return false;
  file_.seekg(0, std::ios::end);
  const std::streamoff end = file_.tellg();
  if (!file_ || end < 0) return false;
  size_ = static_cast<std::uint64_t>(end);
  return true;
}

bool FileSource::ReadAt(std::uint64_t pos, void* out, std::size_t n) {
  if (pos > size_ || n > size_ - pos) return false;
  if (n == 0) return true;
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(pos));
  file_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(file_.gcount()) == n;
}

int ReadWave(ByteSource& source, TLoadedWave& wave) {
  wave = TLoadedWave{};
  Chunk riff;
  if (!FindRiffWave(source, &riff)) return -2;
  const std::uint64_t riffEnd = riff.dataPos + riff.size;

  Chunk fmt;
  if (!FindChunk(source, riff.dataPos + 4, riffEnd, kFmtId, &fmt)) return -2;
  std::uint8_t format[kFormatBytes] = {};
  if (!source.ReadAt(fmt.dataPos, format, fmt.size < kFormatBytes ? fmt.size : kFormatBytes)) return -2;

  Chunk data;
  if (!FindChunk(source, AfterChunk(fmt.dataPos - kChunkHeaderBytes, fmt.size), riffEnd, kDataId, &data))
    return -2;
  // A size beyond what the file holds fails before anything is allocated.
  if (data.dataPos > source.Size() || data.size > source.Size() - data.dataPos) return -2;
  std::uint8_t* block = new (std::nothrow) std::uint8_t[data.size];
  if (block == nullptr) return -2;
  if (!source.ReadAt(data.dataPos, block, data.size)) {
    delete[] block;
    return -2;
  }
  wave.Format = DecodeFormat(format);
  wave.DataBytes = data.size;
  wave.Data = block;
  return 0;
}

int LoadWave(const char* path) {
  FileSource file;
  if (!file.Open(path)) return -1;
  return ReadWave(file, LoadedWave);
}

void FreeWave() {
  delete[] LoadedWave.Data;
  LoadedWave = TLoadedWave{};
}

int CheckFormat(const WaveFormat& format) {
  if (format.FormatTag != 1) return -1;
  if (format.BitsPerSample != 16) return -2;
  if (format.Channels != 1) return -3;
  // The transfer divides by the rate for the sample period.
  if (format.SamplesPerSec == 0) return -4;
  return 0;
}

int CheckWaveFormat() { return CheckFormat(LoadedWave.Format); }

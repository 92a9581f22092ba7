// The wave file reader: a RIFF WAVE file's "fmt " record and "data" bytes,
// read into the one LoadedWave, and the check that the transfer can send it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>

// The first 18 bytes of the "fmt " chunk; fields the chunk does not cover stay 0.
struct WaveFormat {
  std::uint16_t FormatTag;
  std::uint16_t Channels;
  std::uint32_t SamplesPerSec;
  std::uint32_t AvgBytesPerSec;
  std::uint16_t BlockAlign;
  std::uint16_t BitsPerSample;
  std::uint16_t ExtraSize;
};

struct TLoadedWave {
  WaveFormat Format;
  std::uint32_t DataBytes;  // as the "data" chunk declares it, odd or even
  std::uint8_t* Data;       // DataBytes bytes of signed 16-bit little-endian samples
};

extern TLoadedWave LoadedWave;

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

class FileSource : public ByteSource {
 public:
  bool Open(const char* path);
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t pos, void* out, std::size_t n) override;

 private:
  std::ifstream file_;
  std::uint64_t size_ = 0;
};

// 0 read; -2 no RIFF WAVE, no "fmt " or "data" after it, bytes missing or no
// memory. On failure wave is left all zero and holds no block.
int ReadWave(ByteSource& source, TLoadedWave& wave);

// Reads the file at path into LoadedWave: 0, -1 when it does not open, -2 as ReadWave.
int LoadWave(const char* path);

// Releases LoadedWave's data block and zeroes it.
void FreeWave();

// 0 accepted; -1 not PCM, -2 not 16 bits, -3 not mono, -4 sample rate 0.
int CheckFormat(const WaveFormat& format);
int CheckWaveFormat();

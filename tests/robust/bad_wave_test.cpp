// Bad WAV files, each with what the reader and the format check must make
// of it. Every case is read twice, from memory and from a real file, which
// must agree; and no case may ask for more memory than the file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dump/dump_facts.h"
#include "harness.h"
#include "robust_util.h"
#include "wave/wave.h"

namespace {

using namespace robust;

// These constants are built in the order they stand in, and kData and kValid use the ones above
// them. Moving one above what it uses would build it from an empty value.
const Bytes kFmt = Chunk("fmt ", Pcm16Mono());
const Bytes kSamples = {0xE8, 0x03, 0x18, 0xFC, 0xFF, 0x7F, 0x00, 0x80};  // 1000, -1000, 32767, -32768
const Bytes kData = Chunk("data", kSamples);

// 12 bytes of RIFF header, 24 of "fmt ", 8 of "data" header, 8 of samples.
const Bytes kValid = Riff(Cat({kFmt, kData}));

// Stands for any reason other than kLoaded. The table cases tell only success from failure; tests
// that care about the reason look at fault.reason themselves.
constexpr int kLoadFails = -2;
const std::optional<FormatCheck> kNotRead;  // no format check: the load failed

struct Case {
  std::string what;
  Bytes file;
  int read;           // 0 or -2
  FormatCheck check;  // CheckFormat after a read of 0
  // The bytes the wave must hold. Its size is also the DataBytes to expect, so a failing case,
  // with no data, expects 0 there too.
  Bytes data;
};

struct Outcome {
  int read;
  std::optional<FormatCheck> check;
  std::uint32_t dataBytes;
  Bytes data;  // what the wave holds: nothing after a failed read
  // The largest single allocation during the read, not the sum of them.
  std::size_t largest;
};

// largest is a parameter because the caller measures it before this body runs. The copy of the
// data made here would otherwise count as the reader's.
Outcome Of(const TWaveRead& r, std::size_t largest) {
  const int read = r.fault.reason == WaveReason::kLoaded ? 0 : kLoadFails;
  // The format is checked only after a successful read. Two failed reads both have an empty
  // optional, so they compare equal.
  return Outcome{read, read == 0 ? std::optional<FormatCheck>(CheckWaveFormat(r.wave)) : kNotRead,
                 r.wave.DataBytes, r.wave.Data, largest};
}

Outcome FromMemory(const Bytes& file) {
  MemorySource source(file.data(), file.size());
  // Reset right before the read, so that building the file and the source isn't counted.
  ResetLargestAllocation();
  const TWaveRead read = ReadWave(source, kMaxDumpSamples);
  return Of(read, LargestAllocation());
}

Outcome FromFile(const Bytes& file) {
  const std::string path = WriteTemp(file, "case.wav");
  // Reset after the file is written, since writing it allocates as well.
  ResetLargestAllocation();
  const TWaveRead read = LoadWave(path.c_str(), kMaxDumpSamples);
  const Outcome o = Of(read, LargestAllocation());
  std::remove(path.c_str());
  return o;
}

// What reading a file costs besides its data block: the file stream's own
// buffer, measured on a file that holds nothing.
std::size_t FileReaderOverhead() {
  // Measured once, on the first call, and kept for later cases. An empty file has no data block,
  // so what remains is the cost of opening and reading.
  static const std::size_t overhead = FromFile({}).largest;
  return overhead;
}

// Runs one case through both readers. The memory reading is held against the table and the file
// reading against the memory one, so a failure tells whether the reader's rules or its file access
// went wrong.
void Expect(const Case& c) {
  // Adds the name of the case to each failure below, as the cases of a table share the same lines.
  SCOPED_TRACE(c.what);
  const Outcome m = FromMemory(c.file);
  EXPECT_EQ(m.read, c.read);
  EXPECT_EQ(m.check, c.read == 0 ? std::optional<FormatCheck>(c.check) : kNotRead);
  EXPECT_EQ(m.dataBytes, c.data.size());
  EXPECT_EQ(m.data, c.data);
  // The data block is the reader's only allocation.
  EXPECT_LE(m.largest, c.file.size());
  // Stricter than the bound above: a successful read allocates exactly the size of its data, and a
  // failed one nothing, so the sizes have to be checked before memory is asked for.
  EXPECT_EQ(m.largest, c.read == 0 ? c.data.size() : 0);

  const Outcome f = FromFile(c.file);
  EXPECT_EQ(f.read, m.read) << "file and memory disagree";
  EXPECT_EQ(f.check, m.check);
  EXPECT_EQ(f.dataBytes, m.dataBytes);
  EXPECT_EQ(f.data, m.data);
  // The larger of the two counts: for a small file the cost of the file reader can exceed the size
  // of the file, for a big one the data block decides.
  EXPECT_LE(f.largest, std::max(FileReaderOverhead(), c.file.size()));
}

TEST(BadWaveFiles, EveryTruncationOfAValidFileFails) {
  ASSERT_EQ(kValid.size(), 52u);
  Expect({"the whole file", kValid, 0, FormatCheck::kAccepted, kSamples});
  // Cuts of 0 to 51 bytes. Even the longest leaves 7 of the 8 data bytes declared, and a partial
  // data block is a failure, not a shorter wave. The kAccepted in these cases is never looked at,
  // as the read fails.
  for (std::size_t n = 0; n < kValid.size(); ++n)
    Expect({"cut to " + std::to_string(n) + " bytes",
            Bytes(kValid.begin(), kValid.begin() + n),
            kLoadFails,
            FormatCheck::kAccepted,
            {}});
}

TEST(BadWaveFiles, DeclaredSizes) {
  const Bytes chunks = Cat({kFmt, kData});
  // A RIFF size that ends early hides the chunks behind it: 4 + 24 + 4 = 32 stops after the name
  // of the data chunk. One past the end of the file does no harm. For the data chunk only
  // 0xFFFFFFFF means the rest of the file, with the 10 bytes of a later LIST chunk read as
  // samples; 0xFFFFFFFE is an ordinary size that is too large.
  const Case cases[] = {
      {"RIFF size 4: only the form type", RiffSized(4, chunks), kLoadFails, FormatCheck::kAccepted, {}},
      {"RIFF size ends inside the data chunk's header",
       RiffSized(4 + 24 + 4, chunks),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      {"RIFF size 0", RiffSized(0, chunks), kLoadFails, FormatCheck::kAccepted, {}},
      {"RIFF size larger than the file", RiffSized(0x10000, chunks), 0, FormatCheck::kAccepted, kSamples},
      {"RIFF size 0xFFFFFFFF", RiffSized(0xFFFFFFFF, chunks), 0, FormatCheck::kAccepted, kSamples},
      {"data size 0xFFFFFFFF: the rest of the file",
       Riff(Cat({kFmt, ChunkSized("data", 0xFFFFFFFF, kSamples)})), 0, FormatCheck::kAccepted, kSamples},
      {"data size 0xFFFFFFFF, a chunk after it: read as data too",
       Riff(Cat({kFmt, ChunkSized("data", 0xFFFFFFFF, kSamples), Chunk("LIST", {1, 2})})), 0,
       FormatCheck::kAccepted, Cat({kSamples, Chunk("LIST", {1, 2})})},
      {"data size 0xFFFFFFFE",
       Riff(Cat({kFmt, ChunkSized("data", 0xFFFFFFFE, kSamples)})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      {"data size one more than is left",
       Riff(Cat({kFmt, ChunkSized("data", 9, kSamples)})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      {"fmt size 0xFFFFFFFF: data lies inside it",
       Riff(Cat({ChunkSized("fmt ", 0xFFFFFFFF, Pcm16Mono()), kData})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      {"chunk of size 0xFFFFFFFF before fmt",
       Riff(Cat({ChunkSized("JUNK", 0xFFFFFFFF, {1, 2}), kFmt, kData})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      // 12 + 8 + 0xFFFFFFF8 is 2^32 + 12: in 32 bits the walk would come back
      // to this very chunk and never end.
      {"chunk size that wraps a 32-bit position onto itself",
       RiffSized(0xFFFFFFFF, Cat({ChunkSized("JUNK", 0xFFFFFFF8, {}), kFmt, kData})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      {"chunk sizes whose sum passes 4 GB",
       RiffSized(0xFFFFFFFF,
                 Cat({ChunkSized("JUNK", 0x80000000, {}), ChunkSized("LIST", 0x80000000, {}), kFmt, kData})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      {"data size whose end passes 4 GB",
       Riff(Cat({kFmt, ChunkSized("data", 0xFFFFFFF0, kSamples)})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
  };
  for (const Case& c : cases) Expect(c);
}

TEST(BadWaveFiles, ChunkOrder) {
  const Bytes stereo = Chunk("fmt ", FmtBody(1, 2, 22050, 16));
  // Differs from kSamples in length and content, so the result shows which of two data chunks was
  // read.
  const Bytes shortData = Chunk("data", {1, 2, 3, 4});
  // The walk steps over a pad byte after an odd chunk. When it is missing, the d of "data" is
  // taken for the pad and the data chunk is never found. The first fmt chunk counts, then the
  // first data chunk after it; a data chunk before any fmt is passed over.
  const Case cases[] = {
      {"odd chunks before and between",
       Riff(Cat({Chunk("bext", {9}), kFmt, Chunk("LIST", {1, 2, 3}), kData})), 0, FormatCheck::kAccepted,
       kSamples},
      {"odd chunk whose pad byte is missing",
       Riff(Cat({kFmt, ChunkSized("LIST", 3, {'a', 'b', 'c'}), kData})),
       kLoadFails,
       FormatCheck::kAccepted,
       {}},
      {"odd fmt chunk and its pad", Riff(Cat({Chunk("fmt ", Cat({Pcm16Mono(), {0x00, 0x00, 0x7F}})), kData})),
       0, FormatCheck::kAccepted, kSamples},
      {"data before and after fmt: the later one", Riff(Cat({shortData, kFmt, kData})), 0,
       FormatCheck::kAccepted, kSamples},
      {"two fmt chunks, mono first: the first counts", Riff(Cat({kFmt, stereo, kData})), 0,
       FormatCheck::kAccepted, kSamples},
      {"two fmt chunks, stereo first: the first counts", Riff(Cat({stereo, kFmt, kData})), 0,
       FormatCheck::kNotMono, kSamples},
      {"two data chunks: the first counts",
       Riff(Cat({kFmt, shortData, kData})),
       0,
       FormatCheck::kAccepted,
       {1, 2, 3, 4}},
      {"chunks after data are not read", Cat({Riff(Cat({kFmt, kData})), ChunkSized("JUNK", 0xFFFFFFFF, {})}),
       0, FormatCheck::kAccepted, kSamples},
  };
  for (const Case& c : cases) Expect(c);
}

TEST(BadWaveFiles, FormatsAndDataSizes) {
  // 18 bytes up to the extra size of 22, then those 22: 2 + 4 + 2 + 14. The inner format says 1,
  // as PCM does, but the case expects kNotPcm, because the check goes by the outer tag.
  const Bytes extensible = Cat({Le16(0xFFFE), Le16(1), Le32(22050), Le32(44100), Le16(2), Le16(16), Le16(22),
                                Le16(16), Le32(4), Le16(1), Bytes(14, 0xAA)});
  ASSERT_EQ(extensible.size(), 40u);
  const Bytes pcm = Pcm16Mono();
  const auto with = [&](const Bytes& fmtBody, const Bytes& samples) {
    return Riff(Cat({Chunk("fmt ", fmtBody), Chunk("data", samples)}));
  };
  // The cases fix the order of the checks: tag, bits, channels. 32-bit float fails on its tag,
  // 8-bit stereo on its bits. Fields that a short fmt chunk doesn't reach count as 0, so 0 bytes
  // fail on the tag, and 14 bytes, which end before the bits, fail on those. Data of one byte,
  // half a sample, is still read.
  const Case cases[] = {
      {"fmt of 0 bytes", with({}, kSamples), 0, FormatCheck::kNotPcm, kSamples},
      {"fmt of 14 bytes", with(Bytes(pcm.begin(), pcm.begin() + 14), kSamples), 0, FormatCheck::kNot16Bits,
       kSamples},
      {"fmt of 16 bytes", with(Pcm16Mono(), kSamples), 0, FormatCheck::kAccepted, kSamples},
      {"fmt of 18 bytes", with(Cat({Pcm16Mono(), Le16(0)}), kSamples), 0, FormatCheck::kAccepted, kSamples},
      {"fmt of 40 bytes, extensible", with(extensible, kSamples), 0, FormatCheck::kNotPcm, kSamples},
      {"8-bit mono", with(FmtBody(1, 1, 22050, 8), kSamples), 0, FormatCheck::kNot16Bits, kSamples},
      {"8-bit stereo: the bits are tested first", with(FmtBody(1, 2, 22050, 8), kSamples), 0,
       FormatCheck::kNot16Bits, kSamples},
      {"16-bit stereo", with(FmtBody(1, 2, 22050, 16), kSamples), 0, FormatCheck::kNotMono, kSamples},
      {"32-bit float", with(FmtBody(3, 1, 22050, 32), kSamples), 0, FormatCheck::kNotPcm, kSamples},
      {"rate 0", with(Pcm16Mono(0), kSamples), 0, FormatCheck::kNoRate, kSamples},
      {"rate 1", with(Pcm16Mono(1), kSamples), 0, FormatCheck::kAccepted, kSamples},
      {"data of 0 bytes", with(Pcm16Mono(), {}), 0, FormatCheck::kAccepted, {}},
      {"data of 1 byte", with(Pcm16Mono(), {0x7F}), 0, FormatCheck::kAccepted, {0x7F}},
  };
  for (const Case& c : cases) Expect(c);
}

// A wave whose data chunk declares dataBytes, as a sparse file of that size.
std::string SparseWave(std::uint32_t dataBytes) {
  // The header alone is 44 bytes: the data chunk declares its size but has no bytes yet.
  Bytes header = Riff(Cat({kFmt, ChunkSized("data", dataBytes, {})}));
  const std::string path = WriteTemp(header, "sparse.wav");
  // 64-bit sizes on every system (off_t has 32 bits on Windows).
  std::error_code error;
  // The sum is taken in 64 bits: 44 + 0xFFFFFFFF would wrap to 43 in 32 bits and leave a file
  // shorter than its header. The added range reads as zeros, and the caller removes the file.
  std::filesystem::resize_file(path, header.size() + std::uintmax_t{dataBytes}, error);
  EXPECT_FALSE(error) << error.message();
  return path;
}

TEST(BadWaveFiles, NoDeclaredSizeMakesTheReaderHoldMoreThanADumpCarries) {
  // The reader's buffer is part of the reader; only the data block is allocated.
  struct Case {
    const char* what;
    std::uint32_t dataBytes;
    WaveReason reason;
    // The exact largest allocation to expect: 0 for a refused wave, and for the longest one
    // allowed its 2097151 samples of 2 bytes, 4194302.
    std::size_t largest;
  } cases[] = {
      {"4 GB declared and held", 0xFFFFFFFFu, WaveReason::kTooLong, 0},
      {"2097152 samples", 4194304, WaveReason::kTooLong, 0},
      {"2097151 samples: read", 4194302, WaveReason::kLoaded, 4194302},
  };
  for (const Case& c : cases) {
    const std::string path = SparseWave(c.dataBytes);
    ResetLargestAllocation();
    const TWaveRead read = LoadWave(path.c_str(), kMaxDumpSamples);
    EXPECT_EQ(LargestAllocation(), c.largest) << c.what;
    EXPECT_EQ(read.fault.reason, c.reason) << c.what;
    // The declared size is reported for a refused wave too, so that a message can tell how long it
    // was.
    EXPECT_EQ(read.wave.DataBytes, c.dataBytes) << c.what;
    std::remove(path.c_str());
  }
}

TEST(BadWaveFiles, AWholeRunOnA4GBDataChunkRefusesItWithoutReadingIt) {
  const std::string path = SparseWave(0xFFFFFFFFu);
  fake::Script script;
  script.names = {"A"};
  ResetLargestAllocation();
  const testutil::Printed o = testutil::RunLine(script, {path});
  // A bound and not an exact figure, since a whole run also allocates for its options and its
  // output.
  EXPECT_LT(LargestAllocation(), std::size_t{64 * 1024}) << "nothing in proportion to the file";
  EXPECT_EQ(o.result, 3);
  // 0xFFFFFFFF bytes are 2147483647 whole samples; the odd last byte isn't counted.
  EXPECT_EQ(o.err, "wavlift: 2147483647 samples; a sample dump carries at most 2097151\n");
  // Nothing may be sent for a wave that is refused.
  EXPECT_TRUE(fake::Stream(o.calls).empty());
  std::remove(path.c_str());
}

TEST(BadWaveFiles, NoMemoryForTheDataIsAReasonOfItsOwn) {
  const Bytes file = Riff(Cat({kFmt, Chunk("data", Bytes(100000, 1))}));
  MemorySource source(file.data(), file.size());
  // One byte less than the data block needs, so the block itself is refused while smaller
  // allocations still work.
  RefuseAllocationsAbove(99999);
  const TWaveRead read = ReadWave(source, kMaxDumpSamples);
  // The limit is lifted before the checks, because they and the setup of the next run allocate
  // too. It would otherwise also stay in force for later tests.
  RefuseAllocationsAbove(~std::size_t{0});
  EXPECT_EQ(read.fault.reason, WaveReason::kNoMemory);
  // The size asked for is kept in the fault, and the message of the run below quotes it.
  EXPECT_EQ(read.fault.declared, 100000u);
  EXPECT_TRUE(read.wave.Data.empty());

  const std::string path = WriteTemp(file, "nomemory.wav");
  fake::Script script;
  script.names = {"A"};
  RefuseAllocationsAbove(99999);
  const testutil::Printed o = testutil::RunLine(script, {path});
  RefuseAllocationsAbove(~std::size_t{0});
  // A wave that can't be loaded ends the run with 2, whereas one that is too long for a dump ends
  // it with 3.
  EXPECT_EQ(o.result, 2);
  EXPECT_EQ(o.out,
            "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n\nerror: loading wave " +
                path + "\n");
  EXPECT_EQ(o.err, "wavlift: " + path + ": no memory for 100000 bytes of data\n");
  EXPECT_TRUE(fake::Stream(o.calls).empty());
  std::remove(path.c_str());
}

TEST(BadWaveFiles, ConvertingHoldsTheConvertedWaveOnly) {
  // 100,000 frames of 24-bit stereo: 600,000 bytes in, 200,000 out, read
  // a block at a time into a buffer that is not on the heap.
  const Bytes file = Riff(Cat({Chunk("fmt ", FmtBody(1, 2, 22050, 24)), Chunk("data", Bytes(600000, 0x11))}));
  const std::string path = WriteTemp(file, "st24.wav");
  ResetLargestAllocation();
  const TWaveRead read = LoadWave(path.c_str(), kMaxDumpSamples, WaveReading{true, false});
  EXPECT_EQ(read.fault.reason, WaveReason::kLoaded);
  // 100,000 frames of 2 bytes. Holding the source data at any point would show here as 600,000.
  EXPECT_EQ(LargestAllocation(), 200000u);
  EXPECT_TRUE(read.fault.converted);
  EXPECT_EQ(read.wave.DataBytes, 200000u);
  std::remove(path.c_str());
}

}  // namespace

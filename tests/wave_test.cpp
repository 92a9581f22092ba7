/*
 * Checks the reading of wave files at three depths: bytes in memory through ReadWave, files on
 * disk through LoadWave, and whole command-line runs whose exit code, printed text and written
 * stream are compared. The table-driven tests build a file from small byte pieces, read it, and
 * hold the reason, the format fields and the samples against a row that is named when it fails.
 * Texts that describe formats and faults are matched word for word, so new wording in the reader
 * has to be made here too. The tests share constants and helpers but no changing state, and a file
 * on disk is written by the test that reads it.
 */
#include "wave/wave.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "dump/dump_facts.h"
#include "harness.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Id;
using testutil::Le16;
using testutil::Le32;
using testutil::Riff;

// A mono 16-bit PCM file at 22050 Hz holding the samples 1000 and -1000,
// with a 3-byte "LIST" chunk (odd: one pad byte) between "fmt " and "data".
const Bytes kAnnotatedWave = {
    'R',  'I',  'F',  'F',   // RIFF chunk id
    0x32, 0x00, 0x00, 0x00,  // RIFF size: 50 bytes follow
    'W',  'A',  'V',  'E',   // form type
    'f',  'm',  't',  ' ',   // format chunk id (ends with a blank)
    0x10, 0x00, 0x00, 0x00,  // format chunk size: 16
    0x01, 0x00,              // FormatTag 1: PCM
    0x01, 0x00,              // Channels 1
    0x22, 0x56, 0x00, 0x00,  // SamplesPerSec 22050
    0x44, 0xAC, 0x00, 0x00,  // AvgBytesPerSec 44100
    0x02, 0x00,              // BlockAlign 2
    0x10, 0x00,              // BitsPerSample 16
    'L',  'I',  'S',  'T',   // a chunk the reader passes over
    0x03, 0x00, 0x00, 0x00,  // its size: 3, odd
    'a',  'b',  'c',  0x00,  // its data and the pad byte
    'd',  'a',  't',  'a',   // data chunk id
    0x04, 0x00, 0x00, 0x00,  // data size: 4 bytes
    0xE8, 0x03,              // sample 1000
    0x18, 0xFC,              // sample -1000
};

// The outcome of one read, flattened for the checks: data repeats wave.Data so that a test can
// compare the samples directly.
struct Loaded {
  WaveReason result;
  TLoadedWave wave;
  Bytes data;
};

// Runs the reader over bytes in memory with the real sample limit. It judges nothing itself: a
// failed read comes back with its reason and whatever the wave then holds, so tests of broken
// files can use it as well.
Loaded ReadAll(const Bytes& file) {
  MemorySource source(file.data(), file.size());
  TWaveRead read = ReadWave(source, kMaxDumpSamples);
  return Loaded{read.fault.reason, read.wave, read.wave.Data};
}

// The shortest complete format record, 16 bytes without the extra-size field: PCM, mono, 44100 Hz,
// 88200 bytes a second (44100 times 2), 2 bytes a block, 16 bits. Tests cut it or append to it to
// get other chunk sizes.
const Bytes kPcmFormat = Cat({Le16(1), Le16(1), Le32(44100), Le32(88200), Le16(2), Le16(16)});

// The pad byte after the 3-byte chunk belongs to no size field. A reader that did not step over it
// would look for the next chunk id one byte early and miss "data".
TEST(ReadWave, AnnotatedFilePassesOverAnOddChunkAndItsPad) {
  const Loaded l = ReadAll(kAnnotatedWave);
  ASSERT_EQ(l.result, WaveReason::kLoaded);
  EXPECT_EQ(l.wave.Format.FormatTag, 1);
  EXPECT_EQ(l.wave.Format.Channels, 1);
  EXPECT_EQ(l.wave.Format.SamplesPerSec, 22050u);
  EXPECT_EQ(l.wave.Format.AvgBytesPerSec, 44100u);
  EXPECT_EQ(l.wave.Format.BlockAlign, 2);
  EXPECT_EQ(l.wave.Format.BitsPerSample, 16);
  EXPECT_EQ(l.wave.Format.ExtraSize, 0);
  EXPECT_EQ(l.wave.DataBytes, 4u);
  EXPECT_EQ(l.data, Bytes({0xE8, 0x03, 0x18, 0xFC}));
  EXPECT_EQ(CheckFormat(l.wave.Format), FormatCheck::kAccepted);
}

// The format is searched first and the data only after it, which is why a data chunk in front of
// "fmt " counts as absent. The RIFF size bounds the search, not the samples: with 4 + 24 + 8 = 36
// the data header is just inside and its 4 bytes are read beyond the end, while with 28 the header
// itself lies outside and is not found.
TEST(ReadWave, ChunkLayouts) {
  const Bytes data4 = {1, 2, 3, 4};
  struct Case {
    const char* what;
    Bytes file;
    WaveReason result;
    // Does double duty: the expected DataBytes, and how many leading bytes of data4 a loaded wave
    // must hold. A row that loads can therefore only use a prefix of data4, as the odd case does
    // with 1, 2, 3.
    std::uint32_t dataBytes;
  } cases[] = {
      {"empty file", {}, WaveReason::kNotRiffWave, 0},
      {"form type other than WAVE", Cat({Id("RIFF"), Le32(4), Id("AVI ")}), WaveReason::kNotRiffWave, 0},
      {"no RIFF chunk at all", Chunk("JUNK", Bytes(20, 0)), WaveReason::kNotRiffWave, 0},
      {"a chunk before the RIFF chunk",
       Cat({Chunk("JUNK", {1, 2, 3}), Riff(Cat({Chunk("fmt ", kPcmFormat), Chunk("data", data4)}))}),
       WaveReason::kLoaded, 4},
      {"odd chunk before fmt",
       Riff(Cat({Chunk("bext", {9}), Chunk("fmt ", kPcmFormat), Chunk("data", data4)})), WaveReason::kLoaded,
       4},
      {"data before fmt is not found", Riff(Cat({Chunk("data", data4), Chunk("fmt ", kPcmFormat)})),
       WaveReason::kNoDataChunk, 0},
      {"no data chunk", Riff(Chunk("fmt ", kPcmFormat)), WaveReason::kNoDataChunk, 0},
      {"no fmt chunk", Riff(Chunk("data", data4)), WaveReason::kNoFormatChunk, 0},
      {"ids are case-sensitive", Riff(Cat({Chunk("FMT ", kPcmFormat), Chunk("data", data4)})),
       WaveReason::kNoFormatChunk, 0},
      {"data size larger than the file", Riff(Cat({Chunk("fmt ", kPcmFormat), Id("data"), Le32(5), data4})),
       WaveReason::kDataCut, 0},
      {"data size 0", Riff(Cat({Chunk("fmt ", kPcmFormat), Chunk("data", {})})), WaveReason::kLoaded, 0},
      {"odd data size", Riff(Cat({Chunk("fmt ", kPcmFormat), Chunk("data", {1, 2, 3})})), WaveReason::kLoaded,
       3},
      {"data read past the RIFF size",
       Cat({Id("RIFF"), Le32(4 + 24 + 8), Id("WAVE"), Chunk("fmt ", kPcmFormat), Id("data"), Le32(4), data4}),
       WaveReason::kLoaded, 4},
      {"chunks past the RIFF size are not searched",
       Cat({Id("RIFF"), Le32(4 + 24), Id("WAVE"), Chunk("fmt ", kPcmFormat), Chunk("data", data4)}),
       WaveReason::kNoDataChunk, 0},
      {"fmt shorter than its size says",
       Cat({Id("RIFF"), Le32(30), Id("WAVE"), Id("fmt "), Le32(16), Bytes(10, 0)}), WaveReason::kFormatCut,
       0},
  };
  for (const Case& c : cases) {
    const Loaded l = ReadAll(c.file);
    EXPECT_EQ(l.result, c.result) << c.what;
    EXPECT_EQ(l.wave.DataBytes, c.dataBytes) << c.what;
    // A wave that did not load holds no samples.
    const Bytes expected =
        c.result == WaveReason::kLoaded ? Bytes(data4.begin(), data4.begin() + c.dataBytes) : Bytes{};
    // Compared for failed reads too, where the expected block is empty, so samples left over from
    // a read that broke off would show.
    EXPECT_EQ(l.data, expected) << c.what;
  }
}

// A format chunk may be shorter or longer than the record it fills. Missing fields stay zero: 14
// bytes end just before BitsPerSample, which then reads 0 and fails the 16-bit check, though the
// wave itself still loads.
TEST(ReadWave, FormatChunkSizes) {
  // 16 + 2 + 22 = 40 bytes. The extra-size field says 22, and the 0x55 filler after it must turn
  // up neither in the format nor in the samples.
  const Bytes extensible =
      Cat({Le16(0xFFFE), Le16(1), Le32(44100), Le32(88200), Le16(2), Le16(16), Le16(22), Bytes(22, 0x55)});
  struct Case {
    const char* what;
    Bytes fmt;
    std::uint16_t tag, bits, extra;
    FormatCheck check;
  } cases[] = {
      {"16 bytes", kPcmFormat, 1, 16, 0, FormatCheck::kAccepted},
      {"18 bytes", Cat({kPcmFormat, Le16(0)}), 1, 16, 0, FormatCheck::kAccepted},
      {"14 bytes leave BitsPerSample 0", Bytes(kPcmFormat.begin(), kPcmFormat.begin() + 14), 1, 0, 0,
       FormatCheck::kNot16Bits},
      {"0 bytes leave the format zero", {}, 0, 0, 0, FormatCheck::kNotPcm},
      {"40-byte extensible keeps its first 18 bytes", extensible, 0xFFFE, 16, 22, FormatCheck::kNotPcm},
  };
  for (const Case& c : cases) {
    // The two data bytes follow the format chunk directly, so they are found only if the reader
    // moves on by the size the chunk declares, not by the number of bytes it kept.
    const Loaded l = ReadAll(Riff(Cat({Chunk("fmt ", c.fmt), Chunk("data", {7, 8})})));
    ASSERT_EQ(l.result, WaveReason::kLoaded) << c.what;
    EXPECT_EQ(l.wave.Format.FormatTag, c.tag) << c.what;
    EXPECT_EQ(l.wave.Format.BitsPerSample, c.bits) << c.what;
    EXPECT_EQ(l.wave.Format.ExtraSize, c.extra) << c.what;
    EXPECT_EQ(l.data, Bytes({7, 8})) << c.what << ": the unread part of fmt is skipped";
    EXPECT_EQ(CheckFormat(l.wave.Format), c.check) << c.what;
  }
}

// A format record of the fields the check and the descriptions read.
WaveFormat Format(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Fields that are not set stay zero, among them BlockAlign and AvgBytesPerSec. Since such a
  // record can still be accepted, CheckFormat must not come to depend on them without a change
  // here.
  WaveFormat f{};
  f.FormatTag = tag;
  f.Channels = channels;
  f.SamplesPerSec = rate;
  f.BitsPerSample = bits;
  return f;
}

// Rows with two faults fix the order of the checks: 8-bit stereo is reported as not 16 bits, so
// the bits come before the channels, and 32-bit float as not PCM, so the tag comes before the
// bits. A rate of 1 is the lowest that passes.
TEST(CheckFormat, OnlyPcm16BitMonoWithARate) {
  struct Case {
    std::uint16_t tag, channels;
    std::uint32_t rate;
    std::uint16_t bits;
    FormatCheck result;
  } cases[] = {
      {1, 1, 44100, 16, FormatCheck::kAccepted}, {1, 1, 1, 16, FormatCheck::kAccepted},
      {1, 2, 44100, 16, FormatCheck::kNotMono},  {1, 1, 44100, 8, FormatCheck::kNot16Bits},
      {1, 2, 44100, 8, FormatCheck::kNot16Bits}, {3, 1, 44100, 32, FormatCheck::kNotPcm},
      {1, 1, 0, 16, FormatCheck::kNoRate},       {0xFFFE, 1, 44100, 16, FormatCheck::kNotPcm},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckFormat(Format(c.tag, c.channels, c.rate, c.bits)), c.result)
        << c.tag << " " << c.channels << " " << c.rate << " " << c.bits;
  }
}

// The same bytes as in the memory test, now through the file system, so a difference between the
// two points to the file source and not to the chunk walk.
TEST(LoadWave, ReadsARealFile) {
  const std::string path = testutil::WriteTemp(kAnnotatedWave, "load.wav");
  const TWaveRead read = LoadWave(path.c_str(), kMaxDumpSamples);
  ASSERT_TRUE(read.Loaded());
  EXPECT_EQ(read.wave.DataBytes, 4u);
  EXPECT_EQ(read.wave.Data, Bytes({0xE8, 0x03, 0x18, 0xFC}));
  EXPECT_EQ(CheckWaveFormat(read.wave), FormatCheck::kAccepted);
  std::remove(path.c_str());
}

// Dropping the last byte leaves 3 of the 4 declared data bytes. The reader does not hand over the
// 3 it could have read: the data is empty and DataBytes is 0.
TEST(LoadWave, AMissingFileDoesNotOpenAndABrokenOneLoadsNothing) {
  EXPECT_EQ(LoadWave("/nonexistent/folder/kick.wav", kMaxDumpSamples).fault.reason, WaveReason::kDoesNotOpen);
  const Bytes truncated(kAnnotatedWave.begin(), kAnnotatedWave.end() - 1);
  const std::string path = testutil::WriteTemp(truncated, "truncated.wav");
  const TWaveRead read = LoadWave(path.c_str(), kMaxDumpSamples);
  EXPECT_FALSE(read.Loaded());
  EXPECT_EQ(read.fault.reason, WaveReason::kDataCut);
  EXPECT_TRUE(read.wave.Data.empty());
  EXPECT_EQ(read.wave.DataBytes, 0u);
  std::remove(path.c_str());
}

// What a recorder leaves when it stops before it can set the sizes: RIFF
// and "data" both declare 0xFFFFFFFF.
Bytes Unfinished(const Bytes& data, unsigned channels, unsigned bits) {
  Bytes file = testutil::PcmWave(data, 22050, channels, bits);
  // The offsets hold for a 44-byte header: 12 bytes of RIFF header, 24 of format chunk, then the
  // data id at 36 and its size at 40. Bytes 4 to 7 are the RIFF size. Another header layout from
  // PcmWave would put 0xFF in the wrong fields.
  for (const std::size_t at : {4u, 5u, 6u, 7u, 40u, 41u, 42u, 43u}) file[at] = 0xFF;
  return file;
}

// An RF64 file: its sizes in a "ds64" chunk, the 32-bit ones 0xFFFFFFFF.
Bytes Rf64(const Bytes& data) {
  // Three 64-bit numbers, low half first, then a table length of 0: 28 bytes in all. The RIFF size
  // counts 4 for the form type, 36 for this chunk, 24 for the format and 8 for the data header, 72
  // in sum, plus the data. For 600 bytes the numbers are 672, 600 and 300 samples.
  const Bytes ds64 = Cat({Le32(36 + 36 + static_cast<std::uint32_t>(data.size())), Le32(0),
                          Le32(static_cast<std::uint32_t>(data.size())), Le32(0),
                          Le32(static_cast<std::uint32_t>(data.size() / 2)), Le32(0), Le32(0)});
  return Cat({Id("RF64"), Le32(0xFFFFFFFF), Id("WAVE"), Chunk("ds64", ds64), Chunk("fmt ", kPcmFormat),
              Id("data"), Le32(0xFFFFFFFF), data});
}

// Each file of unknown size is run twice, once as the recorder left it and once with its sizes
// set. The two runs must print the same and write the same stream, apart from one warning line
// ahead of the reference's standard error.
TEST(Run, AWaveOfUnknownDataSizeIsReadToTheEndAndAnRf64FileIsRefused) {
  testutil::TempFolder folder;
  Bytes mono, stereo;
  // Gives 300 frames: 600 bytes of mono and, at 6 bytes a frame, 1800 of stereo, the figures the
  // warnings name. The cast keeps the low 16 bits, so the last two mono samples wrap: 298 gives
  // 32878, stored as -32658.
  for (int i = 0; i < 300; ++i) {
    mono = Cat({mono, Le16(static_cast<std::uint16_t>(i * 211 - 30000))});
    stereo = Cat(
        {stereo, Bytes{0, static_cast<std::uint8_t>(i), 0x12, 0x80, static_cast<std::uint8_t>(i * 3), 0}});
  }
  const std::string banner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> options;
    Bytes reference;   // the same wave with its sizes set; empty: refused
    const char* note;  // standard error beside the reference run's lines
  } cases[] = {
      {"16-bit mono", Unfinished(mono, 1, 16), {}, testutil::PcmWave(mono, 22050), "600 bytes"},
      {"16-bit mono, an odd byte at the end",
       Unfinished(Cat({mono, {7}}), 1, 16),
       {},
       testutil::PcmWave(Cat({mono, {7}}), 22050),
       "601 bytes"},
      {"24-bit stereo with -x",
       Unfinished(stereo, 2, 24),
       {"-x"},
       testutil::PcmWave(stereo, 22050, 2, 24),
       "1800 bytes"},
      {"RF64", Rf64(mono), {}, {}, nullptr},
      {"RF64 with -x", Rf64(mono), {"-x"}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.Write("rec.wav", c.file);
    const std::string out = folder.Path() + "/rec.syx";
    // The folder is shared by all rows. Without this, the stream of the row before would still be
    // there, and a refused file would seem to have written something.
    std::remove(out.c_str());
    std::vector<std::string> line = {path, "-w", out};
    line.insert(line.end(), c.options.begin(), c.options.end());
    const testutil::Printed run = testutil::RunLine(fake::Script{}, line);
    // A refused file ends the run with 2. The banner and a short error go to standard output, the
    // reason to standard error, and the folder must hold nothing but the input.
    if (c.reference.empty()) {
      EXPECT_EQ(run.result, 2);
      EXPECT_EQ(run.out, banner + "\nerror: loading wave " + path + "\n");
      EXPECT_EQ(run.err, "wavlift: " + path +
                             ": an RF64 file (the 64-bit form of WAV), which is not read; save it as WAV\n");
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"rec.wav"}) << "nothing written";
      continue;
    }
    // Taken before the second run, which writes to the same path and would replace it.
    const Bytes sent = folder.Read("rec.syx");
    // The reference takes the name of the file it stands for, so the command line is the same and
    // any text with the path in it can be compared as it is.
    folder.Write("rec.wav", c.reference);
    const testutil::Printed reference = testutil::RunLine(fake::Script{}, line);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(run.err, "wavlift: warning: " + path +
                           ": the \"data\" chunk declares 0xFFFFFFFF bytes (a recording that stopped early); "
                           "read to the end of the file: " +
                           c.note + "\n" + reference.err);
    // Two empty streams would pass the comparison that follows.
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(sent, folder.Read("rec.syx")) << "the stream of the wave with its sizes set";
  }
}

// Tags without a name are shown as four hex digits, 0x55 as 0x0055, and channel counts past two as
// a number. Zero bits or a zero rate are printed as they are, since the text is also needed for
// formats that are refused.
TEST(DescribeFormat, TellsWhatTheFileIs) {
  struct Case {
    // Bits come before the rate here, the reverse of the parameters of Format. Rows with the two
    // swapped could still compile.
    std::uint16_t tag, channels, bits;
    std::uint32_t rate;
    const char* text;
  } cases[] = {
      {1, 2, 24, 44100, "24-bit stereo PCM at 44100 Hz"},
      {1, 1, 8, 22050, "8-bit mono PCM at 22050 Hz"},
      {3, 1, 32, 48000, "32-bit mono IEEE float at 48000 Hz"},
      {0xFFFE, 1, 16, 44100, "16-bit mono extensible at 44100 Hz"},
      {7, 1, 8, 8000, "8-bit mono mu-law at 8000 Hz"},
      {0x55, 6, 0, 0, "0-bit 6-channel format tag 0x0055 at 0 Hz"},
  };
  for (const Case& c : cases) {
    char text[96];
    DescribeFormat(Format(c.tag, c.channels, c.rate, c.bits), text, sizeof text);
    EXPECT_EQ(std::string(text), c.text);
  }
}

// The wave is emptied when its data is cut, so the fault is the one place where the two sizes
// survive for the message.
TEST(ReadWave, ACutDataChunkTellsWhatItDeclaresAndWhatIsThere) {
  const Bytes file = Riff(Cat({Chunk("fmt ", kPcmFormat), Id("data"), Le32(4000), Bytes(400, 1)}));
  MemorySource source(file.data(), file.size());
  const TWaveRead read = ReadWave(source, kMaxDumpSamples);
  EXPECT_EQ(read.fault.reason, WaveReason::kDataCut);
  EXPECT_EQ(read.fault.declared, 4000u);
  EXPECT_EQ(read.fault.present, 400u);
  EXPECT_TRUE(read.wave.Data.empty());
}

// Files made on the real file system, removed at the end.
class TempPath {
 public:
  // WriteTemp is used only to get a usable path. The file is removed at once because mkfifo and
  // mkdir fail on a name that exists.
  explicit TempPath(const std::string& name) : path_(testutil::WriteTemp({}, name)) {
    std::remove(path_.c_str());
  }
  // Covers a file, a FIFO or an empty folder at the path. The results are not looked at, so it
  // does no harm if a test never created anything there.
  ~TempPath() {
    std::remove(path_.c_str());
    rmdir(path_.c_str());
  }
  // The pointer lasts only as long as this object, so a table that holds it must not outlive the
  // TempPath.
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A canonical wave header declaring dataBytes, then a sparse file of
// fileBytes in all: the holes read as zeros and take no disk.
void WriteSparseWave(const TempPath& path, std::uint32_t dataBytes, std::uint64_t fileBytes,
                     std::uint32_t rate = 44100) {
  // A wave without samples is all header, which puts the data size in its last 4 bytes. Those are
  // overwritten, while the RIFF size keeps the value for an empty wave.
  Bytes header = testutil::PcmWave({}, rate);
  std::copy_n(Le32(dataBytes).begin(), 4, header.end() - 4);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(header.data(), 1, header.size(), f);
  std::fclose(f);
  // Extends the file with a hole up to the wanted length. A failed assertion leaves only this
  // helper, not the test that called it, which then goes on with the file as it is.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(fileBytes)), 0);
}

std::string Described(const WaveFault& fault) {
  char text[256];  // as the run's reason line has
  DescribeWaveFault(fault, text, sizeof text);
  return text;
}

// Each reason, figures and all, is one line of standard error's kind: its
// own words, lower-case after "wavlift: FILE: ", no full stop, no line break,
// never cut by the run's buffer, with each figure it names.
TEST(WaveReason, EachReasonIsOneLineOfItsOwnWithItsFigures) {
  std::vector<std::string> seen;
  // Relies on the reasons being numbered from 0 without gaps and on kStopped being the last. A
  // reason added behind it would not be visited.
  for (int r = 0; r <= static_cast<int>(WaveReason::kStopped); ++r) {
    WaveFault fault{};
    fault.reason = static_cast<WaveReason>(r);
    // Every figure is filled in for every reason, with values that are easy to find in a text, so
    // that a description that shows a figure it has no business with is caught as well as one that
    // leaves its own out.
    std::snprintf(fault.system, sizeof fault.system, "%s", "the system says why");
    fault.declared = 987654321;
    fault.present = 4321;
    fault.original = Format(1, 1, 768000, 16);
    fault.rate = 2000;
    const std::string text = Described(fault);
    SCOPED_TRACE(r);
    // Has to stop the test: the first and last character are read next, and an empty text has
    // neither.
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(text[0]))) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_LT(text.size(), 200u) << text;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text << ": the text of another reason";
    seen.push_back(text);
    const auto has = [&](const char* figure) { return text.find(figure) != std::string::npos; };
    // A new reason that names a figure needs a case of its own; otherwise it lands in the default,
    // which demands that the declared size, the system's text and the original rate are absent.
    switch (fault.reason) {
      case WaveReason::kDoesNotOpen:
      case WaveReason::kNotResampled: EXPECT_TRUE(has(": the system says why")) << text; break;
      case WaveReason::kDataCut: EXPECT_TRUE(has("987654321") && has("4321")) << text; break;
      case WaveReason::kNoMemory: EXPECT_TRUE(has("987654321")) << text; break;
      case WaveReason::kRatesTooFar: EXPECT_TRUE(has("768000 Hz") && has("2000 Hz")) << text; break;
      default: EXPECT_FALSE(has("987654321") || has("the system says why") || has("768000")) << text; break;
    }
  }
}

// A file read or loaded, and the line that tells why it was not.
TEST(WaveReason, AFileThatIsNotReadSaysWhy) {
  const Bytes pcm = kPcmFormat;
  const struct {
    const char* what;
    Bytes file;
    const char* text;
  } files[] = {
      {"a wave", Riff(Cat({Chunk("fmt ", pcm), Chunk("data", {1, 2})})), "loaded"},
      {"text", {'n', 'o', 't', ' ', 'R', 'I', 'F', 'F'}, "not a RIFF WAVE file"},
      {"RF64", Cat({Id("RF64"), Le32(0xFFFFFFFFu), Id("WAVE"), Chunk("fmt ", pcm)}),
       "an RF64 file (the 64-bit form of WAV), which is not read; save it as WAV"},
      {"no format", Riff(Chunk("data", {1, 2})), "no \"fmt \" chunk"},
      {"format cut",
       Cat({Id("RIFF"), Le32(100), Id("WAVE"), Id("fmt "), Le32(16), Bytes(pcm.begin(), pcm.begin() + 8)}),
       "the \"fmt \" chunk is cut short"},
      {"no data", Riff(Chunk("fmt ", pcm)), "no \"data\" chunk after the \"fmt \" chunk"},
      {"data cut", Riff(Cat({Chunk("fmt ", pcm), Id("data"), Le32(4000), Bytes(400, 1)})),
       "the \"data\" chunk is cut short: it declares 4000 bytes, the file holds 400"},
  };
  for (const auto& f : files) {
    MemorySource source(f.file.data(), f.file.size());
    EXPECT_EQ(Described(ReadWave(source, kMaxDumpSamples).fault), f.text) << f.what;
  }
  const TempPath long4g("4g.wav");
  // The file really is as long as it declares, 44 + 4294967295 bytes, so the size is taken at its
  // word and the wave fails for its length, not for being cut.
  WriteSparseWave(long4g, 0xFFFFFFFFu, 44 + 0xFFFFFFFFull);
  const struct {
    const char* path;
    const char* text;
  } paths[] = {
      {"/nonexistent/folder/kick.wav", "does not open: No such file or directory"},
      {"/dev/null", "not a regular file"},
      {long4g.c_str(), "more samples than a sample dump can announce"},
  };
  for (const auto& p : paths) EXPECT_EQ(Described(LoadWave(p.path, kMaxDumpSamples).fault), p.text) << p.path;
}

// The faults no file brings about here: memory, the resampler, a stop.
TEST(WaveReason, AFaultOfTheMachineSaysWhatFailed) {
  const auto fault = [](WaveReason reason) {
    WaveFault f{};
    f.reason = reason;
    return f;
  };
  WaveFault memory = fault(WaveReason::kNoMemory);
  // The largest block the sample limit lets through: 2097151 samples of 2 bytes.
  memory.declared = 4194302;
  WaveFault far = fault(WaveReason::kRatesTooFar);
  // 768000 / 2000 = 384, beyond the factor of 256 that the text names.
  far.original = Format(1, 1, 768000, 16);
  far.rate = 2000;
  WaveFault library = fault(WaveReason::kNotResampled);
  // The library's message is passed on unchanged, its own full stop included.
  std::snprintf(library.system, sizeof library.system, "%s", "Malloc failed.");
  const struct {
    WaveFault fault;
    const char* text;
  } cases[] = {
      {memory, "no memory for 4194302 bytes of data"},
      {far, "cannot be resampled: 768000 Hz and 2000 Hz are more than 256 times apart"},
      {library, "libsamplerate did not resample it: Malloc failed."},
      {fault(WaveReason::kStopped), "stopped while it was resampled"},
  };
  for (const auto& c : cases) EXPECT_EQ(Described(c.fault), c.text);
}

// Only a path that does not open carries the system's text. The others exist but are not regular
// files, so there is no system error to quote and the field stays empty.
TEST(LoadWave, OnlyARegularFileIsRead) {
  const TempPath fifo("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const TempPath folder("folder.wav");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    const char* path;
    WaveReason reason;
    const char* system;
  } cases[] = {
      {"/nonexistent/folder/kick.wav", WaveReason::kDoesNotOpen, "No such file or directory"},
      {fifo.c_str(), WaveReason::kNotAFile, ""},
      {folder.c_str(), WaveReason::kNotAFile, ""},
      {"/dev/null", WaveReason::kNotAFile, ""},
  };
  for (const Case& c : cases) {
    // A blocking open of the FIFO would wait for a writer; the test then
    // becomes that writer, so that it fails instead of hanging.
    std::future<TWaveRead> load =
        std::async(std::launch::async, [&] { return LoadWave(c.path, kMaxDumpSamples); });
    // Five seconds is only the limit for calling the open blocked; a load that returns is picked
    // up as soon as it is ready.
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the open blocked";
      // O_NONBLOCK keeps the rescue from hanging too: opening a FIFO for writing fails at once if
      // no reader waits. If the loader is waiting, this lets its open return, and the get below
      // can finish.
      const int writer = open(c.path, O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    const TWaveRead read = load.get();
    EXPECT_EQ(read.fault.reason, c.reason) << c.path;
    EXPECT_EQ(std::string(read.fault.system), c.system) << c.path;
    EXPECT_TRUE(read.wave.Data.empty()) << c.path;
  }
}

// 0xFFFFFFFF means an unknown size only when the file is shorter than that: 4096 - 44 = 4052 bytes
// are then taken as the data. One less, 0xFFFFFFFE, is an ordinary size and the file counts as
// cut. The limit is in whole samples, so 4194303 bytes pass as 2097151 samples and a lone byte,
// and one byte more is too long.
TEST(LoadWave, DeclaredSizesOnSparseFiles) {
  const std::uint64_t header = 44;
  struct Case {
    const char* what;
    std::uint32_t dataBytes;
    std::uint64_t fileBytes;
    WaveReason reason;
    bool read;           // the data block holds the (zero) samples
    std::uint32_t held;  // DataBytes of a wave that loaded
    bool sizeUnknown;    // 0xFFFFFFFF read as the rest of the file
  } cases[] = {
      {"4 KB declaring 4 GB - 1", 0xFFFFFFFEu, 4096, WaveReason::kDataCut, false, 0, false},
      {"4 KB declaring 0xFFFFFFFF: the rest of the file", 0xFFFFFFFFu, 4096, WaveReason::kLoaded, true, 4052,
       true},
      {"4 GB declaring 0xFFFFFFFF", 0xFFFFFFFFu, header + 0xFFFFFFFFu, WaveReason::kTooLong, false,
       0xFFFFFFFFu, false},
      {"8 MB declaring 0xFFFFFFFF", 0xFFFFFFFFu, header + 8388608, WaveReason::kTooLong, false, 8388608,
       true},
      {"2097151 samples", 4194302, header + 4194302, WaveReason::kLoaded, true, 4194302, false},
      {"2097151 samples and a lone byte", 4194303, header + 4194303, WaveReason::kLoaded, true, 4194303,
       false},
      {"2097152 samples", 4194304, header + 4194304, WaveReason::kTooLong, false, 4194304, false},
  };
  for (const Case& c : cases) {
    const TempPath path("sparse.wav");
    WriteSparseWave(path, c.dataBytes, c.fileBytes);
    const TWaveRead read = LoadWave(path.c_str(), kMaxDumpSamples);
    EXPECT_EQ(read.fault.reason, c.reason) << c.what;
    if (c.reason == WaveReason::kDataCut) {
      EXPECT_EQ(read.fault.declared, c.dataBytes) << c.what;
      EXPECT_EQ(read.fault.present, c.fileBytes - header) << c.what;
    }
    // A wave that is too long still reports its size here although its data block stays empty, so
    // DataBytes alone does not tell that samples can be read.
    EXPECT_EQ(read.wave.DataBytes, c.held) << c.what;
    EXPECT_EQ(read.fault.sizeUnknown, c.sizeUnknown) << c.what;
    // The size found by reading to the end is given only for the unknown case, and also when that
    // size then proves too long, as with the 8 MB file.
    EXPECT_EQ(read.fault.endBytes, c.sizeUnknown ? c.held : 0u) << c.what;
    EXPECT_EQ(read.wave.Data.size(), c.read ? c.held : 0u) << c.what;
    // Looks at the first and last byte only if the block has the expected size, since the indexes
    // would otherwise run outside it.
    if (c.read && read.wave.Data.size() == c.held) {
      EXPECT_EQ(read.wave.Data[0], 0) << c.what;
      EXPECT_EQ(read.wave.Data[c.held - 1], 0) << c.what;
    }
    if (read.Loaded()) {
      EXPECT_EQ(CheckWaveFormat(read.wave), FormatCheck::kAccepted) << c.what;
    }
  }
}

TEST(LoadWave, AQuarterGigabyteOfZerosIsNoRiffWave) {
  // Every 8 bytes read as a chunk of size 0: the walk passes 33,554,432 of
  // them. How fast: bench figure 6.
  const TempPath path("zeros.wav");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // 256 << 20 is 268435456 bytes, all of it a hole, without any header.
  ASSERT_EQ(truncate(path.c_str(), 256 << 20), 0);
  const TWaveRead read = LoadWave(path.c_str(), kMaxDumpSamples);
  // Running out of chunks is reported as no RIFF file, not as a cut one, and the walk has to come
  // to an end although no chunk has any content.
  EXPECT_EQ(read.fault.reason, WaveReason::kNotRiffWave);
  EXPECT_TRUE(read.wave.Data.empty());
}

TEST(FileSource, ReadsAcrossItsBufferAsTheFileHoldsIt) {
  // 200,000 bytes: past the 64 KB buffer, and reads that straddle its end.
  Bytes bytes(200000);
  // i * 13 alone repeats every 256 bytes, so a read from the wrong block would look right. The
  // second term shifts the pattern every 512 bytes: 64 KB further on it adds 128, and each byte
  // differs.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  const std::string path = testutil::WriteTemp(bytes, "source.bin");
  FileSource file;
  WaveFault fault{};
  ASSERT_EQ(file.Open(path.c_str(), &fault), WaveReason::kLoaded);
  EXPECT_EQ(file.Size(), bytes.size());
  // Offsets are chosen around 65536 and the end. 65530 + 12 crosses the buffer's edge, 199992 + 8
  // ends exactly at the file's end, and 199993 + 8 is one byte too far. Reading 0 bytes is fine at
  // 200000 but not at 200001. The last rows go back to earlier offsets, so a buffer filled further
  // on must not be mistaken for them.
  struct Read {
    std::uint64_t pos;
    std::size_t n;
    bool ok;
  } reads[] = {
      {0, 8, true},      {65530, 12, true},  {8, 65536, true},  {100000, 70000, true},
      {199992, 8, true}, {199993, 8, false}, {200000, 0, true}, {200001, 0, false},
      {3, 199997, true}, {65536, 8, true},   {0, 1, true},
  };
  for (const Read& r : reads) {
    Bytes out(r.n);
    EXPECT_EQ(file.ReadAt(r.pos, out.data(), r.n), r.ok) << r.pos << " " << r.n;
    // After a failed read nothing is asked of the buffer's content.
    if (r.ok) {
      EXPECT_EQ(out, Bytes(bytes.begin() + static_cast<long>(r.pos),
                           bytes.begin() + static_cast<long>(r.pos + r.n)))
          << r.pos << " " << r.n;
    }
  }
  std::remove(path.c_str());
}

}  // namespace

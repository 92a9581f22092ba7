// -u: the loop, replay mode and pitch of a "smpl" chunk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/sample_settings.h"
#include "app/settings.h"
#include "dump/dump_facts.h"
#include "harness.h"
#include "test_util.h"
#include "wave/wave.h"

namespace {

using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Id;
using testutil::Le32;
using testutil::Riff;

// One channel of 16-bit samples at 22050 Hz. With its 8-byte chunk header this takes 24 bytes and
// kData takes 2008, which the hand-made RIFF size further down counts on.
const Bytes kFmt = Chunk("fmt ", Cat({testutil::Le16(1), testutil::Le16(1), Le32(22050), Le32(44100),
                                      testutil::Le16(2), testutil::Le16(16)}));
const Bytes kData = Chunk("data", Bytes(2000, 0));  // 1000 samples

// A "smpl" body: tuning, then each loop as {type, start, end}.
Bytes Smpl(std::uint32_t unity, std::uint32_t fraction,
           const std::vector<std::vector<std::uint32_t>>& loops) {
  // Nine 32-bit fields make a 36-byte header, with the loop count in the eighth. A loop adds 24
  // bytes, so a body with one loop is 60 bytes, the size that the cut-short cases declare by hand.
  Bytes body = Cat({Le32(0), Le32(0), Le32(45351), Le32(unity), Le32(fraction), Le32(0), Le32(0),
                    Le32(static_cast<std::uint32_t>(loops.size())), Le32(0)});
  // The end is the loop's last sample, not the one after it: {0, 100, 899} is 800 samples long.
  // Each inner list needs three values, as they are read by index without a check.
  for (const auto& l : loops)
    body = Cat({body, Le32(0), Le32(l[0]), Le32(l[1]), Le32(l[2]), Le32(0), Le32(0)});
  return body;
}

// Expects the wave itself to load, so the cases below also state that a short or missing "smpl"
// chunk does not make the read fail.
WaveLoop LoopOf(const Bytes& file, bool findLoop = true) {
  MemorySource source(file.data(), file.size());
  const TWaveRead read = ReadWave(source, kMaxDumpSamples, WaveReading{false, findLoop});
  EXPECT_EQ(read.fault.reason, WaveReason::kLoaded);
  return read.wave.Loop;
}

// The line with "-w out.syx" in the folder after it: what it says, without a port.
testutil::Printed RunWritingInto(const testutil::TempFolder& folder, std::vector<std::string> line) {
  line.insert(line.end(), {"-w", folder.Path() + "/out.syx"});
  return testutil::RunLine(fake::Script{}, line);
}

// A loop needs the 36-byte header and 24 whole bytes after it. 30 bytes stop inside the header and
// 40 inside the loop, so both give kCut, while a whole header that counts 0 loops gives kNoLoop.
// Without kFound the values are all 0, the unity note too, although the chunk of the "no loop"
// case holds 60.
TEST(ReadWave, FindsTheFirstLoopOfASmplChunk) {
  const Bytes one = Smpl(60, 0, {{0, 100, 899}});
  // The last two cases hold the same 50 of 60 declared bytes and differ in the RIFF size: 4 + 24 +
  // 2008 + 68 takes the chunk in, so it is kCut, while the size from Riff ends before it.
  struct Case {
    const char* what;
    Bytes file;
    LoopSearch search;
    std::uint32_t type, start, end, unity;
  } cases[] = {
      {"after data", Riff(Cat({kFmt, kData, Chunk("smpl", one)})), LoopSearch::kFound, 0, 100, 899, 60},
      {"before fmt", Riff(Cat({Chunk("smpl", one), kFmt, kData})), LoopSearch::kFound, 0, 100, 899, 60},
      {"odd-sized, its pad passed over",
       Riff(
           Cat({Chunk("JUNK", {1, 2, 3}), kFmt, kData, Chunk("smpl", Cat({Smpl(72, 0, {{1, 5, 6}}), {7}}))})),
       LoopSearch::kFound, 1, 5, 6, 72},
      {"two loops: the first",
       Riff(Cat({kFmt, kData, Chunk("smpl", Smpl(60, 0, {{2, 10, 20}, {0, 30, 40}}))})), LoopSearch::kFound,
       2, 10, 20, 60},
      {"no loop", Riff(Cat({kFmt, kData, Chunk("smpl", Smpl(60, 0, {}))})), LoopSearch::kNoLoop, 0, 0, 0, 0},
      {"no smpl chunk", Riff(Cat({kFmt, kData})), LoopSearch::kNoChunk, 0, 0, 0, 0},
      {"shorter than its header", Riff(Cat({kFmt, kData, Chunk("smpl", Bytes(30, 0))})), LoopSearch::kCut, 0,
       0, 0, 0},
      {"a loop counted but not there",
       Riff(Cat({kFmt, kData, Chunk("smpl", Bytes(one.begin(), one.begin() + 40))})), LoopSearch::kCut, 0, 0,
       0, 0},
      {"cut short by the end of the file",
       Cat({Riff(Cat({kFmt, kData})), Id("smpl"), Le32(60), Bytes(one.begin(), one.begin() + 50)}),
       LoopSearch::kNoChunk, 0, 0, 0, 0},  // past the RIFF size: not searched
      {"cut short inside the RIFF form",
       Cat({Id("RIFF"), Le32(4 + 24 + 2008 + 68), Id("WAVE"), kFmt, kData, Id("smpl"), Le32(60),
            Bytes(one.begin(), one.begin() + 50)}),
       LoopSearch::kCut, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const WaveLoop loop = LoopOf(c.file);
    EXPECT_EQ(loop.search, c.search) << c.what;
    EXPECT_EQ(loop.type, c.type) << c.what;
    EXPECT_EQ(loop.start, c.start) << c.what;
    EXPECT_EQ(loop.end, c.end) << c.what;
    EXPECT_EQ(loop.unityNote, c.unity) << c.what;
  }
  EXPECT_EQ(LoopOf(Riff(Cat({kFmt, kData, Chunk("smpl", one)})), false).search, LoopSearch::kNotLooked)
      << "without -u nothing is looked for";
}

// The end point is the loop's end plus one, and the length is that minus the start: 100 to 899
// gives 900 and 800. Types 0 and 2 set 'L' and 1 sets 'A'; type 7 leaves the mode alone. A bit in
// given protects its value from the loop.
TEST(UseSampleLoop, TakesWhatTheCommandLineLeft) {
  struct Case {
    const char* what;
    // Initialised as search, unity note, fraction, type, start, end. Pitch has 16 steps to a note
    // and the fraction is a part of 2^32, so a step is 1 << 28. Note 23 and 15 steps give 23 * 16
    // + 15 = 383, below the lowest pitch of 384, so the setting stays as it was.
    WaveLoop loop;
    unsigned given;
    std::int32_t end, loopLength;
    char replay;
    // The fraction is rounded to the nearest step: 1 << 27 is half a step and turns 960 into 961,
    // one less leaves 960.
    std::int32_t pitch;
  } cases[] = {
      {"forward loop at C3", {LoopSearch::kFound, 60, 0, 0, 100, 899}, 0, 900, 800, 'L', 960},
      {"alternating", {LoopSearch::kFound, 60, 0, 1, 0, 9}, 0, 10, 10, 'A', 960},
      {"backward plays as a loop", {LoopSearch::kFound, 60, 0, 2, 0, 9}, 0, 10, 10, 'L', 960},
      {"another type keeps the replay mode", {LoopSearch::kFound, 60, 0, 7, 0, 9}, 0, 10, 10, 'O', 960},
      {"383 is outside", {LoopSearch::kFound, 23, 15u << 28, 0, 0, 9}, 0, 10, 10, 'L', 960},
      {"384", {LoopSearch::kFound, 24, 0, 0, 0, 9}, 0, 10, 10, 'L', 384},
      {"1536", {LoopSearch::kFound, 96, 0, 0, 0, 9}, 0, 10, 10, 'L', 1536},
      {"1537 is outside", {LoopSearch::kFound, 96, 1u << 28, 0, 0, 9}, 0, 10, 10, 'L', 960},
      {"half a step rounds up", {LoopSearch::kFound, 60, 1u << 27, 0, 0, 9}, 0, 10, 10, 'L', 961},
      {"just under half a step", {LoopSearch::kFound, 60, (1u << 27) - 1, 0, 0, 9}, 0, 10, 10, 'L', 960},
      {"the command line wins",
       {LoopSearch::kFound, 72, 0, 1, 100, 899},
       kGivenEnd | kGivenLoop | kGivenReplay | kGivenPitch,
       500,
       50,
       'O',
       1000},
      {"a start past the end", {LoopSearch::kFound, 60, 0, 0, 50, 9}, 0, 10, 0, 'L', 960},
      {"a start just after the end: length 0", {LoopSearch::kFound, 60, 0, 0, 10, 9}, 0, 10, 0, 'L', 960},
      {"no loop", {LoopSearch::kNoChunk, 72, 0, 1, 100, 899}, 0, 500, 50, 'O', 1000},
  };
  for (const Case& c : cases) {
    TDumpSettings s{};
    s.wavefile = "loop.wav";
    s.smpEnd = 500;
    s.smpLoop = 50;
    s.replay = 'O';
    s.smpPitch = 1000;
    // Cases that take the loop start from 0, 0 and 960, so a refused pitch shows as 960. The
    // others start from 500, 50 and 1000, which no loop here yields, so a wrong overwrite shows.
    if (c.given == 0 && c.loop.search == LoopSearch::kFound) {
      s.smpEnd = 0;
      s.smpLoop = 0;
      s.smpPitch = 960;
    }
    s.given = c.given;
    TLoadedWave wave;
    wave.Loop = c.loop;
    testutil::StdoutCapture err(stderr);
    UseSampleLoop(s, wave);
    const std::string said = err.Text();
    EXPECT_EQ(s.smpEnd, c.end) << c.what;
    EXPECT_EQ(s.smpLoop, c.loopLength) << c.what;
    EXPECT_EQ(s.replay, c.replay) << c.what;
    EXPECT_EQ(s.smpPitch, c.pitch) << c.what;
    // A start at the end plus one makes an empty loop without a warning: 10 > 9 + 1 is false. The
    // text has 50 and 9 written in, so another case with a crossed loop must use these numbers or
    // build its own text.
    const std::string expected = c.loop.search != LoopSearch::kFound
                                     ? "wavlift: loop.wav: no \"smpl\" chunk; -u takes nothing from it\n"
                                 : c.loop.start > c.loop.end + 1
                                     ? "wavlift: warning: loop.wav: the \"smpl\" loop starts at 50, after "
                                       "its end 9; loop length 0 is used\n"
                                     : "";
    EXPECT_EQ(said, expected) << c.what;
  }
}

// A bit is set for a value that was accepted, not for an option that was typed. -r x, -p 2000 and
// -e 0 leave theirs clear, so the loop can still supply the value, while -p 960 sets its bit
// although 960 is also the default.
TEST(ParseCommandLine, WhatMinusULeavesAsGiven) {
  struct Case {
    std::vector<std::string> line;
    bool useLoop;
    unsigned given;
  } cases[] = {
      {{"kick.wav"}, false, 0},
      {{"kick.wav", "-u"}, true, 0},
      {{"kick.wav", "-USELOOP", "-e", "10", "-l", "4"}, true, kGivenEnd | kGivenLoop},
      {{"kick.wav", "-u", "-r", "o"}, true, kGivenReplay},
      {{"kick.wav", "-u", "-r", "x"}, true, 0},
      {{"kick.wav", "-u", "-p", "960"}, true, kGivenPitch},
      {{"kick.wav", "-u", "-p", "2000"}, true, 0},
      {{"kick.wav", "-u", "-e", "0"}, true, 0},
  };
  for (const Case& c : cases) {
    const testutil::Parsed parsed = testutil::ParseLine(c.line);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.settings.useLoop, c.useLoop) << ::testing::PrintToString(c.line);
    EXPECT_EQ(parsed.settings.given, c.given) << ::testing::PrintToString(c.line);
  }
}

// Note 62 gives pitch 62 * 16 = 992. With -e 950 the length stays 800, because it is worked out
// from the loop's own end and not from the end point on the command line. A file without the chunk
// keeps the defaults and the run still returns 0.
TEST(Run, MinusUTakesTheLoopIntoTheReportAndTheSampleHeader) {
  const std::string path = testutil::WriteTemp(
      Riff(Cat({kFmt, kData, Chunk("smpl", Smpl(62, 0, {{1, 100, 899}}))})), "looped.wav");
  const std::string bare = testutil::WriteTemp(Riff(Cat({kFmt, kData})), "bare.wav");
  fake::Script script;
  script.names = {"A"};
  struct Case {
    std::vector<std::string> args;
    std::string report;
    std::string err;
  } cases[] = {
      {{path, "-u"},
       "       bytes: 2000             samples: 1000                pitch: 992         \n"
       " replay mode: Alternating     reversed: no               loudness: 0           \n"
       "sample start: 0             sample end: 900           loop-length: 800         \n",
       ""},
      {{path, "-u", "-e", "950", "-p", "900"},
       "       bytes: 2000             samples: 1000                pitch: 900         \n"
       " replay mode: Alternating     reversed: no               loudness: 0           \n"
       "sample start: 0             sample end: 950           loop-length: 800         \n",
       ""},
      {{path},
       "       bytes: 2000             samples: 1000                pitch: 960         \n"
       " replay mode: One shot        reversed: no               loudness: 0           \n"
       "sample start: 0             sample end: 1000          loop-length: 0           \n",
       ""},
      {{bare, "-u"},
       "       bytes: 2000             samples: 1000                pitch: 960         \n"
       " replay mode: One shot        reversed: no               loudness: 0           \n"
       "sample start: 0             sample end: 1000          loop-length: 0           \n",
       "wavlift: " + bare + ": no \"smpl\" chunk; -u takes nothing from it\n"},
  };
  for (const Case& c : cases) {
    const testutil::Printed o = testutil::RunLine(script, c.args);
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find("\n\n" + c.report + "\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, c.err);
  }
  // Reached even when a case fails, as the loop above uses EXPECT and not ASSERT, so the temporary
  // files are removed.
  std::remove(path.c_str());
  std::remove(bare.c_str());
}

// What the report shows of the points.
std::string PointsLine(int start, int end, int loop) {
  // An int takes at most 11 characters and is padded to 12, so the line is 80 characters with its
  // newline and fits.
  char line[128];
  std::snprintf(line, sizeof line, "sample start: %-12i  sample end: %-12i  loop-length: %-12i\n", start, end,
                loop);
  return line;
}

// Start is fitted first, then end against the fitted start, then loop length against both. So -s
// 99999 -e 5 falls back to start 0 and keeps end 5, while -s 500 -e 5 loses its end. The length is
// compared like a position: with -s 100 the default 0 lies below the start and becomes 996, four
// under the end.
TEST(Run, PointsThatFittingMovesWarnWithTheValueGivenAndTheValueUsed) {
  testutil::TempFolder folder;
  // 1000 samples; loops past the wave's end and with the start after the end.
  const std::string plain = folder.Write("plain.wav", Riff(Cat({kFmt, kData})));
  // End 4999 becomes end point 5000 and length 5000 - 100 = 4900. Both are past the wave, so each
  // is fitted with its own warning.
  const std::string past =
      folder.Write("past.wav", Riff(Cat({kFmt, kData, Chunk("smpl", Smpl(60, 0, {{0, 100, 4999}}))})));
  // The crossed loop gives end point 500 and length 0. As 0 lies within 0 to 500, fitting adds no
  // second warning.
  const std::string crossed =
      folder.Write("crossed.wav", Riff(Cat({kFmt, kData, Chunk("smpl", Smpl(60, 0, {{0, 800, 499}}))})));
  const std::string w = "wavlift: warning: ";
  const struct {
    std::vector<std::string> args;
    std::string points;
    std::string err;
  } cases[] = {
      // Defaults that fitting moves say nothing.
      {{plain}, PointsLine(0, 1000, 0), ""},
      {{plain, "-s", "100"}, PointsLine(100, 1000, 996), ""},
      {{plain, "-s", "100", "-e", "900", "-l", "500"}, PointsLine(100, 900, 500), ""},
      {{plain, "-s", "999", "-l", "999"}, PointsLine(999, 1000, 999), ""},
      {{plain, "-s", "99999", "-e", "5"},
       PointsLine(0, 5, 0),
       w + plain + ": -s 99999: not below the wave's 1000 samples; start point 0 is used\n"},
      {{plain, "-s", "500", "-e", "5"},
       PointsLine(500, 1000, 996),
       w + plain + ": -e 5: before the start point 500; end point 1000 is used\n"},
      {{plain, "-e", "5000"},
       PointsLine(0, 1000, 0),
       w + plain + ": -e 5000: past the wave's 1000 samples; end point 1000 is used\n"},
      {{plain, "-l", "5000"},
       PointsLine(0, 1000, 996),
       w + plain +
           ": -l 5000: not between the start point 0 and the end point 1000; loop length 996 is used\n"},
      {{plain, "-s", "1000", "-e", "1001", "-l", "2"},
       PointsLine(0, 1000, 2),
       w + plain + ": -s 1000: not below the wave's 1000 samples; start point 0 is used\n" + w + plain +
           ": -e 1001: past the wave's 1000 samples; end point 1000 is used\n"},
      // -u: the loop's own values, named as the loop's.
      {{past, "-u"},
       PointsLine(0, 1000, 996),
       w + past + ": the \"smpl\" loop's end 5000 is past the wave's 1000 samples; end point 1000 is used\n" +
           w + past +
           ": the \"smpl\" loop's length 4900 is not between the start point 0 and the end point 1000; loop "
           "length 996 is used\n"},
      {{past, "-u", "-e", "900", "-l", "100"}, PointsLine(0, 900, 100), ""},
      {{crossed, "-u"},
       PointsLine(0, 500, 0),
       w + crossed + ": the \"smpl\" loop starts at 800, after its end 499; loop length 0 is used\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testutil::Printed o = RunWritingInto(folder, c.args);
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find("\n" + c.points + "\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, c.err);
  }
}

// The limit is 10 bytes. Nine letters and a two-byte character make 11, so the cut steps back and
// keeps 9. The check for printable ASCII sees the name after the cut, so a character that was cut
// away brings no second warning. A tab counts as outside the range.
TEST(Run, ANameIsCutBetweenCharactersAndNonAsciiWarns) {
  testutil::TempFolder folder;
  const std::string plain = folder.Write("plain.wav", Riff(Cat({kFmt, kData})));
  // Eleven bytes, of which the final s is cut. A name taken from the file is shortened without the
  // "longer than 10" warning. In such literals a hex escape takes in all hex digits that follow,
  // so the next character must not be one.
  const std::string accented = folder.Write("Caf\xC3\xA9 Drums.wav", Riff(Cat({kFmt, kData})));
  const std::string shown = "\"Caf\xC3\xA9 Drum\": bytes outside printable ASCII";
  const std::string w = "wavlift: warning: ";
  const std::string tail = ", which the sampler does not show as typed\n";
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string err;
  } cases[] = {
      {{plain, "-a", "Bass Drum"}, "Bass Drum", ""},
      {{plain, "-a", "Caf\xC3\xA9"},
       "Caf\xC3\xA9",
       w + "sample name \"Caf\xC3\xA9\": bytes outside printable ASCII" + tail},
      {{plain, "-a", "Tab\there"},
       "Tab\there",
       w + "sample name \"Tab\there\": bytes outside printable ASCII" + tail},
      // 11 bytes: the cut would split the last character, which goes whole.
      {{plain, "-a", "abcdefghi\xC3\xA9"},
       "abcdefghi",
       w + "-a abcdefghi\xC3\xA9: longer than 10 characters; the sample name is \"abcdefghi\"\n"},
      {{plain, "-a", "abcdefgh\xE2\x82\xAC"},
       "abcdefgh",
       w + "-a abcdefgh\xE2\x82\xAC: longer than 10 characters; the sample name is \"abcdefgh\"\n"},
      {{plain, "-a", "abcdefg\xE2\x82\xAC"},
       "abcdefg\xE2\x82\xAC",
       w + "sample name \"abcdefg\xE2\x82\xAC\": bytes outside printable ASCII" + tail},
      // A byte that starts no character is one of its own.
      {{plain, "-a", "abcdefghi\xC3x"},
       "abcdefghi\xC3",
       w + "-a abcdefghi\xC3x: longer than 10 characters; the sample name is \"abcdefghi\xC3\"\n" + w +
           "sample name \"abcdefghi\xC3\": bytes outside printable ASCII" + tail},
      // The default name from the file, cut between characters too.
      {{accented}, "Caf\xC3\xA9 Drum", w + "sample name " + shown + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testutil::Printed o = RunWritingInto(folder, c.args);
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find(" as [1] \"" + c.name + "\"\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace

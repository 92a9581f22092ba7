/*
 * Runs the command line parser on tables of argument lists, then checks the two steps that work on
 * its result: SampleSettings, which derives the settings of one file of a run, and FitPoints,
 * which fits start, end and loop to the wave's length. ParseLine returns the parser's result code,
 * the filled TDumpSettings and what was printed on standard output and standard error. A result of
 * 1 means the run goes on, 0 that the help screen was shown instead. Most tables hold only the
 * arguments after the file, and their loops put "kick.wav" in front, since the first argument is
 * the file by position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "app/sample_settings.h"
#include "app/settings.h"
#include "harness.h"
#include "wave/wave.h"

namespace {

using testutil::ParseLine;

// FieldsOffDefault answers with text about fields that differ from their defaults, so the empty
// string means that none does. The second argument is the sample name to expect, because the name
// is taken from the file when there is no -a.
TEST(ParseCommandLine, DefaultsForAFileAlone) {
  const testutil::Parsed parsed = ParseLine({"kick.wav"});
  ASSERT_EQ(parsed.result, 1);
  EXPECT_EQ(parsed.settings.wavefile, "kick.wav");
  EXPECT_EQ(testutil::FieldsOffDefault(parsed.settings, "kick"), "");
}

// Result 0 covers two roads to the same screen: help asked for at any position, and a first
// argument that cannot be the wave file. The name of 125 letters plus ".wav" has 129 characters,
// one more than the limit of 128; AcceptedFileArguments holds the 128 that still pass.
TEST(ParseCommandLine, HelpAndUnacceptableFilesShowTheHelpScreenAndWriteNothing) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"kick.aif"},
      {"kick.wav.bak"},
      {"kick"},
      {""},
      {"kick.wav", "-h"},
      {"kick.wav", "-HELP"},
      {"-?", "kick.wav"},
      {"kick.wav", "-a", "-h"},  // a value position is scanned too
      {"-m", "1", "kick.wav"},   // entry 1 is always the file
      {"kick.wav", "--help"},    // as other programs take it
      {"--HELP"},
      {"kick.wav", "--h"},
      {"kick.wav", "--help", "--version"},  // the first counts
      {std::string(125, 'a') + ".wav"},
  };
  for (const auto& line : lines) {
    const testutil::Parsed p = ParseLine(line);
    EXPECT_EQ(p.result, 0) << ::testing::PrintToString(line);
    EXPECT_NE(p.out.find("\nUse: wavlift wavefile"), std::string::npos);
    // 4242 is the value the field has before the parse. Finding it again shows that the parser
    // returned before it stored even a default, which for this field would be 1.
    EXPECT_EQ(p.settings.smpNumber, 4242) << "a field was written";
  }
}

// Result and help screen are the same for a bad file as for -h, so standard error is what tells
// the two apart. An explicit request for help or for the version silences the complaint even when
// the file argument is unacceptable: "snare.wv" with --help prints no reason.
TEST(ParseCommandLine, AnUnacceptableFileArgumentTellsWhyOnStandardError) {
  const std::string tooLong = std::string(125, 'a') + ".wav";
  struct Case {
    // The whole argument list this time, the file included, because the file argument is what
    // varies.
    std::vector<std::string> line;
    std::string err;
  } cases[] = {
      {{}, "wavlift: no wave file given: the first argument names it\n"},
      {{""}, "wavlift: no wave file given: the first argument names it\n"},
      {{"kick.aif"}, "wavlift: kick.aif: the wave file's name does not end in .wav\n"},
      {{"-m", "1", "kick.wav"}, "wavlift: -m: the wave file's name does not end in .wav\n"},
      {{"snare.wv", "--help"}, ""},
      {{"snare.wv", "--version"}, ""},
      {{tooLong}, "wavlift: the wave file's name is longer than 128 characters\n"},
      // Help asked for is no fault, whatever the file argument.
      {{"-h"}, ""},
      {{"kick.aif", "-?"}, ""},
      {{tooLong, "-HELP"}, ""},
      {{"kick.wav"}, ""},
  };
  for (const Case& c : cases) {
    const testutil::Parsed p = ParseLine(c.line);
    EXPECT_EQ(p.err, c.err) << ::testing::PrintToString(c.line);
  }
}

// The flag is looked for in each position after the file, even where the word is the value of
// another option: in "-a -x" the -x is the sample name and still turns conversion on. The word
// must match whole, in either case, so -xx does not count.
TEST(ParseCommandLine, ConvertIsAFlagOfItsOwn) {
  const struct {
    std::vector<std::string> line;
    bool convert;
  } cases[] = {
      {{"kick.wav"}, false},
      {{"kick.wav", "-x"}, true},
      {{"kick.wav", "-CONVERT", "-n", "3"}, true},
      {{"kick.wav", "-a", "-x"}, true},  // every option scans every argument
      {{"-x.wav"}, false},               // entry 1 is the file
      {{"kick.wav", "-xx"}, false},
  };
  for (const auto& c : cases) {
    const testutil::Parsed parsed = ParseLine(c.line);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.settings.convert, c.convert) << ::testing::PrintToString(c.line);
  }
}

// The ending is compared without regard to case, and a name that is nothing but the ending is
// enough. 124 letters plus ".wav" make exactly 128 characters, the longest first file that is
// taken.
TEST(ParseCommandLine, AcceptedFileArguments) {
  for (const std::string& file :
       std::vector<std::string>{"KICK.WAV", ".wav", "a.Wav", std::string(124, 'a') + ".wav"}) {
    const testutil::Parsed p = ParseLine({file});
    EXPECT_EQ(p.result, 1) << file;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(std::string(p.settings.wavefile), file);
  }
}

struct OptionCase {
  std::vector<std::string> args;  // after the file argument
  // A pointer to member lets one table check different fields: the row names the field and the
  // loop applies it to the parsed settings.
  std::int32_t TDumpSettings::*field;
  std::int32_t expected;
};

// Number parsing takes leading blanks and a sign, reads digits up to the first other character and
// keeps the low 32 bits. A value outside an option's range falls back to the default and is not
// clamped: -p 1537 gives 960, not 1536, and -o 51 gives 0, not 50. Wrapping needs its second row,
// since 4294967297 wraps to 1, which is also the default of smpNumber, while 4294967296 gives 0
// and so proves that the wrap took place.
TEST(ParseCommandLine, NumberOptions) {
  const OptionCase cases[] = {
      {{}, &TDumpSettings::smpNumber, 1},
      {{"-n", "0"}, &TDumpSettings::smpNumber, 0},  // the sampler's first place
      {{"-n", "-0"}, &TDumpSettings::smpNumber, 0},
      {{"-n", "x"}, &TDumpSettings::smpNumber, 1},
      {{"-n"}, &TDumpSettings::smpNumber, 1},
      {{"-n", ""}, &TDumpSettings::smpNumber, 1},
      {{"-n", "abc", "-n", "7"}, &TDumpSettings::smpNumber, 1},  // the first match ends the scan
      {{"-n", "5", "-n", "7"}, &TDumpSettings::smpNumber, 5},
      {{"-NUMBER", "12abc"}, &TDumpSettings::smpNumber, 12},
      {{"-n", "+5"}, &TDumpSettings::smpNumber, 5},
      {{"-n", "  \t-7"}, &TDumpSettings::smpNumber, -7},
      {{"-n", "0x10"}, &TDumpSettings::smpNumber, 0},
      {{"-n", "4294967297"}, &TDumpSettings::smpNumber, 1},                // 2^32 + 1 wraps
      {{"-n", "4294967296"}, &TDumpSettings::smpNumber, 0},                // 2^32 wraps to 0
      {{"-n", "2147483648"}, &TDumpSettings::smpNumber, -2147483647 - 1},  // 2^31 wraps
      {{"-num", "5"}, &TDumpSettings::smpNumber, 1},                       // shortened words match nothing
      {{"-m|-midiport", "3"}, &TDumpSettings::midiPort, 0},  // the help screen's column is no word
      {{"-midiport|", "3"}, &TDumpSettings::midiPort, 0},
      {{"-m"}, &TDumpSettings::midiPort, 0},
      {{"-m", "-1"}, &TDumpSettings::midiPort, -1},
      {{"-midiport", "3"}, &TDumpSettings::midiPort, 3},
      {{"-s", "-5"}, &TDumpSettings::smpStart, 0},
      {{"-start", "100"}, &TDumpSettings::smpStart, 100},
      {{"-e", "-1"}, &TDumpSettings::smpEnd, 0},
      {{"-l", "-9"}, &TDumpSettings::smpLoop, 0},
      {{"-loop", "10"}, &TDumpSettings::smpLoop, 10},
      {{"-p", "0"}, &TDumpSettings::smpPitch, 960},
      {{"-p", "384"}, &TDumpSettings::smpPitch, 384},
      {{"-p", "1536"}, &TDumpSettings::smpPitch, 1536},
      {{"-p", "383"}, &TDumpSettings::smpPitch, 960},
      {{"-pitch", "1537"}, &TDumpSettings::smpPitch, 960},
      {{"-o", "0"}, &TDumpSettings::smpLoudness, 0},
      {{"-o", "-50"}, &TDumpSettings::smpLoudness, -50},
      {{"-loud", "50"}, &TDumpSettings::smpLoudness, 50},
      {{"-o", "51"}, &TDumpSettings::smpLoudness, 0},
      {{"-o", "-51"}, &TDumpSettings::smpLoudness, 0},
      {{"-a", "-p", "1000"}, &TDumpSettings::smpPitch, 1000},  // a value is also an option word
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> args = c.args;
    // The file has to go in at the front; appended, it would leave an option word in the file's
    // position and the parse would end with result 0.
    args.insert(args.begin(), "kick.wav");
    const testutil::Parsed parsed = ParseLine(args);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.settings.*(c.field), c.expected) << ::testing::PrintToString(c.args);
  }
}

// A replay value counts only as a single letter O, L or A in either case, and anything else gives
// 'O'; so "loop" does not mean L. Reverse and crossfade are switched on by "yes" or "1" as whole
// words, which is why "y" leaves them off.
TEST(ParseCommandLine, LetterOptions) {
  struct Case {
    std::vector<std::string> args;
    // Reverse is stored as a letter, 'R' for on and 'N' for off, while crossfade is stored as a
    // number, 255 for on and 0 for off.
    char replay, reverse;
    std::uint8_t crossfade;
  } cases[] = {
      {{"-r", "l"}, 'L', 'N', 0},   {{"-replay", "A"}, 'A', 'N', 0}, {{"-r", "loop"}, 'O', 'N', 0},
      {{"-r", "o"}, 'O', 'N', 0},   {{"-r"}, 'O', 'N', 0},           {{"-v", "1"}, 'O', 'R', 0},
      {{"-v", "Yes"}, 'O', 'R', 0}, {{"-v", "y"}, 'O', 'N', 0},      {{"-REVERSE", "yes"}, 'O', 'R', 0},
      {{"-v", "no"}, 'O', 'N', 0},  {{"-c", "yes"}, 'O', 'N', 255},  {{"-crossfade", "1"}, 'O', 'N', 255},
      {{"-c", "0"}, 'O', 'N', 0},   {{"-c"}, 'O', 'N', 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kick.wav");
    const testutil::Parsed parsed = ParseLine(args);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.settings.replay, c.replay) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.settings.reverse, c.reverse) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.settings.crossfade, c.crossfade) << ::testing::PrintToString(c.args);
  }
}

// Without -a the name is what follows the last slash or backslash, less the .wav ending, cut to 10
// characters: "Snare drum 01" becomes "Snare drum". A dot inside the name stays. A given -a wins
// even when its value is missing, which leaves the name empty. The cut does not trim, so "Bass
// Drum Long Name" keeps the blank in tenth place.
TEST(ParseCommandLine, SampleName) {
  struct Case {
    // These rows begin with the file itself, since the default name comes from it; the loop adds
    // nothing in front.
    std::vector<std::string> args;
    const char* name;
  } cases[] = {
      {{"C:\\samples\\Snare drum 01.wav"}, "Snare drum"},
      {{"kick.WAV"}, "kick"},
      {{"my.kick.wav"}, "my.kick"},
      {{".wav"}, ""},
      {{"samples/kick.wav"}, "kick"},  // the slash separates folders here too
      {{"C:/sounds/kick.wav"}, "kick"},
      {{"kick.wav", "-a"}, ""},
      {{"kick.wav", "-a", "Bass Drum Long Name"}, "Bass Drum "},
      {{"kick.wav", "-NAME", "MiXeD"}, "MiXeD"},
  };
  for (const Case& c : cases) {
    const testutil::Parsed parsed = ParseLine(c.args);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_STREQ(parsed.settings.samplename, c.name) << ::testing::PrintToString(c.args);
  }
}

// The bare word "junk" and the valueless -x stand between the options to show that neither ends
// the scan nor shifts which word an option takes as its value.
TEST(ParseCommandLine, OptionsStandAnywhereAfterTheFileAndUnknownArgumentsAreIgnored) {
  const testutil::Parsed parsed = ParseLine({"kick.wav", "junk", "-p", "1000", "-x", "-n", "3", "-s", "7"});
  ASSERT_EQ(parsed.result, 1);
  EXPECT_EQ(parsed.settings.smpPitch, 1000);
  EXPECT_EQ(parsed.settings.smpNumber, 3);
  EXPECT_EQ(parsed.settings.smpStart, 7);
}

// The flag and the name are separate fields because an empty name has two meanings: no -w at all,
// or a -w whose value is missing or empty. Only writeToFile tells them apart, so code that tests
// the name alone would miss the second.
TEST(ParseCommandLine, WriteOption) {
  struct Case {
    std::vector<std::string> args;  // after the file argument
    bool write;
    const char* file;
  } cases[] = {
      {{}, false, ""},
      {{"-w", "kick.syx"}, true, "kick.syx"},
      {{"-WRITE", "Out File.syx"}, true, "Out File.syx"},
      {{"-w", "a.syx", "-write", "b.syx"}, true, "a.syx"},  // the first one counts
      {{"-w"}, true, ""},                                   // last: a file that cannot be created
      {{"-w", ""}, true, ""},
      {{"-wr", "x.syx"}, false, ""},  // never abbreviated
      {{"-a", "-w", "x.syx"}, true, "x.syx"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kick.wav");
    const testutil::Parsed parsed = ParseLine(args);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.settings.writeToFile, c.write) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.settings.outputFile, c.file) << ::testing::PrintToString(c.args);
  }
}

// Further files are the bare words that are not in the place of an option's value. Position
// decides, not the look of the word: "7" after -x is a file because -x takes no value, while
// "x.wav" after -a is a name. The limit of 128 characters and the .wav ending hold for the first
// file only, so a 129 character name and "hat.wav.bak" are kept here as they stand.
TEST(ParseCommandLine, FurtherWaveFiles) {
  const std::string longest = std::string(124, 'b') + ".wav";
  struct Case {
    std::vector<std::string> args;  // after the file argument
    std::vector<std::string> files;
    // The first file's sample name is checked along with the list, because the same word can be a
    // file in one position and the value of -a in another.
    const char* name;
  } cases[] = {
      {{"snare.wav", "HAT.WAV", "-n", "4"}, {"snare.wav", "HAT.WAV"}, "kick"},
      {{"-a", "x.wav"}, {}, "x.wav"},                  // a value, not a file
      {{"-m", "1", "-m", "x.wav"}, {}, "kick"},        // an ignored value all the same
      {{"x.wav", "-a", "x.wav"}, {"x.wav"}, "x.wav"},  // by position: a file, then a name
      {{"snare.wav", "-a", "snare.wav", "-w", "o.syx"}, {"snare.wav"}, "snare.wav"},
      {{"-a", "-n", "x.wav"}, {}, "-n"},  // after a word, even one that is a value
      {{"-x", "a.wav", "-c", "yes", "b.Wav"}, {"a.wav", "b.Wav"}, "kick"},  // -x takes no value
      {{"kick.wav"}, {"kick.wav"}, "kick"},                                 // the first file again
      {{"-w", "out.wav", "hat.wav"}, {"hat.wav"}, "kick"},
      // By position, whatever the name and its length.
      {{longest, "c" + longest, "hat.wav.bak", "hat"},
       {longest, "c" + longest, "hat.wav.bak", "hat"},
       "kick"},
      {{"snare.wv", "hat.wav", "-n", "4"}, {"snare.wv", "hat.wav"}, "kick"},
      {{"snare.aiff", "-x", "7", ""}, {"snare.aiff", "7", ""}, "kick"},
      {{std::string(300, 'p') + "/x.wav"}, {std::string(300, 'p') + "/x.wav"}, "kick"},
      // A word beginning with '-' is none, nor the value after a mistyped word.
      {{"--number", "5", "-port", "3", "-nmae", "Bass"}, {}, "kick"},
      {{"-zzz", "x.wv", "-n=5", "y.wv", "-", "z.wv"}, {"x.wv", "y.wv", "z.wv"}, "kick"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kick.wav");
    const testutil::Parsed parsed = ParseLine(args);
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(parsed.settings.moreFiles, c.files) << ::testing::PrintToString(c.args);
    EXPECT_STREQ(parsed.settings.samplename, c.name) << ::testing::PrintToString(c.args);
  }
}

// Warnings leave the result at 1 and standard output empty; they only tell which value is used in
// place of the one typed. They come in the order of the arguments. A zero is judged by the
// option's range: "-n 0" and "-m 0" are silent, while "-p 0" warns because 0 lies outside 384 to
// 1536. Changing a default or a range in the parser means changing these texts too.
TEST(ParseCommandLine, IgnoredWordsAndValuesNotTakenWarnOnStandardError) {
  const std::string w = "wavlift: warning: ";
  struct Case {
    std::vector<std::string> args;  // after the file argument
    std::string err;
  } cases[] = {
      {{"--number", "5", "-port", "3"},
       w + "--number is not an option; ignored (sample number: -n)\n" + w +
           "-port is not an option; ignored (ports: -m)\n"},
      {{"---help"}, w + "---help is not an option; ignored (help: -h)\n"},
      {{"-pich", "1000", "-nmae", "x", "-zzz", "-"},
       w + "-pich is not an option; ignored (pitch: -p)\n" + w +
           "-nmae is not an option; ignored (sample name: -a)\n" + w + "-zzz is not an option; ignored\n" +
           w + "- is not an option; ignored\n"},
      {{"-loo"}, w + "-loo is not an option; ignored (loop length: -l, smpl loop: -u)\n"},
      {{"-n=5", "-W=Out.syx", "-x=1"},
       w + "-n=5 is not an option; ignored (sample number: -n 5)\n" + w +
           "-W=Out.syx is not an option; ignored (output file: -w Out.syx)\n" + w +
           "-x=1 is not an option; ignored (conversion: -x)\n"},
      // Values, by position: a name, a loudness, an ignored repeat's.
      {{"-a", "-port", "-o", "-5", "-m", "1", "-m", "-bad"},
       w + "-m -bad: the option is given more than once; the first, -m 1, is used\n"},
      {{"-n", "x"}, w + "-n x: not a number; sample number 1 is used\n"},
      {{"-N", "-m", "3"}, w + "-N -m: not a number; sample number 1 is used\n"},
      {{"-m"}, w + "-m: no value; port 0 is used\n"},
      {{"-n", "0", "-p", "0", "-e", "0", "-m", "0", "-s", "+7"},
       w + "-p 0: 0 counts as no value; pitch 960 is used\n"},
      {{"-n", "0x10"}, w + "-n 0x10: read as 0\n"},
      {{"-o", "60", "-s", "-5", "-p", "12abc", "-l", "5.5", "-midiport", "0x10", "-e", "4294967297"},
       w + "-o 60: out of range; loudness 0 is used\n" + w + "-s -5: out of range; start point 0 is used\n" +
           w + "-p 12abc: out of range; pitch 960 is used\n" + w + "-l 5.5: read as 5\n" + w +
           "-midiport 0x10: read as 0\n" + w + "-e 4294967297: read as 1\n"},
      {{"-e", "x"}, w + "-e x: not a number; the end of the wave is used\n"},
      {{"-r", "loop", "-v", "y", "-c"},
       w + "-r loop: not O, L or A; replay mode O is used\n" + w +
           "-v y: not no, yes, 0 or 1; reverse no is used\n" + w + "-c: no value; crossfade no is used\n"},
      {{"-r", "a", "-v", "NO", "-c", "Yes"}, ""},
      {{"-a", "Bass Drum Long Name"},
       w + "-a Bass Drum Long Name: longer than 10 characters; the sample name is \"Bass Drum \"\n"},
      {{"-a"}, w + "-a: no value; the sample name is empty\n"},
      {{"-a", ""}, ""},
      // The first match counts, and only its value is looked at; a repeat
      // names it, in whichever spelling.
      {{"-n", "5", "-n", "x"}, w + "-n x: the option is given more than once; the first, -n 5, is used\n"},
      {{"-a", "", "-NAME", "Bass", "-w", "a.syx", "-write"},
       w + "-NAME Bass: the option is given more than once; the first, -a \"\", is used\n" + w +
           "-write: the option is given more than once; the first, -w a.syx, is used\n"},
      {{"-x", "-x", "-u", "-useloop"}, ""},  // a flag twice is the flag
      {{"-a", "-n", "x.wav"}, w + "-n x.wav: not a number; sample number 1 is used\n"},
      {{"-w", "out.syx", "-x", "-u", "-m", "1", "-n", "3", "-s", "100", "-e", "2000", "-l", "50", "-p",
        "1000"},
       ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kick.wav");
    const testutil::Parsed p = ParseLine(args);
    EXPECT_EQ(p.result, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.err, c.err) << ::testing::PrintToString(c.args);
  }
  // The help screen, shown for -h, says nothing of the rest.
  EXPECT_EQ(ParseLine({"kick.wav", "-port", "-n", "x", "-h"}).err, "");
}

// The file at index i gets the given number plus i, and only index 0 keeps the name from -a; the
// others are named after their own files. The start value 2147483647 makes index 1 wrap to the
// lowest 32-bit number and index 2 to the one after it. Options such as the pitch are shared by
// the whole run.
TEST(SampleSettings, NumbersCountOnAndFurtherFilesAreNamedAfterThemselves) {
  const testutil::Parsed parsed = ParseLine(
      {"kick.wav", "drums/Snare drum 01.wav", "hat.wav", "-a", "First", "-n", "2147483647", "-p", "1000"});
  ASSERT_EQ(parsed.result, 1);
  // The same unchanged settings go into each call, so the numbers count from the given one and not
  // from the previous file's.
  const TDumpSettings given = parsed.settings;
  const struct {
    std::size_t index;
    const char* file;
    const char* name;
    std::int32_t number;
  } cases[] = {
      {0, "kick.wav", "First", 2147483647},
      {1, "drums/Snare drum 01.wav", "Snare drum", -2147483647 - 1},  // counts on past 2^31 - 1 by wrapping
      {2, "hat.wav", "hat", -2147483647},
  };
  for (const auto& c : cases) {
    const TDumpSettings s = SampleSettings(given, c.index);
    EXPECT_EQ(s.wavefile, c.file) << c.index;
    EXPECT_STREQ(s.samplename, c.name) << c.index;
    EXPECT_EQ(s.smpNumber, c.number) << c.index;
    EXPECT_EQ(s.smpPitch, 1000) << c.index;
  }
}

// The sample count is dataBytes / 2, rounded down: 2001 bytes give 1000. A start at or past the
// count becomes 0. An end of 0, past the count or before the start becomes the count. A loop
// outside start to end becomes end - 4: with start 100 and end 1000, loop 0 turns into 996. With
// no whole sample the end is 0, so a loop of 10 becomes -4, and callers have to expect a negative
// value.
TEST(FitPoints, FitsStartEndAndLoopToTheSampleCount) {
  struct Case {
    std::uint32_t dataBytes;
    std::int32_t start, end, loop;
    std::int32_t fittedStart, fittedEnd, fittedLoop;
  } cases[] = {
      {2000, 0, 0, 0, 0, 1000, 0},
      {2000, 2000, 0, 0, 0, 1000, 0},
      {2000, 0, 5000, 0, 0, 1000, 0},
      {2000, 100, 0, 0, 100, 1000, 996},
      {2000, 100, 50, 0, 100, 1000, 996},
      {2000, 0, 500, 900, 0, 500, 496},
      {2000, 999, 0, 999, 999, 1000, 999},
      {2000, 1000, 0, 0, 0, 1000, 0},
      {1, 0, 0, 10, 0, 0, -4},
      {0, 5, 5, 0, 0, 0, 0},
      {2001, 0, 1000, 1000, 0, 1000, 1000},
  };
  for (const Case& c : cases) {
    // The braces set the other fields to zero, so the result depends on nothing but the row's
    // three points and the byte count.
    TDumpSettings s{};
    s.smpStart = c.start;
    s.smpEnd = c.end;
    s.smpLoop = c.loop;
    FitPoints(s, c.dataBytes);
    EXPECT_EQ(s.smpStart, c.fittedStart) << c.dataBytes << " " << c.start << " " << c.end << " " << c.loop;
    EXPECT_EQ(s.smpEnd, c.fittedEnd) << c.dataBytes << " " << c.start << " " << c.end << " " << c.loop;
    EXPECT_EQ(s.smpLoop, c.fittedLoop) << c.dataBytes << " " << c.start << " " << c.end << " " << c.loop;
  }
}

}  // namespace

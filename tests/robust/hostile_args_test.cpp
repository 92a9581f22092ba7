// Command lines no user should type, and what the parser must make of them:
// a defined setting or the help screen, never a crash or a read past an
// argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/settings.h"
#include "harness.h"
#include "robust_util.h"

namespace {

using testutil::Parsed;

Parsed Parse(std::vector<std::string> args) { return testutil::ParseLine(std::move(args)); }

// Result 0 and the usage text are not enough: smpNumber must also still read 4242. A line that
// parses without a number for -n ends with 1 there, so 4242 shows that neither the default nor a
// value from the line reached the settings.
bool HelpShown(const Parsed& p) {
  return p.result == 0 && p.out.find("\nUse: wavlift wavefile") != std::string::npos &&
         p.settings.smpNumber == 4242;
}

// 10^30 is 2^30 times 5^30, and 5^30 leaves 1 when divided by 4. Modulo 2^32 the power is
// therefore 2^30 = 1073741824, and the thirty nines are one less, 1073741823.
const std::string kDigits30 = std::string(30, '9');  // 10^30 - 1
// A ninth of the number above, so its remainder modulo 2^32 is the one that times 9 gives
// 1073741823: 119304647.
const std::string kOnes30 = std::string(30, '1');

TEST(HostileCommandLines, HelpScreenCases) {
  // The names in the first two rows have 10,004 and 10,000 characters. In the fifth row -n 5
  // stands before the help word and must still not reach smpNumber, as HelpShown wants 4242.
  const std::vector<std::vector<std::string>> lines = {
      {std::string(10000, 'a') + ".wav"},
      {std::string(9996, 'a') + ".WAV", "-n", "3"},
      {""},
      {"", "kick.wav"},
      {"kick.wav", "-a", "x", "-n", "5", "-H"},
      {"\xE9.wav\x80"},
      {".wa"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(HelpShown(Parse(lines[i]))) << i;
}

TEST(HostileCommandLines, LongArguments) {
  const std::string longValue(10000, 'x');
  const auto p1 = Parse({"kick.wav", "-a", "Bass" + longValue});
  ASSERT_EQ(p1.result, 1);
  // The name keeps ten characters: the four of Bass and six of the x's.
  EXPECT_STREQ(p1.settings.samplename, "Bassxxxxxx");

  // 10,000 nines wrap to 2^32 - 1, that is -1.
  const auto p2 = Parse({"kick.wav", "-n", std::string(10000, '9'), "-r", "L" + longValue});
  ASSERT_EQ(p2.result, 1);
  EXPECT_EQ(p2.settings.smpNumber, -1);
  // The whole value has to match: an L with 10,000 characters behind it does not count as L.
  EXPECT_EQ(p2.settings.replay, 'O');

  // 124 letters and .wav make 128 characters, a length the parser must still take whole. The
  // sample name comes from the same argument, without its ending and cut to ten.
  const std::string file = std::string(124, 'k') + ".wav";
  const auto p3 = Parse({file, "-p", std::string(10000, ' ') + "500"});
  ASSERT_EQ(p3.result, 1);
  EXPECT_EQ(std::string(p3.settings.wavefile), file);
  EXPECT_EQ(p3.settings.smpPitch, 500) << "leading white space of any length is skipped";
  EXPECT_STREQ(p3.settings.samplename, "kkkkkkkkkk");
}

TEST(HostileCommandLines, ThousandArguments) {
  std::vector<std::string> args = {"kick.wav"};
  // One file, 996 fillers and the three words below make 1000 arguments. The -a at the end has no
  // value behind it, which leaves the name empty instead of kick.
  for (int i = 0; i < 996; ++i) args.push_back(i % 2 == 0 ? "junk" : "");
  args.insert(args.end(), {"-n", "5", "-a"});
  ASSERT_EQ(args.size(), 1000u);
  const auto p4 = Parse(args);
  ASSERT_EQ(p4.result, 1);
  EXPECT_EQ(p4.settings.smpNumber, 5);
  EXPECT_STREQ(p4.settings.samplename, "");

  // Each option word is the value of the one before: every number reads 0.
  std::vector<std::string> words = {"kick.wav"};
  // The index runs to 998, and 998 % 3 is 2, so the line ends in -s with nothing behind it.
  for (int i = 0; i < 999; ++i) words.push_back(i % 3 == 0 ? "-n" : i % 3 == 1 ? "-p" : "-s");
  const auto p5 = Parse(words);
  ASSERT_EQ(p5.result, 1);
  EXPECT_EQ(p5.settings.smpNumber, 1);
  EXPECT_EQ(p5.settings.smpPitch, 960);
  EXPECT_EQ(p5.settings.smpStart, 0);

  // The last -n has -? behind it, where its value would stand, and the help screen must come all
  // the same.
  std::vector<std::string> help(999, "-n");
  help.insert(help.begin(), "kick.wav");
  help.back() = "-?";
  EXPECT_TRUE(HelpShown(Parse(help)));
}

TEST(HostileCommandLines, EmptyArguments) {
  // For these six options an empty value leaves the default, and the bare empty argument after the
  // file changes nothing either. The expected name is kick, taken from the file.
  const auto p6 = Parse({"kick.wav", "", "-n", "", "-m", "", "-r", "", "-v", "", "-c", "", "-p", ""});
  ASSERT_EQ(p6.result, 1);
  EXPECT_EQ(testutil::FieldsOffDefault(p6.settings, "kick"), "");

  // For -a an empty value is a value: it replaces the name taken from the file.
  const auto p7 = Parse({"kick.wav", "-a", ""});
  ASSERT_EQ(p7.result, 1);
  EXPECT_STREQ(p7.settings.samplename, "");
}

TEST(HostileCommandLines, BytesFromEightyUpAreKeptAsTyped) {
  // The name is split into two literals because a hex escape takes in every hex digit that follows
  // it: joined up, the letters a to f would become part of the last escape. Its four high bytes
  // and the first six letters fill the ten characters kept.
  const auto p8 = Parse({"\xC9t\xE9\xFF.WAV", "-a",
                         "\x80\x81\xFE\xFF"
                         "abcdefghij",
                         "-r", "\xE0", "-v", "Y\xC9S"});
  ASSERT_EQ(p8.result, 1);
  EXPECT_EQ(p8.settings.wavefile, "\xC9t\xE9\xFF.WAV");
  EXPECT_STREQ(p8.settings.samplename,
               "\x80\x81\xFE\xFF"
               "abcdef");
  EXPECT_EQ(p8.settings.replay, 'O');
  EXPECT_EQ(p8.settings.reverse, 'N');

  // 0xCE and 0xC8 are N and H with the top bit set. A parser that dropped that bit would find a
  // help word at the end and return 0.
  const auto p9 = Parse({"\xC9t\xE9.wav", "-\xCE", "5", "-\xC8"});
  ASSERT_EQ(p9.result, 1) << "no option word has a high byte";
  EXPECT_STREQ(p9.settings.samplename, "\xC9t\xE9");
  EXPECT_EQ(p9.settings.smpNumber, 1);
}

TEST(HostileCommandLines, ThirtyDigitNumbersWrapModulo2To32) {
  // The pointer to member lets one table check different fields. The range is judged on the
  // wrapped number: thirty ones become 119304647, which -p refuses, so the pitch stays 960.
  struct Case {
    std::vector<std::string> args;
    std::int32_t TDumpSettings::*field;
    std::int32_t expected;
  } cases[] = {
      {{"-n", kDigits30}, &TDumpSettings::smpNumber, 1073741823},  // (10^30 - 1) mod 2^32
      {{"-m", kDigits30}, &TDumpSettings::midiPort, 1073741823},
      {{"-m", "-" + kDigits30}, &TDumpSettings::midiPort, -1073741823},
      {{"-e", kOnes30}, &TDumpSettings::smpEnd, 119304647},                         // 111...1 mod 2^32
      {{"-s", "-" + kDigits30}, &TDumpSettings::smpStart, 0},                       // negative: 0
      {{"-p", kOnes30}, &TDumpSettings::smpPitch, 960},                             // out of range
      {{"-o", "-" + kOnes30}, &TDumpSettings::smpLoudness, 0},                      // out of range
      {{"-n", "4294967296" + std::string(20, '0')}, &TDumpSettings::smpNumber, 0},  // 2^32 * 10^20 wraps to 0
      {{"-p", "4294967296" + std::string(20, '0')}, &TDumpSettings::smpPitch, 960},  // and 0 is no pitch
      {{"-l", "+" + std::string(28, '0') + "42"}, &TDumpSettings::smpLoop, 42},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kick.wav");
    const auto p10 = Parse(args);
    ASSERT_EQ(p10.result, 1);
    EXPECT_EQ(p10.settings.*(c.field), c.expected) << c.args[0] << " " << c.args[1];
  }
}

TEST(HostileCommandLines, EveryOptionAsTheLastArgumentKeepsItsDefault) {
  // Every word of every option that takes a value, from the option table.
  std::vector<std::string> words;
  for (int row = 0; row < kOptionCount; ++row) {
    if (kOptions[row].kind != TOptionKind::kValue) continue;
    std::string all = kOptions[row].words;
    // Splits the words at the bars. For "-w|-write", bar is 2 and then, with no further bar found,
    // the length 9; at becomes 10, past the end, and the loop stops.
    for (std::size_t at = 0, bar; at <= all.size(); at = bar + 1) {
      bar = std::min(all.find('|', at), all.size());
      words.push_back(all.substr(at, bar - at));
    }
  }
  // Guards the split and the table alike: a word added to an option with a value fails here until
  // the count is raised.
  ASSERT_EQ(words.size(), 30u);
  for (const std::string& w : words) {
    const char* word = w.c_str();
    // A value earlier on the line must not be taken for the last word's:
    // it is a further file.
    const auto p11 = Parse({"kick.wav", "7", word});
    ASSERT_EQ(p11.result, 1) << word;
    // With no value behind it, -a ends with an empty name, while after the other options the name
    // still comes from kick.wav.
    const bool name = std::string(word) == "-a" || std::string(word) == "-name";
    EXPECT_EQ(testutil::FieldsOffDefault(p11.settings, name ? "" : "kick"), "") << word;
    const bool write = w == "-w" || w == "-write";
    EXPECT_EQ(p11.settings.writeToFile, write) << word;  // -w last: a file that cannot be created
    EXPECT_EQ(p11.settings.outputFile, "") << word;
    const bool rate = w == "-f" || w == "-rate";
    EXPECT_EQ(p11.settings.rateRefused, rate) << word;  // -f last: no rate, refused before anything opens
    EXPECT_EQ(p11.settings.moreFiles, std::vector<std::string>{"7"}) << word;
    const bool get = w == "-g" || w == "-get";
    EXPECT_EQ(p11.settings.get, get) << word;  // -g last: no number, refused before any port opens
    EXPECT_EQ(p11.settings.getNumber, -1) << word;
  }
}

}  // namespace

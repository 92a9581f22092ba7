#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "harness.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::Hex;
using Names = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

const std::string kHelpTop =
    "\nUse: wavlift wavefile [-m|-midiport midiPort] [-n|-number smpNumber]\n"
    "     [-a|-name \"samplename\"] [-r|-replay O|L|A] [-v|-reverse no|yes]\n"
    "     [-s|-start smpStart] [-e|-end smpEnd] [-l|-loop smpLoop]\n"
    "     [-o|-loud smpLoudness] [-p|-pitch smpPitch] [-c|-crossfade no|yes]\n\n"
    "Options:\n"
    "     wavefile      : Path to wave file. 16bit-mono\n"
    "     -m|-midiport  : Midi out port. Choose one from this list:\n";
const std::string kHelpBottom =
    "     -n|-number    : Current number of samples in your S900/S950.\n"
    "     -a|-name      : AKAI sample name. Max 10 characters.\n"
    "     -r|-replay    : Replay mode. (O)ne shot | (L)ooping | (A)lternating.\n"
    "     -v|-reverse   : Sample reversed. no|yes.\n"
    "     -s|-start     : Sample start point. Measured in samples.\n"
    "     -e|-end       : Sample end point. Measured in samples.\n"
    "     -l|-loop      : Sample loop-length. Measured in samples.\n"
    "     -o|-loud      : Sample loudness. Range: -50 to 50.\n"
    "     -p|-pitch     : Pitch, in 1/16 semitones (960=C3). Range: 384 to 1536.\n"
    "     -c|-crossfade : Velocity crossfade sample. no|yes.\n"
    "     -?|-h|-help   : Show this help.\n";

// The block after the help screen's last line: its rows of the option table,
// each line with its description in column 22 like the lines above.
std::string MoreOptions() {
  std::string block = "\nMore options:\n";
  for (int row = 0; row < kOptionCount; ++row) {
    if (!kOptions[row].more) continue;
    const std::string words = kOptions[row].words;
    EXPECT_LE(words.size(), 13u) << words;
    block += "     " + words + std::string(13 - std::min<std::size_t>(words.size(), 13), ' ') + " : " +
             kOptions[row].description + "\n";
  }
  return block;
}

using testutil::RunLine;

fake::Script Devices(std::initializer_list<const char*> names) {
  fake::Script s;
  s.names.assign(names.begin(), names.end());
  return s;
}

// What a packet of these data bytes must be, worked out sample by sample.
Bytes ExpectedPacket(std::uint8_t number, const Bytes& data, std::size_t first) {
  Bytes p = {number};
  std::uint8_t sum = 0;
  for (std::size_t b = first; b < first + 120; b += 2) {
    std::uint8_t hi = 0, lo = 0;
    if (b < data.size()) {
      const int sample = static_cast<std::int16_t>(data[b] | (b + 1 < data.size() ? data[b + 1] << 8 : 0));
      const long scaled = (sample + 32768L) * 16383 / 65535;
      hi = static_cast<std::uint8_t>(scaled >> 7);
      lo = static_cast<std::uint8_t>(scaled & 0x7F);
    }
    p.push_back(hi);
    p.push_back(lo);
    sum = static_cast<std::uint8_t>(sum ^ hi ^ lo);
  }
  p.push_back(sum);
  return p;
}

// A sweep through every sample value, so that each packet differs.
Bytes Sweep(std::size_t bytes) {
  Bytes data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return data;
}

TEST(Run, NoArgumentsShowsTheBannerAndHelpWithThePortList) {
  const testutil::Printed o = RunLine(Devices({"UM-ONE hw:1,0,0", "Serial MIDI hw:0,0,0"}), {});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, kBanner + kHelpTop +
                       "                     (0) UM-ONE hw:1,0,0\n"
                       "                     (1) Serial MIDI hw:0,0,0\n" +
                       kHelpBottom + MoreOptions());
  EXPECT_EQ(fake::CallNames(), Names{});
}

TEST(Run, HelpOptionWinsOverAValidFileAndNoDeviceMeansAnEmptyList) {
  const std::string path = testutil::WriteTemp(testutil::PcmWave(Bytes(200, 0)), "help.wav");
  const testutil::Printed o = RunLine(fake::Script{}, {path, "-HELP"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, kBanner + kHelpTop + kHelpBottom + MoreOptions());
  EXPECT_EQ(fake::CallNames(), Names{});
  std::remove(path.c_str());
}

TEST(Run, OnlyTwelvePortsAreListed) {
  fake::Script s;
  for (int i = 0; i < 13; ++i) s.names.push_back("Port " + std::to_string(i));
  const testutil::Printed o = RunLine(s, {"-?"});
  EXPECT_NE(o.out.find("(11) Port 11\n"), std::string::npos);
  EXPECT_EQ(o.out.find("(12)"), std::string::npos);
}

TEST(Run, FailuresPrintOneMessageAndSendNothing) {
  const std::string stereo = testutil::WriteTemp(testutil::PcmWave(Bytes(400, 1), 44100, 2), "stereo.wav");
  const std::string byte8 = testutil::WriteTemp(testutil::PcmWave(Bytes(400, 1), 44100, 1, 8), "8bit.wav");
  const std::string rate0 = testutil::WriteTemp(testutil::PcmWave(Bytes(400, 1), 0), "rate0.wav");
  fake::Script refusing = Devices({"A"});
  refusing.openResult = 4;
  const std::string missing = "/nonexistent/kick.wav";
  struct Case {
    const char* what;
    fake::Script script;
    std::vector<std::string> args;
    int code;
    std::string message;
    Names calls;
  } cases[] = {
      {"no device",
       fake::Script{},
       {missing},
       1,
       "\nerror: could not open MIDI out port 0\n",
       {"open", "close"}},
      {"device refuses",
       refusing,
       {missing},
       1,
       "\nerror: could not open MIDI out port 0\n",
       {"open", "close"}},
      {"port not below NumDevs",
       Devices({"A", "B"}),
       {missing, "-m", "5"},
       1,
       "\nerror: could not open MIDI out port 5\n",
       {}},
      {"missing file",
       Devices({"A"}),
       {missing},
       2,
       "\nerror: loading wave " + missing + "\n",
       {"open", "close"}},
      {"stereo",
       Devices({"A"}),
       {stereo},
       3,
       "\nerror: only PCM-16bit-mono wave files.\n",
       {"open", "close"}},
      {"8-bit", Devices({"A"}), {byte8}, 3, "\nerror: only PCM-16bit-mono wave files.\n", {"open", "close"}},
      {"rate 0", Devices({"A"}), {rate0}, 3, "\nerror: only PCM-16bit-mono wave files.\n", {"open", "close"}},
  };
  for (const Case& c : cases) {
    const testutil::Printed o = RunLine(c.script, c.args);
    EXPECT_EQ(o.result, c.code) << c.what;
    EXPECT_EQ(o.out, kBanner + c.message) << c.what;
    EXPECT_EQ(fake::CallNames(), c.calls) << c.what;
    EXPECT_TRUE(fake::Stream().empty()) << c.what;
  }
  for (const std::string& p : {stereo, byte8, rate0}) std::remove(p.c_str());
}

TEST(Run, OneSecondTransferIsByteExact) {
  const Bytes data = Sweep(88200);
  const std::string path = testutil::WriteTemp(testutil::PcmWave(data), "tone.wav");
  const testutil::Printed o = RunLine(Devices({"A", "B"}), {path, "-m", "1", "-a", "KICK", "-e", "44100"});
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.out, kBanner + "\ndumping: " + path + " as [1] \"KICK\"\n\n" +
                       "       bytes: 88200            samples: 44100               pitch: 960         \n"
                       " replay mode: One shot        reversed: no               loudness: 0           \n"
                       "sample start: 0             sample end: 44100         loop-length: 0           \n\n" +
                       std::string(80, '|'));

  // Open of port 1, one prepare-send-unprepare per message, then the close.
  Names calls = {"open"};
  for (int m = 0; m < 1 + 735 + 1; ++m) calls.insert(calls.end(), {"prepare", "long", "unprepare"});
  calls.push_back("close");
  EXPECT_EQ(fake::CallNames(), calls);
  EXPECT_EQ(fake::Calls()[2].device, 1);

  Bytes expected = Hex("F0 7E 01 01 00 0E 13 31 01 44 58 02 00 00 00 44 58 02 00");
  for (std::size_t j = 0; j < 735; ++j) {
    const Bytes packet = ExpectedPacket(static_cast<std::uint8_t>(j % 128), data, 120 * j);
    expected.insert(expected.end(), packet.begin(), packet.end());
  }
  const Bytes kick = Hex(
      "F0 47 01 0A 40 01 00 4B 00 49 00 43 00 4B 00 20 00 20 00 20 00 20 00 20 00 20 00 20 00 20 00 20 "
      "00 20 00 20 00 20 00 44 00 2C 01 00 00 00 00 2A 01 2E 01 40 01 03 00 00 00 00 00 4F 00 00 00 44 "
      "00 2C 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 01 00 00 00 00 4E 00 00 "
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 01 00 00 00 00 00 00 00 00 1F F7");
  expected.insert(expected.end(), kick.begin(), kick.end());
  EXPECT_EQ(fake::Stream(), expected);

  // Packet numbers run 0-127 five times, then 0-94.
  const auto& all = fake::Calls();
  std::vector<int> numbers;
  for (const fake::Call& c : all)
    if (c.name == "long" && c.bytes.size() == 122) numbers.push_back(c.bytes[0]);
  ASSERT_EQ(numbers.size(), 735u);
  EXPECT_EQ(numbers[127], 127);
  EXPECT_EQ(numbers[128], 0);
  EXPECT_EQ(numbers[734], 94);
  std::remove(path.c_str());
}

TEST(Run, ReportShowsEveryFittedSettingAndOddSizes) {
  // 2001 bytes: 1000 whole samples and a lone byte; 17 packets.
  const Bytes data = Sweep(2001);
  const std::string path = testutil::WriteTemp(testutil::PcmWave(data, 22050), "odd.wav");
  const testutil::Printed o =
      RunLine(Devices({"A"}), {path, "-n", "300", "-a",   "",   "-r",  "a",  "-v",   "yes", "-s", "100",
                               "-e", "50", "-l",  "2000", "-o", "-50", "-p", "1536", "-c",  "1"});
  ASSERT_EQ(o.result, 0);
  const std::string report =
      "\ndumping: " + path + " as [300] \"\"\n\n" +
      "       bytes: 2001             samples: 1000                pitch: 1536        \n"
      " replay mode: Alternating     reversed: yes              loudness: -50         \n"
      "sample start: 100           sample end: 1000          loop-length: 996         \n\n";
  ASSERT_EQ(o.out.substr(0, kBanner.size() + report.size()), kBanner + report);
  EXPECT_EQ(o.out.substr(kBanner.size() + report.size()),
            std::string(82, '|'));  // step 25 over 17 packets: 2039 / 25 + 1

  Bytes expected = Hex("F0 7E 01 2C 00 0E 27 62 02 68 07 00 00 00 00 68 07 00 00");
  for (std::size_t j = 0; j < 17; ++j) {
    const Bytes packet = ExpectedPacket(static_cast<std::uint8_t>(j), data, 120 * j);
    expected.insert(expected.end(), packet.begin(), packet.end());
  }
  const Bytes stream = fake::Stream();
  ASSERT_EQ(stream.size(), expected.size() + 129);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + static_cast<long>(expected.size())), expected);
  const Bytes header(stream.end() - 129, stream.end());
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 7), Hex("F0 47 01 0A 40 2C 00"));
  EXPECT_EQ(Bytes(header.begin() + 55, header.begin() + 63), Hex("4E 01 7F 01 41 00 00 00"));
  EXPECT_EQ(Bytes(header.begin() + 91, header.begin() + 95), Hex("7F 01 52 00"));
  std::remove(path.c_str());
}

TEST(Run, PausesCountFromTheMomentTheDeviceIsDone) {
  fake::Script s = Devices({"A"});
  s.perByte = std::chrono::microseconds(320);  // 31,250 baud
  const std::string path = testutil::WriteTemp(testutil::PcmWave(Sweep(1000)), "paced.wav");
  ASSERT_EQ(RunLine(s, {path}).result, 0);
  std::vector<const fake::Call*> sends;
  const fake::Call* close = nullptr;
  for (const fake::Call& c : fake::Calls()) {
    if (c.name == "long") sends.push_back(&c);
    if (c.name == "close") close = &c;
  }
  ASSERT_EQ(sends.size(), 1u + 9u + 1u);
  ASSERT_NE(close, nullptr);
  for (std::size_t i = 0; i + 1 < sends.size(); ++i) {
    EXPECT_GE(sends[i]->finished - sends[i]->start, std::chrono::microseconds(320) * sends[i]->bytes.size());
    const auto pause = sends[i + 1]->start - sends[i]->finished;
    EXPECT_GE(pause, milliseconds(i + 2 == sends.size() ? 1505 : 5)) << "after message " << i;
  }
  EXPECT_GE(close->start - sends.back()->finished, milliseconds(500));
  std::remove(path.c_str());
}

}  // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "dump/dump.h"
#include "harness.h"
#include "test_util.h"

namespace {

using fake::Devices;
using testutil::Bytes;
using testutil::Hex;
using Names = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

using testutil::RunLine;

// The packets of the whole wave as the builder makes them, numbered 0-127
// over and over: the builder's bytes are pinned by the message tests, so a
// run's stream is checked for order, numbering and offsets.
Bytes BuiltPackets(const Bytes& data) {
  Bytes packets;
  std::uint8_t p[kDataPacketBytes];
  for (std::size_t j = 0; kPacketDataBytes * j < data.size(); ++j) {
    BuildDataPacket(p, static_cast<std::uint8_t>(j % 128), data.data(),
                    static_cast<std::uint32_t>(data.size()), kPacketDataBytes * j);
    packets.insert(packets.end(), p, p + kDataPacketBytes);
  }
  return packets;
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
  EXPECT_EQ(o.out, kBanner + testutil::HelpScreen({"UM-ONE hw:1,0,0", "Serial MIDI hw:0,0,0"}));
  EXPECT_EQ(fake::CallNames(), Names{});
}

TEST(Run, HelpOptionWinsOverAValidFileAndNoDeviceMeansAnEmptyList) {
  const std::string path = testutil::WriteTemp(testutil::PcmWave(Bytes(200, 0)), "help.wav");
  const testutil::Printed o = RunLine(fake::Script{}, {path, "-HELP"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, kBanner + testutil::HelpScreen({}));
  EXPECT_EQ(fake::CallNames(), Names{});
  std::remove(path.c_str());
}

TEST(Run, OnlyTwelvePortsAreListed) {
  const testutil::Printed o = RunLine(Devices(13), {"-?"});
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

  EXPECT_EQ(fake::Stream(), testutil::Cat({Hex("F0 7E 01 01 00 0E 13 31 01 44 58 02 00 00 00 44 58 02 00"),
                                           BuiltPackets(data), testutil::kKickHeader}));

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

  // The sample header of the settings the report shows, at 22050 Hz.
  TDumpSettings shown{};
  shown.smpNumber = 300;
  shown.replay = 'A';
  shown.reverse = 'R';
  shown.crossfade = 255;
  shown.smpStart = 100;
  shown.smpEnd = 1000;
  shown.smpLoop = 996;
  shown.smpLoudness = -50;
  shown.smpPitch = 1536;
  std::uint8_t built[kSampleHeaderBytes];
  BuildSampleHeader(built, shown, 22050, 2001);
  const Bytes stream = fake::Stream();
  EXPECT_EQ(stream, testutil::Cat({Hex("F0 7E 01 2C 00 0E 27 62 02 68 07 00 00 00 00 68 07 00 00"),
                                   BuiltPackets(data), Bytes(built, built + kSampleHeaderBytes)}));
  ASSERT_EQ(stream.size(), 19u + 17u * 122u + 129u);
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

/*
 * Runs command lines through RunLine against scripted fake MIDI devices and compares the exit
 * code, the printed text and the bytes that reach the device or the output file. Expected streams
 * are written out in hex, rebuilt with the message builders or, in the batch and -w tests, taken
 * from another run that serves as the yardstick. A sample on the wire is a 19 byte dump header,
 * packets of 122 bytes carrying 120 data bytes, a lone F7 and a 129 byte sample header, so sums
 * such as 19 + 4 * 122 + 1 + 129 recur. Some tests change the process itself, with a file size
 * limit or a directory watch that raises SIGINT, and undo that before they check results. Two
 * tests call WarnSamplerLimits and PrintReport directly on structures filled by hand.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/output_file.h"
#include "app/report.h"
#include "app/settings.h"
#include "app/wave_notes.h"
#include "dump/messages.h"
#include "failing_ends.h"
#include "harness.h"
#include "test_util.h"

namespace {

using fake::Devices;
using testutil::Bytes;
using testutil::Hex;
using Names = std::vector<std::string>;
using std::chrono::milliseconds;

// Standard output starts with this text once per run, however many samples the run sends. The
// batch tests rely on that: they join the outputs of single runs after cutting the banner off with
// substr(kBanner.size()).
const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

using testutil::RunLine;
using testutil::TempFolder;

// The packets of the whole wave as the builder makes them, numbered 0-127
// over and over: the builder's bytes are pinned by the message tests, so a
// run's stream is checked for order, numbering and offsets.
Bytes BuiltPackets(const Bytes& data) {
  // Grows by one whole packet per pass, so the result's size is a multiple of 122 even when the
  // data ends inside the last packet.
  Bytes packets;
  std::uint8_t p[kDataPacketBytes];
  // The loop goes on while the packet's offset lies inside the data: no data gives no packets, and
  // 2001 bytes give 17, since 16 * 120 = 1920 is still inside and 17 * 120 = 2040 is not.
  for (std::size_t j = 0; kPacketDataBytes * j < data.size(); ++j) {
    // The number wraps at 128 to stay a 7-bit byte, while the offset keeps growing: packet 128
    // carries number 0 but the data from byte 15360 on.
    BuildDataPacket(p, static_cast<std::uint8_t>(j % 128), data.data(),
                    static_cast<std::uint32_t>(data.size()), kPacketDataBytes * j);
    packets.insert(packets.end(), p, p + kDataPacketBytes);
  }
  return packets;
}

// A sweep through every sample value, so that each packet differs.
Bytes Sweep(std::size_t bytes) {
  Bytes data(bytes);
  // The term i * 7 alone repeats after 256 bytes, because 7 * 256 is 0 in the low byte. Adding i
  // >> 8 shifts each run of 256 by one, so byte 0 is 0 and byte 256 is 1, and a packet sent from a
  // wrong offset shows up in a comparison.
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return data;
}

// An empty line is a request for help and not an error, hence exit code 0. The port names must
// appear in the order the devices have, as that order gives the numbers -m takes.
TEST(Run, NoArgumentsShowsTheBannerAndHelpWithThePortList) {
  const testutil::Printed o = RunLine(Devices({"UM-ONE hw:1,0,0", "Serial MIDI hw:0,0,0"}), {});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, kBanner + testutil::HelpScreen({"UM-ONE hw:1,0,0", "Serial MIDI hw:0,0,0"}));
  EXPECT_EQ(fake::CallNames(o.calls), Names{});
}

// The file is a valid wave, so an empty call list shows that help was chosen before any port was
// opened. The option is matched without regard to case.
TEST(Run, HelpOptionWinsOverAValidFileAndNoDeviceMeansAnEmptyList) {
  const std::string path = testutil::WriteTemp(testutil::PcmWave(Bytes(200, 0)), "help.wav");
  const testutil::Printed o = RunLine(fake::Script{}, {path, "-HELP"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, kBanner + testutil::HelpScreen({}));
  EXPECT_EQ(fake::CallNames(o.calls), Names{});
  std::remove(path.c_str());
}

TEST(Run, HelpAndVersionAnywhereOnTheLineSendNothing) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(400), 22050));
  const std::string help = kBanner + testutil::HelpScreen({"A", "B"});
  const std::string version = kBanner + "wavlift 1.0\n";
  // Each row gives a line and the complete output expected. The rows mix a good file, a missing
  // one and an option still waiting for its value, to show that neither the rest of the line nor
  // its faults keep help or version from winning.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--version"}, version},
      {{kick, "--version"}, version},
      {{kick, "-m", "1", "--VERSION", "-h"}, version},  // the first on the line counts
      {{kick, "-a", "--version"}, version},             // a value position too
      {{kick, "--help"}, help},
      {{"snare.wv", "-m", "1", "--help"}, help},
      {{"-h", "--version"}, help},
  };
  for (const auto& c : cases) {
    const testutil::Printed o = RunLine(Devices({"A", "B"}), c.args);
    EXPECT_EQ(o.result, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(c.args);
    // Holds for the row with the missing snare.wv too: the file is not looked at, so there is
    // nothing to report about it.
    EXPECT_EQ(o.err, "") << ::testing::PrintToString(c.args);
    const Names calls = fake::CallNames(o.calls);
    // Counting the opens is enough, since nothing can be sent through a port that was not opened.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 0) << ::testing::PrintToString(c.args);
  }
}

TEST(Run, OnlyTwelvePortsAreListedAndTaken) {
  // Thirteen devices have the indexes 0 to 12, so the list must end with (11) and the last device
  // must not appear.
  const testutil::Printed o = RunLine(Devices(13), {"-?"});
  EXPECT_NE(o.out.find("(11) Port 11\n"), std::string::npos);
  EXPECT_EQ(o.out.find("(12)"), std::string::npos);
  // The thirteenth exists, but -m takes only the numbers the list shows.
  const testutil::Printed run = RunLine(Devices(13), {"/nonexistent/kick.wav", "-m", "12"});
  // Exit code 1 stands for the port and 2 for a wave that does not load. The wave named here does
  // not exist, so getting 1 shows that the port number is refused before the file is read.
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.out, kBanner + "\nerror: could not open MIDI out port 12\n");
  EXPECT_EQ(run.err, "wavlift: no MIDI out port 12: the ports are 0 to 11\n");
  EXPECT_EQ(fake::CallNames(run.calls), Names{});
}

TEST(Run, OneSecondTransferIsByteExact) {
  // 88200 bytes are 44100 samples of two bytes, one second at the wave's rate, and fill 88200 /
  // 120 = 735 packets exactly, with no padding in the last one.
  const Bytes data = Sweep(88200);
  const std::string path = testutil::WriteTemp(testutil::PcmWave(data), "tone.wav");
  const testutil::Printed o = RunLine(Devices({"A", "B"}), {path, "-m", "1", "-a", "KICK", "-e", "44100"});
  ASSERT_EQ(o.result, 0);
  // The report pads its columns with spaces up to the line ends, so the comparison covers the
  // trailing blanks as well. The 80 marks stand for 735 packets here, while 17 packets print 82 in
  // the next test: marks follow the progress through the bytes and not the count of packets.
  EXPECT_EQ(o.out, kBanner + "\ndumping: " + path + " as [1] \"KICK\"\n\n" +
                       "       bytes: 88200            samples: 44100               pitch: 960         \n"
                       " replay mode: One shot        reversed: no               loudness: 0           \n"
                       "sample start: 0             sample end: 44100         loop-length: 0           \n\n" +
                       std::string(80, '|'));

  // Open of port 1, one send per message (the end of the dump is one of its
  // own), then the close.
  Names calls = {"open"};
  // One dump header, 735 packets, one F7 and one sample header make 738 sends. Joining two
  // messages into one send would leave the stream the same but fail here.
  for (int m = 0; m < 1 + 735 + 1 + 1; ++m) calls.push_back("send");
  calls.push_back("close");
  EXPECT_EQ(fake::CallNames(o.calls), calls);
  // The recorded calls have one entry before the open that CallNames leaves out, which is why the
  // open is at index 1 here although it comes first in the names compared above.
  ASSERT_EQ(o.calls[1].name, "open");
  EXPECT_EQ(o.calls[1].device, 1);

  // Numbers in the dump header are split into 7-bit bytes, lowest first. 13 31 01 is 19 + 49 * 128
  // + 16384 = 22675, the sample period in ns at 44100 Hz, and 44 58 02 is 68 + 88 * 128 + 2 *
  // 16384 = 44100, the sample count. The header has no F7 of its own: the message stays open
  // through the packets until the lone F7.
  EXPECT_EQ(fake::Stream(o.calls),
            testutil::Cat({Hex("F0 7E 01 01 00 0E 13 31 01 44 58 02 00 00 00 44 58 02 00"),
                           BuiltPackets(data), testutil::kEndOfDump, testutil::kKickHeader}));

  // Packet numbers run 0-127 five times, then 0-94.
  const auto& all = o.calls;
  // The size of 122 tells a packet from the 19, 1 and 129 byte messages, and its first byte is its
  // number. With 735 = 5 * 128 + 95 packets the last one has number 94.
  std::vector<int> numbers;
  for (const fake::Call& c : all)
    if (c.name == "send" && c.bytes.size() == 122) numbers.push_back(c.bytes[0]);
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
  // Several values do not fit the wave and must come back fitted. The end 50 lies before the start
  // 100 and becomes the sample count 1000, and the loop 2000 is longer than the wave and becomes
  // 996, four less than the end. The lone byte is left out of the sample count but still travels
  // in the last packet.
  const testutil::Printed o =
      RunLine(Devices({"A"}), {path, "-n", "300", "-a",   "",   "-r",  "a",  "-v",   "yes", "-s", "100",
                               "-e", "50", "-l",  "2000", "-o", "-50", "-p", "1536", "-c",  "1"});
  ASSERT_EQ(o.result, 0);
  const std::string report =
      "\ndumping: " + path + " as [300] \"\"\n\n" +
      "       bytes: 2001             samples: 1000                pitch: 1536        \n"
      " replay mode: Alternating     reversed: yes              loudness: -50         \n"
      "sample start: 100           sample end: 1000          loop-length: 996         \n\n";
  // The report is compared first and its length then marks where the progress marks start, so a
  // failure in one is not mixed up with the other. ASSERT is needed because the next substr relies
  // on that position.
  ASSERT_EQ(o.out.substr(0, kBanner.size() + report.size()), kBanner + report);
  EXPECT_EQ(o.out.substr(kBanner.size() + report.size()),
            std::string(82, '|'));  // step 25 over 17 packets: 2039 / 25 + 1

  // The sample header of the settings the report shows, at 22050 Hz.
  TSampleParams shown;
  // These are the values after fitting and not those typed: end 1000 and loop 996. The 1 after -c
  // becomes 255, and the letters given in lower case or as a word are held as 'A' and 'R'.
  shown.name = "";
  shown.number = 300;
  shown.replay = 'A';
  shown.reverse = 'R';
  shown.crossfade = 255;
  shown.start = 100;
  shown.end = 1000;
  shown.loop = 996;
  shown.loudness = -50;
  shown.pitch = 1536;
  std::uint8_t built[kSampleHeaderBytes];
  BuildSampleHeader(built, shown, 22050, 2001);
  const Bytes stream = fake::Stream(o.calls);
  // The number 300 goes out as its low 7 bits, 300 - 256 = 44 or 2C. The period 27 62 02 is 39 +
  // 98 * 128 + 2 * 16384 = 45351 ns for 22050 Hz, and 68 07 00 is 104 + 7 * 128 = 1000 samples.
  EXPECT_EQ(stream, testutil::Cat({Hex("F0 7E 01 2C 00 0E 27 62 02 68 07 00 00 00 00 68 07 00 00"),
                                   BuiltPackets(data), testutil::kEndOfDump,
                                   Bytes(built, built + kSampleHeaderBytes)}));
  // The last 129 bytes are cut out by counting back from the end, which is valid only when the
  // total is exact, so a wrong size stops the test here.
  ASSERT_EQ(stream.size(), 19u + 17u * 122u + 1u + 129u);
  const Bytes header(stream.end() - 129, stream.end());
  // The comparison above used the program's own builder, so a few fields are pinned by hand as
  // well. Bytes are split into a low 7-bit part and a high bit: loudness -50 is 206 as a byte, 78
  // + 1 * 128, sent as 4E 01, and 255 is sent as 7F 01. The letters 'A' and 'R' are 41 and 52.
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 7), Hex("F0 47 01 0A 40 2C 00"));
  EXPECT_EQ(Bytes(header.begin() + 55, header.begin() + 63), Hex("4E 01 7F 01 41 00 00 00"));
  EXPECT_EQ(Bytes(header.begin() + 91, header.begin() + 95), Hex("7F 01 52 00"));
  std::remove(path.c_str());
}

TEST(Run, PausesCountFromTheMomentTheDeviceIsDone) {
  fake::Script s = Devices({"A"});
  // A byte takes ten bits on a MIDI line, eight of data plus a start and a stop bit, and 10 /
  // 31250 s is 320 microseconds. A 122 byte packet thus keeps the fake device busy for about 39
  // ms.
  s.perByte = std::chrono::microseconds(320);  // 31,250 baud
  const std::string path = testutil::WriteTemp(testutil::PcmWave(Sweep(1000)), "paced.wav");
  const testutil::Printed run = RunLine(s, {path});
  ASSERT_EQ(run.result, 0);
  // The pointers refer into run.calls, which stays unchanged until the end of the test.
  std::vector<const fake::Call*> sends;
  const fake::Call* close = nullptr;
  for (const fake::Call& c : run.calls) {
    if (c.name == "send") sends.push_back(&c);
    if (c.name == "close") close = &c;
  }
  // 1000 bytes fill eight packets and part of a ninth, so there are twelve sends: header, nine
  // packets, F7 and sample header.
  ASSERT_EQ(sends.size(), 1u + 9u + 1u + 1u);
  ASSERT_NE(close, nullptr);
  // 5 ms after the header and each packet, the F7 right after the last
  // packet's, and 1500 ms before the sample header.
  for (std::size_t i = 0; i + 1 < sends.size(); ++i) {
    // Proves that the device was really busy for the length of the message. Without that the pause
    // checks would say little: a pause of 5 ms counted from the start of a send would be long over
    // after the 39 ms of a packet.
    EXPECT_GE(sends[i]->finished - sends[i]->start, std::chrono::microseconds(320) * sends[i]->bytes.size());
    const auto pause = sends[i + 1]->start - sends[i]->finished;
    // With twelve sends, index 10 is the F7, and the pause after it leads to the sample header and
    // must last 1500 ms. The gaps after the header and the packets need 5 ms.
    EXPECT_GE(pause, milliseconds(i + 2 == sends.size() ? 1500 : 5)) << "after message " << i;
    // Index 9 is the last packet. Its gap has an upper bound too, so that the long pause is known
    // to come after the F7 and not before it. 100 ms leaves room for a busy machine.
    if (i + 3 == sends.size()) {
      EXPECT_LT(pause, milliseconds(100));
    }
  }
  EXPECT_EQ(sends[sends.size() - 2]->bytes, testutil::kEndOfDump);
  // The port must stay open for 500 ms after the sample header is out, also when no further sample
  // follows.
  EXPECT_GE(close->start - sends.back()->finished, milliseconds(500));
  std::remove(path.c_str());
}

// A wave whose data chunk declares dataBytes, as a sparse file of that size.
std::string SparseWave(std::uint32_t dataBytes, const std::string& name, unsigned channels = 1) {
  // The wave has no samples, so its data chunk is the last thing in it and the chunk's size field
  // is its last four bytes. The caller removes the file.
  Bytes header = testutil::PcmWave({}, 44100, channels);
  const Bytes size = testutil::Le32(dataBytes);
  std::copy(size.begin(), size.end(), header.end() - 4);
  const std::string path = testutil::WriteTemp(header, name);
  // Growing the file by truncate leaves a hole that reads as zeros and takes no disk space, so
  // even the 4 GB wave is quick to make. EXPECT is used since an ASSERT cannot return from a
  // function that gives back a value.
  EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
  return path;
}

// The rows of the table of ends (failing_ends_test.cpp) whose files only a
// POSIX system makes here: a FIFO, and sparse files of gigabytes.
TEST(Run, AFileOfAKindOnlyPosixMakesIsRefusedBeforeAnythingIsSent) {
  TempFolder folder;
  const std::string fifo = folder.Path() + "/pipe.wav";
  // Opening a FIFO for reading waits until somebody opens it for writing, and nobody does here.
  // The run must find out what kind of file it has without such a wait, or this test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string inner = folder.Path() + "/folder.wav";
  ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
  // 4194304 bytes are 2097152 samples, one more than 2097151, the largest number that three 7-bit
  // bytes hold. The 4 GB file has an odd size, and its last byte is not counted: 4294967295 / 2
  // gives 2147483647 samples.
  const std::string long2097152 = SparseWave(4194304, "long.wav");
  const std::string long4g = SparseWave(0xFFFFFFFFu, "4g.wav");
  const std::string longStereo = SparseWave(4194304, "longstereo.wav", 2);
  const std::string loading = "\nerror: loading wave ";
  const std::string format = "\nerror: only PCM-16bit-mono wave files.\n";
  const std::string tooLong = "\nerror: wave too long or rate too low for a sample dump.\n";
  // The port is opened before the wave is read, so a refused wave still costs an open and a close,
  // with no send between them.
  const Names openClose = {"open", "close"};
  const ends::End rows[] = {
      {"FIFO",
       Devices({"A"}),
       {fifo},
       2,
       loading + fifo + "\n",
       "wavlift: " + fifo + ": not a regular file\n",
       openClose,
       {}},
      {"folder",
       Devices({"A"}),
       {inner},
       2,
       loading + inner + "\n",
       "wavlift: " + inner + ": not a regular file\n",
       openClose,
       {}},
      // The format check comes first, also for a wave the header cannot carry.
      {"long stereo",
       Devices({"A"}),
       {longStereo},
       3,
       format,
       "wavlift: " + longStereo +
           ": 16-bit stereo PCM at 44100 Hz; the sampler takes 16-bit mono PCM: send it with -x -f 22050 (a "
           "rate "
           "the sample header carries), or sox " +
           longStereo + " -b 16 -c 1 -r 22050 OUT.wav\n",
       openClose,
       {}},
      {"2097152 samples",
       Devices({"A"}),
       {long2097152},
       3,
       tooLong,
       "wavlift: 2097152 samples; a sample dump carries at most 2097151\n",
       openClose,
       {}},
      {"4 GB",
       Devices({"A"}),
       {long4g},
       3,
       tooLong,
       "wavlift: 2147483647 samples; a sample dump carries at most 2097151\n",
       openClose,
       {}},
  };
  for (const ends::End& row : rows) ends::ExpectEnd(row);
  // The sparse files are made outside the folder, so they are removed by name.
  for (const std::string& p : {long2097152, long4g, longStereo}) std::remove(p.c_str());
  rmdir(inner.c_str());
}

// 477 Hz is the lowest whole rate whose period fits 21 bits: 2096436 ns is below 2097151, while
// 476 Hz would need 2100840. Limits of the sampler only warn, and limits of the dump's number
// fields refuse the wave.
TEST(Run, At477HzAndBelow200SamplesTheSampleIsSentAfterTwoWarnings) {
  // 150 samples: three packets.
  const Bytes data = Sweep(300);
  const std::string path = testutil::WriteTemp(testutil::PcmWave(data, 477), "slow.wav");
  const testutil::Printed o = RunLine(Devices({"A"}), {path});
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.err,
            "wavlift: warning: 150 samples; the S900/S950 takes 200 to 475020\n"
            "wavlift: warning: 477 Hz, a sample period of 2096436 ns; the S900/S950 takes 15259 to 500000 ns "
            "(2000 to 65535 Hz)\n");
  EXPECT_EQ(o.out.substr(kBanner.size(), 10), "\ndumping: ");
  // 2096436 ns fits the 21 bits whole: 34 7A 7F.
  Bytes expected = Hex("F0 7E 01 01 00 0E 34 7A 7F 16 01 00 00 00 00 16 01 00 00");
  // 34 7A 7F is 52 + 122 * 128 + 127 * 16384 = 2096436, and 16 01 is 22 + 128 = 150 samples. The
  // 300 bytes fill two packets and half of a third.
  const Bytes packets = BuiltPackets(data);
  expected.insert(expected.end(), packets.begin(), packets.end());
  expected.push_back(0xF7);
  const Bytes stream = fake::Stream(o.calls);
  ASSERT_EQ(stream.size(), expected.size() + 129);
  // The part up to the F7 is compared byte by byte; of the sample header after it just the 129
  // byte length was checked.
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + static_cast<long>(expected.size())), expected);
  std::remove(path.c_str());
}

TEST(Run, ACleanRunWritesNothingOnStandardError) {
  // 400 bytes are exactly the 200 samples the sampler asks for at least, and 22050 Hz lies inside
  // its range and that of the header's rate field, so no limit gives cause for a warning.
  const std::string path = testutil::WriteTemp(testutil::PcmWave(Sweep(400), 22050), "clean.wav");
  const testutil::Printed o = RunLine(Devices({"A"}), {path});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(fake::Stream(o.calls).size(), 19u + 4 * 122 + 1 + 129);
  std::remove(path.c_str());
}

TEST(Run, ATypoWarnsAndTheRunGoesOnAsTheLineReadsWithout) {
  const std::string path = testutil::WriteTemp(testutil::PcmWave(Sweep(400), 22050), "typo.wav");
  const testutil::Printed plain = RunLine(Devices({"A", "B", "C", "D"}), {path});
  const Bytes stream = fake::Stream(plain.calls);
  // The values 5 and 3 must go with their ignored options. Left on the line they would count as
  // further wave files, as a lone 7 does in the table of bad files below, and the run would fail.
  const testutil::Printed typo =
      RunLine(Devices({"A", "B", "C", "D"}), {path, "--number", "5", "-port", "3"});
  EXPECT_EQ(typo.result, plain.result);
  EXPECT_EQ(typo.out, plain.out);
  EXPECT_EQ(fake::Stream(typo.calls), stream);
  const auto open = std::find_if(typo.calls.begin(), typo.calls.end(),
                                 [](const fake::Call& c) { return c.name == "open"; });
  // The check must come before open is used: with no such call it would point past the end of the
  // list.
  ASSERT_NE(open, typo.calls.end());
  EXPECT_EQ(open->device, 0) << "sample 1 through port 0, as the line reads";
  EXPECT_EQ(typo.err,
            "wavlift: warning: --number is not an option; ignored (sample number: -n)\n"
            "wavlift: warning: -port is not an option; ignored (ports: -m)\n");
  std::remove(path.c_str());
}

TEST(WarnSamplerLimits, OneLineForEachLimitPassed) {
  // The period is cut to whole ns before it is compared. 65535 Hz gives 15259, just inside, and
  // 65536 Hz gives 15258.79, printed as 15258 and outside. At the slow end 2000 Hz is exactly
  // 500000.
  const std::string tail = " ns; the S900/S950 takes 15259 to 500000 ns (2000 to 65535 Hz)\n";
  // A rate too high for the 16-bit field wraps, and the warning names the rate that is left. 44100
  // * 2.5 = 110250, less 65536 is 44714, and 44714 / 2.5 = 17885.6. The last rate that fits is
  // 26214, as 26214 * 2.5 = 65535. For 26215 the half is dropped: 65537 wraps to 1, which reads
  // back as 0.4 Hz.
  const std::string fits = " Hz (rates up to 26214 Hz fit it)\n";
  struct Case {
    // Sizes are in bytes, so 400 is the lower limit of 200 samples and 950040 the upper one of
    // 475020. With 401 the odd byte is dropped and the wave still counts 200.
    std::uint32_t dataBytes, rate;
    std::string err;
  } cases[] = {
      {400, 22050, ""},
      {401, 22050, ""},
      {398, 22050, "wavlift: warning: 199 samples; the S900/S950 takes 200 to 475020\n"},
      {0, 22050, "wavlift: warning: 0 samples; the S900/S950 takes 200 to 475020\n"},
      {2, 22050, "wavlift: warning: 1 sample; the S900/S950 takes 200 to 475020\n"},
      {950040, 22050, ""},
      {950042, 22050, "wavlift: warning: 475021 samples; the S900/S950 takes 200 to 475020\n"},
      {400, 2000, ""},
      {400, 1999, "wavlift: warning: 1999 Hz, a sample period of 500250" + tail},
      // The sample header's field holds the rate times 2.5 in 16 bits.
      {400, 26214, ""},
      {400, 26215, "wavlift: warning: 26215 Hz: the sample header carries 0.4" + fits},
      {400, 32000, "wavlift: warning: 32000 Hz: the sample header carries 5785.6" + fits},
      {400, 44100, "wavlift: warning: 44100 Hz: the sample header carries 17885.6" + fits},
      {400, 65535, "wavlift: warning: 65535 Hz: the sample header carries 13106.0" + fits},
      {400, 65536,
       "wavlift: warning: 65536 Hz, a sample period of 15258" + tail +
           "wavlift: warning: 65536 Hz: the sample header carries 13107.2" + fits},
      {2, 96000,
       "wavlift: warning: 1 sample; the S900/S950 takes 200 to 475020\n"
       "wavlift: warning: 96000 Hz, a sample period of 10416" +
           tail + "wavlift: warning: 96000 Hz: the sample header carries 17356.8" + fits},
  };
  for (const Case& c : cases) {
    // Everything but the rate and the size stays zero, so these two alone make the cases differ.
    TLoadedWave wave{};
    wave.Format.SamplesPerSec = c.rate;
    wave.DataBytes = c.dataBytes;
    // Captures standard error here, despite the type's name. It is made anew for each case and
    // before the call, so that a text holds the warnings of one case.
    testutil::StdoutCapture capture(stderr);
    WarnSamplerLimits(wave, false);
    EXPECT_EQ(capture.Text(), c.err) << c.dataBytes << " bytes at " << c.rate << " Hz";
  }
}

TEST(PrintReport, SizesOver2GBPrintUnsigned) {
  // No file reaches the report with such a size any more (the header's
  // limit refuses it first), so the report is called as it stands.
  TLoadedWave wave;
  // As a signed 32-bit number this size would print as -1. The end point 2147483647 below is the
  // largest value such a number holds, and it must fill its column without shifting the next one.
  wave.DataBytes = 0xFFFFFFFFu;
  // The braces set the fields not assigned below to zero, which gives the zeros for loudness,
  // start and loop length in the expected text.
  TDumpSettings s{};
  s.wavefile = "big.wav";
  std::snprintf(s.samplename, sizeof s.samplename, "big");
  s.smpNumber = 1;
  s.replay = 'O';
  s.reverse = 'N';
  s.smpPitch = 960;
  s.smpEnd = 2147483647;
  testutil::StdoutCapture capture;
  PrintReport(s, wave);
  EXPECT_EQ(capture.Text(),
            "\ndumping: big.wav as [1] \"big\"\n\n"
            "       bytes: 4294967295       samples: 2147483647          pitch: 960         \n"
            " replay mode: One shot        reversed: no               loudness: 0           \n"
            "sample start: 0             sample end: 2147483647    loop-length: 0           \n\n");
}

// Takes the list by value and so leaves the caller's line as it was: the tests use the same line
// again, or index into it, after the call.
std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(Write, TheFileHoldsTheBytesTheDeviceGetsAndNoPortIsOpened) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(2001), 22050));
  const std::string snare = folder.Write("snare.wav", testutil::PcmWave(Sweep(240), 16000));
  const std::string hat = folder.Write("hat.wav", testutil::PcmWave(Sweep(10), 11025));
  const std::string w = "wavlift: warning: ";
  // The second row checks that fitted and wrapped values reach both outputs alike, and the third
  // that a batch does. Its -m 1 also shows that a port number is not checked when a file is
  // written, since that run has no devices at all. Numbers 126 to 128 are sent by their low 7
  // bits, so the third becomes 0.
  const struct {
    std::vector<std::string> line;
    std::string err;
  } cases[] = {
      {{kick}, ""},
      {{kick, "-n", "300", "-a", "Kick 1", "-r", "l", "-v", "yes", "-s", "100", "-l", "50", "-o", "-5", "-p",
        "1000", "-c", "1"},
       w + "sample number 300: the sampler numbers its samples 0 to 127; it is sent as 44\n" + w + kick +
           ": -l 50: not between the start point 100 and the end point 1000; loop length 996 is used\n"},
      // The short snare and hat warn of the sampler's 200 samples.
      {{kick, snare, hat, "-n", "126", "-m", "1"},
       w + "120 samples; the S900/S950 takes 200 to 475020\n" + w +
           "5 samples; the S900/S950 takes 200 to 475020\n" + w +
           "sample numbers 126 to 128: the sampler numbers its samples 0 to 127; they are sent as 126, 127, "
           "then 0\n"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string>& line = c.line;
    const testutil::Printed sent = RunLine(Devices({"A", "B"}), line);
    ASSERT_EQ(sent.result, 0) << ::testing::PrintToString(line);
    const Bytes stream = fake::Stream(sent.calls);
    // Two empty streams would compare equal below, so the run through the port must have sent
    // something.
    ASSERT_FALSE(stream.empty());

    // No device at all: a port would not open.
    const auto start = std::chrono::steady_clock::now();
    // From the second row on out.syx exists already and is replaced, so a longer stream from an
    // earlier row must not leave a tail behind.
    const testutil::Printed written = RunLine(fake::Script{}, With(line, {"-w", folder.Path() + "/out.syx"}));
    const auto took = std::chrono::steady_clock::now() - start;
    // Warnings, report and progress marks must be the same for a port and for a file: where the
    // bytes go is not to show in the text.
    EXPECT_EQ(written.err, sent.err) << ::testing::PrintToString(line);
    EXPECT_EQ(sent.err, c.err) << ::testing::PrintToString(line);
    EXPECT_EQ(written.result, 0) << ::testing::PrintToString(line);
    EXPECT_EQ(written.out, sent.out) << ::testing::PrintToString(line);
    EXPECT_EQ(folder.Read("out.syx"), stream) << ::testing::PrintToString(line);
    EXPECT_EQ(fake::CallNames(written.calls), Names{}) << ::testing::PrintToString(line);
    // A paced run of one file takes at least 2005 ms of pauses.
    EXPECT_LT(took, milliseconds(2000)) << "pauses were waited";
  }
  // Any temporary file left by one of the runs would appear in this list.
  EXPECT_EQ(folder.Names(), (Names{"hat.wav", "kick.wav", "out.syx", "snare.wav"}));
}

TEST(Write, AFailedRunLeavesAnExistingFileAsItWasAndNoTemporaryFile) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(1000)));
  const std::string stereo = folder.Write("stereo.wav", testutil::PcmWave(Sweep(400), 44100, 2));
  const std::string out = folder.Write("out.syx", Hex("01 02 03"));
  const std::string missing = folder.Path() + "/missing.wav";
  folder.Write("out.syx.tmp", Hex("AA"));  // not a name of ours: left alone
  // A folder that bears the output file's name, for the row in which the output cannot be replaced
  // by a file.
  mkdir((folder.Path() + "/sub.syx").c_str(), 0700);
  const std::string none = folder.Path() + "/none/out.syx";
  const std::string sub = folder.Path() + "/sub.syx";
  // Codes 2 and 3 come from the waves and 1 from the output file. The bad waves stand behind good
  // ones in two rows, so a run that wrote as it went would already have touched the output. An
  // option -w without a value and one with an empty value count as the same mistake.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string message;
    std::string reason;  // on stderr, checked for the output file's failures
  } cases[] = {
      {"missing file", {missing, "-w", out}, 2, "\nerror: loading wave " + missing + "\n", ""},
      {"missing third file",
       {kick, kick, missing, "-w", out},
       2,
       "\nerror: loading wave " + missing + "\n",
       ""},
      {"stereo second file",
       {kick, stereo, kick, "-w", out},
       3,
       "\nerror: only PCM-16bit-mono wave files.\n",
       ""},
      {"no such folder",
       {kick, "-w", none},
       1,
       "\nerror: could not open output file " + none + "\n",
       "wavlift: cannot create " + TemporaryName(none) + ": No such file or directory\n"},
      {"a folder",
       {kick, "-w", sub},
       1,
       "\nerror: could not open output file " + sub + "\n",
       "wavlift: " + sub + " is a folder\n"},
      {"-w last",
       {kick, "-w"},
       1,
       "\nerror: could not open output file \n",
       "wavlift: no output file named after -w\n"},
      {"-w empty",
       {kick, "-write", "", "-n", "2"},
       1,
       "\nerror: could not open output file \n",
       "wavlift: no output file named after -w\n"},
  };
  for (const auto& c : cases) {
    const testutil::Printed o = RunLine(Devices({"A"}), c.args);
    // The rows for bad waves leave the reason empty, so their standard error is not compared.
    if (c.code == 1) {
      EXPECT_EQ(o.err, c.reason) << c.what;
    }
    EXPECT_EQ(o.result, c.code) << c.what;
    EXPECT_EQ(o.out, kBanner + c.message) << c.what;
    // A device is there, yet it is not opened, not even for a run that fails: -w keeps the ports
    // out of it altogether.
    EXPECT_EQ(fake::CallNames(o.calls), Names{}) << c.what;
    // Checked after each row, so the row that touched the file is the one reported.
    EXPECT_EQ(folder.Read("out.syx"), Hex("01 02 03")) << c.what;
    EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx", "out.syx.tmp", "stereo.wav", "sub.syx"}))
        << c.what;
  }
  // The same line once the file loads replaces the old bytes.
  ASSERT_EQ(RunLine(Devices({"A"}), {kick, "-w", out}).result, 0);
  // 1000 bytes need nine packets, and the whole stream is 1247 bytes: the three old bytes are gone
  // and nothing was appended to them.
  EXPECT_EQ(folder.Read("out.syx").size(), 19u + 9 * 122 + 1 + 129);
  EXPECT_EQ(folder.Read("out.syx.tmp"), Hex("AA"));
  EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx", "out.syx.tmp", "stereo.wav", "sub.syx"}));
  rmdir((folder.Path() + "/sub.syx").c_str());
}

TEST(Write, AFileThatCannotBeWrittenWholeEndsTheRunWithExitCode4) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(12000), 22050));  // 100 packets
  const std::string out = folder.Write("out.syx", Hex("01 02 03"));
  // A file size limit stands in for a full disk: writes past it fail.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends a process by default. With the signal
  // ignored the write fails with the error "File too large", and that is the failure the run has
  // to handle.
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered: a process may raise that again up to the hard limit without
  // special rights. The stream is 19 + 100 * 122 + 130 = 12349 bytes, about three times the 4096
  // allowed.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const testutil::Printed o = RunLine(Devices({"A"}), {kick, "-w", out});
  // The limit applies to the whole process, so it is lifted before the checks, which could return
  // early or write files themselves.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(o.err, "wavlift: cannot write " + TemporaryName(out) + ": File too large\n");
  EXPECT_EQ(o.result, 4);
  const std::string end = "\nerror: writing output file " + out + "\n";
  ASSERT_GE(o.out.size(), end.size());
  // Just the end is compared, as the report and some progress marks come before it and how many
  // depends on when the write fails.
  EXPECT_EQ(o.out.substr(o.out.size() - end.size()), end);
  // The bytes went to the temporary file, which takes the place of out.syx after a complete run
  // only.
  EXPECT_EQ(folder.Read("out.syx"), Hex("01 02 03"));
  EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx"}));
}

TEST(Write, AnInterruptMidStreamLeavesAnExistingFileAsItWasAndNoTemporaryFile) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(120000), 22050));  // 1000 packets
  const std::string out = folder.Write("out.syx", Hex("01 02 03"));
  const std::string cleanFile = folder.Path() + "/clean.syx";
  // An undisturbed run of the same line gives the full text and size to compare with. Its file is
  // removed again so that the folder holds just the wave and the old output when the names are
  // checked.
  const testutil::Printed clean = RunLine(fake::Script{}, {kick, "-w", cleanFile});
  ASSERT_EQ(clean.result, 0);
  ASSERT_EQ(folder.Read("clean.syx").size(), 19u + 1000 * 122 + 1 + 129);
  std::remove(cleanFile.c_str());

  // The kernel raises SIGINT at the first write into the folder: the first
  // buffer of the temporary file (a few KB of its 122 KB), so the stop
  // comes midway through the packets, at the same point on every run.
  const int dir = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // Asks for SIGINT in place of the usual SIGIO. The watch must be set after the files above are
  // written, because a write outside a run would raise the signal with nobody to catch it.
  ASSERT_EQ(fcntl(dir, F_SETSIG, SIGINT), 0);
  // Without DN_MULTISHOT the notice comes once, so the later writes into the folder do not raise a
  // second SIGINT.
  ASSERT_EQ(fcntl(dir, F_NOTIFY, DN_MODIFY), 0);
  const testutil::Printed o = RunLine(fake::Script{}, {kick, "-w", out});
  // Takes the watch off before the checks, in case the run ended without setting it off.
  fcntl(dir, F_NOTIFY, 0);
  close(dir);

  // 128 plus the signal's number, 2 for SIGINT.
  EXPECT_EQ(o.result, 130);
  EXPECT_EQ(o.err, "wavlift: interrupted by signal 2; the transfer stopped between two messages\n");
  const std::string end = "\nerror: interrupted\n";
  ASSERT_GE(o.out.size(), end.size());
  EXPECT_EQ(o.out.substr(o.out.size() - end.size()), end);
  // The report and the marks of the packets written before the stop, fewer than all.
  const std::string before = o.out.substr(0, o.out.size() - end.size());
  // The output before the error must be a beginning of the undisturbed one: a stop cuts the text
  // short but does not change what was printed until then.
  EXPECT_EQ(clean.out.substr(0, before.size()), before);
  const auto marks = std::count(before.begin(), before.end(), '|');
  EXPECT_GT(marks, 0);
  EXPECT_LT(marks, std::count(clean.out.begin(), clean.out.end(), '|'));
  EXPECT_EQ(fake::CallNames(o.calls), Names{});
  EXPECT_EQ(folder.Read("out.syx"), Hex("01 02 03"));
  EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx"}));
}

TEST(Batch, ThreeFilesGoToNumbersCountingOnEachAsItWouldAlone) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(240), 44100));
  const std::string snare = folder.Write("snare.wav", testutil::PcmWave(Sweep(130), 22050));
  const std::string hat = folder.Write("Hat 01.wav", testutil::PcmWave(Sweep(1000), 48000));
  // The options stand between the files on purpose: hat comes after the value of -m and is still
  // the third sample. The name Bass goes to the first sample alone, while the start point 100 is
  // tried on all three.
  const testutil::Printed o =
      RunLine(Devices({"A", "B"}), {kick, snare, "-n", "126", "-a", "Bass", "-s", "100", "-m", "1", hat});
  ASSERT_EQ(o.result, 0);
  const std::vector<fake::Call> calls = o.calls;
  const Bytes stream = fake::Stream(o.calls);

  // Each sample as its own run would send it, with the number counted on
  // and, after the first, the name from its file; the start fits each wave.
  const testutil::Printed one = RunLine(Devices({"A"}), {kick, "-n", "126", "-a", "Bass", "-s", "100"});
  const Bytes first = fake::Stream(one.calls);
  const testutil::Printed two = RunLine(Devices({"A"}), {snare, "-n", "127", "-s", "100"});
  const Bytes second = fake::Stream(two.calls);
  const testutil::Printed three = RunLine(Devices({"A"}), {hat, "-n", "128", "-s", "100"});
  const Bytes third = fake::Stream(three.calls);
  EXPECT_EQ(o.out, one.out + two.out.substr(kBanner.size()) + three.out.substr(kBanner.size()));
  EXPECT_NE(o.out.find("\ndumping: " + snare + " as [127] \"snare\"\n"), std::string::npos);
  EXPECT_NE(o.out.find("\ndumping: " + hat + " as [128] \"Hat 01\"\n"), std::string::npos);
  EXPECT_NE(two.out.find("sample start: 0 "), std::string::npos) << "65 samples: start 100 does not fit";
  EXPECT_EQ(stream, testutil::Cat({first, second, third}));

  // The sample numbers as sent: 126, 127, then 128 as its low 7 bits.
  std::vector<const fake::Call*> headers;
  // The sizes 19 and 129 pick the headers out, as packets have 122 bytes and an F7 one. They come
  // in pairs, so an even index is a dump header with its number in byte 3 and an odd one a sample
  // header with it in byte 5.
  for (const fake::Call& c : calls)
    if (c.name == "send" && (c.bytes.size() == 19 || c.bytes.size() == 129)) headers.push_back(&c);
  ASSERT_EQ(headers.size(), 6u);
  const int numbers[] = {0x7E, 0x7E, 0x7F, 0x7F, 0x00, 0x00};
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(headers[i]->bytes[i % 2 == 0 ? 3 : 5], numbers[i]) << "message " << i;

  // One open of port 1 and one close; 500 ms after a sample header before the next dump header.
  Names expected = {"open"};
  // 240, 130 and 1000 bytes make 2, 2 and 9 packets. With three dump headers, three F7s and three
  // sample headers that is 22 sends.
  for (std::size_t m = 0; m < 3 + 2 + 2 + 9 + 3 + 3; ++m)  // each dump's F7 too
    expected.push_back("send");
  expected.push_back("close");
  std::vector<std::string> names;
  for (const fake::Call& c : calls)
    if (c.name != "ports" && c.name != "in ports") names.push_back(c.name);
  EXPECT_EQ(names, expected);
  // headers[1] is the first sample's own header and headers[2] the dump header that follows it, so
  // the gap between them is the wait between two samples.
  EXPECT_GE(headers[2]->start - headers[1]->finished, milliseconds(500));
  EXPECT_GE(headers[4]->start - headers[3]->finished, milliseconds(500));
}

TEST(Batch, AFileThatChangesAfterTheCheckIsNotSent) {
  // A batch reads each wave again in its turn: one rewritten meanwhile (here
  // while the first sample's pauses run) ends the run before it is sent.
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(240), 44100));
  const std::string snare = folder.Write("snare.wav", testutil::PcmWave(Sweep(130), 22050));
  // Has to finish before the thread starts: its own pauses last about two seconds and would use up
  // the 300 ms.
  const testutil::Printed alone = RunLine(Devices({"A"}), {kick});
  const Bytes first = fake::Stream(alone.calls);
  std::thread editor([&] {
    // 300 ms is long enough for both files to have been checked and far shorter than the first
    // sample's pauses, which include one of 1500 ms. The rewrite therefore falls between the check
    // and the second reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The new wave has the same length, rate and header and differs in the samples alone, so a
    // look at the size would not notice the change.
    folder.Write("snare.wav", testutil::PcmWave(Bytes(130, 7), 22050));
  });
  const testutil::Printed o = RunLine(Devices({"A"}), {kick, snare});
  // Joined before the checks: a thread still joinable when it is destroyed ends the program, and
  // this one uses folder and snare by reference.
  editor.join();
  EXPECT_EQ(o.result, 2);
  EXPECT_EQ(o.out, alone.out + "\nerror: loading wave " + snare + "\n");
  // Both files' warnings come before the error, since the batch looks at the files up front and
  // warns before it sends.
  EXPECT_EQ(o.err,
            "wavlift: warning: 120 samples; the S900/S950 takes 200 to 475020\n"
            "wavlift: warning: 44100 Hz: the sample header carries 17885.6 Hz (rates up to 26214 Hz fit it)\n"
            "wavlift: warning: 65 samples; the S900/S950 takes 200 to 475020\n"
            "wavlift: " +
                snare + ": the file changed after it was checked; nothing more is sent\n");
  EXPECT_EQ(fake::Stream(o.calls), first);
}

TEST(Batch, AFailureOrAStopInTheSecondSampleEndsTheRunThere) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(240), 44100));    // 2 packets
  const std::string snare = folder.Write("snare.wav", testutil::PcmWave(Sweep(130), 22050));  // 2 packets
  const std::string hat = folder.Write("hat.wav", testutil::PcmWave(Sweep(1000), 48000));
  const std::vector<std::string> line = {kick, snare, hat, "-n", "20", "-m", "1"};
  // The samples run alone give the yardstick, with the numbers they have in the batch, 20 and 21.
  // The third file is not reached in any of the cases, but it must be good or the batch would send
  // nothing.
  const testutil::Printed one = RunLine(Devices({"A"}), {kick, "-n", "20"});
  const Bytes first = fake::Stream(one.calls);
  const testutil::Printed two = RunLine(Devices({"A"}), {snare, "-n", "21"});
  const Bytes second = fake::Stream(two.calls);
  ASSERT_EQ(first.size(), 19u + 2 * 122 + 1 + 129);
  ASSERT_EQ(second.size(), 19u + 2 * 122 + 1 + 129);

  // Messages counted over the run: 0-4 the first sample (3 its F7), 5 the
  // second's dump header, 6 and 7 its packets, 8 its F7, 9 its sample header.
  fake::Script refused = Devices({"A", "B"});
  // Message 7 is the second sample's second packet. The device gets the call but refuses the
  // bytes, so the call counts among the eight sends while the stream ends after the packet before
  // it.
  refused.refuseAt = 7;
  fake::Script stoppedInPackets = Devices({"A", "B"});
  // The signal comes with the second sample's first packet. That packet is finished, the next is
  // not sent, and an F7 closes the dump so that the device is not left inside an open message:
  // messages 0 to 6 and the F7 make eight.
  stoppedInPackets.signalAt = 6;
  stoppedInPackets.signal = SIGINT;
  fake::Script stoppedBetween = Devices({"A", "B"});
  stoppedBetween.signalAt = 4;  // the first sample header: its 500 ms are cut short
  stoppedBetween.signal = SIGTERM;
  const std::string sending = "\nerror: sending to MIDI out port 1\n";
  // The second sample's report and the marks of its first packet only.
  const std::string twoReport = two.out.substr(kBanner.size(), two.out.find('|') - kBanner.size());
  const std::string firstPacket =
      twoReport + std::string(static_cast<std::size_t>(MarksInPacket(0, 130)), '|');
  const std::string interrupted = "\nerror: interrupted\n";
  // The refused row expects all marks of the second sample, so a packet's marks are printed even
  // when the device refuses it, and no F7 follows. A stop between the samples prints nothing about
  // the second one. The codes are 128 plus the signal: 130 for SIGINT and 143 for SIGTERM.
  const struct {
    const char* what;
    fake::Script script;
    int code;
    std::string out;     // after the first sample's banner, report and marks
    std::size_t prefix;  // bytes of the second sample's stream on the wire
    bool ended;          // and then the F7 that ends its dump
    int messages;        // handed to the device
  } cases[] = {
      {"second packet refused", refused, 4, two.out.substr(kBanner.size()) + sending, 19 + 122, false, 8},
      {"stop during the first packet", stoppedInPackets, 130, firstPacket + interrupted, 19 + 122, true, 8},
      {"stop during the first sample header", stoppedBetween, 143, interrupted, 0, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testutil::Printed o = RunLine(c.script, line);
    EXPECT_EQ(o.result, c.code);
    EXPECT_EQ(o.out, one.out + c.out);
    // The second sample's part is a beginning of the stream it has alone, cut after the number of
    // bytes given in the row.
    EXPECT_EQ(fake::Stream(o.calls), testutil::Cat({first, Bytes(second.begin(), second.begin() + c.prefix),
                                                    c.ended ? testutil::kEndOfDump : Bytes{}}));
    Names expected = {"open"};
    for (int m = 0; m < c.messages; ++m) expected.push_back("send");
    expected.push_back("close");
    std::vector<std::string> names;
    for (const fake::Call& call : o.calls)
      if (call.name != "ports" && call.name != "in ports") names.push_back(call.name);
    EXPECT_EQ(names, expected);
  }
  EXPECT_EQ(RunLine(Devices({"A"}), {}).result, 0);  // takes the last stop back
}

TEST(Batch, ABadFileAnywhereSendsNothing) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(240)));
  const std::string stereo = folder.Write("stereo.wav", testutil::PcmWave(Sweep(400), 44100, 2));
  const std::string missing = folder.Path() + "/missing.wav";
  // A good file comes first in each row, so a run that checked one file at a time would have sent
  // it already. In the last row -n has taken the 4, which leaves 7 as a file name, and that is
  // what the error reports.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{kick, kick, missing}, 2, "\nerror: loading wave " + missing + "\n"},
      {{kick, kick, stereo}, 3, "\nerror: only PCM-16bit-mono wave files.\n"},
      {{kick, stereo, missing},
       3,
       "\nerror: only PCM-16bit-mono wave files.\n"},  // the first bad file speaks
      // A further file is one by its position, whatever its name.
      {{kick, folder.Path() + "/snare.wv", kick},
       2,
       "\nerror: loading wave " + folder.Path() + "/snare.wv\n"},
      {{kick, "-n", "4", "7"}, 2, "\nerror: loading wave 7\n"},
  };
  for (const auto& c : cases) {
    const testutil::Printed o = RunLine(Devices({"A"}), c.args);
    EXPECT_EQ(o.result, c.code) << c.args.back();
    EXPECT_EQ(o.out, kBanner + c.message) << c.args.back();
    // The port is opened before the files are checked and closed again in the same run, with no
    // message in between.
    EXPECT_EQ(fake::CallNames(o.calls), (Names{"open", "close"})) << c.args.back();
    EXPECT_TRUE(fake::Stream(o.calls).empty()) << c.args.back();
  }
}

TEST(SampleNumbers, ZeroIsTheFirstPlaceAndANumberNotSentAsTypedWarns) {
  TempFolder folder;
  // 200 samples at 22050 Hz: no warning of the sampler's limits; 4 packets.
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(400), 22050));
  const std::string snare = folder.Write("snare.wav", testutil::PcmWave(Sweep(400), 22050));
  const std::string hat = folder.Write("hat.wav", testutil::PcmWave(Sweep(400), 22050));
  // 637 bytes for each sample here, as the waves have the same length. The headers can therefore
  // be found by multiplication.
  const std::size_t sampleBytes = 19 + 4 * 122 + 1 + 129;
  const std::string w = "wavlift: warning: ";
  const std::string range = ": the sampler numbers its samples 0 to 127; ";
  // The report shows the number as counted and the wire carries its low 7 bits: 300 becomes 44,
  // and -5 becomes 123, which is -5 + 128. The warning writes out where a batch wraps from 127 to
  // 0 and gives a plain range when the sent numbers run on without a break.
  const struct {
    std::vector<std::string> args;
    std::vector<int> shown;  // in the reports
    std::vector<int> sent;   // in the dump and sample headers
    std::string err;
  } cases[] = {
      {{kick}, {1}, {1}, ""},
      {{kick, "-n", "0"}, {0}, {0}, ""},
      {{kick, "-number", "127"}, {127}, {127}, ""},
      {{kick, "-n", "128"}, {128}, {0}, w + "sample number 128" + range + "it is sent as 0\n"},
      {{kick, "-n", "-5"}, {-5}, {123}, w + "sample number -5" + range + "it is sent as 123\n"},
      {{kick, snare, hat, "-n", "0"}, {0, 1, 2}, {0, 1, 2}, ""},
      {{kick, snare, hat, "-n", "125"}, {125, 126, 127}, {125, 126, 127}, ""},
      {{kick, snare, hat, "-n", "126"},
       {126, 127, 128},
       {126, 127, 0},
       w + "sample numbers 126 to 128" + range + "they are sent as 126, 127, then 0\n"},
      {{kick, snare, "-n", "-1"},
       {-1, 0},
       {127, 0},
       w + "sample numbers -1 to 0" + range + "they are sent as 127, then 0\n"},
      {{kick, snare, hat, "-n", "300"},
       {300, 301, 302},
       {44, 45, 46},
       w + "sample numbers 300 to 302" + range + "they are sent as 44 to 46\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Writing to a file skips the pauses, which would cost about two seconds a sample.
    const testutil::Printed o = RunLine(fake::Script{}, With(c.args, {"-w", folder.Path() + "/out.syx"}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.err, c.err);
    const Bytes stream = folder.Read("out.syx");
    ASSERT_EQ(stream.size(), c.sent.size() * sampleBytes);
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(stream[i * sampleBytes + 3], c.sent[i]) << "dump header " << i;
      // The sample header is the last 129 bytes of its sample, so it is found from the start of
      // the next sample backwards.
      EXPECT_EQ(stream[(i + 1) * sampleBytes - 129 + 5], c.sent[i]) << "sample header " << i;
      const std::string file = c.args[i];
      // Takes the part between the last slash and the four characters of ".wav"; the fifth
      // character subtracted is the slash. The index i works for files because they stand first in
      // each row.
      const std::string name = file.substr(file.rfind('/') + 1, file.size() - file.rfind('/') - 5);
      EXPECT_NE(
          o.out.find("\ndumping: " + file + " as [" + std::to_string(c.shown[i]) + "] \"" + name + "\"\n"),
          std::string::npos);
    }
  }
}

TEST(Batch, FurtherFilesGoByPositionWhateverTheirNamesAndLengths) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(400), 22050));
  const std::string snare = folder.Write("snare.wv", testutil::PcmWave(Sweep(400), 22050));
  // A path of 200 characters and more, in folders of a real file system.
  std::string deep = folder.Path();
  for (int i = 0; i < 4; ++i) {
    // Each folder name stays at 60 characters, below the 255 a file system usually allows for one
    // name, while four of them with their slashes add 244 to the path.
    deep += "/" + std::string(60, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  const std::string hat = deep + "/hat.aiff";
  // Write takes a name relative to the folder, so the folder's path and the slash after it are cut
  // off.
  folder.Write(hat.substr(folder.Path().size() + 1), testutil::PcmWave(Sweep(400), 22050));
  ASSERT_GT(hat.size(), 250u);
  const std::string out = folder.Path() + "/out.syx";
  const testutil::Printed o = RunLine(fake::Script{}, {kick, snare, hat, "-n", "4", "-w", out});
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.err, "");
  const Bytes stream = folder.Read("out.syx");
  const std::size_t sampleBytes = 19 + 4 * 122 + 1 + 129;
  ASSERT_EQ(stream.size(), 3 * sampleBytes);
  // The name loses its ending whatever that is: .wav, .wv and .aiff have different lengths.
  const struct {
    std::string file;
    std::string name;
  } sent[] = {{kick, "kick"}, {snare, "snare"}, {hat, "hat"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(o.out.find("\ndumping: " + sent[i].file + " as [" + std::to_string(4 + i) + "] \"" +
                         sent[i].name + "\"\n"),
              std::string::npos)
        << sent[i].file;
    EXPECT_EQ(stream[i * sampleBytes + 3], 4 + i);
  }
}

TEST(Batch, AWaveFileNameAsTheValueOfAnOptionIsNotSent) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", testutil::PcmWave(Sweep(240)));
  folder.Write("x.wav", testutil::PcmWave(Sweep(240)));
  // x.wav stands after -a and the second kick after -m, so both are values. Read as files they
  // would make three samples instead of one.
  const testutil::Printed o = RunLine(Devices({"A", "B"}), {kick, "-a", "x.wav", "-m", "1", "-m", kick});
  ASSERT_EQ(o.result, 0);
  EXPECT_NE(o.out.find("as [1] \"x.wav\""), std::string::npos);
  // The first and the last "dumping:" are at the same place, so there is just one.
  EXPECT_EQ(o.out.find("dumping:"), o.out.rfind("dumping:")) << "one sample only";
  EXPECT_EQ(fake::Stream(o.calls).size(), 19u + 2 * 122 + 1 + 129);

  // A file by its position stays one when the same text is also a value.
  const std::string snare = folder.Write("snare.wav", testutil::PcmWave(Sweep(360)));
  // The typed name goes to the first sample. The second is named after its file, even though the
  // path is the same text as the value of -a.
  const testutil::Printed both = RunLine(Devices({"A"}), {kick, snare, "-a", snare});
  ASSERT_EQ(both.result, 0);
  EXPECT_NE(both.out.find("\ndumping: " + snare + " as [2] \"snare\"\n"), std::string::npos);
  // 240 bytes need two packets and 360 bytes three, so both samples were sent and neither twice.
  EXPECT_EQ(fake::Stream(both.calls).size(), (19u + 2 * 122 + 1 + 129) + (19u + 3 * 122 + 1 + 129));
}

TEST(Run, AStopWhileResamplingEndsTheRunBeforeAnythingIsSent) {
  // The stop must have the same result for both kinds of output, with the text and the exit code
  // the same.
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "-w" : "port 0");
    testutil::TempFolder folder;
    Bytes samples(400000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const std::string path = folder.Write("long.wav", testutil::PcmWave(samples));
    const std::string out = folder.Path() + "/long.syx";
    // -f 22050 asks for another rate than the wave's 44100 Hz, so the samples go through the
    // resampler before anything is reported or sent.
    std::vector<std::string> line = {path, "-f", "22050"};
    if (toFile) line.insert(line.end(), {"-w", out});
    // The kernel raises SIGINT at the first read in the folder, the wave's
    // header: the stop is there before the resampler's first block.
    const int dir = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(fcntl(dir, F_SETSIG, SIGINT), 0);
    // DN_ACCESS reports reads, where the test of an interrupted write used DN_MODIFY. The wave is
    // written before the watch is set, and the notice comes once, so the signal belongs to the
    // run.
    ASSERT_EQ(fcntl(dir, F_NOTIFY, DN_ACCESS), 0);
    const testutil::Printed run = testutil::RunLine(fake::Devices({"A"}), line);
    fcntl(dir, F_NOTIFY, 0);
    close(dir);
    EXPECT_EQ(run.result, 130);
    // No report is printed: the stop ends the run before it knows the resampled size.
    EXPECT_EQ(run.out,
              "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n"
              "\nerror: interrupted\n");
    EXPECT_EQ(run.err,
              "wavlift: interrupted by signal 2 while " + path + " was resampled; nothing was sent\n");
    EXPECT_TRUE(fake::Stream(run.calls).empty());
    // With -w this shows that neither long.syx nor a temporary file was left behind.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"long.wav"});
  }
}

}  // namespace

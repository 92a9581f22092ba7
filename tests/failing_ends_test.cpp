// Every way a run ends before or after it sends, in one table: the port
// that does not open, the file that is refused, the close the device keeps
// unfinished; beside them the runs that send, for the closes they make.
#include "failing_ends.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dump/dump_facts.h"
#include "wave/wave.h"

namespace {

using ends::End;
using fake::Devices;
using testutil::Bytes;
using testutil::Cat;
using testutil::Chunk;
using testutil::Hex;
using testutil::Id;
using testutil::Le16;
using testutil::Le32;
using Names = std::vector<std::string>;

// A send for each of the six messages of the short wave, between open and
// the closes.
Names Sent(int closes) {
  // Sent(1) gives one open, six sends and one close. A row passes a larger count when its script
  // leaves closes unfinished.
  Names names = {"open"};
  // Six is the message count of the 160-sample wave alone. Another wave length changes the number
  // of packets, so this figure, the stream size asserted in the test and the short warning have to
  // change together.
  names.insert(names.end(), 6, "send");
  names.insert(names.end(), static_cast<std::size_t>(closes), "close");
  return names;
}

// For a run that opens the port and is then refused its file: no send stands between the open and
// the closes. Closed(2) is open, close, close.
Names Closed(int closes) {
  Names names = {"open"};
  names.insert(names.end(), static_cast<std::size_t>(closes), "close");
  return names;
}

// Writes the wave files, runs the good one once to learn what a sending run prints and sends, then
// lists the runs in a table and hands each row to ExpectEnd. The folder has to live to the end of
// the test, since the runs open its files by path.
TEST(Ends, EachRunEndsWithItsCodeItsLinesItsCallsAndItsBytes) {
  testutil::TempFolder folder;
  // 160 samples, three packets: shorter than the sampler takes, so a run
  // that sends warns first.
  Bytes samples;
  // The cast keeps the low byte, so i = 7 gives 259 - 256 = 3. As 37 is odd, all 256 byte values
  // turn up before the pattern repeats, and a misplaced or dropped byte shows in the stream.
  for (int i = 0; i < 320; ++i) samples.push_back(static_cast<std::uint8_t>(i * 37));
  const Bytes goodWave = testutil::PcmWave(samples, 22050);
  const std::string good = folder.Write("good.wav", goodWave);
  // The headers before the samples take 44 bytes: 12 for RIFF, 24 for the format chunk, 8 for the
  // data chunk's head. Cutting at 50 leaves 6 of the declared 320 data bytes, the two numbers the
  // row expects in the message.
  const std::string broken = folder.Write("broken.wav", Bytes(goodWave.begin(), goodWave.begin() + 50));
  // Same bytes as the good wave but two channels, at a rate that needs no lowering, so its advice
  // has no -x and no -r.
  const std::string stereo22 = folder.Write("stereo22.wav", testutil::PcmWave(samples, 22050, 2));
  // A plain 16-byte format body: PCM, one channel, 44100 Hz, 44100 * 2 = 88200 bytes a second, 2
  // bytes a frame, 16 bits. The files built from it fail for their chunks and not for their
  // format.
  const Bytes pcm = Cat({Le16(1), Le16(1), Le32(44100), Le32(88200), Le16(2), Le16(16)});
  const std::string notRiff = folder.Write("notes.wav", {'n', 'o', 't', ' ', 'R', 'I', 'F', 'F'});
  const std::string noFmt = folder.Write("nofmt.wav", testutil::Riff(Chunk("data", {1, 2})));
  const std::string noData = folder.Write("nodata.wav", testutil::Riff(Chunk("fmt ", pcm)));
  // The chunk head is written by hand because Chunk would declare the true size; here 4000 is
  // declared over 400 bytes.
  const std::string cut = folder.Write(
      "cut.wav", testutil::Riff(Cat({Chunk("fmt ", pcm), Id("data"), Le32(4000), Bytes(400, 1)})));
  const std::string stereo = folder.Write("stereo.wav", testutil::PcmWave(Bytes(400, 1), 44100, 2));
  const std::string deep = folder.Write("deep.wav", testutil::PcmWave(Bytes(600, 1), 96000, 2, 24));
  // The two 8-bit files differ in rate alone, one on each side of 26214 Hz, so between them they
  // show both forms of the advice.
  const std::string byte8 = folder.Write("8bit.wav", testutil::PcmWave(Bytes(400, 1), 22050, 1, 8));
  const std::string byte8Fast = folder.Write("8bit-44.wav", testutil::PcmWave(Bytes(400, 1), 44100, 1, 8));
  // Format tag 3 marks the samples as float. The width is 32 bits, so 400 bytes make 100 samples.
  const std::string floats = folder.Write("float.wav", testutil::PcmWave(Bytes(400, 0), 48000, 1, 32, 3));
  // A rate of 0 is expected to end with the format error, not with the one about length and rate.
  const std::string rate0 = folder.Write("rate0.wav", testutil::PcmWave(Bytes(400, 1), 0));
  // Extensible, of sub-format 3: IEEE float.
  const std::string extFloat = folder.Write(
      "extfloat.wav",
      testutil::Riff(Cat(
          {Chunk("fmt ", Cat({Le16(0xFFFE), Le16(2), Le32(48000), Le32(384000), Le16(8), Le16(32), Le16(22),
                              Le16(32), Le32(3), Le16(3), Hex("00 00 00 00 10 00 80 00 00 AA 00 38 9B 71")})),
           Chunk("data", Bytes(16, 0))})));
  // A "fmt " chunk of 14 bytes leaves BitsPerSample 0.
  const std::string fmt14 = folder.Write(
      "fmt14.wav",
      testutil::Riff(Cat({Chunk("fmt ", Bytes(pcm.begin(), pcm.begin() + 14)), Chunk("data", {1, 2})})));
  // 1000000000 / 476 is 2100840 ns, over the limit of 2097151 (2^21 - 1), while 477 Hz gives
  // 2096436 and fits. The 400 bytes are 200 samples, just enough to keep the short-wave warning
  // out of the expected lines.
  const std::string rate476 = folder.Write("rate476.wav", testutil::PcmWave(Bytes(400, 1), 476));
  // The other end of the range: 1000000000 / 2000000000 is 0 in whole nanoseconds, below the
  // smallest period of 1.
  const std::string rate2g = folder.Write("rate2g.wav", testutil::PcmWave(Bytes(400, 1), 2000000000));
  const std::string missing = "/nonexistent/kick.wav";
  // The system's words for a file that is not there differ between systems
  // (and between a missing folder and a missing file on Windows).
  const auto notThere = [](const std::string& path) {
    // Asks the loader itself for the system's words, with the very path the row uses, so the
    // expected line holds on each platform.
    return std::string(LoadWave(path.c_str(), kMaxDumpSamples).fault.system);
  };
  // With no words from the system, the missing-file rows would still match a message that gives no
  // reason; the test stops here instead.
  ASSERT_NE(notThere(missing), "");

  // The run that sends the good wave to a plain device: what every run
  // that sends it shows, whatever its closes.
  const testutil::Printed sent = testutil::RunLine(Devices(1), {good});
  // The sending rows take their expected output and bytes from this run, so a failure here has to
  // stop the test before they are compared with a bad model.
  ASSERT_EQ(sent.result, 0);
  // Cuts the banner off the front by its length; what remains is the output the sending rows
  // expect.
  const std::string sentOut = sent.out.substr(ends::kBanner.size());
  const Bytes stream = fake::Stream(sent.calls);
  // One term for each of the six messages, 515 bytes in all. Checked against fixed sizes because
  // the rows compare their streams only with this one.
  ASSERT_EQ(stream.size(), 19u + 3 * 122 + 1 + 129u);
  const std::string shortWarning = "wavlift: warning: 160 samples; the S900/S950 takes 200 to 475020\n";

  // A failed open leaves no port, and nothing to close, whatever the device
  // would say to a close.
  fake::Script busy = Devices({"A", "B"});
  busy.openResult = fake::Error(TMidiStatus::kBusy, 4);
  // A close made by mistake after the refused open would be answered with "still playing", and
  // would show as an extra "close" in a row that expects the open alone.
  busy.closeResults = {TMidiStatus::kStillPlaying, TMidiStatus::kOk};
  // One port and a missing file: the row expects the port's error, which shows that the port is
  // tried before the file is read.
  fake::Script busyOne = Devices({"A"});
  busyOne.openResult = fake::Error(TMidiStatus::kBusy, 4);
  // Close results are taken in order; the last one the run gets ends its closes.
  const auto closing = [](std::vector<TMidiStatus> closes) {
    // The single port is named "Port 0", the name the help row expects on its screen.
    fake::Script s = Devices(1);
    s.closeResults = std::move(closes);
    return s;
  };
  constexpr TMidiStatus kPlaying = TMidiStatus::kStillPlaying;
  constexpr TMidiStatus kOk = TMidiStatus::kOk;

  // The row adds the number asked for, also where the machine has no port at all: "-m 3" must
  // still be reported as port 3.
  const std::string outPort = "\nerror: could not open MIDI out port ";
  const std::string loading = "\nerror: loading wave ";
  const std::string format = "\nerror: only PCM-16bit-mono wave files.\n";
  const std::string tooLong = "\nerror: wave too long or rate too low for a sample dump.\n";
  // For rates up to 26214 Hz. The rate can stay, so the command that follows converts width and
  // channels and carries no -r.
  const std::string sox = "; the sampler takes 16-bit mono PCM: sox ";
  // Above 26214 Hz: a rate the sample header carries, and -x.
  const std::string soxDown =
      "; the sampler takes 16-bit mono PCM: send it with -x -f 22050 (a rate the sample header carries), or "
      "sox ";
  // Expected whenever the list of ports is empty, whatever number was asked for; a list with ports
  // in it gives the valid range instead.
  const std::string noPort = "wavlift: this machine has no MIDI output port\n";
  const Names openClose = {"open", "close"};

  // Each row holds its name, the device script, the arguments, the exit code, the output, the
  // error lines, the calls and the bytes sent. Code 1 is a port that did not open, 2 a file that
  // could not be loaded, 3 a wave of the wrong format or rate, 0 a finished run or help. A port
  // number outside the list is refused with no open call, a device that refuses leaves "open", and
  // a refused file leaves open and its closes. With kPlaying, kPlaying, kOk the run closes three
  // times; an error in the third place also ends the closes.
  const End rows[] = {
      // The port.
      {"no device", fake::Script{}, {missing}, 1, outPort + "0\n", noPort, {}, {}},
      {"no port at all", Devices(0), {good}, 1, outPort + "0\n", noPort, {}, {}},
      {"no port at all, port 3 asked for", Devices(0), {good, "-m", "3"}, 1, outPort + "3\n", noPort, {}, {}},
      {"the device refuses",
       busyOne,
       {missing},
       1,
       outPort + "0\n",
       "wavlift: MIDI out port 0: fake error 4\n",
       {"open"},
       {}},
      {"port 1 refused",
       busy,
       {good, "-m", "1"},
       1,
       outPort + "1\n",
       "wavlift: MIDI out port 1: fake error 4\n",
       {"open"},
       {}},
      {"a port not below the count",
       Devices({"A", "B"}),
       {missing, "-m", "5"},
       1,
       outPort + "5\n",
       "wavlift: no MIDI out port 5: the ports are 0 to 1\n",
       {},
       {}},
      {"the port after the last",
       Devices(2),
       {good, "-m", "2"},
       1,
       outPort + "2\n",
       "wavlift: no MIDI out port 2: the ports are 0 to 1\n",
       {},
       {}},
      // The file, refused after the port opened and closed before the run ends.
      {"missing file",
       Devices({"A"}),
       {missing},
       2,
       loading + missing + "\n",
       "wavlift: " + missing + ": does not open: " + notThere(missing) + "\n",
       openClose,
       {}},
      {"missing file, two closes unfinished",
       closing({kPlaying, kPlaying, kOk}),
       {"missing.wav"},
       2,
       loading + "missing.wav\n",
       "wavlift: missing.wav: does not open: " + notThere("missing.wav") + "\n",
       Closed(3),
       {}},
      {"broken file, one close unfinished",
       closing({kPlaying, kOk}),
       {broken},
       2,
       loading + broken + "\n",
       "wavlift: " + broken + ": the \"data\" chunk is cut short: it declares 320 bytes, the file holds 6\n",
       Closed(2),
       {}},
      {"not RIFF",
       Devices({"A"}),
       {notRiff},
       2,
       loading + notRiff + "\n",
       "wavlift: " + notRiff + ": not a RIFF WAVE file\n",
       openClose,
       {}},
      {"no format chunk",
       Devices({"A"}),
       {noFmt},
       2,
       loading + noFmt + "\n",
       "wavlift: " + noFmt + ": no \"fmt \" chunk\n",
       openClose,
       {}},
      {"no data chunk",
       Devices({"A"}),
       {noData},
       2,
       loading + noData + "\n",
       "wavlift: " + noData + ": no \"data\" chunk after the \"fmt \" chunk\n",
       openClose,
       {}},
      {"data cut",
       Devices({"A"}),
       {cut},
       2,
       loading + cut + "\n",
       "wavlift: " + cut + ": the \"data\" chunk is cut short: it declares 4000 bytes, the file holds 400\n",
       openClose,
       {}},
      {"stereo",
       Devices({"A"}),
       {stereo},
       3,
       format,
       "wavlift: " + stereo + ": 16-bit stereo PCM at 44100 Hz" + soxDown + stereo +
           " -b 16 -c 1 -r 22050 OUT.wav\n",
       openClose,
       {}},
      {"stereo at 22050 Hz, one close unfinished",
       closing({kPlaying, kOk}),
       {stereo22},
       3,
       format,
       "wavlift: " + stereo22 + ": 16-bit stereo PCM at 22050 Hz" + sox + stereo22 + " -b 16 -c 1 OUT.wav\n",
       Closed(2),
       {}},
      {"24-bit stereo",
       Devices({"A"}),
       {deep},
       3,
       format,
       "wavlift: " + deep + ": 24-bit stereo PCM at 96000 Hz" + soxDown + deep +
           " -b 16 -c 1 -r 22050 OUT.wav\n",
       openClose,
       {}},
      {"8-bit",
       Devices({"A"}),
       {byte8},
       3,
       format,
       "wavlift: " + byte8 + ": 8-bit mono PCM at 22050 Hz" + sox + byte8 + " -b 16 -c 1 OUT.wav\n",
       openClose,
       {}},
      {"8-bit at 44100 Hz",
       Devices({"A"}),
       {byte8Fast},
       3,
       format,
       "wavlift: " + byte8Fast + ": 8-bit mono PCM at 44100 Hz" + soxDown + byte8Fast +
           " -b 16 -c 1 -r 22050 OUT.wav\n",
       openClose,
       {}},
      {"float",
       Devices({"A"}),
       {floats},
       3,
       format,
       "wavlift: " + floats + ": 32-bit mono IEEE float at 48000 Hz" + soxDown + floats +
           " -b 16 -c 1 -r 22050 OUT.wav\n",
       openClose,
       {}},
      {"extensible float",
       Devices({"A"}),
       {extFloat},
       3,
       format,
       "wavlift: " + extFloat + ": 32-bit stereo IEEE float extensible at 48000 Hz" + soxDown + extFloat +
           " -b 16 -c 1 -r 22050 OUT.wav\n",
       openClose,
       {}},
      {"a format of 14 bytes",
       Devices({"A"}),
       {fmt14},
       3,
       format,
       "wavlift: " + fmt14 + ": the \"fmt \" chunk is malformed: 14 bytes, where a format takes 16\n",
       openClose,
       {}},
      {"rate 0",
       Devices({"A"}),
       {rate0},
       3,
       format,
       "wavlift: " + rate0 +
           ": 16-bit mono PCM at 0 Hz: 0 Hz is not a sample rate, so the wave cannot be sent\n",
       openClose,
       {}},
      {"476 Hz",
       Devices({"A"}),
       {rate476},
       3,
       tooLong,
       "wavlift: 476 Hz, a sample period of 2100840 ns; a sample dump carries at most 2097151 ns (477 Hz)\n",
       openClose,
       {}},
      {"2 GHz",
       Devices({"A"}),
       {rate2g},
       3,
       tooLong,
       "wavlift: 2000000000 Hz, a sample period of 0 ns; a sample dump carries at least 1 ns (1000000000 "
       "Hz)\n",
       openClose,
       {}},
      // Help opens nothing, whatever the device would do.
      {"help, with a file that would load",
       closing({kPlaying, kOk}),
       {good, "-h"},
       0,
       testutil::HelpScreen({"Port 0"}),
       "",
       {},
       {}},
      // Runs that send: the same lines and bytes, the closes the device makes them.
      {"sent, three closes unfinished",
       closing({kPlaying, kPlaying, kPlaying, kOk}),
       {good},
       0,
       sentOut,
       shortWarning,
       Sent(4),
       stream},
      {"sent, the third close an error",
       closing({kPlaying, kPlaying, TMidiStatus::kFailed}),
       {good},
       0,
       sentOut,
       shortWarning,
       Sent(3),
       stream},
  };
  // The rows share the files but each has its own script, so close results used up by one run are
  // not missing from the next.
  for (const End& row : rows) ends::ExpectEnd(row);
  // Ties the model run to the literal text, and the next line to the literal list of calls: a
  // device that finishes its first close gets exactly one.
  EXPECT_EQ(sent.err, shortWarning);
  EXPECT_EQ(fake::CallNames(sent.calls), Sent(1));
}

}  // namespace

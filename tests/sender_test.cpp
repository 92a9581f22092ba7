// The sequence of one sample over a link that records what it is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump/dump.h"
#include "test_util.h"

namespace {

using testutil::Bytes;

// Takes every message (up to a set one, which it refuses), keeps the
// pauses, and can set the stop flag when a given message arrives.
class RecordingLink : public TLink {
 public:
  explicit RecordingLink(TStopFlag& stop) : stop_(stop) {}
  bool Send(const std::uint8_t* bytes, int length) override {
    const int number = sent_++;
    if (number == stopAt) stop_.store(15);
    if (number == refuseAt) return false;
    events.push_back("send " + std::to_string(length));
    stream.insert(stream.end(), bytes, bytes + length);
    return true;
  }
  void Pause(std::uint32_t ms) override { events.push_back("pause " + std::to_string(ms)); }
  bool Listens() const override { return false; }
  void Discard() override {}
  void Expect(std::size_t) override {}
  TInput Read(std::chrono::milliseconds, std::vector<std::uint8_t>&) override { return TInput::kNothing; }

  std::vector<std::string> events;
  Bytes stream;
  int refuseAt = -1;
  int stopAt = -1;

 private:
  TStopFlag& stop_;
  int sent_ = 0;
};

class MarksSeen : public TSendObserver {
 public:
  explicit MarksSeen(std::vector<std::string>& events) : events_(events) {}
  void Marks(int count) override { events_.push_back("marks " + std::to_string(count)); }

 private:
  std::vector<std::string>& events_;
};

TLoadedWave Wave(std::size_t bytes) {
  TLoadedWave wave;
  wave.Format.FormatTag = 1;
  wave.Format.Channels = 1;
  wave.Format.BitsPerSample = 16;
  wave.Format.SamplesPerSec = 22050;
  wave.DataBytes = static_cast<std::uint32_t>(bytes);
  for (std::size_t i = 0; i < bytes; ++i) wave.Data.push_back(static_cast<std::uint8_t>(i * 7));
  return wave;
}

// The messages of the wave as the builders make them, one after the other.
Bytes Messages(const TLoadedWave& wave, const TSampleParams& params) {
  std::uint8_t header[kDumpHeaderBytes];
  BuildDumpHeader(header, params.number, wave.Format.SamplesPerSec, wave.DataBytes);
  Bytes all(header, header + kDumpHeaderBytes);
  for (std::uint64_t first = 0, n = 0; first < wave.DataBytes; first += kPacketDataBytes, ++n) {
    std::uint8_t packet[kDataPacketBytes];
    BuildDataPacket(packet, static_cast<std::uint8_t>(n & 0x7F), wave.Data.data(), wave.DataBytes, first);
    all.insert(all.end(), packet, packet + kDataPacketBytes);
  }
  std::uint8_t sample[kSampleHeaderBytes];
  BuildSampleHeader(sample, params, wave.Format.SamplesPerSec, wave.DataBytes);
  all.insert(all.end(), sample, sample + kSampleHeaderBytes);
  return all;
}

TEST(SendSample, OpenLoopSendsEachMessageWithItsPause) {
  const TLoadedWave wave = Wave(200);  // two packets, the second part empty
  TSampleParams params;
  params.name = "Two";
  params.number = 5;
  params.end = 100;
  TStopFlag stop{0};
  RecordingLink link(stop);
  MarksSeen marks(link.events);
  EXPECT_EQ(SendSample(link, wave, params, marks, stop), SendOutcome::Taken);
  const std::vector<std::string> expected = {"send 19",    "pause 5",  "marks 60", "send 122",
                                             "pause 5",    "marks 60", "send 122", "pause 5",
                                             "pause 1500", "send 129", "pause 500"};
  EXPECT_EQ(link.events, expected);
  EXPECT_EQ(link.stream, Messages(wave, params));
}

TEST(SendSample, NothingFollowsAFailedMessageOrAStop) {
  const TLoadedWave wave =
      Wave(360);  // three packets, messages 0 to 4; a mark every fourth byte: 30 a packet
  const TSampleParams params;
  const struct {
    const char* what;
    int refuseAt, stopAt;
    SendOutcome outcome;
    std::vector<std::string> events;
  } cases[] = {
      {"the dump header refused", 0, -1, SendOutcome::Failed, {}},
      {"the second packet refused",
       2,
       -1,
       SendOutcome::Failed,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "marks 30"}},
      {"the sample header refused",
       4,
       -1,
       SendOutcome::Failed,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "marks 30", "send 122", "pause 5",
        "marks 30", "send 122", "pause 5", "pause 1500"}},
      // A stop asked for while a message is on its way: that one arrives
      // whole, its pause is kept, and no marks or message follow.
      {"a stop during the first packet",
       -1,
       1,
       SendOutcome::Stopped,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5"}},
      {"a stop during the sample header",
       -1,
       4,
       SendOutcome::Stopped,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "marks 30", "send 122", "pause 5",
        "marks 30", "send 122", "pause 5", "pause 1500", "send 129", "pause 500"}},
  };
  for (const auto& c : cases) {
    TStopFlag stop{0};
    RecordingLink link(stop);
    link.refuseAt = c.refuseAt;
    link.stopAt = c.stopAt;
    MarksSeen marks(link.events);
    EXPECT_EQ(SendSample(link, wave, params, marks, stop), c.outcome) << c.what;
    EXPECT_EQ(link.events, c.events) << c.what;
  }
}

}  // namespace

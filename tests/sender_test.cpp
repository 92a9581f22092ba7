// The sequence of one sample over a link that records what it is asked.
#include "dump/sender.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dump/link.h"
#include "dump/messages.h"
#include "test_util.h"

namespace {

using testutil::Bytes;

// Takes every message (up to a set one, which it refuses), keeps the
// pauses, and can set the stop flag when a given message arrives.
class RecordingLink : public TLink {
 public:
  explicit RecordingLink(TStopFlag& stop) : stop_(stop) {}
  bool Send(const std::uint8_t* bytes, int length) override {
    // Messages count from 0, and a refused one counts too.
    const int number = sent_++;
    // The flag goes up before the message is recorded, which plays a stop that arrives while the
    // message is on its way.
    if (number == stopAt) stop_.store(15);
    // A refused message leaves neither an event nor bytes, so the list ends with whatever came
    // before it.
    if (number == refuseAt) return false;
    events.push_back("send " + std::to_string(length));
    stream.insert(stream.end(), bytes, bytes + length);
    return true;
  }
  void Pause(std::uint32_t ms) override { events.push_back("pause " + std::to_string(ms)); }
  // Selects the open loop, in which the sender keeps fixed pauses instead of waiting for answers.
  bool Listens() const override { return false; }
  void Discard() override {}
  void Expect(std::size_t, std::size_t) override {}
  TInput Read(std::chrono::milliseconds, std::vector<std::uint8_t>&) override { return TInput::kNothing; }

  std::vector<std::string> events;
  Bytes stream;
  int refuseAt = -1;
  int stopAt = -1;

 private:
  // Not owned. The test hands the same flag to SendSample, which is how a stop set here reaches
  // the sender.
  TStopFlag& stop_;
  int sent_ = 0;
};

// Writes into the link's own event list, so marks, sends and pauses stand in the one order in
// which they happened. The link must outlive it.
class MarksSeen : public TSendObserver {
 public:
  explicit MarksSeen(std::vector<std::string>& events) : events_(events) {}
  void Marks(int count) override { events_.push_back("marks " + std::to_string(count)); }
  void Unanswered(std::uint32_t at) override { events_.push_back("unanswered " + std::to_string(at)); }

 private:
  std::vector<std::string>& events_;
};

// Mono 16-bit, so 360 bytes are 180 samples. The bytes step by 7 and wrap at 256, which gives
// neighbouring packets different data: a swapped or repeated packet shows up in the stream.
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
  // A 64-bit offset cannot wrap when a packet is added near the top of the 32-bit DataBytes. With
  // 120 wave bytes a packet, 200 bytes give packets at 0 and 120, and 360 bytes give three.
  for (std::uint64_t first = 0, n = 0; first < wave.DataBytes; first += kPacketDataBytes, ++n) {
    std::uint8_t packet[kDataPacketBytes];
    // The packet number has seven bits and starts again at 0 after 127.
    BuildDataPacket(packet, static_cast<std::uint8_t>(n & 0x7F), wave.Data.data(), wave.DataBytes, first);
    all.insert(all.end(), packet, packet + kDataPacketBytes);
  }
  // Closes the SysEx that the dump header opened. The sample header after it is a message of its
  // own.
  all.push_back(0xF7);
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
  const TSendReport report = SendSample(link, wave, params, marks, stop);
  // Without answers, this outcome says no more than that the link accepted every message.
  EXPECT_EQ(report.outcome, SendOutcome::kTaken);
  EXPECT_FALSE(report.listened);
  // The marks for a packet come before its send. The lengths tell the messages apart: 19 the dump
  // header, 122 a packet, 1 the closing F7, 129 the sample header.
  const std::vector<std::string> expected = {"send 19", "pause 5",    "marks 60", "send 122",
                                             "pause 5", "marks 60",   "send 122", "pause 5",
                                             "send 1",  "pause 1500", "send 129", "pause 500"};
  EXPECT_EQ(link.events, expected);
  EXPECT_EQ(link.stream, Messages(wave, params));
}

TEST(SendSample, NothingFollowsAFailedMessageOrAStop) {
  const TLoadedWave wave =
      Wave(360);  // three packets, messages 0 to 4; a mark every fourth byte: 30 a packet
  const TSampleParams params;
  // refuseAt and stopAt are message numbers, -1 for none: 0 the dump header, 1 to 3 the packets, 4
  // the F7, 5 the sample header. After a refusal nothing more is sent, not even the F7. A refused
  // packet still has its marks in the list, because they come first. A stop during the sample
  // header finds nothing left to send, yet the outcome is kStopped.
  const struct {
    const char* what;
    int refuseAt, stopAt;
    SendOutcome outcome;
    std::vector<std::string> events;
  } cases[] = {
      {"the dump header refused", 0, -1, SendOutcome::kFailed, {}},
      {"the second packet refused",
       2,
       -1,
       SendOutcome::kFailed,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "marks 30"}},
      {"the end of the dump refused",
       4,
       -1,
       SendOutcome::kFailed,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "marks 30", "send 122", "pause 5",
        "marks 30", "send 122", "pause 5"}},
      {"the sample header refused",
       5,
       -1,
       SendOutcome::kFailed,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "marks 30", "send 122", "pause 5",
        "marks 30", "send 122", "pause 5", "send 1", "pause 1500"}},
      // A stop asked for while a message is on its way: that one arrives
      // whole, its pause is kept, no marks or block follow, and the F7 tells
      // the sampler that the dump is over.
      {"a stop during the first packet",
       -1,
       1,
       SendOutcome::kStopped,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "send 1"}},
      {"a stop during the dump header", -1, 0, SendOutcome::kStopped, {"send 19", "pause 5", "send 1"}},
      {"a stop during the sample header",
       -1,
       5,
       SendOutcome::kStopped,
       {"send 19", "pause 5", "marks 30", "send 122", "pause 5", "marks 30", "send 122", "pause 5",
        "marks 30", "send 122", "pause 5", "send 1", "pause 1500", "send 129", "pause 500"}},
  };
  for (const auto& c : cases) {
    // Each case needs its own flag and link: a stop left set or a message count carried over would
    // spoil the next one.
    TStopFlag stop{0};
    RecordingLink link(stop);
    link.refuseAt = c.refuseAt;
    link.stopAt = c.stopAt;
    MarksSeen marks(link.events);
    EXPECT_EQ(SendSample(link, wave, params, marks, stop).outcome, c.outcome) << c.what;
    EXPECT_EQ(link.events, c.events) << c.what;
  }
}

}  // namespace

namespace {

// The short form of the four answers, without channel or block number. They differ only in the
// third byte.
constexpr std::uint8_t kAck[] = {0xF0, 0x7E, 0x7F, 0xF7};
constexpr std::uint8_t kNak[] = {0xF0, 0x7E, 0x7E, 0xF7};
constexpr std::uint8_t kCancel[] = {0xF0, 0x7E, 0x7D, 0xF7};
constexpr std::uint8_t kWait[] = {0xF0, 0x7E, 0x7C, 0xF7};

// A link that hears a sampler: after each message it sends, the script
// tells the pieces the sampler answers with (none: silence), each a time
// after the one before it. Time is a clock of its own that reads move on.
struct Reply {
  // Not explicit, so a script can list plain byte strings and each becomes a reply 1 ms after the
  // one before.
  Reply(Bytes b, std::chrono::milliseconds a = std::chrono::milliseconds(1))
      : bytes(std::move(b)), after(a) {}
  Bytes bytes;
  std::chrono::milliseconds after;
};

// The script is asked when a message is sent, and its replies wait in a queue until Read reaches
// their time. No real time passes, so a wait of 60 s costs nothing and durations can be compared
// exactly.
class AnsweringLink : public TLink {
 public:
  // message: 0 the dump header, k + 1 block k; send: 1 the first time.
  using Script = std::function<std::vector<Reply>(int message, int send)>;
  AnsweringLink(Script script, TStopFlag& stop) : script_(std::move(script)), stop_(stop) {}

  bool Send(const std::uint8_t* bytes, int length) override {
    events.push_back("send " + std::to_string(length));
    stream.insert(stream.end(), bytes, bytes + length);
    if (length == 1) return true;  // the end of the dump, no answer
    if (length == kSampleHeaderBytes) return true;
    // The length tells a header from a block. A block's number byte wraps after 127, so this names
    // the right block only in dumps of up to 128 blocks; the wave used here has three.
    const int message = length == kDumpHeaderBytes ? 0 : bytes[0] + 1;
    // A new map entry starts at 0 and is raised before the call, so the script sees 1 for the
    // first send and 2 for the first repeat.
    for (Reply& piece : script_(message, ++sends_[message])) pieces_.push_back(std::move(piece));
    return true;
  }
  void Pause(std::uint32_t ms) override {
    events.push_back("pause " + std::to_string(ms));
    clock += std::chrono::milliseconds(ms);
  }
  bool Listens() const override { return true; }
  // Only noted; queued pieces stay. The event lets the tests see that the sender asks for this
  // once, before its first message.
  void Discard() override { events.push_back("discard"); }
  void Expect(std::size_t, std::size_t) override {}
  TInput Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) override {
    if (failReads) return TInput::kFailed;
    // Raises the flag as well as returning kStopped, so the sender finds the same answer whichever
    // of the two it looks at.
    if (stopOnRead) {
      stop_.store(2);
      return TInput::kStopped;
    }
    // A piece due exactly at the timeout still arrives. Otherwise the whole timeout passes and is
    // taken off the front piece: one due in 9 s has 7 s left after a read of 2 s. The later pieces
    // need no change, as each counts from the one before it.
    if (pieces_.empty() || pieces_.front().after > timeout) {
      clock += timeout;
      if (!pieces_.empty()) pieces_.front().after -= timeout;
      return TInput::kNothing;
    }
    clock += pieces_.front().after;
    // Refers into the queue, so the bytes must be copied out before the erase.
    const Bytes& piece = pieces_.front().bytes;
    in.insert(in.end(), piece.begin(), piece.end());
    pieces_.erase(pieces_.begin());
    return TInput::kBytes;
  }

  TClock::time_point clock{};
  std::vector<std::string> events;
  Bytes stream;
  bool failReads = false;
  bool stopOnRead = false;

 private:
  Script script_;
  TStopFlag& stop_;
  std::map<int, int> sends_;
  std::vector<Reply> pieces_;
};

Bytes B(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }
Bytes B(const std::uint8_t (&bytes)[4]) { return Bytes(bytes, bytes + 4); }

struct Closed {
  TSendReport report;
  std::vector<std::string> events;
  Bytes stream;
  TClock::duration took;
};

// Three blocks (messages 0 header, 1-3 blocks) through a sampler the script plays.
Closed SendClosed(const AnsweringLink::Script& script, bool failReads = false, bool stopOnRead = false) {
  const TLoadedWave wave = Wave(360);
  const TSampleParams params;
  TStopFlag stop{0};
  AnsweringLink link(script, stop);
  link.failReads = failReads;
  link.stopOnRead = stopOnRead;
  MarksSeen marks(link.events);
  Closed c;
  // The sender takes its time from the link's clock, so its deadlines run on the same time that
  // Read and Pause move on.
  c.report = SendSample(link, wave, params, marks, stop, [&link] { return link.clock; });
  c.events = link.events;
  c.stream = link.stream;
  c.took = link.clock - TClock::time_point{};
  return c;
}

std::vector<Reply> Ack(int, int) { return {B(kAck)}; }

// No pause follows the header or a block, since the answer takes its place. The pauses after the
// F7 and the sample header stay, because neither gets an answer.
const std::vector<std::string> kClosedAll = {"discard",  "send 19",    "marks 30", "send 122",
                                             "marks 30", "send 122",   "marks 30", "send 122",
                                             "send 1",   "pause 1500", "send 129", "pause 500"};

TEST(SendSampleClosedLoop, EachAckSendsTheNextMessageAtOnce) {
  const Closed c = SendClosed(Ack);
  EXPECT_EQ(c.report.outcome, SendOutcome::kTaken);
  EXPECT_TRUE(c.report.answered);
  // -1 means that no message went unanswered; otherwise this is the number of the message, with
  // the header as 0.
  EXPECT_EQ(c.report.silentAfter, -1);
  EXPECT_TRUE(c.report.resent.empty());
  EXPECT_EQ(c.events, kClosedAll);
  EXPECT_EQ(c.stream, Messages(Wave(360), TSampleParams()));
  // Four answers: one to the header and one to each of the three blocks.
  EXPECT_EQ(c.took, std::chrono::milliseconds(4 + 1500 + 500));  // 1 ms an answer
}

TEST(SendSampleClosedLoop, AnswersInPiecesAmidOtherBytesAndInTheLaterFormAreHeard) {
  // An answer split over reads, with a clock byte inside it, a note and
  // another SysEx before it, and the later form with channel and block number.
  const Closed c = SendClosed([](int message, int) -> std::vector<Reply> {
    // Blocks 1 and 2 are both answered with the number 0x33, which fits neither, and still count
    // as acknowledged: the sender goes by the kind of answer and not by its block number.
    switch (message) {
      case 0: return {B({0x90, 0x3C, 0x40, 0xF0, 0x7E}), B({0xF8, 0x7F}), B({0xF7})};
      case 1: return {B({0xF0, 0x43, 0x10, 0xF7, 0xF0, 0x7E, 0x00, 0x7F, 0x00, 0xF7})};
      default: return {B({0xF0, 0x7E, 0x05, 0x7F, 0x33, 0xF7})};
    }
  });
  EXPECT_EQ(c.report.outcome, SendOutcome::kTaken);
  EXPECT_EQ(c.events, kClosedAll);
}

TEST(SendSampleClosedLoop, ANakSendsTheSameBlockAgainAndTheFourthSendIsRefused) {
  const Closed twice = SendClosed([](int message, int send) {
    // Message 2 is block 1. Its first two sends get a NAK and the third an ACK, one short of the
    // limit.
    return message == 2 && send <= 2 ? std::vector<Reply>{B(kNak)} : Ack(message, send);
  });
  EXPECT_EQ(twice.report.outcome, SendOutcome::kTaken);
  // One entry for each repeat, holding the block number. refusedAt and silentAfter count messages
  // instead, so there the same block is 2.
  EXPECT_EQ(twice.report.resent, (std::vector<std::uint32_t>{1, 1}));
  // The three sends of block 1 have a single "marks 30" before them: a repeat does not count as
  // progress.
  const std::vector<std::string> events = {"discard",  "send 19",    "marks 30", "send 122", "marks 30",
                                           "send 122", "send 122",   "send 122", "marks 30", "send 122",
                                           "send 1",   "pause 1500", "send 129", "pause 500"};
  EXPECT_EQ(twice.events, events);
  // The block goes again byte for byte, number unchanged.
  const Bytes all = Messages(Wave(360), TSampleParams());
  // The header takes 19 bytes and block 0 takes 122, so block 1 lies from byte 141 up to 263.
  const Bytes block1(all.begin() + 19 + 122, all.begin() + 19 + 244);
  Bytes expected(all.begin(), all.begin() + 19 + 244);
  expected.insert(expected.end(), block1.begin(), block1.end());
  expected.insert(expected.end(), block1.begin(), block1.end());
  expected.insert(expected.end(), all.begin() + 19 + 244, all.end());
  EXPECT_EQ(twice.stream, expected);

  // The limit of four sends holds for the header as for a block. When it is reached, the F7 closes
  // the dump and no sample header follows.
  const struct {
    const char* what;
    int message;
    std::vector<std::string> events;
  } refused[] = {
      {"the header", 0, {"discard", "send 19", "send 19", "send 19", "send 19", "send 1"}},
      {"block 2",
       3,
       {"discard", "send 19", "marks 30", "send 122", "marks 30", "send 122", "marks 30", "send 122",
        "send 122", "send 122", "send 122", "send 1"}},
  };
  for (const auto& r : refused) {
    const int message = r.message;
    const Closed c = SendClosed(
        [message](int m, int send) { return m == message ? std::vector<Reply>{B(kNak)} : Ack(m, send); });
    EXPECT_EQ(c.report.outcome, SendOutcome::kRefused) << r.what;
    EXPECT_EQ(c.report.refusedAt, static_cast<std::uint32_t>(message)) << r.what;
    EXPECT_FALSE(c.report.cancelled) << r.what;
    EXPECT_EQ(c.events, r.events) << r.what;
  }
}

TEST(SendSampleClosedLoop, ACancelEndsTheDumpWithItsF7AndNothingMore) {
  // A single cancel is enough, where a NAK is allowed three repeats. Neither the 1500 ms pause nor
  // the sample header comes after the F7.
  const struct {
    const char* what;
    int message;
    std::vector<std::string> events;
  } cases[] = {
      {"after the header", 0, {"discard", "send 19", "send 1"}},
      {"at block 1", 2, {"discard", "send 19", "marks 30", "send 122", "marks 30", "send 122", "send 1"}},
  };
  for (const auto& k : cases) {
    const int message = k.message;
    const Closed c = SendClosed(
        [message](int m, int send) { return m == message ? std::vector<Reply>{B(kCancel)} : Ack(m, send); });
    EXPECT_EQ(c.report.outcome, SendOutcome::kRefused) << k.what;
    // Tells a cancel from a message that ran out of repeats, since both end as kRefused.
    EXPECT_TRUE(c.report.cancelled) << k.what;
    EXPECT_EQ(c.report.refusedAt, static_cast<std::uint32_t>(message)) << k.what;
    EXPECT_EQ(c.events, k.events) << k.what;
    EXPECT_EQ(c.stream.back(), 0xF7) << k.what;
  }
}

TEST(SendSampleClosedLoop, SilenceTurnsTheRestOfTheSampleOpenLoop) {
  // Silent from the start: 2 s waited after the header stand for its pause.
  const Closed none = SendClosed([](int, int) { return std::vector<Reply>{}; });
  EXPECT_EQ(none.report.outcome, SendOutcome::kTaken);
  EXPECT_FALSE(none.report.answered);
  EXPECT_EQ(none.report.silentAfter, 0);
  const std::vector<std::string> open = {
      "discard", "send 19",  "unanswered 0", "marks 30", "send 122", "pause 5",    "marks 30", "send 122",
      "pause 5", "marks 30", "send 122",     "pause 5",  "send 1",   "pause 1500", "send 129", "pause 500"};
  EXPECT_EQ(none.events, open);
  // 2000 ms for the header, then 5 ms for each of the three blocks. Once a message has gone
  // unanswered, the sender does not wait for answers to the later ones.
  EXPECT_EQ(none.took, std::chrono::milliseconds(2000 + 15 + 1500 + 500));

  // Silent from block 1 on.
  const Closed later = SendClosed(
      [](int message, int send) { return message < 2 ? Ack(message, send) : std::vector<Reply>{}; });
  EXPECT_EQ(later.report.outcome, SendOutcome::kTaken);
  // Stays true because the header and block 0 were acknowledged before the silence began.
  EXPECT_TRUE(later.report.answered);
  EXPECT_EQ(later.report.silentAfter, 2);
  const std::vector<std::string> events = {"discard",  "send 19",      "marks 30", "send 122", "marks 30",
                                           "send 122", "unanswered 2", "marks 30", "send 122", "pause 5",
                                           "send 1",   "pause 1500",   "send 129", "pause 500"};
  EXPECT_EQ(later.events, events);
}

TEST(SendSampleClosedLoop, EachWaitGivesTenSecondsMoreUpToSixtyForOneMessage) {
  // WAIT twice, then ACK: 1 ms for each answer.
  const Closed waited = SendClosed([](int message, int send) {
    return message == 1 ? std::vector<Reply>{B(kWait), B(kWait), B(kAck)} : Ack(message, send);
  });
  EXPECT_EQ(waited.report.outcome, SendOutcome::kTaken);
  // A WAIT only lengthens the wait. The block is not sent again, so the events match a run without
  // any.
  EXPECT_EQ(waited.events, kClosedAll);

  // WAIT with nothing after it: the 10 s that it gave, then silence.
  const Closed once = SendClosed(
      [](int message, int send) { return message == 1 ? std::vector<Reply>{B(kWait)} : Ack(message, send); });
  EXPECT_EQ(once.report.silentAfter, 1);
  // 1 ms for the ACK of the header, 1 ms for the WAIT, the 10 s it gave, 5 ms for each of the two
  // blocks left, then the two closing pauses.
  EXPECT_EQ(once.took, std::chrono::milliseconds(1 + 1 + 10000 + 10 + 1500 + 500));

  // A WAIT at 1 s, then every 9 s, past 60 s: the message is given up at 60 s.
  const Closed endless = SendClosed([](int message, int send) {
    if (message != 0) return Ack(message, send);
    // At 9 s apart, each WAIT falls within the 10 s that the last one gave. The first must come
    // sooner, because before any WAIT the limit is 2 s. They are heard at 1, 10, 19, 28, 37, 46
    // and 55 s; the last would allow 65 s, but the limit of 60 s ends the wait before the next one
    // at 64 s.
    std::vector<Reply> waits(20, Reply(B(kWait), std::chrono::seconds(9)));
    waits.front().after = std::chrono::seconds(1);
    return waits;
  });
  EXPECT_EQ(endless.report.silentAfter, 0);
  // A WAIT alone does not count as an answer.
  EXPECT_FALSE(endless.report.answered);
  EXPECT_EQ(endless.took, std::chrono::milliseconds(60000 + 15 + 1500 + 500));
}

TEST(SendSampleClosedLoop, AStopOrAFailedReadEndsTheWaitAndTheDump) {
  // The script would acknowledge, but Read returns before it looks at the queue, so the first read
  // after the header ends the dump. The F7 still goes out, since the header has left a SysEx open.
  const Closed stopped = SendClosed(Ack, false, true);
  EXPECT_EQ(stopped.report.outcome, SendOutcome::kStopped);
  EXPECT_EQ(stopped.events, (std::vector<std::string>{"discard", "send 19", "send 1"}));
  const Closed failed = SendClosed(Ack, true, false);
  // Kept apart from kFailed, which stands for a message the link refused and after which no F7 is
  // sent.
  EXPECT_EQ(failed.report.outcome, SendOutcome::kReadFailed);
  EXPECT_EQ(failed.events, (std::vector<std::string>{"discard", "send 19", "send 1"}));
}

}  // namespace

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/host.h"
#include "dump/dump.h"

namespace {
// Lock-free, so a signal handler may store to it.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void RequestStop(int signal) { stopSignal.store(signal); }

int StopRequested() { return stopSignal.load(); }

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps no longer than this at a time, so that a stop asked for from another
// thread (Windows runs its Ctrl-C handler on one) ends a pause this soon.
constexpr std::chrono::milliseconds kStopSlice{10};

}  // namespace

void WaitMilliseconds(std::uint32_t ms) {
  // A monotonic clock finer than a millisecond: a 1 ms tick could end the
  // wait up to 1 ms early.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (StopRequested() == 0) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return;
    // Polling the last stretch ends the wait within a clock reading or two of
    // its end. It costs under 0.5 % of a run's time on Linux (200 us after
    // each 39 ms packet and 5 ms pause), about 1 % on Windows (500 us).
    if (end - now > kSleepLateness) SleepUntil(std::min(now + kStopSlice, end - kSleepLateness));
  }
}

namespace {

// A stop is looked at before each message only, so none is ever cut short.
SendOutcome Send(TMessageSink& sink, const std::uint8_t* message, int length) {
  if (StopRequested() != 0) return SendOutcome::Stopped;
  return sink.Send(message, length) ? SendOutcome::Taken : SendOutcome::Failed;
}

}  // namespace

SendOutcome SendDumpHeader(TMessageSink& sink, const TLoadedWave& wave, std::int32_t sampleNumber) {
  std::uint8_t header[kDumpHeaderBytes];
  BuildDumpHeader(header, sampleNumber, wave.Format.SamplesPerSec, wave.DataBytes);
  return Send(sink, header, kDumpHeaderBytes);
}

SendOutcome SendDataPackets(TMessageSink& sink, const TLoadedWave& wave) {
  std::uint8_t packet[kDataPacketBytes];
  std::uint8_t number = 0;
  // 64-bit offsets: near 4 GB of data a 32-bit offset would wrap and never end.
  for (std::uint64_t first = 0; first < wave.DataBytes; first += kPacketDataBytes) {
    if (StopRequested() != 0) return SendOutcome::Stopped;  // before the marks of a packet never sent
    for (int marks = MarksInPacket(first, wave.DataBytes); marks > 0; --marks) std::fputs("|", stdout);
    BuildDataPacket(packet, number, wave.Data, wave.DataBytes, first);
    // Once its marks are out the packet goes too: the marks tell what was sent.
    if (!sink.Send(packet, kDataPacketBytes)) return SendOutcome::Failed;
    number = static_cast<std::uint8_t>((number + 1) & 0x7F);  // 127 wraps to 0
    sink.Pause(5);
  }
  return SendOutcome::Taken;
}

SendOutcome SendSampleHeader(TMessageSink& sink, const TLoadedWave& wave, const TDumpSettings& settings) {
  std::uint8_t header[kSampleHeaderBytes];
  BuildSampleHeader(header, settings, wave.Format.SamplesPerSec, wave.DataBytes);
  return Send(sink, header, kSampleHeaderBytes);
}

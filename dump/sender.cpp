#include "dump/dump.h"

namespace {

// The pauses of the open loop, in ms: after the dump header and after each
// packet, before the sample header, and after it before anything follows.
constexpr std::uint32_t kAfterMessage = 5;
constexpr std::uint32_t kBeforeSampleHeader = 1500;
constexpr std::uint32_t kAfterSampleHeader = 500;

// A stop is looked at before each message only, so none is ever cut short.
SendOutcome Send(TLink& link, const std::uint8_t* message, int length, const TStopFlag& stop) {
  if (stop.load() != 0) return SendOutcome::Stopped;
  return link.Send(message, length) ? SendOutcome::Taken : SendOutcome::Failed;
}

SendOutcome SendDumpHeader(TLink& link, const TLoadedWave& wave, std::int32_t sampleNumber,
                           const TStopFlag& stop) {
  std::uint8_t header[kDumpHeaderBytes];
  BuildDumpHeader(header, sampleNumber, wave.Format.SamplesPerSec, wave.DataBytes);
  return Send(link, header, kDumpHeaderBytes, stop);
}

SendOutcome SendDataPackets(TLink& link, const TLoadedWave& wave, TSendObserver& observer,
                            const TStopFlag& stop) {
  std::uint8_t packet[kDataPacketBytes];
  std::uint8_t number = 0;
  // 64-bit offsets: near 4 GB of data a 32-bit offset would wrap and never end.
  for (std::uint64_t first = 0; first < wave.DataBytes; first += kPacketDataBytes) {
    if (stop.load() != 0) return SendOutcome::Stopped;  // before the marks of a packet never sent
    observer.Marks(MarksInPacket(first, wave.DataBytes));
    BuildDataPacket(packet, number, wave.Data.data(), wave.DataBytes, first);
    // Once its marks are out the packet goes too: the marks tell what was sent.
    if (!link.Send(packet, kDataPacketBytes)) return SendOutcome::Failed;
    number = static_cast<std::uint8_t>((number + 1) & 0x7F);  // 127 wraps to 0
    link.Pause(kAfterMessage);
  }
  return SendOutcome::Taken;
}

SendOutcome SendSampleHeader(TLink& link, const TLoadedWave& wave, const TSampleParams& params,
                             const TStopFlag& stop) {
  std::uint8_t header[kSampleHeaderBytes];
  BuildSampleHeader(header, params, wave.Format.SamplesPerSec, wave.DataBytes);
  return Send(link, header, kSampleHeaderBytes, stop);
}

}  // namespace

SendOutcome SendSample(TLink& link, const TLoadedWave& wave, const TSampleParams& params,
                       TSendObserver& observer, const TStopFlag& stop) {
  SendOutcome sent = SendDumpHeader(link, wave, params.number, stop);
  if (sent != SendOutcome::Taken) return sent;
  link.Pause(kAfterMessage);
  sent = SendDataPackets(link, wave, observer, stop);
  if (sent != SendOutcome::Taken) return sent;
  link.Pause(kBeforeSampleHeader);
  sent = SendSampleHeader(link, wave, params, stop);
  if (sent != SendOutcome::Taken) return sent;
  link.Pause(kAfterSampleHeader);
  // A stop that cut the last pause short still ends the run as stopped.
  return stop.load() != 0 ? SendOutcome::Stopped : SendOutcome::Taken;
}

/*
 * Holds at most one open input port of a backend and turns its reads into bytes appended to the
 * caller's buffer. Port numbers index the list taken at construction, whose addresses go along
 * with each open. A timeout is an ordinary outcome and leaves ReadResult as it was.
 */
#include "midi/midi_in.h"

#include <algorithm>
#include <cstdio>

namespace {

// A read takes at most this much; the handshakes are 4 to 6 bytes, and what
// more waits comes with the next read.
constexpr std::size_t kReadBytes = 256;

}  // namespace

TMidiIn::TMidiIn(TComponent* owner, TMidiBackend& midi)
    : TComponent(owner), DevCaps(CutNames(midi.InPorts())), midi_(midi) {}

TMidiIn::~TMidiIn() { Close(); }

bool TMidiIn::Open(int port) {
  // The old port goes first, so even a refused number leaves nothing open.
  Close();
  Route.clear();
  Bypassed = TMidiResult{};
  if (port < 0 || port >= NumDevs()) {
    OpenResult = TMidiResult{TMidiStatus::kNoSuchPort, 0, "no such port", 0, ""};
    return false;
  }
  TMidiPortRef ref;
  ref.number = port;
  ref.address = DevCaps[static_cast<std::size_t>(port)].address;
  TMidiOpened how;
  device_ = midi_.OpenIn(ref, how);
  // Keeps IsOpen in step with OpenResult, whatever the backend returned beside a failure.
  if (!how.result.Ok()) device_.reset();
  OpenResult = how.result;
  Route = how.route;
  Bypassed = how.bypassed;
  return device_ != nullptr;
}

void TMidiIn::Close() { device_.reset(); }

void TMidiIn::Expect(std::size_t next, std::size_t then) {
  if (device_ != nullptr) device_->Expect(next, then);
}

void TMidiIn::Discard() {
  if (device_ != nullptr) device_->Discard();
}

ReadOutcome TMidiIn::Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) {
  if (device_ == nullptr) {
    ReadResult = NotOpen();
    return ReadOutcome::kFailed;
  }
  const std::size_t had = in.size();
  // Room is added behind the caller's bytes and cut back after the read: with 10 there and 6
  // received, the size goes 10, 266, 16. A failure or timeout restores it to 10.
  in.resize(had + kReadBytes);
  std::size_t got = 0;
  // A deadline already past gives a negative timeout, which becomes a single look without waiting.
  TMidiResult result = device_->Read(in.data() + had, kReadBytes, std::max(timeout, timeout.zero()), got);
  in.resize(had + (result.Ok() ? got : 0));
  if (result.Ok()) return ReadOutcome::kBytes;
  if (result.status == TMidiStatus::kTimedOut) return ReadOutcome::kNothing;
  ReadResult = std::move(result);
  return ReadOutcome::kFailed;
}

void TMidiIn::OpenResultText(char* text, unsigned size) const {
  std::snprintf(text, size, "%s", OpenResult.text.c_str());
}

void TMidiIn::ResultText(const TMidiResult& result, char* text, unsigned size) {
  std::snprintf(text, size, "%s", result.text.c_str());
}

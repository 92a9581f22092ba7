#include "midi/midi_in.h"

#include <algorithm>

#include "midi/platform.h"

// Calls name midiplat:: in full: on Windows the winmm functions of the same
// names are in the global namespace too, and an unqualified call is ambiguous.
using namespace midiplat;

namespace {

// A read takes at most this much; the handshakes are 4 to 6 bytes, and what
// more waits comes with the next read.
constexpr std::uint32_t kReadBytes = 256;

}  // namespace

TMidiIn::TMidiIn(TComponent* owner) : TComponent(owner), DevCaps(midiplat::midiInGetNumDevs()) {
  for (std::size_t i = 0; i < DevCaps.size(); ++i) {
    midiplat::midiInGetDevCapsA(static_cast<int>(i), &DevCaps[i]);
    // A failed or overlong query must still leave a terminated name.
    DevCaps[i].szPname[kNameBytes - 1] = '\0';
    ports_.names.emplace_back(DevCaps[i].szPname);
  }
}

TMidiIn::~TMidiIn() { Close(); }

const MIDIINCAPSA* TMidiIn::Listed() const {
  return ports_.Has(port_) ? &DevCaps[static_cast<std::size_t>(port_)] : nullptr;
}

bool TMidiIn::Open(int port) {
  Close();
  port_ = port;
  OpenResult = ports_.Has(port) ? midiplat::midiInOpen(&devHandle_, port, Listed()) : kBadDeviceId;
  if (OpenResult != kNoError) devHandle_ = nullptr;
  return OpenResult == kNoError;
}

void TMidiIn::Close() {
  if (devHandle_ == nullptr) return;
  midiplat::midiInClose(devHandle_);
  devHandle_ = nullptr;
}

void TMidiIn::Expect(std::size_t n) {
  if (devHandle_ != nullptr) midiplat::midiInExpect(devHandle_, static_cast<std::uint32_t>(n));
}

void TMidiIn::Discard() {
  if (devHandle_ != nullptr) midiplat::midiInDiscard(devHandle_);
}

ReadOutcome TMidiIn::Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) {
  if (devHandle_ == nullptr) {
    ReadResult = kInvalidHandle;
    return ReadOutcome::Failed;
  }
  const std::size_t had = in.size();
  in.resize(had + kReadBytes);
  std::uint32_t got = 0;
  const auto ms = static_cast<std::uint32_t>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
  const MMRESULT result = midiplat::midiInRead(devHandle_, in.data() + had, kReadBytes, ms, &got);
  in.resize(had + (result == kNoError ? got : 0));
  if (result == kNoError) return ReadOutcome::Bytes;
  if (result == kTimedOut) return ReadOutcome::Nothing;
  ReadResult = result;
  return ReadOutcome::Failed;
}

void TMidiIn::OpenResultText(char* text, unsigned size) const {
  midiplat::midiInGetOpenErrorText(Listed(), OpenResult, text, size);
}

void TMidiIn::ResultText(MMRESULT result, char* text, unsigned size) {
  midiplat::midiOutGetErrorText(result, text, size);
}

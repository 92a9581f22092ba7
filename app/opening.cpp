#include "app/opening.h"

#include <algorithm>

#include "app/options.h"
#include "app/output_file.h"
#include "app/port_notes.h"
#include "app/reason.h"
#include "midi/midi_in.h"
#include "midi/midi_out.h"

namespace {

// Opens port on the component and marks it in use; false when it did not open.
bool OpenedPort(TMidiOut& midiOut, std::int32_t port) {
  // A number the component does not have, or one the help screen does not
  // list, would leave the old port: a device the user did not ask for.
  if (port >= kListedPorts || !midiOut.SetPort(port)) return false;
  midiOut.SetUsing(true);
  return midiOut.OpenResult.Ok();
}

// Why the port did not open.
std::string OpenReason(const TMidiOut& midiOut, std::int32_t port) {
  const int listed = std::min(midiOut.NumDevs(), kListedPorts);
  if (listed == 0 && port >= 0) return "this machine has no MIDI output port";
  if (port >= listed) return ReasonText("no MIDI out port %i: the ports are 0 to %i", port, listed - 1);
  char text[256];
  midiOut.OpenResultText(text, sizeof text);
  return ReasonText("MIDI out port %i: %s", port, text);
}

// Why the MIDI in port did not open.
std::string InOpenReason(const TMidiIn& midiIn, const TDumpSettings& s) {
  const int listed = std::min(midiIn.NumDevs(), kListedPorts);
  const char* where =
      listed == 0 ? "this machine has no MIDI input port" : "the input ports are listed by wavlift -h";
  if (s.midiInValue.empty()) return ReasonText("-i: no port number after it; %s", where);
  if (s.midiInPort < 0 && IsPortAddress(s.midiInValue))
    return ReasonText("no MIDI in port %s: %s", s.midiInValue.c_str(), where);
  if (s.midiInPort < 0) return ReasonText("-i %s: not a port number; %s", s.midiInValue.c_str(), where);
  if (listed == 0) return "this machine has no MIDI input port";
  if (s.midiInPort >= listed)
    return ReasonText("no MIDI in port %i: the ports are 0 to %i", s.midiInPort, listed - 1);
  char text[256];
  midiIn.OpenResultText(text, sizeof text);
  return ReasonText("MIDI in port %i: %s", s.midiInPort, text);
}

// The input opens after the output; what waits on it then is not an answer.
bool OpenInPort(TMidiIn& midiIn, std::int32_t port) {
  if (port < 0 || port >= kListedPorts || !midiIn.Open(port)) return false;
  midiIn.Discard();
  return true;
}

// The number of the port listed under address; -1 when none is.
std::int32_t ListedAt(const std::vector<TMidiPortInfo>& ports, const std::string& address) {
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (ports[i].address == address) return static_cast<std::int32_t>(i);
  return -1;
}

// The route a port opened by, when not its own device: one line, naming
// the program that holds the device.
void PrintRoute(bool output, std::int32_t port, const std::string& route, const TMidiResult& bypassed) {
  if (!route.empty() && !bypassed.Ok())
    PrintReason("%s", RouteNote(output, std::to_string(port), route, bypassed).c_str());
}

}  // namespace

void ResolveAddresses(TDumpSettings& s, const TMidiOut& midiOut, const TMidiIn* midiIn) {
  if (!s.midiAddress.empty()) s.midiPort = ListedAt(midiOut.DevCaps, s.midiAddress);
  if (midiIn != nullptr && IsPortAddress(s.midiInValue))
    s.midiInPort = ListedAt(midiIn->DevCaps, s.midiInValue);
}

std::optional<TRunFailure> OpenPorts(const TDumpSettings& s, TMidiOut& midiOut, TMidiIn* midiIn,
                                     bool receiving) {
  // An address no port is listed under opens nothing: -1 is a port of its own on Windows.
  if (!s.midiAddress.empty() && s.midiPort < 0)
    return TRunFailure{
        RunError::kAddressNotListed,
        0,
        s.midiAddress,
        {ReasonText("no MIDI out port %s: the ports are listed by wavlift -h", s.midiAddress.c_str())}};
  if (!OpenedPort(midiOut, s.midiPort))
    return TRunFailure{RunError::kPortNotOpened, s.midiPort, "", {OpenReason(midiOut, s.midiPort)}};
  if (midiIn != nullptr && !OpenInPort(*midiIn, s.midiInPort))
    return TRunFailure{RunError::kInPortNotOpened, 0, s.midiInValue, {InOpenReason(*midiIn, s)}};
  // The sampler's dump header has no F7: another way than the port's own
  // device never hands it on.
  if (receiving && midiIn != nullptr && !midiIn->Route.empty()) {
    const std::string listed = midiIn->DevCaps[static_cast<std::size_t>(s.midiInPort)].name;
    TRunFailure failure{RunError::kInPortNotOpened,
                        0,
                        s.midiInValue,
                        {ReceiveRefusal(std::to_string(s.midiInPort), listed, midiIn->Bypassed)}};
    midiIn->Close();
    return failure;
  }
  PrintRoute(true, s.midiPort, midiOut.Route, midiOut.Bypassed);
  if (midiIn != nullptr) PrintRoute(false, s.midiInPort, midiIn->Route, midiIn->Bypassed);
  return std::nullopt;
}

std::optional<TRunFailure> OpenOutputFile(const char* typed, const std::vector<std::string>& waves,
                                          TFileLink& file) {
  std::string target;
  std::string refused;
  if (FindOutputTarget(typed, waves, &target, &refused) && file.Open(target)) return std::nullopt;
  return TRunFailure{RunError::kOutputNotOpened, 0, typed, {refused.empty() ? file.Reason() : refused}};
}

std::optional<TRunFailure> OpenStandardOutput(std::FILE* stream, TFileLink& file) {
  if (file.OpenStream(stream)) return std::nullopt;
  return TRunFailure{RunError::kOutputNotOpened, 0, "-", {file.Reason()}};
}

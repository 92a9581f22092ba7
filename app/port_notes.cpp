/*
 * Builds the sentences about a MIDI port that is held elsewhere; nothing is printed or stored
 * here. HolderWords names the holder for both RouteNote and ReceiveRefusal, while the advice from
 * FreeingWords goes only into the refusal.
 */
#include "app/port_notes.h"

namespace {

// The sound servers whose MIDI bridge WirePlumber starts.
bool IsSoundServer(const std::string& name) { return name == "pipewire" || name == "wireplumber"; }

// Why the sequencer cannot stand in for a raw device when receiving.
constexpr const char* kNoHeader = "the sampler's dump header, which has no F7, never comes through the";

}  // namespace

std::string HolderWords(const TMidiResult& busy) {
  // A pid of zero or below wins over the name: even a filled-in holder is then left out.
  if (busy.holderPid <= 0) return "another program";
  const std::string pid = std::to_string(busy.holderPid);
  return busy.holder.empty() ? "process " + pid : busy.holder + " (PID " + pid + ")";
}

std::string FreeingWords(const TMidiResult& busy) {
  // The match is exact, so an empty or differently cased name gets this general advice.
  if (!IsSoundServer(busy.holder)) return "quit that program or close the port in it";
  return "turn off PipeWire's MIDI bridge: wireplumber.profiles = { main = { monitor.alsa-midi = disabled } }"
         " in WirePlumber 0.5, alsa_monitor.properties = { [\"alsa.midi\"] = false } in 0.4, then restart"
         " WirePlumber";
}

// Does not look at busy.Ok(): call it only for a held port, as the text says "is held by"
// regardless.
std::string RouteNote(bool output, const std::string& port, const std::string& route,
                      const TMidiResult& busy) {
  return std::string("MIDI ") + (output ? "out" : "in") + " port " + port + " is held by " +
         HolderWords(busy) + ": " + (output ? "sending" : "reading") + " through " + route;
}

std::string ReceiveRefusal(const std::string& port, const std::string& listed, const TMidiResult& busy) {
  // Only this branch uses listed; a held port is named by port alone.
  if (busy.Ok())
    return "MIDI in port " + port + " (" + listed +
           ") is the ALSA sequencer's alone: receiving needs a raw MIDI" + " port, as " + kNoHeader +
           " sequencer";
  return "MIDI in port " + port + " is held by " + HolderWords(busy) +
         ": receiving needs its raw device, as " + kNoHeader + " ALSA sequencer; " + FreeingWords(busy);
}

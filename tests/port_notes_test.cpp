/*
 * Pins down, word for word, the sentences shown when another program holds a MIDI port. Busy
 * builds a result from a holder's name and process number; that result goes through HolderWords
 * and FreeingWords on their own, then through RouteNote and ReceiveRefusal, whose sentences
 * include the same holder words.
 */
#include "app/port_notes.h"

#include <gtest/gtest.h>

#include "fake_midi.h"

namespace {

using fake::Busy;

const char kWirePlumber[] =
    "turn off PipeWire's MIDI bridge: wireplumber.profiles = { main = { monitor.alsa-midi = disabled } } in"
    " WirePlumber 0.5, alsa_monitor.properties = { [\"alsa.midi\"] = false } in 0.4, then restart "
    "WirePlumber";

// The cases step down from name and PID, to PID alone, to neither. The WirePlumber advice hangs on
// the name: pipewire and wireplumber get it, while a nameless process 812 gets the general advice.
TEST(PortNotes, NameTheHolderAndHowToFreeThePort) {
  struct Case {
    TMidiResult busy;
    const char* holder;
    std::string freeing;
  };
  const Case cases[] = {
      {Busy("pipewire", 812), "pipewire (PID 812)", kWirePlumber},
      {Busy("wireplumber", 900), "wireplumber (PID 900)", kWirePlumber},
      {Busy("a2jmidid", 77), "a2jmidid (PID 77)", "quit that program or close the port in it"},
      {Busy("", 812), "process 812", "quit that program or close the port in it"},
      {Busy("", 0), "another program", "quit that program or close the port in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    EXPECT_EQ(HolderWords(c.busy), c.holder);
    EXPECT_EQ(FreeingWords(c.busy), c.freeing);
  }
}

TEST(PortNotes, TellTheRouteTakenAndWhyReceivingRefusesIt) {
  EXPECT_EQ(RouteNote(true, "1", "the ALSA sequencer", Busy("pipewire", 812)),
            "MIDI out port 1 is held by pipewire (PID 812): sending through the ALSA sequencer");
  EXPECT_EQ(RouteNote(false, "0", "the ALSA sequencer", Busy("", 0)),
            "MIDI in port 0 is held by another program: reading through the ALSA sequencer");
  EXPECT_EQ(ReceiveRefusal("0", "Serial MIDI 1 hw:0,0,0", Busy("pipewire", 812)),
            std::string("MIDI in port 0 is held by pipewire (PID 812): receiving needs its raw device, as the"
                        " sampler's dump header, which has no F7, never comes through the ALSA sequencer; ") +
                kWirePlumber);
  // An empty result means no holder, so the refusal names the port itself and gives no advice on
  // freeing it.
  EXPECT_EQ(
      ReceiveRefusal("2", "BLE MIDI 128:0", TMidiResult{}),
      "MIDI in port 2 (BLE MIDI 128:0) is the ALSA sequencer's alone: receiving needs a raw MIDI port, as the"
      " sampler's dump header, which has no F7, never comes through the sequencer");
}

}  // namespace

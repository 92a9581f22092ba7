// The sequencer's ports as the port lists show them: those only the
// sequencer has, and the bridge port of a raw subdevice.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace alsaseq {

struct TAddress {
  int client = -1;
  int port = -1;
};

// "client:port", two decimal numbers, as aconnect writes an address; false
// for anything else.
bool ParseAddress(const char* text, TAddress* address);
std::string FormatAddress(const TAddress& address);

enum class TDirection { kOutput, kInput };

// What the listing weighs of one port.
struct TPortFacts {
  TAddress address;
  bool kernelClient = false;
  int card = -1;  // the client's card; -1 for none
  int pid = -1;   // the process of a program's client; -1 where the system does not say
  std::string clientName;
  unsigned capability = 0;  // SND_SEQ_PORT_CAP_*
  unsigned type = 0;        // SND_SEQ_PORT_TYPE_*
};

// Whether the port is listed for that direction: one that can be connected
// to that way, neither the System client, nor Midi Through, nor ours
// (ownClient, or any client of process ownPid), nor a card's bridge to a raw
// port (the raw list has those).
bool ListedOnlyBySequencer(const TPortFacts& port, TDirection direction, int ownClient, int ownPid);

// The name a port list shows: the label and then the address, which always
// fits: the label gives way to it, the whole at most 31 characters.
std::string ListedName(const std::string& label, const std::string& address);

struct TListedPort {
  TAddress address;
  std::string name;  // the port's name, as aconnect -l gives it
};

// The ports ListedOnlyBySequencer takes, in client and port order.
std::vector<TListedPort> SequencerOnlyPorts(snd_seq_t* seq, TDirection direction);

// The card's kernel client port that bridges raw subdevice
// hw:card,device,subdevice for that direction; false when there is none
// (the bridge module is not loaded, or the port cannot go that way).
bool BridgePort(snd_seq_t* seq, int card, int device, int subdevice, TDirection direction, TAddress* address);

}  // namespace alsaseq

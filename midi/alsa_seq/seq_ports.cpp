/*
 * Turns what the sequencer reports of its clients and ports into the lists the backend shows, and
 * finds the port that stands for a raw subdevice. Both searches walk the clients by query and test
 * capabilities through one shared mask, so a port is found for a direction only if it can be
 * subscribed to that way. The text helpers convert addresses both ways and fit them into list
 * names.
 */
#include "midi/alsa_seq/seq_ports.h"

#include <unistd.h>

#include <cstdlib>

namespace alsaseq {

namespace {

// The kernel's bridge numbers its ports 32 to a device, one per subdevice.
constexpr int kPortsPerDevice = 32;

// Directions are seen from this program: output needs a port others may write to, input one they
// may read from. Callers compare against the whole mask, since the plain capability without its
// SUBS bit does not allow a subscription.
unsigned Wanted(TDirection direction) {
  return direction == TDirection::kOutput ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                                          : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
}

bool ReadNumber(const char*& at, int* value) {
  // strtol would take leading blanks and a sign; asking for a digit first keeps " 1" and "-1" out.
  if (*at < '0' || *at > '9') return false;
  char* end = nullptr;
  const long number = std::strtol(at, &end, 10);
  // Also catches overflow, where strtol gives LONG_MAX. On failure neither value nor at has
  // changed.
  if (number > 0xFFFF) return false;
  *value = static_cast<int>(number);
  at = end;
  return true;
}

}  // namespace

bool ParseAddress(const char* text, TAddress* address) {
  TAddress read;
  const char* at = text;
  // The order matters, as each step moves at along: "128:0" reads 128, passes the colon, reads 0
  // and must then be at the end. The target is written only after all of it matched.
  if (!ReadNumber(at, &read.client) || *at++ != ':' || !ReadNumber(at, &read.port) || *at != '\0')
    return false;
  *address = read;
  return true;
}

std::string FormatAddress(const TAddress& address) {
  return std::to_string(address.client) + ":" + std::to_string(address.port);
}

std::string ListedName(const std::string& label, const std::string& address) {
  constexpr std::size_t kLongest = 31;
  // One character goes to the space between: "128:0" takes 5, which leaves the label 25.
  const std::size_t room = kLongest > address.size() ? kLongest - address.size() - 1 : 0;
  return label.substr(0, room) + " " + address;
}

bool ListedOnlyBySequencer(const TPortFacts& port, TDirection direction, int ownClient, int ownPid) {
  const unsigned wanted = Wanted(direction);
  if ((port.capability & wanted) != wanted || (port.capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
    return false;
  if (port.address.client == SND_SEQ_CLIENT_SYSTEM || port.address.client == ownClient) return false;
  // A pid of -1 means unknown and must not count as a match.
  if (port.pid > 0 && port.pid == ownPid) return false;
  if (port.kernelClient && port.clientName == "Midi Through") return false;
  const unsigned bridge = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
  // Both type bits, a kernel client and a card are needed to call it a bridge; a program's port
  // with the same type bits stays listed.
  return !(port.kernelClient && port.card >= 0 && (port.type & bridge) == bridge);
}

std::vector<TListedPort> SequencerOnlyPorts(snd_seq_t* seq, TDirection direction) {
  std::vector<TListedPort> listed;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  const int own = snd_seq_client_id(seq);
  const int ownPid = static_cast<int>(getpid());
  // The query gives the next client above the one set, so -1 starts before the first; the port
  // query below works alike and is reset for each client.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    TPortFacts facts;
    facts.address.client = snd_seq_client_info_get_client(client);
    facts.kernelClient = snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT;
    facts.card = snd_seq_client_info_get_card(client);
    facts.clientName = snd_seq_client_info_get_name(client);
    facts.pid = snd_seq_client_info_get_pid(client);
    snd_seq_port_info_set_client(port, facts.address.client);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      facts.address.port = snd_seq_port_info_get_port(port);
      facts.capability = snd_seq_port_info_get_capability(port);
      facts.type = snd_seq_port_info_get_type(port);
      if (ListedOnlyBySequencer(facts, direction, own, ownPid))
        listed.push_back({facts.address, snd_seq_port_info_get_name(port)});
    }
  }
  return listed;
}

bool BridgePort(snd_seq_t* seq, int card, int device, int subdevice, TDirection direction,
                TAddress* address) {
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    if (snd_seq_client_info_get_type(client) != SND_SEQ_KERNEL_CLIENT ||
        snd_seq_client_info_get_card(client) != card)
      continue;
    const int id = snd_seq_client_info_get_client(client);
    // hw:1,2,3 gives port 2 * 32 + 3 = 67 on a kernel client of card 1.
    const int number = device * kPortsPerDevice + subdevice;
    // A card can have more than one kernel client, so a miss here goes on to the next.
    if (snd_seq_get_any_port_info(seq, id, number, port) < 0) continue;
    const unsigned wanted = Wanted(direction);
    if ((snd_seq_port_info_get_capability(port) & wanted) != wanted) continue;
    *address = TAddress{id, number};
    return true;
  }
  return false;
}

}  // namespace alsaseq

// The MIDI port interface: what TMidiOut and TMidiIn need of a system's MIDI
// support. Every backend is an object of it, chosen at run time: raw ALSA
// (midi/alsa/), the ALSA sequencer (midi/alsa_seq/), winmm (midi/winmm/),
// the tests' fake and the bench device; midi/system.h gives the platform's.
// All calls come from one thread; a backend may run threads of its own.
//
// TMidiBackend, one system's MIDI support:
//   OutPorts() / InPorts()      the ports of a direction now, in the system's order: name and address
//   OpenOut(ref, how)           opens that output port: the port, or null with how.result saying why
//   OpenIn(ref, how)            the same for input, which it starts taking at once
// TMidiOutPort, an open output port:
//   Send(bytes, n)              one message, or a part of one an earlier one began; returns once the
//                               bytes have left (where the system cannot tell: once their wire time
//                               has passed), within DoneBoundMs(n), else kTimedOut with nothing queued
//   SendShort(status, d1, d2)   one channel or system message of as many bytes as its status takes
//   Reset()                     drops what the port still holds
//   Close()                     kOk closed; kStillPlaying: still busy with messages, open, ask again;
//                               any other: failed, and the port takes no more calls
//   the destructor              closes a port that Close did not
// TMidiInPort, an open input port; input is kept from the open on, nothing lost between reads:
//   Expect(next, then)          the next message awaited is at most `next` bytes, those after it at
//                               most `then` (winmm hands a SysEx buffer back only full or at F7)
//   Read(buf, size, ms, got)    kOk and got (1 to size) bytes in the order they came; kTimedOut when
//                               none came within ms, or sooner on a signal; any other: the port failed
//   Discard()                   drops the input that waits
//   the destructor              stops input and closes
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A port's name holds at most this many bytes with its terminating zero:
// winmm's, and the help screen's column.
constexpr std::size_t kPortNameBytes = 32;

// One port as a backend lists it.
struct TMidiPortInfo {
  std::string name;     // as the help screen shows it, at most kPortNameBytes - 1 characters
  std::string address;  // what a user may type and the backend opens by ("hw:1,0,0", "128:0"); may be ""
};

// Which port to open.
struct TMidiPortRef {
  // Its place in the backend's list; a negative number has the system's own
  // meaning (winmm: -1 is the MIDI mapper) or none.
  int number = 0;
  // Its address, which a backend that knows it opens by instead of the
  // number: so a second backend reaches the port another listed.
  std::string address;
};

enum class TMidiStatus : std::uint8_t {
  kOk,
  kNoSuchPort,    // not listed, or gone since it was
  kBusy,          // another program holds it
  kNotOpen,       // no open port to act on
  kStillPlaying,  // a close while messages are still queued
  kTimedOut,      // a message not finished within its wire time and 2 s
  kFailed,        // the system's own failure: code and text say which
};

// The outcome of one call, in the system's own words.
struct TMidiResult {
  TMidiStatus status = TMidiStatus::kOk;
  std::uint32_t code = 0;  // the system's number for it (errno, MMRESULT); 0 where it has none
  std::string text;        // the system's words; for kBusy who holds the port and how to free it
  long holderPid = 0;      // kBusy: the holding process, where the system tells; else 0
  std::string holder;      // kBusy: that process's name ("pipewire"); "" where unknown

  bool Ok() const { return status == TMidiStatus::kOk; }
};

// How an open went, beside the port it gives.
struct TMidiOpened {
  TMidiResult result;  // kOk, or why no port opened
  // "" when the port opened by its own device; else the other way taken, in
  // words ("the ALSA sequencer"), and why its own device was not (kBusy,
  // with the holder).
  std::string route;
  TMidiResult bypassed;
};

class TMidiOutPort {
 public:
  virtual ~TMidiOutPort() = default;
  virtual TMidiResult Send(const std::uint8_t* bytes, std::size_t n) = 0;
  virtual TMidiResult SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;
  virtual TMidiResult Reset() = 0;
  virtual TMidiResult Close() = 0;
};

class TMidiInPort {
 public:
  virtual ~TMidiInPort() = default;
  virtual void Expect(std::size_t next, std::size_t then) = 0;
  virtual TMidiResult Read(std::uint8_t* buffer, std::size_t size, std::chrono::milliseconds timeout,
                           std::size_t& got) = 0;
  virtual void Discard() = 0;
};

class TMidiBackend {
 public:
  virtual ~TMidiBackend() = default;
  virtual std::vector<TMidiPortInfo> OutPorts() = 0;
  virtual std::vector<TMidiPortInfo> InPorts() = 0;
  virtual std::unique_ptr<TMidiOutPort> OpenOut(const TMidiPortRef& port, TMidiOpened& how) = 0;
  virtual std::unique_ptr<TMidiInPort> OpenIn(const TMidiPortRef& port, TMidiOpened& how) = 0;
};

// The longest a port may take over a message of n bytes: its time on the
// wire, 320 us a byte at 31,250 baud, and 2 s more. A port that is not done
// by then will never be.
constexpr std::uint32_t DoneBoundMs(std::size_t bytes) {
  return static_cast<std::uint32_t>(bytes * 320u / 1000u + 2000u);
}

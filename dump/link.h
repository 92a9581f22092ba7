// The link a transfer runs over, the stop flag and the clock its waits keep to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Set to the signal's number when the user asks a transfer to stop (0 while
// none was asked for); a signal handler may write it. Looked at between
// messages, and by the waits, which end soon after it is set.
using TStopFlag = std::atomic<int>;

// What a wait for the other end's answer gave.
enum class TInput {
  kBytes,    // bytes arrived
  kNothing,  // none within the time
  kStopped,  // a stop was asked for meanwhile
  kFailed,   // the input failed; the link knows why
};

// The other end of a transfer: MIDI ports (an input one when the sampler can
// answer) or a file that takes the stream. Messages go out whole, one at a
// time; answers come in as bytes, in pieces of any size.
class TLink {
 public:
  virtual ~TLink() = default;
  // True when the bytes were taken whole; false: the link knows why.
  virtual bool Send(const std::uint8_t* bytes, int length) = 0;
  // Returns once ms have passed on the monotonic clock, or soon after a stop.
  virtual void Pause(std::uint32_t ms) = 0;
  // True when answers can come back.
  virtual bool Listens() const = 0;
  // Drops the input that waits.
  virtual void Discard() = 0;
  // The message awaited next is at most `next` bytes and those after it at
  // most `then`, told before the message that asks for it goes out (winmm
  // gives back a SysEx buffer only when full or at F7).
  virtual void Expect(std::size_t next, std::size_t then) = 0;
  // Waits up to timeout for input; kBytes appends what arrived to in.
  virtual TInput Read(std::chrono::milliseconds timeout, std::vector<std::uint8_t>& in) = 0;
};

// The monotonic clock the waits for an answer keep to; tests give their own.
using TClock = std::chrono::steady_clock;
using TNow = std::function<TClock::time_point()>;

// The ways a run ends short, each with its exit code and its one message on
// standard output; the reason goes to standard error beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RunError {
  kPortNotOpened,     // the MIDI out port did not open
  kAddressNotListed,  // -m's address "client:port" is no port listed
  kOutputNotOpened,   // -w: the output file cannot be created
  kRateRefused,       // -f's value is no rate from 2000 to 65535 Hz
  kNotLoaded,         // a wave file did not load
  kFormatRefused,     // not 16-bit mono PCM, or a rate of 0
  kTooLongForDump,    // more samples, or a lower or higher rate, than a dump header carries
  kInPortNotOpened,   // -i: the MIDI in port did not open
  kSendFailed,        // the port refused or never finished a message
  kReadFailed,        // -i: the MIDI in port failed
  kRefused,           // -i: the sampler cancelled the dump, or asked for a message four times
  kOutputNotWritten,  // -w: the output file was not written whole
  kInterrupted,       // a stop signal: 128 + its number
  kNoSampleNumber,    // -g: its value is not a number from 0 to 127
  kNeedsInPort,       // -g without -i
  kNotWithGet,        // -g with an option or a file it cannot serve
  kNoDump,            // -g: no reply to the request
  kDumpNotTaken,      // -g: a dump header that cannot be taken
  kDumpBrokeOff,      // -g: the dump ended before it was whole
  kNoFolder,          // -g with a list: the folder is no folder, or cannot be made
  kCount,             // not an error: how many there are, so it stays last
};

constexpr int kExitDone = 0;
// -g with a list: a sample asked for did not come whole; the summary line
// on standard output says which.
constexpr int kExitNotAllReceived = 5;

// A run that ends short, made where it fails and told once by the run: the
// error, what its message names, and the reason lines for standard error.
struct TRunFailure {
  RunError error;
  std::int32_t number = 0;           // a port's number; kInterrupted: the signal's
  std::string text;                  // the file, port or option the message names
  std::vector<std::string> reasons;  // each one line after "wavlift: "
};

// Prints the error's message on standard output, with the number or the
// text it names, then the reason lines on standard error; gives the exit
// code, 128 + the signal's number for kInterrupted.
int TellFailure(const TRunFailure& failure);

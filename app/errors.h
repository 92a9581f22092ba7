// The ways a run ends short, each with its exit code and its one message on
// standard output; the reason goes to standard error beside it.
#pragma once

#include <cstdint>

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
};

constexpr int kExitDone = 0;
// -g with a list: a sample asked for did not come whole; the summary line
// on standard output says which.
constexpr int kExitNotAllReceived = 5;

// Prints the error's message, with the number or the text it names, and
// gives its exit code; kInterrupted takes the signal's number.
int Fail(RunError error, std::int32_t number = 0);
int Fail(RunError error, const char* text);

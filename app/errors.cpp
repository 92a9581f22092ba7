/*
 * Turns a TRunFailure into what the user sees and the exit code of the run. One table holds the
 * code and the message format of each RunError; Row finds the entry, and TellFailure fills in the
 * format, prints the reasons after it and works out the code.
 */
#include "app/errors.h"

#include <cstdio>
#include <cstring>

#include "app/reason.h"

namespace {

struct TRunErrorRow {
  RunError error;
  int exitCode;
  // At most one conversion: %i for a number, %s for a text. A MIDI in
  // port's number is a text: -i's value as typed when it is not a number.
  const char* message;
};

// Rows are found by their error, so their order is free, but for the first, which Row falls back
// on.
constexpr TRunErrorRow kRunErrors[] = {
    {RunError::kPortNotOpened, 1, "\nerror: could not open MIDI out port %i\n"},
    {RunError::kAddressNotListed, 1, "\nerror: could not open MIDI out port %s\n"},
    {RunError::kOutputNotOpened, 1, "\nerror: could not open output file %s\n"},
    {RunError::kRateRefused, 1, "\nerror: -f takes a rate from 2000 to 65535 Hz\n"},
    {RunError::kNotLoaded, 2, "\nerror: loading wave %s\n"},
    {RunError::kFormatRefused, 3, "\nerror: only PCM-16bit-mono wave files.\n"},
    {RunError::kTooLongForDump, 3, "\nerror: wave too long or rate too low for a sample dump.\n"},
    {RunError::kInPortNotOpened, 1, "\nerror: could not open MIDI in port %s\n"},
    {RunError::kSendFailed, 4, "\nerror: sending to MIDI out port %i\n"},
    {RunError::kReadFailed, 4, "\nerror: reading from MIDI in port %i\n"},
    {RunError::kRefused, 5, "\nerror: the sampler refused the transfer\n"},
    {RunError::kOutputNotWritten, 4, "\nerror: writing output file %s\n"},
    {RunError::kInterrupted, 128, "\nerror: interrupted\n"},
    {RunError::kNoSampleNumber, 1, "\nerror: -g needs a sample number from 0 to 127\n"},
    {RunError::kNeedsInPort, 1, "\nerror: receiving needs a MIDI in port (-i)\n"},
    {RunError::kNotWithGet, 1, "\nerror: receiving (-g) does not go with %s\n"},
    {RunError::kNoDump, 5, "\nerror: no sample dump from the sampler\n"},
    {RunError::kDumpNotTaken, 5, "\nerror: a sample dump that cannot be taken\n"},
    {RunError::kDumpBrokeOff, 5, "\nerror: the sample dump broke off\n"},
    {RunError::kNoFolder, 1, "\nerror: no folder %s to receive into\n"},
};

// A new RunError without a row changes one count only and stops the build.
static_assert(sizeof kRunErrors / sizeof kRunErrors[0] == static_cast<std::size_t>(RunError::kCount),
              "every run error has its row");

const TRunErrorRow& Row(RunError error) {
  for (const TRunErrorRow& row : kRunErrors)
    if (row.error == error) return row;
  // Reached only by a value without a row, such as kCount.
  return kRunErrors[0];
}

}  // namespace

int TellFailure(const TRunFailure& failure) {
  const TRunErrorRow& row = Row(failure.error);
  // The format itself tells which member it takes. A message without a conversion gets the number
  // too, which printf ignores.
  if (std::strstr(row.message, "%s") != nullptr)
    std::printf(row.message, failure.text.c_str());
  else
    std::printf(row.message, failure.number);
  // The reason goes in as an argument, so a percent sign in a file name prints as it stands.
  for (const std::string& reason : failure.reasons) PrintReason("%s", reason.c_str());
  // SIGINT, signal 2, gives 128 + 2 = 130.
  return failure.error == RunError::kInterrupted ? row.exitCode + failure.number : row.exitCode;
}

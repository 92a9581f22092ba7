#include "app/errors.h"

#include <cstdio>

namespace {

struct TRunErrorRow {
  RunError error;
  int exitCode;
  const char* message;  // at most one conversion: %i for a number, %s for a text
};

constexpr TRunErrorRow kRunErrors[] = {
    {RunError::kPortNotOpened, 1, "\nerror: could not open MIDI out port %i\n"},
    {RunError::kOutputNotOpened, 1, "\nerror: could not open output file %s\n"},
    {RunError::kRateRefused, 1, "\nerror: -f takes a rate from 2000 to 65535 Hz\n"},
    {RunError::kNotLoaded, 2, "\nerror: loading wave %s\n"},
    {RunError::kFormatRefused, 3, "\nerror: only PCM-16bit-mono wave files.\n"},
    {RunError::kTooLongForDump, 3, "\nerror: wave too long or rate too low for a sample dump.\n"},
    {RunError::kSendFailed, 4, "\nerror: sending to MIDI out port %i\n"},
    {RunError::kOutputNotWritten, 4, "\nerror: writing output file %s\n"},
    {RunError::kInterrupted, 128, "\nerror: interrupted\n"},
};

const TRunErrorRow& Row(RunError error) {
  for (const TRunErrorRow& row : kRunErrors)
    if (row.error == error) return row;
  return kRunErrors[0];
}

}  // namespace

int Fail(RunError error, std::int32_t number) {
  const TRunErrorRow& row = Row(error);
  std::printf(row.message, number);
  return error == RunError::kInterrupted ? row.exitCode + number : row.exitCode;
}

int Fail(RunError error, const char* text) {
  const TRunErrorRow& row = Row(error);
  std::printf(row.message, text);
  return row.exitCode;
}

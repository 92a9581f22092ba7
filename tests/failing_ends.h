// How a whole run ends over the fake device: its exit code, standard output
// and error, the calls it made of the device and the bytes that reached it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_midi.h"
#include "harness.h"
#include "test_util.h"

namespace ends {

struct End {
  std::string what;
  fake::Script script;
  std::vector<std::string> args;
  int code;
  std::string out;  // after the banner
  std::string err;
  std::vector<std::string> calls;
  testutil::Bytes stream;
};

inline const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

// Runs the line and holds all it shows against the row; a close is of the
// port the run's one open gave, and nothing comes after the closes.
inline void ExpectEnd(const End& end) {
  SCOPED_TRACE(end.what);
  const testutil::Printed o = testutil::RunLine(end.script, end.args);
  EXPECT_EQ(o.result, end.code);
  EXPECT_EQ(o.out, kBanner + end.out);
  EXPECT_EQ(o.err, end.err);
  EXPECT_EQ(fake::CallNames(o.calls), end.calls);
  EXPECT_EQ(fake::Stream(o.calls), end.stream);
  int opened = -1;
  for (const fake::Call& call : o.calls) {
    if (call.name == "open") opened = call.port;
    if (call.name == "close") {
      EXPECT_EQ(call.port, opened) << "a close of a port no open gave";
    }
  }
}

}  // namespace ends

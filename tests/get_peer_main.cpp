// wavlift against the fake ports with the test's sampler at their other end,
// holding one sample of 6000 12-bit words (100 blocks) and answering each
// of our messages after 3 ms: a -g run that takes a little time, for the
// terminal tests. WAVLIFT_PEER_CORRUPT=K sends block K (from 0) once with a
// wrong checksum.
#include <cstdio>
#include <cstdlib>

#include "app/run.h"
#include "fake_midi.h"
#include "sampler_model.h"

int main(int argc, char** argv) {
  model::SenderScript sample;
  for (std::uint32_t i = 0; i < 6000; ++i) sample.words.push_back(static_cast<std::uint16_t>(i % 4096));
  sample.delay = std::chrono::milliseconds(3);
  if (const char* block = std::getenv("WAVLIFT_PEER_CORRUPT")) sample.corruptAt = std::atoi(block);
  model::SendingSampler sampler(sample);
  fake::Script script = fake::Devices({"Out 0"});
  script.inputs = {"In 0"};
  script.sampler = sampler.Hook();
  fake::TFakeMidi midi(script);
  const int code = RunWavlift(argc, argv, midi);
  std::fflush(stdout);
  return code;
}

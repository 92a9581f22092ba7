// wavlift against the recording fake device instead of a real port: the
// reference stream for the tests that capture what real drivers receive.
// WAVLIFT_CAPTURE names the file that receives every byte sent; the fake
// offers one device, "Capture", both ways, as a serial MIDI port has; its
// input stays silent.
#include <cstdio>
#include <cstdlib>

#include "app/run.h"
#include "fake_midi.h"

int main(int argc, char** argv) {
  fake::Script script = fake::Devices({"Capture"});
  script.inputs = {"Capture"};
  fake::TFakeMidi midi(script);
  const int code = RunWavlift(argc, argv, midi);
  if (const char* path = std::getenv("WAVLIFT_CAPTURE")) {
    const std::vector<std::uint8_t> bytes = midi.Stream();
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return 99;
    // fwrite of an empty vector would pass a null pointer.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return 99;
    std::fclose(out);
  }
  std::fflush(stdout);
  return code;
}

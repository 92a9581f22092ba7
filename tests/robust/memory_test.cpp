// What a run holds at once: a batch reads its waves one at a time, so its
// peak is that of its largest wave, not of all of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_midi.h"
#include "harness.h"
#include "robust_util.h"

namespace {

using namespace robust;

// Room for what a run needs besides the wave: settings, report, file buffers.
constexpr std::size_t kRunOverhead = 64 * 1024;

TEST(Memory, ABatchHoldsOneWaveAtATime) {
  // Three waves of 400,000 bytes, one of 480,000 (with -x it is 24-bit
  // stereo, read as 160,000 bytes of mono), written with -w so that the
  // fake device keeps no copy of the stream.
  const std::vector<std::string> paths = {
      WriteTemp(testutil::PcmWave(Bytes(400000, 1), 22050), "batch1.wav"),
      WriteTemp(testutil::PcmWave(Bytes(400000, 2), 22050), "batch2.wav"),
      WriteTemp(testutil::PcmWave(Bytes(480000, 3), 22050, 2, 24), "batch3.wav"),
      WriteTemp(testutil::PcmWave(Bytes(400000, 4), 22050), "batch4.wav"),
  };
  const std::string out = WriteTemp({}, "batch.syx");
  std::remove(out.c_str());
  const std::size_t before = Held();
  ResetPeakHeld();
  const testutil::Printed o =
      testutil::RunLine(fake::Devices({"A"}), {paths[0], paths[1], paths[2], paths[3], "-x", "-w", out});
  const std::size_t peak = PeakHeld() - before;
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_GE(peak, 400000u);
  EXPECT_LT(peak, 400000 + kRunOverhead) << "more than one wave held at once";
  for (const std::string& path : paths) std::remove(path.c_str());
  std::remove(out.c_str());
}

}  // namespace

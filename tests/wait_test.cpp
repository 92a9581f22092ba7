// WaitMilliseconds sleeps for most of a pause: it must still never end
// early, and a stop must still end it between two slices of sleep.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "app/host.h"
#include "app/links.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each test has a stop flag of its own; the signal handler's test uses the
// process's, and clears it after.
class Wait : public ::testing::Test {
 protected:
  void TearDown() override { StopFlag.store(0); }
  TStopFlag stop{0};
};

TEST_F(Wait, NeverEndsBeforeTheTimeAsked) {
  for (const std::uint32_t ms : {0u, 1u, 2u, 5u, 20u}) {
    for (int round = 0; round < 5; ++round) {
      const Clock::time_point start = Clock::now();
      WaitMilliseconds(ms, stop);
      EXPECT_GE(Clock::now() - start, milliseconds(ms)) << ms << " ms, round " << round;
    }
  }
}

TEST_F(Wait, AStopFromAnotherThreadEndsAPauseEarly) {
  const Clock::time_point start = Clock::now();
  std::thread stopper([this] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.store(SIGINT);
  });
  WaitMilliseconds(1500, stop);
  const Clock::duration took = Clock::now() - start;
  stopper.join();
  EXPECT_GE(took, milliseconds(50));
  // Ended long before the 1500 ms: the stop was seen between two slices.
  EXPECT_LT(took, milliseconds(1000));
}

void StopOnSignal(int signal) { StopFlag.store(signal); }

TEST_F(Wait, AStopFromASignalHandlerEndsAPauseEarly) {
  struct sigaction onSignal {};
  struct sigaction before {};
  onSignal.sa_handler = StopOnSignal;
  ASSERT_EQ(sigaction(SIGUSR1, &onSignal, &before), 0);
  const pthread_t waiter = pthread_self();
  const Clock::time_point start = Clock::now();
  std::thread signaller([waiter] {
    std::this_thread::sleep_for(milliseconds(50));
    pthread_kill(waiter, SIGUSR1);
  });
  WaitMilliseconds(1500, StopFlag);
  const Clock::duration took = Clock::now() - start;
  signaller.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(StopFlag.load(), SIGUSR1);
  EXPECT_LT(took, milliseconds(1000));
}

TEST_F(Wait, AStopAskedForBeforeReturnsAtOnce) {
  stop.store(SIGTERM);
  const Clock::time_point start = Clock::now();
  WaitMilliseconds(1500, stop);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

}  // namespace

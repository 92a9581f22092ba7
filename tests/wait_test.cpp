// WaitMilliseconds sleeps for most of a pause: it must still never end
// early, and a stop must still end it between two slices of sleep.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "dump/dump.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clears the process-wide stop flag after each test.
class Wait : public ::testing::Test {
 protected:
  void TearDown() override { RequestStop(0); }
};

TEST_F(Wait, NeverEndsBeforeTheTimeAsked) {
  for (const std::uint32_t ms : {0u, 1u, 2u, 5u, 20u}) {
    for (int round = 0; round < 5; ++round) {
      const Clock::time_point start = Clock::now();
      WaitMilliseconds(ms);
      EXPECT_GE(Clock::now() - start, milliseconds(ms)) << ms << " ms, round " << round;
    }
  }
}

TEST_F(Wait, AStopFromAnotherThreadEndsAPauseEarly) {
  const Clock::time_point start = Clock::now();
  std::thread stopper([] {
    std::this_thread::sleep_for(milliseconds(50));
    RequestStop(SIGINT);
  });
  WaitMilliseconds(1500);
  const Clock::duration took = Clock::now() - start;
  stopper.join();
  EXPECT_GE(took, milliseconds(50));
  // Ended long before the 1500 ms: the stop was seen between two slices.
  EXPECT_LT(took, milliseconds(1000));
}

void StopOnSignal(int signal) { RequestStop(signal); }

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
  WaitMilliseconds(1500);
  const Clock::duration took = Clock::now() - start;
  signaller.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(StopRequested(), SIGUSR1);
  EXPECT_LT(took, milliseconds(1000));
}

TEST_F(Wait, AStopAskedForBeforeReturnsAtOnce) {
  RequestStop(SIGTERM);
  const Clock::time_point start = Clock::now();
  WaitMilliseconds(1500);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

}  // namespace

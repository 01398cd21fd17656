// Threads, mutexes with bounded tries, the shared counters and abort level, the
// live-thread accounting of THSpawn/THFini and the tick clock.
#include "common/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Holds a mutex on another thread until told to let go.
class Holder {
 public:
  explicit Holder(THMutex m) : thread_([this, m] {
    THGetMutex(m, 0);
    held_ = true;
    while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    THReleaseMutex(m);
  }) {
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Holder() {
    release_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false}, release_{false};
  std::thread thread_;
};

TEST(ThreadMutexTest, TriesAreBoundedByTheCount) {
  THMutex m = THNewMutex();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(THGetMutex(m, 0));
  THReleaseMutex(m);
  EXPECT_TRUE(THGetMutex(m, 3));
  THReleaseMutex(m);
  EXPECT_TRUE(THGetMutex(m, -1));
  THReleaseMutex(m);

  const struct {
    int count;
    double at_least_ms;  // the sleeps between tries
  } held_cases[] = {{3, 15}, {-1, 0}, {1, 5}};
  {
    Holder holder(m);
    for (const auto& c : held_cases) {
      auto start = Clock::now();
      EXPECT_FALSE(THGetMutex(m, c.count)) << c.count;
      double took = MillisecondsSince(start);
      EXPECT_GE(took, c.at_least_ms) << c.count;
      EXPECT_LT(took, 5000) << c.count;
    }
  }
  // Released elsewhere: a try succeeds again.
  EXPECT_TRUE(THGetMutex(m, -1));
  THReleaseMutex(m);
  THDelMutex(m);
  THDelMutex(nullptr);
}

TEST(ThreadMutexTest, WaitingLockGetsTheMutexOnceFreed) {
  THMutex m = THNewMutex();
  std::atomic<bool> got{false};
  THGetMutex(m, 0);
  std::thread waiter([&] {
    got = THGetMutex(m, 0);
    THReleaseMutex(m);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got);
  THReleaseMutex(m);
  waiter.join();
  EXPECT_TRUE(got);
  THDelMutex(m);
}

TEST(ThreadMutexTest, SemaphoreLockTriesAboutATenthOfASecond) {
  ASSERT_TRUE(THLock(0));
  std::atomic<bool> other{true};
  double took = 0;
  std::thread t([&] {
    auto start = Clock::now();
    other = THLock(0);
    took = MillisecondsSince(start);
  });
  t.join();
  EXPECT_FALSE(other);
  EXPECT_GE(took, 100);  // 20 sleeps of 5 ms between 21 tries
  EXPECT_TRUE(THUnlock(0));
  // Free again for another thread.
  std::thread u([&] {
    other = THLock(0);
    THUnlock(0);
  });
  u.join();
  EXPECT_TRUE(other);
}

TEST(ThreadCounterTest, CountersAddAndRead) {
  for (int counter : {1, 2, 3}) {
    int32_t start = THCount(counter, 0);
    EXPECT_EQ(THCount(counter, 5), start + 5);
    EXPECT_EQ(THCount(counter, -7), start - 2);
    EXPECT_EQ(THCount(counter, 0), start - 2);
    THCount(counter, 2);
  }
  // Threads adding at once lose nothing.
  int32_t start = THCount(3, 0);
  std::thread a([] { for (int i = 0; i < 10000; ++i) THCount(3, 1); });
  std::thread b([] { for (int i = 0; i < 10000; ++i) THCount(3, 1); });
  a.join();
  b.join();
  EXPECT_EQ(THCount(3, 0), start + 20000);
  THCount(3, -20000);
}

// A counter operation waits for semaphore 0 as long as it takes, saying so once.
TEST(ThreadCounterTest, CounterWaitsForItsSemaphore) {
  ASSERT_TRUE(THLock(-1));  // semaphore 0
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStdout();
  std::thread counter([&] {
    THCount(TH_SPARE, 1);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(done);
  THUnlock(-1);
  counter.join();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Blocking on sema wait (0,1)\n");
  EXPECT_TRUE(done);
  THCount(TH_SPARE, -1);
}

TEST(ThreadCounterTest, UnknownCounterIsReportedAndUsesTheAbortLevel) {
  const int bad[] = {4, -1, 100};
  for (int counter : bad) {
    int32_t level = UserAbort();
    ::testing::internal::CaptureStdout();
    int32_t value = THCount(counter, 1);
    std::fflush(stdout);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Invalid counter in THCount (" + std::to_string(counter) + "/4)\n");
    EXPECT_EQ(value, level + 1);
    EXPECT_EQ(UserAbort(), level + 1);
    THCount(TH_ABORT, -1);
  }
}

// Raising the level changes the process for good, so these run in a child.
TEST(ThreadCounterTest, AbortLevelIsCappedAtOneThousand) {
  EXPECT_EXIT(
      {
        if (SetUserAbort() != 1 || UserAbort() != 1) std::_Exit(1);
        THCount(TH_ABORT, 998);
        if (SetUserAbort() != 1000) std::_Exit(2);
        if (SetUserAbort() != 1000 || SetUserAbort() != 1000) std::_Exit(3);
        if (UserAbort() != 1000) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Raises from many threads at once count each raise once.
TEST(ThreadCounterTest, ConcurrentRaisesAreAllCounted) {
  EXPECT_EXIT(
      {
        std::thread a([] { for (int i = 0; i < 200; ++i) SetUserAbort(); });
        std::thread b([] { for (int i = 0; i < 200; ++i) SetUserAbort(); });
        a.join();
        b.join();
        std::_Exit(UserAbort() == 400 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::atomic<int> routine_runs{0};
std::atomic<bool> let_go{false};

void CountAndEnd(void* argument) {
  routine_runs += *static_cast<int*>(argument);
}

void WaitThenEnd(void*) {
  while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void EndThroughTHEndThread(void*) {
  routine_runs += 100;
  THEndThread();
}

// Runs THFini; what it printed, and in *took how long it waited (ms).
std::string RunTHFini(double* took) {
  ::testing::internal::CaptureStdout();
  auto start = Clock::now();
  THFini();
  *took = MillisecondsSince(start);
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(ThreadSpawnTest, SpawnedThreadsAreWaitedForByTHFini) {
  THInit();
  int one = 1;
  pthread_t id{};
  ASSERT_EQ(THSpawn(CountAndEnd, &one, &id), 0);
  ASSERT_EQ(THSpawn(EndThroughTHEndThread, nullptr, nullptr), 0);
  let_go = false;
  ASSERT_EQ(THSpawn(WaitThenEnd, nullptr, nullptr), 0);
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    let_go = true;
  });
  double took = 0;
  EXPECT_EQ(RunTHFini(&took), "");
  releaser.join();
  EXPECT_TRUE(let_go);
  EXPECT_GE(took, 250);
  EXPECT_EQ(routine_runs, 101);
}

TEST(ThreadSpawnTest, THFiniWithoutThreadsReturnsAtOnce) {
  // Twenty rounds: a 0.1 s poll in each would add up to two seconds, which a
  // loaded machine does not reach for twenty calls that wait for nothing.
  double total = 0;
  for (int round = 0; round < 20; ++round) {
    THInit();
    double took = 0;
    EXPECT_EQ(RunTHFini(&took), "");
    total += took;
  }
  EXPECT_LT(total, 2000);
}

void StayForever(void*) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A thread that does not end is reported; a rising abort level cuts the wait short.
TEST(ThreadSpawnTest, THFiniReportsThreadsStillRunning) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        THInit();
        THSpawn(StayForever, nullptr, nullptr);
        std::thread raiser([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(250));
          SetUserAbort();
        });
        THFini();
        std::fflush(stdout);
        raiser.join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "1 threads still running on THFini!");
}

TEST(ThreadProcessTest, THInitLowersThePriorityByTen) {
  EXPECT_EXIT(
      {
        errno = 0;
        int before = getpriority(PRIO_PROCESS, 0);
        THInit();
        int after = getpriority(PRIO_PROCESS, 0);
        int expected = before + 10 > 19 ? 19 : before + 10;
        std::_Exit(after == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ThreadProcessTest, SharedBlockAndSmallHooks) {
  void* shared = THShared(4096);
  ASSERT_NE(shared, nullptr);
  static_cast<char*>(shared)[4095] = 1;
  std::free(shared);

  int children = 3;
  THGetChildren(&children);
  EXPECT_EQ(children, 2);
  THGetChildren(nullptr);
  THQuickYield();
  THYield(0, 0);
  auto start = Clock::now();
  THYield(0, 1);
  EXPECT_GE(MillisecondsSince(start), 99);
}

// The first reading lies within the first second of the clock.
TEST(FineTimeTest, FirstReadingIsWithinTheFirstSecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no reading yet
  EXPECT_EXIT(std::_Exit(FineTime() < 60 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

double MonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(FineTimeTest, TicksAreSixtiethsOfTheMonotonicClock) {
  FineTime();
  for (int round = 0; round < 3; ++round) {
    double c0 = MonotonicSeconds();
    uint32_t t0 = FineTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(250 + 100 * round));
    uint32_t t1 = FineTime();
    double c1 = MonotonicSeconds();
    double expected = (c1 - c0) * 60.0;
    int32_t ticks = static_cast<int32_t>(t1 - t0);
    // Both readings are rounded down to a tick: at most one tick apart either way.
    EXPECT_GE(ticks, expected - 2) << round;
    EXPECT_LE(ticks, expected + 2) << round;
    EXPECT_GE(ticks, 15);  // at least the sleep
  }
  // Never runs backwards.
  uint32_t last = FineTime();
  for (int i = 0; i < 100000; ++i) {
    uint32_t now = FineTime();
    ASSERT_GE(static_cast<int32_t>(now - last), 0);
    last = now;
  }
}

}  // namespace

/*
 * Checks the count of usable processors and the placing of new threads on them against affinity
 * masks the tests set themselves. On Linux the checks run on a helper thread narrowed to one or
 * two processors, so the test thread keeps its own mask. A spread is driven in a fixed order:
 * BeforeMaking() on the maker, Started() on the new thread, Done() on the maker at the end. The
 * Windows test narrows the whole process and puts the mask back.
 */
#include "common/processors.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace common {
namespace {

#ifdef __linux__
cpu_set_t MaskOfThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
  return set;
}

// The first two processors this thread may run on, or fewer.
std::vector<int> TwoProcessors() {
  const cpu_set_t set = MaskOfThisThread();
  std::vector<int> two;
  for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &set)) two.push_back(cpu);
  }
  return two;
}

// Runs `body` on a thread of its own whose affinity is `cpus`.
template <class F>
void OnThreadLimitedTo(const std::vector<int>& cpus, F body) {
  std::thread t([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    // A failed assertion returns from this lambda alone, so `body` does not run under a wrong
    // mask.
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
    body();
  });
  t.join();
}

TEST(UsableProcessors, FollowTheAffinityMask) {
  const std::vector<int> two = TwoProcessors();
  ASSERT_FALSE(two.empty());
  OnThreadLimitedTo({two[0]}, [] { EXPECT_EQ(UsableProcessors(), 1u); });
  if (two.size() == 2) OnThreadLimitedTo(two, [] { EXPECT_EQ(UsableProcessors(), 2u); });
}

TEST(ProcessorSpread, WorkersStartOnTheProcessorsOfTheSetInTurnTheMakersFirst) {
  const std::vector<int> two = TwoProcessors();
  if (two.size() < 2) GTEST_SKIP() << "one processor only";
  OnThreadLimitedTo(two, [&] {
    ProcessorSpread spread;
    ASSERT_EQ(spread.Order().size(), 2u);
    const int maker = spread.Order()[0];
    const int other = spread.Order()[1];
    EXPECT_NE(maker, other);
    EXPECT_TRUE(maker == two[0] || maker == two[1]);
    EXPECT_TRUE(other == two[0] || other == two[1]);
    // The numbers come out of turn: a spread that went by the order of the calls, the maker's
    // processor first, would put worker 1 on the wrong one.
    for (const unsigned worker : {1u, 0u, 3u, 2u}) {
      SCOPED_TRACE(worker);
      int started_on = -1;
      cpu_set_t at_start, after;
      // On Linux a new thread inherits its maker's mask, so narrowing the maker here is what makes
      // the thread begin on one processor.
      spread.BeforeMaking(worker);
      std::thread t([&] {
        at_start = MaskOfThisThread();
        // Read before Started(), which widens the mask: after it the system may move the thread to
        // the other processor.
        started_on = sched_getcpu();
        spread.Started();
        after = MaskOfThisThread();
      });
      t.join();
      // Made on its processor alone, then free to run on both.
      EXPECT_EQ(started_on, worker % 2 == 0 ? maker : other);
      EXPECT_EQ(CPU_COUNT(&at_start), 1);
      EXPECT_EQ(CPU_COUNT(&after), 2);
      EXPECT_TRUE(CPU_ISSET(two[0], &after) && CPU_ISSET(two[1], &after));
    }
    spread.Done();
    const cpu_set_t maker_after = MaskOfThisThread();
    EXPECT_EQ(CPU_COUNT(&maker_after), 2) << "the maker is free again";
  });
}

TEST(ProcessorSpread, ItsEndFreesTheMakerToo) {
  const std::vector<int> two = TwoProcessors();
  if (two.size() < 2) GTEST_SKIP() << "one processor only";
  OnThreadLimitedTo(two, [&] {
    {
      ProcessorSpread spread;
      // Done() is not called here, so the spread's destructor, at the end of the block, has to
      // give the maker its two processors back.
      spread.BeforeMaking(1);
      const cpu_set_t moved = MaskOfThisThread();
      EXPECT_EQ(CPU_COUNT(&moved), 1);
    }
    const cpu_set_t after = MaskOfThisThread();
    EXPECT_EQ(CPU_COUNT(&after), 2);
  });
}

TEST(ProcessorSpread, DoesNothingOnOneProcessor) {
  const std::vector<int> two = TwoProcessors();
  OnThreadLimitedTo({two[0]}, [&] {
    ProcessorSpread spread;
    EXPECT_TRUE(spread.Order().empty());
    spread.BeforeMaking(1);
    cpu_set_t after;
    std::thread t([&] {
      spread.Started();
      after = MaskOfThisThread();
    });
    t.join();
    spread.Done();
    EXPECT_EQ(CPU_COUNT(&after), 1);
    EXPECT_TRUE(CPU_ISSET(two[0], &after));
  });
}
#endif

#ifdef _WIN32
TEST(UsableProcessors, FollowTheProcessAffinityMask) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  ASSERT_NE(process, 0u);
  // Keeps the lowest set bit: for 0b1100, ~process + 1 ends in 0100, and the AND leaves 0b0100.
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  const unsigned one = UsableProcessors();
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
  EXPECT_EQ(one, 1u);
  EXPECT_GE(UsableProcessors(), 1u);
}
#endif

}  // namespace
}  // namespace common

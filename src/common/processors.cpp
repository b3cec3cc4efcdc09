#include "common/processors.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <bit>
#include <cstdint>
#include <thread>

namespace common {

unsigned UsableProcessors() {
  unsigned n = 0;
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    n = static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

#ifdef __linux__
ProcessorSpread::ProcessorSpread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int mine = sched_getcpu();
  if (sched_getaffinity(0, sizeof set, &set) != 0 || mine < 0 || !CPU_ISSET(mine, &set)) return;
  order_.push_back(mine);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (cpu != mine && CPU_ISSET(cpu, &set)) order_.push_back(cpu);
  }
  if (order_.size() < 2) order_.clear();
}

void ProcessorSpread::Place(std::thread& thread, unsigned worker) const {
  if (order_.empty()) return;
  cpu_set_t all;
  CPU_ZERO(&all);
  for (const int cpu : order_) CPU_SET(cpu, &all);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(order_[worker % order_.size()], &one);
  // Narrowed to one processor the thread is moved there before the call returns; widened
  // again, it stays until the scheduler has a reason to move it. Should the process's set have
  // changed meanwhile, a call may fail: the thread then runs where the system lets it (at worst
  // on that one processor).
  const pthread_t handle = thread.native_handle();
  if (pthread_setaffinity_np(handle, sizeof one, &one) == 0) pthread_setaffinity_np(handle, sizeof all, &all);
}
#else
ProcessorSpread::ProcessorSpread() = default;
void ProcessorSpread::Place(std::thread&, unsigned) const {}
#endif

}  // namespace common
